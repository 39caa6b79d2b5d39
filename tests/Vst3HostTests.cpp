// The built VST3 bundle, loaded through JUCE's VST3 hosting: state and playback as a host sees them.

#include "TestKit.h"
#include "TestWav.h"
#include "Vst3State.h"
#include "model/Kit.h"
#include "storage/KitCodec.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <gtest/gtest.h>

using velto::test::constantWav;

namespace
{

// Both values go to createInstanceFromDescription and to prepareToPlay, and the buffers passed to
// processBlock are `block` frames long to match: 512 frames at 48 kHz are about 10.7 ms.
constexpr double rate = 48000.0;
constexpr int block = 512;

// gtest builds a new fixture for each test, so each one loads its own plug-in instance and a kit
// set by one test cannot reach the next.
class Vst3Host : public ::testing::Test
{
protected:
    void SetUp() override
    {
        juce::VST3PluginFormat format;
        juce::OwnedArray<juce::PluginDescription> types;
        format.findAllTypesForFile(types, VELTO_VST3_BUNDLE);
        // A fatal failure here stops SetUp before types[0] is dereferenced, which is a null
        // pointer when the scan found nothing.
        ASSERT_EQ(types.size(), 1) << VELTO_VST3_BUNDLE;
        juce::String error;
        plugin = format.createInstanceFromDescription(*types[0], rate, block, error);
        // When this fails gtest skips the test body, so the tests may use `plugin` without
        // checking it.
        ASSERT_NE(plugin, nullptr) << error;
        plugin->prepareToPlay(rate, block);
    }

    void TearDown() override
    {
        // TearDown also runs after a SetUp that failed, when there is no instance to release.
        if (plugin != nullptr)
            plugin->releaseResources();
    }

    void setState(const juce::MemoryBlock& state)
    {
        // The tests work with the plug-in's own state bytes, as encodeKit makes them, while the
        // hosted instance takes the host's form. This converts one into the other and
        // pluginState() converts back.
        const auto hostState = velto::vst3::hostStateFromPluginState(state);
        plugin->setStateInformation(hostState.getData(), (int)hostState.getSize());
    }

    juce::MemoryBlock pluginState()
    {
        juce::MemoryBlock hostState;
        plugin->getStateInformation(hostState);
        return velto::vst3::pluginStateFromHostState(hostState);
    }

    velto::Kit readState()
    {
        const auto state = pluginState();
        velto::Kit kit;
        // The check is an EXPECT because an ASSERT returns without a value and cannot be used in a
        // method that returns a kit. After a failed decode the caller gets the kit as decodeKit
        // left it, with the failure recorded.
        const auto decoded = velto::decodeKit(state.getData(), state.getSize(), kit, nullptr);
        EXPECT_TRUE(decoded.wasOk()) << decoded.getErrorMessage();
        return kit;
    }

    // Plays one note at the start of a block and returns the block's first frame, left and right.
    // A silent stretch first, so that earlier voices end (controller 123) and the master volume has settled.
    std::pair<float, float> hit(int note)
    {
        juce::AudioBuffer<float> buffer(2, block);
        juce::MidiBuffer midi;
        midi.addEvent(juce::MidiMessage::allNotesOff(1), 0);
        // Two blocks are 1024 frames, about 21 ms. The message goes out with the first one alone,
        // as the MIDI buffer is cleared after it.
        for (int settle = 0; settle < 2; ++settle)
        {
            plugin->processBlock(buffer, midi);
            midi.clear();
        }
        buffer.clear();
        midi.clear();
        // The velocity is the highest MIDI has; the expected levels in the tests are the sample
        // values themselves at this velocity.
        midi.addEvent(juce::MidiMessage::noteOn(1, note, (juce::uint8)127), 0);
        plugin->processBlock(buffer, midi);
        // The value is read at frame 100, about 2.1 ms after the note starts. The samples of
        // levelKit() are constant, so one frame is enough to tell the level.
        return {buffer.getSample(0, 100), buffer.getSample(1, 100)};
    }

    std::unique_ptr<juce::AudioPluginInstance> plugin;
};

// Builds a kit whose output level tells which pad played: pad i answers to note 60 + i with a
// constant of 0.05 * (i + 1), so pad 0 gives 0.05 and pad 7 gives 0.40.
velto::Kit levelKit()
{
    velto::Kit kit;
    kit.title = "Levels";
    kit.gainDb = 0.0f;
    for (int i = 0; i < velto::numPads; ++i)
    {
        auto& pad = kit.pads[(size_t)i];
        pad.note = 60 + i;
        velto::test::soundLayer(pad).wav = constantWav(0.05f * (float)(i + 1), 24000);
    }
    // Three pads differ in one mixer setting each, so a level that is off points to gain, pan or
    // mute.
    kit.pads[1].gainDb = -6.0f;
    kit.pads[2].pan = 1.0f;
    kit.pads[3].mute = true;
    return kit;
}

TEST_F(Vst3Host, AKitSetAsStatePlaysItsPadsOnTheirNotes)
{
    setState(velto::encodeKit(levelKit(), {}));
    // The gain factor for -6 dB is about 0.501, so pad 1 with its constant of 0.10 is expected at
    // about 0.0501.
    const float minus6 = std::pow(10.0f, -6.0f / 20.0f);
    struct Expect
    {
        int note;
        float left, right;
    };
    // Pad 2 (0.15) is panned hard right, so its left side is silent and its right side keeps the
    // full 0.15. Pad 3 would give 0.20 but is muted.
    const Expect expected[] = {
        {60, 0.05f, 0.05f}, {61, 0.10f * minus6, 0.10f * minus6},
        {62, 0.0f, 0.15f},  {63, 0.0f, 0.0f},
        {67, 0.40f, 0.40f}, {36, 0.0f, 0.0f}, // 36 is no longer any pad's note
    };
    for (const auto& e : expected)
    {
        const auto [left, right] = hit(e.note);
        EXPECT_NEAR(left, e.left, 1e-5) << e.note;
        EXPECT_NEAR(right, e.right, 1e-5) << e.note;
    }

    // The state read back is the same kit, with the mixer values taken from the parameters.
    const auto kit = readState();
    EXPECT_EQ(kit.title, "Levels");
    EXPECT_EQ(kit.pads[1].gainDb, -6.0f);
    EXPECT_EQ(kit.pads[2].pan, 1.0f);
    EXPECT_TRUE(kit.pads[3].mute);
    for (size_t i = 0; i < (size_t)velto::numPads; ++i)
    {
        // levelKit() builds the same kit at each call, so a fresh one serves as the reference for
        // the sample data.
        EXPECT_EQ(kit.pads[i].sound().wav, levelKit().pads[i].sound().wav) << i;
        EXPECT_EQ(kit.pads[i].note, 60 + (int)i);
    }
}

TEST_F(Vst3Host, CorruptOrEmptyStatesLeaveThePreviousKitPlaying)
{
    setState(velto::encodeKit(levelKit(), {}));
    auto corrupt = velto::encodeKit(levelKit(), {});
    // XOR with a non-zero value is certain to change the byte, and the block keeps its full
    // length, so this tests damaged content and not truncation.
    static_cast<char*>(corrupt.getData())[20] ^= 0x5a;
    setState(corrupt);
    setState(juce::MemoryBlock("garbage", 7));
    setState({});

    // Pad 0 still sounding at 0.05 shows the audio side kept the kit; the title shows that the
    // state handed to the host did too.
    EXPECT_NEAR(hit(60).first, 0.05f, 1e-5);
    EXPECT_EQ(readState().title, "Levels");
}

TEST_F(Vst3Host, APendingGenerationSurvivesASaveRestoreRoundTrip)
{
    auto kit = levelKit();
    velto::test::onePending(kit).pad = 3;
    // Sixteen digits repeated four times make an id of 64 characters.
    velto::test::onePending(kit).id = juce::String::repeatedString("0123456789abcdef", 4);
    velto::test::onePending(kit).settings.prompt = "tape hiss";
    velto::test::onePending(kit).settings.trackType = velto::TrackType::SFX;
    setState(velto::encodeKit(kit, {}));

    const auto saved = pluginState();
    // An empty kit is set in between, so a pending entry found afterwards can only have come from
    // the saved bytes.
    setState(velto::encodeKit(velto::Kit(), {}));
    setState(saved);

    const auto restored = readState();
    EXPECT_TRUE(velto::test::firstPending(restored).exists());
    EXPECT_EQ(velto::test::firstPending(restored).pad, 3);
    EXPECT_EQ(velto::test::firstPending(restored).id, velto::test::firstPending(kit).id);
    EXPECT_EQ(velto::test::firstPending(restored).settings.prompt, "tape hiss");
    EXPECT_EQ(velto::test::firstPending(restored).settings.trackType, velto::TrackType::SFX);
}

} // namespace

// The pads' tune and decay come after the 33 mix parameters, in the host's list too, and travel with the
// host state both ways.
TEST_F(Vst3Host, EachPadsTuneAndDecayAreHostParametersAfterTheMix)
{
    // The hosted list also holds the bypass parameter and those named "MIDI CC ...". Leaving them
    // out keeps the order of the rest, so an index into `own` is a position among the plug-in's
    // own parameters.
    juce::Array<juce::AudioProcessorParameter*> own;
    for (auto* parameter : plugin->getParameters())
        if (parameter != plugin->getBypassParameter() && !parameter->getName(128).startsWith("MIDI CC "))
            own.add(parameter);
    // The 65 are 33 mix parameters, then tune and decay for eight pads (33 to 48), then cutoff and
    // resonance for eight pads (49 to 64).
    ASSERT_EQ(own.size(), 65);
    EXPECT_EQ(own[0]->getName(128), "Master Volume");
    EXPECT_EQ(own[32]->getName(128), "Pad 8 Solo");
    for (int pad = 0; pad < velto::numPads; ++pad)
    {
        // Tune and decay alternate pad by pad: pad 0 has 33 and 34, pad 7 has 47 and 48.
        auto* tune = own[33 + 2 * pad];
        auto* decay = own[34 + 2 * pad];
        const auto n = juce::String(pad + 1);
        EXPECT_EQ(tune->getName(128), "Pad " + n + " Tune");
        EXPECT_EQ(decay->getName(128), "Pad " + n + " Decay");
        EXPECT_EQ(tune->getLabel(), "st");
        EXPECT_EQ(decay->getLabel(), "ms");
        // Tune is linear over 48 semitones, so the middle of the normalised range is no
        // transposition, which is also the default checked below.
        EXPECT_EQ(tune->getText(0.0f, 32), "-24 st");
        EXPECT_EQ(tune->getText(1.0f, 32), "+24 st");
        EXPECT_EQ(tune->getText(0.5f, 32), "0 st");
        EXPECT_NEAR(tune->getDefaultValue(), 0.5f, 1e-6);
        EXPECT_EQ(decay->getText(0.0f, 32), "Off");
        EXPECT_EQ(decay->getText(1.0f, 32), "30.00 s");
        EXPECT_EQ(decay->getText(0.5f, 32), "1.00 s") << "skewed: 1 s at the middle";
        EXPECT_EQ(decay->getDefaultValue(), 0.0f);
    }

    // A state's tune and decay move the parameters...
    auto kit = levelKit();
    kit.pads[2].tune = 7.0;
    kit.pads[4].decayMs = 250.0;
    setState(velto::encodeKit(kit, {}));
    // Pad 2's tune is at index 37 and pad 4's decay at 42. The text is made from the current
    // value, so it shows what the host would display after the state arrived.
    EXPECT_EQ(own[33 + 2 * 2]->getText(own[33 + 2 * 2]->getValue(), 32), "+7 st");
    EXPECT_EQ(own[34 + 2 * 4]->getText(own[34 + 2 * 4]->getValue(), 32), "250 ms");

    // ...and the parameters are what the state holds.
    own[33 + 2 * 5]->setValueNotifyingHost((-0.35f + 24.0f) / 48.0f);
    own[34 + 2 * 6]->setValueNotifyingHost(0.5f);
    const auto saved = readState();
    // The values passed through normalised floats on their way, so they are compared with a
    // tolerance. Pad 0, which nothing moved, must read exactly zero.
    EXPECT_NEAR(saved.pads[2].tune, 7.0, 1e-4);
    EXPECT_NEAR(saved.pads[4].decayMs, 250.0, 0.5);
    EXPECT_NEAR(saved.pads[5].tune, -0.35, 1e-4);
    EXPECT_NEAR(saved.pads[6].decayMs, 1000.0, 1.0);
    EXPECT_EQ(saved.pads[0].tune, 0.0);
    EXPECT_EQ(saved.pads[0].decayMs, 0.0);
}

// The pads' filter cutoffs and resonances come after the 49, so a project saved before they existed restores
// its parameters as it did: a state of the previous release sets the 49 as its kit says and the new ones to
// their defaults, and the state travels back unchanged but for its version.
TEST_F(Vst3Host, TheFilterParametersComeAfterTheOthersAndAnOlderStateRestoresAsBefore)
{
    juce::Array<juce::AudioProcessorParameter*> own;
    for (auto* parameter : plugin->getParameters())
        if (parameter != plugin->getBypassParameter() && !parameter->getName(128).startsWith("MIDI CC "))
            own.add(parameter);
    ASSERT_EQ(own.size(), 65);
    for (int pad = 0; pad < velto::numPads; ++pad)
    {
        const auto n = juce::String(pad + 1);
        EXPECT_EQ(own[49 + 2 * pad]->getName(128), "Pad " + n + " Cutoff");
        EXPECT_EQ(own[50 + 2 * pad]->getName(128), "Pad " + n + " Resonance");
    }

    juce::MemoryBlock older;
    ASSERT_TRUE(juce::File(VELTO_TEST_DATA "/version6-state.veltokit").loadFileAsData(older));
    // The expected values are decoded from the same stored file, so the test does not depend on
    // what that kit contains.
    velto::Kit expected;
    ASSERT_TRUE(velto::decodeKit(older.getData(), older.getSize(), expected, nullptr).wasOk());
    own[49 + 2 * 3]->setValueNotifyingHost(0.25f); // moved before: the state moves it back
    setState(older);
    const auto text = [](juce::AudioProcessorParameter* p) { return p->getText(p->getValue(), 32); };
    // The parameter's text is compared with the kit's gain rounded to one decimal, which hides the
    // rounding of the normalised value.
    EXPECT_EQ(text(own[0]), juce::String(expected.gainDb, 1));
    for (int pad = 0; pad < velto::numPads; ++pad)
    {
        const auto& p = expected.pads[(size_t)pad];
        EXPECT_EQ(text(own[1 + 2 * pad]), juce::String(p.gainDb, 1)) << pad;
        EXPECT_EQ(text(own[49 + 2 * pad]), "20.00 kHz") << pad;
        EXPECT_EQ(own[50 + 2 * pad]->getValue(), 0.0f) << pad;
    }
    const auto saved = readState();
    EXPECT_EQ(saved.pads[0].layers.size(), 1u);
    EXPECT_TRUE(saved.pads[0].sound().wav == expected.pads[0].sound().wav);
    EXPECT_EQ(saved.pads[3].filterCutoffHz, 20000.0);
}

// A tuned pad plays an octave up through the host, its decay ends it.
TEST_F(Vst3Host, TheHostsTunePlaysThePadAtItsPitch)
{
    auto kit = levelKit();
    std::vector<float> sine(24000);
    // A 1000 Hz sine of 24000 samples lasts half a second. An octave up it is used up in a quarter
    // of a second, still longer than the nine blocks rendered here (about 96 ms).
    for (size_t i = 0; i < sine.size(); ++i)
        sine[i] = 0.5f * (float)std::sin(2.0 * 3.14159265358979 * 1000.0 * (double)i / rate);
    velto::test::soundLayer(kit.pads[0]).wav = velto::test::wavBytes({sine}, (int)rate);
    kit.pads[0].tune = 12.0;
    setState(velto::encodeKit(kit, {}));

    juce::AudioBuffer<float> buffer(2, block);
    juce::MidiBuffer midi;
    midi.addEvent(juce::MidiMessage::noteOn(1, 60, (juce::uint8)127), 0);
    // The block with the note's start is rendered but not measured, so the count below covers the
    // running sound alone.
    plugin->processBlock(buffer, midi);
    midi.clear();
    std::vector<float> left;
    for (int b = 0; b < 8; ++b)
    {
        plugin->processBlock(buffer, midi);
        left.insert(left.end(), buffer.getReadPointer(0), buffer.getReadPointer(0) + block);
    }
    // A sine crosses zero upwards once per cycle, so the crossings divided by the time give the
    // frequency.
    int crossings = 0;
    for (size_t i = 1; i < left.size(); ++i)
        crossings += left[i - 1] < 0.0f && left[i] >= 0.0f ? 1 : 0;
    const auto seconds = (double)left.size() / rate;
    // Eight blocks are 4096 frames or about 85 ms, in which 2000 Hz has about 171 cycles. One
    // crossing more or less shifts the result by about 12 Hz, so the tolerance allows two.
    EXPECT_NEAR(crossings / seconds, 2000.0, 25.0);
}
