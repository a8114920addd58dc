/*
 * Wraps POSIX calls and environment variables for folder lookup, temporary names and whole-file
 * input and output. Temporary names make a round trip: temp_sibling builds one from the process id
 * and a counter, temp_name_owner takes it apart with parse_decimal, and process_may_be_running
 * tells whether its maker may still be alive. write_file_atomic fills a file under such a name and
 * then renames it over the target.
 */
#include "platform/platform.hpp"
#include "support/unique_fd.hpp"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <unistd.h>

namespace velmor::platform {

namespace {

fs::path absolute_env_or(const char* name, const char* home_relative) {
    if (const char* value = std::getenv(name); value && *value == '/')
        return fs::path(value);
    const char* home = std::getenv("HOME");
    // With HOME unset or empty the result hangs below the root: ".config" becomes "/.config".
    return fs::path(home && *home ? home : "/") / home_relative;
}

}  // namespace

fs::path roaming_data_dir() {
    if (const char* value = std::getenv("XDG_DATA_HOME"); value && *value == '/')
        return fs::path(value);
    // Without a usable home folder there is no roaming folder to ask for:
    // the data then lives below the working directory, where the user can
    // write, rather than below the root, where nobody but root can.
    const char* home = std::getenv("HOME");
    if (!home || *home != '/')
        return fs::path(".");
    return fs::path(home) / ".local/share";
}

fs::path config_dir() { return absolute_env_or("XDG_CONFIG_HOME", ".config"); }

std::optional<fs::path> executable_dir() {
    std::error_code error;
    fs::path exe = fs::read_symlink("/proc/self/exe", error);
    // read_symlink reports through `error` instead of throwing, so a system without /proc gives
    // nothing rather than an exception.
    if (error || exe.empty())
        return std::nullopt;
    return exe.parent_path();
}

fs::path temp_dir() {
    if (const char* value = std::getenv("TMPDIR"); value && *value == '/')
        return fs::path(value);
    return fs::path("/tmp");
}

std::int64_t unix_millis() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

std::int64_t process_id() { return static_cast<std::int64_t>(::getpid()); }

std::string errno_text(int error) { return std::strerror(error); }

bool process_may_be_running(std::int64_t pid) {
    // kill() takes zero and negative ids as process groups, and a larger number would change its
    // value in the cast to pid_t, so neither may reach the call.
    if (pid <= 0 || pid > std::numeric_limits<pid_t>::max())
        return true;
    // Signal 0 delivers nothing and only checks the target. EPERM still proves that the process
    // exists; ESRCH alone means it does not.
    return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH;
}

fs::path temp_sibling(const fs::path& path) {
    // Shared by all threads; fetch_add gives two simultaneous writers of "a" different names, such
    // as "a.tmp-812-0" and "a.tmp-812-1".
    static std::atomic<unsigned> counter{0};
    fs::path temp = path;
    temp += ".tmp-" + std::to_string(process_id()) + "-" + std::to_string(counter.fetch_add(1));
    return temp;
}

std::optional<std::int64_t> parse_decimal(std::string_view digits) {
    // The largest 18-digit number is below the 64-bit limit of about 9.2 * 10^18, so the loop
    // needs no overflow check.
    if (digits.empty() || digits.size() > 18)
        return std::nullopt;
    std::int64_t value = 0;
    for (char c : digits) {
        if (c < '0' || c > '9')
            return std::nullopt;
        value = value * 10 + (c - '0');
    }
    return value;
}

std::optional<std::int64_t> temp_name_owner(std::string_view name, std::string_view marker, std::string_view* stem) {
    // The last marker counts, so the stem may contain the marker too. For "a.tmp-812-3" and
    // ".tmp-", `at` is 1, `rest` is "812-3", the owner is 812 and the stem "a".
    const std::size_t at = name.rfind(marker);
    if (at == std::string_view::npos || at == 0)
        return std::nullopt;
    std::string_view rest = name.substr(at + marker.size());
    const std::size_t dash = rest.find('-');
    if (dash == std::string_view::npos || !parse_decimal(rest.substr(dash + 1)))
        return std::nullopt;
    std::optional<std::int64_t> pid = parse_decimal(rest.substr(0, dash));
    // Set only on success, and a view into `name`: it is valid no longer than the caller's text.
    if (pid && stem)
        *stem = name.substr(0, at);
    return pid;
}

std::optional<std::string> read_file(const fs::path& path) {
    const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd)
        return std::nullopt;
    std::string content;
    char buffer[65536];
    for (;;) {
        ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return std::nullopt;
        }
        // Only a read of zero bytes marks the end, as a short read may come earlier. An empty file
        // thus gives an empty string, not nothing.
        if (n == 0)
            break;
        content.append(buffer, static_cast<size_t>(n));
    }
    return content;
}

Result<void> write_file_atomic(const fs::path& path, std::string_view content) {
    // A name of our own in the same folder, so the rename stays on one file
    // system; O_EXCL makes sure it is a new file and no link planted there.
    const fs::path temp_path = temp_sibling(path);
    UniqueFd fd(::open(temp_path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666));
    if (!fd)
        return fail(errno_text(errno));
    // Takes the error by value because closing and unlinking may overwrite errno before the
    // message is made.
    auto give_up = [&](int error) -> Result<void> {
        fd.reset();
        ::unlink(temp_path.c_str());
        return fail(errno_text(error));
    };
    size_t written = 0;
    while (written < content.size()) {
        ssize_t n = ::write(fd.get(), content.data() + written, content.size() - written);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return give_up(errno);
        }
        written += static_cast<size_t>(n);
    }
    // Flushed before the rename, or a crash could leave the final name on content that never
    // reached the disk.
    if (::fsync(fd.get()) != 0)
        return give_up(errno);
    // Closed here rather than by the owner: a failing close can mean the
    // content never reached the disk.
    if (::close(fd.release()) != 0) {
        int error = errno;
        ::unlink(temp_path.c_str());
        return fail(errno_text(error));
    }
    if (::rename(temp_path.c_str(), path.c_str()) != 0) {
        int error = errno;
        ::unlink(temp_path.c_str());
        return fail(errno_text(error));
    }
    return {};
}

}  // namespace velmor::platform
