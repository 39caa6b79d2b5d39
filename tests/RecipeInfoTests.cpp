#include "TempFolder.h"
#include "TestWav.h"
#include "storage/RecipeInfo.h"

#include <gtest/gtest.h>

#include <juce_audio_formats/juce_audio_formats.h>

#include <cmath>
#include <string>
#include <vector>

using namespace velto;

namespace
{

const juce::String generationId = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

std::unique_ptr<juce::AudioFormatReader> readWav(const juce::MemoryBlock& wav)
{
    juce::WavAudioFormat format;
    return std::unique_ptr<juce::AudioFormatReader>(
        format.createReaderFor(new juce::MemoryInputStream(wav, false), true));
}

juce::AudioBuffer<float> samplesOf(juce::AudioFormatReader& reader)
{
    juce::AudioBuffer<float> buffer((int)reader.numChannels, (int)reader.lengthInSamples);
    reader.read(&buffer, 0, buffer.getNumSamples(), 0, true, true);
    return buffer;
}

struct Chunk
{
    juce::String id;
    size_t offset; // of its id
    uint32_t size;
};

// The top-level chunks after "RIFF size WAVE", read by hand.
std::vector<Chunk> chunksOf(const juce::MemoryBlock& wav)
{
    std::vector<Chunk> chunks;
    const auto* bytes = static_cast<const uint8_t*>(wav.getData());
    for (size_t at = 12; at + 8 <= wav.getSize();)
    {
        const auto size = (uint32_t)bytes[at + 4] | ((uint32_t)bytes[at + 5] << 8) |
                          ((uint32_t)bytes[at + 6] << 16) | ((uint32_t)bytes[at + 7] << 24);
        chunks.push_back({juce::String((const char*)bytes + at, 4), at, size});
        at += 8 + size + (size & 1);
    }
    return chunks;
}

uint32_t riffSize(const juce::MemoryBlock& wav)
{
    const auto* bytes = static_cast<const uint8_t*>(wav.getData());
    return (uint32_t)bytes[4] | ((uint32_t)bytes[5] << 8) | ((uint32_t)bytes[6] << 16) |
           ((uint32_t)bytes[7] << 24);
}

// A short stereo tone with two chunks of its own: an odd-sized one before the data, and an INFO chunk (the
// framework writes it after the data) naming other software.
juce::MemoryBlock fixtureWav()
{
    std::vector<std::vector<float>> channels(2, std::vector<float>(1001));
    for (size_t i = 0; i < channels[0].size(); ++i)
    {
        channels[0][i] = 0.5f * std::sin(0.05f * (float)i);
        channels[1][i] = -0.25f * std::sin(0.03f * (float)i);
    }
    auto plain = velto::test::wavBytes(channels, 48000, velto::test::WavFormat::Pcm16);
    juce::MemoryOutputStream out;
    out.write(plain.getData(), 36); // RIFF header and "fmt " chunk
    out.write("abcd\x03\x00\x00\x00xyz\x00", 12);
    out.write(static_cast<const char*>(plain.getData()) + 36, plain.getSize() - 36);
    out.write("LIST\x0e\x00\x00\x00INFOISFT\x02\x00\x00\x00z\x00", 22);
    auto wav = out.getMemoryBlock();
    const auto size = (uint32_t)wav.getSize() - 8;
    for (int i = 0; i < 4; ++i)
        wav[4 + i] = (char)((size >> (8 * i)) & 0xff);
    return wav;
}

SampleRecipe recipe(const juce::String& prompt)
{
    SampleRecipe made;
    made.prompt = prompt;
    made.seed = 4294967295u;
    made.generationId = generationId;
    made.trackType = "Instrument";
    made.seconds = 2.5;
    made.date = juce::Time(2027, 0, 4, 23, 30, 0, 0, false); // 4 January 2027, UTC
    return made;
}

} // namespace

TEST(RecipeInfo, TheFrameworksReaderReadsTheRecipeBack)
{
    const auto original = fixtureWav();
    const auto originalReader = readWav(original);
    ASSERT_NE(originalReader, nullptr);
    EXPECT_EQ(originalReader->metadataValues["ISFT"], "z");
    const auto originalSamples = samplesOf(*originalReader);

    // Odd and even byte counts, multi-byte characters, line breaks and quotes.
    const juce::String prompts[] = {
        "kick",
        "snare",
        juce::String::fromUTF8("warm Gl\xc3\xb6"
                               "ckchen \xe2\x9c\xa8 with \"quotes\"\r\nand a second line \xf0\x9f\x8e\xb9"),
    };
    for (const auto& prompt : prompts)
    {
        SCOPED_TRACE(prompt);
        juce::MemoryBlock tagged;
        ASSERT_TRUE(addRecipeInfo(original, recipe(prompt), tagged).wasOk());

        const auto reader = readWav(tagged);
        ASSERT_NE(reader, nullptr);
        EXPECT_EQ(reader->metadataValues["ICMT"], prompt);
        EXPECT_EQ(reader->metadataValues["ISRC"], generationId);
        EXPECT_EQ(reader->metadataValues["ISBJ"], "Instrument, 2.5 seconds, seed 4294967295");
        EXPECT_EQ(reader->metadataValues["ICRD"], "2027-01-04");
        EXPECT_FALSE(reader->metadataValues.containsKey("ISFT")); // the old INFO chunk is gone

        // The sound is untouched.
        EXPECT_EQ(reader->sampleRate, 48000.0);
        EXPECT_EQ(reader->lengthInSamples, originalReader->lengthInSamples);
        const auto samples = samplesOf(*reader);
        for (int channel = 0; channel < 2; ++channel)
            for (int i = 0; i < samples.getNumSamples(); ++i)
                ASSERT_EQ(samples.getSample(channel, i), originalSamples.getSample(channel, i));

        // Chunks in order, each starting on a word, the INFO one just before the data, the RIFF size exact.
        const auto chunks = chunksOf(tagged);
        juce::StringArray ids;
        for (const auto& chunk : chunks)
        {
            ids.add(chunk.id);
            EXPECT_EQ(chunk.offset % 2, 0u) << chunk.id;
        }
        EXPECT_EQ(ids.joinIntoString(" "), "fmt  abcd LIST data");
        EXPECT_EQ(chunks[2].size % 2, 0u);
        EXPECT_EQ(riffSize(tagged), tagged.getSize() - 8);
        EXPECT_EQ(tagged.getSize() % 2, 0u);
        EXPECT_EQ(juce::MemoryBlock(static_cast<const char*>(tagged.getData()) + chunks[1].offset, 12),
                  juce::MemoryBlock("abcd\x03\x00\x00\x00xyz\x00", 12));
    }
}

TEST(RecipeInfo, UnknownValuesAreLeftOutAndTextsCutAtACharacter)
{
    const auto wav = velto::test::constantWav(0.25f, 480);
    const auto emoji = juce::String::fromUTF8("\xf0\x9f\x8e\xb9");
    const auto accent = juce::String::fromUTF8("\xc3\xa9");
    juce::String fits, cut, emojis, cutEmojis;
    for (int i = 0; i < 20000; ++i)
        fits << accent; // exactly 40,000 bytes
    cut = fits + "a";
    for (int i = 0; i < 10000; ++i)
        emojis << emoji;
    cutEmojis = "a" + emojis; // the bound falls inside the last emoji
    const struct
    {
        juce::String prompt;
        juce::String kept;
    } cases[] = {
        {fits, fits},
        {cut, fits},
        {cutEmojis, cutEmojis.dropLastCharacters(1)},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.prompt.length());
        SampleRecipe only;
        only.prompt = c.prompt;
        juce::MemoryBlock tagged;
        ASSERT_TRUE(addRecipeInfo(wav, only, tagged).wasOk());
        const auto reader = readWav(tagged);
        ASSERT_NE(reader, nullptr);
        EXPECT_EQ(reader->metadataValues["ICMT"], c.kept);
        for (const auto* absent : {"ISRC", "ISBJ", "ICRD"})
            EXPECT_FALSE(reader->metadataValues.containsKey(absent)) << absent;
    }

    // Nothing known: an INFO chunk with no entries, which readers take as no tags.
    juce::MemoryBlock tagged;
    ASSERT_TRUE(addRecipeInfo(wav, {}, tagged).wasOk());
    EXPECT_EQ(tagged.getSize(), wav.getSize() + 12);
    EXPECT_NE(readWav(tagged), nullptr);

    // The seconds alone, and seed 0, are still recorded.
    SampleRecipe partial;
    partial.seed = 0u;
    partial.seconds = 12.3456789;
    ASSERT_TRUE(addRecipeInfo(wav, partial, tagged).wasOk());
    const auto reader = readWav(tagged);
    EXPECT_EQ(reader->metadataValues["ISBJ"], "12.3457 seconds, seed 0");
}

TEST(RecipeInfo, DamagedFilesAreRefusedAndNothingIsWritten)
{
    const auto wav = velto::test::constantWav(0.25f, 480);
    const auto changed = [&](size_t offset, const char* replacement, size_t count)
    {
        auto copy = wav;
        std::memcpy(static_cast<char*>(copy.getData()) + offset, replacement, count);
        return copy;
    };
    const juce::String notWav = "The sample is not a WAV file.";
    const juce::String incomplete = "The WAV file is incomplete.";
    const juce::String damaged = "The WAV file's chunks are damaged.";
    auto noData = wav;
    noData.setSize(36); // the header and format only
    noData[4] = 28;
    noData[5] = noData[6] = noData[7] = 0;
    const struct
    {
        const char* what;
        juce::MemoryBlock bytes;
        juce::String message;
    } cases[] = {
        {"empty", {}, notWav},
        {"big-endian RIFX", changed(0, "RIFX", 4), notWav},
        {"not WAVE", changed(8, "AVI ", 4), notWav},
        {"RIFF size past the end", changed(4, "\xff\xff\x00\x00", 4), incomplete},
        {"truncated", juce::MemoryBlock(wav.getData(), wav.getSize() - 1), incomplete},
        {"chunk past the end", changed(16, "\xff\xff\x00\x00", 4), damaged},
        {"no data chunk", noData, damaged},
        {"data before format", changed(12, "data", 4), damaged},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        juce::MemoryBlock tagged("unchanged", 9);
        EXPECT_EQ(addRecipeInfo(c.bytes, recipe("kick"), tagged).getErrorMessage(), c.message);
        EXPECT_EQ(tagged, juce::MemoryBlock("unchanged", 9));
    }
}

// One of Debian's Hydrogen kits has a file (written by Modplug Tracker) that leaves out the pad byte after
// its odd-sized data chunk and whose RIFF size ends inside its last chunk; the framework and libsndfile read
// it. The chunks are found where they start, and the copy has its pad byte and a true RIFF size.
TEST(RecipeInfo, AModplugFilesFlawsAreReadPast)
{
    const auto plain = velto::test::rawWav(1, 8, 1, 8000, juce::MemoryBlock("\x80\x81\x82", 3));
    juce::MemoryOutputStream out;
    out.write(plain.getData(), plain.getSize()); // ends with the odd data chunk, unpadded
    // As in the kit's file, the bytes after where the pad byte should be read as a chunk too ("mpl$", empty).
    out.write("smpl\x24\x00\x00\x00", 8);
    out.write(std::string(36, '\0').data(), 36);
    out.write("xtra\x04\x00\x00\x00", 8);
    out.write("abcd", 4);
    auto wav = out.getMemoryBlock();
    const auto size = (uint32_t)wav.getSize() - 8 - 10;
    for (int i = 0; i < 4; ++i)
        wav[4 + i] = (char)((size >> (8 * i)) & 0xff);
    ASSERT_NE(readWav(wav), nullptr);

    juce::MemoryBlock tagged;
    ASSERT_TRUE(addRecipeInfo(wav, recipe("kick"), tagged).wasOk());
    const auto chunks = chunksOf(tagged);
    ASSERT_EQ(chunks.size(), 5u);
    EXPECT_EQ(chunks[2].id, "data");
    EXPECT_EQ(chunks[3].id, "smpl");
    EXPECT_EQ(chunks[4].id, "xtra");
    EXPECT_EQ(riffSize(tagged), tagged.getSize() - 8);
    const auto reader = readWav(tagged);
    ASSERT_NE(reader, nullptr);
    EXPECT_EQ(reader->metadataValues["ICMT"], "kick");
    EXPECT_EQ(reader->lengthInSamples, 3);
}

// libsndfile's sndfile-info (installed by scripts/deps.sh) is what a producer's tools read tags with.
TEST(RecipeInfo, SndfileInfoShowsTheComment)
{
    const juce::File tool("/usr/bin/sndfile-info");
    ASSERT_TRUE(tool.existsAsFile()) << "sndfile-programs is missing: run scripts/deps.sh";

    velto::test::TempFolder folder;
    const auto prompt = juce::String::fromUTF8("punchy 808 kick, Gl\xc3\xb6"
                                               "ckchen tail");
    juce::MemoryBlock tagged;
    ASSERT_TRUE(addRecipeInfo(fixtureWav(), recipe(prompt), tagged).wasOk());
    const auto file = folder.dir.getChildFile("take.wav");
    ASSERT_TRUE(file.replaceWithData(tagged.getData(), tagged.getSize()));

    juce::ChildProcess process;
    ASSERT_TRUE(process.start(juce::StringArray{tool.getFullPathName(), file.getFullPathName()}));
    const auto output = process.readAllProcessOutput();
    EXPECT_TRUE(output.contains(prompt)) << output;
    EXPECT_TRUE(output.contains("seed 4294967295")) << output;
    EXPECT_TRUE(output.contains(generationId)) << output;
    EXPECT_EQ(process.getExitCode(), 0u);
}
