/*
 * Turns one request from a page into calls on BridgeHooks and one value or refusal through the
 * Responder. Both public entry points meet in route_guarded, which checks the sender's page before
 * the request is read, then passes it to route. There a "cmd" member sends it to the program's
 * command table, and otherwise "op" picks a row of kOperations. Each operation reads its own
 * members of the request, and the option readers at the end turn dialog options into structs or a
 * refusal text. Nothing is kept between requests, so whatever a later dialog callback needs
 * travels inside that callback.
 */
#include "host/bridge.hpp"

#include <filesystem>
#include <system_error>
#include <utility>

namespace velmor::host {

namespace {

// The one text for a request that is no JSON object, lacks a member it needs, holds one of the
// wrong kind, or throws while it is routed.
constexpr const char* kMalformed = "malformed bridge message";
constexpr const char* kForeign = "the host answers only pages of the client";

// Tells an absent member (nullptr) from one that is present but null (a pointer to a null Json).
// The pointer leads into object, so it must not outlive it or be used after object is changed.
const Json* member(const Json& object, const char* key) {
    auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

// An absent member is null, as the page's script leaves out what it was not
// given.
Json member_or_null(const Json& object, const char* key) {
    const Json* found = member(object, key);
    return found ? *found : Json(nullptr);
}

std::string not_allowed(std::string_view op) { return "operation " + std::string(op) + " is not allowed"; }

// The keys here and in extent are what the page's script reads for positions and sizes: Point{10,
// 20} becomes {"x": 10, "y": 20}.
Json point(Point at) { return {{"x", at.x}, {"y", at.y}}; }
Json extent(Extent size) { return {{"width", size.width}, {"height", size.height}}; }

// Both dialog readers call this once they know that options is an object. Missing or null filters
// give an empty list, while the first entry that does not read refuses the whole request, so a
// dialog never opens with part of its filters. For example, [{"name": "Text", "extensions":
// ["txt", "md"]}] gives one FileFilter with two extensions.
Result<std::vector<FileFilter>> read_filters(const Json& options) {
    std::vector<FileFilter> read;
    auto filters = options.find("filters");
    if (filters == options.end() || filters->is_null())
        return read;
    if (!filters->is_array())
        return fail("dialog filters must be an array");
    for (const Json& filter : *filters) {
        if (!filter.is_object())
            return fail("a dialog filter must be an object");
        auto name = filter.find("name");
        auto extensions = filter.find("extensions");
        if (name == filter.end() || !name->is_string())
            return fail("a dialog filter needs a name");
        // The list must be there but may be empty; such a filter is passed on with no extensions.
        if (extensions == filter.end() || !extensions->is_array())
            return fail("a dialog filter needs a list of extensions");
        FileFilter entry{name->get<std::string>(), {}};
        for (const Json& extension : *extensions) {
            if (!extension.is_string())
                return fail("a dialog filter extension must be a string");
            entry.extensions.push_back(extension.get<std::string>());
        }
        read.push_back(std::move(entry));
    }
    return read;
}

bool is_folder(const std::string& path) {
    std::error_code ignored;
    // With an error_code the check does not throw, and a path that cannot be examined counts as no
    // folder. propose_path then splits it like the path of a file.
    return std::filesystem::is_directory(path, ignored);
}

// A folder (ending in "/", or an existing one) is where the dialog opens; a
// path to a file proposes its folder and its name; a bare name is proposed
// in the toolkit's folder. A relative folder means nothing here and is left
// to the toolkit.
void propose_path(const std::string& path, SaveDialogOptions& options) {
    // front() and back() below need at least one character.
    if (path.empty())
        return;
    const bool absolute = path.front() == '/';
    // The test for absolute comes first so that a relative path is never looked up in the
    // process's working directory. "docs/" ends in a slash but is relative, so it proposes nothing
    // at all.
    if (path.back() == '/' || (absolute && is_folder(path))) {
        if (absolute)
            options.folder = path;
        return;
    }
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) {
        options.name = path;
        return;
    }
    // "/home/docs/a.txt" gives the name "a.txt" and the folder "/home/docs"; "docs/a.txt" gives
    // the name only.
    options.name = path.substr(slash + 1);
    if (absolute)
        options.folder = slash == 0 ? std::string("/") : path.substr(0, slash);
}

// The answer of an open dialog: the chosen path, or every chosen path when
// several may be chosen; null when cancelled.
Json chosen_paths(const std::optional<std::vector<std::string>>& paths, bool multiple) {
    // No list means cancelled and is null in both modes. With multiple the page gets an array even
    // for a single path; without it, the first path as a string, or null if the list is empty.
    if (!paths)
        return nullptr;
    if (multiple)
        return *paths;
    return paths->empty() ? Json(nullptr) : Json(paths->front());
}

// One operation: it reads its members of the request and answers through
// the responder, at once or when its window is done.
using Operation = void (*)(BridgeHooks& hooks, const Json& request, const Responder& reply);

void emit(BridgeHooks& hooks, const Json& request, const Responder& reply) {
    const Json* event = member(request, "event");
    // The event name is checked before delivery, so a refused request reaches no listener. The
    // payload is free: left out, it is delivered as null.
    if (!event || !event->is_string())
        return reply.reject(kMalformed);
    hooks.deliver_event(event->get<std::string>(), member_or_null(request, "payload"));
    reply.resolve(nullptr);
}

void emit_to(BridgeHooks& hooks, const Json& request, const Responder& reply) {
    const Json* event = member(request, "event");
    const Json* target = member(request, "target");
    if (!event || !event->is_string() || !target || !target->is_string())
        return reply.reject(kMalformed);
    // The hook reports nothing back, so the page gets the same null answer whether or not a window
    // with that label exists.
    hooks.deliver_event_to(target->get<std::string>(), event->get<std::string>(), member_or_null(request, "payload"));
    reply.resolve(nullptr);
}

void open_dialog(BridgeHooks& hooks, const Json& request, const Responder& reply) {
    Result<OpenDialogOptions> options = read_open_dialog_options(member_or_null(request, "options"));
    if (!options)
        return reply.reject(options.error().message);
    // Copied out because options is a local that is gone once this function returns, while the
    // callback may run much later. The callback holds its own copy of reply for the same reason.
    const bool multiple = options.value().multiple;
    hooks.open_dialog(options.value(), [reply, multiple](std::optional<std::vector<std::string>> paths) {
        reply.resolve(chosen_paths(paths, multiple));
    });
}

void save_dialog(BridgeHooks& hooks, const Json& request, const Responder& reply) {
    Result<SaveDialogOptions> options = read_save_dialog_options(member_or_null(request, "options"));
    if (!options)
        return reply.reject(options.error().message);
    hooks.save_dialog(options.value(), [reply](std::optional<std::string> path) {
        reply.resolve(path ? Json(*path) : Json(nullptr));
    });
}

void message_dialog(BridgeHooks& hooks, const Json& request, const Responder& reply) {
    Result<MessageOptions> options = read_message_options(member_or_null(request, "options"), kProductName);
    if (!options)
        return reply.reject(options.error().message);
    hooks.message_dialog(options.value(), [reply](std::optional<MessageAnswer> answer) {
        // A box closed without a button answers null, which the page can tell apart from "cancel",
        // the answer of the Cancel button.
        reply.resolve(answer ? Json(message_answer_name(*answer)) : Json(nullptr));
    });
}

// The flag is a template argument because Operation is a plain function pointer and cannot carry a
// captured value. Each flag in the table thus gets a function of its own.
template <WindowFlag kFlag>
void answer_flag(BridgeHooks& hooks, const Json&, const Responder& reply) {
    reply.resolve(hooks.flag(kFlag));
}

// The operations a page may ask for, and nothing else: it cannot show, hide,
// move, resize or retitle a window. The list in operations.txt, which the
// page script offers, is checked against this table.
const std::pair<std::string_view, Operation> kOperations[] = {
    {"emit", emit},
    {"emitTo", emit_to},
    {"dialog.open", open_dialog},
    {"dialog.save", save_dialog},
    {"dialog.message", message_dialog},
    {"win.minimize",
     [](BridgeHooks& hooks, const Json&, const Responder& reply) {
         hooks.minimize();
         reply.resolve(nullptr);
     }},
    {"win.toggleMaximize",
     [](BridgeHooks& hooks, const Json&, const Responder& reply) {
         hooks.toggle_maximize();
         reply.resolve(nullptr);
     }},
    {"win.close",
     [](BridgeHooks& hooks, const Json&, const Responder& reply) {
         // The answer goes out before the close, the reverse of the other window actions: once the
         // window is gone there would be no page left to hear it.
         reply.resolve(nullptr);
         hooks.close();
     }},
    {"win.startDragging",
     [](BridgeHooks& hooks, const Json&, const Responder& reply) {
         hooks.start_dragging();
         reply.resolve(nullptr);
     }},
    {"win.isMaximized", answer_flag<WindowFlag::Maximized>},
    {"win.isMinimized", answer_flag<WindowFlag::Minimized>},
    {"win.isFullscreen", answer_flag<WindowFlag::Fullscreen>},
    {"win.isDecorated", answer_flag<WindowFlag::Decorated>},
    {"win.isResizable", answer_flag<WindowFlag::Resizable>},
    {"win.isClosable", answer_flag<WindowFlag::Closable>},
    {"win.isMaximizable", answer_flag<WindowFlag::Maximizable>},
    {"win.isMinimizable", answer_flag<WindowFlag::Minimizable>},
    {"win.position",
     [](BridgeHooks& hooks, const Json&, const Responder& reply) { reply.resolve(point(hooks.position())); }},
    {"win.size", [](BridgeHooks& hooks, const Json&, const Responder& reply) { reply.resolve(extent(hooks.size())); }},
    {"win.scaleFactor",
     [](BridgeHooks& hooks, const Json&, const Responder& reply) { reply.resolve(hooks.scale_factor()); }},
    {"win.title", [](BridgeHooks& hooks, const Json&, const Responder& reply) { reply.resolve(hooks.title()); }},
    {"win.theme",
     [](BridgeHooks& hooks, const Json&, const Responder& reply) {
         reply.resolve(hooks.dark_theme() ? "dark" : "light");
     }},
    {"win.monitors",
     [](BridgeHooks& hooks, const Json&, const Responder& reply) {
         Json list = Json::array();
         // Each monitor becomes an object with name, position, size and scaleFactor. The name is
         // null when the display does not know the model, so the key is present either way.
         for (const Monitor& monitor : hooks.monitors())
             list.push_back({{"name", monitor.name ? Json(*monitor.name) : Json(nullptr)},
                             {"position", point(monitor.position)},
                             {"size", extent(monitor.size)},
                             {"scaleFactor", monitor.scale_factor}});
         reply.resolve(std::move(list));
     }},
    {"win.cursorPosition",
     [](BridgeHooks& hooks, const Json&, const Responder& reply) { reply.resolve(point(hooks.cursor_position())); }},
    {"win.labels",
     [](BridgeHooks& hooks, const Json&, const Responder& reply) { reply.resolve(hooks.window_labels()); }},
    {"version", [](BridgeHooks&, const Json&, const Responder& reply) { reply.resolve(std::string(app_version())); }},
    {"app.name", [](BridgeHooks&, const Json&, const Responder& reply) { reply.resolve(kProductName); }},
    {"app.identifier", [](BridgeHooks&, const Json&, const Responder& reply) { reply.resolve(kAppIdentifier); }},
    {"app.frameworkVersion",
     [](BridgeHooks&, const Json&, const Responder& reply) { reply.resolve(kFrameworkVersion); }},
};

// The match is exact and case-sensitive: "emitTo" is found, "emitto" gives nullptr, which
// route_operation turns into a refusal.
Operation find_operation(std::string_view name) {
    for (const auto& [listed, operation] : kOperations)
        if (listed == name)
            return operation;
    return nullptr;
}

void route_operation(BridgeHooks& hooks, const std::string& op, const Json& request, const Responder& reply) {
    // Window operations act on the sender's own window. One that names
    // another window asks for what no page may do (hide it, close it, ...).
    if (op.starts_with("win.")) {
        // The label may be left out, which means the sender's own window. If it is there it must
        // be a string, so even an explicit null is refused. From window "main", "win.close" with
        // label "main" goes on, and with label "other" it is refused before the table is searched.
        if (const Json* label = member(request, "label")) {
            if (!label->is_string())
                return reply.reject(kMalformed);
            if (label->get<std::string>() != hooks.label())
                return reply.reject("operation " + op + " on window " + label->get<std::string>() +
                                    " is not allowed");
        }
    }
    Operation operation = find_operation(op);
    if (!operation)
        return reply.reject(not_allowed(op));
    operation(hooks, request, reply);
}

// The request is taken by value so that its args can be moved into the call below instead of
// copied. References and pointers from member() stay valid until this function returns.
void route(BridgeHooks& hooks, std::optional<Json> request, const Responder& reply) {
    if (!request || !request->is_object())
        return reply.reject(kMalformed);
    // A request that names a command is a command, whatever else it holds.
    if (const Json* cmd = member(*request, "cmd")) {
        if (!cmd->is_string())
            return reply.reject(kMalformed);
        std::string name = cmd->get<std::string>();
        auto args = request->find("args");
        // A command without args gets an empty object, so its wrapper reports the missing key by
        // name. The name is not moved, since the refusal below still needs it.
        Call call{name, args == request->end() ? Json::object() : std::move(*args), reply};
        // invoke returns false without having answered, so this refusal is the only answer for an
        // unknown name. After true the answer belongs to the command, perhaps later and on another
        // thread.
        if (!hooks.invoke(std::move(call)))
            reply.reject(not_found_message(name));
        return;
    }
    const Json* op = member(*request, "op");
    if (!op || !op->is_string())
        return reply.reject(kMalformed);
    route_operation(hooks, op->get<std::string>(), *request, reply);
}

// The bridge's boundary, as run_command is the commands': whatever goes
// wrong while a request is routed stops here, and the request is refused as
// one that could not be read. The framework's own guard, at the C frames of
// the toolkit, stays the last resort.
void route_guarded(BridgeHooks& hooks, const Responder& reply, const std::function<std::optional<Json>()>& read) {
    try {
        // No page but the client's learns anything, not even whether its
        // request could be read.
        if (!hooks.shows_client_page())
            return reply.reject(kForeign);
        // read() is called here, inside the try and after the page check, which is why callers
        // pass a function and not a finished request: text from a foreign page is never parsed,
        // and an exception while parsing ends in the refusal below.
        route(hooks, read(), reply);
    } catch (...) {
        reply.reject(kMalformed);
    }
}

}  // namespace

const char* message_answer_name(MessageAnswer answer) {
    switch (answer) {
    case MessageAnswer::Ok:
        return "ok";
    case MessageAnswer::Cancel:
        return "cancel";
    case MessageAnswer::Yes:
        return "yes";
    case MessageAnswer::No:
        return "no";
    }
    // The switch names all enumerators; only a value outside them gets here.
    return "ok";
}

void route_bridge_request(BridgeHooks& hooks, std::string_view text, Responder::Sink sink) {
    // The lambda holds only a view of text. That is enough because route_guarded calls it before
    // it returns, so text need only last for this call.
    route_guarded(hooks, Responder(std::move(sink)), [text] { return read_json(text); });
}

void route_read_bridge_request(BridgeHooks& hooks, std::optional<Json> request, Responder::Sink sink) {
    // Moves the request out through the reference, so the reader is good for one call, and
    // route_guarded makes at most one.
    route_guarded(hooks, Responder(std::move(sink)), [&request] { return std::move(request); });
}

Result<OpenDialogOptions> read_open_dialog_options(const Json& options) {
    OpenDialogOptions read;
    if (options.is_null())
        return read;
    if (!options.is_object())
        return fail("dialog options must be an object");
    // Each key is paired with the field it fills, so a further switch needs only one more pair. A
    // missing or null key keeps the default false; a number or a string such as "true" is refused,
    // not converted.
    for (auto [key, flag] : {std::pair{"directory", &read.directory}, std::pair{"multiple", &read.multiple}}) {
        auto it = options.find(key);
        if (it == options.end() || it->is_null())
            continue;
        if (!it->is_boolean())
            return fail(std::string("dialog option ") + key + " must be a boolean");
        *flag = it->get<bool>();
    }
    read.filters = VELMOR_TRY(read_filters(options));
    return read;
}

Result<SaveDialogOptions> read_save_dialog_options(const Json& options) {
    SaveDialogOptions read;
    // No options at all is a valid request: the dialog opens with no folder, name or filters
    // proposed.
    if (options.is_null())
        return read;
    if (!options.is_object())
        return fail("dialog options must be an object");
    auto path = options.find("defaultPath");
    if (path != options.end() && !path->is_null()) {
        if (!path->is_string())
            return fail("dialog option defaultPath must be a string");
        // May set the folder, the name, both or neither; a path that proposes nothing is not a
        // refusal.
        propose_path(path->get<std::string>(), read);
    }
    read.filters = VELMOR_TRY(read_filters(options));
    return read;
}

Result<MessageOptions> read_message_options(const Json& options, const std::string& default_title) {
    // Unlike the file dialogs, null is refused here, because a message box cannot do without its
    // message.
    if (!options.is_object())
        return fail("message box options must be an object");
    MessageOptions read;
    read.title = default_title;
    // Has three outcomes: a refusal for a value that is no string, an empty optional for a missing
    // or null key, and otherwise the text. The callers below decide whether a missing key matters.
    auto text = [&options](const char* key) -> Result<std::optional<std::string>> {
        auto it = options.find(key);
        if (it == options.end() || it->is_null())
            return std::optional<std::string>();
        if (!it->is_string())
            return fail(std::string("message box option ") + key + " must be a string");
        return std::optional<std::string>(it->get<std::string>());
    };
    // Presence counts, not content: an empty title replaces the default, while a missing or null
    // one keeps it.
    if (std::optional<std::string> title = VELMOR_TRY(text("title")))
        read.title = *title;
    std::optional<std::string> message = VELMOR_TRY(text("message"));
    // Only a missing or null message is refused; an empty string passes.
    if (!message)
        return fail("a message box needs a message");
    read.message = *message;
    // Without a kind the box stays Info. The names are compared exactly, so "Warning" is refused,
    // not read as "warning".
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
    // Works as for kind, with a single Ok button as the default.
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

}  // namespace velmor::host
