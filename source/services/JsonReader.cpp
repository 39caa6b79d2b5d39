#include "services/JsonReader.h"

#include <rapidjson/reader.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <system_error>
#include <vector>

namespace velto
{

namespace
{

// RapidJSON checks the grammar and the UTF-8 of the text; it hands over unescaped strings and numbers as
// their literal text, and this handler builds the juce::var, bounding depth and refusing what RapidJSON lets
// through.
class VarBuilder : public rapidjson::BaseReaderHandler<rapidjson::UTF8<>, VarBuilder>
{
public:
    VarBuilder(int depthLimit, EmptyNames emptyNamesRule) : maxDepth(depthLimit), emptyNames(emptyNamesRule)
    {
    }

    juce::var result;

    bool Null() { return add(juce::var()); }
    bool Bool(bool value) { return add(value); }

    bool RawNumber(const char* text, rapidjson::SizeType length, bool)
    {
        const char* const end = text + length;
        if (std::find_if(text, end, [](char c) { return c == '.' || c == 'e' || c == 'E'; }) == end)
        {
            int64_t whole = 0;
            const auto parsed = std::from_chars(text, end, whole);
            if (parsed.ec == std::errc() && parsed.ptr == end)
            {
                // juce::JSON's split: 32 bits while the magnitude fits in 31.
                constexpr int64_t limit = (int64_t)1 << 31;
                return add(whole > -limit && whole < limit ? juce::var((int)whole)
                                                           : juce::var((juce::int64)whole));
            }
            if (parsed.ec != std::errc::result_out_of_range)
                return false;
        }

        // Past 64 bits an integer reads as the nearest double; past the range of a double nothing does.
        double number = 0.0;
        const auto parsed = std::from_chars(text, end, number);
        if (parsed.ec != std::errc() || parsed.ptr != end || !std::isfinite(number))
            return false;
        return add(number);
    }

    bool String(const char* text, rapidjson::SizeType length, bool)
    {
        if (!acceptable(text, length))
            return false;
        return add(juce::String::fromUTF8(text, (int)length));
    }

    bool Key(const char* text, rapidjson::SizeType length, bool)
    {
        auto& frame = frames.back();
        if (length == 0)
        {
            if (emptyNames == EmptyNames::refused || frame.emptyNameSeen)
                return false;
            frame.emptyNameSeen = true;
            frame.name = {};
            return true;
        }
        if (!acceptable(text, length))
            return false;
        frame.name = juce::Identifier(juce::String::fromUTF8(text, (int)length));
        // Refused rather than replaced: which value a repeated name means is the sender's guess.
        return !frame.container.getDynamicObject()->hasProperty(frame.name);
    }

    bool StartObject() { return open(juce::var(new juce::DynamicObject())); }
    bool StartArray() { return open(juce::var(juce::Array<juce::var>())); }
    bool EndObject(rapidjson::SizeType) { return close(); }
    bool EndArray(rapidjson::SizeType) { return close(); }

private:
    struct Frame
    {
        juce::var container;
        juce::Identifier name; // of the member being read; null while it is left out
        bool emptyNameSeen = false;
    };

    const int maxDepth;
    const EmptyNames emptyNames;
    std::vector<Frame> frames;

    // RapidJSON passes "\u0000" on as a NUL, and a lone low surrogate escape ("\udc00") as its three UTF-8
    // bytes; neither is text.
    static bool acceptable(const char* text, rapidjson::SizeType length)
    {
        const auto* bytes = reinterpret_cast<const unsigned char*>(text);
        for (rapidjson::SizeType i = 0; i < length; ++i)
            if (bytes[i] == 0 || (bytes[i] == 0xed && i + 1 < length && bytes[i + 1] >= 0xa0))
                return false;
        return true;
    }

    bool add(juce::var value)
    {
        if (frames.empty())
        {
            result = std::move(value);
            return true;
        }
        auto& frame = frames.back();
        if (auto* items = frame.container.getArray())
            items->add(std::move(value));
        else if (!frame.name.isNull())
            frame.container.getDynamicObject()->setProperty(frame.name, std::move(value));
        return true;
    }

    bool open(juce::var container)
    {
        if ((int)frames.size() >= maxDepth)
            return false;
        frames.push_back({std::move(container), {}, false});
        return true;
    }

    bool close()
    {
        auto container = std::move(frames.back().container);
        frames.pop_back();
        return add(std::move(container));
    }
};

} // namespace

std::optional<juce::var> parseJson(const char* data, size_t size, int maxDepth, EmptyNames emptyNames)
{
    if (data == nullptr || size == 0 || size > (size_t)std::numeric_limits<int>::max())
        return std::nullopt;
    // RapidJSON reads a NUL as the end of the text, and JSON has no place for a raw one.
    if (std::memchr(data, 0, size) != nullptr)
        return std::nullopt;

    // RapidJSON 1.1's internal stack does pointer arithmetic on a null pointer when first used, so the text
    // is read in place, which never uses it: strings and numbers are handed over inside a copy of the text,
    // and containers are read by recursion, which the handler's depth bound keeps as shallow as the caller
    // asks. Numbers arrive as their literal text, so that their kind and their range are judged here.
    constexpr unsigned flags = rapidjson::kParseValidateEncodingFlag | rapidjson::kParseInsituFlag |
                               rapidjson::kParseNumbersAsStringsFlag;
    // The NUL ends the stream. RapidJSON 1.1 takes a character's continuation bytes before checking them, so
    // a text cut inside a character reads up to three bytes past it: those are NULs too, which no character
    // continues with.
    constexpr size_t endBytes = 4;
    juce::HeapBlock<char> text(size + endBytes, true);
    std::memcpy(text.get(), data, size);
    rapidjson::InsituStringStream stream(text.get());
    rapidjson::Reader reader;
    VarBuilder builder(maxDepth, emptyNames);
    if (reader.Parse<flags>(stream, builder).IsError())
        return std::nullopt;
    return builder.result;
}

std::optional<juce::var> parseJson(const juce::String& text, int maxDepth, EmptyNames emptyNames)
{
    return parseJson(text.toRawUTF8(), text.getNumBytesAsUTF8(), maxDepth, emptyNames);
}

} // namespace velto
