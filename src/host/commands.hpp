#pragma once

#include "host/args.hpp"

#include <span>
#include <string_view>

namespace velmor::host {

enum class Mode {
    Task,        // a task on the pool; the body may block
    MainThread,  // at once, on the thread that delivered the call
};

// One wrapper: decodes its values in order, calls the body and turns the
// body's value into the page's JSON, or returns the refusal or the body's
// CommandError text.
using Wrapper = Result<Json> (*)(const Args& args);

// Whether a command works in the data directory. One that does holds a
// pass of it for its whole run, taken when the call arrives; during a move
// of the data directory its call waits, without a worker, until the move has
// ended. Commands that wait on the network take their pass only around
// their own writes, so a move never waits for a transfer.
enum class Folder {
    Untouched,
    Used,
};

struct Command {
    std::string_view name;
    Mode mode;
    Wrapper wrapper;
    Folder folder = Folder::Untouched;
};

std::span<const Command> command_table();

// Result conversions shared by the rows.
inline Json nothing() { return Json(nullptr); }
template <class T>
Json optional_json(const std::optional<T>& value) {
    return value ? Json(*value) : Json(nullptr);
}
const Command* find_command(std::string_view name);

// Runs one wrapper and answers the call; an exception escaping a body ends
// this call only, with a rejection.
void run_command(const Command& command, Services& services, const Call& call);

}  // namespace velmor::host
