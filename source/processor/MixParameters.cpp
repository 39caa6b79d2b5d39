/*
 * Defines the plugin's mix parameters and carries their values between the host's parameter tree
 * and the kit. The static layout describes every parameter and must be what the tree was built
 * from before a MixParameters is constructed on it. The constructor looks up each value's atomic
 * once, and current() then only loads from those pointers. Values flow from host to kit through
 * snapshot(), which builds on current(), and from kit to host through moveTo() and moveFilter(),
 * which go through the parameters themselves so that the host hears of each change.
 */
#include "processor/MixParameters.h"

namespace velto
{

namespace
{
// The position is the kind number shared by padParameterId, padValues and the reads in current(),
// so reordering the names alone would label parameters wrongly in the host.
constexpr const char* padKindNames[] = {"Volume", "Pan",   "Mute",   "Solo",
                                        "Tune",   "Decay", "Cutoff", "Resonance"};

// "20000 Hz", "1.25 kHz": hertz below 1 kHz, else kilohertz.
juce::String cutoffText(float value, int)
{
    if (value < 1000.0f)
        return juce::String((int)std::lround(value)) + " Hz";
    return juce::String(value / 1000.0f, 2) + " kHz";
}

// The bottom of the range reads as minus infinity instead of a number; one decimal matches the
// parameter's 0.1 step.
juce::String padVolumeText(float value, int)
{
    if (value <= limits::minGainDb)
        return juce::String(juce::CharPointer_UTF8("\xe2\x88\x92\xe2\x88\x9e")); // U+2212 U+221E
    return juce::String(value, 1);
}

// "+7 st", "-0.35 st", "+3 st 25 ct": whole semitones alone, less than one as a fraction, otherwise
// semitones and cents.
juce::String tuneText(float value, int)
{
    // Rounding to whole cents first keeps float noise out of the text and lets the cases below use
    // integer arithmetic: 3.25 becomes 325, giving 3 semitones and 25 cents, while 0.004 becomes 0
    // and gets no sign.
    const auto cents = (int)std::lround(value * 100.0f);
    if (cents == 0)
        return "0 st";
    const auto sign = cents < 0 ? "-" : "+";
    const auto magnitude = std::abs(cents);
    if (magnitude % 100 == 0)
        return sign + juce::String(magnitude / 100) + " st";
    if (magnitude < 100)
        return sign + juce::String(magnitude / 100.0, 2) + " st";
    return sign + juce::String(magnitude / 100) + " st " + juce::String(magnitude % 100) + " ct";
}

juce::String decayText(float value, int)
{
    // Goes through the same conversion as current(), so the text describes the decay the mix
    // receives rather than the raw control position. A converted value of 1500 reads "1.50 s", one
    // of 250 reads "250 ms".
    const auto decay = decayFromControl(value);
    if (decay == 0.0)
        return "Off";
    if (decay >= 1000.0)
        return juce::String(decay / 1000.0, 2) + " s";
    return juce::String((int)std::lround(decay)) + " ms";
}

// Takes the value in the parameter's own unit. convertTo0to1 fits it to the parameter's range and
// step and normalises it, since setValueNotifyingHost expects 0 to 1. An ID the tree doesn't know
// is ignored.
void moveParameter(juce::AudioProcessorValueTreeState& parameters, const juce::String& id, float value)
{
    if (auto* parameter = parameters.getParameter(id))
        parameter->setValueNotifyingHost(parameter->convertTo0to1(value));
}
} // namespace

juce::AudioProcessorValueTreeState::ParameterLayout MixParameters::layout()
{
    juce::AudioProcessorValueTreeState::ParameterLayout result;

    result.add(std::make_unique<juce::AudioParameterFloat>(
        juce::ParameterID{"masterGainDb", 1}, "Master Volume",
        juce::NormalisableRange<float>(limits::minGainDb, limits::maxGainDb, 0.1f), -6.0f,
        juce::AudioParameterFloatAttributes().withLabel("dB")));

    // Each group of parameters has its own loop over the pads because the order of adding is the
    // order of the list. Master is at index 0, a pad's volume at 1 + 2 * pad, and the mutes and
    // solos start at 1 + 2 * numPads. Merging the loops would shift those positions.
    for (int pad = 0; pad < numPads; ++pad)
    {
        const auto name = "Pad " + juce::String(pad + 1) + " ";
        result.add(std::make_unique<juce::AudioParameterFloat>(
            juce::ParameterID{padParameterId(pad, 0), 2}, name + padKindNames[0],
            juce::NormalisableRange<float>(limits::minGainDb, limits::maxGainDb, 0.1f), 0.0f,
            juce::AudioParameterFloatAttributes().withLabel("dB").withStringFromValueFunction(
                padVolumeText)));
        result.add(std::make_unique<juce::AudioParameterFloat>(
            juce::ParameterID{padParameterId(pad, 1), 2}, name + padKindNames[1],
            juce::NormalisableRange<float>(-1.0f, 1.0f, 0.001f), 0.0f));
    }

    // The number beside each ID is JUCE's version hint, and it rises with each appended group. A
    // new group belongs after the last loop with a higher hint, leaving the existing hints as they
    // are.
    for (int pad = 0; pad < numPads; ++pad)
    {
        const auto name = "Pad " + juce::String(pad + 1) + " ";
        for (int kind = 2; kind < 4; ++kind)
            result.add(std::make_unique<juce::AudioParameterBool>(
                juce::ParameterID{padParameterId(pad, kind), 3}, name + padKindNames[kind], false));
    }

    for (int pad = 0; pad < numPads; ++pad)
    {
        const auto name = "Pad " + juce::String(pad + 1) + " ";
        result.add(std::make_unique<juce::AudioParameterFloat>(
            juce::ParameterID{padParameterId(pad, PadControl::tune), 4}, name + padKindNames[4],
            juce::NormalisableRange<float>((float)limits::minTune, (float)limits::maxTune, 0.01f), 0.0f,
            juce::AudioParameterFloatAttributes().withLabel("st").withStringFromValueFunction(tuneText)));
        juce::NormalisableRange<float> decayRange(0.0f, (float)limits::maxDecayMs, 1.0f);
        decayRange.setSkewForCentre(1000.0f); // fine control at short times: 1 s at the middle
        result.add(std::make_unique<juce::AudioParameterFloat>(
            juce::ParameterID{padParameterId(pad, PadControl::decay), 4}, name + padKindNames[5], decayRange,
            0.0f,
            juce::AudioParameterFloatAttributes().withLabel("ms").withStringFromValueFunction(decayText)));
    }

    for (int pad = 0; pad < numPads; ++pad)
    {
        const auto name = "Pad " + juce::String(pad + 1) + " ";
        juce::NormalisableRange<float> cutoffRange((float)limits::minCutoffHz, (float)limits::maxCutoffHz,
                                                   1.0f);
        cutoffRange.setSkewForCentre(632.0f); // even in octaves: the geometric middle of 20 Hz to 20 kHz
        result.add(std::make_unique<juce::AudioParameterFloat>(
            juce::ParameterID{padParameterId(pad, PadControl::cutoff), 5}, name + padKindNames[6],
            cutoffRange, (float)limits::maxCutoffHz,
            juce::AudioParameterFloatAttributes().withLabel("Hz").withStringFromValueFunction(cutoffText)));
        result.add(std::make_unique<juce::AudioParameterFloat>(
            juce::ParameterID{padParameterId(pad, PadControl::resonance), 5}, name + padKindNames[7],
            juce::NormalisableRange<float>(0.0f, 1.0f, 0.001f), 0.0f));
    }
    return result;
}

// The atomics belong to the tree, so it must outlive this object. A lookup of an unknown ID yields
// null, and the readers dereference without checking, so every ID used here has to be in the
// layout.
MixParameters::MixParameters(juce::AudioProcessorValueTreeState& parameters) : tree(parameters)
{
    master = tree.getRawParameterValue("masterGainDb");
    for (int pad = 0; pad < numPads; ++pad)
        for (int kind = 0; kind < numPadControls; ++kind)
            padValues[(size_t)pad][(size_t)kind] = tree.getRawParameterValue(padParameterId(pad, kind));
}

MixParameters::Mix MixParameters::current() const noexcept
{
    // Each value is loaded separately, so a mix read while the host is moving parameters can
    // combine older and newer values.
    Mix mix{};
    for (size_t pad = 0; pad < mix.size(); ++pad)
    {
        const auto& values = padValues[pad];
        mix[pad].gainDb = values[0]->load();
        mix[pad].pan = values[1]->load();
        // Switches are held as floats too, 0 for off and 1 for on, so the halfway point decides.
        mix[pad].mute = values[2]->load() >= 0.5f;
        mix[pad].solo = values[3]->load() >= 0.5f;
        mix[pad].tune = values[4]->load();
        mix[pad].decayMs = (float)decayFromControl(values[5]->load());
        mix[pad].filterCutoffHz = values[6]->load();
        mix[pad].filterResonance = values[7]->load();
    }
    return mix;
}

// The master volume is not part of the mix, so kit.gainDb keeps its old value here; masterGainDb()
// supplies the current one.
void MixParameters::snapshot(Kit& kit) const
{
    const auto mix = current();
    for (size_t pad = 0; pad < mix.size(); ++pad)
    {
        auto& p = kit.pads[pad];
        p.gainDb = mix[pad].gainDb;
        p.pan = mix[pad].pan;
        p.mute = mix[pad].mute;
        p.solo = mix[pad].solo;
        // The limits are doubles, so the float is widened first and then clamped against them.
        p.tune = juce::jlimit(limits::minTune, limits::maxTune, (double)mix[pad].tune);
        p.decayMs = decayFromControl(mix[pad].decayMs);
        // The kit keeps its own value while the parameter holds it (as a float): a state saved and restored
        // stays the same state.
        if ((float)p.filterCutoffHz != mix[pad].filterCutoffHz)
            p.filterCutoffHz =
                juce::jlimit(limits::minCutoffHz, limits::maxCutoffHz, (double)mix[pad].filterCutoffHz);
        // For example, a kit value of 0.1 stays as it is while the parameter reads 0.1f; copying
        // the float back would turn it into about 0.1000000015.
        if ((float)p.filterResonance != mix[pad].filterResonance)
            p.filterResonance = juce::jlimit(0.0, 1.0, (double)mix[pad].filterResonance);
    }
}

// The two moves are separate notifications, so a reader in between can see the new cutoff with the
// old resonance.
void MixParameters::moveFilter(int pad, double cutoffHz, double resonance)
{
    moveParameter(tree, padParameterId(pad, PadControl::cutoff), (float)cutoffHz);
    moveParameter(tree, padParameterId(pad, PadControl::resonance), (float)resonance);
}

// The parameters take the kit's values at their own resolution: a pan of 0.1234 lands on 0.123.
// The kit is only read, so it can hold finer values than the parameters do afterwards.
void MixParameters::moveTo(const Kit& kit)
{
    moveParameter(tree, "masterGainDb", kit.gainDb);
    for (int pad = 0; pad < numPads; ++pad)
    {
        const auto& p = kit.pads[(size_t)pad];
        moveParameter(tree, padParameterId(pad, 0), p.gainDb);
        moveParameter(tree, padParameterId(pad, 1), p.pan);
        moveParameter(tree, padParameterId(pad, 2), p.mute ? 1.0f : 0.0f);
        moveParameter(tree, padParameterId(pad, 3), p.solo ? 1.0f : 0.0f);
        moveParameter(tree, padParameterId(pad, PadControl::tune), (float)p.tune);
        moveParameter(tree, padParameterId(pad, PadControl::decay), (float)p.decayMs);
        moveParameter(tree, padParameterId(pad, PadControl::cutoff), (float)p.filterCutoffHz);
        moveParameter(tree, padParameterId(pad, PadControl::resonance), (float)p.filterResonance);
    }
}

} // namespace velto
