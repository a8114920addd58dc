/*
 * Answers WebKit's requests for the two URI schemes, one from the executable's resources and one
 * from files on disk. Both handlers first turn the URL into a decoded path with decoded_path, then
 * look the content up and answer through finish, with finish_text for refusals. The asset handler
 * also resolves links and checks the result against the list of allowed folders, which a mutex
 * guards. That comparison is plain text, so it holds only for paths that have been through
 * real_path. register_schemes ties the two objects to the web context.
 */
#include "framework/schemes.hpp"

#include "framework/app_context.hpp"
#include "framework/gtk_handles.hpp"
#include "support/unique_fd.hpp"

#include <gio/gunixinputstream.h>
#include <libsoup/soup.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <memory>
#include <fcntl.h>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

namespace velmor::framework {

namespace {

struct MimeEntry {
    std::string_view extension;
    std::string_view type;
};

// Extensions are written in lower case, because mime_type_for lowers the name's extension before
// it compares.
constexpr std::array kMimeTypes{
    MimeEntry{"html", "text/html"},          MimeEntry{"htm", "text/html"},
    MimeEntry{"js", "text/javascript"},      MimeEntry{"mjs", "text/javascript"},
    MimeEntry{"cjs", "text/javascript"},     MimeEntry{"css", "text/css"},
    MimeEntry{"json", "application/json"},   MimeEntry{"map", "application/json"},
    MimeEntry{"txt", "text/plain"},          MimeEntry{"md", "text/markdown"},
    MimeEntry{"xml", "application/xml"},     MimeEntry{"png", "image/png"},
    MimeEntry{"jpg", "image/jpeg"},          MimeEntry{"jpeg", "image/jpeg"},
    MimeEntry{"gif", "image/gif"},           MimeEntry{"webp", "image/webp"},
    MimeEntry{"avif", "image/avif"},         MimeEntry{"svg", "image/svg+xml"},
    MimeEntry{"ico", "image/x-icon"},        MimeEntry{"bmp", "image/bmp"},
    MimeEntry{"woff", "font/woff"},          MimeEntry{"woff2", "font/woff2"},
    MimeEntry{"ttf", "font/ttf"},            MimeEntry{"otf", "font/otf"},
    MimeEntry{"wasm", "application/wasm"},   MimeEntry{"pdf", "application/pdf"},
    MimeEntry{"zip", "application/zip"},     MimeEntry{"mp3", "audio/mpeg"},
    MimeEntry{"wav", "audio/wav"},           MimeEntry{"ogg", "audio/ogg"},
    MimeEntry{"mp4", "video/mp4"},           MimeEntry{"webm", "video/webm"},
};

// Decides which types finish labels as UTF-8; JSON, XML and SVG are text although their types do
// not begin with "text/".
bool is_text(std::string_view type) {
    return type.starts_with("text/") || type == "application/json" || type == "application/xml" ||
           type == "image/svg+xml";
}

// The name is only borrowed and must last until finish returns; the value is owned.
struct Header {
    const char* name;
    std::string value;
};

// Answers a scheme request. The content type goes into the header map as
// well: without it the page's response.headers shows none.
void finish(WebKitURISchemeRequest* request, GInputStream* body, gint64 length, guint status,
            const char* reason, std::string_view type, const std::vector<Header>& extra = {}) {
    // A string_view need not end in a NUL, which the C calls below rely on.
    const std::string mime(type);
    auto response = adopt(webkit_uri_scheme_response_new(body, length));
    webkit_uri_scheme_response_set_status(response.get(), status, reason);
    webkit_uri_scheme_response_set_content_type(response.get(), mime.c_str());
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    // For example "text/css" is sent as "text/css; charset=utf-8", while "image/png" goes out
    // unchanged.
    const std::string content_type = is_text(mime) ? mime + "; charset=utf-8" : mime;
    soup_message_headers_replace(headers, "Content-Type", content_type.c_str());
    soup_message_headers_replace(headers, "Cache-Control", "no-cache");
    // Set last and by replacement, so an extra header wins over a default of the same name.
    for (const Header& header : extra)
        soup_message_headers_replace(headers, header.name, header.value.c_str());
    webkit_uri_scheme_response_set_http_headers(response.get(), headers);  // takes the headers
    webkit_uri_scheme_request_finish_with_response(request, response.get());
}

// Sends the reason as the body too. The bytes are not copied, so reason must be a string that
// lives for the whole process, such as a literal: the stream can be read after this returns.
void finish_text(WebKitURISchemeRequest* request, guint status, const char* reason,
                 const std::vector<Header>& extra = {}) {
    GBytesPtr bytes(g_bytes_new_static(reason, std::char_traits<char>::length(reason)));
    auto body = adopt(g_memory_input_stream_new_from_bytes(bytes.get()));
    finish(request, body.get(), static_cast<gint64>(g_bytes_get_size(bytes.get())), status, reason,
           "text/plain", extra);
}

// The percent-decoded path of a URL of the given origin, without query and
// fragment; nothing for another origin or a path that decodes to a NUL.
std::optional<std::string> decoded_path(std::string_view uri, std::string_view origin) {
    if (!uri.starts_with(origin))
        return std::nullopt;
    std::string_view rest = uri.substr(origin.size());
    // Cut before decoding, so that an escaped question mark stays part of the name:
    // "/a%3Fb.js?v=1" becomes "/a%3Fb.js" here and "/a?b.js" below.
    rest = rest.substr(0, rest.find_first_of("?#"));
    if (!rest.starts_with('/'))
        return std::nullopt;
    const std::string encoded(rest);
    // Gives null for a malformed escape as well as for "%00".
    GCharPtr decoded(g_uri_unescape_string(encoded.c_str(), nullptr));
    if (!decoded)
        return std::nullopt;
    return std::string(decoded.get());
}

// Resolves links, "." and ".." to an absolute path; nothing when the path does not exist or cannot
// be reached. The buffer comes from malloc, hence std::free.
std::optional<std::string> real_path(const std::string& path) {
    std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr), &std::free);
    if (!resolved)
        return std::nullopt;
    return std::string(resolved.get());
}

}  // namespace

std::string_view mime_type_for(std::string_view path) {
    // Only the last component counts: "/v1.2/README" has no extension, while "/v1.2/app.min.JS"
    // gives "js".
    const std::size_t slash = path.rfind('/');
    const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    const std::size_t dot = name.rfind('.');
    if (dot == std::string_view::npos)
        return "application/octet-stream";
    std::string extension(name.substr(dot + 1));
    for (char& c : extension)
        c = g_ascii_tolower(c);
    for (const MimeEntry& entry : kMimeTypes)
        if (entry.extension == extension)
            return entry.type;
    return "application/octet-stream";
}

bool is_app_uri(const char* uri) {
    if (!uri)
        return false;
    const std::string_view text(uri);
    const std::string_view origin(kAppOrigin);
    // The character after the origin is read only when there is one. The bare origin passes, and a
    // longer host name that merely begins alike does not.
    return text.starts_with(origin) && (text.size() == origin.size() || text[origin.size()] == '/');
}

void AppScheme::handle(WebKitURISchemeRequest* request) const {
    const std::optional<std::string> path = decoded_path(webkit_uri_scheme_request_get_uri(request), kAppOrigin);
    if (!path) {
        finish_text(request, 404, "Not Found");
        return;
    }
    const std::string resource = std::string(kUiResourcePrefix) + *path;
    // The resource path is matched as a plain key, so a folder or an unknown name finds nothing
    // and gets the 404.
    GBytesPtr bytes(g_resource_lookup_data(m_ui, resource.c_str(), G_RESOURCE_LOOKUP_FLAGS_NONE, nullptr));
    if (!bytes) {
        finish_text(request, 404, "Not Found");
        return;
    }
    auto body = adopt(g_memory_input_stream_new_from_bytes(bytes.get()));
    finish(request, body.get(), static_cast<gint64>(g_bytes_get_size(bytes.get())), 200, "OK",
           mime_type_for(*path));
}

void AssetScheme::allow(const std::string& folder) {
    // Resolved before the lock is taken, so that disk access holds nobody up. "/data/" is stored
    // as "/data", the form in_scope compares with.
    std::optional<std::string> root = real_path(folder);
    if (!root)
        return;
    std::lock_guard lock(m_mutex);
    m_roots.push_back(std::move(*root));
}

// Expects a path from real_path, since ".." or a link would defeat a text comparison. With the
// root "/data/a" (7 characters), "/data/a/x.png" has its slash at index 7 and passes;
// "/data/ab/x.png" has a "b" there and fails, and "/data/a" itself is too short.
bool AssetScheme::in_scope(std::string_view path) const {
    std::lock_guard lock(m_mutex);
    for (const std::string& root : m_roots)
        if (path.size() > root.size() + 1 && path.starts_with(root) && path[root.size()] == '/')
            return true;
    return false;
}

void AssetScheme::handle(WebKitURISchemeRequest* request) const {
    // Pages of our own origin import modules from here; without this header
    // such a cross-scheme import fails. Refusals carry it too, so the page
    // can read their status.
    const std::vector<Header> cors{{"Access-Control-Allow-Origin", kAppOrigin}};
    // Every refusal gives the same 403, so a page cannot tell a missing file from one outside the
    // scope.
    auto refuse = [&] { finish_text(request, 403, "Forbidden", cors); };

    const std::optional<std::string> path = decoded_path(webkit_uri_scheme_request_get_uri(request), kAssetOrigin);
    if (!path)
        return refuse();
    const std::optional<std::string> resolved = real_path(*path);
    if (!resolved || !in_scope(*resolved))
        return refuse();
    // Opened without following a last link and without blocking on a FIFO;
    // only regular files are served, never listings.
    UniqueFd fd(::open(resolved->c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
    struct stat status {};
    // Type and size are taken from the open descriptor, not from the name, which may point to
    // another file by now.
    if (fd.get() < 0 || ::fstat(fd.get(), &status) != 0 || !S_ISREG(status.st_mode))
        return refuse();
    // The folders may have changed between the resolution and the open: the
    // file actually opened must still lie in the scope.
    const std::string self = "/proc/self/fd/" + std::to_string(fd.get());
    // The descriptor's link under /proc names the file that is really open, wherever it has been
    // moved since.
    std::optional<std::string> opened = real_path(self);
    if (!opened || !in_scope(*opened))
        return refuse();
    ::fcntl(fd.get(), F_SETFL, ::fcntl(fd.get(), F_GETFL) & ~O_NONBLOCK);

    // TRUE makes the stream close the descriptor, so ownership is released to it; two owners would
    // close it twice.
    auto body = adopt(g_unix_input_stream_new(fd.release(), TRUE));
    // The type follows the resolved name, so a link is typed by the file it leads to.
    finish(request, body.get(), static_cast<gint64>(status.st_size), 200, "OK", mime_type_for(*resolved), cors);
}

// The context keeps bare pointers to both objects and no destroy notice, so they must outlive
// every request it may still make.
void register_schemes(WebKitWebContext* context, AppScheme& app, AssetScheme& asset) {
    webkit_web_context_register_uri_scheme(
        context, kAppScheme,
        [](WebKitURISchemeRequest* request, gpointer scheme) { static_cast<AppScheme*>(scheme)->handle(request); },
        &app, nullptr);
    webkit_web_context_register_uri_scheme(
        context, kAssetScheme,
        [](WebKitURISchemeRequest* request, gpointer scheme) {
            static_cast<AssetScheme*>(scheme)->handle(request);
        },
        &asset, nullptr);
}

}  // namespace velmor::framework
