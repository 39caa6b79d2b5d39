// The pad voice reads the shared decoded audio in place and fades a cut-short range as it reads. At the
// output's own rate it must sound exactly like the framework's sampler voice playing a copied, pre-faded
// range (what the engine used before), frame for frame and to the very frame it stops; at other rates it
// plays through the band-limited resampler (tests/ShapingTests.cpp measures it) and stops on the same frame.

#include "TestWav.h"
#include "audio/PadVoice.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace velto;

namespace
{

constexpr int note = 40;
// Files at other rates are resampled to this one: a 44100 Hz file advances 0.91875 source frames
// per output frame.
constexpr double outputRate = 48000.0;

// The framework voice as the engine configured it: a note-off is ignored, only a hard stop ends it.
class OneShotSamplerVoice : public juce::SamplerVoice
{
public:
    // The hard stop must still reach the base class: the framework voice also calls stopNote
    // without a tail when it runs past the end of its sound, and the comparison loop below waits
    // for that.
    void stopNote(float velocity, bool allowTailOff) override
    {
        if (!allowTailOff)
            juce::SamplerVoice::stopNote(velocity, false);
    }
};

juce::SynthesiserSound* referenceSound(const juce::MemoryBlock& wav, int64_t start, int64_t end)
{
    auto reader = openWav(wav);
    const auto length = reader->lengthInSamples;
    // The false leaves ownership of the reader with this function. It only has to live until
    // SamplerSound has copied the range.
    juce::AudioSubsectionReader range(reader.get(), start, end - start, false);
    juce::BigInteger notes;
    notes.setBit(note);
    auto* sound = new juce::SamplerSound("pad", range, notes, note, 0.0, 0.0, limits::maxSampleSeconds);
    // Only a range that ends before the file does is faded, at the file's own rate: an end of 2500
    // in 3000 frames fades, an end of 3000 does not. The length is passed because the framework's
    // buffer holds a few spare frames after the range.
    if (end < length)
        applyTrimFade(*sound->getAudioData(), (int)(end - start), reader->sampleRate);
    return sound;
}

struct Case
{
    const char* name;
    int channels;
    int rate;
    int frames;
    int64_t start, end; // end 0: the sample's end
    int outputChannels;
};

} // namespace

namespace
{
// Plays each case in the framework's voice and ours; `tolerance` 0 asks for the very same frames.
void compareWithTheFramework(const std::vector<Case>& cases, float tolerance)
{
    const int blockSizes[] = {1, 7, 64, 333, 512};

    for (const auto& c : cases)
    {
        std::vector<std::vector<float>> samples((size_t)c.channels);
        for (int ch = 0; ch < c.channels; ++ch)
            for (int i = 0; i < c.frames; ++i)
                samples[(size_t)ch].push_back(0.5f * std::sin(0.05f * (float)i * (float)(ch + 1)) +
                                              0.001f * (float)(i % 7));
        const auto bytes = test::wavBytes(samples, c.rate);
        const WavData wav(bytes);
        std::shared_ptr<const DecodedAudio> decoded;
        ASSERT_TRUE(wav.decoded(decoded).wasOk()) << c.name;
        const auto end = c.end == 0 ? (int64_t)c.frames : c.end;

        juce::Synthesiser reference, ours;
        reference.addVoice(new OneShotSamplerVoice());
        reference.addSound(referenceSound(bytes, c.start, end));
        ours.addVoice(new PadVoice());
        ours.addSound(new PadSound(decoded, c.start, (int)(end - c.start), end < c.frames, note));
        for (auto* synth : {&reference, &ours})
        {
            synth->setCurrentPlaybackSampleRate(outputRate);
            synth->noteOn(1, note, 0.7f);
            synth->noteOff(1, note, 0.0f, true); // ignored: the pad plays on
        }

        juce::AudioBuffer<float> expected(c.outputChannels, 512), actual(c.outputChannels, 512);
        const juce::MidiBuffer none;
        int rendered = 0;
        for (int block = 0; reference.getVoice(0)->isVoiceActive(); ++block)
        {
            const auto n = blockSizes[(size_t)block % std::size(blockSizes)];
            expected.clear();
            actual.clear();
            reference.renderNextBlock(expected, none, 0, n);
            ours.renderNextBlock(actual, none, 0, n);
            for (int ch = 0; ch < c.outputChannels; ++ch)
                for (int i = 0; i < n; ++i)
                    ASSERT_NEAR(expected.getSample(ch, i), actual.getSample(ch, i), tolerance)
                        << c.name << ", channel " << ch << ", frame " << rendered + i;
            ASSERT_EQ(reference.getVoice(0)->isVoiceActive(), ours.getVoice(0)->isVoiceActive())
                << c.name << ", after frame " << rendered + n;
            rendered += n;
        }
        EXPECT_GT(rendered, 0) << c.name;
    }
}
} // namespace

TEST(PadVoice, SoundsExactlyLikeTheFrameworkSamplerAtTheOutputRate)
{
    const std::vector<Case> cases = {
        {"mono at the output rate", 1, 48000, 3000, 0, 0, 2},
        {"stereo at the output rate", 2, 48000, 3000, 0, 0, 2},
        {"trimmed start", 2, 48000, 3000, 700, 0, 2},
        {"cut short at the output rate", 2, 48000, 3000, 100, 2500, 2},
        {"three frames", 2, 48000, 50, 10, 13, 2},
        {"mono output at the output rate", 2, 48000, 3000, 0, 2000, 1},
    };
    compareWithTheFramework(cases, 0.0f);
}

// Resampled, a smooth signal sounds all but the same through either interpolation, and the voice ends on the
// same frame.
TEST(PadVoice, ResampledVoicesStayCloseToTheFrameworkSamplerAndStopOnTheSameFrame)
{
    const std::vector<Case> cases = {
        {"stereo resampled down", 2, 44100, 3000, 0, 0, 2},
        {"mono resampled up", 1, 96000, 3000, 0, 0, 2},
        {"odd rate", 2, 22050, 1999, 0, 0, 2},
        {"cut short resampled", 1, 44100, 3000, 0, 1234, 2},
        {"mono output", 2, 44100, 3000, 0, 2000, 1},
    };
    compareWithTheFramework(cases, 0.1f);
}

TEST(PadVoice, AHardStopEndsItAndItRestartsFromTheTop)
{
    const WavData wav(test::constantWav(0.25f, 4800));
    std::shared_ptr<const DecodedAudio> decoded;
    ASSERT_TRUE(wav.decoded(decoded).wasOk());
    juce::Synthesiser synth;
    synth.addVoice(new PadVoice());
    synth.addSound(new PadSound(decoded, 0, 4800, false, note));
    synth.setCurrentPlaybackSampleRate(outputRate);

    juce::AudioBuffer<float> buffer(2, 64);
    const juce::MidiBuffer none;
    synth.noteOn(1, note, 1.0f);
    synth.noteOn(1, note + 1, 1.0f); // another note: not this sound's
    buffer.clear();
    synth.renderNextBlock(buffer, none, 0, 64);
    EXPECT_FLOAT_EQ(buffer.getSample(1, 63), 0.25f);

    // Channel 0 means all channels, and false allows no tail, which makes this a hard stop, unlike
    // the note-off in the test above.
    synth.allNotesOff(0, false);
    EXPECT_FALSE(synth.getVoice(0)->isVoiceActive());
    buffer.clear();
    synth.renderNextBlock(buffer, none, 0, 64);
    EXPECT_EQ(buffer.getMagnitude(0, 64), 0.0f);
}
