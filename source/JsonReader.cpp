/*
 * Strict JSON parsing: bytes go in, and either a complete juce::var tree or std::nullopt comes
 * out, with no partial result and no error position. The encoding is checked in one pass before
 * parsing starts, so the parser can work byte by byte. Its methods share one cursor and move it
 * forward; on failure they return false and leave it where it stopped, because the whole parse is
 * then abandoned. Nested containers go back through readValue, which is where the depth grows.
 */
#include "JsonReader.h"

#include <charconv>
#include <cstdint>
#include <limits>
#include <string>
#include <system_error>

namespace velto
{

namespace
{

// RFC 3629: shortest forms only, no surrogate halves, nothing past U+10FFFF.
bool validUtf8(const unsigned char* pos, const unsigned char* end)
{
    // Decodes one character per pass. For E2 82 AC the lead gives 2, the next byte makes (2 << 6)
    // | 2 = 0x82, and the last makes (0x82 << 6) | 0x2C = 0x20AC.
    while (pos != end)
    {
        const uint32_t lead = *pos++;
        if (lead < 0x80)
            continue;

        int following = 0;
        uint32_t codePoint = 0, smallest = 0;
        if (lead >= 0xc2 && lead <= 0xdf)
        {
            following = 1;
            codePoint = lead & 0x1f;
            smallest = 0x80;
        }
        else if (lead >= 0xe0 && lead <= 0xef)
        {
            following = 2;
            codePoint = lead & 0x0f;
            smallest = 0x800;
        }
        else if (lead >= 0xf0 && lead <= 0xf4)
        {
            following = 3;
            codePoint = lead & 0x07;
            smallest = 0x10000;
        }
        else
            return false;

        // Checked up front because the loop below advances without looking at the end.
        if (end - pos < following)
            return false;
        for (int i = 0; i < following; ++i)
        {
            const uint32_t next = *pos++;
            if ((next & 0xc0) != 0x80)
                return false;
            codePoint = (codePoint << 6) | (next & 0x3f);
        }
        // The byte patterns alone do not rule out these cases: E0 80 80 decodes to 0, below the
        // 0x800 required of three bytes, and ED A0 80 to the surrogate 0xD800.
        if (codePoint < smallest || codePoint > 0x10ffff || (codePoint >= 0xd800 && codePoint <= 0xdfff))
            return false;
    }
    return true;
}

// Expects a value that is no surrogate and at most 0x10FFFF, which readEscape ensures. For 0xE9
// the two-byte branch writes 0xC0 | 3 = 0xC3 and 0x80 | 0x29 = 0xA9.
void appendUtf8(std::string& out, uint32_t codePoint)
{
    if (codePoint < 0x80)
        out.push_back((char)codePoint);
    else if (codePoint < 0x800)
    {
        out.push_back((char)(0xc0 | (codePoint >> 6)));
        out.push_back((char)(0x80 | (codePoint & 0x3f)));
    }
    else if (codePoint < 0x10000)
    {
        out.push_back((char)(0xe0 | (codePoint >> 12)));
        out.push_back((char)(0x80 | ((codePoint >> 6) & 0x3f)));
        out.push_back((char)(0x80 | (codePoint & 0x3f)));
    }
    else
    {
        out.push_back((char)(0xf0 | (codePoint >> 18)));
        out.push_back((char)(0x80 | ((codePoint >> 12) & 0x3f)));
        out.push_back((char)(0x80 | ((codePoint >> 6) & 0x3f)));
        out.push_back((char)(0x80 | (codePoint & 0x3f)));
    }
}

// Recursive descent over text already known to be UTF-8; the depth bound keeps the recursion as shallow as
// the caller asks.
class Reader
{
public:
    Reader(const char* first, const char* last, int depthLimit, EmptyNames emptyNamesRule)
        : pos(first), end(last), maxDepth(depthLimit), emptyNames(emptyNamesRule)
    {
    }

    std::optional<juce::var> document()
    {
        skipWhitespace();
        juce::var value;
        if (!readValue(0, value))
            return std::nullopt;
        skipWhitespace();
        if (pos != end)
            return std::nullopt;
        return value;
    }

private:
    const char* pos;
    const char* const end;
    const int maxDepth;
    const EmptyNames emptyNames;

    static bool isDigit(char c) { return c >= '0' && c <= '9'; }

    void skipWhitespace()
    {
        while (pos != end && (*pos == ' ' || *pos == '\t' || *pos == '\n' || *pos == '\r'))
            ++pos;
    }

    bool skipDigits()
    {
        if (pos == end || !isDigit(*pos))
            return false;
        while (pos != end && isDigit(*pos))
            ++pos;
        return true;
    }

    bool readLiteral(const char* word)
    {
        for (; *word != 0; ++word, ++pos)
            if (pos == end || *pos != *word)
                return false;
        return true;
    }

    // `depth` is that of the container holding the value (0 at the top).
    bool readValue(int depth, juce::var& value)
    {
        if (pos == end)
            return false;

        switch (*pos)
        {
        // A container is one level deeper than what surrounds it and is refused once that passes
        // maxDepth. With maxDepth 1, `[1]` is read, but the inner array of `[[1]]` has depth 2 and
        // fails; with 0, no container passes.
        case '{':
            return readObject(depth + 1, value);
        case '[':
            return readArray(depth + 1, value);
        case '"':
        {
            juce::String text;
            if (!readString(text))
                return false;
            value = text;
            return true;
        }
        case 't':
            value = true;
            return readLiteral("true");
        case 'f':
            value = false;
            return readLiteral("false");
        case 'n':
            value = juce::var();
            return readLiteral("null");
        default:
            return readNumber(value);
        }
    }

    bool readObject(int depth, juce::var& value)
    {
        if (depth > maxDepth)
            return false;
        ++pos; // '{'
        // The Ptr and the var share one reference-counted object, so properties set later in the
        // loop show up in `value`.
        const juce::DynamicObject::Ptr object(new juce::DynamicObject());
        value = juce::var(object.get());

        skipWhitespace();
        if (pos != end && *pos == '}')
        {
            ++pos;
            return true;
        }

        for (;;)
        {
            // Also reached after a comma, so `{"a":1,}` fails: a quote is required where the brace
            // stands.
            skipWhitespace();
            juce::String name;
            if (pos == end || *pos != '"' || !readString(name))
                return false;
            if (name.isEmpty() && emptyNames == EmptyNames::refused)
                return false;
            skipWhitespace();
            if (pos == end || *pos != ':')
                return false;
            ++pos;
            skipWhitespace();

            juce::var member;
            if (!readValue(depth, member))
                return false;
            // An empty name that is not refused has its member dropped, though the member's value
            // must still be valid JSON. For a repeated name setProperty replaces the earlier
            // value, so the last one wins.
            if (name.isNotEmpty())
                object->setProperty(name, member);

            skipWhitespace();
            if (pos == end)
                return false;
            if (*pos == '}')
            {
                ++pos;
                return true;
            }
            if (*pos != ',')
                return false;
            ++pos;
        }
    }

    bool readArray(int depth, juce::var& value)
    {
        if (depth > maxDepth)
            return false;
        ++pos; // '['
        value = juce::var(juce::Array<juce::var>());
        auto& items = *value.getArray();

        skipWhitespace();
        if (pos != end && *pos == ']')
        {
            ++pos;
            return true;
        }

        for (;;)
        {
            skipWhitespace();
            juce::var item;
            if (!readValue(depth, item))
                return false;
            items.add(std::move(item));

            skipWhitespace();
            if (pos == end)
                return false;
            if (*pos == ']')
            {
                ++pos;
                return true;
            }
            if (*pos != ',')
                return false;
            ++pos;
        }
    }

    // Walks the JSON grammar first, then converts exactly the span it covered. std::from_chars
    // alone would be too lenient, since it also takes forms that JSON forbids, such as `1.` or
    // `01`.
    bool readNumber(juce::var& value)
    {
        const char* const start = pos;
        bool integral = true;
        if (pos != end && *pos == '-')
            ++pos;
        // A leading zero stands alone. In `012` the number ends after the 0, and the caller then
        // refuses the text because it meets a `1` instead of a separator or the end.
        if (pos != end && *pos == '0')
            ++pos;
        else if (!skipDigits())
            return false;
        if (pos != end && *pos == '.')
        {
            integral = false;
            ++pos;
            if (!skipDigits())
                return false;
        }
        if (pos != end && (*pos == 'e' || *pos == 'E'))
        {
            integral = false;
            ++pos;
            if (pos != end && (*pos == '+' || *pos == '-'))
                ++pos;
            if (!skipDigits())
                return false;
        }

        if (integral)
        {
            int64_t whole = 0;
            const auto parsed = std::from_chars(start, pos, whole);
            if (parsed.ec == std::errc() && parsed.ptr == pos)
            {
                // juce::JSON's split: 32 bits while the magnitude fits in 31.
                constexpr int64_t limit = (int64_t)1 << 31;
                // Both bounds are exclusive: 2147483647 becomes an int, while 2147483648 and
                // -2147483648 become int64.
                value =
                    whole > -limit && whole < limit ? juce::var((int)whole) : juce::var((juce::int64)whole);
                return true;
            }
            // An integer beyond 64 bits, such as 9223372036854775808, is not an error: it falls
            // through and is converted again as a double.
            if (parsed.ec != std::errc::result_out_of_range)
                return false;
        }

        double number = 0.0;
        const auto parsed = std::from_chars(start, pos, number);
        // `1e400` ends up here. The parse still succeeds, so code that uses the number has to test
        // for NaN.
        if (parsed.ec == std::errc::result_out_of_range)
            number = std::numeric_limits<double>::quiet_NaN(); // well-formed, but no usable value
        else if (parsed.ec != std::errc() || parsed.ptr != pos)
            return false;
        value = number;
        return true;
    }

    bool readHex4(uint32_t& value)
    {
        value = 0;
        for (int i = 0; i < 4; ++i, ++pos)
        {
            if (pos == end)
                return false;
            const auto digit =
                juce::CharacterFunctions::getHexDigitValue((juce::juce_wchar)(unsigned char)*pos);
            if (digit < 0)
                return false;
            value = (value << 4) | (uint32_t)digit;
        }
        return true;
    }

    bool readEscape(std::string& out)
    {
        if (pos == end)
            return false;
        const char c = *pos++;
        switch (c)
        {
        case '"':
        case '\\':
        case '/':
            out.push_back(c);
            return true;
        case 'b':
            out.push_back('\b');
            return true;
        case 'f':
            out.push_back('\f');
            return true;
        case 'n':
            out.push_back('\n');
            return true;
        case 'r':
            out.push_back('\r');
            return true;
        case 't':
            out.push_back('\t');
            return true;
        case 'u':
        {
            uint32_t codePoint = 0;
            if (!readHex4(codePoint) || codePoint == 0 || (codePoint >= 0xdc00 && codePoint <= 0xdfff))
                return false; // a string never holds NUL; a lone low surrogate is no character
            if (codePoint >= 0xd800 && codePoint <= 0xdbff)
            {
                uint32_t low = 0;
                if (end - pos < 2 || pos[0] != '\\' || pos[1] != 'u')
                    return false;
                pos += 2;
                if (!readHex4(low) || low < 0xdc00 || low > 0xdfff)
                    return false;
                // Each half carries ten bits. For D83D DE00, 0x3D << 10 is 0xF400; adding 0x200
                // and 0x10000 gives 0x1F600. The largest pair gives 0x10FFFF, so the result stays
                // in range.
                codePoint = 0x10000 + ((codePoint - 0xd800) << 10) + (low - 0xdc00);
            }
            appendUtf8(out, codePoint);
            return true;
        }
        default:
            return false;
        }
    }

    bool readString(juce::String& text)
    {
        ++pos; // opening quote
        std::string bytes;
        for (;;)
        {
            if (pos == end)
                return false;
            // Single bytes are enough to spot quotes and backslashes, since multi-byte UTF-8
            // characters use bytes from 0x80 up. Unsigned matters: as negative chars those bytes
            // would fail the control character test.
            const auto c = (unsigned char)*pos++;
            if (c == '"')
                break;
            if (c < 0x20)
                return false;
            if (c != '\\')
                bytes.push_back((char)c);
            else if (!readEscape(bytes))
                return false;
        }
        text = juce::String::fromUTF8(bytes.data(), (int)bytes.size());
        return true;
    }
};

} // namespace

std::optional<juce::var> parseJson(const char* data, size_t size, int maxDepth, EmptyNames emptyNames)
{
    if (data == nullptr || size == 0 || size > (size_t)std::numeric_limits<int>::max())
        return std::nullopt;
    const auto* bytes = reinterpret_cast<const unsigned char*>(data);
    if (!validUtf8(bytes, bytes + size))
        return std::nullopt;
    return Reader(data, data + size, maxDepth, emptyNames).document();
}

std::optional<juce::var> parseJson(const juce::String& text, int maxDepth, EmptyNames emptyNames)
{
    // The byte count leaves out the terminating NUL, which the parser would refuse as trailing
    // text. An empty string has size 0 and gives std::nullopt.
    return parseJson(text.toRawUTF8(), text.getNumBytesAsUTF8(), maxDepth, emptyNames);
}

} // namespace velto
