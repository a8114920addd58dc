#include "framework/context_menu.hpp"

#include <vector>

namespace velmor::framework {

const char* editing_menu_label(WebKitContextMenuAction action) {
    switch (action) {
    case WEBKIT_CONTEXT_MENU_ACTION_CUT:
        return "剪切";
    case WEBKIT_CONTEXT_MENU_ACTION_COPY:
        return "复制";
    case WEBKIT_CONTEXT_MENU_ACTION_PASTE:
        return "粘贴";
    case WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL:
        return "全选";
    default:
        return nullptr;
    }
}

gboolean on_context_menu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult*, gpointer) {
    std::vector<WebKitContextMenuAction> kept;
    for (GList* item = webkit_context_menu_get_items(menu); item; item = item->next) {
        auto action = webkit_context_menu_item_get_stock_action(static_cast<WebKitContextMenuItem*>(item->data));
        if (editing_menu_label(action))
            kept.push_back(action);
    }
    if (kept.empty())
        return TRUE;  // handled: no menu at all
    // The engine enables or disables each stock item by the state of the
    // field or selection when the menu opens, so items made anew from the
    // same actions behave as the engine's own.
    webkit_context_menu_remove_all(menu);
    for (WebKitContextMenuAction action : kept)
        webkit_context_menu_append(
            menu, webkit_context_menu_item_new_from_stock_action_with_label(action, editing_menu_label(action)));
    return FALSE;
}

}  // namespace velmor::framework
