/*
 * Checks the plugin processor as a host meets it: its identity, parameters, bus layouts, mix,
 * status and one processed block. Each test builds its own processor over a fresh temporary folder
 * and an offline transport, so no state passes between tests. The folder is declared first and so
 * outlives the processor. The parameter table is written out by hand and compared index by index,
 * which makes a changed order fail as surely as a changed range. Values are set through the
 * parameters and read back from the mix, where pads count from 0 although their parameter names
 * count from 1.
 */
#include "TestProcessor.h"
#include "processor/PluginProcessor.h"

#include <gtest/gtest.h>

using velto::numPads;

namespace
{

// What one parameter must look like, in plain units such as dB or ms and not in the host's 0 to 1.
// The default skew of 1 is a linear range; only decay and cutoff give their own.
struct ExpectedParameter
{
    juce::String id, name;
    float min, max, interval, defaultValue;
    juce::String label;
    // Rises from 1 to 5 with each group appended to the list, so a parameter added later needs a
    // higher hint than those before it.
    int versionHint;
    bool isBool;
    float skew = 1.0f;
};

// Builds the list in the exact order expected: index 0 is the master, 1 to 16 gain and pan, 17 to
// 32 mute and solo, 33 to 48 tune and decay, 49 to 64 cutoff and resonance. Within a group the two
// parameters of a pad sit side by side, so pad 3's gain is at 1 + 2 * 2 = 5.
std::vector<ExpectedParameter> expectedParameters()
{
    std::vector<ExpectedParameter> result{
        {"masterGainDb", "Master Volume", -60, 6, 0.1f, -6, "dB", 1, false}};
    for (int pad = 1; pad <= numPads; ++pad)
    {
        const auto n = juce::String(pad);
        result.push_back({"pad" + n + "GainDb", "Pad " + n + " Volume", -60, 6, 0.1f, 0, "dB", 2, false});
        result.push_back({"pad" + n + "Pan", "Pad " + n + " Pan", -1, 1, 0.001f, 0, "", 2, false});
    }
    // A loop of its own, not part of the one above: joining them would put mute and solo between
    // the pads' gains and shift the indices that follow.
    for (int pad = 1; pad <= numPads; ++pad)
    {
        const auto n = juce::String(pad);
        result.push_back({"pad" + n + "Mute", "Pad " + n + " Mute", 0, 1, 1, 0, "", 3, true});
        result.push_back({"pad" + n + "Solo", "Pad " + n + " Solo", 0, 1, 1, 0, "", 3, true});
    }
    // Appended after the 33 of the mix: each pad's tune and decay (1 s at the middle of its travel).
    const auto decaySkew = (float)(std::log(0.5) / std::log(1000.0 / 30000.0));
    // JUCE maps a value to its proportion of the range raised to the skew. Solving (1000 /
    // 30000)^skew = 0.5 gives about 0.204, which puts 1000 ms at the middle.
    for (int pad = 1; pad <= numPads; ++pad)
    {
        const auto n = juce::String(pad);
        result.push_back({"pad" + n + "Tune", "Pad " + n + " Tune", -24, 24, 0.01f, 0, "st", 4, false});
        result.push_back(
            {"pad" + n + "Decay", "Pad " + n + " Decay", 0, 30000, 1, 0, "ms", 4, false, decaySkew});
    }
    // Appended after those 49: each pad's filter cutoff (even in octaves) and resonance.
    const auto cutoffSkew = (float)(std::log(0.5) / std::log((632.0 - 20.0) / (20000.0 - 20.0)));
    // 632 Hz is close to the square root of 20 * 20000, the middle of the range in octaves. The
    // range starts at 20 and not 0, so 20 is subtracted from both values before the ratio is
    // taken; the skew comes to about 0.199.
    for (int pad = 1; pad <= numPads; ++pad)
    {
        const auto n = juce::String(pad);
        result.push_back(
            {"pad" + n + "Cutoff", "Pad " + n + " Cutoff", 20, 20000, 1, 20000, "Hz", 5, false, cutoffSkew});
        result.push_back({"pad" + n + "Resonance", "Pad " + n + " Resonance", 0, 1, 0.001f, 0, "", 5, false});
    }
    return result;
}

TEST(Processor, Identity)
{
    velto::test::TempFolder folder;
    auto owned = velto::test::makeProcessor(folder.dir, velto::test::offlineTransport());
    auto& processor = *owned;
    EXPECT_EQ(processor.getName(), "Velto! Rivo");
    EXPECT_TRUE(processor.acceptsMidi());
    EXPECT_FALSE(processor.producesMidi());
    EXPECT_FALSE(processor.isMidiEffect());
    EXPECT_TRUE(processor.hasEditor());
    EXPECT_DOUBLE_EQ(processor.getTailLengthSeconds(), 30.1);
    EXPECT_EQ(processor.getNumPrograms(), 1);
    EXPECT_EQ(processor.getCurrentProgram(), 0);
    EXPECT_EQ(processor.getProgramName(0), "Kit");
    // There is one fixed program, so both selecting another and renaming it must have no effect.
    processor.setCurrentProgram(3);
    processor.changeProgramName(0, "Other");
    EXPECT_EQ(processor.getCurrentProgram(), 0);
    EXPECT_EQ(processor.getProgramName(0), "Kit");

    EXPECT_EQ(processor.getBusCount(true), 0);
    ASSERT_EQ(processor.getBusCount(false), 1 + numPads);
    EXPECT_EQ(processor.getBus(false, 0)->getName(), "Stereo");
    EXPECT_EQ(processor.getBus(false, 0)->getCurrentLayout(), juce::AudioChannelSet::stereo());
    EXPECT_TRUE(processor.getBus(false, 0)->isEnabled());
    for (int bus = 1; bus <= numPads; ++bus)
    {
        EXPECT_EQ(processor.getBus(false, bus)->getName(), "Pad " + juce::String(bus));
        EXPECT_FALSE(processor.getBus(false, bus)->isEnabled()) << "off until a host turns it on";
    }
    // Disabled buses add no channels, so only the main stereo pair counts.
    EXPECT_EQ(processor.getTotalNumOutputChannels(), 2);
}

TEST(Processor, ParametersInOrderWithRangesDefaultsAndTexts)
{
    velto::test::TempFolder folder;
    auto owned = velto::test::makeProcessor(folder.dir, velto::test::offlineTransport());
    auto& processor = *owned;
    const auto& parameters = processor.getParameters();
    const auto expected = expectedParameters();
    // Asserted, not just expected, because the loop below uses the table's indices on the
    // processor's list.
    ASSERT_EQ(parameters.size(), 65);
    ASSERT_EQ(expected.size(), 65u);

    for (size_t i = 0; i < expected.size(); ++i)
    {
        const auto& e = expected[i];
        auto* parameter = dynamic_cast<juce::RangedAudioParameter*>(parameters[(int)i]);
        ASSERT_NE(parameter, nullptr) << e.id;
        EXPECT_EQ(parameter->getParameterID(), e.id);
        EXPECT_EQ(parameter->getName(100), e.name) << e.id;
        EXPECT_EQ(parameter->getLabel(), e.label) << e.id;
        EXPECT_EQ(parameter->getVersionHint(), e.versionHint) << e.id;
        EXPECT_TRUE(parameter->isAutomatable()) << e.id;
        const auto& range = parameter->getNormalisableRange();
        EXPECT_FLOAT_EQ(range.start, e.min) << e.id;
        EXPECT_FLOAT_EQ(range.end, e.max) << e.id;
        EXPECT_NEAR(range.skew, e.skew, 1e-6) << e.id;
        // The step of an on/off parameter is not compared; its type is checked instead, in both
        // directions, so that an on/off parameter and a continuous one cannot stand in for each
        // other.
        if (!e.isBool)
        {
            EXPECT_FLOAT_EQ(range.interval, e.interval) << e.id;
        }
        EXPECT_EQ(dynamic_cast<juce::AudioParameterBool*>(parameter) != nullptr, e.isBool) << e.id;
        // The host's default is a 0 to 1 value and must be converted back, while the raw value is
        // already in plain units. Checking both shows that the parameter also starts at its
        // default.
        EXPECT_FLOAT_EQ(range.convertFrom0to1(parameter->getDefaultValue()), e.defaultValue) << e.id;
        EXPECT_FLOAT_EQ(*processor.parameters.getRawParameterValue(e.id), e.defaultValue) << e.id;
    }

    auto* padVolume = processor.parameters.getParameter("pad3GainDb");
    const juce::String minusInfinity(juce::CharPointer_UTF8("\xe2\x88\x92\xe2\x88\x9e"));
    // At the very bottom a pad's volume reads as minus infinity, but one step up, at -59.9, it is
    // a number again. The master's bottom is shown as a plain -60.0.
    EXPECT_EQ(padVolume->getText(0.0f, 32), minusInfinity);
    EXPECT_EQ(padVolume->getText(padVolume->convertTo0to1(-6.0f), 32), "-6.0");
    EXPECT_EQ(padVolume->getText(padVolume->convertTo0to1(-59.9f), 32), "-59.9");
    EXPECT_EQ(padVolume->getText(1.0f, 32), "6.0");
    auto* master = processor.parameters.getParameter("masterGainDb");
    EXPECT_EQ(master->getText(0.0f, 32), "-60.0");

    auto* tune = processor.parameters.getParameter("pad2Tune");
    // `getText` takes a 0 to 1 value, so each text helper converts from plain units first.
    const auto tuneText = [tune](float st) { return tune->getText(tune->convertTo0to1(st), 32); };
    // Positive values carry a plus sign and zero has none. 3.25 is split into 3 semitones and 25
    // cents, while -0.35 stays a decimal.
    EXPECT_EQ(tuneText(7.0f), "+7 st");
    EXPECT_EQ(tuneText(-0.35f), "-0.35 st");
    EXPECT_EQ(tuneText(3.25f), "+3 st 25 ct");
    EXPECT_EQ(tuneText(-24.0f), "-24 st");
    EXPECT_EQ(tuneText(0.0f), "0 st");
    auto* decay = processor.parameters.getParameter("pad5Decay");
    const auto decayText = [decay](float ms) { return decay->getText(decay->convertTo0to1(ms), 32); };
    // Not only 0 counts as off: 9 ms still reads "Off". 250 is shown in milliseconds and 1500 in
    // seconds.
    EXPECT_EQ(decayText(0.0f), "Off");
    EXPECT_EQ(decayText(9.0f), "Off");
    EXPECT_EQ(decayText(250.0f), "250 ms");
    EXPECT_EQ(decayText(1500.0f), "1.50 s");
    EXPECT_NEAR(decay->convertFrom0to1(0.5f), 1000.0f, 1.0f);
    auto* cutoff = processor.parameters.getParameter("pad4Cutoff");
    const auto cutoffText = [cutoff](float hz) { return cutoff->getText(cutoff->convertTo0to1(hz), 32); };
    EXPECT_EQ(cutoffText(20.0f), "20 Hz");
    EXPECT_EQ(cutoffText(440.0f), "440 Hz");
    EXPECT_EQ(cutoffText(1250.0f), "1.25 kHz");
    EXPECT_EQ(cutoffText(20000.0f), "20.00 kHz");
}

TEST(Processor, BusLayouts)
{
    velto::test::TempFolder folder;
    auto owned = velto::test::makeProcessor(folder.dir, velto::test::offlineTransport());
    auto& processor = *owned;
    using Set = juce::AudioChannelSet;
    // Builds a layout with the pad outputs off. An absent input is left out altogether instead of
    // being added as a disabled bus, since the processor has no input buses and the bus counts
    // should agree.
    const auto layout = [](Set input, Set output)
    {
        juce::AudioProcessor::BusesLayout l;
        if (!input.isDisabled())
            l.inputBuses.add(input);
        l.outputBuses.add(output);
        for (int pad = 0; pad < numPads; ++pad)
            l.outputBuses.add(Set::disabled());
        return l;
    };
    EXPECT_TRUE(processor.checkBusesLayoutSupported(layout(Set::disabled(), Set::stereo())));
    EXPECT_FALSE(processor.checkBusesLayoutSupported(layout(Set::disabled(), Set::mono())));
    EXPECT_FALSE(processor.checkBusesLayoutSupported(layout(Set::disabled(), Set::create5point1())));
    EXPECT_FALSE(processor.checkBusesLayoutSupported(layout(Set::mono(), Set::stereo())));
    EXPECT_FALSE(processor.checkBusesLayoutSupported(layout(Set::stereo(), Set::stereo())));

    // A host asking for a mono output is refused and the stereo layout stays.
    EXPECT_FALSE(processor.setBusesLayout(layout(Set::disabled(), Set::mono())));
    // A refused layout must leave the current one in place, so there are still two channels.
    EXPECT_EQ(processor.getTotalNumOutputChannels(), 2);

    // The eight pad outputs are stereo or off, in any combination.
    auto pads = layout(Set::disabled(), Set::stereo());
    // Index 0 is the main output, so a pad's number is also its bus index here.
    pads.outputBuses.getReference(2) = Set::stereo();
    pads.outputBuses.getReference(8) = Set::stereo();
    EXPECT_TRUE(processor.checkBusesLayoutSupported(pads));
    // One mono pad is enough to refuse the whole layout, even with the other buses valid.
    pads.outputBuses.getReference(3) = Set::mono();
    EXPECT_FALSE(processor.checkBusesLayoutSupported(pads));
    // Also replaces the mono bus set just above, so the layout becomes valid again.
    for (int bus = 1; bus <= numPads; ++bus)
        pads.outputBuses.getReference(bus) = Set::stereo();
    ASSERT_TRUE(processor.setBusesLayout(pads));
    // Nine stereo buses, the main one and eight pads, make 18 channels.
    EXPECT_EQ(processor.getTotalNumOutputChannels(), 18);
    for (int bus = 1; bus <= numPads; ++bus)
        EXPECT_EQ(processor.getBus(false, bus)->getName(), "Pad " + juce::String(bus));
}

TEST(Processor, MixComesFromTheParameters)
{
    velto::test::TempFolder folder;
    auto owned = velto::test::makeProcessor(folder.dir, velto::test::offlineTransport());
    auto& processor = *owned;
    // Sets a parameter the way a host does, which needs the value converted to 0 to 1 first.
    const auto set = [&](const juce::String& id, float value)
    {
        auto* p = processor.parameters.getParameter(id);
        p->setValueNotifyingHost(p->convertTo0to1(value));
    };
    set("pad2GainDb", -12.5f);
    set("pad2Pan", -0.25f);
    set("pad7Mute", 1.0f);
    set("pad8Solo", 1.0f);

    const auto mix = processor.currentMix();
    EXPECT_FLOAT_EQ(mix[1].gainDb, -12.5f);
    EXPECT_FLOAT_EQ(mix[1].pan, -0.25f);
    EXPECT_TRUE(mix[6].mute);
    EXPECT_FALSE(mix[6].solo);
    EXPECT_TRUE(mix[7].solo);
    EXPECT_FLOAT_EQ(mix[0].gainDb, 0.0f);

    velto::Kit kit;
    // The kit's own 3 dB must give way to the parameter's 0 dB, because a snapshot also writes
    // pads whose parameters were never touched. The title is not part of the mix and has to
    // survive.
    kit.pads[0].gainDb = 3.0f;
    kit.pads[0].title = "kept";
    processor.snapshotMix(kit);
    EXPECT_FLOAT_EQ(kit.pads[0].gainDb, 0.0f);
    EXPECT_FLOAT_EQ(kit.pads[1].gainDb, -12.5f);
    EXPECT_FLOAT_EQ(kit.pads[1].pan, -0.25f);
    EXPECT_TRUE(kit.pads[6].mute);
    EXPECT_TRUE(kit.pads[7].solo);
    EXPECT_EQ(kit.pads[0].title, "kept");
}

TEST(Processor, StatusIdGrowsOnEveryChange)
{
    velto::test::TempFolder folder;
    auto owned = velto::test::makeProcessor(folder.dir, velto::test::offlineTransport());
    auto& processor = *owned;
    EXPECT_EQ(processor.statusMessage().type, velto::StatusKind::info);
    EXPECT_EQ(processor.statusMessage().id, 0u);
    processor.setStatus("Saved.", velto::StatusKind::success);
    // The same text and kind again still raises the id, to 2, so a reader comparing ids can tell a
    // repeated message from an old one.
    processor.setStatus("Saved.", velto::StatusKind::success);
    const auto status = processor.statusMessage();
    EXPECT_EQ(status.text, "Saved.");
    EXPECT_EQ(status.type, velto::StatusKind::success);
    EXPECT_EQ(status.id, 2u);
}

TEST(Processor, ProcessBlockRendersAndClearsMidi)
{
    velto::test::TempFolder folder;
    auto owned = velto::test::makeProcessor(folder.dir, velto::test::offlineTransport());
    auto& processor = *owned;
    processor.prepareToPlay(44100.0, 256);
    juce::AudioBuffer<float> buffer(2, 256);
    // A new AudioBuffer holds undefined memory; a gain of zero turns it into silence, so the
    // sample set next is the only sound going in.
    buffer.applyGain(0.0f);
    buffer.setSample(0, 3, 0.9f); // incoming audio is never passed through
    juce::MidiBuffer midi;
    midi.addEvent(juce::MidiMessage::noteOn(1, 40, (juce::uint8)100), 4);
    processor.processBlock(buffer, midi);
    EXPECT_TRUE(midi.isEmpty());
    // Proves two things at once: the 0.9 put in was wiped, and the note on a pad with no sample
    // adds nothing.
    EXPECT_EQ(buffer.getMagnitude(0, 256), 0.0f);
    EXPECT_EQ(processor.engine.meters().lastNote(), 40);
    // Note 40 lands on pad index 4. The hit is counted even though the pad makes no sound.
    EXPECT_EQ(processor.engine.meters().hits(4), 1);
    // Leaves a reset request pending on the engine, which the next check reads before another
    // block is rendered.
    processor.releaseResources();
    EXPECT_TRUE(processor.engine.resetRequested());
}

} // namespace
