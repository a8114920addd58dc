// The login cookies in "cookies.json": the cookie object sealed for the
// current user, in the file form {"alg":"dpapi","data":base64}. The "alg"
// name stays as the file format has it; the sealing itself is the
// platform's data protection.

#include "datadir/datadir.hpp"
#include "platform/platform.hpp"
#include "platform/protect.hpp"
#include "session/state.hpp"
#include "support/base64.hpp"

namespace velmor::session {

namespace {

std::filesystem::path cookies_path() { return datadir::current_data_dir() / "cookies.json"; }

// Serialises every writer of the file (captures, save and clear), so that a
// copy taken later is never overwritten by one taken earlier. Taken after
// the pass of the data directory, never before it: a writer waiting for a
// move must not hold up one that holds a pass.
std::mutex& cookie_file_mutex() {
    static std::mutex mutex;
    return mutex;
}

void write_cookie_file_locked(const StringMap& cookies) {
    Json payload = {{"data", cookies}, {"v", 1}};
    Result<std::string> sealed = platform::protect_for_user(write_json_compact(payload));
    if (!sealed.ok())
        return;  // never clear text: without protection nothing is written
    Json file = {{"alg", "dpapi"}, {"data", base64_encode(sealed.value())}};
    std::error_code ignored;
    std::filesystem::create_directories(cookies_path().parent_path(), ignored);
    (void)platform::write_file_atomic(cookies_path(), write_json_compact(file));
}

}  // namespace

void write_cookie_file(const StringMap& cookies) {
    datadir::DataPass pass;
    std::lock_guard lock(cookie_file_mutex());
    write_cookie_file_locked(cookies);
}

void rewrite_cookie_file(AppState& state) {
    datadir::DataPass pass;
    std::lock_guard file_lock(cookie_file_mutex());
    StringMap copy;
    {
        std::lock_guard lock(state.cookies_mutex);
        copy = state.persisted_cookies;
    }
    write_cookie_file_locked(copy);
}

void save_cookies(AppState&, const StringMap& cookies) { write_cookie_file(cookies); }

std::optional<Json> load_cookies() {
    datadir::DataPass pass;
    std::optional<std::string> text = platform::read_file(cookies_path());
    if (!text)
        return std::nullopt;
    std::optional<Json> file = read_json(*text);
    if (!file || !file->is_object())
        return std::nullopt;
    auto alg = file->find("alg");
    if (alg != file->end() && alg->is_string() && alg->get_ref<const std::string&>() == "dpapi") {
        auto data = file->find("data");
        if (data == file->end() || !data->is_string())
            return std::nullopt;
        Result<std::string> sealed = base64_decode(data->get_ref<const std::string&>());
        if (!sealed.ok())
            return std::nullopt;
        Result<std::string> plain = platform::unprotect_for_user(sealed.value());
        if (!plain.ok())
            return std::nullopt;
        std::optional<Json> payload = read_json(plain.value());
        if (!payload || !payload->is_object())
            return std::nullopt;
        auto inner = payload->find("data");
        if (inner == payload->end())
            return std::nullopt;
        return *inner;
    }
    // The older plain form, still read (never written).
    auto data = file->find("data");
    if (data == file->end())
        return std::nullopt;
    return *data;
}

void clear_cookies(AppState& state) {
    // Forgetting the cookies in memory too: otherwise the next answer that
    // renews a session cookie would write the old login back to disk, and
    // the jar would go on sending it, so signing out would not sign out.
    {
        std::lock_guard lock(state.cookies_mutex);
        state.persisted_cookies.clear();
    }
    state.client->clear_cookie_jar();
    datadir::DataPass pass;
    std::lock_guard file_lock(cookie_file_mutex());
    std::error_code ignored;
    std::filesystem::remove(cookies_path(), ignored);
}

}  // namespace velmor::session
