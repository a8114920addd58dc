// The login cookies and their protection, in the sandbox (the key lives in
// the sandbox's configuration folder). The first byte picks the part:
//   0  the rest is "cookies.json" as found on disk: it loads or not, and
//      never in a form other than its own;
//   1  the rest is the sealed payload's clear text: sealed with the real key
//      and stored, it must load as the payload's "data" member, and a start
//      restores its string members (and nothing else) for the server's host;
//      a piece before it is "config.json", which names that server;
//   2  the rest is a cookie object: saved, the file holds no clear text of
//      it and loads back as the same object;
//   3  the rest is a sealed blob: it must not unseal (it was not sealed under
//      the key), while the rest itself sealed unseals back to itself and any
//      flipped byte of the sealed form is refused.

#include "local/local.hpp"
#include "platform/platform.hpp"
#include "platform/protect.hpp"
#include "sandbox.hpp"
#include "session/session.hpp"
#include "session/state.hpp"
#include "support/base64.hpp"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    velmor::fuzz::enter_sandbox();
    return 0;
}

namespace {

using velmor::fuzz::check;
namespace fs = std::filesystem;

fs::path cookie_file() { return velmor::local::current_data_dir() / "cookies.json"; }

void store_sealed(std::string_view clear) {
    using namespace velmor;
    Result<std::string> sealed = platform::protect_for_user(clear);
    check(sealed.ok(), "cannot seal in the sandbox");
    fuzz::write_bytes(cookie_file(), write_json_compact(Json{{"alg", "dpapi"}, {"data", base64_encode(sealed.value())}}));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace velmor;
    fuzz::reset_home();
    fuzz::Input input(data, size);
    switch (input.byte() % 4) {
    case 0: {
        fuzz::write_bytes(cookie_file(), input.rest());
        (void)session::load_cookies();
        break;
    }
    case 1: {
        const std::string_view config = input.piece();
        const std::string_view clear = input.rest();
        if (!config.empty())
            fuzz::write_bytes(local::current_data_dir() / "config.json", config);
        store_sealed(clear);
        std::optional<Json> loaded = session::load_cookies();
        std::optional<Json> payload = read_json(clear);
        const bool has_data = payload && payload->is_object() && payload->contains("data");
        check(loaded.has_value() == has_data, "a sealed payload loaded other than its data member");
        if (loaded)
            check(*loaded == (*payload)["data"], "a sealed payload loaded another value");

        std::shared_ptr<session::AppState> state = session::build_app_state();
        const session::StringMap restored = session::persisted_cookies(*state);
        session::StringMap expected;
        if (loaded && loaded->is_object() && session::url_host(session::base_url(*state)))
            for (const auto& [name, value] : loaded->items())
                if (value.is_string())
                    expected[name] = value.get<std::string>();
        check(restored == expected, "a start restored other cookies than the stored strings");
        break;
    }
    case 2: {
        std::optional<Json> object = read_json(input.rest());
        if (!object || !object->is_object())
            break;
        session::StringMap cookies;
        for (const auto& [name, value] : object->items())
            if (value.is_string())
                cookies[name] = value.get<std::string>();
        std::shared_ptr<session::AppState> state = session::build_app_state();
        session::save_cookies(*state, cookies);
        std::optional<std::string> file = platform::read_file(cookie_file());
        check(file.has_value(), "saved cookies wrote no file");
        for (const auto& [name, value] : cookies)
            if (value.size() >= 12 && std::string_view(R"({"alg":"dpapi","data":")").find(value) == std::string_view::npos)
                check(file->find(value) == std::string::npos, "a cookie value is stored in clear text");
        std::optional<Json> loaded = session::load_cookies();
        check(loaded && *loaded == Json(cookies), "saved cookies did not load back");
        session::clear_cookies(*state);
        check(!session::load_cookies(), "cleared cookies still load");
        break;
    }
    default: {
        const std::string_view bytes = input.rest();
        check(!platform::unprotect_for_user(bytes).ok(), "a blob not sealed under the key unsealed");
        Result<std::string> sealed = platform::protect_for_user(bytes);
        check(sealed.ok(), "cannot seal in the sandbox");
        Result<std::string> back = platform::unprotect_for_user(sealed.value());
        check(back.ok() && back.value() == bytes, "a sealed blob did not unseal to its bytes");
        std::string damaged = sealed.value();
        const std::size_t at = bytes.empty() ? 0 : static_cast<unsigned char>(bytes[0]) % damaged.size();
        damaged[at] = static_cast<char>(damaged[at] ^ 0x01);
        check(!platform::unprotect_for_user(damaged).ok(), "a damaged sealed blob unsealed");
        break;
    }
    }
    return 0;
}
