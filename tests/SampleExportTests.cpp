#include "FileSizeLimit.h"
#include "TempFolder.h"
#include "TestKit.h"
#include "TestWav.h"
#include "storage/SampleExport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <csignal>
#include <limits>
#include <sys/resource.h>

namespace
{
using velto::exportSample;
using velto::Pad;
using velto::sampleExportId;
using velto::test::FileSizeLimit;

const juce::String noSpace =
    "Not enough free disk space to export this sample. Free some space and try again.";
// Bytes that must stay free beyond the export's own need (64 * 1024 * 1024).
constexpr juce::int64 headroom = 67108864;

// A test's temporary folder and the exports folder inside it (made by the export itself).
struct ExportFolder : velto::test::TempFolder
{
    ExportFolder() : TempFolder("velto-export-test-") {}

    // Only names the path and creates nothing, so a test can check that a refused export left the
    // folder unmade.
    juce::File exports() const { return dir.getChildFile("Exports"); }
};

Pad padWith(const juce::MemoryBlock& wav, int64_t start = 0, int64_t end = 0,
            const juce::String& title = "Kick")
{
    Pad pad;
    pad.title = title;
    velto::test::soundLayer(pad).wav = wav;
    velto::test::soundLayer(pad).trimStartFrame = start;
    velto::test::soundLayer(pad).trimEndFrame = end;
    return pad;
}

// Frame j holds 0.1 + j / 10,000 on the left and its negative on the right, so every frame is told apart.
juce::MemoryBlock rampWav(int frames, int sampleRate, int channels,
                          velto::test::WavFormat format = velto::test::WavFormat::Float32)
{
    // Frame 1000 holds 0.2 on the left and -0.2 on the right. Values stay below full scale up to
    // frame 8999, so a 16-bit ramp must be shorter than that to avoid clipping; longer ramps need
    // the float format.
    std::vector<std::vector<float>> samples((size_t)channels, std::vector<float>((size_t)frames));
    for (int j = 0; j < frames; ++j)
        for (int ch = 0; ch < channels; ++ch)
            samples[(size_t)ch][(size_t)j] = (ch == 0 ? 1.0f : -1.0f) * (0.1f + (float)j / 10000.0f);
    return velto::test::wavBytes(samples, sampleRate, format);
}

// A file that cannot be read gives an empty block, so a comparison with real WAV bytes fails
// instead of passing unnoticed.
juce::MemoryBlock bytesOf(const juce::File& file)
{
    juce::MemoryBlock bytes;
    file.loadFileAsData(bytes);
    return bytes;
}

// Counts files at any depth, hidden ones included, but not folders: a leftover temporary file
// shows up, an empty content folder does not.
int filesBelow(const juce::File& folder)
{
    return folder.findChildFiles(juce::File::findFiles, true).size();
}

} // namespace

TEST(SampleExportId, NamesTheFolderAfterContentAndRangeAndTheFileAfterTheTitle)
{
    const auto wav = velto::test::constantWav(0.25f, 10, 48000, 1);
    // The literal ids pin the scheme. If the hashed input changed, samples exported earlier would
    // sit under other folders and no longer be found for reuse. The same bytes with the range 2 to
    // 7 give a different folder.
    EXPECT_EQ(sampleExportId(padWith(wav)),
              "7431e0a37d841f77cadb3eb6da662265b74c25914f68a020a8975505e6ff5c9f/Kick.wav");
    EXPECT_EQ(sampleExportId(padWith(wav, 2, 7)),
              "7a060baec7f8cce48fa1ba525e7460617fca00a468afdb6e755e26f3e4af7225/Kick.wav");

    // Keeps the slash, so a file name can be appended directly.
    const auto folder = sampleExportId(padWith(wav)).upToFirstOccurrenceOf("/", true, false);
    // Characters that a file name cannot hold are dropped, which turns "../.." into four dots plus
    // the extension, while a name left empty or as one or two dots becomes "Sample". Outer spaces
    // go before the cut to 80 characters: two spaces and ninety y's still give eighty y's.
    struct Case
    {
        juce::String title;
        juce::String fileName;
    } cases[] = {
        {"Snare", "Snare.wav"},
        {"  Snare  ", "Snare.wav"},
        {"a/b\\c:d?", "abcd.wav"},
        {"../..", ".....wav"},
        {"..", "Sample.wav"},
        {".", "Sample.wav"},
        {"", "Sample.wav"},
        {"<>|*?\"", "Sample.wav"},
        {" : ", "Sample.wav"},
        {juce::String::repeatedString("x", 100), juce::String::repeatedString("x", 80) + ".wav"},
        {"  " + juce::String::repeatedString("y", 90), juce::String::repeatedString("y", 80) + ".wav"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(sampleExportId(padWith(wav, 0, 0, c.title)), folder + c.fileName) << c.title;
}

TEST(SampleExport, UntrimmedSampleIsCopiedOnceAndReused)
{
    ExportFolder temp;
    const auto wav = velto::test::constantWav(0.5f, 1000, 44100, 2, velto::test::WavFormat::Pcm16);
    const auto pad = padWith(wav);
    const auto target = temp.exports().getChildFile(sampleExportId(pad));

    juce::File exported;
    ASSERT_TRUE(exportSample(pad, temp.exports(), exported, nullptr).wasOk());
    EXPECT_EQ(exported, target);
    EXPECT_EQ(bytesOf(target), wav);

    // A second export finds the file and writes nothing.
    target.replaceWithText("already there");
    // The marker text survives, so a non-empty file at the target is taken as it is, without
    // comparing its content with the pad.
    ASSERT_TRUE(exportSample(pad, temp.exports(), exported, nullptr).wasOk());
    EXPECT_EQ(exported, target);
    EXPECT_EQ(target.loadFileAsString(), "already there");

    // Another title whose legal name matches reuses it; a different one adds a file beside it.
    ASSERT_TRUE(exportSample(padWith(wav, 0, 0, "Kick?"), temp.exports(), exported, nullptr).wasOk());
    // The question mark is dropped from the title, so both titles lead to the same id.
    EXPECT_EQ(exported, target);
    ASSERT_TRUE(exportSample(padWith(wav, 0, 0, "Snare"), temp.exports(), exported, nullptr).wasOk());
    EXPECT_EQ(exported, target.getSiblingFile("Snare.wav"));
    EXPECT_EQ(bytesOf(exported), wav);
    EXPECT_EQ(filesBelow(temp.exports()), 2);

    // An empty file at the target is not an export.
    target.replaceWithText({});
    ASSERT_TRUE(exportSample(pad, temp.exports(), exported, nullptr).wasOk());
    EXPECT_EQ(bytesOf(target), wav);
}

TEST(SampleExport, LongTitleOfMultiByteCharactersIsExported)
{
    ExportFolder temp;
    const auto pad =
        padWith(velto::test::constantWav(0.5f, 100), 0, 0,
                juce::String::repeatedString(juce::String::fromUTF8("\xe6\x97\xa5"), 80)); // 240 bytes
    juce::File exported;
    ASSERT_TRUE(exportSample(pad, temp.exports(), exported, nullptr).wasOk());
    EXPECT_EQ(exported.getFileName(), pad.title + ".wav");
    EXPECT_EQ(bytesOf(exported), pad.sound().wav);

    // Eighty four-byte characters would make a 324-byte name: cut to what a file name can hold.
    const auto emoji = juce::String::fromUTF8("\xf0\x9f\xa5\x81");
    const auto wide =
        padWith(velto::test::constantWav(0.5f, 100), 0, 0, juce::String::repeatedString(emoji, 80));
    ASSERT_TRUE(exportSample(wide, temp.exports(), exported, nullptr).wasOk());
    EXPECT_EQ(exported.getFileName(), juce::String::repeatedString(emoji, 62) + ".wav");
}

TEST(SampleExport, TrimmedRangeIsWrittenAsFloatWavWithTheTailFade)
{
    // The last two fields are expectations: the exported length and the length of the fade at its
    // end. A range that reaches the end of the source has no fade, whether its end is given as 0
    // or as the length. The 100-frame range fades over 50 frames, half of itself.
    struct Case
    {
        const char* name;
        int sourceFrames, sampleRate, channels;
        int64_t start, end;
        int frames, fadeFrames;
    } cases[] = {
        {"cut before the end", 4000, 44100, 2, 1000, 2000, 1000, 221},
        {"kept to the end", 2000, 44100, 2, 1000, 0, 1000, 0},
        {"end given as the length", 2000, 44100, 2, 1000, 2000, 1000, 0},
        {"short mono range", 1000, 48000, 1, 0, 100, 100, 50},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        ExportFolder temp;
        // The source is 16-bit, so a copy of the stored bytes would also show as a wrong format.
        const auto wav = rampWav(c.sourceFrames, c.sampleRate, c.channels, velto::test::WavFormat::Pcm16);
        juce::File exported;
        ASSERT_TRUE(exportSample(padWith(wav, c.start, c.end), temp.exports(), exported, nullptr).wasOk());
        ASSERT_EQ(exported, temp.exports().getChildFile(sampleExportId(padWith(wav, c.start, c.end))));

        const auto written = bytesOf(exported);
        EXPECT_TRUE(velto::validateWav(written).wasOk());
        const auto reader = velto::openWav(written);
        ASSERT_NE(reader, nullptr);
        EXPECT_EQ(reader->bitsPerSample, 32u);
        EXPECT_TRUE(reader->usesFloatingPointData);
        EXPECT_EQ(reader->sampleRate, c.sampleRate);
        EXPECT_EQ((int)reader->numChannels, c.channels);
        // Fatal, because the reads and loops below rely on this length.
        ASSERT_EQ(reader->lengthInSamples, c.frames);

        const auto source = velto::openWav(wav);
        juce::AudioBuffer<float> expected(c.channels, c.frames), actual(c.channels, c.frames);
        // The source is read from the start of the trim, the export from its own frame 0, so equal
        // indexes in the two buffers mean the same sample.
        source->read(&expected, 0, c.frames, c.start, true, true);
        reader->read(&actual, 0, c.frames, 0, true, true);
        int wrong = 0;
        for (int ch = 0; ch < c.channels; ++ch)
            for (int j = 0; j < c.frames; ++j)
            {
                // The products are compared exactly: the export must apply this same gain to the
                // same decoded samples. Mismatches are counted, so a broken export gives one
                // failure and not one for each sample.
                const auto gain = velto::trimFadeGain(j, c.frames, c.fadeFrames);
                if (actual.getSample(ch, j) != expected.getSample(ch, j) * gain)
                    ++wrong;
            }
        EXPECT_EQ(wrong, 0);
        if (c.fadeFrames > 0)
        {
            // The ends of the fade are also checked without trimFadeGain, so an error in that
            // function cannot hide on both sides: full level on the first faded frame, silence on
            // the last, and reduced level just before it.
            EXPECT_EQ(actual.getSample(0, c.frames - 1), 0.0f);
            EXPECT_EQ(actual.getSample(0, c.frames - c.fadeFrames),
                      expected.getSample(0, c.frames - c.fadeFrames));
            EXPECT_LT(std::abs(actual.getSample(0, c.frames - 2)),
                      std::abs(expected.getSample(0, c.frames - 2)));
        }
        else
        {
            EXPECT_EQ(actual.getSample(0, c.frames - 1), expected.getSample(0, c.frames - 1));
        }
        EXPECT_EQ(filesBelow(temp.exports()), 1); // no temporary file left behind
    }
}

TEST(SampleExport, InvalidPadsAreRefusedBeforeAnythingIsWritten)
{
    const auto wav = velto::test::constantWav(0.5f, 1000);
    juce::MemoryBlock garbage("not a wav file at all", 21);
    // The two range cases sit on the boundary: 1001 is one frame past the end of a 1000-frame
    // sample, and starting at 1000 leaves no frames.
    struct Case
    {
        Pad pad;
        juce::String error;
    } cases[] = {
        {padWith({}), "This pad has no stored sample."},
        {padWith(garbage), "Expected a mono or stereo WAV of at most 30 seconds."},
        {padWith(wav, 0, 1001), "Choose a non-empty range within the original sample."},
        {padWith(wav, 1000, 0), "Choose a non-empty range within the original sample."},
    };
    for (const auto& c : cases)
    {
        ExportFolder temp;
        // Starts as a real path, so the check below proves that a refused export clears the
        // caller's file and does not leave an old one in place.
        auto exported = temp.dir.getChildFile("stale.wav");
        EXPECT_EQ(exportSample(c.pad, temp.exports(), exported, nullptr).getErrorMessage(), c.error);
        EXPECT_EQ(exported, juce::File());
        // The refusal comes before the folder is made, not just before the file is written.
        EXPECT_FALSE(temp.exports().exists());
    }
}

TEST(SampleExport, CancelledExportSucceedsWithoutAFile)
{
    const auto wav = velto::test::constantWav(0.5f, 1000, 48000, 2);
    // One pad takes the copy path and the other the re-encoding path, as both must honour the
    // flag.
    for (const auto& pad : {padWith(wav), padWith(wav, 10, 500)})
    {
        ExportFolder temp;
        std::atomic<bool> cancelled{true};
        auto exported = temp.dir.getChildFile("stale.wav");
        // Cancelling counts as success, so a caller has to look at the file, not only at the
        // result, to know whether there is something to use.
        ASSERT_TRUE(exportSample(pad, temp.exports(), exported, &cancelled).wasOk());
        EXPECT_EQ(exported, juce::File());

        // Cancelled while the export runs, after its checks.
        cancelled = false;
        // The query is called partway through the export, which makes it a fixed point for raising
        // the flag. Its huge answer keeps the space check from refusing first.
        const auto cancelDuringQuery = [&cancelled](const juce::File&)
        {
            cancelled = true;
            return std::numeric_limits<juce::int64>::max();
        };
        ASSERT_TRUE(exportSample(pad, temp.exports(), exported, &cancelled, cancelDuringQuery).wasOk());
        EXPECT_EQ(exported, juce::File());
        EXPECT_EQ(filesBelow(temp.dir), 0);
    }
}

TEST(SampleExport, RefusesWhenFreeSpaceIsBelowTheNeedPlusHeadroom)
{
    const auto wav = rampWav(1000, 44100, 2, velto::test::WavFormat::Pcm16); // 4,044 bytes
    // A copy needs the size of the stored bytes. A re-encoded range needs 4 bytes for each sample
    // of each channel plus an allowance of 4096: frames 100 to 600 in stereo come to 4000 + 4096 =
    // 8096 bytes.
    struct Case
    {
        const char* name;
        Pad pad;
        juce::int64 need;
    } cases[] = {
        {"copy", padWith(wav), (juce::int64)wav.getSize()},
        {"re-encode", padWith(wav, 100, 600), 500 * 4 * 2 + 4096},
        {"re-encode to the end", padWith(wav, 100, 0), 900 * 4 * 2 + 4096},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        ExportFolder temp;
        juce::File asked;
        // One byte short of the requirement, for the copy 4044 + 67108864 - 1 = 67112907. The
        // lambda captures the variable by reference, so raising it by one below turns the refusal
        // into a success and pins the exact boundary.
        juce::int64 free = c.need + headroom - 1;
        const auto query = [&](const juce::File& folder)
        {
            asked = folder;
            return free;
        };

        juce::File exported;
        EXPECT_EQ(exportSample(c.pad, temp.exports(), exported, nullptr, query).getErrorMessage(), noSpace);
        // The question is asked about the target's own content folder, not the exports folder
        // above it.
        EXPECT_EQ(asked, temp.exports().getChildFile(sampleExportId(c.pad)).getParentDirectory());
        EXPECT_EQ(filesBelow(temp.dir), 0);

        free = c.need + headroom;
        ASSERT_TRUE(exportSample(c.pad, temp.exports(), exported, nullptr, query).wasOk());
        EXPECT_TRUE(exported.existsAsFile());
    }
}

TEST(SampleExport, FailedWritesLeaveNoFileAtTheTarget)
{
    ExportFolder temp;
    const auto wav = rampWav(30000, 48000, 2); // 240,044 bytes
    juce::File exported;

    {
        SCOPED_TRACE("export folder cannot be created");
        // A plain file stands where a parent folder is needed, so creating the folder must fail.
        const auto blocked = temp.dir.getChildFile("blocked");
        blocked.replaceWithText("not a folder");
        EXPECT_EQ(
            exportSample(padWith(wav), blocked.getChildFile("Exports"), exported, nullptr).getErrorMessage(),
            "Could not create the sample export folder.");
        EXPECT_EQ(exported, juce::File());
    }

    // Large writes fail as they happen; small ones stay in the stream's buffer and fail unreported when it
    // is flushed.
    const auto small = rampWav(1500, 48000, 2); // 12,044 bytes
    struct Case
    {
        const char* name;
        Pad pad;
    } cutShort[] = {{"large copy", padWith(wav)},
                    {"large re-encode", padWith(wav, 0, 29000)},
                    {"buffered copy", padWith(small)},
                    {"buffered re-encode", padWith(small, 0, 1400)}};
    for (const auto& c : cutShort)
    {
        SCOPED_TRACE(c.name);
        const auto target = temp.exports().getChildFile(sampleExportId(c.pad));
        juce::Result result = juce::Result::ok();
        {
            // The limit lasts only for the inner block, which is why the result is declared
            // outside it and the expectations run without the limit.
            const FileSizeLimit limit(8192);
            result = exportSample(c.pad, temp.exports(), exported, nullptr);
        }
        EXPECT_EQ(result.getErrorMessage(), "Could not write the sample WAV.");
        EXPECT_EQ(exported, juce::File());
        EXPECT_FALSE(target.exists());
        // Covers the whole exports folder, so a partial temporary file beside the target would be
        // noticed as well.
        EXPECT_EQ(filesBelow(temp.exports()), 0);
    }

    {
        SCOPED_TRACE("target cannot be replaced");
        // A start of 5 gives an id that none of the cases above used, so the target path is still
        // free.
        const auto pad = padWith(wav, 5, 0);
        const auto target = temp.exports().getChildFile(sampleExportId(pad));
        // Creating the inner file also creates its parent folders, which puts a folder at the
        // target path itself. The export can then write its data but fails at the last step, hence
        // the different message.
        target.getChildFile("occupied").create(); // a non-empty folder in the file's place
        EXPECT_EQ(exportSample(pad, temp.exports(), exported, nullptr).getErrorMessage(),
                  "Could not finish the sample export.");
        EXPECT_EQ(exported, juce::File());
        EXPECT_TRUE(target.isDirectory());
        EXPECT_EQ(filesBelow(target.getParentDirectory()), 1); // only the file inside the blocking folder
    }
}
