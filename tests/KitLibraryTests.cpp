/*
 * Checks KitLibrary against real files in a temporary folder that each test makes for itself. One
 * test saves a kit with saveKit and reads it back as a listing, so the codec and the listing are
 * exercised together. Another counts the files and bytes of an export folder that contains links.
 * The last applies a kit on the worker to a set of processor parts, then reads the view, mix,
 * engine and host notices.
 */
#include "PartsHarness.h"
#include "TempFolder.h"
#include "TestKit.h"
#include "TestProcessor.h"
#include "TestWav.h"
#include "processor/KitLibrary.h"
#include "storage/KitCodec.h"
#include "storage/SampleExport.h"

#include <gtest/gtest.h>

using velto::KitLibrary;
using velto::test::constantWav;

namespace
{

TEST(KitLibrary, SavedSamplesAreListedWithTheLengthTheyPlay)
{
    velto::test::TempFolder folder;
    velto::Kit kit;
    kit.title = "Drums";
    kit.description = "Three samples.";
    velto::test::soundLayer(kit.pads[0]).wav = constantWav(0.5f, 4800); // 48 kHz, mono, untrimmed
    kit.pads[0].title = "Kick";
    kit.pads[0].prompt = "deep kick";
    // The trim set below keeps 26460 - 4410 = 22050 frames, which at 44100 Hz is the expected 0.5
    // s.
    velto::test::soundLayer(kit.pads[3]).wav = constantWav(0.5f, 44100, 44100, 2);
    velto::test::soundLayer(kit.pads[3]).trimStartFrame = 4410;
    velto::test::soundLayer(kit.pads[3]).trimEndFrame = 26460;
    velto::test::soundLayer(kit.pads[6]).wav = constantWav(0.5f, 9600);
    // With the start left at 0, 2400 frames at 48 kHz play for 0.05 s, although the whole sample
    // lasts 0.2 s.
    velto::test::soundLayer(kit.pads[6]).trimEndFrame = 2400;
    kit.pads[6].note = 60;
    const auto file = folder.dir.getChildFile("Drums.veltokit");
    ASSERT_TRUE(velto::saveKit(file, kit).wasOk());

    KitLibrary::PresetSamples listing;
    ASSERT_TRUE(KitLibrary::listSamples(file, listing).wasOk());
    EXPECT_EQ(listing.presetId, file.getFullPathName());
    EXPECT_EQ(listing.title, "Drums");
    EXPECT_EQ(listing.description, "Three samples.");

    struct Expected
    {
        int index;
        juce::String title;
        int note, channels;
        double duration;
    };
    // Pads without sound are left out, and index is the pad's place in the kit, not in the list.
    // An untitled pad is named after its index plus one, so pad 3 becomes "Sample 4".
    const Expected expected[] = {
        {0, "Kick", kit.pads[0].note, 1, 0.1},
        {3, "Sample 4", kit.pads[3].note, 2, 0.5},
        {6, "Sample 7", 60, 1, 0.05},
    };
    // A wrong size has to stop the test here, because the loop below indexes listing.samples by
    // the rows of expected.
    ASSERT_EQ(listing.samples.size(), std::size(expected));
    for (size_t i = 0; i < std::size(expected); ++i)
    {
        SCOPED_TRACE(i);
        const auto& sample = listing.samples[i];
        const auto& e = expected[i];
        EXPECT_EQ(sample.index, e.index);
        EXPECT_EQ(sample.title, e.title);
        EXPECT_EQ(sample.prompt, kit.pads[(size_t)e.index].prompt);
        EXPECT_EQ(sample.note, e.note);
        EXPECT_EQ(sample.channels, e.channels);
        EXPECT_DOUBLE_EQ(sample.duration, e.duration);
        // The id is worked out from the kit in memory, so it must come out the same after the trip
        // through the file.
        EXPECT_EQ(sample.exportId, velto::sampleExportId(kit.pads[(size_t)e.index]));
    }

    // Neither a missing nor an empty file lists anything.
    const auto empty = folder.dir.getChildFile("Empty.veltokit");
    ASSERT_TRUE(empty.create().wasOk());
    for (const auto& unreadable : {folder.dir.getChildFile("Missing.veltokit"), empty})
    {
        KitLibrary::PresetSamples none;
        EXPECT_EQ(KitLibrary::listSamples(unreadable, none).getErrorMessage(),
                  "The preset is missing, empty, or too large.");
        EXPECT_TRUE(none.samples.empty());
    }
}

TEST(KitLibrary, ExportsAreMeasuredWithoutFollowingLinks)
{
    velto::test::TempFolder folder;
    const auto exports = folder.dir.getChildFile("Exports");
    EXPECT_EQ(KitLibrary::measureExports(exports).files, 0); // not made yet

    ASSERT_TRUE(exports.getChildFile("a/b/one.wav").create().wasOk());
    ASSERT_TRUE(exports.getChildFile("a/b/one.wav").replaceWithText("12345"));
    ASSERT_TRUE(exports.getChildFile("two.wav").replaceWithText("123"));
    const auto elsewhere = folder.dir.getChildFile("Elsewhere");
    ASSERT_TRUE(elsewhere.getChildFile("big.wav").create().wasOk());
    ASSERT_TRUE(elsewhere.getChildFile("big.wav").replaceWithText(juce::String::repeatedString("x", 1000)));
    ASSERT_TRUE(elsewhere.createSymbolicLink(exports.getChildFile("linked folder"), true));
    // This link points at a file that is already counted, so following it would give three files
    // and 11 bytes.
    ASSERT_TRUE(exports.getChildFile("two.wav").createSymbolicLink(exports.getChildFile("link.wav"), true));

    const auto measured = KitLibrary::measureExports(exports);
    // one.wav holds 5 bytes and two.wav 3. The 1000 bytes behind the linked folder stay out.
    EXPECT_EQ(measured.files, 2);
    EXPECT_EQ(measured.bytes, 8);
}

TEST(KitLibrary, ApplyingAKitDropsTheDraftMovesTheMixAndKeepsTheJobItCarries)
{
    velto::test::TempFolder folder;
    velto::test::ProcessorParts parts{folder.dir, velto::test::offlineTransport()};
    parts.drafts.begin(2, "open");
    // Draining the queue first keeps work left over from the draft out of the notice count taken
    // below.
    parts.worker.flush();

    velto::Kit kit;
    kit.gainDb = -9.0f;
    velto::test::soundLayer(kit.pads[5]).wav = constantWav(0.5f, 960);
    kit.pads[5].gainDb = -4.0f;
    kit.pads[5].mute = true;
    velto::test::onePending(kit).pad = 5;
    velto::test::onePending(kit).id = "paid-job";
    velto::test::onePending(kit).settings = kit.pads[5];
    // The settings began as a copy of the whole pad; clearing the layers leaves the pending record
    // without audio.
    velto::test::onePending(kit).settings.layers.clear();
    const juce::File presetFile = folder.dir.getChildFile("Loaded.veltokit");
    const int noticesBefore = parts.hostNotices;
    parts.worker.enqueue([&] { EXPECT_TRUE(parts.library.apply(kit, presetFile).wasOk()); });
    // The queued lambda holds kit and presetFile by reference, so it must finish before they go
    // out of scope, and before the view is read.
    parts.worker.flush();

    const auto view = parts.view();
    EXPECT_TRUE(view.draft.id.isEmpty());
    EXPECT_EQ(view.presetFile, presetFile);
    EXPECT_FALSE(view.dirty);
    EXPECT_TRUE(view.populated[5]);
    EXPECT_NEAR(parts.mix.masterGainDb(), -9.0f, 1e-4);
    EXPECT_NEAR(parts.mix.current()[5].gainDb, -4.0f, 1e-4);
    EXPECT_TRUE(parts.mix.current()[5].mute);
    EXPECT_TRUE(view.canResume); // the job the kit carries can still be collected
    EXPECT_EQ(view.generationPad, 5);
    EXPECT_TRUE(parts.engine.resetRequested());
    EXPECT_EQ(parts.hostNotices, noticesBefore + 1);
}

} // namespace
