#pragma once

// Native dialogs: the file dialogs (GtkFileChooserNative: the desktop portal
// where there is one, GTK's own dialog elsewhere) and the message box
// (GtkMessageDialog), each modal to the window it is given. The buttons carry
// the toolkit's Chinese labels (toolkit_labels.hpp). The callbacks run on the
// main thread.

#include "host/host.hpp"
#include "support/json.hpp"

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

struct SaveDialogOptions {
    std::string folder;  // empty: the toolkit's choice
    std::string name;    // proposed file name
    std::vector<host::FileFilter> filters;
};

enum class MessageKind { Info, Warning, Error };
enum class MessageButtons { Ok, OkCancel, YesNo, YesNoCancel };

struct MessageOptions {
    std::string title;
    std::string message;
    MessageKind kind = MessageKind::Info;
    MessageButtons buttons = MessageButtons::Ok;
};

// Reads the page's {title, message, kind, buttons}: kind "info" (the
// default), "warning" or "error"; buttons "ok" (the default), "okCancel",
// "yesNo" or "yesNoCancel"; a title that is not given is the product's name.
Result<MessageOptions> read_message_options(const Json& options, const std::string& default_title);

// Reads the page's {defaultPath, filters}: defaultPath a file name, a path
// to a file (its folder and name are proposed) or a folder ending in "/".
Result<SaveDialogOptions> read_save_dialog_options(const Json& options);

// done receives a path, an array of paths (multiple) or null when cancelled.
void show_open_dialog(GtkWindow* parent, const OpenDialogOptions& options, std::function<void(Json)> done);
void show_save_dialog(GtkWindow* parent, const SaveDialogOptions& options,
                      std::function<void(std::optional<std::string>)> done);
// done receives "ok", "cancel", "yes" or "no", or null when the box was
// closed without a button (Escape, or its window went).
void show_message_dialog(GtkWindow* parent, const MessageOptions& options, std::function<void(Json)> done);

}  // namespace velmor::framework
