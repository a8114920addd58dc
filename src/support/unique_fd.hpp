#pragma once

// Owns one file descriptor: closes it when the owner goes, unless it was
// released to a new owner first. A negative number means nothing is owned,
// so the result of a failed open() can be taken as it is.

#include <unistd.h>

#include <utility>

namespace velmor {

class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : m_fd(fd) {}
    ~UniqueFd() { reset(); }

    UniqueFd(UniqueFd&& other) noexcept : m_fd(other.release()) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept {
        if (this != &other)
            reset(other.release());
        return *this;
    }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;

    int get() const { return m_fd; }
    explicit operator bool() const { return m_fd >= 0; }

    // Hands the descriptor to whoever closes it from now on.
    int release() { return std::exchange(m_fd, -1); }

    // Closes what is owned (a failure of close() is not reported: callers
    // that must know whether a write reached the file close it through
    // release() themselves) and takes the new descriptor.
    void reset(int fd = -1) {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = fd;
    }

private:
    int m_fd = -1;
};

}  // namespace velmor
