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

// One token as a visitor sees it. The text (a name or a value, escapes
// decoded) lives in the tokeniser's buffer until the next token; a bad url
// keeps everything up to its ")" as its text, so that it can be judged too.
struct Token {
    Kind kind;
    const std::u32string& text;
    char32_t mark;  // the bracket of Open and Close
};

struct ScanResult {
    bool stopped = false;  // the visitor answered false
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
// engine does before it tokenises; in place.
void preprocess(std::vector<char32_t>& text) {
    std::size_t out = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char32_t c = text[i];
        if (c == '\r') {
            c = '\n';
            if (i + 1 < text.size() && text[i + 1] == '\n')
                ++i;
        } else if (c == '\f') {
            c = '\n';
        } else if (c == 0) {
            c = kReplacement;
        }
        text[out++] = c;
    }
    text.resize(out);
}

// Hands every token in order to `visit` (bool(const Token&)) until it
// answers false.
template <typename Visit>
class Tokenizer {
public:
    Tokenizer(const std::vector<char32_t>& text, Visit& visit) : m_text(text), m_visit(visit) {}

    ScanResult run() {
        for (;;) {
            skip_comments();
            char32_t c = peek();
            if (c == kEnd)
                break;
            if (!next_token(c)) {
                m_result.stopped = true;
                break;
            }
        }
        return m_result;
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

    // The token's text is what the buffer holds now.
    bool emit(Kind kind, char32_t mark = 0) { return m_visit(Token{kind, m_buffer, mark}); }
    bool other() {
        m_buffer.clear();
        return emit(Kind::Other);
    }

    bool next_token(char32_t c) {
        if (is_space(c)) {
            while (is_space(peek()))
                next();
            m_buffer.clear();
            return emit(Kind::WhiteSpace);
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
            m_buffer.clear();
            return emit(Kind::Open, c);
        case ')':
        case ']':
        case '}':
            next();
            m_buffer.clear();
            return emit(Kind::Close, c);
        case ';':
            next();
            m_buffer.clear();
            return emit(Kind::Semicolon);
        case '#':
            next();
            if (is_name(peek()) || is_valid_escape(peek(), peek(1)))
                name();
            return other();
        case '+':
        case '.':
            if (starts_number(c, peek(1), peek(2)))
                return numeric_token();
            next();
            return other();
        case '-':
            if (starts_number(c, peek(1), peek(2)))
                return numeric_token();
            if (peek(1) == '-' && peek(2) == '>') {
                m_at += 3;
                return other();
            }
            if (starts_ident(c, peek(1), peek(2)))
                return ident_like_token();
            next();
            return other();
        case '<':
            next();
            if (peek() == '!' && peek(1) == '-' && peek(2) == '-')
                m_at += 3;
            return other();
        case '@':
            next();
            if (starts_ident(peek(), peek(1), peek(2))) {
                name();
                return emit(Kind::AtKeyword);
            }
            return other();
        case '\\':
            if (is_valid_escape(c, peek(1)))
                return ident_like_token();
            next();
            return other();
        default:
            break;
        }
        if (is_digit(c))
            return numeric_token();
        if (is_name_start(c))
            return ident_like_token();
        next();
        return other();
    }

    void skip_comments() {
        while (peek() == '/' && peek(1) == '*') {
            m_at += 2;
            for (;;) {
                if (peek() == kEnd) {
                    m_result.runs_past_end = true;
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
            m_result.runs_past_end = true;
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
            m_result.escapes_declaration_end = true;
        return value;
    }

    // Reads a name into the buffer.
    void name() {
        m_buffer.clear();
        for (;;) {
            char32_t c = peek();
            if (is_name(c)) {
                m_buffer.push_back(next());
            } else if (is_valid_escape(c, peek(1))) {
                next();
                m_buffer.push_back(escape());
            } else {
                return;
            }
        }
    }

    bool numeric_token() {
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
        return other();
    }

    bool ident_like_token() {
        name();
        if (peek() != '(')
            return emit(Kind::Ident);
        next();
        if (!is_url(m_buffer))
            return emit(Kind::Function);
        while (is_space(peek()) && is_space(peek(1)))
            next();
        if (is_quote(peek()) || (is_space(peek()) && is_quote(peek(1))))
            return emit(Kind::Function);
        return url_token();
    }

    bool string_token(char32_t quote) {
        m_buffer.clear();
        for (;;) {
            char32_t c = next();
            if (c == quote)
                return emit(Kind::String);
            if (c == kEnd) {
                m_result.runs_past_end = true;
                return emit(Kind::String);
            }
            if (c == '\n') {
                --m_at;  // the line break is white space after the broken string
                return emit(Kind::BadString);
            }
            if (c == '\\') {
                if (peek() == kEnd)
                    continue;
                if (peek() == '\n')
                    next();  // an escaped line break continues the string
                else
                    m_buffer.push_back(escape());
                continue;
            }
            m_buffer.push_back(c);
        }
    }

    // After "url(".
    bool url_token() {
        while (is_space(peek()))
            next();
        m_buffer.clear();
        for (;;) {
            char32_t c = next();
            if (c == ')')
                return emit(Kind::Url);
            if (c == kEnd) {
                m_result.runs_past_end = true;
                return emit(Kind::Url);
            }
            if (is_space(c)) {
                while (is_space(peek()))
                    next();
                if (peek() == ')' || peek() == kEnd) {
                    if (next() == kEnd)
                        m_result.runs_past_end = true;
                    return emit(Kind::Url);
                }
                m_buffer.push_back(' ');
                return bad_url();
            }
            if (is_quote(c) || c == '(' || is_non_printable(c)) {
                m_buffer.push_back(c);
                return bad_url();
            }
            if (c == '\\') {
                if (!is_valid_escape(c, peek())) {
                    m_buffer.push_back(c);
                    return bad_url();
                }
                m_buffer.push_back(escape());
                continue;
            }
            m_buffer.push_back(c);
        }
    }

    bool bad_url() {
        for (;;) {
            char32_t c = next();
            if (c == ')')
                break;
            if (c == kEnd) {
                m_result.runs_past_end = true;
                break;
            }
            if (is_valid_escape(c, peek()))
                m_buffer.push_back(escape());
            else
                m_buffer.push_back(c);
        }
        return emit(Kind::BadUrl);
    }

    static bool is_url(const std::u32string& name) {
        return name.size() == 3 && (name[0] | 0x20) == 'u' && (name[1] | 0x20) == 'r' && (name[2] | 0x20) == 'l';
    }

    const std::vector<char32_t>& m_text;
    Visit& m_visit;
    std::size_t m_at = 0;
    std::u32string m_buffer;
    ScanResult m_result;
};

// Scans UTF-8 text; nothing when it is not valid UTF-8.
template <typename Visit>
std::optional<ScanResult> scan(std::string_view css, Visit& visit) {
    auto chars = decode_utf8(css);
    if (!chars)
        return std::nullopt;
    preprocess(*chars);
    return Tokenizer<Visit>(*chars, visit).run();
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

// The address, as the engine reads it (a url's text, a string's content
// without its own quotes), is a data: one. Before "data:" only the
// tokeniser's white space (space, tab, line feed) may come. The engine's
// address parser drops the other control characters there too, but they are
// refused all the same (no sheet needs them); anything else makes a relative
// address: a quote, a no-break space, U+FEFF or U+2028 before
// "data:x/../a.png" loads the page's own "/a.png".
bool is_data_address(const std::u32string& text) {
    std::size_t at = 0;
    while (at < text.size() && is_space(text[at]))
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

// A visitor that answers false at the first token that could make the
// engine load something other than a data: address, or that opens a bracket
// deeper than kMaxCssNesting. `enclosing` counts the brackets that will be
// open around the text (a value sits in its rule's block).
class DataOnly {
public:
    explicit DataOnly(std::size_t enclosing = 0) : m_enclosing(enclosing) {}

    bool operator()(const Token& token) {
        switch (token.kind) {
        case Kind::AtKeyword:
            return bare_name(token.text) != "import";
        case Kind::Url:
        case Kind::BadUrl:
            return is_data_address(token.text);
        case Kind::Function: {
            std::string name = bare_name(token.text);
            if (m_address_depth > 0 && !is_allowed_inside_address(name))
                return false;
            bool address = is_address_function(name);
            m_address_depth += address;
            return open({'(', std::move(name), address});
        }
        case Kind::Open:
            return open({token.mark, {}, false});
        case Kind::Close:
            // A bracket that closes nothing open is an ordinary token to the
            // engine, and so it is here.
            if (closes_innermost(token.mark)) {
                m_address_depth -= m_open.back().address;
                m_open.pop_back();
            }
            return true;
        case Kind::String:
        case Kind::BadString:
            // Inside an address function every string is an address, but for
            // the media type that type() names.
            return m_address_depth == 0 || m_open.back().function == "type" || is_data_address(token.text);
        default:
            return true;
        }
    }

    // Whether the bracket closes the innermost bracket or function open.
    bool closes_innermost(char32_t close) const { return !m_open.empty() && closes(m_open.back().mark, close); }
    bool all_closed() const { return m_open.empty(); }

private:
    struct Opener {
        char32_t mark;
        std::string function;  // empty for a bracket
        bool address;
    };

    // Every bracket, function and block counts, closed later or never: the
    // engine's work on a sheet grows with the square of its nesting.
    bool open(Opener opener) {
        m_open.push_back(std::move(opener));
        return m_enclosing + m_open.size() <= kMaxCssNesting;
    }

    std::size_t m_enclosing;
    std::vector<Opener> m_open;
    int m_address_depth = 0;
};

// A visitor for a value: it answers false at the first token that ends or
// opens more than the value, and otherwise asks DataOnly, whose brackets
// are the value's.
class OneValue {
public:
    OneValue() : m_loads(1) {}

    bool operator()(const Token& token) {
        switch (token.kind) {
        case Kind::Semicolon:
        case Kind::BadString:
        case Kind::BadUrl:
            return false;
        case Kind::Open:
            if (token.mark == '{')
                return false;
            break;
        case Kind::Close:
            if (!m_loads.closes_innermost(token.mark))
                return false;
            break;
        default:
            break;
        }
        return m_loads(token);
    }

    bool all_closed() const { return m_loads.all_closed(); }

private:
    DataOnly m_loads;
};

}  // namespace

bool css_loads_only_data(std::string_view css) {
    DataOnly visit;
    std::optional<ScanResult> result = scan(css, visit);
    return result && !result->stopped;
}

bool css_is_one_value(std::string_view value) {
    OneValue visit;
    std::optional<ScanResult> result = scan(value, visit);
    return result && !result->stopped && !result->runs_past_end && !result->escapes_declaration_end &&
           visit.all_closed();
}

}  // namespace velmor::local
