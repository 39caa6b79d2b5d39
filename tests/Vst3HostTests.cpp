// The built VST3 bundle, loaded through JUCE's VST3 hosting: state and playback as a host sees them.

#include "TestWav.h"
#include "Vst3State.h"
#include "model/Kit.h"
#include "storage/KitCodec.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <gtest/gtest.h>

using velto::test::constantWav;

namespace
{

constexpr double rate = 48000.0;
constexpr int block = 512;

class Vst3Host : public ::testing::Test
{
protected:
    void SetUp() override
    {
        juce::VST3PluginFormat format;
        juce::OwnedArray<juce::PluginDescription> types;
        format.findAllTypesForFile(types, VELTO_VST3_BUNDLE);
        ASSERT_EQ(types.size(), 1) << VELTO_VST3_BUNDLE;
        juce::String error;
        plugin = format.createInstanceFromDescription(*types[0], rate, block, error);
        ASSERT_NE(plugin, nullptr) << error;
        plugin->prepareToPlay(rate, block);
    }

    void TearDown() override
    {
        if (plugin != nullptr)
            plugin->releaseResources();
    }

    void setState(const juce::MemoryBlock& state)
    {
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
        for (int settle = 0; settle < 2; ++settle)
        {
            plugin->processBlock(buffer, midi);
            midi.clear();
        }
        buffer.clear();
        midi.clear();
        midi.addEvent(juce::MidiMessage::noteOn(1, note, (juce::uint8)127), 0);
        plugin->processBlock(buffer, midi);
        return {buffer.getSample(0, 100), buffer.getSample(1, 100)};
    }

    std::unique_ptr<juce::AudioPluginInstance> plugin;
};

velto::Kit levelKit()
{
    velto::Kit kit;
    kit.title = "Levels";
    kit.gainDb = 0.0f;
    for (int i = 0; i < velto::numPads; ++i)
    {
        auto& pad = kit.pads[(size_t)i];
        pad.note = 60 + i;
        pad.wav = constantWav(0.05f * (float)(i + 1), 24000);
    }
    kit.pads[1].gainDb = -6.0f;
    kit.pads[2].pan = 1.0f;
    kit.pads[3].mute = true;
    return kit;
}

TEST_F(Vst3Host, AKitSetAsStatePlaysItsPadsOnTheirNotes)
{
    setState(velto::encodeKit(levelKit(), {}));
    const float minus6 = std::pow(10.0f, -6.0f / 20.0f);
    struct Expect
    {
        int note;
        float left, right;
    };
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
        EXPECT_EQ(kit.pads[i].wav, levelKit().pads[i].wav) << i;
        EXPECT_EQ(kit.pads[i].note, 60 + (int)i);
    }
}

TEST_F(Vst3Host, CorruptOrEmptyStatesLeaveThePreviousKitPlaying)
{
    setState(velto::encodeKit(levelKit(), {}));
    auto corrupt = velto::encodeKit(levelKit(), {});
    static_cast<char*>(corrupt.getData())[20] ^= 0x5a;
    setState(corrupt);
    setState(juce::MemoryBlock("garbage", 7));
    setState({});

    EXPECT_NEAR(hit(60).first, 0.05f, 1e-5);
    EXPECT_EQ(readState().title, "Levels");
}

TEST_F(Vst3Host, APendingGenerationSurvivesASaveRestoreRoundTrip)
{
    auto kit = levelKit();
    kit.pending.pad = 3;
    kit.pending.id = juce::String::repeatedString("0123456789abcdef", 4);
    kit.pending.settings.prompt = "tape hiss";
    kit.pending.settings.trackType = velto::TrackType::SFX;
    setState(velto::encodeKit(kit, {}));

    const auto saved = pluginState();
    setState(velto::encodeKit(velto::Kit(), {}));
    setState(saved);

    const auto restored = readState();
    EXPECT_TRUE(restored.pending.exists());
    EXPECT_EQ(restored.pending.pad, 3);
    EXPECT_EQ(restored.pending.id, kit.pending.id);
    EXPECT_EQ(restored.pending.settings.prompt, "tape hiss");
    EXPECT_EQ(restored.pending.settings.trackType, velto::TrackType::SFX);
}

} // namespace
