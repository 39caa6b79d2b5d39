// The processor's layer edits: each changes the kit as one checked step that the engine plays, or refuses
// with its message and changes nothing.

#include "PartsHarness.h"
#include "TempFolder.h"
#include "TestProcessor.h"
#include "TestWav.h"
#include "processor/PadLayers.h"
#include "storage/KitCodec.h"

#include <gtest/gtest.h>

using namespace velto;
using velto::test::constantWav;

namespace
{

// The processor's parts, working in a temporary folder and over an offline transport. `parts` is
// built from `folder.dir`, so the folder must be declared first; members are destroyed in reverse
// order, so the parts are gone before their folder is.
struct Harness
{
    velto::test::TempFolder folder;
    velto::test::ProcessorParts parts{folder.dir, velto::test::offlineTransport()};

    // Waits until the worker has finished its queued edits, then copies the kit while the
    // session's lock is held. The copy is complete before the lock is released, so a test can keep
    // it and compare it with a later one.
    Kit kit()
    {
        parts.worker.flush();
        const velto::MutexLock lock(parts.session.mutex());
        return parts.session.kitLocked();
    }
    // Edits finish on the worker, so without the flush this could still return the message of an
    // earlier edit.
    juce::String status()
    {
        parts.worker.flush();
        return parts.view().status;
    }
};

Layer layerOf(float level, int frames = 480)
{
    Layer layer;
    layer.wav = constantWav(level, frames);
    layer.title = "Level " + juce::String(level);
    return layer;
}

} // namespace

TEST(PadLayers, EditsChangeTheKitOrAreRefusedWithTheirMessage)
{
    Harness h;
    auto& layers = h.parts.layers;
    layers.add(2, layerOf(0.1f));
    EXPECT_EQ(h.status(), "Layer added.");
    EXPECT_EQ(h.kit().pads[2].title, "Level 0.1") << "an empty pad takes its first layer's title";
    // Three layers let the test change the middle one and later watch it move down when the first
    // is removed.
    layers.add(2, layerOf(0.2f));
    layers.add(2, layerOf(0.3f));
    ASSERT_EQ(h.kit().pads[2].layers.size(), 3u);

    PadLayers::LayerSettings settings;
    settings.lowVelocity = 20;
    settings.highVelocity = 90;
    settings.gainDb = -6.0;
    settings.tune = 3.5;
    settings.title = "Soft";
    layers.set(2, 1, settings);
    EXPECT_EQ(h.status(), "Layer saved.");
    const auto set = h.kit().pads[2].layers[1];
    EXPECT_EQ(set.lowVelocity, 20);
    EXPECT_EQ(set.highVelocity, 90);
    EXPECT_EQ(set.gainDb, -6.0);
    EXPECT_EQ(set.tune, 3.5);
    EXPECT_EQ(set.title, "Soft");
    // Each `kit()` call returns its own copy, yet both must refer to the same WAV bytes: copying a
    // kit must not duplicate its audio.
    EXPECT_TRUE(set.wav.sharesBytesWith(h.kit().pads[2].layers[1].wav));

    layers.setSelection(2, LayerSelection::random);
    EXPECT_EQ(h.status(), "Layer selection saved.");
    EXPECT_EQ(h.kit().pads[2].layerSelection, LayerSelection::random);

    // The numbers are cutoff, resonance and velocity amount, in that order. The first two are
    // checked in the mix below, the last in the kit.
    layers.setFilter(2, FilterType::lowPass, 1200.0, 0.25, 0.5);
    EXPECT_EQ(h.status(), "Filter saved.");
    EXPECT_EQ(h.kit().pads[2].filterType, FilterType::lowPass);
    EXPECT_EQ(h.kit().pads[2].filterVelocity, 0.5);
    const auto mix = h.parts.mix.current();
    EXPECT_FLOAT_EQ(mix[2].filterCutoffHz, 1200.0f) << "the host parameters follow";
    EXPECT_FLOAT_EQ(mix[2].filterResonance, 0.25f);

    // Removing layer 0 shifts the others down, so "Soft" goes from index 1 to 0. It also leaves
    // two layers, which makes index 2 the first invalid one for the refusals below.
    layers.remove(2, 0);
    EXPECT_EQ(h.status(), "Layer removed.");
    ASSERT_EQ(h.kit().pads[2].layers.size(), 2u);
    EXPECT_EQ(h.kit().pads[2].layers[0].title, "Soft");

    // One edit that must fail. An empty `message` means that the wording is left open and only the
    // error status and the unchanged kit are checked.
    struct Refusal
    {
        const char* what;
        std::function<void()> edit;
        juce::String message;
    };
    // Each use breaks a single rule, so the message shows which check refused it: 90 to 20 has
    // both ends within 1 to 127 but in the wrong order, 12.5 dB is just above the limit and -25
    // semitones just below it.
    const auto bad = [](int low, int high, double gain, double tune)
    {
        PadLayers::LayerSettings s;
        s.lowVelocity = low;
        s.highVelocity = high;
        s.gainDb = gain;
        s.tune = tune;
        return s;
    };
    // The edits capture by reference and run only in the loop below, so `h`, `layers`, `settings`
    // and `bad` must outlive this table.
    const Refusal refusals[] = {
        {"no such pad", [&] { layers.add(8, layerOf(0.1f)); }, "Invalid pad."},
        {"no such layer", [&] { layers.remove(2, 2); }, "Invalid layer."},
        {"no layer yet", [&] { layers.set(5, 0, settings); }, "Invalid layer."},
        {"no sample", [&] { layers.add(2, Layer()); }, "A layer needs a sample."},
        {"range", [&] { layers.set(2, 0, bad(90, 20, 0, 0)); },
         "Choose a velocity range within 1 to 127, the low end at most the high end."},
        {"gain", [&] { layers.set(2, 0, bad(1, 127, 12.5, 0)); },
         "Choose a layer gain between -24 and +12 dB."},
        {"tune", [&] { layers.set(2, 0, bad(1, 127, 0, -25)); },
         "Choose a layer tune between -24 and +24 semitones."},
        {"cutoff", [&] { layers.setFilter(2, FilterType::highPass, 10.0, 0.0, 0.0); },
         "Choose a filter cutoff between 20 and 20000 Hz."},
        {"a file that is no audio", [&] { layers.addFile(2, h.folder.dir.getChildFile("missing.wav")); }, ""},
        {"a saved kit's empty pad",
         [&]
         {
             // Pad 0 of a default kit has no layer to copy. The file itself is valid, so the
             // refusal comes from the empty pad and not from a failed read.
             const auto file = h.folder.dir.getChildFile("Saved.veltokit");
             EXPECT_TRUE(saveKit(file, Kit()).wasOk());
             layers.addSaved(2, file, 0);
         },
         "This saved sample has changed. Refresh the samples and try again."},
    };
    for (const auto& r : refusals)
    {
        // Comparing the encoded form covers everything the codec writes, not just the field an
        // edit aimed at. It has to be taken before `edit()` runs.
        const auto before = encodeKit(h.kit(), {});
        r.edit();
        const auto status = h.status();
        if (r.message.isNotEmpty())
        {
            EXPECT_EQ(status, r.message) << r.what;
        }
        EXPECT_EQ(h.parts.view().statusType, StatusKind::error) << r.what;
        EXPECT_TRUE(encodeKit(h.kit(), {}) == before) << r.what << ": nothing changes";
    }
}

TEST(PadLayers, AddingFromAFileOrASavedKitAndUpToSixteen)
{
    Harness h;
    auto& layers = h.parts.layers;
    const auto wavFile = h.folder.dir.getChildFile("Rim Shot.wav");
    // The size is 44 bytes of header plus 960 frames of 4 bytes, 3884 in all. The temporary WAV
    // lives until the end of the whole expression, so the pointer into it is still valid during
    // the write.
    ASSERT_TRUE(wavFile.replaceWithData(constantWav(0.25f, 960).getData(), 960 * 4 + 44));
    layers.addFile(0, wavFile);
    EXPECT_EQ(h.status(), "Layer added.");
    EXPECT_EQ(h.kit().pads[0].layers.at(0).sourceFile, "Rim Shot.wav");
    EXPECT_EQ(h.kit().pads[0].title, "Rim Shot");

    Kit saved;
    saved.pads[4].title = "Saved Snare";
    saved.pads[4].layers = {layerFromPad(saved.pads[4], constantWav(0.5f, 480))};
    // A trim and a gain away from their defaults, so that the checks on the added layer can tell a
    // reset from a plain copy.
    saved.pads[4].layers[0].trimStartFrame = 10;
    saved.pads[4].layers[0].gainDb = -3.0;
    const auto kitFile = h.folder.dir.getChildFile("Saved.veltokit");
    ASSERT_TRUE(saveKit(kitFile, saved).wasOk());
    layers.addSaved(0, kitFile, 4);
    EXPECT_EQ(h.status(), "Layer added.");
    const auto added = h.kit().pads[0].layers.at(1);
    EXPECT_EQ(added.title, "Saved Snare");
    EXPECT_EQ(added.trimStartFrame, 0) << "the saved sound whole";
    EXPECT_EQ(added.gainDb, 0.0);
    EXPECT_TRUE(added.wav == saved.pads[4].layers[0].wav);

    // The file and the saved sample already fill indices 0 and 1, so these 14 bring the pad to
    // exactly 16. The next add is the first over the limit.
    for (int i = 2; i < 16; ++i)
        layers.add(0, layerOf(0.01f * (float)i));
    EXPECT_EQ(h.status(), "Layer added.");
    EXPECT_EQ(h.kit().pads[0].layers.size(), 16u);
    layers.add(0, layerOf(0.5f));
    EXPECT_EQ(h.status(), "A pad holds at most 16 layers.");
    EXPECT_EQ(h.kit().pads[0].layers.size(), 16u);
}

// The kit's room is shared by every layer: the layer that would not fit is refused, with what is left.
TEST(PadLayers, ALayerThatWouldNotFitTheKitIsRefusedWithTheRoomLeft)
{
    Harness h;
    auto& layers = h.parts.layers;
    Layer big;
    // 1,440,000 frames of 2 channels at 4 bytes each make 11,520,000 bytes of audio, or 30 s at
    // 48,000 frames a second.
    big.wav = constantWav(0.1f, 1440000, 48000, 2, velto::test::WavFormat::Float32); // 11 MiB, 15 s
    // Spread over the pads so that none comes near 16 layers: pads 0 to 3 get two each, the others
    // one. The refusal that follows can then only be about size. The same sample is added each
    // time and still counts in full.
    for (int i = 0; i < 12; ++i)
        layers.add(i % numPads, big);
    EXPECT_EQ(h.status(), "Layer added.");
    const auto before = h.kit();
    // Worked out from the kit as it was before the refused add, since this is the figure the
    // message must quote.
    const auto room = limits::maxKitBytes - encodedKitSize(before);
    layers.add(3, big);
    EXPECT_EQ(h.status(),
              "The kit is full: " + juce::File::descriptionOfSizeInBytes((juce::int64)room) + " left.");
    EXPECT_EQ(h.kit().pads[3].layers.size(), before.pads[3].layers.size());
}
