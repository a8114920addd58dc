#pragma once

// The native end of window.velmorHost. The page world holds velmorHost; an
// isolated script world, injected into the top frame only, forwards its
// requests to a script message handler with reply that only that world can
// see, several in one post (bridge_session.hpp tells how posts and replies
// carry them). Each request is the JSON text of one of:
//   {cmd, args}                               a backend command
//   {op: "emit", event, payload}              an application event
//   {op: "dialog.open", options}              the native open dialog
//   {op: "win.minimize" | "win.toggleMaximize" | "win.close" |
//        "win.startDragging" | "win.isMaximized"}   the sender's own window
//   {op: "version"}                           the product version
// and every answer is the JSON text {"ok": true, "value": ...} or
// {"ok": false, "error": "..."}: data for the page to parse, never script.
// These operations are all the page may ask of the framework: it cannot show,
// hide, move, resize or retitle a window. Their names are listed once, in
// bridge/operations.txt; any other name is refused.

#include "framework/app_context.hpp"

#include <webkit2/webkit2.h>

namespace velmor::framework {

class Application;
class Window;

void install_bridge(WebKitUserContentManager* manager, const AppContext& context);
void handle_bridge_message(Application& app, Window& window, JSCValue* value, WebKitScriptMessageReply* reply);

}  // namespace velmor::framework
