// The backend commands the page may call, one row each: name, where it runs,
// and its wrapper, which decodes the page's arguments in order (injected
// values first) and converts the body's result. A name that is not here is
// answered "Command {} not found".

#include "host/commands.hpp"

#include <vector>

namespace velmor::host {

namespace {

const std::vector<Command> kCommands = {
};

}  // namespace

std::span<const Command> command_table() { return kCommands; }

}  // namespace velmor::host
