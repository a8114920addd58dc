/*
 * Builds the AppContext that the application starts from, out of two resources compiled into the
 * executable: one with the pages, one with the bridge scripts and the icon. The window specs come
 * first, then each page is looked up, then the scripts are read and their placeholders filled in,
 * and the icon is fetched last. The first step that fails ends the build with a message naming
 * what was missing, so a caller gets a complete context or none.
 */
#include "framework/app_context.hpp"

#include "host/host.hpp"

extern "C" {
// Generated from the staged front end of each executable.
void velmor_ui_register_resource(void);
GResource* velmor_ui_get_resource(void);
// Generated from framework.gresource.xml.
void velmor_framework_register_resource(void);
GResource* velmor_framework_get_resource(void);
}

namespace velmor::framework {

namespace {

// Copies the resource's bytes into a string of its own, so the result stays valid after the GBytes
// reference is dropped on return.
Result<std::string> framework_text(const char* name) {
    const std::string path = std::string("/velmor/framework/") + name;
    GError* raw = nullptr;
    GBytesPtr bytes(g_resource_lookup_data(velmor_framework_get_resource(), path.c_str(),
                                           G_RESOURCE_LOOKUP_FLAGS_NONE, &raw));
    GErrorPtr error(raw);
    if (!bytes)
        return fail(path + ": " + error_text(error));
    gsize size = 0;
    const auto* data = static_cast<const char*>(g_bytes_get_data(bytes.get(), &size));
    return std::string(data, size);
}

void replace_all(std::string& text, std::string_view from, std::string_view to) {
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
}

}  // namespace

Result<AppContext> build_app_context() {
    // The resources are compiled in; registering them makes them usable.
    velmor_ui_register_resource();
    velmor_framework_register_resource();

    AppContext context;

    WindowSpec splash;
    splash.label = host::kSplashLabel;
    splash.page = "splashscreen.html";
    splash.title = "澜序";
    splash.size = {1280, 820};
    splash.resizable = false;
    splash.visible = true;
    splash.in_taskbar = false;
    // The splash shares the main window's web process; drawing it without GPU
    // compositing keeps that process from setting up GL before the main
    // window is shown.
    splash.gpu_compositing = false;

    WindowSpec main;
    main.label = host::kMainLabel;
    main.page = "index.html";
    main.title = "澜序 · 知行渐进";
    main.size = {1280, 820};
    main.min_size = Size{1024, 660};
    main.resizable = true;
    main.visible = false;  // revealed by the host once the page is ready
    main.in_taskbar = true;

    // The order counts: windows are created in it, and the later ones share the web process of the
    // first.
    context.windows = {splash, main};

    context.ui = velmor_ui_get_resource();
    if (!context.ui)
        return fail("the packaged front end is missing");
    for (const WindowSpec& window : context.windows) {
        const std::string path = std::string(kUiResourcePrefix) + "/" + window.page;
        if (!g_resource_get_info(context.ui, path.c_str(), G_RESOURCE_LOOKUP_FLAGS_NONE, nullptr, nullptr,
                                 nullptr))
            return fail("the packaged front end has no " + window.page);
    }

    std::string host_script = VELMOR_TRY(framework_text("velmor-host.js"));
    std::string transport = VELMOR_TRY(framework_text("webkit-transport.js"));
    std::string world = VELMOR_TRY(framework_text("bridge-world.js"));
    // Only these two scripts have placeholders replaced; one written into velmor-host.js would
    // reach the page as it stands.
    for (std::string* script : {&transport, &world}) {
        replace_all(*script, "@APP_ORIGIN@", kAppOrigin);
        replace_all(*script, "@ASSET_ORIGIN@", kAssetOrigin);
        replace_all(*script, "@HANDLER@", kBridgeHandler);
    }
    // The line break keeps a closing line comment in the first script from swallowing the start of
    // the second.
    context.page_script = host_script + "\n" + transport;
    context.world_script = std::move(world);

    GError* raw = nullptr;
    context.icon.reset(g_resource_lookup_data(velmor_framework_get_resource(), "/velmor/framework/icon.png",
                                              G_RESOURCE_LOOKUP_FLAGS_NONE, &raw));
    GErrorPtr error(raw);
    if (!context.icon)
        return fail("the window icon: " + error_text(error));
    return context;
}

}  // namespace velmor::framework
