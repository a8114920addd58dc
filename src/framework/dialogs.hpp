#pragma once

// Native dialogs: the file dialogs (GtkFileChooserNative: the desktop portal
// where there is one, GTK's own dialog elsewhere) and the message box
// (GtkMessageDialog), each modal to the window it is given. The buttons carry
// the toolkit's Chinese labels (toolkit_labels.hpp). The callbacks run on the
// main thread. The page's options are read by the host's bridge
// (host/bridge.hpp); these only show what was read.

#include "host/bridge.hpp"

#include <gtk/gtk.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace velmor::framework {

// paths receives the chosen paths, or nothing when cancelled.
void show_open_dialog(GtkWindow* parent, const host::OpenDialogOptions& options,
                      std::function<void(std::optional<std::vector<std::string>> paths)> done);
void show_save_dialog(GtkWindow* parent, const host::SaveDialogOptions& options,
                      std::function<void(std::optional<std::string>)> done);
// answer receives the button, or nothing when the box was closed without one
// (Escape, or its window went).
void show_message_dialog(GtkWindow* parent, const host::MessageOptions& options,
                         std::function<void(std::optional<host::MessageAnswer> answer)> done);

}  // namespace velmor::framework
