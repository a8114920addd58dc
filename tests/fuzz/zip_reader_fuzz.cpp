// The zip reader alone: any bytes as an archive. Every entry's information
// and data are read to the end; an entry that reads whole must have given
// exactly the size its header declares, and locate must find each name
// (but one holding a NUL) at the index of its first occurrence or before.

#include "local/zip_reader.hpp"
#include "sandbox.hpp"

#include <cstddef>
#include <cstdint>
#include <map>
#include <vector>

#include <sys/mman.h>
#include <unistd.h>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace velmor;
    int fd = ::memfd_create("zip-fuzz", MFD_CLOEXEC);
    fuzz::check(fd >= 0, "memfd_create failed");
    std::size_t written = 0;
    while (written < size) {
        ssize_t n = ::write(fd, data + written, size - written);
        fuzz::check(n > 0, "cannot write the archive");
        written += static_cast<std::size_t>(n);
    }
    ::lseek(fd, 0, SEEK_SET);

    Result<local::ZipReader> opened = local::ZipReader::create(fd);
    if (!opened.ok())
        return 0;
    local::ZipReader& zip = opened.value();
    const std::uint64_t count = zip.entry_count();
    std::map<std::string, std::uint64_t> first_index;
    std::vector<char> buffer(64 * 1024);
    // Archives can claim millions of entries; a few hundred show the reader's
    // behaviour as well.
    for (std::uint64_t index = 0; index < count && index < 512; ++index) {
        Result<local::ZipEntryInfo> info = zip.info(index);
        if (!info.ok())
            continue;
        first_index.emplace(info.value().name, index);
        Result<local::ZipEntryReader> entry = zip.open(index);
        if (!entry.ok())
            continue;
        std::uint64_t total = 0;
        for (;;) {
            Result<std::size_t> got = entry.value().read(buffer.data(), buffer.size());
            if (!got.ok()) {
                total = UINT64_MAX;
                break;
            }
            if (got.value() == 0)
                break;
            fuzz::check(got.value() <= buffer.size(), "a read overran the buffer");
            total += got.value();
            fuzz::check(total <= info.value().size, "an entry gave more than its declared size");
        }
        if (total != UINT64_MAX)
            fuzz::check(total == info.value().size, "an entry that read whole gave less than its declared size");
    }
    for (const auto& [name, index] : first_index) {
        // A name holding a NUL is listed whole, but libzip looks names up
        // only up to their first NUL.
        if (name.find('\0') != std::string::npos)
            continue;
        std::optional<std::uint64_t> found = zip.locate(name);
        fuzz::check(found.has_value(), "locate does not find a listed name");
        fuzz::check(*found <= index, "locate finds a later entry than the first of that name");
    }
    return 0;
}
