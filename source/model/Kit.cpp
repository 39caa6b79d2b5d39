#include "model/Kit.h"

#include <cmath>

namespace velto
{

juce::String trackTypeName(TrackType type)
{
    switch (type)
    {
    case TrackType::Instrument:
        return "Instrument";
    case TrackType::Music:
        return "Music";
    case TrackType::SFX:
        return "SFX";
    }
    return {};
}

std::optional<TrackType> parseTrackType(const juce::var& value)
{
    if (!value.isString())
        return std::nullopt;

    const auto text = value.toString();
    for (auto type : {TrackType::Instrument, TrackType::Music, TrackType::SFX})
        if (text == trackTypeName(type))
            return type;
    return std::nullopt;
}

juce::String padParameterId(int pad, int kind)
{
    static constexpr const char* suffixes[] = {"GainDb", "Pan", "Mute", "Solo", "Tune", "Decay"};
    return "pad" + juce::String(pad + 1) + suffixes[juce::jlimit(0, 5, kind)];
}

Kit::Kit()
{
    for (int i = 0; i < numPads; ++i)
        pads[(size_t)i].note = 36 + i;
}

juce::Result validateSettings(const Pad& pad)
{
    if (!std::isfinite(pad.gainDb) || pad.gainDb < limits::minGainDb || pad.gainDb > limits::maxGainDb ||
        !std::isfinite(pad.pan) || std::abs(pad.pan) > 1.0f)
        return juce::Result::fail("Invalid pad mixer settings.");

    if (trackTypeName(pad.trackType).isEmpty())
        return juce::Result::fail("Choose Instrument, Music, or SFX as the track type.");

    if (pad.title.length() > limits::maxTitleLength || pad.prompt.length() > limits::maxPromptLength)
        return juce::Result::fail("Title or prompt is too long.");

    if (pad.sourceFile.length() > limits::maxSourceFileLength)
        return juce::Result::fail("The source file name is too long.");

    if (pad.note < 0 || pad.note > 127 || !std::isfinite(pad.seconds) || pad.seconds < 1.0 ||
        pad.seconds > 30.0)
        return juce::Result::fail("Choose a MIDI note and a duration between 1 and 30 seconds.");

    if (pad.trimStartFrame < 0 || pad.trimEndFrame < 0 ||
        (pad.trimEndFrame != 0 && pad.trimEndFrame <= pad.trimStartFrame))
        return juce::Result::fail("Choose a non-empty sample range.");

    return validateShape(pad);
}

juce::Result checkPadInKit(const Kit& kit, int pad, const Pad& settings)
{
    if (pad < 0 || pad >= numPads)
        return juce::Result::fail("Invalid pad.");
    if (auto valid = validateSettings(settings); valid.failed())
        return valid;
    for (int other = 0; other < numPads; ++other)
        if (other != pad && kit.pads[(size_t)other].note == settings.note)
            return juce::Result::fail("That MIDI note is assigned to pad " + juce::String(other + 1) + ".");
    return juce::Result::ok();
}

juce::Result validateShape(const Pad& pad)
{
    if (!std::isfinite(pad.tune) || pad.tune < limits::minTune || pad.tune > limits::maxTune)
        return juce::Result::fail("Choose a tune between -24 and +24 semitones.");
    if (!std::isfinite(pad.attackMs) || pad.attackMs < 0.0 || pad.attackMs > limits::maxAttackMs)
        return juce::Result::fail("Choose an attack between 0 and 1000 ms.");
    if (!std::isfinite(pad.decayMs) ||
        (pad.decayMs != 0.0 && (pad.decayMs < limits::minDecayMs || pad.decayMs > limits::maxDecayMs)))
        return juce::Result::fail("Choose a decay of 0 (off) or between 10 and 30000 ms.");
    if (pad.chokeGroup < 0 || pad.chokeGroup > limits::maxChokeGroup)
        return juce::Result::fail("Choose a choke group between 0 (none) and 8.");
    if (!std::isfinite(pad.velocity) || pad.velocity < 0.0 || pad.velocity > 1.0)
        return juce::Result::fail("Choose a velocity amount between 0 and 1.");
    if (pad.output < 0 || pad.output > limits::maxOutput)
        return juce::Result::fail("Choose the main output (0) or a pad output between 1 and 8.");
    return juce::Result::ok();
}

juce::Result validateTrim(const Pad& pad)
{
    if (pad.wav.isEmpty())
        return pad.trimStartFrame == 0 && pad.trimEndFrame == 0
                   ? juce::Result::ok()
                   : juce::Result::fail("An empty pad cannot be trimmed.");

    const auto reader = openWav(pad.wav);
    if (reader == nullptr)
        return juce::Result::fail("Could not decode the sample.");

    const auto length = reader->lengthInSamples;
    const auto end = pad.trimEndFrame == 0 ? length : pad.trimEndFrame;
    if (pad.trimStartFrame >= 0 && pad.trimEndFrame >= 0 && pad.trimStartFrame < end && end <= length)
        return juce::Result::ok();
    return juce::Result::fail("Choose a non-empty range within the original sample.");
}

} // namespace velto
