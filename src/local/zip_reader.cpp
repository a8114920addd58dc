#include "local/zip_reader.hpp"

#include <zip.h>

#include <unistd.h>

namespace velmor::local {

namespace {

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
    int code = 0;
    zip_t* zip = zip_fdopen(fd, ZIP_RDONLY, &code);
    if (!zip) {
        ::close(fd);
        return fail(describe(code));
    }
    auto archive = std::make_unique<Archive>();
    archive->zip = zip;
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
