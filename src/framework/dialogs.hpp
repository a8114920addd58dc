#pragma once

// Native file dialogs (GtkFileChooserNative: the desktop portal where there is
// one, GTK's own dialog elsewhere). The callbacks run on the main thread.

#include "host/host.hpp"

#include <gtk/gtk.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace velmor::framework {

struct OpenDialogOptions {
    bool directory = false;
    bool multiple = false;
    std::vector<host::FileFilter> filters;
};

// Reads the page's {directory, multiple, filters: [{name, extensions}]}; the
// failure text names what was wrong.
Result<OpenDialogOptions> read_open_dialog_options(const Json& options);

// done receives a path, an array of paths (multiple) or null when cancelled.
void show_open_dialog(GtkWindow* parent, const OpenDialogOptions& options, std::function<void(Json)> done);
void show_save_dialog(GtkWindow* parent, const host::SaveDialogRequest& request,
                      std::function<void(std::optional<std::string>)> done);

}  // namespace velmor::framework
