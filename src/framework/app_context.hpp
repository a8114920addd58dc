#pragma once

// The packaged configuration: the windows created at start-up (in order),
// the front end compiled into the executable, the bridge scripts and the
// window icon. It is built once, before any window exists, and never changes.

#include "framework/gtk_handles.hpp"
#include "support/result.hpp"

#include <gio/gio.h>

#include <optional>
#include <string>
#include <vector>

namespace velmor::framework {

// The origin of the packaged pages, and the base of asset-scheme URLs.
inline constexpr const char* kAppScheme = "app";
inline constexpr const char* kAppOrigin = "app://localhost";
inline constexpr const char* kAssetScheme = "asset";
inline constexpr const char* kAssetOrigin = "asset://localhost";
// The isolated script world of the bridge and its message handler.
inline constexpr const char* kBridgeWorld = "velmor-bridge";
inline constexpr const char* kBridgeHandler = "velmor";
// Where the packaged front end lives inside its resource.
inline constexpr const char* kUiResourcePrefix = "/velmor/ui";

struct Size {
    int width = 0;
    int height = 0;
};

struct WindowSpec {
    std::string label;
    std::string page;  // from the front-end root, e.g. "index.html"
    std::string title;
    Size size;
    std::optional<Size> min_size;
    bool resizable = true;
    bool visible = true;
    bool in_taskbar = true;
    // GTK 3 keeps no state of its own for these two (the window manager
    // decides which buttons to offer), so the window reports them from here.
    bool maximizable = true;
    bool minimizable = true;
    // Compositing on the GPU costs the web process a GL context (about 70 MiB
    // under a software GL). A window that shows a still picture draws without.
    bool gpu_compositing = true;
};

struct AppContext {
    // The product's name, identifier and version are the host's (host.hpp),
    // which answers them for every window.
    std::vector<WindowSpec> windows;
    GResource* ui = nullptr;   // compiled into the executable; never freed
    std::string page_script;   // velmorHost and the page half of the transport
    std::string world_script;  // the isolated-world half
    GBytesPtr icon;            // PNG
};

Result<AppContext> build_app_context();

}  // namespace velmor::framework
