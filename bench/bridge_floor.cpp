// The floor of the bridge benchmark: the bare platform round trip that
// velmor-bench-bridge is measured against. One undecorated window with one web
// view, a page from a custom scheme, and a script message handler with reply
// that answers inside its own signal. It knows the bench page's few messages
// and nothing else; it shares no code with the framework.
//
//   velmor-bench-floor [--world] [--pool]
//
// Each option adds one step of the client's bridge and nothing else, so that
// the cost of that step can be told apart from the platform's:
//   --world  the handler is registered in an isolated script world, and the
//            page reaches it through the client's own relay: the scripts of
//            src/framework/bridge (window.velmorHost, the page half of the
//            transport and the isolated-world half), read at start-up. Each
//            post is answered as soon as its lines are, in the relay's form
//            (see bridge-world.js).
//   --pool   the answer to bench_tick comes from a task on a pool of worker
//            threads (the client's TaskPool) and is handed back to the main
//            loop with g_main_context_invoke before it is sent.
//
// The page is bench/floor-ui/index.html (which defines a minimal
// window.velmorHost straight over the handler unless the relay did) and the
// bench page's own module, bench/bridge-ui/js/bench.mjs. The messages are the
// JSON texts the client's page sends: {cmd, args} and {op, ...}. The handler
// times the arrivals of bench_tick and bench_missing with a steady clock, as
// the bench client does, and reports like the smoke fixtures: lines
// "SMOKE <json>" on standard output, the gate files of SMOKE_GATE_DIR.

#include "support/task_pool.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#ifndef VELMOR_FLOOR_PAGES
#error "VELMOR_FLOOR_PAGES: the folders the floor's scheme serves, separated by ':'"
#endif
#ifndef VELMOR_BRIDGE_SCRIPTS
#error "VELMOR_BRIDGE_SCRIPTS: the folder of the client's bridge scripts"
#endif

namespace {

constexpr const char* kOrigin = "app://localhost";
constexpr const char* kHandler = "floor";
constexpr const char* kWorld = "floor-bridge";
constexpr const char* kTitle = "bench: floor";

struct Options {
    bool world = false;
    bool pool = false;
};

Options g_options;
GtkWidget* g_window = nullptr;
velmor::TaskPool* g_pool = nullptr;
std::vector<std::chrono::steady_clock::time_point> g_ticks;

std::string read_file(const std::string& path) {
    gchar* contents = nullptr;
    gsize length = 0;
    if (!g_file_get_contents(path.c_str(), &contents, &length, nullptr))
        return {};
    std::string text(contents, length);
    g_free(contents);
    return text;
}

void replace_all(std::string& text, std::string_view from, std::string_view to) {
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
}

std::string bridge_script(const char* name) {
    std::string text = read_file(std::string(VELMOR_BRIDGE_SCRIPTS) + "/" + name);
    if (text.empty()) {
        std::fprintf(stderr, "velmor-bench-floor: cannot read %s/%s\n", VELMOR_BRIDGE_SCRIPTS, name);
        std::exit(1);
    }
    replace_all(text, "@APP_ORIGIN@", kOrigin);
    replace_all(text, "@ASSET_ORIGIN@", "asset://localhost");
    replace_all(text, "@HANDLER@", kHandler);
    return text;
}

// The page's files: the first of the folders that holds the path.
void serve(WebKitURISchemeRequest* request, gpointer) {
    std::string path = webkit_uri_scheme_request_get_path(request);
    if (path.empty() || path == "/")
        path = "/index.html";
    std::string body;
    bool found = false;
    gchar** folders = g_strsplit(VELMOR_FLOOR_PAGES, ":", -1);
    for (gchar** folder = folders; *folder && !found; ++folder) {
        const std::string file = std::string(*folder) + path;
        found = path.find("..") == std::string::npos && g_file_test(file.c_str(), G_FILE_TEST_IS_REGULAR);
        if (found)
            body = read_file(file);
    }
    g_strfreev(folders);
    if (!found) {
        GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
        webkit_uri_scheme_request_finish_error(request, error);
        g_error_free(error);
        return;
    }
    const char* type = g_str_has_suffix(path.c_str(), ".html") ? "text/html" : "text/javascript";
    GBytes* bytes = g_bytes_new(body.data(), body.size());
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    webkit_uri_scheme_request_finish(request, stream, static_cast<gint64>(body.size()), type);
    g_object_unref(stream);
    g_bytes_unref(bytes);
}

std::string tick_intervals() {
    std::string intervals;
    for (std::size_t i = 1; i < g_ticks.size(); ++i) {
        if (!intervals.empty())
            intervals += ',';
        intervals += std::to_string(std::chrono::duration<double, std::micro>(g_ticks[i] - g_ticks[i - 1]).count());
    }
    const double span = g_ticks.empty() ? 0.0
                                        : std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() -
                                                                                    g_ticks.front())
                                              .count();
    g_ticks.clear();
    return "{\"intervals\":[" + intervals + "],\"spanToNow\":" + std::to_string(span) + "}";
}

// One reply on its way. Bare, it carries the one answer of its message: the
// value itself, or an error message (a rejection). Through the relay it
// carries the relay's text: "0" (no call left running) and one line
// "<id>:{"ok": ..., "value"|"error": ...}" per request line; it goes once no
// answer is missing.
struct Reply {
    WebKitScriptMessageReply* reply;
    JSCContext* context;
    std::string lines;
    int missing = 0;

    Reply(WebKitScriptMessageReply* r, JSCContext* c)
        : reply(webkit_script_message_reply_ref(r)), context(JSC_CONTEXT(g_object_ref(c))) {}
    ~Reply() {
        webkit_script_message_reply_unref(reply);
        g_object_unref(context);
    }
};

void send_value(Reply& reply, const char* json) {
    JSCValue* value = jsc_value_new_from_json(reply.context, json);
    webkit_script_message_reply_return_value(reply.reply, value);
    g_object_unref(value);
}

void send_text(Reply& reply, const std::string& text) {
    JSCValue* value = jsc_value_new_string(reply.context, text.c_str());
    webkit_script_message_reply_return_value(reply.reply, value);
    g_object_unref(value);
}

// One answer: bare, it is sent at once; through the relay, it becomes the
// line of id and the reply goes once it is complete.
void answer(Reply* reply, const std::string& id, const char* value_json, const char* error) {
    if (!g_options.world) {
        if (error)
            webkit_script_message_reply_return_error_message(reply->reply, error);
        else
            send_value(*reply, value_json);
        delete reply;
        return;
    }
    reply->lines += '\n';
    reply->lines += id;
    reply->lines += error ? std::string(":{\"ok\":false,\"error\":\"") + error + "\"}"
                          : std::string(":{\"ok\":true,\"value\":") + value_json + "}";
    if (--reply->missing == 0) {
        send_text(*reply, "0" + reply->lines);
        delete reply;
    }
}

struct Later {
    Reply* reply;
    std::string id;
};

gboolean answer_later(gpointer data) {
    auto* later = static_cast<Later*>(data);
    answer(later->reply, later->id, "null", nullptr);
    delete later;
    return G_SOURCE_REMOVE;
}

gboolean poll_gate(gpointer data) {
    const char* gates = std::getenv("SMOKE_GATE_DIR");
    gchar* gate = g_build_filename(gates ? gates : ".", "close", nullptr);
    const bool open = g_file_test(gate, G_FILE_TEST_EXISTS);
    g_free(gate);
    if (!open)
        return G_SOURCE_CONTINUE;
    auto* later = static_cast<Later*>(data);
    answer(later->reply, later->id, "true", nullptr);
    delete later;
    return G_SOURCE_REMOVE;
}

bool starts_with(std::string_view text, const char* prefix) { return text.rfind(prefix, 0) == 0; }

// One message, {cmd, args} or {op, ...}, as the page wrote it.
void handle(std::string_view text, Reply* reply, const std::string& id, std::chrono::steady_clock::time_point arrived) {
    if (starts_with(text, "{\"cmd\":\"bench_tick\"")) {
        g_ticks.push_back(arrived);
        if (!g_options.pool)
            return answer(reply, id, "null", nullptr);
        auto* later = new Later{reply, id};
        g_pool->spawn([later] { g_main_context_invoke(nullptr, answer_later, later); });
        return;
    }
    if (starts_with(text, "{\"cmd\":\"bench_missing\"")) {
        g_ticks.push_back(arrived);
        return answer(reply, id, nullptr, "Command bench_missing not found");
    }
    if (starts_with(text, "{\"cmd\":\"bench_ticks\""))
        return answer(reply, id, tick_intervals().c_str(), nullptr);
    if (starts_with(text, "{\"cmd\":\"smoke_report\",\"args\":")) {
        // The arguments object: the message without its head and final brace.
        const std::size_t head = std::strlen("{\"cmd\":\"smoke_report\",\"args\":");
        const std::string line = "SMOKE " + std::string(text.substr(head, text.size() - head - 1)) + "\n";
        std::fwrite(line.data(), 1, line.size(), stdout);
        std::fflush(stdout);
        return answer(reply, id, "null", nullptr);
    }
    if (starts_with(text, "{\"cmd\":\"smoke_wait\"")) {
        g_timeout_add(100, poll_gate, new Later{reply, id});
        return;
    }
    if (starts_with(text, "{\"op\":\"win.close\"")) {
        g_idle_add([](gpointer) -> gboolean {
            gtk_widget_destroy(g_window);
            return G_SOURCE_REMOVE;
        }, nullptr);
        return answer(reply, id, "null", nullptr);
    }
    // "emit" (the page's app-ready) and everything else: nothing to do.
    answer(reply, id, "null", nullptr);
}

gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* raw, gpointer) {
    const auto arrived = std::chrono::steady_clock::now();
    gchar* chars = jsc_value_to_string(value);
    const std::string text = chars ? chars : "";
    g_free(chars);
    auto* reply = new Reply(raw, jsc_value_get_context(value));
    if (!g_options.world) {
        handle(text, reply, "", arrived);
        return TRUE;
    }
    // Through the relay: the page's key, then lines "<id>:<JSON text>".
    std::vector<std::pair<std::string, std::string_view>> lines;
    const std::string_view post = text;
    for (std::size_t at = post.find('\n'); at != std::string_view::npos;) {
        const std::size_t end = post.find('\n', at + 1);
        const std::string_view line = post.substr(at + 1, end == std::string_view::npos ? end : end - at - 1);
        const std::size_t colon = line.find(':');
        lines.emplace_back(std::string(line.substr(0, colon)), line.substr(colon + 1));
        at = end;
    }
    // One more than the lines, so that the reply cannot go before all of them
    // are under way; a post without lines gets "0" at once.
    reply->missing = static_cast<int>(lines.size()) + 1;
    for (const auto& [id, message] : lines)
        handle(message, reply, id, arrived);
    if (--reply->missing == 0) {
        send_text(*reply, "0" + reply->lines);
        delete reply;
    }
    return TRUE;
}

}  // namespace

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--world")
            g_options.world = true;
        else if (arg == "--pool")
            g_options.pool = true;
        else {
            std::fprintf(stderr, "usage: velmor-bench-floor [--world] [--pool]\n");
            return 2;
        }
    }
    gtk_init(&argc, &argv);
    velmor::TaskPool pool;
    g_pool = &pool;

    WebKitWebContext* web_context = webkit_web_context_new();
    webkit_web_context_register_uri_scheme(web_context, "app", serve, nullptr, nullptr);

    WebKitUserContentManager* content = webkit_user_content_manager_new();
    if (g_options.world) {
        const std::string page = bridge_script("velmor-host.js") + "\n" + bridge_script("webkit-transport.js");
        const std::string world = bridge_script("bridge-world.js");
        WebKitUserScript* world_script =
            webkit_user_script_new_for_world(world.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, kWorld, nullptr, nullptr);
        webkit_user_content_manager_add_script(content, world_script);
        webkit_user_script_unref(world_script);
        WebKitUserScript* page_script =
            webkit_user_script_new(page.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                   WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
        webkit_user_content_manager_add_script(content, page_script);
        webkit_user_script_unref(page_script);
    }
    webkit_user_content_manager_register_script_message_handler_with_reply(content, kHandler,
                                                                           g_options.world ? kWorld : nullptr);
    const std::string signal = std::string("script-message-with-reply-received::") + kHandler;
    g_signal_connect(content, signal.c_str(), G_CALLBACK(on_message), nullptr);

    GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context,
                                              "user-content-manager", content, nullptr));
    g_window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(g_window), kTitle);
    gtk_window_set_default_size(GTK_WINDOW(g_window), 1280, 820);
    gtk_window_set_decorated(GTK_WINDOW(g_window), FALSE);
    gtk_container_add(GTK_CONTAINER(g_window), view);
    g_signal_connect(g_window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), "app://localhost/index.html");
    gtk_widget_show_all(g_window);
    gtk_main();
    std::fflush(nullptr);
    std::_Exit(0);
}
