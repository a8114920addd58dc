#include "framework/toolkit_labels.hpp"

#include "framework/gtk_handles.hpp"

#include <glib.h>
#include <libintl.h>

#include <cstdint>
#include <map>

namespace velmor::framework {

namespace {

// GTK 3's text domain and the language its labels are taken in.
constexpr const char* kToolkitDomain = "gtk30";
constexpr const char* kLanguage = "zh_CN";

constexpr std::uint32_t kMagic = 0x950412de;

// The 32-bit words of a catalog, in the byte order it was written in.
class CatalogWords {
public:
    explicit CatalogWords(std::string_view data) : m_data(data) {}

    bool open() {
        const std::optional<std::uint32_t> magic = word(0);
        if (magic == kMagic)
            return true;
        m_swapped = true;
        return word(0) == kMagic;
    }

    std::optional<std::uint32_t> word(std::size_t at) const {
        if (at > m_data.size() || m_data.size() - at < 4)
            return std::nullopt;
        std::uint32_t value = 0;
        for (int i = 0; i < 4; ++i) {
            const auto byte = static_cast<std::uint8_t>(m_data[at + (m_swapped ? 3 - i : i)]);
            value |= static_cast<std::uint32_t>(byte) << (8 * i);
        }
        return value;
    }

    // The string of entry index of the table at table_offset.
    std::optional<std::string_view> text(std::uint32_t table_offset, std::uint32_t index) const {
        const std::size_t entry = static_cast<std::size_t>(table_offset) + 8 * static_cast<std::size_t>(index);
        const std::optional<std::uint32_t> length = word(entry);
        const std::optional<std::uint32_t> offset = word(entry + 4);
        if (!length || !offset || *offset > m_data.size() || m_data.size() - *offset < *length)
            return std::nullopt;
        return m_data.substr(*offset, *length);
    }

private:
    std::string_view m_data;
    bool m_swapped = false;
};

}  // namespace

std::optional<std::string> catalog_text(const std::string& path, std::string_view msgid) {
    gchar* raw = nullptr;
    gsize size = 0;
    if (!g_file_get_contents(path.c_str(), &raw, &size, nullptr))
        return std::nullopt;
    GCharPtr owned(raw);
    CatalogWords catalog(std::string_view(raw, size));
    if (!catalog.open())
        return std::nullopt;
    const std::optional<std::uint32_t> count = catalog.word(8);
    const std::optional<std::uint32_t> originals = catalog.word(12);
    const std::optional<std::uint32_t> translations = catalog.word(16);
    if (!count || !originals || !translations)
        return std::nullopt;
    for (std::uint32_t index = 0; index < *count; ++index) {
        const std::optional<std::string_view> original = catalog.text(*originals, index);
        if (!original)
            return std::nullopt;  // the tables run past the end: not a catalog
        if (*original != msgid)
            continue;
        const std::optional<std::string_view> translation = catalog.text(*translations, index);
        if (!translation || translation->empty())
            return std::nullopt;
        // A plural entry holds its forms one after another; the first is
        // the singular.
        return std::string(translation->substr(0, translation->find('\0')));
    }
    return std::nullopt;
}

std::string toolkit_label(const char* msgid) {
    static std::map<std::string, std::string, std::less<>> labels;
    if (auto found = labels.find(msgid); found != labels.end())
        return found->second;
    // The folder GTK bound its domain to (the system's locale folder).
    const char* folder = bindtextdomain(kToolkitDomain, nullptr);
    const std::string path = std::string(folder ? folder : "/usr/share/locale") + "/" + kLanguage +
                             "/LC_MESSAGES/" + kToolkitDomain + ".mo";
    std::optional<std::string> chinese = catalog_text(path, msgid);
    std::string label = chinese ? *chinese : std::string(g_dgettext(kToolkitDomain, msgid));
    labels.emplace(msgid, label);
    return label;
}

}  // namespace velmor::framework
