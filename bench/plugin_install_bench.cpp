// plugin_install against `unzip -q` of the same archive into an empty folder,
// for a package of 2,000 small files and one holding a single 30 MiB file.
// Each iteration installs into a clean plugins folder (the previous version
// is removed outside the timing), as unzip unpacks into an empty one.

#include "local/local.hpp"
#include "support/zip_builder.hpp"

#include <benchmark/benchmark.h>

#include <spawn.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <random>

// Builds each package once in a fresh temporary folder, then times two ways of unpacking it: the
// client's installer, called in process, and the unzip program, run as a child. Both benchmark
// bodies get their zip from archive(), which calls work_dir(); the first such call also points
// HOME and the XDG variables into the temporary folder, so it has to come before plugins_dir() is
// used and its folder deleted. A failed install is reported as a skipped run, a failed unzip
// aborts the process, and main removes the temporary folder at the end.
extern char** environ;

namespace {

namespace fs = std::filesystem;
using velmor::testing::ZipEntry;

fs::path work_dir() {
    static const fs::path dir = [] {
        // mkdtemp writes the final name over the six X characters in place, so it needs a writable
        // string of our own.
        std::string pattern = (fs::temp_directory_path() / "velmor-bench-XXXXXX").string();
        fs::path made = ::mkdtemp(pattern.data());
        ::setenv("HOME", made.c_str(), 1);
        ::setenv("XDG_DATA_HOME", (made / "data").c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (made / "config").c_str(), 1);
        return made;
    }();
    return dir;
}

// Text that compresses about as well as minified script does.
std::string script_like(std::mt19937& random, std::size_t size) {
    static const char* words[] = {"function", "return", "const", "let", "=>", "{", "}", "(", ")", ";",
                                  "this",     "value",  "if",    "else", "for", "0", "1", "null", ".", "x"};
    std::string text;
    // The loop ends at most 8 characters past size (one short of it, plus the 8 letters of
    // "function" and a separator), so the 16 spare ones avoid a reallocation; resize then cuts the
    // overshoot.
    text.reserve(size + 16);
    while (text.size() < size) {
        text += words[random() % (sizeof words / sizeof *words)];
        text += (random() % 7 == 0) ? '\n' : ' ';
    }
    text.resize(size);
    return text;
}

std::string manifest() {
    return R"({"entry":"main.js","format":"velmor-plugin","id":"bench-plugin","version":"1.0.0"})";
}

fs::path archive(const std::string& kind) {
    const fs::path path = work_dir() / (kind + ".zip");
    if (fs::exists(path))
        return path;
    // The fixed seed gives the same contents and sizes on each run, so that separate runs can be
    // compared.
    std::mt19937 random(42);
    std::vector<ZipEntry> entries = {ZipEntry::file("manifest.json", manifest()), ZipEntry::file("main.js", "")};
    if (kind == "small_files") {
        // Spreads the files over 40 folders of 50, each file 200 to 3,199 bytes long; number 83
        // becomes lib/d3/f83.js.
        for (int i = 0; i < 2000; ++i)
            entries.push_back(ZipEntry::file("lib/d" + std::to_string(i % 40) + "/f" + std::to_string(i) + ".js",
                                             script_like(random, 200 + random() % 3000)));
    } else {
        entries.push_back(ZipEntry::file("big.js", script_like(random, 30u * 1024 * 1024)));
    }
    velmor::testing::write_zip(path, entries);
    return path;
}

void run_unzip(const fs::path& zip, const fs::path& into) {
    std::string z = zip.string(), d = into.string();
    char unzip[] = "unzip", quiet[] = "-q", dest[] = "-d";
    char* argv[] = {unzip, quiet, z.data(), dest, d.data(), nullptr};
    pid_t pid = 0;
    if (posix_spawnp(&pid, "unzip", nullptr, nullptr, argv, environ) != 0)
        std::abort();
    int status = 0;
    ::waitpid(pid, &status, 0);
    // Without this check an unzip that stopped early would count as a quick one.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        std::abort();
}

void BM_PluginInstall(benchmark::State& state, const std::string& kind) {
    const fs::path zip = archive(kind);
    for (auto _ : state) {
        state.PauseTiming();
        fs::remove_all(velmor::local::plugins_dir());
        state.ResumeTiming();
        auto result = velmor::local::plugin_install(zip.string());
        if (!result.ok()) {
            state.SkipWithError(result.error().message.c_str());
            break;
        }
    }
}

void BM_Unzip(benchmark::State& state, const std::string& kind) {
    const fs::path zip = archive(kind);
    const fs::path into = work_dir() / "unzipped";
    for (auto _ : state) {
        state.PauseTiming();
        fs::remove_all(into);
        fs::create_directories(into);
        state.ResumeTiming();
        run_unzip(zip, into);
    }
}

// Wall time, because unzip works in a child process whose CPU time is not part of the benchmark
// thread's.
BENCHMARK_CAPTURE(BM_PluginInstall, small_files, std::string("small_files"))->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_Unzip, small_files, std::string("small_files"))->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_PluginInstall, one_big_file, std::string("one_big_file"))->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_Unzip, one_big_file, std::string("one_big_file"))->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::error_code ignored;
    fs::remove_all(work_dir(), ignored);
    return 0;
}
