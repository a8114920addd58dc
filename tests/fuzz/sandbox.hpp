#pragma once

// The sandbox every fuzz target runs in: a fresh temporary folder that holds
// HOME and the XDG folders (so the data folder, the protection key and every
// store the core writes lie inside it), emptied between inputs and removed
// at exit. Nothing reaches the user's files or a real service.

#include "support/json.hpp"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>

namespace velmor::fuzz {

namespace fs = std::filesystem;

// Creates the sandbox and points the environment at it. Call once, from
// LLVMFuzzerInitialize.
void enter_sandbox();

// The sandbox's own folder; HOME is root()/"home".
const fs::path& root();

// Empties HOME (the data folder, the key, everything) and forgets the
// resolved data folder, so each input starts from the same state.
void reset_home();

// True when `path`, made lexically normal, lies inside the sandbox and has
// no ".." element left.
bool inside_sandbox(const fs::path& path);

// Every entry below `folder` (links not followed), relative to it, with the
// bytes of regular files and the target of links; folders map to "/".
std::map<std::string, std::string> snapshot(const fs::path& folder);

// Writes bytes to a file, creating its folder.
void write_bytes(const fs::path& path, std::string_view bytes);

// Ends the run with a message when a check fails: libFuzzer saves the input
// that made it. A check whose text the file named by VELMOR_FUZZ_HELD holds
// back (a line "check: <text>") is not enforced: it guards a fault whose mend
// has not landed yet.
[[noreturn]] void fail(std::string_view what);
bool is_held(std::string_view what);
inline void check(bool condition, std::string_view what) {
    if (!condition && !is_held(what))
        fail(what);
}

// Reads the input front to back: a byte, a length-prefixed piece, the rest.
class Input {
public:
    Input(const std::uint8_t* data, std::size_t size)
        : m_text(reinterpret_cast<const char*>(data), size) {}
    std::uint8_t byte() {
        if (m_text.empty())
            return 0;
        auto b = static_cast<std::uint8_t>(m_text.front());
        m_text.remove_prefix(1);
        return b;
    }
    // A piece up to the next occurrence of `separator` (not included), or
    // the rest.
    std::string_view until(char separator) {
        std::size_t at = m_text.find(separator);
        std::string_view piece = m_text.substr(0, at);
        m_text.remove_prefix(at == std::string_view::npos ? m_text.size() : at + 1);
        return piece;
    }
    // A piece whose length is the next byte (cut short at the end).
    std::string_view piece() {
        std::size_t length = byte();
        std::string_view piece = m_text.substr(0, length);
        m_text.remove_prefix(piece.size());
        return piece;
    }
    std::string_view rest() {
        std::string_view piece = m_text;
        m_text = {};
        return piece;
    }
    bool empty() const { return m_text.empty(); }

private:
    std::string_view m_text;
};

}  // namespace velmor::fuzz
