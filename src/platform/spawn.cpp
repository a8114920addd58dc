#include "platform/spawn.hpp"
#include "platform/platform.hpp"

#include <cerrno>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

extern char** environ;

namespace velmor::platform {

Result<void> spawn_detached(const std::filesystem::path& program) {
    posix_spawnattr_t attributes;
    if (int error = posix_spawnattr_init(&attributes); error != 0)
        return fail(errno_text(error));
    posix_spawn_file_actions_t actions;
    if (int error = posix_spawn_file_actions_init(&actions); error != 0) {
        posix_spawnattr_destroy(&attributes);
        return fail(errno_text(error));
    }
    // A new session detaches the program from the client's terminal and
    // process group; closing everything above the standard streams keeps
    // the client's sockets and files from leaking into it even where a
    // descriptor lacks close-on-exec.
    int error = posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
    if (error == 0)
        error = posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    pid_t pid = -1;
    if (error == 0) {
        std::string path = program.string();
        char* argv[] = {path.data(), nullptr};
        error = posix_spawn(&pid, path.c_str(), &actions, &attributes, argv, environ);
    }
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (error != 0)
        return fail(errno_text(error));
    // Nobody waits for the program, but its exit status must still be
    // collected or it lingers as a zombie for as long as the client runs.
    std::thread([pid] {
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }).detach();
    return {};
}

}  // namespace velmor::platform
