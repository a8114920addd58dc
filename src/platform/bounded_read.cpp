#include "platform/bounded_read.hpp"

#include "platform/platform.hpp"
#include "support/unique_fd.hpp"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace velmor::platform {

Result<BoundedRead> read_regular_file(const std::string& path, std::uint64_t limit) {
    if (path.find('\0') != std::string::npos)
        return fail("file name contains a NUL byte");
    // Non-blocking, so that opening a FIFO does not wait for a writer.
    const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    if (!fd)
        return fail(errno_text(errno));
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0)
        return fail(errno_text(errno));
    if (S_ISDIR(info.st_mode))
        return fail(errno_text(EISDIR));
    if (!S_ISREG(info.st_mode))
        return fail("not a regular file");
    BoundedRead result;
    // A file that is already too large is not read at all.
    if (static_cast<std::uint64_t>(info.st_size) > limit) {
        result.over_limit = true;
        return result;
    }
    int flags = ::fcntl(fd.get(), F_GETFL);
    if (flags >= 0)
        ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK);

    // The file may grow while it is read: one byte more than the limit
    // tells that, and nothing beyond it is ever read.
    const std::uint64_t wanted = limit + 1;
    result.content.reserve(static_cast<std::size_t>(info.st_size));
    char buffer[65536];
    while (result.content.size() < wanted) {
        std::size_t ask = static_cast<std::size_t>(std::min<std::uint64_t>(sizeof buffer, wanted - result.content.size()));
        ssize_t n = ::read(fd.get(), buffer, ask);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return fail(errno_text(errno));
        }
        if (n == 0)
            break;
        result.content.append(buffer, static_cast<std::size_t>(n));
    }
    if (result.content.size() > limit) {
        result.over_limit = true;
        result.content.clear();
    }
    return result;
}

}  // namespace velmor::platform
