#pragma once

// The framework's guard at the C frames of GLib, GTK and WebKit. A callback
// those libraries make into our C++ runs through run_guarded whatever work
// of others it carries out: a main-loop task, an event listener, a dialog's
// completion, a bridge post, the set-up step, the host's notices that a
// window went or its page has drawn, a resize told to the page. An exception
// that unwound through their frames would leave them in a state nobody can
// rely on, when it did not end the process outright. The handlers that run
// only a few lines of the framework's own (navigation policy, the schemes'
// answers) are written not to throw and answer every request themselves.
//
// It is the last resort, not the place where failures are answered. What a
// command body throws is turned into the page's answer by the command
// wrapper (run_command in host/dispatch.cpp, "the one place that catches"
// for commands), and what goes wrong while the bridge routes one of its own
// operations is refused by the router (host/bridge.cpp). What still reaches
// this guard has nobody left to tell, so it stops here; a caller that has
// someone to tell (the set-up step, whose failure is fatal) reads what it
// said from the result.

#include <exception>
#include <optional>
#include <string>
#include <utility>

namespace velmor::framework {

namespace detail {

inline std::optional<std::string> thrown_text(const char* what) noexcept {
    try {
        return std::string(what ? what : "");
    } catch (...) {
        return std::string();
    }
}

}  // namespace detail

// Runs body. Nothing when it returned; when it threw, what the exception
// said (its what(), or an empty text for one that is no std::exception).
template <class Body>
std::optional<std::string> run_guarded(Body&& body) noexcept {
    try {
        std::forward<Body>(body)();
        return std::nullopt;
    } catch (const std::exception& error) {
        return detail::thrown_text(error.what());
    } catch (...) {
        return detail::thrown_text(nullptr);
    }
}

}  // namespace velmor::framework
