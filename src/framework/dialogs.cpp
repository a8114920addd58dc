/*
 * Shows the file choosers and message boxes of a window and hands each outcome to a callback,
 * without blocking: the show functions return once the dialog has been asked to appear. The
 * callback is moved into a small heap object, which the GTK signal handlers receive as their data
 * pointer. A file chooser gives up that object and its own reference in the response handler,
 * whereas a message box ties the object to its destroy signal, since it can vanish with its
 * window. An empty optional tells the caller that nothing was chosen.
 */
#include "framework/dialogs.hpp"

#include "framework/guard.hpp"
#include "framework/gtk_handles.hpp"
#include "framework/toolkit_labels.hpp"

#include <memory>
#include <utility>

namespace velmor::framework {

namespace {

// "png" matches "*.png" and "*.PNG" alike; glob characters in an extension
// stand for themselves.
std::string extension_pattern(const std::string& extension) {
    // A lone asterisk means every file. Without this case it would be bracketed below as "*.[*]",
    // which matches only names that end in a real asterisk after the dot.
    if (extension == "*")
        return "*";
    std::string pattern = "*.";
    // Each ASCII letter becomes a two-character set, so "mp3" gives "*.[mM][pP]3" and "tar.gz"
    // gives "*.[tT][aA][rR].[gG][zZ]"; digits, dots and bytes outside ASCII pass through as they
    // are.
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

// Holds the callback of one file dialog from run_dialog() until on_response(), which deletes it.
struct DialogRun {
    std::function<void(GtkFileChooser* chooser, bool accepted)> finish;
};

// A signal handler: GTK's C frames are below.
void on_response(GtkNativeDialog* dialog, gint response, gpointer data) {
    // Ownership comes back from the raw pointer here, so the callback is freed after this one
    // response.
    std::unique_ptr<DialogRun> run(static_cast<DialogRun*>(data));
    // The callback reads the chosen names from the dialog, so it must run before the reference is
    // dropped.
    run_guarded([&] { run->finish(GTK_FILE_CHOOSER(dialog), response == GTK_RESPONSE_ACCEPT); });
    g_object_unref(dialog);  // the reference taken when the dialog was made
}

// Takes over the caller's reference: a native dialog is no widget that GTK keeps alive, so that
// reference must last until the response.
void run_dialog(GtkFileChooserNative* dialog, std::function<void(GtkFileChooser*, bool)> finish) {
    auto* run = new DialogRun{std::move(finish)};
    g_signal_connect(dialog, "response", reinterpret_cast<GCallback>(&on_response), run);
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

struct MessageRun {
    std::function<void(std::optional<host::MessageAnswer>)> done;
    bool answered = false;

    // Called from the box's signal handlers: GTK's C frames are below.
    void answer(std::optional<host::MessageAnswer> value) {
        // Pressing Yes leads here twice: first with Yes, then with nullopt as the box is
        // destroyed. The flag is raised before done runs, so a destroy from within done is ignored
        // too.
        if (std::exchange(answered, true))
            return;
        run_guarded([&] { done(value); });
    }
};

std::optional<host::MessageAnswer> message_answer(gint response) {
    switch (response) {
    case GTK_RESPONSE_OK:
        return host::MessageAnswer::Ok;
    case GTK_RESPONSE_CANCEL:
        return host::MessageAnswer::Cancel;
    case GTK_RESPONSE_YES:
        return host::MessageAnswer::Yes;
    case GTK_RESPONSE_NO:
        return host::MessageAnswer::No;
    default:
        return std::nullopt;  // closed without a button
    }
}

// The answer goes out before the destroy, which would otherwise report nullopt first. Destroying
// the box frees the data, so nothing may use it afterwards.
void on_message_response(GtkDialog* dialog, gint response, gpointer data) {
    static_cast<MessageRun*>(data)->answer(message_answer(response));
    gtk_widget_destroy(GTK_WIDGET(dialog));
}

// A box whose window goes (the splash window at the reveal) is destroyed
// with it, without a response: its caller still gets its answer.
void on_message_destroy(GtkWidget*, gpointer data) { static_cast<MessageRun*>(data)->answer(std::nullopt); }

// Takes ownership of a string allocated by GLib and frees it on return; null, as for a choice
// without a local path, becomes nullopt.
std::optional<std::string> take_filename(char* name) {
    GCharPtr owned(name);
    if (!owned)
        return std::nullopt;
    return std::string(owned.get());
}

}  // namespace

void show_open_dialog(GtkWindow* parent, const host::OpenDialogOptions& options,
                      std::function<void(std::optional<std::vector<std::string>>)> done) {
    const GtkFileChooserAction action =
        options.directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN;
    const std::string accept = toolkit_label(options.directory ? "_Select" : "_Open");
    const std::string cancel = toolkit_label("_Cancel");
    GtkFileChooserNative* dialog =
        gtk_file_chooser_native_new(nullptr, parent, action, accept.c_str(), cancel.c_str());
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
    gtk_file_chooser_set_select_multiple(chooser, options.multiple ? TRUE : FALSE);
    add_filters(chooser, options.filters);
    run_dialog(dialog, [done = std::move(done)](GtkFileChooser* chosen, bool accepted) {
        if (!accepted) {
            done(std::nullopt);
            return;
        }
        std::vector<std::string> paths;
        // The list and its strings belong to this code: take_filename() frees each string and
        // g_slist_free() only the cells.
        GSList* names = gtk_file_chooser_get_filenames(chosen);
        for (GSList* item = names; item; item = item->next)
            if (std::optional<std::string> path = take_filename(static_cast<char*>(item->data)))
                paths.push_back(*path);
        g_slist_free(names);
        done(std::move(paths));
    });
}

void show_save_dialog(GtkWindow* parent, const host::SaveDialogOptions& options,
                      std::function<void(std::optional<std::string>)> done) {
    const std::string accept = toolkit_label("_Save");
    const std::string cancel = toolkit_label("_Cancel");
    GtkFileChooserNative* dialog = gtk_file_chooser_native_new(nullptr, parent, GTK_FILE_CHOOSER_ACTION_SAVE,
                                                               accept.c_str(), cancel.c_str());
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
    // GTK itself asks before an existing file is replaced, so the callback hears of such a name
    // only after the user agreed.
    gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
    if (!options.folder.empty())
        gtk_file_chooser_set_current_folder(chooser, options.folder.c_str());
    // This only fills in the name field, so the suggested file need not exist yet.
    if (!options.name.empty())
        gtk_file_chooser_set_current_name(chooser, options.name.c_str());
    add_filters(chooser, options.filters);
    run_dialog(dialog, [done = std::move(done)](GtkFileChooser* chosen, bool accepted) {
        done(accepted ? take_filename(gtk_file_chooser_get_filename(chosen)) : std::nullopt);
    });
}

void show_message_dialog(GtkWindow* parent, const host::MessageOptions& options,
                         std::function<void(std::optional<host::MessageAnswer>)> done) {
    GtkMessageType type = GTK_MESSAGE_INFO;
    if (options.kind == host::MessageKind::Warning)
        type = GTK_MESSAGE_WARNING;
    else if (options.kind == host::MessageKind::Error)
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
    case host::MessageButtons::Ok:
        add("_OK", GTK_RESPONSE_OK);
        break;
    case host::MessageButtons::OkCancel:
        add("_Cancel", GTK_RESPONSE_CANCEL);
        add("_OK", GTK_RESPONSE_OK);
        break;
    case host::MessageButtons::YesNo:
        add("_No", GTK_RESPONSE_NO);
        add("_Yes", GTK_RESPONSE_YES);
        break;
    case host::MessageButtons::YesNoCancel:
        add("_Cancel", GTK_RESPONSE_CANCEL);
        add("_No", GTK_RESPONSE_NO);
        add("_Yes", GTK_RESPONSE_YES);
        break;
    }
    const bool yes_no =
        options.buttons == host::MessageButtons::YesNo || options.buttons == host::MessageButtons::YesNoCancel;
    // Enter picks the button that goes ahead: Yes where there is one, otherwise OK.
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), yes_no ? GTK_RESPONSE_YES : GTK_RESPONSE_OK);

    auto* run = new MessageRun{std::move(done)};
    g_signal_connect(dialog, "response", reinterpret_cast<GCallback>(&on_message_response), run);
    // Only this connection frees run, when its closure goes away. The response connection shares
    // the pointer without a notifier, because a second one would delete it twice.
    g_signal_connect_data(dialog, "destroy", reinterpret_cast<GCallback>(&on_message_destroy), run,
                          [](gpointer data, GClosure*) { delete static_cast<MessageRun*>(data); }, GConnectFlags(0));
    gtk_widget_show(dialog);
}

}  // namespace velmor::framework
