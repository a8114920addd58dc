/*
 * Starts the devhost as a child process and talks to it through two pipes, one JSON line per
 * message. Everything read passes through next_line, which keeps incomplete lines in a buffer;
 * wait_ready, answer and line_with call it until they have what they want or their deadline
 * passes. Answers read too early wait in a map by id, where answer() looks first. Once the child
 * has been reaped its pid becomes -1, so it is neither killed nor waited for twice.
 */
#include "support/devhost.hpp"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

// POSIX leaves this declaration to the program. posix_spawn needs it to pass on the current
// environment.
extern char** environ;

namespace velmor::testing {

DevhostProcess::DevhostProcess() {
    int input[2];
    int output[2];
    // Close-on-exec keeps the parent's ends out of the child. If the child held the write end of
    // its own input, closing m_input would never give it end of file. The copies that dup2 makes
    // as 0 and 1 do not carry the flag.
    if (::pipe2(input, O_CLOEXEC) != 0)
        return;
    if (::pipe2(output, O_CLOEXEC) != 0) {
        ::close(input[0]);
        ::close(input[1]);
        return;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, input[0], 0);
    posix_spawn_file_actions_adddup2(&actions, output[1], 1);
    char* argv[] = {const_cast<char*>(VELMOR_DEVHOST_PATH), nullptr};
    pid_t pid = -1;
    const int spawned = ::posix_spawn(&pid, VELMOR_DEVHOST_PATH, &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(input[0]);
    ::close(output[1]);
    // The child's ends are closed here by now, so when the child exits a read gets end of file and
    // next_line returns at once instead of waiting out its deadline.
    m_input = input[1];
    m_output = output[0];
    // posix_spawn returns an error number and leaves pid unspecified on failure, so m_pid stays -1
    // and ok() is false.
    if (spawned == 0)
        m_pid = pid;
}

DevhostProcess::~DevhostProcess() {
    kill_now();
    if (m_input >= 0)
        ::close(m_input);
    if (m_output >= 0)
        ::close(m_output);
}

std::optional<Json> DevhostProcess::next_line(std::chrono::steady_clock::time_point deadline) {
    for (;;) {
        // Buffered lines are handed out even after the deadline. A read of "a\nb\nc" serves two
        // calls and leaves "c" until the rest of its line arrives.
        if (auto end = m_pending.find('\n'); end != std::string::npos) {
            std::string line = m_pending.substr(0, end);
            m_pending.erase(0, end + 1);
            return read_json(line);
        }
        // Worked out anew on each round, so interrupted polls and partial lines do not extend the
        // wait. The check below also keeps a negative timeout from poll, which would take it as no
        // limit.
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (m_output < 0 || left.count() <= 0)
            return std::nullopt;
        pollfd watch{m_output, POLLIN, 0};
        int ready = ::poll(&watch, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            return std::nullopt;
        char buffer[4096];
        ssize_t n = ::read(m_output, buffer, sizeof buffer);
        if (n <= 0)
            return std::nullopt;
        m_pending.append(buffer, static_cast<std::size_t>(n));
    }
}

bool DevhostProcess::wait_ready(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // Lines that come before the ready line are dropped, not kept for answer().
    while (auto line = next_line(deadline))
        if (line->is_object() && line->contains("ready"))
            return true;
    return false;
}

void DevhostProcess::send(const Json& request) {
    // dump() without an indent writes no line breaks and escapes those inside strings, so the
    // newline marks the end of the request.
    const std::string line = request.dump() + "\n";
    std::size_t written = 0;
    // A pipe may take just part of a long line, so the rest is written in further rounds. After
    // finish() the descriptor is -1 and nothing is sent.
    while (m_input >= 0 && written < line.size()) {
        ssize_t n = ::write(m_input, line.data() + written, line.size() - written);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        written += static_cast<std::size_t>(n);
    }
}

std::optional<Json> DevhostProcess::answer(int id, std::chrono::milliseconds timeout) {
    // Calls run on a pool, so answers may come in any order: those that
    // come before their turn are kept.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        // The wanted answer also passes through the map: if ids 3, 1, 2 arrive while 2 is wanted,
        // all three are stored, 2 is then found here, and 3 and 1 stay for later calls.
        if (auto kept = m_answers.find(id); kept != m_answers.end()) {
            Json line = std::move(kept->second);
            m_answers.erase(kept);
            return line;
        }
        std::optional<Json> line = next_line(deadline);
        if (!line)
            return std::nullopt;
        if (line->is_object() && line->contains("id") && (*line)["id"].is_number_integer()) {
            // Read before the move below, which empties the line.
            const int line_id = (*line)["id"].get<int>();
            m_answers[line_id] = std::move(*line);
        }
    }
}

std::optional<Json> DevhostProcess::line_with(std::string_view member, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::optional<Json> line = next_line(deadline)) {
        if (!line->is_object())
            continue;
        if (line->contains(member))
            return line;
        if (line->contains("id") && (*line)["id"].is_number_integer())
            m_answers[(*line)["id"].get<int>()] = std::move(*line);
    }
    return std::nullopt;
}

void DevhostProcess::kill_now() {
    if (m_pid <= 0)
        return;
    ::kill(m_pid, SIGKILL);
    int status = 0;
    while (::waitpid(m_pid, &status, 0) < 0 && errno == EINTR) {
    }
    // The system may give a reaped id to another process, so it must not be signalled again.
    m_pid = -1;
}

int DevhostProcess::finish() {
    // The input has to close before the wait: the child ends on end of file, and waiting first
    // would leave both sides waiting for each other.
    if (m_input >= 0) {
        ::close(m_input);
        m_input = -1;
    }
    // Stays -1 when there is no child to wait for.
    int status = -1;
    if (m_pid > 0) {
        while (::waitpid(m_pid, &status, 0) < 0 && errno == EINTR) {
        }
        m_pid = -1;
    }
    return status;
}

std::map<int, Json> run_devhost(const std::vector<Json>& requests) {
    std::map<int, Json> answers;
    DevhostProcess devhost;
    if (!devhost.ok() || !devhost.wait_ready())
        return answers;
    for (const Json& request : requests)
        devhost.send(request);
    // Requests without an id are sent but not waited for. An id whose answer does not come in time
    // is absent from the result.
    for (const Json& request : requests) {
        if (!request.contains("id"))
            continue;
        const int id = request["id"].get<int>();
        if (auto line = devhost.answer(id))
            answers[id] = *line;
    }
    devhost.finish();
    return answers;
}

pid_t ended_process_id() {
    pid_t pid = ::fork();
    // _exit skips exit handlers and the flushing of buffers copied from the parent, which would
    // otherwise happen in both processes.
    if (pid == 0)
        ::_exit(0);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return pid;
}

}  // namespace velmor::testing
