#include "framework/dialogs.hpp"

#include "framework/guard.hpp"
#include "framework/gtk_handles.hpp"
#include "framework/toolkit_labels.hpp"

#include <memory>
#include <string_view>

namespace velmor::framework {

namespace {

// "png" matches "*.png" and "*.PNG" alike; glob characters in an extension
// stand for themselves.
std::string extension_pattern(const std::string& extension) {
    if (extension == "*")
        return "*";
    std::string pattern = "*.";
    for (char c : extension) {
        if (g_ascii_isalpha(c)) {
            pattern += '[';
            pattern += g_ascii_tolower(c);
            pattern += g_ascii_toupper(c);
            pattern += ']';
        } else if (c == '*' || c == '?' || c == '[' || c == ']' || c == '\\') {
            pattern += '[';
            pattern += c;
            pattern += ']';
        } else {
            pattern += c;
        }
    }
    return pattern;
}

void add_filters(GtkFileChooser* chooser, const std::vector<host::FileFilter>& filters) {
    for (const host::FileFilter& filter : filters) {
        GtkFileFilter* gtk_filter = gtk_file_filter_new();
        gtk_file_filter_set_name(gtk_filter, filter.name.c_str());
        for (const std::string& extension : filter.extensions)
            gtk_file_filter_add_pattern(gtk_filter, extension_pattern(extension).c_str());
        gtk_file_chooser_add_filter(chooser, gtk_filter);  // takes the floating reference
    }
}

struct DialogRun {
    std::function<void(GtkFileChooser* chooser, bool accepted)> finish;
};

// A signal handler: GTK's C frames are below.
void on_response(GtkNativeDialog* dialog, gint response, gpointer data) {
    std::unique_ptr<DialogRun> run(static_cast<DialogRun*>(data));
    run_guarded([&] { run->finish(GTK_FILE_CHOOSER(dialog), response == GTK_RESPONSE_ACCEPT); });
    g_object_unref(dialog);  // the reference taken when the dialog was made
}

void run_dialog(GtkFileChooserNative* dialog, std::function<void(GtkFileChooser*, bool)> finish) {
    auto* run = new DialogRun{std::move(finish)};
    g_signal_connect(dialog, "response", reinterpret_cast<GCallback>(&on_response), run);
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

Result<std::vector<host::FileFilter>> read_filters(const Json& options) {
    std::vector<host::FileFilter> read;
    auto filters = options.find("filters");
    if (filters == options.end() || filters->is_null())
        return read;
    if (!filters->is_array())
        return fail("dialog filters must be an array");
    const Json& list = *filters;
    for (std::size_t index = 0; index < list.size(); ++index) {
        const Json& filter = list[index];
        if (!filter.is_object())
            return fail("a dialog filter must be an object");
        auto name = filter.find("name");
        auto extensions = filter.find("extensions");
        if (name == filter.end() || !name->is_string())
            return fail("a dialog filter needs a name");
        if (extensions == filter.end() || !extensions->is_array())
            return fail("a dialog filter needs a list of extensions");
        host::FileFilter entry{name->get<std::string>(), {}};
        const Json& names = *extensions;
        for (std::size_t at = 0; at < names.size(); ++at) {
            const Json& extension = names[at];
            if (!extension.is_string())
                return fail("a dialog filter extension must be a string");
            entry.extensions.push_back(extension.get<std::string>());
        }
        read.push_back(std::move(entry));
    }
    return read;
}

// A folder (ending in "/", or an existing one) is where the dialog opens; a
// path to a file proposes its folder and its name; a bare name is proposed
// in the toolkit's folder. A relative folder means nothing here and is left
// to the toolkit.
void propose_path(const std::string& path, SaveDialogOptions& options) {
    if (path.empty())
        return;
    const bool absolute = path.front() == '/';
    if (path.back() == '/' || (absolute && g_file_test(path.c_str(), G_FILE_TEST_IS_DIR))) {
        if (absolute)
            options.folder = path;
        return;
    }
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) {
        options.name = path;
        return;
    }
    options.name = path.substr(slash + 1);
    if (absolute)
        options.folder = slash == 0 ? std::string("/") : path.substr(0, slash);
}

struct MessageRun {
    std::function<void(Json)> done;
    bool answered = false;

    // Called from the box's signal handlers: GTK's C frames are below.
    void answer(Json value) {
        if (std::exchange(answered, true))
            return;
        run_guarded([&] { done(std::move(value)); });
    }
};

Json message_answer(gint response) {
    switch (response) {
    case GTK_RESPONSE_OK:
        return "ok";
    case GTK_RESPONSE_CANCEL:
        return "cancel";
    case GTK_RESPONSE_YES:
        return "yes";
    case GTK_RESPONSE_NO:
        return "no";
    default:
        return nullptr;  // closed without a button
    }
}

void on_message_response(GtkDialog* dialog, gint response, gpointer data) {
    static_cast<MessageRun*>(data)->answer(message_answer(response));
    gtk_widget_destroy(GTK_WIDGET(dialog));
}

// A box whose window goes (the splash window at the reveal) is destroyed
// with it, without a response: its caller still gets its answer.
void on_message_destroy(GtkWidget*, gpointer data) { static_cast<MessageRun*>(data)->answer(nullptr); }

std::optional<std::string> take_filename(char* name) {
    GCharPtr owned(name);
    if (!owned)
        return std::nullopt;
    return std::string(owned.get());
}

}  // namespace

Result<OpenDialogOptions> read_open_dialog_options(const Json& options) {
    OpenDialogOptions read;
    if (options.is_null())
        return read;
    if (!options.is_object())
        return fail("dialog options must be an object");
    for (const char* key : {"directory", "multiple"}) {
        auto it = options.find(key);
        if (it == options.end() || it->is_null())
            continue;
        if (!it->is_boolean())
            return fail(std::string("dialog option ") + key + " must be a boolean");
        (std::string_view(key) == "directory" ? read.directory : read.multiple) = it->get<bool>();
    }
    read.filters = VELMOR_TRY(read_filters(options));
    return read;
}

Result<SaveDialogOptions> read_save_dialog_options(const Json& options) {
    SaveDialogOptions read;
    if (options.is_null())
        return read;
    if (!options.is_object())
        return fail("dialog options must be an object");
    auto path = options.find("defaultPath");
    if (path != options.end() && !path->is_null()) {
        if (!path->is_string())
            return fail("dialog option defaultPath must be a string");
        propose_path(path->get<std::string>(), read);
    }
    read.filters = VELMOR_TRY(read_filters(options));
    return read;
}

Result<MessageOptions> read_message_options(const Json& options, const std::string& default_title) {
    if (!options.is_object())
        return fail("message box options must be an object");
    MessageOptions read;
    read.title = default_title;
    auto text = [&options](const char* key) -> Result<std::optional<std::string>> {
        auto it = options.find(key);
        if (it == options.end() || it->is_null())
            return std::optional<std::string>();
        if (!it->is_string())
            return fail(std::string("message box option ") + key + " must be a string");
        return std::optional<std::string>(it->get<std::string>());
    };
    if (std::optional<std::string> title = VELMOR_TRY(text("title")))
        read.title = *title;
    std::optional<std::string> message = VELMOR_TRY(text("message"));
    if (!message)
        return fail("a message box needs a message");
    read.message = *message;
    if (std::optional<std::string> kind = VELMOR_TRY(text("kind"))) {
        if (*kind == "info")
            read.kind = MessageKind::Info;
        else if (*kind == "warning")
            read.kind = MessageKind::Warning;
        else if (*kind == "error")
            read.kind = MessageKind::Error;
        else
            return fail("message box kind must be info, warning or error");
    }
    if (std::optional<std::string> buttons = VELMOR_TRY(text("buttons"))) {
        if (*buttons == "ok")
            read.buttons = MessageButtons::Ok;
        else if (*buttons == "okCancel")
            read.buttons = MessageButtons::OkCancel;
        else if (*buttons == "yesNo")
            read.buttons = MessageButtons::YesNo;
        else if (*buttons == "yesNoCancel")
            read.buttons = MessageButtons::YesNoCancel;
        else
            return fail("message box buttons must be ok, okCancel, yesNo or yesNoCancel");
    }
    return read;
}

void show_open_dialog(GtkWindow* parent, const OpenDialogOptions& options, std::function<void(Json)> done) {
    const GtkFileChooserAction action =
        options.directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN;
    const std::string accept = toolkit_label(options.directory ? "_Select" : "_Open");
    const std::string cancel = toolkit_label("_Cancel");
    GtkFileChooserNative* dialog =
        gtk_file_chooser_native_new(nullptr, parent, action, accept.c_str(), cancel.c_str());
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
    gtk_file_chooser_set_select_multiple(chooser, options.multiple ? TRUE : FALSE);
    add_filters(chooser, options.filters);
    const bool multiple = options.multiple;
    run_dialog(dialog, [multiple, done = std::move(done)](GtkFileChooser* chosen, bool accepted) {
        if (!accepted) {
            done(nullptr);
            return;
        }
        if (!multiple) {
            std::optional<std::string> path = take_filename(gtk_file_chooser_get_filename(chosen));
            done(path ? Json(*path) : Json(nullptr));
            return;
        }
        Json paths = Json::array();
        GSList* names = gtk_file_chooser_get_filenames(chosen);
        for (GSList* item = names; item; item = item->next)
            if (std::optional<std::string> path = take_filename(static_cast<char*>(item->data)))
                paths.push_back(*path);
        g_slist_free(names);
        done(std::move(paths));
    });
}

void show_save_dialog(GtkWindow* parent, const SaveDialogOptions& options,
                      std::function<void(std::optional<std::string>)> done) {
    const std::string accept = toolkit_label("_Save");
    const std::string cancel = toolkit_label("_Cancel");
    GtkFileChooserNative* dialog = gtk_file_chooser_native_new(nullptr, parent, GTK_FILE_CHOOSER_ACTION_SAVE,
                                                               accept.c_str(), cancel.c_str());
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
    gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
    if (!options.folder.empty())
        gtk_file_chooser_set_current_folder(chooser, options.folder.c_str());
    if (!options.name.empty())
        gtk_file_chooser_set_current_name(chooser, options.name.c_str());
    add_filters(chooser, options.filters);
    run_dialog(dialog, [done = std::move(done)](GtkFileChooser* chosen, bool accepted) {
        done(accepted ? take_filename(gtk_file_chooser_get_filename(chosen)) : std::nullopt);
    });
}

void show_message_dialog(GtkWindow* parent, const MessageOptions& options, std::function<void(Json)> done) {
    GtkMessageType type = GTK_MESSAGE_INFO;
    if (options.kind == MessageKind::Warning)
        type = GTK_MESSAGE_WARNING;
    else if (options.kind == MessageKind::Error)
        type = GTK_MESSAGE_ERROR;
    // The page's text is shown as text: "%s", never mark-up.
    const auto flags = GtkDialogFlags(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT);
    GtkWidget* dialog =
        gtk_message_dialog_new(parent, flags, type, GTK_BUTTONS_NONE, "%s", options.message.c_str());
    gtk_window_set_title(GTK_WINDOW(dialog), options.title.c_str());
    auto add = [dialog](const char* label, GtkResponseType response) {
        gtk_dialog_add_button(GTK_DIALOG(dialog), toolkit_label(label).c_str(), response);
    };
    // In the toolkit's own order: the one that goes ahead last.
    switch (options.buttons) {
    case MessageButtons::Ok:
        add("_OK", GTK_RESPONSE_OK);
        break;
    case MessageButtons::OkCancel:
        add("_Cancel", GTK_RESPONSE_CANCEL);
        add("_OK", GTK_RESPONSE_OK);
        break;
    case MessageButtons::YesNo:
        add("_No", GTK_RESPONSE_NO);
        add("_Yes", GTK_RESPONSE_YES);
        break;
    case MessageButtons::YesNoCancel:
        add("_Cancel", GTK_RESPONSE_CANCEL);
        add("_No", GTK_RESPONSE_NO);
        add("_Yes", GTK_RESPONSE_YES);
        break;
    }
    const bool yes_no = options.buttons == MessageButtons::YesNo || options.buttons == MessageButtons::YesNoCancel;
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), yes_no ? GTK_RESPONSE_YES : GTK_RESPONSE_OK);

    auto* run = new MessageRun{std::move(done)};
    g_signal_connect(dialog, "response", reinterpret_cast<GCallback>(&on_message_response), run);
    g_signal_connect_data(dialog, "destroy", reinterpret_cast<GCallback>(&on_message_destroy), run,
                          [](gpointer data, GClosure*) { delete static_cast<MessageRun*>(data); }, GConnectFlags(0));
    gtk_widget_show(dialog);
}

}  // namespace velmor::framework
