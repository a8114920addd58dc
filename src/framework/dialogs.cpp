#include "framework/dialogs.hpp"

#include "framework/gtk_handles.hpp"

#include <memory>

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

void on_response(GtkNativeDialog* dialog, gint response, gpointer data) {
    std::unique_ptr<DialogRun> run(static_cast<DialogRun*>(data));
    try {
        run->finish(GTK_FILE_CHOOSER(dialog), response == GTK_RESPONSE_ACCEPT);
    } catch (...) {
    }
    g_object_unref(dialog);  // the reference taken when the dialog was made
}

void run_dialog(GtkFileChooserNative* dialog, std::function<void(GtkFileChooser*, bool)> finish) {
    auto* run = new DialogRun{std::move(finish)};
    g_signal_connect(dialog, "response", reinterpret_cast<GCallback>(&on_response), run);
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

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
        read.filters.push_back(std::move(entry));
    }
    return read;
}

void show_open_dialog(GtkWindow* parent, const OpenDialogOptions& options, std::function<void(Json)> done) {
    const GtkFileChooserAction action =
        options.directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN;
    GtkFileChooserNative* dialog = gtk_file_chooser_native_new(nullptr, parent, action, nullptr, nullptr);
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

void show_save_dialog(GtkWindow* parent, const host::SaveDialogRequest& request,
                      std::function<void(std::optional<std::string>)> done) {
    GtkFileChooserNative* dialog =
        gtk_file_chooser_native_new(nullptr, parent, GTK_FILE_CHOOSER_ACTION_SAVE, nullptr, nullptr);
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
    gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
    if (!request.default_name.empty())
        gtk_file_chooser_set_current_name(chooser, request.default_name.c_str());
    add_filters(chooser, request.filters);
    run_dialog(dialog, [done = std::move(done)](GtkFileChooser* chosen, bool accepted) {
        done(accepted ? take_filename(gtk_file_chooser_get_filename(chosen)) : std::nullopt);
    });
}

}  // namespace velmor::framework
