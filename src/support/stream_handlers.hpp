#pragma once

// Where the body of a streamed download goes: the session's client calls
// these, and the packages and the updater of the local data provide them.
// on_head runs once the head of the final answer has arrived (after
// redirects), with its status and declared length; on_data receives the body
// in pieces. Either returns false to stop the transfer.

#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

namespace velmor {

struct StreamHandlers {
    std::function<bool(long status, std::optional<std::uint64_t> content_length)> on_head;
    std::function<bool(std::string_view piece)> on_data;
};

}  // namespace velmor
