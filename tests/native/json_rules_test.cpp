/*
 * Pins down which texts the JSON reader accepts and what the two writers produce. The reader is
 * tested through tables of texts that check only whether a value comes back, not what it holds.
 * The writers are compared with exact output, and the compact one is also given bytes that are not
 * UTF-8, its result going back through the reader. The cases share no state, so the tests can run
 * in any order.
 */
#include "support/json.hpp"

#include <gtest/gtest.h>

namespace {

using velmor::Json;

// Builds arrays nested to the given depth around nothing: 2 gives "[[]]". The reader's limit lies
// between 127, which reads, and 128, which does not.
std::string nested(int depth) { return std::string(depth, '[') + std::string(depth, ']'); }

// The text with a NUL byte between its two halves.
std::string with_nul(std::string_view before, std::string_view after) {
    std::string text(before);
    // The NUL is appended as a character because a C string literal holding one would be cut short
    // there on conversion. With "123" and "" the result is four bytes long.
    text.push_back('\0');
    text.append(after);
    return text;
}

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
        {"a NUL after a number", with_nul("123", ""), false},
        {"a NUL and more after an object", with_nul(R"({"a":1})", R"({"b":2})"), false},
        {"a NUL and white space after an object", with_nul(R"({"a":1})", "\n"), false},
        {"a NUL alone", with_nul("", ""), false},
        {"a NUL before the value", with_nul("", "1"), false},
        {"a NUL inside a string", with_nul(R"(["a)", R"(b"])"), false},
        {"an escaped NUL inside a string", R"(["a\u0000b"])", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(velmor::read_json(c.text).has_value(), c.readable);
    }
}

// Files of the public JSON parsing test suite, written out: "y" files must
// read, "n" files must not.
TEST(JsonRules, ReaderAgreesWithTheParsingSuite) {
    struct Case {
        const char* name;
        std::string text;
    } cases[] = {
        {"y_array_empty", "[]"},
        {"y_array_heterogeneous", R"([null, 1, "1", {}])"},
        {"y_number_negative_zero", "[-0]"},
        {"y_number_real_capital_e_pos_exp", "[1E+2]"},
        {"y_object_duplicated_key", R"({"a":"b","a":"c"})"},
        {"y_string_escaped_null", R"(["\u0000"])"},
        {"y_string_utf8", "[\"\xE2\x82\xAC\xF0\x9D\x84\x9E\"]"},
        {"y_structure_lonely_int", "42"},
        {"y_structure_whitespace_array", " [] "},
        {"n_multidigit_number_then_00", with_nul("123", "")},
        {"n_structure_null-byte-outside-string", with_nul("[", "]")},
        {"n_string_unescaped_ctrl_char", with_nul(R"(["a)", R"(a"])")},
        {"n_array_extra_comma", R"(["",])"},
        {"n_number_with_leading_zero", "[012]"},
        {"n_number_infinity", "[Infinity]"},
        {"n_object_trailing_comma", R"({"id":0,})"},
        {"n_single_space", " "},
        {"n_string_single_quote", "['single quote']"},
        {"n_structure_trailing_#", R"({"a":"b"}#{})"},
        {"n_structure_whitespace_formfeed", "[\f]"},
        {"n_incomplete_true", "[tru]"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The first letter of the name is the expected verdict, so a new entry must keep its
        // prefix: a name starting with anything but "y" is expected to be refused.
        EXPECT_EQ(velmor::read_json(c.text).has_value(), c.name[0] == 'y');
    }
}

TEST(JsonRules, WritersSortKeysAtEveryDepthAndKeepNonAscii) {
    Json value = velmor::read_json(R"({"b":{"z":1,"a":[{"y":2,"x":"澜序"}]},"a":"é","B":null})").value();
    // Keys sort by byte value, so "B" (0x42) comes before "a" (0x61). Sorting also reaches the
    // object inside the array, where "y", "x" becomes "x", "y".
    EXPECT_EQ(velmor::write_json_compact(value), R"({"B":null,"a":"é","b":{"a":[{"x":"澜序","y":2}],"z":1}})");
    EXPECT_EQ(velmor::write_json_indented(Json{{"b", 1}, {"a", Json::array({true})}}),
              "{\n  \"a\": [\n    true\n  ],\n  \"b\": 1\n}");
}

TEST(JsonRules, WriterNeverThrowsOnBytesThatAreNotUtf8) {
    // Neither 0xFF nor 0xFE can occur in UTF-8, and the value is built directly because the reader
    // would refuse such a string.
    Json value = std::string("ok\xFF\xFE");
    std::string text;
    EXPECT_NO_THROW(text = velmor::write_json_compact(value));
    // Not throwing is not enough: the reader rejects invalid UTF-8, so reading the text back shows
    // that the bad bytes were not copied through.
    EXPECT_TRUE(velmor::read_json(text).has_value());
}

}  // namespace
