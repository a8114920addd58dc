#pragma once

// The real velmor-devhost as a child process: the client's start-up and
// command layer without windows, one JSON line per request on its standard
// input and per answer on its standard output. It inherits the environment,
// so HOME and XDG_* as TempHome set them decide where its data lives.

#include "support/json.hpp"

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

namespace velmor::testing {

class DevhostProcess {
public:
    // Starts the devhost; ok() tells whether it runs.
    DevhostProcess();
    // Kills it if it still runs.
    ~DevhostProcess();
    DevhostProcess(const DevhostProcess&) = delete;
    DevhostProcess& operator=(const DevhostProcess&) = delete;

    bool ok() const { return m_pid > 0; }
    pid_t pid() const { return m_pid; }

    // Waits for the line that ends its start-up; false when none came.
    bool wait_ready(std::chrono::milliseconds timeout = std::chrono::seconds(60));
    void send(const Json& request);
    // The answer with this id (other lines are passed over), or nothing when
    // none came in time.
    std::optional<Json> answer(int id, std::chrono::milliseconds timeout = std::chrono::seconds(60));
    // The first line that is an object with this member (answers passed
    // over are kept), or nothing when none came in time.
    std::optional<Json> line_with(std::string_view member, std::chrono::milliseconds timeout = std::chrono::seconds(60));
    // Kills it at once (SIGKILL) and reaps it.
    void kill_now();
    // Closes its input, which ends it once its calls have answered, and
    // reaps it; returns its exit status as waitpid gives it.
    int finish();

private:
    std::optional<Json> next_line(std::chrono::steady_clock::time_point deadline);

    pid_t m_pid = -1;
    int m_input = -1;
    int m_output = -1;
    std::string m_pending;
    std::map<int, Json> m_answers;
};

// Sends the requests to a fresh devhost and returns its answers by id.
std::map<int, Json> run_devhost(const std::vector<Json>& requests);

// The id of a process that has ended and been reaped, for records that name
// the process that wrote them.
pid_t ended_process_id();

}  // namespace velmor::testing
