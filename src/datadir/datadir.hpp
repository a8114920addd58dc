#pragma once

// The data directory: which folder it is, and the gate that orders its uses
// against its moves. Both the session and the local data build on it; the
// moves themselves are local's.

#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace velmor::datadir {

// ---- Which folder ----------------------------------------------------------

// The current data directory, resolved once per process on first use: the
// portable "data" folder beside the executable, else the folder recorded in
// "location.json" of the default folder, else the default folder. It stays
// the same while the caller holds a DataPass (below).
std::filesystem::path current_data_dir();

// The default folder ("VelmorClientWeb" in the roaming data folder), computed
// afresh on each call; not created here.
std::filesystem::path default_data_dir();

// "location.json" in the default folder, wherever the data directory is.
std::filesystem::path location_file_path();

// The folder recorded in "location.json", when it holds a string "dir".
std::optional<std::string> read_location_file();

// The start-up choice, without side effects: the portable folder when
// executable_dir/"data" is a directory, else the recorded folder when it is
// an absolute path naming a directory, else the default folder.
std::filesystem::path choose_data_dir(const std::optional<std::filesystem::path>& executable_dir,
                                      const std::optional<std::string>& recorded_dir);

// True when the data directory is the portable folder beside the executable.
bool is_portable_mode();

// Replaces the current data directory; only a move of it calls this, with
// the gate closed.
void replace_data_dir(const std::filesystem::path& dir);

// Paths compared element by element: repeated separators, "." elements and a
// trailing separator do not count; every element compares exactly.
bool same_path(const std::filesystem::path& a, const std::filesystem::path& b);
// True when b's elements are the first elements of a (a path starts with
// itself).
bool starts_with(const std::filesystem::path& a, const std::filesystem::path& b);

// Forgets the resolved data directory (and any executable folder set below)
// so that the next use resolves it again from the current environment. Only
// tests call it: each test gets its own HOME and XDG folders.
void reset_data_dir_for_tests();

// Makes the resolution and the portable test see this folder as the one that
// holds the executable (nothing: no executable folder), and forgets the
// resolved data directory. Cleared by reset_data_dir_for_tests.
void set_executable_dir_for_tests(std::optional<std::filesystem::path> folder);

// ---- The gate --------------------------------------------------------------

// Every use of the data directory holds a pass while it resolves the data
// directory and works in it; a move of the data directory waits for the
// passes already held, and passes asked for during a move wait until it has
// ended, so that they find the folder that is current afterwards. A thread
// may take passes inside its own (nested uses never wait). A pass is never
// held across a wait on the network or the page.
class DataPass {
public:
    DataPass();
    ~DataPass();
    DataPass(const DataPass&) = delete;
    DataPass& operator=(const DataPass&) = delete;

    struct Adopted {};
    // Takes over a pass counted for this thread's task by run_with_data_pass.
    explicit DataPass(Adopted);

private:
    bool m_outermost = false;
};

// Runs the task under a pass, through `spawn`: at once when no move is under
// way, else once the move has ended, without a thread waiting meanwhile.
// The pass counts from this call, so a move that begins later waits for the
// task.
void run_with_data_pass(std::function<void()> task, const std::function<void(std::function<void()>)>& spawn);

// The gate closed for a move of the data directory: taken once the passes
// already held have ended, opened again when it goes. Nothing when the
// calling thread holds a pass itself (it would wait for itself).
class MoveHold {
public:
    static std::optional<MoveHold> take();
    MoveHold(MoveHold&& other) noexcept;
    MoveHold& operator=(MoveHold&&) = delete;
    ~MoveHold();
    // Runs the test seam after an entry has moved.
    void step(std::size_t moved, std::size_t total) const;

private:
    MoveHold() = default;
    bool m_held = true;
};

// Test seams: a step run after each entry that a move of the data directory
// has moved (with the gate closed, on the moving thread), and the number of
// uses waiting for a move to end.
void set_move_step_hook_for_tests(std::function<void(std::size_t moved, std::size_t total)> hook);
std::size_t calls_waiting_for_move_for_tests();

}  // namespace velmor::datadir
