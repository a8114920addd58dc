#include "local/zip_reader.hpp"

#include <zip.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <vector>

namespace velmor::local {

namespace {

// ---- Names as the central directory holds them ----------------------------
//
// libzip hands entry names out as C strings: it turns a NUL byte inside a
// stored name into a blank (and ends the UTF-8 name of an Info-ZIP Unicode
// Path field, which it prefers, at the NUL), so such an entry would pass for
// another name. The central directory is therefore also read here, byte for
// byte, and the names that hold a NUL are kept whole, to be refused by name.
// The directory read here must be the one libzip uses: the same number of
// entries with the same names.

constexpr std::uint32_t kEndSignature = 0x06054b50;
constexpr std::uint32_t kEnd64LocatorSignature = 0x07064b50;
constexpr std::uint32_t kEnd64Signature = 0x06064b50;
constexpr std::uint32_t kEntrySignature = 0x02014b50;
constexpr std::uint16_t kUnicodePathField = 0x7075;
constexpr std::size_t kEndSize = 22;
constexpr std::size_t kEntrySize = 46;
constexpr std::size_t kLongestComment = 0xFFFF;
// Far beyond any package's directory; a larger one is not read.
constexpr std::uint64_t kLargestDirectory = 64ull * 1024 * 1024;
// End records tried before the directory counts as unreadable (a comment
// can be made of nothing but false end records).
constexpr int kMostEndRecords = 16;

std::uint64_t get_le(const std::string& bytes, std::size_t at, int width) {
    std::uint64_t value = 0;
    for (int i = width - 1; i >= 0; --i)
        value = (value << 8) | static_cast<unsigned char>(bytes[at + static_cast<std::size_t>(i)]);
    return value;
}

bool read_at(int fd, std::uint64_t offset, std::size_t size, std::string& out) {
    out.assign(size, '\0');
    std::size_t filled = 0;
    while (filled < size) {
        ssize_t n = ::pread(fd, out.data() + filled, size - filled, static_cast<off_t>(offset + filled));
        if (n <= 0)
            return false;
        filled += static_cast<std::size_t>(n);
    }
    return true;
}

struct StoredName {
    std::string name;          // the name field
    std::string unicode_name;  // the UTF-8 name of a Unicode Path field, if any
};

struct Directory {
    std::uint64_t count = 0;
    std::uint64_t size = 0;
    std::uint64_t offset = 0;
};

// The directory that an end record at `at` (an offset in the file) names,
// with its ZIP64 form where the record defers to one.
std::optional<Directory> directory_of(int fd, const std::string& tail, std::size_t in_tail, std::uint64_t at) {
    Directory directory{get_le(tail, in_tail + 10, 2), get_le(tail, in_tail + 12, 4), get_le(tail, in_tail + 16, 4)};
    if (directory.count != 0xFFFF && directory.size != 0xFFFFFFFF && directory.offset != 0xFFFFFFFF)
        return directory;
    std::string locator;
    if (at < 20 || !read_at(fd, at - 20, 20, locator) || get_le(locator, 0, 4) != kEnd64LocatorSignature)
        return std::nullopt;
    std::string record;
    if (!read_at(fd, get_le(locator, 8, 8), 56, record) || get_le(record, 0, 4) != kEnd64Signature)
        return std::nullopt;
    return Directory{get_le(record, 32, 8), get_le(record, 40, 8), get_le(record, 48, 8)};
}

std::optional<std::vector<StoredName>> names_in(int fd, const Directory& directory, std::uint64_t file_size) {
    if (directory.offset > file_size || directory.size > file_size - directory.offset ||
        directory.size > kLargestDirectory || directory.count > directory.size / kEntrySize)
        return std::nullopt;
    std::string bytes;
    if (!read_at(fd, directory.offset, static_cast<std::size_t>(directory.size), bytes))
        return std::nullopt;
    std::vector<StoredName> names;
    names.reserve(static_cast<std::size_t>(directory.count));
    std::size_t at = 0;
    for (std::uint64_t i = 0; i < directory.count; ++i) {
        if (bytes.size() - at < kEntrySize || get_le(bytes, at, 4) != kEntrySignature)
            return std::nullopt;
        const std::size_t name_size = get_le(bytes, at + 28, 2);
        const std::size_t extra_size = get_le(bytes, at + 30, 2);
        const std::size_t comment_size = get_le(bytes, at + 32, 2);
        if (bytes.size() - at - kEntrySize < name_size + extra_size + comment_size)
            return std::nullopt;
        StoredName stored{bytes.substr(at + kEntrySize, name_size), {}};
        // Extra fields: a 2-byte id and a 2-byte size each; a Unicode Path
        // field holds a version byte, the CRC-32 of the name field and the
        // UTF-8 name.
        std::size_t field = at + kEntrySize + name_size;
        const std::size_t fields_end = field + extra_size;
        while (fields_end - field >= 4) {
            const std::uint16_t id = static_cast<std::uint16_t>(get_le(bytes, field, 2));
            const std::size_t size = get_le(bytes, field + 2, 2);
            if (fields_end - field - 4 < size)
                break;
            if (id == kUnicodePathField && size > 5)
                stored.unicode_name = bytes.substr(field + 9, size - 5);
            field += 4 + size;
        }
        names.push_back(std::move(stored));
        at += kEntrySize + name_size + extra_size + comment_size;
    }
    return names;
}

// Whether a name as libzip gives it is this stored name: libzip turns each
// NUL of a name field into a blank, and ends a Unicode Path name (which it
// takes in place of the name field) at its first NUL.
bool same_name(std::string_view seen, const std::string& stored) {
    if (seen == std::string_view(stored.c_str()))
        return true;
    if (seen.size() != stored.size())
        return false;
    for (std::size_t i = 0; i < seen.size(); ++i)
        if (seen[i] != (stored[i] == '\0' ? ' ' : stored[i]))
            return false;
    return true;
}

// Whether libzip read the same directory: as many entries, the same names.
bool matches_library(zip_t* zip, const std::vector<StoredName>& names) {
    if (zip_get_num_entries(zip, 0) != static_cast<zip_int64_t>(names.size()))
        return false;
    for (std::size_t i = 0; i < names.size(); ++i) {
        const char* seen = zip_get_name(zip, i, ZIP_FL_ENC_RAW);
        if (!seen)
            return false;
        if (!same_name(seen, names[i].name) &&
            (names[i].unicode_name.empty() || !same_name(seen, names[i].unicode_name)))
            return false;
    }
    return true;
}

// The whole stored names that hold a NUL, by entry index; nothing when no
// directory in the file agrees with the one libzip read.
std::optional<std::map<std::uint64_t, std::string>> names_holding_nul(int fd, zip_t* zip) {
    struct stat info {};
    if (::fstat(fd, &info) != 0 || info.st_size < static_cast<off_t>(kEndSize))
        return std::nullopt;
    const auto file_size = static_cast<std::uint64_t>(info.st_size);
    const std::uint64_t tail_start = file_size - std::min<std::uint64_t>(file_size, kEndSize + kLongestComment);
    std::string tail;
    if (!read_at(fd, tail_start, static_cast<std::size_t>(file_size - tail_start), tail))
        return std::nullopt;
    // The end records in reach, the last first; libzip took one of them,
    // and the first whose directory agrees with its reading is the one.
    int tried = 0;
    for (std::size_t in_tail = tail.size() - kEndSize + 1; in_tail-- > 0 && tried < kMostEndRecords;) {
        if (get_le(tail, in_tail, 4) != kEndSignature)
            continue;
        ++tried;
        auto directory = directory_of(fd, tail, in_tail, tail_start + in_tail);
        auto names = directory ? names_in(fd, *directory, file_size) : std::nullopt;
        if (!names || !matches_library(zip, *names))
            continue;
        std::map<std::uint64_t, std::string> holding;
        for (std::size_t i = 0; i < names->size(); ++i) {
            const StoredName& stored = (*names)[i];
            if (stored.name.find('\0') != std::string::npos)
                holding.emplace(i, stored.name);
            else if (stored.unicode_name.find('\0') != std::string::npos)
                holding.emplace(i, stored.unicode_name);
        }
        return holding;
    }
    return std::nullopt;
}

// The library's own description of one of its error codes.
std::string describe(int code) {
    zip_error_t error;
    zip_error_init_with_code(&error, code);
    std::string text = zip_error_strerror(&error);
    zip_error_fini(&error);
    return text;
}

}  // namespace

struct ZipReader::Archive {
    zip_t* zip = nullptr;
    std::map<std::uint64_t, std::string> names_holding_nul;
    ~Archive() {
        if (zip)
            zip_discard(zip);
    }
};

struct ZipEntryReader::Handle {
    zip_file_t* file = nullptr;
    ~Handle() {
        if (file)
            zip_fclose(file);
    }
};

ZipEntryReader::ZipEntryReader(std::unique_ptr<Handle> handle, std::uint64_t declared)
    : m_handle(std::move(handle)), m_declared(declared) {}
ZipEntryReader::ZipEntryReader(ZipEntryReader&&) noexcept = default;
ZipEntryReader& ZipEntryReader::operator=(ZipEntryReader&&) noexcept = default;
ZipEntryReader::~ZipEntryReader() = default;

Result<std::size_t> ZipEntryReader::read(char* buffer, std::size_t capacity) {
    if (capacity == 0)
        return std::size_t{0};
    zip_int64_t n = zip_fread(m_handle->file, buffer, capacity);
    if (n < 0)
        return fail(zip_error_strerror(zip_file_get_error(m_handle->file)));
    m_read += static_cast<std::uint64_t>(n);
    // The library checks the CRC at the end of the data but not the length,
    // and a crafted entry can put its end off for gigabytes: the declared
    // size is held to here, both ways.
    if (m_read > m_declared || (n == 0 && m_read != m_declared))
        return fail(describe(ZIP_ER_INCONS));
    return static_cast<std::size_t>(n);
}

ZipReader::ZipReader(std::unique_ptr<Archive> archive) : m_archive(std::move(archive)) {}
ZipReader::ZipReader(ZipReader&&) noexcept = default;
ZipReader& ZipReader::operator=(ZipReader&&) noexcept = default;
ZipReader::~ZipReader() = default;

Result<ZipReader> ZipReader::create(int fd) {
    // libzip owns the descriptor from here on; the names are read through a
    // second one.
    const int names_fd = ::dup(fd);
    int code = 0;
    zip_t* zip = zip_fdopen(fd, ZIP_RDONLY, &code);
    if (!zip) {
        ::close(fd);
        if (names_fd >= 0)
            ::close(names_fd);
        return fail(describe(code));
    }
    auto archive = std::make_unique<Archive>();
    archive->zip = zip;
    auto holding = names_fd >= 0 ? names_holding_nul(names_fd, zip) : std::nullopt;
    if (names_fd >= 0)
        ::close(names_fd);
    if (!holding)
        return fail(describe(ZIP_ER_INCONS));
    archive->names_holding_nul = std::move(*holding);
    return ZipReader(std::move(archive));
}

std::uint64_t ZipReader::entry_count() const {
    zip_int64_t count = zip_get_num_entries(m_archive->zip, 0);
    return count < 0 ? 0 : static_cast<std::uint64_t>(count);
}

std::optional<std::uint64_t> ZipReader::locate(std::string_view name) const {
    std::string copy(name);
    zip_int64_t index = zip_name_locate(m_archive->zip, copy.c_str(), 0);
    if (index < 0)
        return std::nullopt;
    return static_cast<std::uint64_t>(index);
}

Result<ZipEntryInfo> ZipReader::info(std::uint64_t index) const {
    zip_stat_t stat;
    zip_stat_init(&stat);
    if (zip_stat_index(m_archive->zip, index, 0, &stat) != 0)
        return fail(zip_strerror(m_archive->zip));
    if (!(stat.valid & ZIP_STAT_NAME) || !(stat.valid & ZIP_STAT_SIZE))
        return fail(describe(ZIP_ER_INCONS));
    if (auto whole = m_archive->names_holding_nul.find(index); whole != m_archive->names_holding_nul.end())
        return ZipEntryInfo{whole->second, stat.size};
    return ZipEntryInfo{stat.name, stat.size};
}

Result<ZipEntryReader> ZipReader::open(std::uint64_t index) const {
    zip_stat_t stat;
    zip_stat_init(&stat);
    if (zip_stat_index(m_archive->zip, index, 0, &stat) != 0)
        return fail(zip_strerror(m_archive->zip));
    const bool known = (stat.valid & ZIP_STAT_SIZE) && (stat.valid & ZIP_STAT_COMP_METHOD) &&
                       (stat.valid & ZIP_STAT_ENCRYPTION_METHOD);
    if (!known)
        return fail(describe(ZIP_ER_INCONS));
    if (stat.encryption_method != ZIP_EM_NONE)
        return fail(describe(ZIP_ER_ENCRNOTSUPP));
    if (stat.comp_method != ZIP_CM_STORE && stat.comp_method != ZIP_CM_DEFLATE)
        return fail(describe(ZIP_ER_COMPNOTSUPP));
    zip_file_t* file = zip_fopen_index(m_archive->zip, index, 0);
    if (!file)
        return fail(zip_strerror(m_archive->zip));
    auto handle = std::make_unique<ZipEntryReader::Handle>();
    handle->file = file;
    return ZipEntryReader(std::move(handle), stat.size);
}

}  // namespace velmor::local
