/*
 * Checks the sample preview from WAV bytes to rendered sound. `decode` turns the bytes into shared
 * audio with drawing peaks, `request` hands the player a range, and rendering a block takes up the
 * newest request and moves its position on. The tests render on their own thread, so they can
 * compare single frames and then read the state the block left behind. Requests that were replaced
 * stay counted until `collectRetired` runs, so the order request, render, collect matters. The
 * last test needs no engine: it searches plain buffers for a zero crossing.
 */
#include "TestWav.h"
#include "audio/Engine.h"
#include "audio/ZeroCrossing.h"
#include "storage/SampleExport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace velto;
using velto::test::constantWav;

namespace
{

// Uses EXPECT because ASSERT only works in functions returning void. After a failed decode the
// test therefore goes on with whatever `audio` holds, which may be null.
std::shared_ptr<const PreviewAudio> prepare(const juce::MemoryBlock& wav)
{
    std::shared_ptr<const PreviewAudio> audio;
    const auto result = PreviewPlayer::decode(wav, audio);
    EXPECT_TRUE(result.wasOk()) << result.getErrorMessage();
    return audio;
}

// A ramp 0, 1, 2, ... scaled down, so every output value names the source frame it came from.
std::shared_ptr<const PreviewAudio> rampAudio(int frames, int rate = 48000)
{
    std::vector<float> ramp((size_t)frames);
    // Dividing by 65536, a power of two, is exact in a float, so frame 500 is precisely 500 /
    // 65536. Even frame 47999 stays below full scale.
    for (int i = 0; i < frames; ++i)
        ramp[(size_t)i] = (float)i / 65536.0f;
    return prepare(velto::test::wavBytes({ramp}, rate));
}

class PreviewTest : public ::testing::Test
{
protected:
    // At 48 kHz a 48 kHz sample advances one source frame per output frame, which lets most tests
    // count frames directly.
    void SetUp() override { engine.prepare(48000.0, {}); }

    // Renders the preview alone, without the master gain. A new AudioBuffer holds undefined
    // memory, so it is cleared first; otherwise the checks for silence would mean nothing.
    juce::AudioBuffer<float> renderPreview(int frames, int channels = 2)
    {
        juce::AudioBuffer<float> buffer(channels, frames);
        buffer.clear();
        engine.preview().render(buffer);
        return buffer;
    }

    Engine engine;
};

TEST(PreviewAudio, PeaksAndErrors)
{
    std::vector<float> samples(1000, 0.25f);
    samples[10] = 1.0f;
    samples[11] = -1.5f;
    const auto small = prepare(velto::test::wavBytes({samples}, 48000));
    ASSERT_EQ(small->peaks.size(), 1u);
    // Each bucket takes two values, so frame 10 sits at indices 20 and 21 and frame 11 starts at
    // 22. The -1.5 there must come out as -32767, not beyond it.
    ASSERT_EQ(small->peaks[0].size(), 2000u); // one bucket per frame
    EXPECT_EQ(small->peaks[0][20], 32767);
    EXPECT_EQ(small->peaks[0][21], 32767);
    EXPECT_EQ(small->peaks[0][22], -32767);
    EXPECT_EQ(small->peaks[0][0], 8192); // 0.25 x 32767 = 8191.75, rounded
    EXPECT_DOUBLE_EQ(small->sampleRate, 48000.0);

    // 1,323,000 frames at 44.1 kHz are exactly 30 s, the longest length accepted. The 4096 values
    // per channel are 2048 buckets of two, about 646 frames each.
    const auto large = prepare(constantWav(0.5f, 1323000, 44100, 2, velto::test::WavFormat::Pcm16));
    ASSERT_EQ(large->peaks.size(), 2u);
    EXPECT_EQ(large->peaks[1].size(), 4096u);
    EXPECT_EQ(large->audio.getNumSamples(), 1323000);

    // Starts out pointing at `small`, so the last check shows that a failed decode leaves the
    // caller's pointer alone.
    std::shared_ptr<const PreviewAudio> untouched = small;
    EXPECT_EQ(PreviewPlayer::decode(constantWav(0.1f, 10, 48000, 3), untouched).getErrorMessage(),
              "Expected a mono or stereo WAV of at most 30 seconds.");
    EXPECT_EQ(PreviewPlayer::decode({}, untouched).getErrorMessage(), "Could not decode the sample preview.");
    EXPECT_EQ(untouched, small);
}

TEST_F(PreviewTest, RangesArePlayedWithinTheSample)
{
    const auto audio = rampAudio(1000);
    struct Case
    {
        const char* name;
        int64_t start, end;
        double position;
        int64_t expectedStart, expectedEnd;
        bool plays;
    };
    // An end of 0 means the sample's end, and the other bounds are clamped to the sample. A
    // position before the start, or NaN, begins at the start; 1e9 is clamped to the end, so
    // nothing is left to play. An end before the start collapses to an empty range at 900.
    const Case cases[] = {
        {"start -5, end 0", -5, 0, 0.0, 0, 1000, true},
        {"end beyond the sample", 100, 5000, 0.0, 100, 1000, true},
        {"end before start", 900, 800, 0.0, 900, 900, false},
        {"NaN position", 200, 300, std::numeric_limits<double>::quiet_NaN(), 200, 300, true},
        {"position past the end", 200, 300, 1e9, 300, 300, false},
    };
    for (const auto& c : cases)
    {
        engine.preview().request(audio, c.start, c.end, c.position, true, 7);
        // The block is longer than the longest range, 1000 frames, so each playing case finishes
        // inside it and the frame after its last one can be checked for silence.
        const auto out = renderPreview(2048);
        if (c.plays)
        {
            EXPECT_FLOAT_EQ(out.getSample(0, 0), (float)c.expectedStart / 65536.0f) << c.name;
            EXPECT_EQ(out.getSample(1, (int)(c.expectedEnd - c.expectedStart)), 0.0f) << c.name;
        }
        else
        {
            EXPECT_EQ(out.getMagnitude(0, 2048), 0.0f) << c.name;
        }
        EXPECT_FALSE(engine.preview().state().playing) << c.name; // played to the end within the block
        EXPECT_EQ(engine.preview().state().positionFrame, (double)c.expectedEnd) << c.name;
        EXPECT_EQ(engine.preview().state().serial, 7) << c.name;
    }
}

TEST_F(PreviewTest, PlaysAtTheSampleRateOfTheFile)
{
    const auto audio = rampAudio(48000, 44100);
    engine.preview().request(audio, 0, 0, 0.0, true, 1);
    const auto out = renderPreview(480);
    EXPECT_TRUE(engine.preview().state().playing);
    // 44100 / 48000 = 0.91875 source frames per output frame, so 480 output frames reach source
    // frame 441.
    EXPECT_NEAR(engine.preview().state().positionFrame, 480 * 0.91875, 1e-9);
    // Output frame 100 lies at source position 91.875: on a ramp, the value between frames 91 and 92.
    EXPECT_NEAR(out.getSample(0, 100), 91.875f / 65536.0f, 1e-7);
}

TEST_F(PreviewTest, CutShortRangesFadeAndPausedRequestsHold)
{
    const auto audio = prepare(constantWav(1.0f, 10000));

    // Output frame i is source frame 1000 + i. The fade covers the last 240 frames before 6000, so
    // output 4759 (source 5759) is still at full level, 4880 (source 5880) is halfway through the
    // fade and 4999 is silent.
    engine.preview().request(audio, 1000, 6000, 1000.0, true, 1);
    auto out = renderPreview(6000);
    EXPECT_EQ(out.getSample(0, 4759), 1.0f);
    EXPECT_NEAR(out.getSample(0, 4880), trimFadeGain(5880, 6000, 240), 1e-6);
    EXPECT_EQ(out.getSample(0, 4999), 0.0f);

    engine.preview().request(audio, 5000, 0, 5000.0, true, 2); // ends at the sample's own end: no fade
    out = renderPreview(6000);
    EXPECT_EQ(out.getSample(0, 4999), 1.0f);

    engine.preview().request(audio, 0, 5000, 2500.0, false, 3); // paused: nothing plays, the position holds
    out = renderPreview(512);
    EXPECT_EQ(out.getMagnitude(0, 512), 0.0f);
    EXPECT_FALSE(engine.preview().state().playing);
    EXPECT_EQ(engine.preview().state().positionFrame, 2500.0);
}

TEST_F(PreviewTest, ChannelMapping)
{
    const auto stereo = prepare(
        velto::test::wavBytes({std::vector<float>(100, 0.25f), std::vector<float>(100, 0.75f)}, 48000));
    engine.preview().request(stereo, 0, 0, 0.0, true, 1);
    EXPECT_FLOAT_EQ(renderPreview(64, 1).getSample(0, 10), 0.5f); // averaged on a mono output

    const auto mono = prepare(constantWav(0.25f, 100));
    // A mono sample reaches both outputs at its full level, not split between them.
    engine.preview().request(mono, 0, 0, 0.0, true, 2);
    const auto out = renderPreview(64, 2);
    EXPECT_FLOAT_EQ(out.getSample(0, 10), 0.25f);
    EXPECT_FLOAT_EQ(out.getSample(1, 10), 0.25f);

    engine.preview().request(stereo, 0, 0, 0.0, true, 3);
    const auto wide = renderPreview(64, 3); // a third output channel repeats the second audio channel
    EXPECT_FLOAT_EQ(wide.getSample(0, 10), 0.25f);
    EXPECT_FLOAT_EQ(wide.getSample(2, 10), 0.75f);
}

TEST_F(PreviewTest, AStopWinsOverARequestMadeBeforeIt)
{
    const auto audio = rampAudio(1000);
    // The position asked for, 400, differs from the range's start, 300, to show that a stop
    // returns to the start of the range.
    engine.preview().request(audio, 300, 0, 400.0, true, 1);
    engine.preview().stop();
    EXPECT_FALSE(engine.preview().state().playing);
    const auto out = renderPreview(256);
    EXPECT_EQ(out.getMagnitude(0, 256), 0.0f);
    EXPECT_EQ(engine.preview().state().positionFrame, 300.0);

    engine.preview().request(audio, 0, 0, 0.0, true, 2); // a request after the stop plays
    EXPECT_GT(renderPreview(256).getMagnitude(0, 256), 0.0f);
    engine.collectRetired();
    EXPECT_EQ(engine.preview().requestCount(), 1u); // the stopped request is freed, the playing one kept
}

TEST_F(PreviewTest, OnlyTheNewestRequestIsAdoptedAndOldOnesAreFreed)
{
    const auto audio = rampAudio(1000);
    engine.preview().request(audio, 100, 0, 100.0, true, 1);
    engine.preview().request(audio, 500, 0, 500.0, true, 2);
    EXPECT_EQ(engine.preview().requestCount(), 1u); // the first was never seen by the audio thread
    const auto out = renderPreview(16);
    EXPECT_FLOAT_EQ(out.getSample(0, 0), 500.0f / 65536.0f);
    EXPECT_EQ(engine.preview().state().serial, 2);

    // The render has to come before the collection: it is where the player moves on to request 3
    // and lets go of request 2, which can then be freed.
    engine.preview().request(audio, 0, 0, 0.0, false, 3);
    renderPreview(16);
    engine.collectRetired();
    EXPECT_EQ(engine.preview().requestCount(), 1u);
}

TEST_F(PreviewTest, MixedBeforeTheMasterGain)
{
    const auto audio = prepare(constantWav(0.5f, 48000));
    juce::AudioBuffer<float> buffer(2, 1024);
    engine.render(buffer, {}, -6.0f, {}); // master already at -6 dB after prepare
    engine.preview().request(audio, 0, 0, 0.0, true, 1);
    engine.render(buffer, {}, -6.0f, {});
    // -6 dB is a factor of about 0.501, so 0.5 comes out near 0.2506. The meter must show the same
    // value, as it measures after the master gain.
    EXPECT_NEAR(buffer.getSample(0, 100), 0.5f * std::pow(10.0f, -6.0f / 20.0f), 1e-6);
    EXPECT_NEAR(engine.meters().masterPeak(1), 0.5f * std::pow(10.0f, -6.0f / 20.0f), 1e-6);
}

} // namespace

// Snapping a trim handle: the nearest frame where the channels' sum changes sign, within reach.
TEST(ZeroCrossing, FindsTheNearestSignChangeWithinReach)
{
    // 100 Hz at 48 kHz: the sum of both channels changes sign every 240 frames, at 0, 240, 480, ...
    juce::AudioBuffer<float> sine(2, 4800);
    // A cycle is 480 frames. The quarter-frame shift keeps samples off exact zero: frame 239 is
    // still positive and frame 240 the first negative one, so 240 is the crossing. Both channels
    // share a sign, so their sum changes sign with them.
    for (int i = 0; i < 4800; ++i)
    {
        const auto value = std::sin(juce::MathConstants<double>::twoPi * 100.0 * (i + 0.25) / 48000.0);
        sine.setSample(0, i, (float)(0.5 * value));
        sine.setSample(1, i, (float)(0.25 * value));
    }
    // Swings between about 0.1 and 0.3, so it never reaches zero.
    juce::AudioBuffer<float> offset(1, 1000);
    for (int i = 0; i < 1000; ++i)
        offset.setSample(0, i, 0.2f + 0.1f * (float)std::sin(i * 0.1));

    struct Case
    {
        const char* what;
        const juce::AudioBuffer<float>& audio;
        int64_t frame, reach, expected;
    };
    // Frame 360 lies 120 frames from both 240 and 480, more than its reach of 100, so it comes
    // back unchanged. So does a frame past the buffer's end.
    const Case cases[] = {
        {"just after a crossing", sine, 250, 960, 240},
        {"just before one", sine, 470, 960, 480},
        {"on one", sine, 720, 960, 720},
        {"out of reach", sine, 360, 100, 360},
        {"a DC offset never crosses", offset, 500, 960, 500},
        {"past the end", sine, 5000, 960, 5000},
    };
    for (const auto& c : cases)
        EXPECT_EQ(velto::nearestZeroCrossing(c.audio, c.frame, c.reach), c.expected) << c.what;
}
