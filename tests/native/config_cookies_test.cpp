// The server address in "config.json" and the login cookies in
// "cookies.json", sealed with the platform's data protection.

#include "platform/protect.hpp"
#include "support/base64.hpp"
#include "support/service_fixture.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

using velmor::Json;
using velmor::testing::Answer;
using velmor::testing::HttpReply;
using velmor::testing::HttpRequest;
namespace session = velmor::session;
namespace platform = velmor::platform;

// Starts the state without an explicit server address, so that the address in use comes from
// config.json or, failing that, from the built-in default.
class Config : public velmor::testing::ServiceTest {
protected:
    void SetUp() override { start_state(std::nullopt); }
};

TEST_F(Config, DefaultOriginIsAnHttpsBuildSetting) {
    const std::string origin = session::default_base_url();
    EXPECT_EQ(origin.rfind("https://", 0), 0u) << origin;
    // Compares the whole object, so a new member in the answer of get_config has to be added here
    // too.
    EXPECT_EQ(call("get_config").value, (Json{{"base_url", origin}, {"version", "2.3.4"}}));
    EXPECT_EQ(session::base_url(*state), origin);
}

// The address is taken as it stands, with no trimming and no check that it is a URL. Anything
// else, including a file that is not strict JSON, falls back to the default instead of reporting
// an error.
TEST_F(Config, StoredAddressIsUsedOnlyWhenItIsANonEmptyString) {
    const std::string origin = session::default_base_url();
    struct Case {
        std::string file;
        std::string expected;
    } cases[] = {
        {R"({"base_url":"http://exam.local:8080/"})", "http://exam.local:8080/"},
        {R"({"base_url":" http://spaced "})", " http://spaced "},  // unchanged, blanks and all
        {R"({"base_url":"not a url","other":1})", "not a url"},
        {R"({"base_url":""})", origin},
        {R"({"base_url":5})", origin},
        {R"({"base_url":null})", origin},
        {R"({"other":"x"})", origin},
        {R"(["http://x"])", origin},
        {R"({"base_url":"http://x"} trailing)", origin},
        {"\xEF\xBB\xBF{\"base_url\":\"http://bom\"}", origin},
        {"{\"base_url\":\"http://x\xff\"}", origin},  // not UTF-8
        {"", origin},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        write_data_file("config.json", c.file);
        // The state was started before this file was written, so the answer shows that get_config
        // reads the file anew on each call.
        EXPECT_EQ(call("get_config").value["base_url"], c.expected);
        // The state picks up the stored address only when it starts, hence the restart before
        // base_url is checked.
        start_state(std::nullopt);  // start-up reads the same rule
        EXPECT_EQ(session::base_url(*state), c.expected);
    }
}

TEST_F(Config, SetBaseUrlChangesStateAndFileAndDropsOtherMembers) {
    write_data_file("config.json", R"({"base_url":"http://old","theme":"dark"})");
    // Port, path and trailing slash must be kept. The file is rewritten with base_url alone, so
    // "theme" is gone afterwards.
    ASSERT_TRUE(call("set_base_url", {{"baseUrl", "http://new.example:81/api/"}}).ok);
    EXPECT_EQ(session::base_url(*state), "http://new.example:81/api/");
    EXPECT_EQ(read_data_file("config.json"), R"({"base_url":"http://new.example:81/api/"})");
    EXPECT_EQ(call("get_config").value["base_url"], "http://new.example:81/api/");

    // The empty text stands for the default origin, which is then written.
    ASSERT_TRUE(call("set_base_url", {{"baseUrl", ""}}).ok);
    EXPECT_EQ(session::base_url(*state), session::default_base_url());
    // The default is stored spelled out, not as an empty text.
    EXPECT_EQ(read_data_file("config.json"), R"({"base_url":")" + session::default_base_url() + "\"}");
}

TEST_F(Config, SetBaseUrlStillChangesTheStateWhenTheFileCannotBeWritten) {
    // A directory under the file's name makes the write fail.
    std::filesystem::create_directories(data_dir() / "config.json");  // a folder in the way
    Answer answer = call("set_base_url", {{"baseUrl", "http://elsewhere"}});
    // The failed write is not reported to the caller: the command succeeds with null, and the new
    // address holds in memory only.
    EXPECT_TRUE(answer.ok);
    EXPECT_EQ(answer.value, nullptr);
    EXPECT_EQ(session::base_url(*state), "http://elsewhere");
}

// The two helpers seal and unseal cookies.json directly, without save_cookies or load_cookies.
// That way each command is checked against the stored form and not merely against the other
// command.
class Cookies : public velmor::testing::ServiceTest {
protected:
    // The payload text inside a cookies.json of the protected form.
    std::string unsealed_payload() {
        // A missing file is parsed as null, and at() then throws, which fails the test instead of
        // passing quietly.
        Json file = Json::parse(read_data_file("cookies.json").value_or("null"));
        auto sealed = velmor::base64_decode(file.at("data").get<std::string>());
        // ASSERT macros return without a value and so cannot be used in a function that returns a
        // string; EXPECT takes their place.
        EXPECT_TRUE(sealed.ok());
        auto plain = platform::unprotect_for_user(sealed.value());
        EXPECT_TRUE(plain.ok());
        // An empty text equals none of the payloads that the tests expect, so a failed unsealing
        // also fails the caller's comparison.
        return plain.ok() ? plain.value() : "";
    }

    // A failed ASSERT leaves only this helper. The calling test goes on, with cookies.json as it
    // was before.
    void write_protected(const std::string& payload) {
        auto sealed = platform::protect_for_user(payload);
        ASSERT_TRUE(sealed.ok());
        write_data_file("cookies.json",
                        velmor::write_json_compact(Json{{"alg", "dpapi"}, {"data", velmor::base64_encode(sealed.value())}}));
    }
};

TEST_F(Cookies, SaveWritesTheSealedFileFormAndLoadReadsItBack) {
    ASSERT_TRUE(call("save_cookies", {{"cookies", {{"remember_token", "r-secret-123"}, {"PHPSESSID", "p-secret-456"}}}}).ok);
    std::string file = read_data_file("cookies.json").value_or("");
    Json parsed = Json::parse(file);
    // Fixes "alg" as the first member, with "data" directly after it; the size check below rules
    // out a third.
    EXPECT_EQ(file.rfind(R"({"alg":"dpapi","data":")", 0), 0u) << file;
    EXPECT_EQ(parsed.size(), 2u);
    EXPECT_TRUE(velmor::base64_decode(parsed["data"].get<std::string>()).ok());
    // Nothing of the cookies is readable on disk.
    EXPECT_EQ(file.find("secret"), std::string::npos);
    // Plain base64 would already hide the word "secret", so the encoded form of a value is
    // searched for as well.
    EXPECT_EQ(file.find(velmor::base64_encode("r-secret-123")), std::string::npos);
    // The payload wraps the cookies in "data" beside a version "v". Members are sorted by byte
    // value, which puts the capitals of PHPSESSID before remember_token.
    EXPECT_EQ(unsealed_payload(), R"({"data":{"PHPSESSID":"p-secret-456","remember_token":"r-secret-123"},"v":1})");
    EXPECT_EQ(call("load_cookies").value, (Json{{"PHPSESSID", "p-secret-456"}, {"remember_token", "r-secret-123"}}));
    // Saving touches neither the state's cookies nor the jar.
    EXPECT_TRUE(session::persisted_cookies(*state).empty());

    // An empty set of cookies is stored as such and loads as {}, which stays distinct from the
    // null of a missing or unreadable file.
    ASSERT_TRUE(call("save_cookies", {{"cookies", Json::object()}}).ok);
    EXPECT_EQ(unsealed_payload(), R"({"data":{},"v":1})");
    EXPECT_EQ(call("load_cookies").value, Json::object());
}

TEST_F(Cookies, TheKeyIsPrivateAndLivesOutsideTheDataDirectory) {
    // Saving comes first because it seals something, so the key must exist by the time the file is
    // examined.
    ASSERT_TRUE(call("save_cookies", {{"cookies", {{"PHPSESSID", "p"}}}}).ok);
    auto key = platform::protection_key_path();
    struct stat info {};
    ASSERT_EQ(::stat(key.c_str(), &info), 0);
    // The mask drops the file type bits from st_mode and leaves the permissions: read and write
    // for the owner, nothing for anyone else.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_EQ(info.st_size, 32);
    ASSERT_EQ(::stat(key.parent_path().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    // A relative path that begins with ".." leads out of the data directory, so copying that
    // directory does not take the key along.
    auto relative = std::filesystem::relative(key, data_dir());
    EXPECT_EQ(relative.string().rfind("..", 0), 0u) << key;
    EXPECT_EQ(key.string().rfind((home.path() / "config").string(), 0), 0u) << key;
}

// Only the exact text "dpapi" in "alg" selects the sealed form. With any other value, or none,
// "data" is returned as it is, whatever its type: a number, a text, or the array [1] that the
// braces {1} build. Every failure gives null.
TEST_F(Cookies, LoadFollowsTheFileRules) {
    struct Case {
        std::string file;
        Json expected;
    } cases[] = {
        {R"({"data":{"PHPSESSID":"p"}})", {{"PHPSESSID", "p"}}},  // the older plain form
        {R"({"data":3})", 3},
        {R"({"alg":"DPAPI","data":"abc"})", "abc"},  // not the exact name: plain form
        {R"({"alg":5,"data":[1]})", {1}},
        {R"({"x":1})", nullptr},
        {R"({"alg":"dpapi","data":"not base64!"})", nullptr},
        {R"({"alg":"dpapi","data":")" + velmor::base64_encode("garbage that is not sealed") + "\"}", nullptr},
        {R"({"alg":"dpapi","data":5})", nullptr},
        {R"({"alg":"dpapi"})", nullptr},
        {"[1]", nullptr},
        {"not json", nullptr},
        {"\xEF\xBB\xBF{\"data\":1}", nullptr},
        {"", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        write_data_file("cookies.json", c.file);
        Answer answer = call("load_cookies");
        // Even a broken file must not turn into a failed command; the caller sees success with
        // null.
        ASSERT_TRUE(answer.ok);
        EXPECT_EQ(answer.value, c.expected);
    }
    std::filesystem::remove(data_dir() / "cookies.json");
    EXPECT_EQ(call("load_cookies").value, nullptr);
}

// These rules apply after unsealing has worked. The value of "v" is not checked: 9 or no version
// at all loads the same. "data" has to be there, and the payload must be valid UTF-8 and strict
// JSON.
TEST_F(Cookies, SealedPayloadRules) {
    struct Case {
        std::string payload;
        Json expected;
    } cases[] = {
        {R"({"data":{"a":"1"}})", {{"a", "1"}}},  // without "v"
        {R"({"data":{"a":"1"},"v":9})", {{"a", "1"}}},
        {R"({"v":1})", nullptr},
        {R"("just text")", nullptr},
        {"{\"data\":\"\xff\"}", nullptr},  // not UTF-8
        {R"({"data":1} x)", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.payload);
        write_protected(c.payload);
        EXPECT_EQ(call("load_cookies").value, c.expected);
    }
}

TEST_F(Cookies, AFileSealedForAnotherUserOrMachineLoadsAsNull) {
    ASSERT_TRUE(call("save_cookies", {{"cookies", {{"PHPSESSID", "p"}}}}).ok);
    // Shows that the file loads under the right key; without this, the null below could have some
    // other cause.
    ASSERT_EQ(call("load_cookies").value, (Json{{"PHPSESSID", "p"}}));
    // Same data folder, another user's configuration folder (and so key).
    env.set("XDG_CONFIG_HOME", (home.path() / "other-user-config").string());
    // No restart is needed after the variable changes, so the key is looked up at the time of the
    // call.
    EXPECT_EQ(call("load_cookies").value, nullptr);
    // A damaged blob does not unseal either.
    env.set("XDG_CONFIG_HOME", (home.path() / "config").string());
    Json file = Json::parse(*read_data_file("cookies.json"));
    std::string sealed = velmor::base64_decode(file["data"].get<std::string>()).value();
    // Flips one bit in the middle. The length is unchanged and the blob is encoded again below, so
    // the base64 and the JSON are still valid and only unsealing can fail.
    sealed[sealed.size() / 2] ^= 1;
    write_data_file("cookies.json", velmor::write_json_compact(Json{{"alg", "dpapi"}, {"data", velmor::base64_encode(sealed)}}));
    EXPECT_EQ(call("load_cookies").value, nullptr);
}

TEST_F(Cookies, NothingIsWrittenWhenProtectionFails) {
    // An older plain file serves as the marker: any write, even of an empty file, would change it.
    write_data_file("cookies.json", R"({"data":{"PHPSESSID":"old"}})");
    // A configuration folder that cannot hold the key.
    velmor::testing::write_text(home.path() / "not-a-folder", "x");
    // The variable now names a regular file, so no folder or key can be created beneath it.
    env.set("XDG_CONFIG_HOME", (home.path() / "not-a-folder").string());
    // The command reports success although nothing was stored. In particular, the new cookies are
    // not written unsealed instead.
    ASSERT_TRUE(call("save_cookies", {{"cookies", {{"PHPSESSID", "new"}}}}).ok);
    EXPECT_EQ(read_data_file("cookies.json"), R"({"data":{"PHPSESSID":"old"}})");
}

TEST_F(Cookies, StartUpRestoresStoredCookiesIntoTheState) {
    // Must be written before start_state, which is where stored cookies are read. The member "x"
    // is a number and is dropped, since the state holds only text values.
    write_protected(R"({"data":{"PHPSESSID":"abc","x":5},"v":1})");
    start_state(server.origin());
    EXPECT_EQ(session::persisted_cookies(*state), (session::StringMap{{"PHPSESSID", "abc"}}));
    server.fallback([](const HttpRequest&) { return HttpReply::text(200, ""); });
    request({{"path", "first"}});
    // The restored cookie has reached the jar too, and nothing is sent for the dropped "x".
    EXPECT_EQ(server.last_request()->header("Cookie"), "PHPSESSID=abc");
}

TEST_F(Cookies, ClearRemovesTheFileAndForgetsTheLoginInMemory) {
    write_protected(R"({"data":{"PHPSESSID":"abc","remember_token":"old"},"v":1})");
    // Restarted so that both cookies are in memory before clearing; otherwise the test would only
    // show that the file is removed.
    start_state(server.origin());
    // Only this path sets a cookie. The fallback answers the other paths without one, so those
    // requests cause no renewal.
    server.on("GET", "/renew", [](const HttpRequest&) {
        return HttpReply::text(200, "", {{"Set-Cookie", "PHPSESSID=renewed; Path=/"}});
    });
    server.fallback([](const HttpRequest&) { return HttpReply::text(200, ""); });

    Answer cleared = call("clear_cookies");
    ASSERT_TRUE(cleared.ok);
    EXPECT_EQ(cleared.value, nullptr);
    EXPECT_FALSE(read_data_file("cookies.json"));
    EXPECT_TRUE(call("clear_cookies").ok);  // no file: still fine

    // The jar no longer sends the old login, and the next renewal does not
    // write the old remember_token back.
    request({{"path", "x"}});
    // The header must be absent altogether, not present with an empty value.
    EXPECT_FALSE(server.last_request()->header("Cookie"));
    request({{"path", "renew"}});
    // A renewal saves the login again. Had remember_token stayed in memory, "old" would reappear
    // here beside the renewed session.
    EXPECT_EQ(call("load_cookies").value, (Json{{"PHPSESSID", "renewed"}}));
}

}  // namespace
