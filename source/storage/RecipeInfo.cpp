#include "storage/RecipeInfo.h"

#include <cstring>
#include <ctime>
#include <locale>
#include <sstream>

namespace velto
{

namespace
{

uint32_t readLittle32(const uint8_t* bytes)
{
    return (uint32_t)bytes[0] | ((uint32_t)bytes[1] << 8) | ((uint32_t)bytes[2] << 16) |
           ((uint32_t)bytes[3] << 24);
}

void writeLittle32(juce::MemoryOutputStream& out, uint32_t value)
{
    out.writeInt((int)value); // JUCE writes little-endian
}

bool isId(const uint8_t* bytes, const char* id)
{
    return std::memcmp(bytes, id, 4) == 0;
}

// A chunk header could start at `at`: a printable id and a size that fits before `end`.
bool plausibleChunk(const uint8_t* bytes, size_t at, size_t end)
{
    if (at > end || end - at < 8)
        return false;
    for (size_t i = 0; i < 4; ++i)
        if (bytes[at + i] < 0x20 || bytes[at + i] > 0x7e)
            return false;
    return readLittle32(bytes + at + 4) <= end - at - 8;
}

// At most `maxRecipeTextBytes` of UTF-8, never cutting a character in two.
juce::String bounded(const juce::String& text)
{
    if (text.getNumBytesAsUTF8() <= (size_t)maxRecipeTextBytes)
        return text;
    const auto start = text.toUTF8();
    const auto* limit = start.getAddress() + maxRecipeTextBytes;
    auto end = start;
    for (auto next = start; !next.isEmpty();)
    {
        ++next;
        if (next.getAddress() > limit)
            break;
        end = next;
    }
    return juce::String(start, end);
}

// One entry: the text's UTF-8 bytes and its terminator, with a second zero when that makes the length odd.
// The declared size counts both, so the entry ends on a word boundary without a pad byte the size leaves
// out: readers that never skip pad bytes (the framework's own) stay in step.
void writeEntry(juce::MemoryOutputStream& out, const char* id, const juce::String& value)
{
    const auto text = bounded(value);
    if (text.isEmpty())
        return;
    const auto bytes = text.getNumBytesAsUTF8();
    const auto size = bytes + 1 + ((bytes + 1) & 1);
    out.write(id, 4);
    writeLittle32(out, (uint32_t)size);
    out.write(text.toRawUTF8(), bytes);
    for (auto i = bytes; i < size; ++i)
        out.writeByte(0);
}

juce::String classicNumber(double value)
{
    std::ostringstream text;
    text.imbue(std::locale::classic());
    text.precision(6);
    text << value;
    return juce::String(text.str());
}

// The day in UTC, as INFO's creation date is written: "2027-01-04".
juce::String utcDay(juce::Time date)
{
    const auto seconds = (std::time_t)(date.toMilliseconds() / 1000);
    std::tm parts{};
    if (gmtime_r(&seconds, &parts) == nullptr)
        return {};
    char text[32] = {};
    std::strftime(text, sizeof(text), "%Y-%m-%d", &parts);
    return text;
}

} // namespace

juce::MemoryBlock recipeInfoChunk(const SampleRecipe& recipe)
{
    juce::MemoryOutputStream entries;
    entries.write("INFO", 4);
    // ICMT comment, ISRC source, ISBJ subject, ICRD creation date: ids libsndfile, ffprobe and the
    // framework's reader all show (ISFT stays the software's).
    writeEntry(entries, "ICMT", recipe.prompt);
    writeEntry(entries, "ISRC", recipe.generationId);
    juce::StringArray subject;
    if (recipe.trackType.isNotEmpty())
        subject.add(recipe.trackType);
    if (recipe.seconds > 0.0)
        subject.add(classicNumber(recipe.seconds) + " seconds");
    if (recipe.seed)
        subject.add("seed " + juce::String(*recipe.seed));
    writeEntry(entries, "ISBJ", subject.joinIntoString(", "));
    if (recipe.date.toMilliseconds() != 0)
        writeEntry(entries, "ICRD", utcDay(recipe.date));

    juce::MemoryOutputStream chunk;
    chunk.write("LIST", 4);
    writeLittle32(chunk, (uint32_t)entries.getDataSize());
    chunk << entries.getMemoryBlock();
    return chunk.getMemoryBlock();
}

juce::Result addRecipeInfo(const juce::MemoryBlock& wav, const SampleRecipe& recipe,
                           juce::MemoryBlock& tagged)
{
    const auto* bytes = static_cast<const uint8_t*>(wav.getData());
    const auto total = wav.getSize();
    if (total < 12 || !isId(bytes, "RIFF") || !isId(bytes + 8, "WAVE"))
        return juce::Result::fail("The sample is not a WAV file.");

    // The RIFF size may promise less than the bytes hold (trailing bytes are no chunks) but never more.
    auto end = (size_t)readLittle32(bytes + 4) + 8;
    if (end > total)
        return juce::Result::fail("The WAV file is incomplete.");

    const auto info = recipeInfoChunk(recipe);
    juce::MemoryOutputStream body;
    body.write("WAVE", 4);
    bool format = false;
    bool data = false;
    bool afterOddChunk = false;
    for (size_t at = 12; at < end;)
    {
        // Some writers leave out the pad byte after an odd-sized chunk: where the pad byte should be zero and
        // a chunk can start there, it does.
        if (afterOddChunk && bytes[at - 1] != 0 && plausibleChunk(bytes, at - 1, total))
            --at;
        // A RIFF size that ends inside a chunk is the writer's mistake (one of Modplug Tracker's), not the
        // chunk's: the file's own length counts then, as the framework and libsndfile read it.
        if (end - at < 8 || readLittle32(bytes + at + 4) > end - at - 8)
            end = total;
        if (end - at < 8 || readLittle32(bytes + at + 4) > end - at - 8)
            return juce::Result::fail("The WAV file's chunks are damaged.");
        const auto size = (size_t)readLittle32(bytes + at + 4);
        // The last chunk's pad byte is often missing; it is written below all the same.
        const auto padded = juce::jmin(size + (size & 1), end - at - 8);

        const auto* chunk = bytes + at;
        const bool isInfo = isId(chunk, "LIST") && size >= 4 && isId(chunk + 8, "INFO");
        if (isId(chunk, "data") && !data)
        {
            if (!format)
                return juce::Result::fail("The WAV file's chunks are damaged.");
            data = true;
            body << info;
        }
        format = format || isId(chunk, "fmt ");
        if (!isInfo)
        {
            body.write(chunk, 8 + size);
            if ((size & 1) != 0)
                body.writeByte(0);
        }
        at += 8 + padded;
        afterOddChunk = (size & 1) != 0;
    }
    if (!data)
        return juce::Result::fail("The WAV file's chunks are damaged.");
    if (body.getDataSize() > 0xffffffffu)
        return juce::Result::fail("The WAV file is too large to tag.");

    juce::MemoryOutputStream out;
    out.write("RIFF", 4);
    writeLittle32(out, (uint32_t)body.getDataSize());
    out << body.getMemoryBlock();
    tagged = out.getMemoryBlock();
    return juce::Result::ok();
}

} // namespace velto
