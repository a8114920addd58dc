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

struct Command {
    std::string_view name;
    Mode mode;
    Wrapper wrapper;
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
