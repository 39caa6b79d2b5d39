#include "processor/MixParameters.h"

namespace velto
{

namespace
{
constexpr const char* padKindNames[] = {"Volume", "Pan", "Mute", "Solo"};

juce::String padVolumeText(float value, int)
{
    if (value <= limits::minGainDb)
        return juce::String(juce::CharPointer_UTF8("\xe2\x88\x92\xe2\x88\x9e")); // U+2212 U+221E
    return juce::String(value, 1);
}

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

    for (int pad = 0; pad < numPads; ++pad)
    {
        const auto name = "Pad " + juce::String(pad + 1) + " ";
        for (int kind = 2; kind < 4; ++kind)
            result.add(std::make_unique<juce::AudioParameterBool>(
                juce::ParameterID{padParameterId(pad, kind), 3}, name + padKindNames[kind], false));
    }
    return result;
}

MixParameters::MixParameters(juce::AudioProcessorValueTreeState& parameters) : tree(parameters)
{
    master = tree.getRawParameterValue("masterGainDb");
    for (int pad = 0; pad < numPads; ++pad)
        for (int kind = 0; kind < 4; ++kind)
            padValues[(size_t)pad][(size_t)kind] = tree.getRawParameterValue(padParameterId(pad, kind));
}

MixParameters::Mix MixParameters::current() const noexcept
{
    Mix mix{};
    for (size_t pad = 0; pad < mix.size(); ++pad)
    {
        const auto& values = padValues[pad];
        mix[pad].gainDb = values[0]->load();
        mix[pad].pan = values[1]->load();
        mix[pad].mute = values[2]->load() >= 0.5f;
        mix[pad].solo = values[3]->load() >= 0.5f;
    }
    return mix;
}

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
    }
}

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
    }
}

} // namespace velto
