#pragma once

// The right-click menu of the client's pages. The engine's own menu offers
// navigation (Back, Forward, Stop, Reload), which has no place in a client
// whose window never leaves its own pages; only the editing items stay, in
// text fields and on selected text, with the client's own Chinese labels.

#include <webkit2/webkit2.h>

namespace velmor::framework {

// The label an editing action keeps in the client's menu, or nullptr for an
// action that is left out.
const char* editing_menu_label(WebKitContextMenuAction action);

// The "context-menu" handler of a web view: strips the menu down to its
// editing items and shows none when nothing is left. A page that cancels
// the contextmenu event itself never reaches it.
gboolean on_context_menu(WebKitWebView* view, WebKitContextMenu* menu, GdkEvent* event, WebKitHitTestResult* hit,
                         gpointer data);

}  // namespace velmor::framework
