#include "services/JsonReader.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

using velto::EmptyNames;
using velto::parseJson;

namespace
{

std::optional<juce::var> parse(const std::string& text, int maxDepth = 64,
                               EmptyNames emptyNames = EmptyNames::refused)
{
    return parseJson(text.data(), text.size(), maxDepth, emptyNames);
}

std::string repeated(const std::string& unit, int count)
{
    std::string text;
    for (int i = 0; i < count; ++i)
        text += unit;
    return text;
}

// `depth` containers, each holding the next, alternating arrays and objects.
std::string nested(int depth, const std::string& innermost = "1")
{
    std::string text = innermost;
    for (int i = 0; i < depth; ++i)
        text = i % 2 == 0 ? "[" + text + "]" : "{\"k\":" + text + "}";
    return text;
}

// Printable in a trace, whatever bytes the case holds.
std::string visible(const std::string& text)
{
    std::string out;
    for (const auto c : text.substr(0, 120))
    {
        const auto byte = (unsigned char)c;
        if (byte >= 0x20 && byte < 0x7f)
            out += c;
        else
            out += "\\x" + juce::String::toHexString((int)byte).paddedLeft('0', 2).toStdString();
    }
    return out;
}

} // namespace

//==============================================================================
TEST(JsonReader, AcceptsExactlyOneWellFormedValue)
{
    const struct
    {
        std::string text;
        bool accepted;
    } cases[] = {
        // one value of any kind, with JSON's four whitespace characters around it
        {"{}", true},
        {"[]", true},
        {" \t\r\n{\"a\":[1,\"b\",null,true,false,{\"c\":[]}]} \t\r\n", true},
        {"\"text\"", true},
        {"0", true},
        {"null", true},
        {"", false},
        {" \r\n", false},
        {"\v{}", false},
        {"{}\f", false},
        {"\xc2\xa0{}", false}, // no-break space
        {std::string("{}\0", 3), false},
        {std::string("{\"a\":\0 1}", 9), false},
        // nothing after the value
        {"{\"a\":1} x", false},
        {"{\"a\":1}{\"b\":2}", false},
        {"[1] [2]", false},
        {"{\"a\":1}}", false},
        {"1 2", false},
        // structure
        {"{\"a\":1,}", false},
        {"[1,]", false},
        {"[,1]", false},
        {"{,}", false},
        {"{\"a\" 1}", false},
        {"{\"a\":}", false},
        {"{\"a\"}", false},
        {"{a:1}", false},
        {"{'a':1}", false},
        {"['a']", false},
        {"{\"a\":1", false},
        {"[1", false},
        {"{\"a\":1]", false},
        {"[1}", false},
        {"{\"\":1}", false}, // juce::var cannot name a member by the empty string
        {"tru", false},
        {"True", false},
        {"nul", false},
        {"nulll", false},
        {"undefined", false},
        {"/* note */ {}", false},
        // numbers
        {"-0", true},
        {"0.5", true},
        {"-12.5e-3", true},
        {"1E+2", true},
        {"1e02", true},
        {"NaN", false},
        {"Infinity", false},
        {"-Infinity", false},
        {"+1", false},
        {"01", false},
        {"-01", false},
        {"00", false},
        {"1.", false},
        {".5", false},
        {"-.5", false},
        {"-", false},
        {"- 1", false},
        {"--1", false},
        {"0x10", false},
        {"1e", false},
        {"1e+", false},
        {"1.5.2", false},
        {"1,5", false},
        // strings: escapes
        {R"("\"\\\/\b\f\n\r\t")", true},
        {R"("\u0041\u00e9\uFFFF")", true},
        {R"("\u0001")", true},
        {R"("\u0000")", false},
        {R"("\a")", false},
        {R"("\'")", false},
        {R"("\x41")", false},
        {R"("\U0041")", false},
        {R"("\u12")", false},
        {R"("\u12G4")", false},
        {R"("\)", false},
        {R"("abc)", false},
        // strings: surrogate escapes pair a high half with a low half, in that order
        {R"("\ud83c\udfb9")", true},
        {R"("\uD83C\uDFB9")", true},
        {R"("\udbff\udfff")", true},
        {R"("\ud83c")", false},
        {R"("\ud83cx")", false},
        {R"("\ud83c\n")", false},
        {R"("\ud83c\u0041")", false},
        {R"("\ud83c\ud83c")", false},
        {R"("\udfb9")", false},
        {R"("\udfb9\ud83c")", false},
        {R"("\ud83c\udfb")", false},
        // strings: raw control characters
        {"\"a\x01z\"", false},
        {"\"a\tz\"", false},
        {"\"a\nz\"", false},
        {"\"a\x1fz\"", false},
        {"\"a\x7fz\"", true},
        // UTF-8, in shortest form only
        {"\"\xc3\xa9\xe2\x82\xac\xf0\x9f\x8e\xb9\"", true},
        {"\"\xef\xbf\xbf\xf4\x8f\xbf\xbf\"", true}, // U+FFFF, U+10FFFF
        {"\"\xff\xfe\"", false},
        {"\"\x80\"", false},
        {"\"\xc3\"", false},
        {"\"\xe2\x82\"", false},
        {"\"\xc3\x41\"", false},
        {"\"\xc0\x80\"", false},         // overlong NUL
        {"\"\xc1\xbf\"", false},         // overlong
        {"\"\xe0\x80\xaf\"", false},     // overlong
        {"\"\xf0\x80\x80\xaf\"", false}, // overlong
        {"\"\xed\xa0\x80\"", false},     // a surrogate half written as UTF-8
        {"\"\xed\xbf\xbf\"", false},
        {"\"\xf4\x90\x80\x80\"", false}, // past U+10FFFF
        {"\"\xf5\x80\x80\x80\"", false},
        {"\"\xf8\x88\x80\x80\x80\"", false},
        {"{\"\xff\":1}", false},
        {"[1] \xff", false},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE(visible(c.text));
        EXPECT_EQ(parse(c.text).has_value(), c.accepted);
    }
}

TEST(JsonReader, NestingIsBoundedAtExactlyTheGivenDepth)
{
    for (const int bound : {0, 1, 2, 32, 64})
    {
        SCOPED_TRACE(bound);
        EXPECT_TRUE(parse(nested(bound), bound).has_value());
        EXPECT_FALSE(parse(nested(bound + 1), bound).has_value());
        EXPECT_TRUE(parse(repeated("[", bound) + "0" + repeated("]", bound), bound).has_value());
        EXPECT_FALSE(parse(repeated("[", bound + 1) + "0" + repeated("]", bound + 1), bound).has_value());
        EXPECT_TRUE(parse(repeated("{\"a\":", bound) + "null" + repeated("}", bound), bound).has_value());
        EXPECT_FALSE(
            parse(repeated("{\"a\":", bound + 1) + "null" + repeated("}", bound + 1), bound).has_value());
    }

    // Depth is nesting, not a count of containers: siblings never add up.
    EXPECT_TRUE(parse("[" + repeated("[[1]],", 1000) + "[]]", 3).has_value());
    // Brackets inside strings are text.
    EXPECT_TRUE(parse("[\"" + repeated("[{", 1000) + "\"]", 1).has_value());
    // A text deep enough to overflow the stack of an unbounded reader, closed or left open.
    EXPECT_FALSE(parse(repeated("[", 200000) + repeated("]", 200000), 64).has_value());
    EXPECT_FALSE(parse(repeated("{\"a\":[", 200000), 64).has_value());
}

//==============================================================================
TEST(JsonReader, NumbersReadAsJuceJsonReadsThemAndOutOfRangeOnesAreRefused)
{
    enum class Kind
    {
        integer,
        integer64,
        real,
        refused
    };
    const struct
    {
        std::string text;
        Kind kind;
        double value; // as a double; ignored when refused
    } cases[] = {
        {"0", Kind::integer, 0.0},
        {"-0", Kind::integer, 0.0},
        {"7", Kind::integer, 7.0},
        {"2147483647", Kind::integer, 2147483647.0},
        {"-2147483647", Kind::integer, -2147483647.0},
        {"2147483648", Kind::integer64, 2147483648.0},
        {"-2147483648", Kind::integer64, -2147483648.0},
        {"12345678901234", Kind::integer64, 12345678901234.0},
        {"9223372036854775807", Kind::integer64, 9223372036854775807.0},
        {"-9223372036854775808", Kind::integer64, -9223372036854775808.0},
        // past 64 bits: the nearest double, never a wrapped integer
        {"9223372036854775808", Kind::real, 9223372036854775808.0},
        {"18446744073709551617", Kind::real, 18446744073709551617.0},
        {"-99999999999999999999", Kind::real, -99999999999999999999.0},
        {"1.0", Kind::real, 1.0},
        {"-2.5", Kind::real, -2.5},
        {"1e2", Kind::real, 100.0},
        {"1E-2", Kind::real, 0.01},
        {"0.1", Kind::real, 0.1},
        {"1e308", Kind::real, 1e308},
        {"1.7976931348623157e308", Kind::real, 1.7976931348623157e308},
        {"4.9e-324", Kind::real, 4.9e-324},
        {"0.0e309", Kind::real, 0.0},
        // beyond the range of a double: no value a caller could check, so no answer
        {"1e999", Kind::refused, 0.0},
        {"-1e999", Kind::refused, 0.0},
        {"1e-400", Kind::refused, 0.0},
        {"1.797693134862316e308", Kind::refused, 0.0},
        {"1" + std::string(400, '0'), Kind::refused, 0.0},
        {"0e999", Kind::refused, 0.0}, // the exponent alone is past the range
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.text);
        const auto value = parse(c.text);
        ASSERT_EQ(value.has_value(), c.kind != Kind::refused);
        if (c.kind == Kind::refused)
        {
            EXPECT_FALSE(parse("[" + c.text + "]").has_value());
            EXPECT_FALSE(parse(R"({"huge":)" + c.text + R"(,"id":"abc"})").has_value());
            continue;
        }
        EXPECT_EQ(value->isInt(), c.kind == Kind::integer);
        EXPECT_EQ(value->isInt64(), c.kind == Kind::integer64);
        EXPECT_EQ(value->isDouble(), c.kind == Kind::real);
        EXPECT_EQ((double)*value, c.value);

        // Where juce::JSON reads a literal correctly, it reads it as the same kind: the callers' number
        // checks were written against it.
        const bool juceReadsIt = c.kind == Kind::real ? c.text.find_first_of(".eE") != std::string::npos
                                                      : std::abs(c.value) < 9.2e18;
        if (juceReadsIt)
        {
            const auto juceValue = juce::JSON::parse("[" + juce::String(c.text) + "]")[0];
            EXPECT_EQ(juceValue.isInt(), value->isInt());
            EXPECT_EQ(juceValue.isInt64(), value->isInt64());
            EXPECT_EQ(juceValue.isDouble(), value->isDouble());
        }
    }

    EXPECT_TRUE(std::signbit((double)*parse("-0.0")));
}

TEST(JsonReader, StringsObjectsAndArraysMapToVars)
{
    EXPECT_EQ(parse(R"("\"\\\/\b\f\n\r\t")")->toString(), juce::String("\"\\/\b\f\n\r\t"));
    EXPECT_EQ(parse(R"("\u0041\u00e9\u20AC\ud83c\udfb9\u0001")")->toString(),
              juce::String::fromUTF8("A\xc3\xa9\xe2\x82\xac\xf0\x9f\x8e\xb9\x01"));
    EXPECT_EQ(parse("\"gl\xc3\xb6\x63kchen \xe2\x9c\xa8\"")->toString(),
              juce::String::fromUTF8("gl\xc3\xb6\x63kchen \xe2\x9c\xa8"));
    EXPECT_EQ(parse(R"("")")->toString(), juce::String());
    EXPECT_TRUE(parse(R"("")")->isString());

    EXPECT_TRUE(parse("null")->isVoid());
    EXPECT_TRUE(parse("true")->isBool());
    EXPECT_TRUE((bool)*parse("true"));
    EXPECT_TRUE(parse("false")->isBool());
    EXPECT_FALSE((bool)*parse("false"));

    const auto array = parse(R"([1, "two", [3], {"four": 4}, null])");
    ASSERT_TRUE(array.has_value() && array->isArray());
    ASSERT_EQ(array->size(), 5);
    EXPECT_EQ((int)(*array)[0], 1);
    EXPECT_EQ((*array)[1].toString(), "two");
    EXPECT_TRUE((*array)[2].isArray());
    EXPECT_EQ((int)(*array)[2][0], 3);
    EXPECT_EQ((int)(*array)[3]["four"], 4);
    EXPECT_TRUE((*array)[4].isVoid());
    EXPECT_EQ(array->getDynamicObject(), nullptr);

    // Members keep the order they appear in.
    const auto object = parse(R"({"b":"last","a\u0042":{"c":[]}})");
    ASSERT_TRUE(object.has_value());
    auto* members = object->getDynamicObject();
    ASSERT_NE(members, nullptr);
    const auto& properties = members->getProperties();
    ASSERT_EQ(properties.size(), 2);
    EXPECT_EQ(properties.getName(0).toString(), "b");
    EXPECT_EQ(properties.getName(1).toString(), "aB");
    EXPECT_EQ(properties.getValueAt(0).toString(), "last");
    EXPECT_TRUE(properties.getValueAt(1)["c"].isArray());

    // The same text as a juce::String reads the same.
    const auto fromString = parseJson(juce::String::fromUTF8("{\"k\":\"\xc3\xa9\"}"), 4);
    ASSERT_TRUE(fromString.has_value());
    EXPECT_EQ((*fromString)["k"].toString(), juce::String::fromUTF8("\xc3\xa9"));
    EXPECT_FALSE(parseJson(juce::String(), 4).has_value());
}

TEST(JsonReader, EmptyNamesAreRefusedOrLeftOut)
{
    const std::string text = R"({"":1,"a":{"":[2],"c":3},"d":[{"":4}]})";
    EXPECT_FALSE(parse(text).has_value());
    EXPECT_FALSE(parse(R"({"a":{"":1}})").has_value());

    const auto kept = parse(text, 64, EmptyNames::dropped);
    ASSERT_TRUE(kept.has_value());
    EXPECT_EQ(juce::JSON::toString(*kept, true), R"({"a": {"c": 3}, "d": [{}]})");

    // Left out, but still read: a malformed value under an empty name refuses the text.
    EXPECT_FALSE(parse(R"({"":01,"a":1})", 64, EmptyNames::dropped).has_value());
    EXPECT_FALSE(parse(R"({"":[[1]],"a":1})", 1, EmptyNames::dropped).has_value());
}

TEST(JsonReader, AnObjectNamesEachMemberOnce)
{
    const struct
    {
        std::string text;
        bool accepted;
        EmptyNames emptyNames;
    } cases[] = {
        {R"({"a":1,"b":2})", true, EmptyNames::refused},
        {R"({"a":1,"a":1})", false, EmptyNames::refused},
        {R"({"a":1,"b":2,"a":3})", false, EmptyNames::refused},
        {R"({"a":[1],"a":["x"]})", false, EmptyNames::refused},
        {R"({"a":{},"a":{}})", false, EmptyNames::refused},
        {R"({"x":[{"a":null,"a":null}]})", false, EmptyNames::refused},
        {R"({"a":1,"\u0061":2})", false, EmptyNames::refused}, // the same name, escaped
        {"{\"\xc3\xa9\":1,\"\\u00e9\":2}", false, EmptyNames::refused},
        {R"({"a":1,"A":2,"a ":3})", true, EmptyNames::refused},
        // the same name in different objects
        {R"({"a":{"a":1},"b":{"a":2}})", true, EmptyNames::refused},
        {R"([{"a":1},{"a":2}])", true, EmptyNames::refused},
        // empty names that are left out are still names
        {R"({"":1,"a":{"":2}})", true, EmptyNames::dropped},
        {R"({"":1,"a":2,"":3})", false, EmptyNames::dropped},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE(visible(c.text));
        EXPECT_EQ(parse(c.text, 64, c.emptyNames).has_value(), c.accepted);
    }
}

// A fuzzer's finding, and its smallest form: a number beyond the range of a double was once held as NaN, and
// a repeated name then made juce::var compare the old value with the new one through its text conversion,
// which turned NaN into an int (undefined behaviour). Either half alone now refuses the text. The same inputs
// are replayed by the fuzz script (fuzz/json-regressions).
TEST(JsonReader, NonFiniteNumbersUnderRepeatedNamesAreRefused)
{
    const std::string found =
        "{\"ts\":10555.5,\"other\":[2555555555574092300E1969,{\"x\":null}],\"other\":[\"{\x7f\x7f\x7f\x7f"
        "\x7f\x7f\x7f\x7f\x7f\x7f\x7f\x7f\x7f\x7f\x7f\x7f\x7f\x7f\x7f\x7f\x7f\x7f\x7f\x7f{\",{\"x\":null"
        "}],\"other\":[2111055555551831313453,{\"x\"923001969,{\"x\":null}],\"other\":[\"{\x7f\x7f\x7f\x7f"
        "\x7f\x7f\x7f\x7f\x7f\x7f\x7f\x7f\x7f\x7f\x7f\x7f\x7f\x7f\x7f\x7f\x7f\x7f\x7f\x7f{\",{\"x\":null"
        "}],\"other\":[2111055555551831313453,{\"x\":null}]!\"o,{\"x\":null}],:null}]!\"o,{\"x\":null}],"
        "\"ot\x09her\":[231106";
    ASSERT_EQ(found.size(), 316u);

    for (const auto& text :
         {std::string(R"({"a":[1e999],"a":["x"]})"), found, std::string(R"({"a":[1e999],"b":["x"]})"),
          std::string(R"({"a":[1],"a":["x"]})")})
    {
        SCOPED_TRACE(visible(text));
        EXPECT_FALSE(parse(text).has_value());
        EXPECT_FALSE(parse(text, 64, EmptyNames::dropped).has_value());
    }
}
