#pragma once

// The bridge's routing, written once for both programs that carry a page's
// requests: the client, whose windows live on GTK, and velmor-devhost, the
// transport of the browser tests. A request is the JSON text of one of
//   {cmd, args}    a backend command, handed to the command table
//   {op, ...}      one of the operations of src/framework/bridge/operations.txt:
//                  application events, the native dialogs, four actions on
//                  the sender's own window and read-only queries of it, its
//                  display and the application
// route_bridge_request reads it, refuses what a page may not ask (another
// page than the client's, an operation on another window, a name that is not
// listed, options that do not read), carries it out through BridgeHooks and
// shapes the answer. Every answer is a value, or a refusal text, through the
// sink; the transport wraps it in its own framing.
//
// How a post is framed (the page key and line ids of the client's script
// world, the id member of the devhost's lines) stays with each transport:
// what they hand over is one request.

#include "host/host.hpp"
#include "support/json.hpp"
#include "support/result.hpp"

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmor::host {

struct OpenDialogOptions {
    bool directory = false;
    bool multiple = false;
    std::vector<FileFilter> filters;
};

enum class MessageKind { Info, Warning, Error };
enum class MessageButtons { Ok, OkCancel, YesNo, YesNoCancel };
enum class MessageAnswer { Ok, Cancel, Yes, No };

struct MessageOptions {
    std::string title;
    std::string message;
    MessageKind kind = MessageKind::Info;
    MessageButtons buttons = MessageButtons::Ok;
};

// The name the page receives for a button of a message box.
const char* message_answer_name(MessageAnswer answer);

struct Point {
    int x = 0;
    int y = 0;
};

struct Extent {
    int width = 0;
    int height = 0;
};

struct Monitor {
    std::optional<std::string> name;  // the model, when the display knows it
    Point position;
    Extent size;
    int scale_factor = 1;
};

enum class WindowFlag { Maximized, Minimized, Fullscreen, Decorated, Resizable, Closable, Maximizable, Minimizable };

// What only the program that holds the sender's window can do. The client
// fills it in for one window of its own, on the main thread; the devhost with
// its scripted dialogs and the fixed answers of the packaged main window.
class BridgeHooks {
public:
    virtual ~BridgeHooks() = default;

    // The sender: its window's label, and whether that window shows a page
    // of the client (no other page is answered).
    virtual std::string_view label() const = 0;
    virtual bool shows_client_page() const = 0;

    // Hands a backend command to the program's command table. False, without
    // answering, for a name it does not know.
    virtual bool invoke(Call call) = 0;

    // An application event: to every page and every native listener, or to
    // the page of one window only (no such window: nobody hears it).
    virtual void deliver_event(const std::string& event, const Json& payload) = 0;
    virtual void deliver_event_to(std::string_view label, const std::string& event, const Json& payload) = 0;

    // Native dialogs, modal to the sender's window; done runs once, when the
    // user has chosen or cancelled (nothing: cancelled, or the box closed
    // without a button).
    virtual void open_dialog(const OpenDialogOptions& options,
                             std::function<void(std::optional<std::vector<std::string>> paths)> done) = 0;
    virtual void save_dialog(const SaveDialogOptions& options,
                             std::function<void(std::optional<std::string> path)> done) = 0;
    virtual void message_dialog(const MessageOptions& options,
                                std::function<void(std::optional<MessageAnswer> answer)> done) = 0;

    // The sender's own window. close() is asked for once the answer has
    // gone, so that the page still hears it.
    virtual void minimize() = 0;
    virtual void toggle_maximize() = 0;
    virtual void close() = 0;
    virtual void start_dragging() = 0;

    // Read-only state of the sender's window and its display, in the
    // toolkit's logical pixels, and the labels of the windows that exist.
    virtual bool flag(WindowFlag flag) const = 0;
    virtual Point position() const = 0;
    virtual Extent size() const = 0;
    virtual int scale_factor() const = 0;
    virtual std::string title() const = 0;
    virtual bool dark_theme() const = 0;
    virtual std::vector<Monitor> monitors() const = 0;
    virtual Point cursor_position() const = 0;
    virtual std::vector<std::string> window_labels() const = 0;
};

// Routes one request and answers it exactly once through the sink, at once
// or (a command, a dialog) later, from whatever thread finishes it.
void route_bridge_request(BridgeHooks& hooks, std::string_view text, Responder::Sink sink);
// The same for a request its transport has already read (nothing: the text
// was no JSON value).
void route_read_bridge_request(BridgeHooks& hooks, std::optional<Json> request, Responder::Sink sink);

// The readers of the dialogs' options, each failure text naming what was
// wrong. A save dialog's defaultPath is a file name, a path to a file (its
// folder and name are proposed) or a folder; a message box that names no
// title is titled default_title.
Result<OpenDialogOptions> read_open_dialog_options(const Json& options);
Result<SaveDialogOptions> read_save_dialog_options(const Json& options);
Result<MessageOptions> read_message_options(const Json& options, const std::string& default_title);

}  // namespace velmor::host
