#include "platform/exclusive_file.hpp"
#include "platform/platform.hpp"

#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace velmor::platform {

Result<ExclusiveFile> ExclusiveFile::create(const std::function<fs::path(int attempt)>& name_for,
                                            int attempts, unsigned mode) {
    int error = EEXIST;
    for (int attempt = 0; attempt < attempts; ++attempt) {
        fs::path path = name_for(attempt);
        int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                        static_cast<mode_t>(mode));
        if (fd >= 0)
            return ExclusiveFile(fd, std::move(path));
        error = errno;
        if (error != EEXIST && error != EINTR)
            break;
    }
    return fail(errno_text(error));
}

ExclusiveFile::ExclusiveFile(ExclusiveFile&& other) noexcept
    : m_fd(other.m_fd), m_path(std::move(other.m_path)) {
    other.m_fd = -1;
}

ExclusiveFile& ExclusiveFile::operator=(ExclusiveFile&& other) noexcept {
    if (this != &other) {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = other.m_fd;
        m_path = std::move(other.m_path);
        other.m_fd = -1;
    }
    return *this;
}

ExclusiveFile::~ExclusiveFile() {
    if (m_fd >= 0)
        ::close(m_fd);
}

Result<void> ExclusiveFile::write_all(std::string_view data) {
    size_t written = 0;
    while (written < data.size()) {
        ssize_t n = ::write(m_fd, data.data() + written, data.size() - written);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return fail(errno_text(errno));
        }
        written += static_cast<size_t>(n);
    }
    return {};
}

Result<void> ExclusiveFile::sync() {
    if (::fsync(m_fd) != 0)
        return fail(errno_text(errno));
    return {};
}

Result<void> ExclusiveFile::close() {
    int fd = m_fd;
    m_fd = -1;
    if (fd >= 0 && ::close(fd) != 0)
        return fail(errno_text(errno));
    return {};
}

void ExclusiveFile::discard() {
    if (m_fd >= 0) {
        ::close(m_fd);
        m_fd = -1;
    }
    if (!m_path.empty())
        ::unlink(m_path.c_str());
}

Result<NewFile> write_file_new(const fs::path& path, std::string_view content) {
    static std::atomic<unsigned> counter{0};
    const std::string stem = path.string() + ".new-" + std::to_string(process_id()) + "-";
    auto temp = ExclusiveFile::create(
        [&](int) { return fs::path(stem + std::to_string(counter.fetch_add(1))); }, 100, 0666);
    if (!temp.ok())
        return temp.release_error();
    ExclusiveFile file = std::move(temp).value();
    auto give_up = [&](CommandError error) -> Result<NewFile> {
        file.discard();
        return error;
    };
    if (auto written = file.write_all(content); !written.ok())
        return give_up(written.release_error());
    if (auto synced = file.sync(); !synced.ok())
        return give_up(synced.release_error());
    const fs::path temp_path = file.path();
    if (auto closed = file.close(); !closed.ok())
        return give_up(closed.release_error());
    // link(2) never replaces and never follows a link at the new name.
    int linked = ::link(temp_path.c_str(), path.c_str());
    int error = errno;
    ::unlink(temp_path.c_str());
    if (linked == 0)
        return NewFile::Written;
    if (error == EEXIST)
        return NewFile::NameTaken;
    return fail(errno_text(error));
}

}  // namespace velmor::platform
