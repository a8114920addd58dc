// Form and multipart encoding, and the media-type test of file parts. The
// first byte picks the part under test:
//   0  the rest is a media type: is_media_type must agree with the HTTP
//      grammar (type "/" subtype *( OWS ";" OWS token "=" ( token /
//      quoted-string ) ) OWS);
//   1  the rest is a JSON object of form fields: its URL-encoded body must
//      decode back to the same pairs;
//   2  pieces (a length byte each) make text and file parts: the multipart
//      body must split back into the same parts, names escaped so that none
//      ends its header.

#include "sandbox.hpp"
#include "session/forms.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace {

using velmor::fuzz::check;

// The separators "/", ";", "=", the double quote, the space and the tab all fail this test, so a
// run of these characters ends just where reference_media_type looks for the next separator. Bytes
// from 0x80 up fail too.
bool tchar(unsigned char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
           std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
}

// Moves i past the longest run of token characters and reports whether there was at least one. For
// "text/html" from 0 it stops at 4, on the slash. On an empty run i stays where it was.
bool token(std::string_view text, std::size_t& i) {
    const std::size_t start = i;
    while (i < text.size() && tchar(static_cast<unsigned char>(text[i])))
        ++i;
    return i > start;
}

// On success i is just past the closing quote; an empty pair of quotes counts as a string. Without
// an opening quote i is untouched, which lets the caller try a token from the same place. A
// failure further in leaves i moved.
bool quoted_string(std::string_view text, std::size_t& i) {
    if (i >= text.size() || text[i] != '"')
        return false;
    for (++i; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c == '"') {
            ++i;
            return true;
        }
        if (c == '\\') {
            // quoted-pair = "\" ( HTAB / SP / VCHAR / obs-text )
            if (++i >= text.size())
                return false;
            const auto q = static_cast<unsigned char>(text[i]);
            if (!(q == '\t' || q == ' ' || (q >= 0x21 && q <= 0x7E) || q >= 0x80))
                return false;
            // The loop's own step now passes the escaped byte, so an escaped quote does not close
            // the string and an escaped backslash does not escape what follows it.
            continue;
        }
        // qdtext = HTAB / SP / %x21 / %x23-5B / %x5D-7E / obs-text
        if (!(c == '\t' || c == ' ' || c == 0x21 || (c >= 0x23 && c <= 0x5B) || (c >= 0x5D && c <= 0x7E) ||
              c >= 0x80))
            return false;
    }
    // The text ended before a closing quote.
    return false;
}

void ows(std::string_view text, std::size_t& i) {
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t'))
        ++i;
}

// Works from left to right with one index that the helpers advance. The only way to succeed is to
// reach the end right after the subtype or after a whole parameter, white space allowed: "a/b" and
// "a/b ; c=d " pass, while "a/b;" fails for want of a name and "a/b;c =d" for the space before
// "=".
bool reference_media_type(std::string_view text) {
    std::size_t i = 0;
    if (!token(text, i) || i >= text.size() || text[i] != '/')
        return false;
    ++i;
    if (!token(text, i))
        return false;
    for (;;) {
        ows(text, i);
        if (i == text.size())
            return true;
        if (text[i] != ';')
            return false;
        ++i;
        ows(text, i);
        if (!token(text, i) || i >= text.size() || text[i] != '=')
            return false;
        ++i;
        // The quoted form goes first because a token cannot start with a quote. If it fails
        // midway, i rests at the end or on a control byte or DEL, none of which starts a token, so
        // the second try fails as well.
        if (!quoted_string(text, i) && !token(text, i))
            return false;
    }
}

// Lower-case digits give -1 on purpose, since the decoder accepts only upper-case escapes.
int hex_value(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// The decoding of application/x-www-form-urlencoded, strict about what the
// encoder may write.
velmor::session::FormPairs decode_urlencoded(std::string_view body) {
    velmor::session::FormPairs pairs;
    // No pairs at all encode to an empty body. Without this return, the loop would see one empty
    // pair and fail it for having no "=".
    if (body.empty())
        return pairs;
    auto decode = [](std::string_view text) {
        std::string out;
        for (std::size_t i = 0; i < text.size(); ++i) {
            const char c = text[i];
            if (c == '+') {
                out += ' ';
            } else if (c == '%') {
                check(i + 2 < text.size(), "a cut percent escape");
                const int high = hex_value(text[i + 1]);
                const int low = hex_value(text[i + 2]);
                check(high >= 0 && low >= 0, "a percent escape that is not upper-case hexadecimal");
                // "%2B" gives 2 * 16 + 11 = 43, the plus sign. The index then skips the two
                // digits, and the loop steps on from there.
                out += static_cast<char>(high * 16 + low);
                i += 2;
            } else {
                const auto b = static_cast<unsigned char>(c);
                check((b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || (b >= '0' && b <= '9') || c == '*' ||
                          c == '-' || c == '.' || c == '_',
                      "a byte the encoder should have escaped");
                out += c;
            }
        }
        return out;
    };
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = body.find('&', start);
        const std::string_view pair = body.substr(start, end == std::string_view::npos ? end : end - start);
        // Splits at the first "=". A second raw one would land in the value, where decode reports
        // it as a byte that needed escaping.
        const std::size_t equals = pair.find('=');
        check(equals != std::string_view::npos, "a pair without '='");
        pairs.emplace_back(decode(pair.substr(0, equals)), decode(pair.substr(equals + 1)));
        if (end == std::string_view::npos)
            break;
        start = end + 1;
    }
    return pairs;
}

struct Part {
    std::string name;
    std::optional<std::string> file_name;
    std::optional<std::string> content_type;
    std::string bytes;
};

// Builds the body and keeps its own list of the parts, then walks the finished text with that list
// as the guide. Position "at" moves on by exactly what each part should take up.
void check_multipart(velmor::fuzz::Input& input) {
    velmor::session::MultipartBody body;
    std::vector<Part> parts;
    while (!input.empty() && parts.size() < 16) {
        const std::uint8_t kind = input.byte();
        Part part;
        part.name = std::string(input.piece());
        // Bit 0 makes a file part and bit 1 offers a type for it; bit 1 alone has no effect. So 3
        // is a file with a type, and 2 is plain text.
        if (kind & 1) {
            part.file_name = std::string(input.piece());
            if (kind & 2) {
                std::string type(input.piece());
                // Only a valid type reaches a part header.
                if (velmor::session::is_media_type(type))
                    part.content_type = type;
            }
        }
        part.bytes = std::string(input.piece());
        if (part.file_name)
            body.add_file(part.name, *part.file_name, part.bytes, part.content_type);
        else
            body.add_text(part.name, part.bytes);
        parts.push_back(std::move(part));
    }
    const std::string boundary = body.boundary();
    check(body.content_type() == "multipart/form-data; boundary=" + boundary, "the content type names another boundary");
    check(velmor::session::is_media_type(body.content_type()), "the body's own type is not a media type");
    const std::string text = body.finish();

    const std::string delimiter = "--" + boundary;
    std::size_t at = 0;
    for (const Part& part : parts) {
        check(text.compare(at, delimiter.size() + 2, delimiter + "\r\n") == 0, "a part does not start with the boundary");
        at += delimiter.size() + 2;
        const std::size_t head_end = text.find("\r\n\r\n", at);
        check(head_end != std::string::npos, "a part without the end of its header");
        const std::string head = text.substr(at, head_end - at);
        // The expected header uses the same escaping function as the test's later check, so
        // equality alone would not show a bad escape; the loop below tests the escaped names
        // themselves.
        std::string expected = "Content-Disposition: form-data; name=\"" +
                               velmor::session::escape_part_name(part.name) + "\"";
        if (part.file_name)
            expected += "; filename=\"" + velmor::session::escape_part_name(*part.file_name) + "\"";
        if (part.content_type)
            expected += "\r\nContent-Type: " + *part.content_type;
        check(head == expected, "a part header is not what was added");
        // A name never ends its quotes or its header line.
        for (const std::string* name : {&part.name, part.file_name ? &*part.file_name : nullptr}) {
            if (!name)
                continue;
            const std::string escaped = velmor::session::escape_part_name(*name);
            check(escaped.find_first_of("\"\r\n") == std::string::npos, "an escaped name holds a quote or line break");
        }
        at = head_end + 4;
        // The bytes are compared by their known length, not by searching for the next boundary, so
        // contents with line breaks or boundary-like text cannot mislead the walk.
        check(text.compare(at, part.bytes.size(), part.bytes) == 0, "a part's bytes changed");
        at += part.bytes.size();
        check(text.compare(at, 2, "\r\n") == 0, "a part does not end with a line break");
        at += 2;
    }
    // Compares all that is left, so nothing may follow the closing boundary. With no parts, this
    // line is the whole body.
    check(text.substr(at) == delimiter + "--\r\n", "the body does not end with the closing boundary");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace velmor;
    fuzz::Input input(data, size);
    switch (input.byte() % 3) {
    case 0: {
        const std::string_view type = input.rest();
        const bool taken = session::is_media_type(type);
        if (taken == reference_media_type(type))
            break;
        // A quoted pair of DEL (which the grammar excludes) is told apart, so
        // that it can be named on its own.
        std::string without_del(type);
        // Each replacement keeps the length and removes one DEL, so the loop ends.
        for (std::size_t at = without_del.find("\\\x7F"); at != std::string::npos; at = without_del.find("\\\x7F"))
            without_del.replace(at, 2, "\\a");
        if (taken && reference_media_type(without_del))
            check(false, "a media type with a quoted DEL was accepted");
        check(false, "is_media_type disagrees with the HTTP grammar");
        break;
    }
    case 1: {
        std::optional<Json> object = read_json(input.rest());
        if (!object || !object->is_object())
            break;
        const session::FormPairs pairs = session::collect_form_pairs(*object);
        // Compared before encoding, because a member dropped here would be missing from both sides
        // of the round trip below.
        check(pairs.size() == object->size(), "a member was lost");
        const std::string body = session::urlencoded_body(pairs);
        check(decode_urlencoded(body) == pairs, "the URL-encoded body does not decode to the same pairs");
        break;
    }
    default:
        check_multipart(input);
        break;
    }
    return 0;
}
