/*
 * Converts the kit's enum values to and from their text names, builds pad parameter ids and checks
 * pad and layer settings. validateSettings checks one pad by itself and calls validateLayer,
 * validateShape and validateFilter; checkPadInKit adds the rules that need the whole kit. The
 * validateTrim functions stand apart because they open the sample data, so a caller that needs the
 * trim held against the real length must call them too. Each check returns the first failure it
 * meets, with a message for the user, and changes nothing.
 */
#include "model/Kit.h"

#include <algorithm>
#include <cmath>

namespace velto
{

// A value outside the enum, such as one cast from a bad number, gets an empty name. The validators
// rely on this to detect invalid types.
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

// Matching is exact, so "SFX" is accepted and "sfx" is not. Names come from trackTypeName, which
// keeps both directions in step, but a new type must also join the list in the loop.
std::optional<TrackType> parseTrackType(const juce::var& value)
{
    // Without this test a number or boolean would be turned into text and compared.
    if (!value.isString())
        return std::nullopt;

    const auto text = value.toString();
    for (auto type : {TrackType::Instrument, TrackType::Music, TrackType::SFX})
        if (text == trackTypeName(type))
            return type;
    return std::nullopt;
}

namespace
{
// The name of an enum value from its table, and the value a name stands for.
template <typename Enum, size_t count> juce::String nameOf(Enum value, const char* const (&names)[count])
{
    // The cast turns a negative value into a very large index, so the one comparison below rejects
    // values on both sides of the table.
    const auto index = (size_t)value;
    return index < count ? juce::String(names[index]) : juce::String();
}

// The position of the matching name becomes the enum value: "highPass" sits at index 2 of
// filterNames and yields the FilterType with value 2. Unknown names and values that are not
// strings yield nothing.
template <typename Enum, size_t count>
std::optional<Enum> parseName(const juce::var& value, const char* const (&names)[count])
{
    if (!value.isString())
        return std::nullopt;
    const auto text = value.toString();
    for (size_t i = 0; i < count; ++i)
        if (text == names[i])
            return (Enum)i;
    return std::nullopt;
}

// The order of each table must follow the values of its enum, counted from 0. Inserting or
// swapping a name here alone would silently change what existing names mean.
const char* const selectionNames[] = {"velocity", "roundRobin", "random"};
const char* const filterNames[] = {"off", "lowPass", "highPass", "bandPass"};
const char* const destinationNames[] = {"take", "layer", "fill"};
} // namespace

juce::String layerSelectionName(LayerSelection selection)
{
    return nameOf(selection, selectionNames);
}

std::optional<LayerSelection> parseLayerSelection(const juce::var& value)
{
    return parseName<LayerSelection>(value, selectionNames);
}

juce::String filterTypeName(FilterType type)
{
    return nameOf(type, filterNames);
}

std::optional<FilterType> parseFilterType(const juce::var& value)
{
    return parseName<FilterType>(value, filterNames);
}

juce::String destinationName(GenerationDestination destination)
{
    return nameOf(destination, destinationNames);
}

std::optional<GenerationDestination> parseDestination(const juce::var& value)
{
    return parseName<GenerationDestination>(value, destinationNames);
}

bool isGenerationId(const juce::String& id)
{
    // The length test also keeps out the empty string, which containsOnly accepts.
    return id.length() == limits::generationIdLength && id.containsOnly("0123456789abcdefABCDEF");
}

// Pads count from 0 but ids from 1, so pad 0 with kind 1 gives "pad1Pan". A kind out of range is
// clamped to the nearest end, which stays inside the table only while numPadControls is no larger
// than the number of suffixes.
juce::String padParameterId(int pad, int kind)
{
    static constexpr const char* suffixes[] = {"GainDb", "Pan",   "Mute",   "Solo",
                                               "Tune",   "Decay", "Cutoff", "Resonance"};
    return "pad" + juce::String(pad + 1) + suffixes[juce::jlimit(0, numPadControls - 1, kind)];
}

Kit::Kit()
{
    // Consecutive notes from 36 up give every pad its own note, so a new kit already meets the
    // rule in checkPadInKit that no two pads share one.
    for (int i = 0; i < numPads; ++i)
        pads[(size_t)i].note = 36 + i;
}

bool Kit::pendingOn(int pad) const
{
    return std::any_of(pending.begin(), pending.end(),
                       [pad](const PendingGeneration& generation) { return generation.pad == pad; });
}

juce::Result validateSettings(const Pad& pad)
{
    // The isfinite tests here and in the other validators are needed because NaN compares false
    // with both bounds and would otherwise pass as in range.
    if (!std::isfinite(pad.gainDb) || pad.gainDb < limits::minGainDb || pad.gainDb > limits::maxGainDb ||
        !std::isfinite(pad.pan) || std::abs(pad.pan) > 1.0f)
        return juce::Result::fail("Invalid pad mixer settings.");

    // An empty name means that the value is none of the enumerators; the selection and filter
    // checks use the same test.
    if (trackTypeName(pad.trackType).isEmpty())
        return juce::Result::fail("Choose Instrument, Music, or SFX as the track type.");

    if (pad.title.length() > limits::maxTitleLength || pad.prompt.length() > limits::maxPromptLength)
        return juce::Result::fail("Title or prompt is too long.");

    if (pad.note < 0 || pad.note > 127 || !std::isfinite(pad.seconds) || pad.seconds < 1.0 ||
        pad.seconds > 30.0)
        return juce::Result::fail("Choose a MIDI note and a duration between 1 and 30 seconds.");

    // The messages spell their limits out as text, so a changed constant needs its message changed
    // too.
    if (pad.layers.size() > (size_t)limits::maxLayers)
        return juce::Result::fail("A pad holds at most 16 layers.");
    for (const auto& layer : pad.layers)
        if (auto result = validateLayer(layer); result.failed())
            return result;

    if (layerSelectionName(pad.layerSelection).isEmpty())
        return juce::Result::fail("Choose velocity, round robin or random as the layer selection.");

    if (auto shape = validateShape(pad); shape.failed())
        return shape;
    return validateFilter(pad);
}

// Checks what can be judged without opening the sample. Whether the trim fits the real length is
// left to validateTrim.
juce::Result validateLayer(const Layer& layer)
{
    if (layer.title.length() > limits::maxTitleLength || layer.prompt.length() > limits::maxPromptLength)
        return juce::Result::fail("Title or prompt is too long.");
    if (layer.sourceFile.length() > limits::maxSourceFileLength)
        return juce::Result::fail("The source file name is too long.");
    if (trackTypeName(layer.trackType).isEmpty())
        return juce::Result::fail("Choose Instrument, Music, or SFX as the track type.");
    // Exactly 0 stands for an unknown duration and skips the range, so 0 and 1 pass while 0.5
    // fails.
    if (!std::isfinite(layer.seconds) ||
        (layer.seconds != 0.0 && (layer.seconds < 1.0 || layer.seconds > 30.0)))
        return juce::Result::fail("Choose a layer duration of 0 (unknown) or between 1 and 30 seconds.");
    // An end of 0 means the end of the sample, whose length is not known here. Start 5000 with end
    // 0 therefore passes, while start 5000 with end 5000 is empty and fails.
    if (layer.trimStartFrame < 0 || layer.trimEndFrame < 0 ||
        (layer.trimEndFrame != 0 && layer.trimEndFrame <= layer.trimStartFrame))
        return juce::Result::fail("Choose a non-empty sample range.");
    // Testing the low end against the minimum and the high end against the maximum is enough,
    // since low being at most high bounds the other two sides.
    if (layer.lowVelocity < limits::minVelocity || layer.highVelocity > limits::maxVelocity ||
        layer.lowVelocity > layer.highVelocity)
        return juce::Result::fail(
            "Choose a velocity range within 1 to 127, the low end at most the high end.");
    if (!std::isfinite(layer.gainDb) || layer.gainDb < limits::minLayerGainDb ||
        layer.gainDb > limits::maxLayerGainDb)
        return juce::Result::fail("Choose a layer gain between -24 and +12 dB.");
    if (!std::isfinite(layer.tune) || layer.tune < limits::minTune || layer.tune > limits::maxTune)
        return juce::Result::fail("Choose a layer tune between -24 and +24 semitones.");
    if (layer.seed < -1 || layer.seed > limits::maxSeed)
        return juce::Result::fail("Choose a seed of -1 (unknown) or between 0 and 4294967294.");
    if (layer.generationId.isNotEmpty() && !isGenerationId(layer.generationId))
        return juce::Result::fail("Invalid layer generation id.");
    return juce::Result::ok();
}

// Cutoff, resonance and velocity amount are checked even when the filter is off, so switching it
// on later cannot bring in an invalid value.
juce::Result validateFilter(const Pad& pad)
{
    if (filterTypeName(pad.filterType).isEmpty())
        return juce::Result::fail("Choose off, low-pass, high-pass or band-pass as the filter.");
    if (!std::isfinite(pad.filterCutoffHz) || pad.filterCutoffHz < limits::minCutoffHz ||
        pad.filterCutoffHz > limits::maxCutoffHz)
        return juce::Result::fail("Choose a filter cutoff between 20 and 20000 Hz.");
    if (!std::isfinite(pad.filterResonance) || pad.filterResonance < 0.0 || pad.filterResonance > 1.0)
        return juce::Result::fail("Choose a filter resonance between 0 and 1.");
    if (!std::isfinite(pad.filterVelocity) || pad.filterVelocity < 0.0 || pad.filterVelocity > 1.0)
        return juce::Result::fail("Choose a filter velocity amount between 0 and 1.");
    return juce::Result::ok();
}

// Returns the first layer, or a shared empty one for a pad without layers, so callers need no null
// test. The reference points into the pad's layer list and must not be kept across changes to it.
const Layer& Pad::sound() const
{
    static const Layer none;
    return layers.empty() ? none : layers.front();
}

// Only the sample and the four settings copied below are set; trim, velocity range, gain, tune and
// the rest keep the defaults of a new Layer.
Layer layerFromPad(const Pad& settings, WavData wav)
{
    Layer layer;
    layer.wav = std::move(wav);
    layer.title = settings.title;
    layer.prompt = settings.prompt;
    layer.trackType = settings.trackType;
    layer.seconds = settings.seconds;
    return layer;
}

juce::Result checkPadInKit(const Kit& kit, int pad, const Pad& settings)
{
    // The index is checked first, before it is used to tell this pad from the others.
    if (pad < 0 || pad >= numPads)
        return juce::Result::fail("Invalid pad.");
    if (auto valid = validateSettings(settings); valid.failed())
        return valid;
    // The pad itself is skipped, so saving it with an unchanged note succeeds. If the pad at index
    // 2 holds note 38 and another pad asks for it, the message names pad 3.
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
    // A decay of 0 turns it off and is exempt from the minimum: 0 and 10 pass, 5 fails.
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

juce::Result validateTrim(const Layer& layer)
{
    // With no sample there is no range to choose, so only untouched trim values of 0 are accepted.
    if (layer.wav.isEmpty())
        return layer.trimStartFrame == 0 && layer.trimEndFrame == 0
                   ? juce::Result::ok()
                   : juce::Result::fail("An empty pad cannot be trimmed.");

    const auto reader = openWav(layer.wav);
    if (reader == nullptr)
        return juce::Result::fail("Could not decode the sample.");

    const auto length = reader->lengthInSamples;
    // For a sample of 48000 frames, start 1000 with end 0 becomes 1000 to 48000 and passes. Start
    // 48000 with end 0 is empty and fails, as does an end of 48001. A sample without frames fails
    // for every trim.
    const auto end = layer.trimEndFrame == 0 ? length : layer.trimEndFrame;
    if (layer.trimStartFrame >= 0 && layer.trimEndFrame >= 0 && layer.trimStartFrame < end && end <= length)
        return juce::Result::ok();
    return juce::Result::fail("Choose a non-empty range within the original sample.");
}

// Opens each layer's sample in turn and stops at the first bad trim; a pad without layers passes.
juce::Result validateTrim(const Pad& pad)
{
    for (const auto& layer : pad.layers)
        if (auto result = validateTrim(layer); result.failed())
            return result;
    return juce::Result::ok();
}

} // namespace velto
