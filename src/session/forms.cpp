/*
 * Turns names, values and file bytes into HTTP request bodies, and checks header text before it is
 * passed on. The URL-encoded path runs from a JSON object through a list of pairs to one string.
 * The multipart path collects parts in one growing buffer under a boundary fixed at construction,
 * and finish() closes that buffer and hands it out. The media-type check is a small parser whose
 * helpers each cut what they accept off the front of a shared view.
 */
#include "session/forms.hpp"

#include <cstdio>
#include <random>

namespace velmor::session {

namespace {

constexpr const char* kHex = "0123456789ABCDEF";

// The separators "/", ";", "=", the quote and blanks are not in this set, which is why take_token
// stops in front of them. The written-out ranges keep the answer independent of the locale.
bool is_token_char(char c) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))
        return true;
    switch (c) {
    case '!': case '#': case '$': case '%': case '&': case '\'': case '*': case '+':
    case '-': case '.': case '^': case '_': case '`': case '|': case '~':
        return true;
    default:
        return false;
    }
}

// Consumes a token at the front of the text; false when there is none.
bool take_token(std::string_view& text) {
    std::size_t n = 0;
    while (n < text.size() && is_token_char(text[n]))
        ++n;
    text.remove_prefix(n);
    return n > 0;
}

// Control characters other than the tab, and DEL, are neither quoted text
// nor the second half of a quoted pair.
bool is_control(unsigned char c) { return (c < 0x20 && c != '\t') || c == 0x7F; }

// The view moves only on success, so after a failure the caller can still try another form on the
// same text.
bool take_quoted(std::string_view& text) {
    if (text.empty() || text.front() != '"')
        return false;
    for (std::size_t i = 1; i < text.size(); ++i) {
        auto c = static_cast<unsigned char>(text[i]);
        if (c == '\\') {
            // Steps over the escaped character, so the quote in "a\"b" does not end the string. A
            // backslash as the last character has nothing to escape and fails.
            if (++i >= text.size())
                return false;
            if (is_control(static_cast<unsigned char>(text[i])))
                return false;
        } else if (c == '"') {
            text.remove_prefix(i + 1);
            return true;
        } else if (is_control(c)) {
            return false;
        }
    }
    return false;
}

void skip_blanks(std::string_view& text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
}

}  // namespace

FormPairs collect_form_pairs(const Json& object) {
    FormPairs pairs;
    // A string goes in as its bare text because its JSON form would carry quotes; the number 5
    // becomes "5".
    for (const auto& [name, value] : object.items())
        pairs.emplace_back(name, value.is_string() ? value.get<std::string>() : write_json_compact(value));
    return pairs;
}

std::string form_urlencode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        // Unsigned, so that a byte above 0x7F gives a table index from 0 to 15 below: 0xC3 becomes
        // "%C3".
        auto b = static_cast<unsigned char>(c);
        if ((b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || (b >= '0' && b <= '9') || b == '*' || b == '-' ||
            b == '.' || b == '_') {
            out += c;
        } else if (b == ' ') {
            out += '+';
        } else {
            out += '%';
            out += kHex[b >> 4];
            out += kHex[b & 15];
        }
    }
    return out;
}

std::string urlencoded_body(const FormPairs& pairs) {
    std::string body;
    for (const auto& [name, value] : pairs) {
        // Even an empty name with an empty value adds "=", so the body is empty only before the
        // first pair.
        if (!body.empty())
            body += '&';
        body += form_urlencode(name);
        body += '=';
        body += form_urlencode(value);
    }
    return body;
}

std::string escape_part_name(std::string_view name) {
    std::string out;
    out.reserve(name.size());
    for (char c : name) {
        if (c == '"')
            out += "%22";
        else if (c == '\r')
            out += "%0D";
        else if (c == '\n')
            out += "%0A";
        else
            out += c;
    }
    return out;
}

MultipartBody::MultipartBody() {
    std::random_device random;
    for (int i = 0; i < 4; ++i) {
        // Each draw supplies 32 bits; the cast comes before the shift so that the upper half is
        // not lost.
        std::uint64_t n = static_cast<std::uint64_t>(random()) << 32 | static_cast<std::uint64_t>(random());
        // Sixteen digits and the terminating null. The whole boundary is 4 * 16 + 3 = 67
        // characters, within the 70 that multipart allows.
        char digits[17];
        std::snprintf(digits, sizeof digits, "%016llx", static_cast<unsigned long long>(n));
        if (i > 0)
            m_boundary += '-';
        m_boundary += digits;
    }
}

void MultipartBody::add_text(std::string_view name, std::string_view value) {
    m_body += "--" + m_boundary + "\r\n";
    m_body += "Content-Disposition: form-data; name=\"" + escape_part_name(name) + "\"\r\n\r\n";
    m_body.append(value);
    // This line break belongs to the next delimiter, not to the value.
    m_body += "\r\n";
}

void MultipartBody::add_file(std::string_view name, std::string_view file_name, std::string_view bytes,
                             const std::optional<std::string>& content_type) {
    m_body += "--" + m_boundary + "\r\n";
    m_body += "Content-Disposition: form-data; name=\"" + escape_part_name(name) + "\"; filename=\"" +
              escape_part_name(file_name) + "\"\r\n";
    // The type is written unescaped, so it must hold no line break; upload_bytes passes only what
    // is_media_type accepted.
    if (content_type)
        m_body += "Content-Type: " + *content_type + "\r\n";
    m_body += "\r\n";
    m_body.append(bytes);
    m_body += "\r\n";
}

std::string MultipartBody::finish() {
    // The trailing "--" marks the last delimiter. Only the buffer is moved out; the boundary stays
    // readable.
    m_body += "--" + m_boundary + "--\r\n";
    return std::move(m_body);
}

bool is_media_type(std::string_view text) {
    if (!take_token(text) || text.empty() || text.front() != '/')
        return false;
    text.remove_prefix(1);
    if (!take_token(text))
        return false;
    for (;;) {
        skip_blanks(text);
        // The only way to succeed: "text/plain; charset=utf-8" gets here on the second round,
        // while "text/plain;" fails for want of a parameter name.
        if (text.empty())
            return true;
        if (text.front() != ';')
            return false;
        text.remove_prefix(1);
        skip_blanks(text);
        if (!take_token(text) || text.empty() || text.front() != '=')
            return false;
        text.remove_prefix(1);
        // A token cannot start with a quote, so a malformed quoted string fails both attempts.
        if (!take_quoted(text) && !take_token(text))
            return false;
    }
}

// An empty value passes. fetch_data_url falls back to "image/png" when this returns false.
bool is_header_text(std::string_view value) {
    for (char c : value) {
        auto b = static_cast<unsigned char>(c);
        if (b != '\t' && (b < 0x20 || b > 0x7E))
            return false;
    }
    return true;
}

}  // namespace velmor::session
