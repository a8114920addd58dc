// api_request: one page request description becomes one HTTP request to the
// configured server; the answer comes back as an ApiResponse. On the way the
// offline flag follows the outcome and renewed session cookies are kept.

#include "session/forms.hpp"
#include "session/state.hpp"
#include "support/utf8.hpp"

#include <array>

namespace velmor::session {

namespace {

// Upper case by Unicode rules, as far as it can matter here: the result is
// only compared with "POST", "PUT" and "DELETE", and besides ASCII only the
// long s (U+017F) and the ligatures "ﬅ" and "ﬆ" (U+FB05, U+FB06) turn into
// those letters. Every other character stays as it is, since its upper-case
// form can never match.
std::string method_upper(std::string_view method) {
    std::string out;
    out.reserve(method.size());
    for (std::size_t i = 0; i < method.size(); ++i) {
        char c = method[i];
        if (c >= 'a' && c <= 'z') {
            out += static_cast<char>(c - 'a' + 'A');
        } else if (method.substr(i, 2) == "\xC5\xBF") {  // ſ
            out += 'S';
            i += 1;
        } else if (method.substr(i, 3) == "\xEF\xAC\x85" || method.substr(i, 3) == "\xEF\xAC\x86") {  // ﬅ ﬆ
            out += "ST";
            i += 2;
        } else {
            out += c;
        }
    }
    return out;
}

Method method_of(const std::string& upper) {
    if (upper == "POST")
        return Method::Post;
    if (upper == "PUT")
        return Method::Put;
    if (upper == "DELETE")
        return Method::Delete;
    return Method::Get;
}

bool iequals_ascii(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i] >= 'A' && a[i] <= 'Z' ? static_cast<char>(a[i] - 'A' + 'a') : a[i];
        char y = b[i] >= 'A' && b[i] <= 'Z' ? static_cast<char>(b[i] - 'A' + 'a') : b[i];
        if (x != y)
            return false;
    }
    return true;
}

// Takes the session cookies out of the final answer's Set-Cookie headers.
// Returns true when at least one was captured.
bool capture_session_cookies(AppState& state, const HeaderList& headers) {
    static constexpr std::array<std::string_view, 2> kNames = {"PHPSESSID", "remember_token"};
    bool captured = false;
    std::lock_guard lock(state.cookies_mutex);
    for (const auto& [name, value] : headers) {
        if (!iequals_ascii(name, "Set-Cookie") || !is_header_text(value))
            continue;
        std::string_view pair = std::string_view(value).substr(0, value.find(';'));
        for (std::string_view cookie : kNames) {
            if (pair.size() > cookie.size() && pair.substr(0, cookie.size()) == cookie && pair[cookie.size()] == '=') {
                state.persisted_cookies[std::string(cookie)] = std::string(pair.substr(cookie.size() + 1));
                captured = true;
            }
        }
    }
    return captured;
}

}  // namespace

std::string body_text(const ClientResponse& response) {
    if (response.failure)
        return "";
    return utf8_lossy(response.body);
}

Json api_response_json(const ApiResponse& response) {
    return Json{{"ok", response.ok}, {"status", response.status}, {"text", response.text}, {"offline", response.offline}};
}

std::string write_api_response(const ApiResponse& response) {
    nlohmann::ordered_json ordered;
    ordered["ok"] = response.ok;
    ordered["status"] = response.status;
    ordered["text"] = response.text;
    ordered["offline"] = response.offline;
    return ordered.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

ApiResponse api_request(AppState& state, const ApiRequest& request) {
    ClientRequest out;
    out.url = join_url(base_url(state), request.path, request.params);
    std::string upper = method_upper(request.method.value_or("GET"));
    out.method = method_of(upper);

    const Json& body = request.body;
    if (body.is_null()) {
        // no body and no Content-Type
    } else if (!request.json && upper == "POST" && body.is_object()) {
        FormPairs pairs = collect_form_pairs(body);
        if (request.form) {
            MultipartBody multipart;
            for (const auto& [name, value] : pairs)
                multipart.add_text(name, value);
            out.content_type = multipart.content_type();
            out.body = multipart.finish();
        } else {
            out.content_type = "application/x-www-form-urlencoded";
            out.body = urlencoded_body(pairs);
        }
    } else {
        // The host's JSON writer orders members by name at every depth.
        out.content_type = "application/json";
        out.body = write_json_compact(body);
    }

    ClientResponse answer = state.client->send(out);
    if (!answer.head_arrived) {
        TransferFailure failure = answer.failure.value_or(TransferFailure{FailureKind::Other, kNoAnswerText});
        bool offline = failure.is_connection_or_timeout();
        {
            std::lock_guard lock(state.offline_mutex);
            state.offline = offline;
        }
        return ApiResponse{false, 0, offline ? kOfflineText : "请求失败：" + failure.description, offline};
    }

    {
        std::lock_guard lock(state.offline_mutex);
        state.offline = false;
    }
    if (capture_session_cookies(state, answer.headers))
        rewrite_cookie_file(state);
    auto status = static_cast<std::uint16_t>(answer.status);
    return ApiResponse{status >= 200 && status <= 299, status, body_text(answer), false};
}

}  // namespace velmor::session
