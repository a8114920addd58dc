#include "support/json.hpp"

#include <gtest/gtest.h>

namespace {

using velmor::Json;

std::string nested(int depth) { return std::string(depth, '[') + std::string(depth, ']'); }

TEST(JsonRules, ReaderRefusesWhatIsNotExactlyOneValue) {
    struct Case {
        const char* name;
        std::string text;
        bool readable;
    } cases[] = {
        {"plain object", R"({"a":1})", true},
        {"byte-order mark", "\xEF\xBB\xBF{\"a\":1}", false},
        {"text after the value", R"({"a":1} x)", false},
        {"second value", R"({"a":1}{"b":2})", false},
        {"trailing white space", "{\"a\":1}\n", true},
        {"empty", "", false},
        {"invalid UTF-8 in a string", "\"\xFF\"", false},
        {"127 levels", nested(127), true},
        {"128 levels", nested(128), false},
        {"brackets inside a string do not count", "\"" + std::string(500, '[') + "\"", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(velmor::read_json(c.text).has_value(), c.readable);
    }
}

TEST(JsonRules, WritersSortKeysAtEveryDepthAndKeepNonAscii) {
    Json value = velmor::read_json(R"({"b":{"z":1,"a":[{"y":2,"x":"澜序"}]},"a":"é","B":null})").value();
    EXPECT_EQ(velmor::write_json_compact(value), R"({"B":null,"a":"é","b":{"a":[{"x":"澜序","y":2}],"z":1}})");
    EXPECT_EQ(velmor::write_json_indented(Json{{"b", 1}, {"a", Json::array({true})}}),
              "{\n  \"a\": [\n    true\n  ],\n  \"b\": 1\n}");
}

TEST(JsonRules, WriterNeverThrowsOnBytesThatAreNotUtf8) {
    Json value = std::string("ok\xFF\xFE");
    std::string text;
    EXPECT_NO_THROW(text = velmor::write_json_compact(value));
    EXPECT_TRUE(velmor::read_json(text).has_value());
}

}  // namespace
