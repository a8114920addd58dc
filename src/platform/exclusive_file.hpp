#pragma once

// Files that must be new: created with O_EXCL and O_NOFOLLOW, so that a name
// that is already taken (by a file, a folder or a link planted there) is
// never opened, followed or truncated.

#include "support/result.hpp"
#include "support/unique_fd.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string_view>

namespace velmor::platform {

namespace fs = std::filesystem;

// Its descriptor is closed when it goes; the file itself stays unless
// discard() was called. It moves, and is never copied.
class ExclusiveFile {
public:
    // Creates the file named by name_for(0), or, while that name is taken,
    // name_for(1), name_for(2), ... up to `attempts` names. On failure the
    // error is the system's description.
    static Result<ExclusiveFile> create(const std::function<fs::path(int attempt)>& name_for,
                                        int attempts = 100, unsigned mode = 0600);

    const fs::path& path() const { return m_path; }
    int descriptor() const { return m_fd.get(); }

    Result<void> write_all(std::string_view data);
    // Flushes to the disk; a failure here is the caller's to ignore or report.
    Result<void> sync();
    Result<void> close();
    // Closes and removes the file, ignoring errors.
    void discard();

private:
    ExclusiveFile(UniqueFd fd, fs::path path) : m_fd(std::move(fd)), m_path(std::move(path)) {}

    UniqueFd m_fd;
    fs::path m_path;
};

enum class NewFile { Written, NameTaken };

// Writes a whole file under a name that must not exist yet. The content goes
// to a private temporary name first and is linked to the final name in one
// step, so that readers never see half a file and two writers of one name
// cannot both succeed: the loser gets NameTaken. Anything at the name (a
// dangling link included) counts as taken. Where the file system has no hard
// links (FAT, exFAT) the name is claimed empty first and the finished file
// renamed over the claim.
Result<NewFile> write_file_new(const fs::path& path, std::string_view content);

}  // namespace velmor::platform
