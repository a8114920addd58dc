#include "local/css_scan.hpp"

#include "local/text_rules.hpp"

#include <optional>
#include <string>
#include <vector>

namespace velmor::local {

namespace {

// The tokeniser follows the CSS syntax rules closely enough that every
// function name, at-keyword, string and url it reports is the one the engine
// reads, escapes decoded. Tokens that no rule below looks at are kept only
// as far as telling them apart keeps the rest right (a number's unit is not
// a function, "-->" is not an identifier).

constexpr char32_t kEnd = 0xFFFFFFFF;  // past the end: no code point has it
constexpr char32_t kReplacement = 0xFFFD;

enum class Kind { WhiteSpace, Ident, Function, AtKeyword, String, BadString, Url, BadUrl, Open, Close, Semicolon, Other };

struct Token {
    Kind kind;
    std::u32string text;  // the name or the value, escapes decoded
    char32_t mark = 0;    // the bracket of Open and Close
};

struct Scan {
    std::vector<Token> tokens;
    // A comment, string or url left open at the end, or a backslash at the
    // very end: text placed after this would be read as part of it.
    bool runs_past_end = false;
    // An escape that spells ";" or a brace. The engine reads it as a letter
    // of a name or a string, but a value is held to what it looks like too.
    bool escapes_declaration_end = false;
};

bool is_digit(char32_t c) { return c >= '0' && c <= '9'; }
bool is_hex(char32_t c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
bool is_letter(char32_t c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_name_start(char32_t c) { return is_letter(c) || c == '_' || (c >= 0x80 && c != kEnd); }
bool is_name(char32_t c) { return is_name_start(c) || is_digit(c) || c == '-'; }
bool is_space(char32_t c) { return c == '\n' || c == '\t' || c == ' '; }
bool is_quote(char32_t c) { return c == '"' || c == '\''; }
bool is_non_printable(char32_t c) { return c <= 0x08 || c == 0x0B || (c >= 0x0E && c <= 0x1F) || c == 0x7F; }
bool is_valid_escape(char32_t first, char32_t second) { return first == '\\' && second != '\n'; }

bool starts_ident(char32_t a, char32_t b, char32_t c) {
    if (a == '-')
        return is_name_start(b) || b == '-' || is_valid_escape(b, c);
    if (is_name_start(a))
        return true;
    return is_valid_escape(a, b);
}

bool starts_number(char32_t a, char32_t b, char32_t c) {
    if (a == '+' || a == '-')
        return is_digit(b) || (b == '.' && is_digit(c));
    if (a == '.')
        return is_digit(b);
    return is_digit(a);
}

unsigned hex_value(char32_t c) {
    if (is_digit(c))
        return c - '0';
    return (c | 0x20) - 'a' + 10;
}

// Line breaks become one line feed and NUL the replacement character, as the
// engine does before it tokenises.
std::u32string preprocess(const std::vector<char32_t>& input) {
    std::u32string out;
    out.reserve(input.size());
    for (std::size_t i = 0; i < input.size(); ++i) {
        char32_t c = input[i];
        if (c == '\r') {
            out.push_back('\n');
            if (i + 1 < input.size() && input[i + 1] == '\n')
                ++i;
        } else if (c == '\f') {
            out.push_back('\n');
        } else {
            out.push_back(c == 0 ? kReplacement : c);
        }
    }
    return out;
}

class Tokenizer {
public:
    explicit Tokenizer(std::u32string text) : m_text(std::move(text)) {}

    Scan run() {
        for (;;) {
            skip_comments();
            char32_t c = peek();
            if (c == kEnd)
                break;
            m_scan.tokens.push_back(next_token(c));
        }
        return std::move(m_scan);
    }

private:
    char32_t peek(std::size_t ahead = 0) const {
        return m_at + ahead < m_text.size() ? m_text[m_at + ahead] : kEnd;
    }
    char32_t next() {
        char32_t c = peek();
        if (m_at < m_text.size())
            ++m_at;
        return c;
    }

    Token next_token(char32_t c) {
        if (is_space(c)) {
            while (is_space(peek()))
                next();
            return {Kind::WhiteSpace, {}};
        }
        if (is_quote(c)) {
            next();
            return string_token(c);
        }
        switch (c) {
        case '(':
        case '[':
        case '{':
            next();
            return {Kind::Open, {}, c};
        case ')':
        case ']':
        case '}':
            next();
            return {Kind::Close, {}, c};
        case ';':
            next();
            return {Kind::Semicolon, {}};
        case '#':
            next();
            if (is_name(peek()) || is_valid_escape(peek(), peek(1)))
                name();
            return {Kind::Other, {}};
        case '+':
        case '.':
            if (starts_number(c, peek(1), peek(2)))
                return numeric_token();
            next();
            return {Kind::Other, {}};
        case '-':
            if (starts_number(c, peek(1), peek(2)))
                return numeric_token();
            if (peek(1) == '-' && peek(2) == '>') {
                m_at += 3;
                return {Kind::Other, {}};
            }
            if (starts_ident(c, peek(1), peek(2)))
                return ident_like_token();
            next();
            return {Kind::Other, {}};
        case '<':
            next();
            if (peek() == '!' && peek(1) == '-' && peek(2) == '-')
                m_at += 3;
            return {Kind::Other, {}};
        case '@':
            next();
            if (starts_ident(peek(), peek(1), peek(2)))
                return {Kind::AtKeyword, name()};
            return {Kind::Other, {}};
        case '\\':
            if (is_valid_escape(c, peek(1)))
                return ident_like_token();
            next();
            return {Kind::Other, {}};
        default:
            break;
        }
        if (is_digit(c))
            return numeric_token();
        if (is_name_start(c))
            return ident_like_token();
        next();
        return {Kind::Other, {}};
    }

    void skip_comments() {
        while (peek() == '/' && peek(1) == '*') {
            m_at += 2;
            for (;;) {
                if (peek() == kEnd) {
                    m_scan.runs_past_end = true;
                    return;
                }
                if (peek() == '*' && peek(1) == '/') {
                    m_at += 2;
                    break;
                }
                ++m_at;
            }
        }
    }

    // After the backslash.
    char32_t escape() {
        char32_t c = next();
        if (c == kEnd) {
            m_scan.runs_past_end = true;
            return kReplacement;
        }
        char32_t value = c;
        if (is_hex(c)) {
            value = hex_value(c);
            for (int digits = 1; digits < 6 && is_hex(peek()); ++digits)
                value = value * 16 + hex_value(next());
            if (is_space(peek()))
                next();
            if (value == 0 || (value >= 0xD800 && value <= 0xDFFF) || value > 0x10FFFF)
                return kReplacement;
        }
        if (value == ';' || value == '{' || value == '}')
            m_scan.escapes_declaration_end = true;
        return value;
    }

    std::u32string name() {
        std::u32string out;
        for (;;) {
            char32_t c = peek();
            if (is_name(c)) {
                out.push_back(next());
            } else if (is_valid_escape(c, peek(1))) {
                next();
                out.push_back(escape());
            } else {
                return out;
            }
        }
    }

    Token numeric_token() {
        if (peek() == '+' || peek() == '-')
            next();
        while (is_digit(peek()))
            next();
        if (peek() == '.' && is_digit(peek(1))) {
            next();
            while (is_digit(peek()))
                next();
        }
        if ((peek() == 'e' || peek() == 'E') &&
            (is_digit(peek(1)) || ((peek(1) == '+' || peek(1) == '-') && is_digit(peek(2))))) {
            next();
            if (!is_digit(peek()))
                next();
            while (is_digit(peek()))
                next();
        }
        if (starts_ident(peek(), peek(1), peek(2)))
            name();  // a unit, never a function
        else if (peek() == '%')
            next();
        return {Kind::Other, {}};
    }

    Token ident_like_token() {
        std::u32string text = name();
        if (peek() != '(')
            return {Kind::Ident, std::move(text)};
        next();
        if (ascii_lower_u32(text) != U"url")
            return {Kind::Function, std::move(text)};
        while (is_space(peek()) && is_space(peek(1)))
            next();
        if (is_quote(peek()) || (is_space(peek()) && is_quote(peek(1))))
            return {Kind::Function, std::move(text)};
        return url_token();
    }

    Token string_token(char32_t quote) {
        std::u32string text;
        for (;;) {
            char32_t c = next();
            if (c == quote)
                return {Kind::String, std::move(text)};
            if (c == kEnd) {
                m_scan.runs_past_end = true;
                return {Kind::String, std::move(text)};
            }
            if (c == '\n') {
                --m_at;  // the line break is white space after the broken string
                return {Kind::BadString, std::move(text)};
            }
            if (c == '\\') {
                if (peek() == kEnd)
                    continue;
                if (peek() == '\n')
                    next();  // an escaped line break continues the string
                else
                    text.push_back(escape());
                continue;
            }
            text.push_back(c);
        }
    }

    // After "url(" and the white space that follows it. A bad url keeps
    // everything up to its ")" as its text, so that it can be judged too.
    Token url_token() {
        while (is_space(peek()))
            next();
        std::u32string text;
        for (;;) {
            char32_t c = next();
            if (c == ')')
                return {Kind::Url, std::move(text)};
            if (c == kEnd) {
                m_scan.runs_past_end = true;
                return {Kind::Url, std::move(text)};
            }
            if (is_space(c)) {
                while (is_space(peek()))
                    next();
                if (peek() == ')' || peek() == kEnd) {
                    if (next() == kEnd)
                        m_scan.runs_past_end = true;
                    return {Kind::Url, std::move(text)};
                }
                text.push_back(' ');
                return bad_url(std::move(text));
            }
            if (is_quote(c) || c == '(' || is_non_printable(c)) {
                text.push_back(c);
                return bad_url(std::move(text));
            }
            if (c == '\\') {
                if (is_valid_escape(c, peek())) {
                    text.push_back(escape());
                    continue;
                }
                text.push_back(c);
                return bad_url(std::move(text));
            }
            text.push_back(c);
        }
    }

    Token bad_url(std::u32string text) {
        for (;;) {
            char32_t c = next();
            if (c == ')')
                break;
            if (c == kEnd) {
                m_scan.runs_past_end = true;
                break;
            }
            if (is_valid_escape(c, peek()))
                text.push_back(escape());
            else
                text.push_back(c);
        }
        return {Kind::BadUrl, std::move(text)};
    }

    static std::u32string ascii_lower_u32(std::u32string text) {
        for (char32_t& c : text)
            if (c >= 'A' && c <= 'Z')
                c += 'a' - 'A';
        return text;
    }

    std::u32string m_text;
    std::size_t m_at = 0;
    Scan m_scan;
};

std::optional<Scan> scan(std::string_view css) {
    auto chars = decode_utf8(css);
    if (!chars)
        return std::nullopt;
    return Tokenizer(preprocess(*chars)).run();
}

// A function or at-rule name as the engine compares it: ASCII case folded,
// and without a vendor prefix ("-webkit-image-set" is "image-set").
std::string bare_name(const std::u32string& name) {
    std::string out;
    for (char32_t c : name)
        out.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c + ('a' - 'A')) : c < 0x80 ? static_cast<char>(c) : '?');
    if (out.size() > 2 && out[0] == '-' && out[1] != '-') {
        auto dash = out.find('-', 1);
        if (dash != std::string::npos)
            out.erase(0, dash + 1);
    }
    return out;
}

bool is_address_function(const std::string& name) {
    return name == "url" || name == "src" || name == "image" || name == "image-set" || name == "cross-fade";
}

// Functions that may stand inside an address function: those that take or
// make pictures and colours and compute numbers. Any other (var(), env(),
// attr(), if(), a sheet's own functions, whatever comes next) could hand the
// address function a string that is only known once the page applies it.
bool is_allowed_inside_address(const std::string& name) {
    static const char* const kAllowed[] = {"type", "rgb", "rgba", "hsl", "hsla", "hwb", "lab", "lch", "oklab",
                                           "oklch", "color", "color-mix", "light-dark", "calc", "min", "max",
                                           "clamp"};
    if (is_address_function(name))
        return true;
    const std::string gradient = "-gradient";
    if (name.size() > gradient.size() && name.compare(name.size() - gradient.size(), gradient.size(), gradient) == 0)
        return true;
    for (const char* allowed : kAllowed)
        if (name == allowed)
            return true;
    return false;
}

// The address after a leading run of white space and quotes is a data: one.
bool is_data_address(const std::u32string& text) {
    std::size_t at = 0;
    while (at < text.size() && (is_space(text[at]) || is_quote(text[at])))
        ++at;
    const char32_t* data = U"data:";
    for (std::size_t i = 0; i < 5; ++i, ++at) {
        if (at >= text.size())
            return false;
        char32_t c = text[at];
        if (c >= 'A' && c <= 'Z')
            c += 'a' - 'A';
        if (c != data[i])
            return false;
    }
    return true;
}

bool closes(char32_t open, char32_t close) {
    return (open == '(' && close == ')') || (open == '[' && close == ']') || (open == '{' && close == '}');
}

bool loads_only_data(const Scan& scan) {
    struct Opener {
        char32_t mark;
        std::string function;  // empty for a bracket
        bool address;
    };
    std::vector<Opener> open;
    int address_depth = 0;
    for (const Token& token : scan.tokens) {
        switch (token.kind) {
        case Kind::AtKeyword:
            if (bare_name(token.text) == "import")
                return false;
            break;
        case Kind::Url:
        case Kind::BadUrl:
            if (!is_data_address(token.text))
                return false;
            break;
        case Kind::Function: {
            std::string name = bare_name(token.text);
            if (address_depth > 0 && !is_allowed_inside_address(name))
                return false;
            bool address = is_address_function(name);
            address_depth += address;
            open.push_back({'(', std::move(name), address});
            break;
        }
        case Kind::Open:
            open.push_back({token.mark, {}, false});
            break;
        case Kind::Close:
            // A bracket that closes nothing open is an ordinary token to the
            // engine, and so it is here.
            if (!open.empty() && closes(open.back().mark, token.mark)) {
                address_depth -= open.back().address;
                open.pop_back();
            }
            break;
        case Kind::String:
        case Kind::BadString:
            // Inside an address function every string is an address, but for
            // the media type that type() names.
            if (address_depth > 0 && open.back().function != "type" && !is_data_address(token.text))
                return false;
            break;
        default:
            break;
        }
    }
    return true;
}

}  // namespace

bool css_loads_only_data(std::string_view css) {
    std::optional<Scan> tokens = scan(css);
    return tokens && loads_only_data(*tokens);
}

bool css_is_one_value(std::string_view value) {
    std::optional<Scan> tokens = scan(value);
    if (!tokens || tokens->runs_past_end || tokens->escapes_declaration_end)
        return false;
    std::vector<char32_t> open;
    for (const Token& token : tokens->tokens) {
        switch (token.kind) {
        case Kind::Semicolon:
        case Kind::BadString:
        case Kind::BadUrl:
            return false;
        case Kind::Function:
            open.push_back('(');
            break;
        case Kind::Open:
            if (token.mark == '{')
                return false;
            open.push_back(token.mark);
            break;
        case Kind::Close:
            if (open.empty() || !closes(open.back(), token.mark))
                return false;
            open.pop_back();
            break;
        default:
            break;
        }
    }
    return open.empty() && loads_only_data(*tokens);
}

}  // namespace velmor::local
