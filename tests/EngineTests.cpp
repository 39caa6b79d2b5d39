/*
 * Drives the audio engine offline: a test publishes a kit of synthetic WAVs, renders blocks into
 * memory and compares samples and meter readings with figures worked out by hand. Most samples
 * hold one constant value, so the output level at a frame shows both how many voices sound and the
 * gain applied to them. The fixture shares one engine, kit, mix and master level; kit edits reach
 * the engine only through a publish, while the mix and master level are passed in with each
 * render. Tests that need another sample rate or untouched gains build their own engine and follow
 * the same order: prepare, publish, trigger, render.
 */
#include "TestKit.h"
#include "TestWav.h"
#include "audio/Engine.h"
#include "storage/SampleExport.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace velto;
using velto::test::constantWav;

namespace
{

// At this rate the 20 ms gain ramps last 960 frames, the figure several tests below divide by.
constexpr double rate = 48000.0;

// Builds a buffer with one event, where `position` is the frame offset inside the block. The
// default velocity of 127 is full scale, so a pad then sounds at the exact level of its sample.
juce::MidiBuffer noteOn(int note, int position, int velocity = 127, int channel = 1)
{
    juce::MidiBuffer midi;
    midi.addEvent(juce::MidiMessage::noteOn(channel, note, (juce::uint8)velocity), position);
    return midi;
}

// Existing comments count pads from 1 and the code from 0, so "pad 3" is `pads[2]`. The untouched
// kit maps notes upward from 36: note 38 plays index 2.
class EngineTest : public ::testing::Test
{
protected:
    // Preparing must come first because it gives the engine its sample rate. No kit is published
    // yet, so the settling block is silent.
    void SetUp() override
    {
        engine.prepare(rate, mix);
        settle();
    }

    // Renders one block of silence so the master smoother reaches `masterDb` before a test listens.
    void settle()
    {
        // 1024 frames are longer than the 960-frame ramp, so a single block is enough to finish
        // it.
        juce::AudioBuffer<float> buffer(2, 1024);
        engine.render(buffer, {}, masterDb, mix);
    }

    // Reads `mix` and `masterDb` at the time of the call, so a test changes those fields and sees
    // the effect from the next block on.
    juce::AudioBuffer<float> render(int frames, const juce::MidiBuffer& midi = {})
    {
        juce::AudioBuffer<float> buffer(2, frames);
        engine.render(buffer, midi, masterDb, mix);
        return buffer;
    }

    // A fatal assertion leaves only the function it stands in, which must return void. After a
    // failed publish the calling test therefore continues, with the failure already recorded.
    void publishOk(const Kit& k)
    {
        const auto result = engine.publish(k);
        ASSERT_TRUE(result.wasOk()) << result.getErrorMessage();
    }

    // Pad i gets a long constant sample of `level`, so each voice adds exactly `level` to the output.
    void loadConstantPads(float level = 0.01f, int frames = 48000)
    {
        // The default length outlasts the few short blocks of the voice-counting tests, so no
        // voice ends by itself and upsets the sums.
        for (auto& pad : kit.pads)
            velto::test::soundLayer(pad).wav = constantWav(level, frames);
        publishOk(kit);
    }

    Engine engine;
    Kit kit;
    // Value-initialised entries mean unity gain, centred, neither muted nor soloed, as the "unity"
    // row of MixRules confirms.
    std::array<PadMix, numPads> mix{};
    float masterDb = 0.0f;
};

TEST_F(EngineTest, NoteOnStartsItsPadOnTheExactFrameOnAnyChannel)
{
    velto::test::soundLayer(kit.pads[2]).wav = constantWav(0.25f, 4800);
    publishOk(kit);

    const auto out = render(512, noteOn(38, 100, 127, 10));
    // The comparison is exact: frames 0 to 99 must hold no trace of the voice, and frame 100 is
    // already at full level, so there is no fade-in.
    EXPECT_EQ(out.getMagnitude(0, 0, 100), 0.0f);
    EXPECT_EQ(out.getMagnitude(1, 0, 100), 0.0f);
    EXPECT_FLOAT_EQ(out.getSample(0, 100), 0.25f);
    EXPECT_FLOAT_EQ(out.getSample(1, 511), 0.25f);
    EXPECT_EQ(engine.meters().hits(2), 1);
    EXPECT_EQ(engine.meters().lastNote(), 38);

    // Velocity scales the voice.
    const auto soft = render(256, noteOn(38, 0, 64));
    // The first voice has played only 412 of its 4800 frames and still sounds, so the soft hit
    // adds to it: 0.25 + 0.25 x 64/127, about 0.376.
    EXPECT_NEAR(soft.getSample(0, 10), 0.25f + 0.25f * 64.0f / 127.0f, 1e-6);
}

TEST_F(EngineTest, NoteMapFollowsThePublishedKit)
{
    velto::test::soundLayer(kit.pads[0]).wav = constantWav(0.5f, 4800);
    // Pad index 0 gives up its default note 36 to index 1, so a stale map would show up as sound
    // in the first render.
    kit.pads[0].note = 60;
    kit.pads[1].note = 36;
    publishOk(kit);

    // Note 36 now belongs to the empty pad 2: nothing sounds, but MIDI learn still sees the note.
    const auto silent = render(256, noteOn(36, 0));
    EXPECT_EQ(silent.getMagnitude(0, 0, 256), 0.0f);
    EXPECT_EQ(engine.meters().lastNote(), 36);
    // A hit is counted for the pad that owns the note even when that pad has nothing to play.
    EXPECT_EQ(engine.meters().hits(1), 1);
    EXPECT_EQ(engine.meters().hits(0), 0);

    const auto played = render(256, noteOn(60, 0));
    EXPECT_FLOAT_EQ(played.getSample(0, 10), 0.5f);

    // An unassigned note plays nothing and still sets lastNote.
    engine.meters().setLastNote(-1);
    render(64, noteOn(99, 0));
    EXPECT_EQ(engine.meters().lastNote(), 99);
}

TEST_F(EngineTest, NoteOffsAreIgnoredAndAllNotesOffControllersSilence)
{
    loadConstantPads(0.1f);
    // 120 is All Sound Off and 123 is All Notes Off. Both passes use the same engine, so the
    // second also shows that notes start normally after a stop and that nothing of the first voice
    // remains: 0.1, not 0.2.
    for (int controller : {120, 123})
    {
        juce::MidiBuffer midi = noteOn(36, 0);
        midi.addEvent(juce::MidiMessage::noteOff(1, 36), 10);
        midi.addEvent(juce::MidiMessage::noteOn(1, 37, (juce::uint8)0), 20); // velocity 0 is ignored
        const auto held = render(512, midi);
        EXPECT_FLOAT_EQ(held.getSample(0, 511), 0.1f) << controller;
        // Velocity scales the voice, so a zero-velocity voice would be inaudible; the hit count is
        // what proves that none was started.
        EXPECT_EQ(engine.meters().hits(1), 0);

        juce::MidiBuffer stop;
        // The controller arrives on channel 16 while the note came on channel 1, so the stop must
        // not depend on the channel.
        stop.addEvent(juce::MidiMessage::controllerEvent(16, controller, 0), 200);
        const auto out = render(512, stop);
        EXPECT_FLOAT_EQ(out.getSample(0, 199), 0.1f) << controller;
        // Frames 200 to 511 are 312 frames, all exactly zero: the stop takes effect on its own
        // frame, without a fade.
        EXPECT_EQ(out.getMagnitude(0, 200, 312), 0.0f) << controller;
    }
}

TEST_F(EngineTest, PolyphonicPadsLayerAndMonophonicPadsCut)
{
    velto::test::soundLayer(kit.pads[0]).wav = constantWav(0.01f, 48000);
    velto::test::soundLayer(kit.pads[1]).wav = constantWav(0.01f, 48000);
    kit.pads[1].monophonic = true;
    publishOk(kit);

    for (int i = 0; i < 8; ++i)
    {
        // Triggers wait for the next render, so a block per round starts the hits one after
        // another instead of all in one block.
        engine.trigger(0);
        engine.trigger(1);
        render(64);
    }
    // Peaks hold the highest value since they were cleared. Clearing them and rendering again
    // measures only voices still sounding: eight layers of 0.01 on the first pad, a single one on
    // the monophonic pad.
    engine.meters().clearPadPeaks();
    render(64);
    EXPECT_NEAR(engine.meters().padPeak(0, 0), 0.08f, 1e-6);
    EXPECT_NEAR(engine.meters().padPeak(1, 0), 0.01f, 1e-6);
}

TEST_F(EngineTest, StealingPrefersTheOldestVoiceOfTheSamePad)
{
    loadConstantPads(0.01f);
    engine.trigger(0); // oldest voice overall
    // One voice plus 31 fills the pool of 32, which is also the number of triggers a single block
    // accepts.
    for (int i = 0; i < 31; ++i)
        engine.trigger(1);
    render(64);

    // This trigger must come after a render, because a 33rd trigger in the same block would be
    // dropped by the cap and steal nothing.
    engine.trigger(0); // the 33rd voice: pad 1 is sounding, so its own oldest voice goes
    render(64);
    engine.meters().clearPadPeaks();
    render(64);
    // The pad swaps its old voice for the new one and stays at 0.01. Taking a voice from the other
    // pad would give 0.02 here and 0.30 there.
    EXPECT_NEAR(engine.meters().padPeak(0, 0), 0.01f, 1e-6);
    EXPECT_NEAR(engine.meters().padPeak(1, 0), 0.31f, 1e-5);
}

TEST_F(EngineTest, StealingFallsBackToTheOldestVoiceOverall)
{
    loadConstantPads(0.01f);
    engine.trigger(0); // oldest, and on the lowest note (the framework default would protect it)
    for (int i = 0; i < 31; ++i)
        engine.trigger(1);
    render(64);

    // This pad has no voice of its own to give up, which is what forces the fallback. Afterwards
    // the 32 voices are split 0, 31 and 1.
    engine.trigger(2); // pad 3 is silent: the oldest voice of all is stolen
    render(64);
    engine.meters().clearPadPeaks();
    render(64);
    EXPECT_EQ(engine.meters().padPeak(0, 0), 0.0f);
    EXPECT_NEAR(engine.meters().padPeak(1, 0), 0.31f, 1e-5);
    EXPECT_NEAR(engine.meters().padPeak(2, 0), 0.01f, 1e-6);
}

// In the first stealing test the same pad's oldest voice is also the oldest overall, so either
// rule would pass. Here the two differ: a plain oldest-first rule would silence index 0.
TEST_F(EngineTest, StealingTakesTheSamePadEvenWhenAnotherPadHoldsTheOldestVoice)
{
    loadConstantPads(0.01f);
    engine.trigger(0); // the oldest voice of all, on another pad
    for (int i = 0; i < 31; ++i)
        engine.trigger(1);
    render(64);

    engine.trigger(1); // the 33rd voice: pad 2 is sounding, so its own oldest voice goes, not pad 1's
    render(64);
    engine.meters().clearPadPeaks();
    render(64);
    EXPECT_NEAR(engine.meters().padPeak(0, 0), 0.01f, 1e-6);
    EXPECT_NEAR(engine.meters().padPeak(1, 0), 0.31f, 1e-5);
}

TEST_F(EngineTest, MasterGainRampsLinearlyOver20ms)
{
    struct Case
    {
        double rate;
        float fromDb, toDb;
        int rampFrames; // floor(rate x 0.02)
    };
    // One case ramps down and one up, at different rates. The second ends near 1.995, so it also
    // requires that output above full scale is not clipped.
    for (const auto& c : {Case{48000.0, 0.0f, -60.0f, 960}, Case{44100.0, -20.0f, 6.0f, 882}})
    {
        SCOPED_TRACE(c.rate);
        Engine fresh;
        fresh.prepare(c.rate, mix);
        Kit k;
        // A sample of constant 1.0 makes each output frame equal to the master gain itself. It
        // outlasts the two blocks, 4096 frames, in which it sounds.
        velto::test::soundLayer(k.pads[0]).wav = constantWav(1.0f, 96000);
        ASSERT_TRUE(fresh.publish(k).wasOk());
        juce::AudioBuffer<float> block(2, 2048);
        fresh.render(block, {}, c.fromDb, mix); // silence: the master reaches its start value
        fresh.trigger(0);
        fresh.render(block, {}, c.fromDb, mix);
        const float from = std::pow(10.0f, c.fromDb / 20.0f);
        const float to = std::pow(10.0f, c.toDb / 20.0f);
        ASSERT_NEAR(block.getSample(0, 2047), from, 1e-5);

        fresh.render(block, {}, c.toDb, mix);
        const int n = c.rampFrames;
        for (int frame : {0, n / 4, n / 2, 3 * n / 4, n - 2})
        {
            // The first frame of the ramp has already moved one step, hence `frame + 1`. Falling
            // from 1 to 0.001 over 960 frames, frame 479 gives 1 - 0.999 x 480/960 = 0.5005.
            const float expected = from + (to - from) * (float)(frame + 1) / (float)n;
            EXPECT_NEAR(block.getSample(0, frame), expected, 2e-5) << frame;
            EXPECT_NEAR(block.getSample(1, frame), expected, 2e-5) << frame;
        }
        // Frame n - 1 is the first at the target. The tighter tolerance checks that the ramp lands
        // on it and stays there.
        for (int frame : {n - 1, n, 2047})
            EXPECT_NEAR(block.getSample(0, frame), to, 1e-6) << frame;
    }
}

TEST_F(EngineTest, MixRules)
{
    struct Case
    {
        const char* name;
        std::function<void(std::array<PadMix, numPads>&)> edit;
        // Factors on the 0.1 sample for each pad and side, so an entry of 0.5 expects a peak of
        // 0.05.
        std::array<float, numPads> left, right;
    };
    const float g6 = std::pow(10.0f, -6.0f / 20.0f);
    const std::vector<Case> cases = {
        {"unity", [](auto&) {}, {1, 1, 1, 1, 1, 1, 1, 1}, {1, 1, 1, 1, 1, 1, 1, 1}},
        {"mute pad 2", [](auto& m) { m[1].mute = true; }, {1, 0, 1, 1, 1, 1, 1, 1}, {1, 0, 1, 1, 1, 1, 1, 1}},
        {"solo pad 3", [](auto& m) { m[2].solo = true; }, {0, 0, 1, 0, 0, 0, 0, 0}, {0, 0, 1, 0, 0, 0, 0, 0}},
        {"solo and mute pad 3: mute wins",
         [](auto& m)
         {
             // Solo silences the other seven pads and mute silences this one, so nothing is left.
             m[2].solo = true;
             m[2].mute = true;
         },
         {0, 0, 0, 0, 0, 0, 0, 0},
         {0, 0, 0, 0, 0, 0, 0, 0}},
        {"-60 dB is silence",
         [](auto& m) { m[0].gainDb = -60.0f; },
         {0, 1, 1, 1, 1, 1, 1, 1},
         {0, 1, 1, 1, 1, 1, 1, 1}},
        {"-6 dB", [](auto& m) { m[0].gainDb = -6.0f; }, {g6, 1, 1, 1, 1, 1, 1, 1}, {g6, 1, 1, 1, 1, 1, 1, 1}},
        {"pan hard right and half left",
         [](auto& m)
         {
             // Panning only lowers the opposite side and never boosts: hard right gives left 0 and
             // right 1, half left gives left 1 and right 0.5. A centred pad stays at unity on both
             // sides.
             m[0].pan = 1.0f;
             m[1].pan = -0.5f;
         },
         {0, 1, 1, 1, 1, 1, 1, 1},
         {1, 0.5f, 1, 1, 1, 1, 1, 1}},
    };

    for (const auto& c : cases)
    {
        Engine fresh;
        std::array<PadMix, numPads> m{};
        c.edit(m);
        // Preparing with the edited mix makes the gains start at their targets. The peaks cover
        // the block from its first frame, so a ramp down from unity would show in them as a level
        // near 1.
        fresh.prepare(rate, m);
        Kit k;
        for (auto& pad : k.pads)
            velto::test::soundLayer(pad).wav = constantWav(0.1f, 4800);
        ASSERT_TRUE(fresh.publish(k).wasOk());
        for (int pad = 0; pad < numPads; ++pad)
            fresh.trigger(pad);
        juce::AudioBuffer<float> buffer(2, 256);
        fresh.render(buffer, {}, 0.0f, m);
        for (size_t pad = 0; pad < (size_t)numPads; ++pad)
        {
            EXPECT_NEAR(fresh.meters().padPeak((int)pad, 0), 0.1f * c.left[pad], 1e-6)
                << c.name << " pad " << pad;
            EXPECT_NEAR(fresh.meters().padPeak((int)pad, 1), 0.1f * c.right[pad], 1e-6)
                << c.name << " pad " << pad;
        }
    }
}

// Here -60 dB is an ordinary gain of 0.001, unlike a pad's volume, where the same value means
// silence.
TEST_F(EngineTest, MasterGainFloorIsNotSilence)
{
    loadConstantPads(0.5f);
    masterDb = -60.0f;
    // Finishes the ramp before the voice starts, otherwise frame 100 would still be on its way
    // down from 0 dB.
    settle();
    engine.trigger(0);
    const auto out = render(256);
    EXPECT_NEAR(out.getSample(0, 100), 0.5f * 0.001f, 1e-7);
    EXPECT_NEAR(engine.meters().masterPeak(0), 0.0005f, 1e-7);
}

TEST_F(EngineTest, PadVolumeRampsOver20msAndSnapsAfterARelease)
{
    velto::test::soundLayer(kit.pads[0]).wav = constantWav(1.0f, 48000);
    publishOk(kit);
    engine.trigger(0);
    render(64);

    mix[0].gainDb = -60.0f;
    const auto ramp = render(1024);
    // A pad at -60 dB heads for true zero, so the 960 steps are exact fractions: frame 0 is
    // 959/960, frame 479 is 480/960, frame 958 is 1/960 and frame 959 is exactly 0.
    EXPECT_NEAR(ramp.getSample(0, 0), 1.0f - 1.0f / 960.0f, 1e-5);
    EXPECT_NEAR(ramp.getSample(0, 479), 0.5f, 1e-4);
    EXPECT_NEAR(ramp.getSample(0, 958), 1.0f / 960.0f, 1e-4);
    EXPECT_EQ(ramp.getSample(0, 959), 0.0f);

    // After the host released resources, the next block stops every voice and applies new gains at once.
    engine.trigger(0);
    render(64);
    mix[0].gainDb = 0.0f;
    // The reset is carried out by the next render, before the trigger queued after it starts. If
    // the gain still ramped, frame 0 would be about 1/960; if older voices survived, it would
    // exceed 1.
    engine.requestReset();
    engine.trigger(0);
    const auto snapped = render(64);
    EXPECT_FLOAT_EQ(snapped.getSample(0, 0), 1.0f); // one voice: the earlier one was stopped by the reset
}

TEST_F(EngineTest, LargeBlocksMatchSmallBlocks)
{
    // A resampled, non-constant sample with a hit inside the third chunk and a volume ramp across chunks.
    std::vector<float> wave(30000);
    for (size_t i = 0; i < wave.size(); ++i)
        wave[i] = 0.5f * std::sin((float)i * 0.01f);
    // A 44.1 kHz file in a 48 kHz engine is read at fractional positions, so any position lost or
    // rounded at a chunk boundary changes the samples.
    velto::test::soundLayer(kit.pads[4]).wav = velto::test::wavBytes({wave}, 44100);

    Engine other;
    // The second engine repeats the fixture's prepare and settling block, because an exact
    // comparison needs both engines in the same state.
    other.prepare(rate, mix);
    juce::AudioBuffer<float> scratch(2, 1024);
    other.render(scratch, {}, masterDb, mix);
    publishOk(kit);
    ASSERT_TRUE(other.publish(kit).wasOk());

    mix[4].gainDb = -3.0f;
    const auto large = render(4096, noteOn(40, 2100));

    juce::AudioBuffer<float> small(2, 4096);
    for (int chunk = 0; chunk < 4; ++chunk)
    {
        juce::AudioBuffer<float> block(2, 1024);
        // Frame 2100 lies in the third block of 1024, at offset 2100 - 2048 = 52.
        other.render(block, chunk == 2 ? noteOn(40, 2100 - 2048) : juce::MidiBuffer(), masterDb, mix);
        for (int ch = 0; ch < 2; ++ch)
            small.copyFrom(ch, chunk * 1024, block, ch, 0, 1024);
    }
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < 4096; ++i)
            ASSERT_EQ(large.getSample(ch, i), small.getSample(ch, i)) << ch << " " << i;
    // Two silent engines would also match, so this makes sure that the hit sounded.
    EXPECT_GT(large.getMagnitude(0, 2100, 100), 0.0f);
}

TEST_F(EngineTest, EditorTriggersAreCappedPerBlock)
{
    for (int i = 0; i < 40; ++i)
        engine.trigger(3);
    engine.trigger(-1);
    engine.trigger(8);
    render(64);
    // Of the 40 triggers 32 are taken and the rest are dropped, not postponed: the next block's
    // single trigger brings the count to 33. Indexes -1 and 8 lie just outside the eight pads.
    EXPECT_EQ(engine.meters().hits(3), 32); // counted even though the pad is empty
    engine.trigger(3);
    render(64);
    EXPECT_EQ(engine.meters().hits(3), 33);
}

TEST_F(EngineTest, FailedPublishLeavesTheEngineAsItWas)
{
    velto::test::soundLayer(kit.pads[0]).wav = constantWav(0.25f, 4800);
    publishOk(kit);
    const auto* sound = engine.publishedSound(0);

    // Each entry breaks one rule on a late pad: a note above 127, a WAV with three channels, or a
    // trim end one frame past a ten-frame sample.
    for (const auto& breakPad5 :
         std::vector<std::function<void(Pad&)>>{
             [](Pad& p) { p.note = 200; },
             [](Pad& p) { velto::test::soundLayer(p).wav = constantWav(0.1f, 10, 48000, 3); },
             [](Pad& p)
             {
                 velto::test::soundLayer(p).wav = constantWav(0.1f, 10);
                 velto::test::soundLayer(p).trimEndFrame = 11;
             }})
    {
        Kit changed = kit;
        // These edits are valid and sit on earlier pads than the broken one, so a publish that
        // applied pads one by one would leave them behind.
        velto::test::soundLayer(changed.pads[0]).wav = constantWav(0.75f, 4800);
        changed.pads[0].note = 70;
        changed.pads[1].monophonic = true;
        breakPad5(changed.pads[5]);
        EXPECT_TRUE(engine.publish(changed).failed());
        EXPECT_EQ(engine.publishedSound(0), sound);
    }
    EXPECT_EQ(engine
                  .publish(
                      []
                      {
                          Kit k;
                          k.pads[5].note = 200;
                          return k;
                      }())
                  .getErrorMessage(),
              "Choose a MIDI note and a duration between 1 and 30 seconds.");

    // Still the first kit: pad 1 on note 36 with its old sample.
    const auto out = render(256, noteOn(36, 0));
    EXPECT_FLOAT_EQ(out.getSample(0, 10), 0.25f);
    // Exactly 0.25 means only the voice from note 36 is sounding; a hit mapped to note 70 would
    // have added to it.
    EXPECT_EQ(render(64, noteOn(70, 0)).getMagnitude(0, 0, 64), 0.25f); // the old voice only
}

TEST_F(EngineTest, RepublishingKeepsUnchangedSounds)
{
    velto::test::soundLayer(kit.pads[0]).wav = constantWav(0.25f, 4800);
    velto::test::soundLayer(kit.pads[1]).wav = constantWav(0.5f, 4800);
    publishOk(kit);
    // The sounds are compared by address: the same pointer after a publish means the sound was
    // reused, not rebuilt with equal content.
    const auto* first = engine.publishedSound(0);
    const auto* second = engine.publishedSound(1);
    ASSERT_NE(first, nullptr);

    kit.pads[0].note = 50; // only the note map changes
    publishOk(kit);
    EXPECT_EQ(engine.publishedSound(0), first);
    EXPECT_EQ(engine.publishedSound(1), second);
    EXPECT_FLOAT_EQ(render(128, noteOn(50, 0)).getSample(0, 5), 0.25f);

    velto::test::soundLayer(kit.pads[1]).trimStartFrame = 100; // a new trim rebuilds that pad only
    publishOk(kit);
    EXPECT_EQ(engine.publishedSound(0), first);
    EXPECT_NE(engine.publishedSound(1), second);

    kit.pads[1].layers.clear();
    publishOk(kit);
    EXPECT_EQ(engine.publishedSound(1), nullptr);
    engine.collectRetired();
}

TEST_F(EngineTest, TrimmedTailsFadeAndNaturalEndsDoNot)
{
    struct Case
    {
        int64_t start, end;
        bool fades;
    };
    // An end of 0 stands for the end of the sample, and an explicit 10000 names the same point, so
    // neither cuts anything off and neither fades.
    for (const auto& c :
         {Case{0, 5000, true}, Case{1000, 6000, true}, Case{0, 0, false}, Case{0, 10000, false}})
    {
        Engine fresh;
        fresh.prepare(rate, mix);
        juce::AudioBuffer<float> scratch(2, 1024);
        fresh.render(scratch, {}, 0.0f, mix);

        Kit k;
        velto::test::soundLayer(k.pads[0]).wav = constantWav(1.0f, 10000);
        velto::test::soundLayer(k.pads[0]).trimStartFrame = c.start;
        velto::test::soundLayer(k.pads[0]).trimEndFrame = c.end;
        ASSERT_TRUE(fresh.publish(k).wasOk());
        fresh.trigger(0);
        juce::AudioBuffer<float> out(2, 12000);
        fresh.render(out, {}, 0.0f, mix);

        // Frames left after trimming: 1000 to 6000 keeps 5000. The fade then covers the last 240,
        // from frame 4760, still at gain 1, to frame 4999 at 0.
        const int kept = (int)((c.end == 0 ? 10000 : c.end) - c.start);
        EXPECT_EQ(out.getSample(0, kept - 241), 1.0f);
        if (c.fades)
        {
            EXPECT_EQ(out.getSample(0, kept - 240), 1.0f);
            EXPECT_NEAR(out.getSample(0, kept - 120), trimFadeGain(kept - 120, kept, 240), 1e-6);
            EXPECT_EQ(out.getSample(0, kept - 1), 0.0f);
        }
        else
        {
            EXPECT_EQ(out.getSample(0, kept - 1), 1.0f);
        }
        EXPECT_EQ(out.getMagnitude(0, kept + 1, 12000 - kept - 1), 0.0f);
    }
}

TEST_F(EngineTest, HostileMidiAndHugeBlocksAreHarmless)
{
    loadConstantPads(0.01f, 1000);
    juce::MidiBuffer midi;
    const juce::uint8 sysex[] = {0xf0, 0x7e, 0x7f, 0x09, 0x01, 0xf7};
    midi.addEvent(sysex, (int)sizeof(sysex), 5);
    midi.addEvent(juce::MidiMessage::controllerEvent(1, 127, 127), 10);
    midi.addEvent(juce::MidiMessage::pitchWheel(3, 16383), 11);
    // Position 1048576 lies far beyond the 100000-frame block. The hit must still count, yet it
    // starts too late to be heard in this block.
    midi.addEvent(juce::MidiMessage::noteOn(16, 36, (juce::uint8)127), 1 << 20); // past the block: clamped
    const auto out = render(100000, midi);
    EXPECT_EQ(engine.meters().hits(0), 1);
    EXPECT_EQ(out.getMagnitude(0, 0, 100000), 0.0f); // the hit landed on the very end of the block

    // A one-channel buffer must work as well. At frame 10 two voices of 0.01 overlap, and both
    // samples are 1000 frames long.
    juce::AudioBuffer<float> mono(1, 5000);
    engine.trigger(1);
    engine.render(mono, {}, 0.0f, mix);
    EXPECT_NEAR(mono.getSample(0, 10), 0.02f, 1e-6); // pad 1's clamped hit still rings beside pad 2
}

} // namespace
