// Reading files the page names, and exporting through the save dialog.

#include "support/base64.hpp"
#include "support/harness.hpp"
#include "support/service_fixture.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <sys/stat.h>

namespace {

using velmor::Json;
using velmor::testing::Answer;
using velmor::testing::read_text;
using velmor::testing::write_text;

// Runs the read_file_text, read_file_base64 and export_file commands through the harness and
// checks both the JSON answer and the state of the disk. Tests on this fixture create their input
// in a temporary home and pass its path as the command argument. Export tests work in two stages:
// the command answers first, and the file is written when the callback given to the dialog service
// receives a path. The derived fixture puts in a dialog service that holds those callbacks, so a
// test can look at the folder between the two stages.
class UserFiles : public ::testing::Test {
protected:
    std::string make(const std::string& name, const std::string& content) {
        auto path = home.path() / name;
        write_text(path, content);
        return path.string();
    }
    Answer read(const char* command, const std::string& path) { return harness.call(command, {{"path", path}}); }

    velmor::testing::TempHome home;
    velmor::testing::Harness harness;
};

TEST_F(UserFiles, ReadLimitsHoldAtTheLimitAndOneBytePast) {
    // 8 × 1024 × 1024 bytes; a file of exactly this size is still accepted, and one byte more is
    // refused.
    constexpr std::size_t text_limit = 8388608;
    constexpr std::size_t base64_limit = 12582912;
    struct Case {
        const char* command;
        std::size_t size;
        // No value means the read must succeed; otherwise this is the exact error text.
        std::optional<std::string> refusal;
    } cases[] = {
        {"read_file_text", text_limit, std::nullopt},
        {"read_file_text", text_limit + 1, "文件过大（超过 8MB）"},
        {"read_file_base64", base64_limit, std::nullopt},
        {"read_file_base64", base64_limit + 1, "文件过大（超过 12MB）"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.command) + " " + std::to_string(c.size));
        std::string content(c.size, 'a');
        Answer answer = read(c.command, make("big", content));
        if (c.refusal) {
            EXPECT_FALSE(answer.ok);
            EXPECT_EQ(answer.error(), *c.refusal);
        } else {
            // Stops here on a refusal, because get_ref below throws when the value is not a
            // string.
            ASSERT_TRUE(answer.ok) << answer.error();
            const std::string& value = answer.value.get_ref<const std::string&>();
            // Comparing inside EXPECT_TRUE keeps a mismatch from printing megabytes of content.
            // The command is wrapped in std::string so that == compares text and not pointers.
            EXPECT_TRUE(value == (std::string(c.command) == "read_file_text" ? content : velmor::base64_encode(content)));
        }
    }
}

// Accepted text comes back byte for byte, so a leading mark and CRLF line ends survive; invalid
// input is refused as a whole, with no replacement characters.
TEST_F(UserFiles, ReadFileTextKeepsTheBytesAndRefusesWhatIsNotUtf8) {
    struct Case {
        std::string content;
        std::optional<std::string> text;  // nothing: refused as not UTF-8
    } cases[] = {
        {"\xEF\xBB\xBFwith mark\r\n", "\xEF\xBB\xBFwith mark\r\n"},  // the mark stays
        {"中文 ok", "中文 ok"},
        {"", ""},
        {"\xD6\xD0\xCE\xC4", std::nullopt},            // GBK
        {"\xFF\xFEh\0i\0", std::nullopt},              // UTF-16
        {"\xED\xA0\x80", std::nullopt},                // a surrogate
        {"\xC0\xAF", std::nullopt},                    // overlong
        {"abc\xE4\xB8", std::nullopt},                 // cut short
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.content);
        Answer answer = read("read_file_text", make("t.txt", c.content));
        if (c.text) {
            ASSERT_TRUE(answer.ok) << answer.error();
            EXPECT_EQ(answer.value, *c.text);
        } else {
            EXPECT_FALSE(answer.ok);
            EXPECT_EQ(answer.error(), "文件不是有效的 UTF-8 文本");
        }
    }
}

TEST_F(UserFiles, ReadFileBase64OfAnEmptyFileIsEmpty) {
    Answer answer = read("read_file_base64", make("empty", ""));
    ASSERT_TRUE(answer.ok);
    EXPECT_EQ(answer.value, "");
    // The explicit length keeps the leading NUL, which would otherwise end the string. The bits
    // 00000000 11111111 00010000 regroup into sixes as 0, 15, 60, 16, which base64 writes as A, P,
    // 8, Q.
    answer = read("read_file_base64", make("bin", std::string("\0\xff\x10", 3)));
    EXPECT_EQ(answer.value, "AP8Q");
}

TEST_F(UserFiles, OnlyRegularFilesAreRead) {
    auto fifo = home.path() / "fifo";
    // An assertion, since without the pipe its case would only repeat the missing-file one.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    struct Case {
        std::string path;
        std::string message;
    } cases[] = {
        {(home.path() / "missing").string(), "读取文件失败：No such file or directory"},
        {home.path().string(), "读取文件失败：Is a directory"},
        {fifo.string(), "读取文件失败：not a regular file"},  // no waiting for a writer
        {"/dev/zero", "读取文件失败：not a regular file"},       // no endless read
        {std::string("/etc/hostname\0.txt", 18), "读取文件失败：file name contains a NUL byte"},
    };
    for (const char* command : {"read_file_text", "read_file_base64"}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(command) + " " + c.path);
            Answer answer = read(command, c.path);
            EXPECT_FALSE(answer.ok);
            EXPECT_EQ(answer.error(), c.message);
        }
    }
}

// The regular-file rule applies to what a link points at, not to the link itself.
TEST_F(UserFiles, ReadFileFollowsLinks) {
    std::string target = make("target.txt", "through the link");
    std::filesystem::create_symlink(target, home.path() / "link.txt");
    EXPECT_EQ(read("read_file_text", (home.path() / "link.txt").string()).value, "through the link");
}

// A save dialog that stays open until the test answers it.
class DeferredDialogs : public velmor::host::DialogService {
public:
    // Returns without calling done, so the command has to answer before any choice is made. The
    // request and its callback are appended together and share an index.
    void save_file(velmor::host::SaveDialogOptions request,
                   std::function<void(std::optional<std::string>)> done) override {
        requests.push_back(std::move(request));
        pending.push_back(std::move(done));
    }
    std::vector<velmor::host::SaveDialogOptions> requests;
    std::vector<std::function<void(std::optional<std::string>)>> pending;
};

class ExportFile : public UserFiles {
protected:
    // Runs after the members are constructed and before the test body, so every export in these
    // tests reaches the deferred dialogs.
    void SetUp() override { harness.services.dialogs = &dialogs; }
    DeferredDialogs dialogs;
};

TEST_F(ExportFile, AnswersNullAtOnceAndWritesOnceTheUserHasChosen) {
    // Differs from the suggested name below, which shows that the path passed to the callback
    // decides where the file goes.
    auto target = home.path() / "report.xlsx";
    Answer answer = harness.call("export_file", {{"defaultName", "成绩.xlsx"}, {"base64Data", velmor::base64_encode("PK\x03\x04 data")}});
    ASSERT_TRUE(answer.ok) << answer.error();
    EXPECT_EQ(answer.value, nullptr);
    ASSERT_EQ(dialogs.requests.size(), 1u);
    EXPECT_EQ(dialogs.requests[0].name, "成绩.xlsx");
    ASSERT_EQ(dialogs.requests[0].filters.size(), 1u);
    EXPECT_EQ(dialogs.requests[0].filters[0].name, "Excel 工作簿");
    EXPECT_EQ(dialogs.requests[0].filters[0].extensions, std::vector<std::string>{"xlsx"});
    EXPECT_FALSE(std::filesystem::exists(target));  // nothing before the user answers

    // At 30 bytes the old content is longer than the 9 exported ones, so a write that did not
    // truncate would leave a tail and fail the comparison.
    write_text(target, "an older file that is replaced");
    dialogs.pending[0](target.string());
    // Read straight after the callback returns, so the write must be finished by then. A missing
    // file becomes empty text and fails the comparison.
    EXPECT_EQ(read_text(target).value_or(""), "PK\x03\x04 data");
}

TEST_F(ExportFile, UsesTheGivenFilterAndWritesEmptyContentForBadBase64) {
    // In order: data after the padding, missing padding, a space inside, and non-zero spare bits.
    // For the last, "cGs=" is the proper form of "pk"; t is 101101 where s is 101100, and its two
    // low bits belong to no byte.
    for (const char* data : {"cGs=x", "cGs", "cG s=", "cGt="}) {
        SCOPED_TRACE(data);
        // Emptied each round so that index 0 is the dialog of the current input.
        dialogs.requests.clear();
        dialogs.pending.clear();
        Answer answer = harness.call("export_file", {{"defaultName", "t.json"}, {"base64Data", data},
                                                     {"filterName", "主题"}, {"filterExts", {"json", "txt"}}});
        ASSERT_TRUE(answer.ok);
        ASSERT_EQ(dialogs.requests.size(), 1u);
        EXPECT_EQ(dialogs.requests[0].filters[0].name, "主题");
        EXPECT_EQ(dialogs.requests[0].filters[0].extensions, (std::vector<std::string>{"json", "txt"}));
        auto target = home.path() / "out.json";
        dialogs.pending[0](target.string());
        // Checked first because file_size throws for a missing file; bad data must still produce a
        // file, with nothing in it.
        ASSERT_TRUE(std::filesystem::exists(target));
        EXPECT_EQ(std::filesystem::file_size(target), 0u);
    }
}

TEST_F(ExportFile, CancelLeavesNoTraceAndAFailedWriteIsSilent) {
    // Null filter arguments are accepted just like omitted ones.
    Answer answer = harness.call("export_file", {{"defaultName", "a.xlsx"}, {"base64Data", "eA=="},
                                                 {"filterName", nullptr}, {"filterExts", nullptr}});
    ASSERT_TRUE(answer.ok);
    dialogs.pending[0](std::nullopt);
    // The whole home must be empty, so a temporary file left by a cancelled export would fail too.
    EXPECT_TRUE(std::filesystem::is_empty(home.path()));

    answer = harness.call("export_file", {{"defaultName", "a.xlsx"}, {"base64Data", "eA=="}});
    // Index 1, as the cancelled dialog still holds index 0. The parent folder is missing: the
    // callback must return without throwing and must not create it.
    dialogs.pending[1]((home.path() / "no-such-folder" / "a.xlsx").string());
    EXPECT_FALSE(std::filesystem::exists(home.path() / "no-such-folder"));
}

TEST_F(ExportFile, RefusesIllTypedArguments) {
    // The second extension is a number, and one bad element refuses the whole call before a dialog
    // opens.
    Answer answer = harness.call("export_file", {{"defaultName", "a"}, {"base64Data", ""}, {"filterExts", {"x", 1}}});
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.error(), "invalid args `filterExts` for command `export_file`: invalid type: integer `1`, expected a string");
    EXPECT_TRUE(dialogs.requests.empty());
}

// Built on the base fixture, so the harness keeps its own dialog service, which takes its answer
// from save_answer.
TEST_F(UserFiles, ExportFileThroughTheHarnessDialogWritesWhenAnswered) {
    auto target = home.path() / "saved.bin";
    // Captures target by reference, so target has to outlive the call.
    harness.app.save_answer = [&] { return std::optional<std::string>(target.string()); };
    Answer answer = harness.call("export_file", {{"defaultName", "saved.bin"}, {"base64Data", "AAEC"}});
    ASSERT_TRUE(answer.ok);
    EXPECT_EQ(answer.value, nullptr);
    // The length of 3 is needed because the expected content starts with a NUL.
    EXPECT_EQ(read_text(target).value_or(""), std::string("\0\1\2", 3));
}

}  // namespace
