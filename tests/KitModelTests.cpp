/*
 * Pins down the rules of the kit model: default values, what a copy shares, which settings, WAVs
 * and trims pass, and how a trimmed sample fades out. The validation tests run tables of cases,
 * where an empty message means that the case passes. Messages are compared word for word, so a
 * case also shows which check reports first when several would fail. An end frame of 0 stands for
 * the end of the sample throughout.
 */
#include "TestKit.h"
#include "TestWav.h"
#include "model/Kit.h"
#include "storage/SampleExport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

using namespace velto;
using velto::test::constantWav;
using velto::test::rawWav;
using velto::test::wavBytes;
using velto::test::WavFormat;

TEST(KitModel, DefaultKitAndPad)
{
    const Kit kit;
    EXPECT_EQ(kit.title, "Untitled Kit");
    EXPECT_TRUE(kit.description.isEmpty());
    EXPECT_EQ(kit.gainDb, -6.0f);
    // A kit without a job still yields a record here, with pad -1 and an empty id, and exists()
    // tells it from a real one.
    EXPECT_EQ(velto::test::firstPending(kit).pad, -1);
    EXPECT_TRUE(velto::test::firstPending(kit).id.isEmpty());
    EXPECT_FALSE(velto::test::firstPending(kit).exists());
    EXPECT_EQ(velto::test::firstPending(kit).settings.note, 36);

    for (int i = 0; i < numPads; ++i)
    {
        const auto& pad = kit.pads[(size_t)i];
        // Notes rise by one from 36, so pad 5 plays note 41. A Pad made on its own, outside a kit,
        // gets 36 as well.
        EXPECT_EQ(pad.note, 36 + i);
        EXPECT_TRUE(pad.sound().wav.isEmpty());
        EXPECT_EQ(pad.gainDb, 0.0f);
        EXPECT_EQ(pad.pan, 0.0f);
        EXPECT_FALSE(pad.mute || pad.solo || pad.monophonic);
        EXPECT_EQ(pad.trackType, TrackType::Instrument);
        EXPECT_EQ(pad.seconds, 2.0);
        EXPECT_EQ(pad.sound().trimStartFrame, 0);
        EXPECT_EQ(pad.sound().trimEndFrame, 0);
    }
    EXPECT_EQ(Pad().note, 36);
}

TEST(KitModel, CopyingAKitCopiesSamplesAndPendingRecord)
{
    Kit kit;
    velto::test::soundLayer(kit.pads[4]).wav = constantWav(0.5f, 10);
    velto::test::onePending(kit).pad = 2;
    velto::test::onePending(kit).id = "abc";
    // The copy is taken before the edits below, so it must keep the old bytes and the old job id.
    const Kit copy = kit;
    velto::test::soundLayer(kit.pads[4]).wav.fillWith(0);
    velto::test::onePending(kit).id = "changed";
    EXPECT_EQ(copy.pads[4].sound().wav, constantWav(0.5f, 10));
    EXPECT_EQ(velto::test::firstPending(copy).id, "abc");
    EXPECT_TRUE(velto::test::firstPending(copy).exists());
}

TEST(KitModel, TrackTypeNamesAndParsing)
{
    EXPECT_EQ(trackTypeName(TrackType::Instrument), "Instrument");
    EXPECT_EQ(trackTypeName(TrackType::Music), "Music");
    EXPECT_EQ(trackTypeName(TrackType::SFX), "SFX");
    // Values outside the enum can arrive through a cast; they give an empty name.
    EXPECT_EQ(trackTypeName((TrackType)3), "");
    EXPECT_EQ(trackTypeName((TrackType)-1), "");

    EXPECT_EQ(parseTrackType(juce::var("SFX")), TrackType::SFX);
    EXPECT_EQ(parseTrackType(juce::var("Music")), TrackType::Music);
    EXPECT_EQ(parseTrackType(juce::var("Instrument")), TrackType::Instrument);
    // Parsing wants the exact name as a string: other case, a trailing space, a number and a void
    // value all give no type.
    for (const auto& value : {juce::var("sfx"), juce::var(""), juce::var("SFX "), juce::var(2), juce::var()})
        EXPECT_FALSE(parseTrackType(value).has_value()) << value.toString();
}

// Pad indices count from 0 but the ids count from 1, so pad 3 with parameter 1 is "pad4Pan". The
// second argument picks gain, pan, mute or solo, in that order.
TEST(KitModel, PadParameterIds)
{
    EXPECT_EQ(padParameterId(0, 0), "pad1GainDb");
    EXPECT_EQ(padParameterId(3, 1), "pad4Pan");
    EXPECT_EQ(padParameterId(5, 2), "pad6Mute");
    EXPECT_EQ(padParameterId(7, 3), "pad8Solo");
}

// Each case edits a fresh default pad and names the message expected from validateSettings. The
// gain, pan, note and duration cases sit on the limits or just past them, which shows that the
// limits themselves are allowed.
TEST(KitModel, ValidateSettingsCases)
{
    const auto nan = std::numeric_limits<float>::quiet_NaN();
    const auto inf = std::numeric_limits<double>::infinity();
    const juce::String mixer = "Invalid pad mixer settings.";
    const juce::String track = "Choose Instrument, Music, or SFX as the track type.";
    const juce::String texts = "Title or prompt is too long.";
    const juce::String noteOrSeconds = "Choose a MIDI note and a duration between 1 and 30 seconds.";
    const juce::String range = "Choose a non-empty sample range.";

    struct Case
    {
        const char* name;
        std::function<void(Pad&)> edit;
        juce::String message; // empty: passes
    };
    // NaN needs its own cases because it compares false with both ends of a range, so a plain
    // "below or above" test would let it through. The accented title is 200 characters but 400
    // bytes in UTF-8, and passes because the limit counts characters.
    const std::vector<Case> cases = {
        {"default", [](Pad&) {}, {}},
        {"gain 6", [](Pad& p) { p.gainDb = 6.0f; }, {}},
        {"gain 6.0001", [](Pad& p) { p.gainDb = 6.0001f; }, mixer},
        {"gain -60", [](Pad& p) { p.gainDb = -60.0f; }, {}},
        {"gain -60.01", [](Pad& p) { p.gainDb = -60.01f; }, mixer},
        {"pan -1", [](Pad& p) { p.pan = -1.0f; }, {}},
        {"pan 1.001", [](Pad& p) { p.pan = 1.001f; }, mixer},
        {"pan NaN", [=](Pad& p) { p.pan = nan; }, mixer},
        {"NaN gain first",
         [=](Pad& p)
         {
             // Gain, track type and note are all wrong here. The mixer message wins, so the mixer
             // values are checked before the other two.
             p.gainDb = nan;
             p.trackType = (TrackType)7;
             p.note = 200;
         },
         mixer},
        {"track type 3", [](Pad& p) { p.trackType = (TrackType)3; }, track},
        {"title 200", [](Pad& p) { p.title = juce::String::repeatedString("a", 200); }, {}},
        {"prompt 10000", [](Pad& p) { p.prompt = juce::String::repeatedString("b", 10000); }, {}},
        {"prompt 10001", [](Pad& p) { p.prompt = juce::String::repeatedString("b", 10001); }, texts},
        {"title counted in characters",
         [](Pad& p)
         { p.title = juce::String::repeatedString(juce::String(juce::CharPointer_UTF8("\xc3\xa9")), 200); },
         {}},
        {"texts before note",
         [](Pad& p)
         {
             // One character over the limit together with a bad note: the text message comes
             // first.
             p.title = juce::String::repeatedString("a", 201);
             p.note = 128;
         },
         texts},
        {"note -1", [](Pad& p) { p.note = -1; }, noteOrSeconds},
        {"note 128", [](Pad& p) { p.note = 128; }, noteOrSeconds},
        {"note 0", [](Pad& p) { p.note = 0; }, {}},
        {"note 127", [](Pad& p) { p.note = 127; }, {}},
        {"seconds 0.999", [](Pad& p) { p.seconds = 0.999; }, noteOrSeconds},
        {"seconds 30.001", [](Pad& p) { p.seconds = 30.001; }, noteOrSeconds},
        {"seconds inf", [=](Pad& p) { p.seconds = inf; }, noteOrSeconds},
        {"seconds 1", [](Pad& p) { p.seconds = 1.0; }, {}},
        {"seconds 30", [](Pad& p) { p.seconds = 30.0; }, {}},
        {"trim 100..100",
         [](Pad& p)
         {
             // Equal ends leave no frames, so this fails, while 100..0 in the next case passes
             // because it runs to the end. These pads hold no audio, so the range is judged
             // without a sample length.
             velto::test::soundLayer(p).trimStartFrame = 100;
             velto::test::soundLayer(p).trimEndFrame = 100;
         },
         range},
        {"trim 100..0", [](Pad& p) { velto::test::soundLayer(p).trimStartFrame = 100; }, {}},
        {"trim start negative", [](Pad& p) { velto::test::soundLayer(p).trimStartFrame = -1; }, range},
        {"trim end negative", [](Pad& p) { velto::test::soundLayer(p).trimEndFrame = -5; }, range},
    };

    for (const auto& c : cases)
    {
        Pad pad;
        c.edit(pad);
        const Pad before = pad;
        const auto result = validateSettings(pad);
        EXPECT_EQ(result.getErrorMessage(), c.message) << c.name;
        EXPECT_EQ(result.wasOk(), c.message.isEmpty()) << c.name;
        // A title that is too long must be reported, not shortened to fit.
        EXPECT_EQ(pad.title, before.title) << c.name;
    }
}

// Runs every WAV through both validateWav and WavData::decoded, which have to agree on the
// message. A failure can concern the shape (format, channels, rate, length), missing data or the
// sample values, each with its own text.
TEST(KitModel, ValidateWavCases)
{
    const juce::String shape = "Expected a mono or stereo WAV of at most 30 seconds.";
    auto withNan = std::vector<std::vector<float>>{std::vector<float>(5000, 0.1f)};
    // The bad value sits far into the sample, so a check that reads only the first block would
    // miss it.
    withNan[0][4500] = std::numeric_limits<float>::quiet_NaN();
    auto withInf =
        std::vector<std::vector<float>>{std::vector<float>(10, 0.1f), std::vector<float>(10, 0.1f)};
    // The last frame of the second channel, which a check of the first channel alone, or one that
    // stops a frame early, would miss.
    withInf[1][9] = std::numeric_limits<float>::infinity();

    auto garbage = juce::MemoryBlock(1000);
    garbage.fillWith(7);

    // A download cut short: the header still claims 5,000 frames.
    auto truncated = constantWav(0.5f, 5000);
    truncated.setSize(truncated.getSize() - 6, false);

    // Raw sample bytes: 0x7f00 read as a 16-bit "float" was +764 dBFS; 1e30 is a legal float far beyond any
    // recording.
    const auto bytes = [](std::initializer_list<int> values)
    {
        juce::MemoryBlock block;
        // Takes the first byte of each int in memory, which is the low byte on a little-endian
        // machine, so values must stay within 0 to 255.
        for (auto v : values)
            block.append(&v, 1);
        return block;
    };
    const auto floats = [](float value, int count)
    {
        juce::MemoryBlock block;
        for (int i = 0; i < count; ++i)
            block.append(&value, sizeof(value));
        return block;
    };
    // The second argument clears the block. Sizes below are bytes per frame times frames: 24-bit
    // stereo takes 6 bytes, so 6 * 10 is ten frames.
    const auto zeros = [](size_t size) { return juce::MemoryBlock(size, true); };

    struct Case
    {
        const char* name;
        juce::MemoryBlock wav;
        juce::String message;
    };
    // The first argument of rawWav is the WAV format tag, 1 for PCM and 3 for float. PCM passes at
    // 8, 16, 24 and 32 bits, float only at 32. Float samples may reach 64.0, since 20 * log10(64)
    // is about 36 dB. The length limit has 0.1 s of slack: 30.1 * 44100 = 1327410 frames pass and
    // one more fails. An empty block passes as a pad without sound, but a WAV with zero frames
    // does not.
    const std::vector<Case> cases = {
        {"empty", {}, {}},
        {"pcm 8 bits", rawWav(1, 8, 1, 48000, bytes({0x80, 0xc0, 0x40, 0xff})), {}},
        {"pcm 24 bits", rawWav(1, 24, 2, 48000, zeros(6 * 10)), {}},
        {"pcm 32 bits", rawWav(1, 32, 1, 48000, zeros(4 * 10)), {}},
        {"pcm 12 bits", rawWav(1, 12, 1, 48000, zeros(2 * 10)), shape},
        {"pcm 20 bits", rawWav(1, 20, 2, 48000, zeros(6 * 10)), shape},
        {"float 8 bits", rawWav(3, 8, 1, 48000, zeros(10)), shape},
        {"float 16 bits of 0x7f00", rawWav(3, 16, 1, 48000, bytes({0x00, 0x7f, 0x00, 0x7f})), shape},
        {"float 24 bits", rawWav(3, 24, 1, 48000, zeros(3 * 10)), shape},
        {"float 31 bits", rawWav(3, 31, 1, 48000, zeros(4 * 10)), shape},
        {"float 64 bits", rawWav(3, 64, 1, 48000, zeros(8 * 10)), shape},
        {"float 32 at +36 dBFS", rawWav(3, 32, 1, 48000, floats(64.0f, 10)), {}},
        {"float 32 just past the bound", rawWav(3, 32, 1, 48000, floats(-64.01f, 10)),
         "The WAV contains invalid audio."},
        {"float 32 of 1e30", rawWav(3, 32, 2, 48000, floats(1e30f, 20)), "The WAV contains invalid audio."},
        {"mono float", constantWav(0.5f, 1000), {}},
        {"stereo pcm16", constantWav(0.5f, 1000, 44100, 2, WavFormat::Pcm16), {}},
        {"one frame", constantWav(0.5f, 1), {}},
        {"three channels", constantWav(0.5f, 100, 48000, 3), shape},
        {"4000 Hz", constantWav(0.5f, 100, 4000), shape},
        {"8000 Hz", constantWav(0.5f, 100, 8000), {}},
        {"192000 Hz", constantWav(0.5f, 100, 192000), {}},
        {"zero frames", constantWav(0.5f, 0), shape},
        {"30.1 s at 44.1 kHz", constantWav(0.0f, 1327410, 44100, 1, WavFormat::Pcm16), {}},
        {"30.1 s + 1 frame", constantWav(0.0f, 1327411, 44100, 1, WavFormat::Pcm16), shape},
        {"30.2 s at 44.1 kHz", constantWav(0.0f, 1331820, 44100, 1, WavFormat::Pcm16), shape},
        {"not a WAV", garbage, shape},
        {"truncated data", truncated, "The WAV is incomplete."},
        {"NaN in second block", velto::test::wavBytes(withNan, 48000), "The WAV contains invalid audio."},
        {"infinity in right channel", velto::test::wavBytes(withInf, 48000),
         "The WAV contains invalid audio."},
    };
    for (const auto& c : cases)
    {
        const auto copy = c.wav;
        const auto result = validateWav(c.wav);
        EXPECT_EQ(result.getErrorMessage(), c.message) << c.name;
        EXPECT_EQ(result.wasOk(), c.message.isEmpty()) << c.name;
        // Validation must leave the bytes as they were.
        EXPECT_EQ(copy, c.wav) << c.name;

        // The decode that is kept for playing applies the very same checks.
        std::shared_ptr<const DecodedAudio> audio;
        EXPECT_EQ(WavData(c.wav).decoded(audio).getErrorMessage(), c.message) << c.name << ", kept decode";
    }
}

// Copies of a WAV share one decode, even when the copy was made before anything was decoded.
// Changing the bytes of one copy must cut it loose without touching the others.
TEST(KitModel, AWavIsDecodedOnceForAllItsCopies)
{
    Pad pad;
    velto::test::soundLayer(pad).wav =
        velto::test::wavBytes({{0.25f, -0.5f, 0.125f}, {1.0f, 0.0f, -1.0f}}, 44100);
    const Pad copy = pad;
    std::shared_ptr<const DecodedAudio> first, second;
    ASSERT_TRUE(pad.sound().wav.decoded(first).wasOk());
    ASSERT_TRUE(copy.sound().wav.decoded(second).wasOk());
    // The same address means the second call reused the first result instead of decoding again.
    EXPECT_EQ(first.get(), second.get());
    ASSERT_EQ(first->audio.getNumChannels(), 2);
    ASSERT_EQ(first->audio.getNumSamples(), 3);
    EXPECT_EQ(first->sampleRate, 44100.0);
    EXPECT_EQ(first->audio.getSample(0, 1), -0.5f);
    EXPECT_EQ(first->audio.getSample(1, 2), -1.0f);

    // Changed bytes are new bytes, with no decode yet; the copy keeps its own.
    velto::test::soundLayer(pad).wav.fillWith(0);
    std::shared_ptr<const DecodedAudio> changed;
    // Filling with zeros wiped the header too, so the bytes no longer read as a WAV.
    EXPECT_EQ(pad.sound().wav.decoded(changed).getErrorMessage(),
              "Expected a mono or stereo WAV of at most 30 seconds.");
    ASSERT_TRUE(copy.sound().wav.decoded(second).wasOk());
    // first still keeps the old decode alive, so no new object could have taken its address; equal
    // pointers prove that nothing was decoded again.
    EXPECT_EQ(first.get(), second.get());

    // Starts out non-null to show that decoding an empty WAV succeeds and also resets the caller's
    // pointer.
    std::shared_ptr<const DecodedAudio> none = first;
    EXPECT_TRUE(WavData().decoded(none).wasOk());
    EXPECT_EQ(none, nullptr);
}

TEST(KitModel, ValidateWavSizeLimitIsInclusive)
{
    // A valid WAV header padded with trailing bytes to exactly the limit is judged on its audio, not its
    // size.
    auto exact = constantWav(0.25f, 1000);
    // 16 * 1024 * 1024 bytes. The added space is zeroed and lies after the audio, so the 1000
    // frames stay valid.
    exact.setSize(16777216, true);
    EXPECT_TRUE(validateWav(exact).wasOk());

    auto over = exact;
    // One byte more fails on size, although the audio inside has not changed.
    over.setSize(16777217, true);
    EXPECT_EQ(validateWav(over).getErrorMessage(), "Sample exceeds the 16 MB limit.");
}

// Unlike validateSettings, validateTrim holds the range against the decoded length, here 1000
// frames.
TEST(KitModel, ValidateTrimCases)
{
    const juce::String outside = "Choose a non-empty range within the original sample.";
    const auto sample = constantWav(0.5f, 1000);
    auto garbage = juce::MemoryBlock(64);
    garbage.fillWith(1);

    struct Case
    {
        const char* name;
        juce::MemoryBlock wav;
        int64_t start, end;
        juce::String message;
    };
    // An end of 0 is read as 1000, so 999..0 keeps one frame and 1000..0 keeps none. An empty pad
    // passes only with both ends at 0. Bytes that cannot be decoded fail even without a trim,
    // because there is no length to compare with.
    const std::vector<Case> cases = {
        {"empty pad untrimmed", {}, 0, 0, {}},
        {"empty pad with end", {}, 0, 10, "An empty pad cannot be trimmed."},
        {"empty pad with start", {}, 3, 0, "An empty pad cannot be trimmed."},
        {"whole sample", sample, 0, 0, {}},
        {"end at length", sample, 0, 1000, {}},
        {"end past length", sample, 0, 1001, outside},
        {"one-frame range at the end", sample, 999, 0, {}},
        {"start at length", sample, 1000, 0, outside},
        {"start after end", sample, 500, 400, outside},
        {"negative start", sample, -1, 0, outside},
        {"not decodable", garbage, 0, 0, "Could not decode the sample."},
    };
    for (const auto& c : cases)
    {
        Pad pad;
        velto::test::soundLayer(pad).wav = c.wav;
        velto::test::soundLayer(pad).trimStartFrame = c.start;
        velto::test::soundLayer(pad).trimEndFrame = c.end;
        const auto result = validateTrim(pad);
        EXPECT_EQ(result.getErrorMessage(), c.message) << c.name;
        EXPECT_EQ(result.wasOk(), c.message.isEmpty()) << c.name;
    }
}

// The fade lasts 5 ms, rounded to whole frames: 48000 * 0.005 = 240, and 44100 gives 220.5, so
// 221. It takes at most half of the range, so 100 frames allow 50 and 3 allow 1, but never drops
// below one frame, even for a range of one.
TEST(TrimFade, FadeLengths)
{
    EXPECT_EQ(trimFadeFrames(48000, 10000), 240);
    EXPECT_EQ(trimFadeFrames(44100, 10000), 221);
    EXPECT_EQ(trimFadeFrames(8000, 10000), 40);
    EXPECT_EQ(trimFadeFrames(48000, 100), 50);
    EXPECT_EQ(trimFadeFrames(48000, 3), 1);
    EXPECT_EQ(trimFadeFrames(48000, 1), 1);
}

// r is the end of the range, one past the last frame played. Within the fade the gain is (r - 1 -
// frame) / (fade - 1), so it starts at exactly 1 and reaches 0 on the last frame.
TEST(TrimFade, GainFallsLinearlyToSilence)
{
    const int64_t r = 10000;
    EXPECT_EQ(trimFadeGain(r - 241, r, 240), 1.0f);
    EXPECT_EQ(trimFadeGain(r - 240, r, 240), 1.0f);
    // 120 frames before the end, 119 of the 239 steps are left.
    EXPECT_NEAR(trimFadeGain(r - 120, r, 240), 119.0f / 239.0f, 1e-6);
    EXPECT_EQ(trimFadeGain(r - 1, r, 240), 0.0f);
    // Each frame must be strictly quieter than the one before, with no flat stretch. The loop
    // stops at r - 2 because it also reads the next frame.
    for (int64_t j = r - 240; j < r - 1; ++j)
        EXPECT_GT(trimFadeGain(j, r, 240), trimFadeGain(j + 1, r, 240));

    // With a fade of one frame the divisor fade - 1 would be 0, so this length needs its own
    // answer: only the last frame is silent.
    EXPECT_EQ(trimFadeGain(r - 2, r, 1), 1.0f);
    EXPECT_EQ(trimFadeGain(r - 1, r, 1), 0.0f);
    EXPECT_EQ(trimFadeGain(r - 2, r, 2), 1.0f);
    EXPECT_EQ(trimFadeGain(r - 1, r, 2), 0.0f);
    // A fade of 0 means no fade at all, so even the last frame keeps full gain.
    EXPECT_EQ(trimFadeGain(r - 1, r, 0), 1.0f);
}
