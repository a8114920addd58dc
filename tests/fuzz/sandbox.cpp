/*
 * Gives each fuzz process its own temporary folder, named after the process id, and points the
 * home and XDG variables into it. The folder's path is kept in one static that enter_sandbox
 * fills, and the emptying, the containment test and the removal at exit all read it, so
 * enter_sandbox has to run before them. Between inputs only the contents of "home" go; the folder
 * and the environment stay. Targets compare snapshots taken before and after a call, and a failed
 * comparison ends in an abort unless its text is held back.
 */
#include "sandbox.hpp"

#include "local/local.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <system_error>
#include <vector>

#include <signal.h>
#include <unistd.h>

namespace velmor::fuzz {

namespace {

fs::path& root_cell() {
    static fs::path path;
    return path;
}

// Runs as an exit handler, so it takes the error code form, which does not throw for a file that
// cannot be removed.
void remove_sandbox() {
    std::error_code ignored;
    if (!root_cell().empty())
        fs::remove_all(root_cell(), ignored);
}

// A target that fails ends at once, without removing its sandbox; the next
// one removes those of processes that are gone.
void remove_dead_sandboxes() {
    std::error_code error;
    for (fs::directory_iterator it(fs::temp_directory_path(), error), end; !error && it != end; it.increment(error)) {
        const std::string name = it->path().filename().string();
        if (name.rfind("velmor-fuzz-", 0) != 0)
            continue;
        // 12 is the length of "velmor-fuzz-". The number ends at the next dash:
        // "velmor-fuzz-4321-aB3xYz" gives 4321, and a name without digits gives 0.
        const long pid = std::strtol(name.c_str() + 12, nullptr, 10);
        // Signal 0 delivers nothing and only asks whether the process exists. ESRCH alone proves
        // it gone; a live process of another user answers EPERM and keeps its folder. Zero and
        // negative numbers would address process groups, so they are left out.
        if (pid > 0 && ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH) {
            std::error_code ignored;
            fs::remove_all(it->path(), ignored);
        }
    }
}

}  // namespace

void enter_sandbox() {
    remove_dead_sandboxes();
    // mkdtemp replaces the six X's in place, so it needs a writable buffer, and afterwards
    // `pattern` is the real path.
    std::string pattern =
        (fs::temp_directory_path() / ("velmor-fuzz-" + std::to_string(::getpid()) + "-XXXXXX")).string();
    if (!::mkdtemp(pattern.data()))
        fail("cannot create the sandbox folder");
    root_cell() = fs::path(pattern);
    const fs::path home = root_cell() / "home";
    fs::create_directories(home);
    ::setenv("HOME", home.c_str(), 1);
    ::setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (home / "config").c_str(), 1);
    ::setenv("XDG_CACHE_HOME", (home / "cache").c_str(), 1);
    // No proxy of the environment may carry a request anywhere.
    for (const char* name : {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY", "all_proxy"})
        ::unsetenv(name);
    // The static path was built before this registration, so it is destroyed only after the
    // handler has used it.
    std::atexit(remove_sandbox);
    local::set_executable_dir_for_tests(std::nullopt);
    local::reset_data_dir_for_tests();
}

const fs::path& root() { return root_cell(); }

void reset_home() {
    const fs::path home = root_cell() / "home";
    std::error_code ignored;
    for (fs::directory_iterator it(home, ignored), end; !ignored && it != end; it.increment(ignored)) {
        // A separate error code for each entry, so one that cannot be removed does not stop the
        // loop.
        std::error_code each;
        fs::remove_all(it->path(), each);
    }
    local::set_executable_dir_for_tests(std::nullopt);
    local::reset_data_dir_for_tests();
}

// Compares whole path elements and does not resolve links. With a root of /tmp/s,
// "/tmp/s/home/../../x" becomes "/tmp/x" and fails at "x", and "/tmp/s2" fails too; the root
// itself passes.
bool inside_sandbox(const fs::path& path) {
    if (!path.is_absolute())
        return false;
    const fs::path normal = path.lexically_normal();
    for (const fs::path& element : normal)
        if (element == "..")
            return false;
    auto it = normal.begin();
    for (const fs::path& element : root_cell()) {
        if (it == normal.end() || *it != element)
            return false;
        ++it;
    }
    return true;
}

std::map<std::string, std::string> snapshot(const fs::path& folder) {
    std::map<std::string, std::string> entries;
    std::error_code error;
    fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied, error);
    for (; !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
        const std::string name = it->path().lexically_relative(folder).string();
        std::error_code status_error;
        // Looks at the link itself, so a dangling link is still recorded, by its target.
        const fs::file_status status = it->symlink_status(status_error);
        if (status.type() == fs::file_type::directory) {
            entries[name] = "/";
        } else if (status.type() == fs::file_type::symlink) {
            entries[name] = "-> " + fs::read_symlink(it->path(), status_error).string();
        } else {
            std::ifstream in(it->path(), std::ios::binary);
            entries[name] = std::string(std::istreambuf_iterator<char>(in), {});
        }
    }
    return entries;
}

void write_bytes(const fs::path& path, std::string_view bytes) {
    std::error_code ignored;
    fs::create_directories(path.parent_path(), ignored);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

bool is_held(std::string_view what) {
    // Read once, at the first failed check, and kept for the whole run. The line "check: a b"
    // gives "a b", which must equal the check's text in full.
    static const std::vector<std::string> held = [] {
        std::vector<std::string> lines;
        const char* file = std::getenv("VELMOR_FUZZ_HELD");
        if (!file || !*file)
            return lines;
        std::ifstream in(file);
        for (std::string line; std::getline(in, line);)
            if (line.rfind("check: ", 0) == 0)
                lines.push_back(line.substr(7));
        return lines;
    }();
    return std::find(held.begin(), held.end(), what) != held.end();
}

void fail(std::string_view what) {
    std::fprintf(stderr, "fuzz check failed: %.*s\n", static_cast<int>(what.size()), what.data());
    std::abort();
}

}  // namespace velmor::fuzz
