#pragma once

// Reading a file the user names: only regular files (a FIFO would block the
// reader forever, a device could fill memory), and never more than a limit.

#include "support/result.hpp"

#include <cstdint>
#include <string>

namespace velmor::platform {

struct BoundedRead {
    std::string content;     // the whole file; empty when it is over the limit
    bool over_limit = false; // the file holds more than the limit
};

// Reads the file at the path (links followed). Fails with the system's
// description when it cannot be opened or read, when it is not a regular
// file, or when the path holds a NUL byte. A file whose size is above the
// limit when it is opened is not read at all; one that grows past the limit
// while it is read is read up to one byte beyond it.
Result<BoundedRead> read_regular_file(const std::string& path, std::uint64_t limit);

}  // namespace velmor::platform
