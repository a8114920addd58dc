#pragma once

// The two URI schemes of the web context:
//   app://localhost/<path>    the packaged front end, from the executable's
//                             GResource; query and fragment are ignored
//   asset://localhost/<path>  local files below the folders added to the
//                             scope at start-up (percent-encoded absolute
//                             paths); anything else is refused with 403

#include <webkit2/webkit2.h>

#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace velmor::framework {

// The MIME type of a file by its extension (application/octet-stream when
// unknown). A module served with a type other than JavaScript is refused by
// the engine, so the table matters.
std::string_view mime_type_for(std::string_view path);

// True for a URL of the packaged pages' origin (app://localhost/...).
bool is_app_uri(const char* uri);

class AppScheme {
public:
    explicit AppScheme(GResource* ui) : m_ui(ui) {}
    void handle(WebKitURISchemeRequest* request) const;

private:
    GResource* m_ui;
};

class AssetScheme {
public:
    // Adds a folder (resolved through its real path) to the scope. Failures
    // are ignored: files below it are then simply not served.
    void allow(const std::string& folder);
    void handle(WebKitURISchemeRequest* request) const;

private:
    bool in_scope(std::string_view real_path) const;

    mutable std::mutex m_mutex;
    std::vector<std::string> m_roots;
};

void register_schemes(WebKitWebContext* context, AppScheme& app, AssetScheme& asset);

}  // namespace velmor::framework
