#pragma once

// The native end of window.velmorHost. The page world holds velmorHost; an
// isolated script world, injected into the top frame only, forwards its
// requests to a script message handler with reply that only that world can
// see, several in one post (bridge_session.hpp tells how posts and replies
// carry them). Each request is routed by the host (host/bridge.hpp), the same
// routing that velmor-devhost runs for the browser tests; this end only
// frames posts and replies and fills in what the router asks of a window on
// GTK. Every answer is the JSON text {"ok": true, "value": ...} or
// {"ok": false, "error": "..."}: data for the page to parse, never script.

#include "framework/app_context.hpp"

#include <webkit2/webkit2.h>

namespace velmor::framework {

class Application;
class Window;

void install_bridge(WebKitUserContentManager* manager, const AppContext& context);
void handle_bridge_message(Application& app, Window& window, JSCValue* value, WebKitScriptMessageReply* reply);

}  // namespace velmor::framework
