// Theme packages: the host's checks, and the store of accepted packages, one
// file per package in the "themes" folder of the data directory. The page
// checks packages again by its own rules; these are the host's.

#include "local/css_scan.hpp"
#include "local/local.hpp"
#include "local/text_rules.hpp"
#include "support/utf8.hpp"
#include "platform/bounded_read.hpp"
#include "platform/exclusive_file.hpp"
#include "platform/platform.hpp"

#include <cerrno>
#include <unistd.h>

#include <algorithm>

namespace velmor::local {

namespace fs = std::filesystem;

namespace {

constexpr std::uint64_t kMaxThemeBytes = 4 * 1024 * 1024;
constexpr std::size_t kMaxCssBytes = 3 * 1024 * 1024;
constexpr std::size_t kMaxNameChars = 24;
constexpr std::size_t kMaxDecorItems = 8;
constexpr const char* kTooLarge = "主题包过大（超过 4MB）";

bool is_id_char(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-'; }

bool is_theme_id(std::string_view id, std::size_t min_length) {
    return id.size() >= min_length && id.size() <= 40 && std::all_of(id.begin(), id.end(), is_id_char);
}

const Json* member(const Json& object, const char* key) {
    auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

bool is_string_equal(const Json* value, std::string_view expected) {
    return value && value->is_string() && value->get_ref<const std::string&>() == expected;
}

bool valid_name(const Json* value) {
    if (!value || !value->is_string())
        return false;
    auto chars = decode_utf8(value->get_ref<const std::string&>());
    if (!chars)
        return false;
    bool blank = std::all_of(chars->begin(), chars->end(), is_unicode_white_space);
    return !blank && chars->size() <= kMaxNameChars;
}

std::optional<std::string> check_tokens(const Json* tokens) {
    if (!tokens || !tokens->is_object() || tokens->empty())
        return "tokens 需为非空对象";
    // The object keeps its members in byte order of the keys, which is the
    // order in which they are checked.
    for (const auto& [key, value] : tokens->items()) {
        if (key.rfind("--", 0) != 0)
            return "不支持的令牌键：" + key;
        if (!value.is_string())
            return "令牌 " + key + " 的值需为字符串";
        const std::string& text = value.get_ref<const std::string&>();
        if (text.find_first_of("{}") != std::string::npos)
            return "令牌 " + key + " 的值不能包含花括号";
        // The value becomes one declaration on the page's root element: it
        // must not end that declaration and start another, and it must not
        // make the page load anything but data: addresses.
        if (!css_is_one_value(text))
            return "令牌 " + key + " 的值不合法（≤64 字符，禁止标签/URL/函数）";
    }
    return std::nullopt;
}

std::optional<std::string> check_decor(const Json& decor) {
    if (!decor.is_array())
        return "decor 需为数组";
    if (decor.size() > kMaxDecorItems)
        return "decor 最多 8 项";
    for (const Json& item : decor) {
        if (!item.is_string())
            return "decor 项需为字符串";
        const std::string& text = item.get_ref<const std::string&>();
        if (text != "petals" && text != "snow")
            return "不支持的装饰：" + text + "（可选：petals/snow）";
    }
    return std::nullopt;
}

fs::path ensure_themes_dir() {
    fs::path dir = themes_dir();
    std::error_code ignored;  // the file operation that follows reports it
    fs::create_directories(dir, ignored);
    return dir;
}

// Reads a file the user picked. Its size is tested before anything of it is
// read, and only regular files are read: a FIFO would leave the worker
// waiting for a writer, a device could pour out data without end.
Result<std::string> read_theme_file(const std::string& path) {
    auto read = platform::read_regular_file(path, kMaxThemeBytes);
    if (!read.ok())
        return fail("读取文件失败：" + read.error().message);
    if (read.value().over_limit)
        return fail(kTooLarge);
    if (!is_valid_utf8(read.value().content))
        return fail("读取文件失败：stream did not contain valid UTF-8");
    return std::move(read.value().content);
}

}  // namespace

fs::path themes_dir() { return current_data_dir() / "themes"; }

bool valid_theme_css(std::string_view css) {
    if (css.size() > kMaxCssBytes)
        return false;
    auto chars = decode_utf8(css);
    if (!chars || std::all_of(chars->begin(), chars->end(), is_unicode_white_space))
        return false;
    const std::string lower = ascii_lower(css);
    for (const char* needle : {"@import", "javascript:", "expression(", "behavior:", "<script"})
        if (lower.find(needle) != std::string::npos)
            return false;
    std::size_t at = 0;
    while ((at = lower.find("url(", at)) != std::string::npos) {
        at += 4;
        while (at < lower.size() && std::string_view(" \t\n\r\"'").find(lower[at]) != std::string_view::npos)
            ++at;
        if (lower.compare(at, 5, "data:") != 0)
            return false;
        at += 5;
    }
    // The search above reads the text as it is written; the engine reads it
    // with escapes decoded and comments dropped, and takes addresses from
    // more than url(.
    return css_loads_only_data(css);
}

std::optional<std::string> validate_theme(const Json& document) {
    if (!document.is_object() || document.empty() || ![&] {
            const Json* id = member(document, "id");
            return id && id->is_string() && is_theme_id(id->get_ref<const std::string&>(), 2);
        }())
        return "id 需为 2-40 位小写字母/数字/连字符";
    if (!is_string_equal(member(document, "format"), "velmor-theme"))
        return "缺少 format: \"velmor-theme\" 标识";
    if (!valid_name(member(document, "name")))
        return "name 需为 1-24 个字符";
    const Json* mode = member(document, "mode");
    if (!is_string_equal(mode, "light") && !is_string_equal(mode, "dark"))
        return "mode 需为 \"light\" 或 \"dark\"";
    if (auto message = check_tokens(member(document, "tokens")))
        return message;
    if (const Json* css = member(document, "css")) {
        if (!css->is_string())
            return "css 需为字符串";
        if (!valid_theme_css(css->get_ref<const std::string&>()))
            return "css 字段不合法（≤3MB，禁止 @import 与脚本向量，url( 仅允许 data:）";
    }
    if (const Json* decor = member(document, "decor"))
        if (auto message = check_decor(*decor))
            return message;
    return std::nullopt;
}

Result<Json> import_theme(const std::string& path) {
    std::string text = VELMOR_TRY(read_theme_file(path));
    return import_theme_text(text);
}

Result<Json> import_theme_text(const std::string& text) {
    if (text.size() > kMaxThemeBytes)
        return fail(kTooLarge);
    std::optional<Json> document = read_json(text);
    if (!document)
        return fail("JSON 解析失败");
    if (auto message = validate_theme(*document))
        return fail(*message);
    const std::string& id = (*document)["id"].get_ref<const std::string&>();
    DataPass pass;
    const fs::path file = ensure_themes_dir() / (id + ".json");
    const std::string taken = "已存在同名主题「" + id + "」，请先删除后再导入";
    std::error_code error;
    if (fs::symlink_status(file, error).type() != fs::file_type::not_found && !error)
        return fail(taken);
    // The existence test above only gives the usual answer early; the write
    // itself refuses a taken name, so two imports of one id at the same time
    // cannot both store, and a link planted under the name is never followed.
    auto written = platform::write_file_new(file, write_json_indented(*document));
    if (!written.ok())
        return fail("写入主题失败：" + written.error().message);
    if (written.value() == platform::NewFile::NameTaken)
        return fail(taken);
    return std::move(*document);
}

Json list_themes() {
    DataPass pass;
    Json themes = Json::array();
    std::error_code error;
    fs::directory_iterator it(ensure_themes_dir(), error);
    if (error)
        return themes;
    for (; it != fs::directory_iterator(); it.increment(error)) {
        if (error)
            break;
        const fs::path& path = it->path();
        const std::string name = path.filename().string();
        auto dot = name.rfind('.');
        if (dot == std::string::npos || dot == 0 || name.substr(dot + 1) != "json")
            continue;
        std::optional<std::string> text = platform::read_file(path);
        if (!text || !is_valid_utf8(*text))
            continue;
        std::optional<Json> document = read_json(*text);
        if (!document || validate_theme(*document))
            continue;
        themes.push_back(std::move(*document));
    }
    return themes;
}

Result<void> delete_theme(const std::string& id) {
    if (!is_theme_id(id, 1))
        return fail("非法的主题 id");
    DataPass pass;
    const fs::path file = ensure_themes_dir() / (id + ".json");
    std::error_code error;
    if (!fs::exists(file, error))
        return fail("主题不存在");
    if (::unlink(file.c_str()) != 0)
        return fail("删除失败：" + platform::errno_text(errno));
    return {};
}

}  // namespace velmor::local
