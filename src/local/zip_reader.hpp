#pragma once

// Reading zip archives: the one door to libzip. Entries are read by index in
// central-directory order; each entry's data is checked against its CRC-32
// and against the size its header declares, counting the bytes that really
// come out, so an entry that inflates past its declared size fails as soon
// as it does.

#include "support/result.hpp"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace velmor::local {

struct ZipEntryInfo {
    // As libzip reads it, except that a name stored with a NUL byte comes
    // whole, NUL included, where libzip would end it at the NUL.
    std::string name;
    std::uint64_t size = 0;  // uncompressed size as declared
};

class ZipEntryReader {
public:
    ZipEntryReader(ZipEntryReader&&) noexcept;
    ZipEntryReader& operator=(ZipEntryReader&&) noexcept;
    ~ZipEntryReader();

    // Fills up to `capacity` bytes; 0 at the end of the entry. Fails with the
    // reader's description on damage, a CRC mismatch, or more data than
    // declared.
    Result<std::size_t> read(char* buffer, std::size_t capacity);

private:
    friend class ZipReader;
    struct Handle;
    ZipEntryReader(std::unique_ptr<Handle> handle, std::uint64_t declared);

    std::unique_ptr<Handle> m_handle;
    std::uint64_t m_declared = 0;
    std::uint64_t m_read = 0;
};

class ZipReader {
public:
    // Takes ownership of an open, readable descriptor (closed on failure
    // too). Fails with the reader's description when the central directory
    // cannot be read, or when it cannot be read byte for byte as libzip
    // read it.
    static Result<ZipReader> create(int fd);

    ZipReader(ZipReader&&) noexcept;
    ZipReader& operator=(ZipReader&&) noexcept;
    ~ZipReader();

    std::uint64_t entry_count() const;
    // The index of the entry with exactly this name, the first if several
    // share it.
    std::optional<std::uint64_t> locate(std::string_view name) const;
    Result<ZipEntryInfo> info(std::uint64_t index) const;
    // Opens an entry's data. Only entries stored or compressed with deflate,
    // and not encrypted, are opened.
    Result<ZipEntryReader> open(std::uint64_t index) const;

private:
    struct Archive;
    explicit ZipReader(std::unique_ptr<Archive> archive);
    std::unique_ptr<Archive> m_archive;
};

}  // namespace velmor::local
