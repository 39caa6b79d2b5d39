#pragma once

#include "model/Sample.h"

#include <juce_core/juce_core.h>

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

namespace velto
{

constexpr int numPads = 8;

enum class TrackType : int32_t
{
    Instrument = 0,
    Music = 1,
    SFX = 2
};

juce::String trackTypeName(TrackType type);
std::optional<TrackType> parseTrackType(const juce::var& value);

// A pad's mix controls, in the order of their host parameters.
enum class PadControl
{
    gainDb,
    pan,
    mute,
    solo,
    tune,
    decay,
    cutoff,
    resonance
};

constexpr int numPadControls = 8;

// Host parameter ID of one pad control: kind 0 "GainDb", 1 "Pan", 2 "Mute", 3 "Solo", 4 "Tune", 5 "Decay",
// 6 "Cutoff", 7 "Resonance".
juce::String padParameterId(int pad, int kind);
inline juce::String padParameterId(int pad, PadControl control)
{
    return padParameterId(pad, (int)control);
}

// How a hit picks one of the layers whose velocity range holds its velocity.
enum class LayerSelection : int32_t
{
    velocity = 0,   // the first one listed
    roundRobin = 1, // the next one in turn, per pad
    random = 2      // any but the one played last
};

juce::String layerSelectionName(LayerSelection selection);
std::optional<LayerSelection> parseLayerSelection(const juce::var& value);

// The resonant filter on a pad's voices.
enum class FilterType : int32_t
{
    off = 0,
    lowPass = 1,
    highPass = 2,
    bandPass = 3
};

juce::String filterTypeName(FilterType type);
std::optional<FilterType> parseFilterType(const juce::var& value);

// One sample of a pad with the hits it answers, its level and pitch, and where it came from.
struct Layer
{
    WavData wav;
    juce::String title;
    int64_t trimStartFrame = 0;
    int64_t trimEndFrame = 0; // 0 means the end of the sample
    int lowVelocity = 1;
    int highVelocity = 127;
    double gainDb = 0.0; // before the pad's
    double tune = 0.0;   // semitones added to the pad's
    // What generated it (an empty prompt and 0 seconds for a loaded file).
    juce::String prompt;
    TrackType trackType = TrackType::Instrument;
    double seconds = 0.0;
    int64_t seed = -1; // -1 when unknown or not generated
    juce::String generationId;
    // The name (without its folder) of the audio file it was loaded from; empty for a generated sample.
    juce::String sourceFile;
};

struct Pad
{
    juce::String title;
    juce::String prompt;
    TrackType trackType = TrackType::Instrument;
    int note = 36;
    double seconds = 2.0;
    bool monophonic = false;
    float gainDb = 0.0f;
    float pan = 0.0f;
    bool mute = false;
    bool solo = false;
    // The sound's shape (kit format 6): pitch in semitones (fractions are cents), a linear fade-in and an
    // exponential decay to -60 dB (0 plays the whole range), backwards playback, the choke group (0 none),
    // how much note velocity changes the level, and the output (0 main, n the stereo output "Pad n").
    double tune = 0.0;
    double attackMs = 0.0;
    double decayMs = 0.0;
    bool reverse = false;
    int chokeGroup = 0;
    double velocity = 1.0;
    int output = 0;
    // The pad's samples (none for an empty pad) and how a hit picks one.
    std::vector<Layer> layers;
    LayerSelection layerSelection = LayerSelection::velocity;
    // The filter on the pad's voices: its cutoff (centre for band-pass), its peak (0 none, 1 close to
    // self-oscillation) and how far a soft hit moves the cutoff (at 1, velocity 1 moves it four octaves).
    FilterType filterType = FilterType::off;
    double filterCutoffHz = 20000.0;
    double filterResonance = 0.0;
    double filterVelocity = 0.0;

    bool isEmpty() const { return layers.empty(); }
    // The pad's first layer, or a layer without a sample for an empty pad: the sound shown, trimmed, taken
    // and exported where one sample stands for the pad.
    const Layer& sound() const;
};

// Where a delivered generation goes: a take for the pad's editor, a new layer of the pad, or an empty pad.
enum class GenerationDestination : int32_t
{
    take = 0,
    layer = 1,
    fill = 2
};

juce::String destinationName(GenerationDestination destination);
std::optional<GenerationDestination> parseDestination(const juce::var& value);

struct PendingGeneration
{
    int pad = -1;
    juce::String id;
    int64_t seed = -1; // -1 when the service chooses
    GenerationDestination destination = GenerationDestination::take;
    Pad settings; // never has layers

    bool exists() const { return pad >= 0 && id.isNotEmpty(); }
};

// A pad's host parameters: the mix, and the tune, decay and filter that the host automates too.
struct PadMix
{
    float gainDb = 0.0f;
    float pan = 0.0f;
    bool mute = false;
    bool solo = false;
    float tune = 0.0f;
    float decayMs = 0.0f;
    float filterCutoffHz = 20000.0f;
    float filterResonance = 0.0f;
};

struct Kit
{
    Kit();

    // Whether a generation for `pad` is pending.
    bool pendingOn(int pad) const;

    juce::String title = "Untitled Kit";
    juce::String description;
    std::array<Pad, numPads> pads;
    float gainDb = -6.0f;
    // Generations the service accepted and has not delivered, oldest first.
    std::vector<PendingGeneration> pending;
};

namespace limits
{
constexpr int maxTitleLength = 200;
constexpr int maxPromptLength = 10000;
constexpr int maxDescriptionLength = 10000;
constexpr int maxSourceFileLength = 255; // a file name, as most file systems allow
// Volume range of the pads and the master, in dB; the minimum is silence.
constexpr float minGainDb = -60.0f;
constexpr float maxGainDb = 6.0f;
constexpr size_t maxKitBytes = 146800640; // encoded kit or host state, 140 MiB
// The sound's shape.
constexpr double minTune = -24.0;
constexpr double maxTune = 24.0;
constexpr double maxAttackMs = 1000.0;
constexpr double minDecayMs = 10.0; // a decay is 0 (off) or at least this
constexpr double maxDecayMs = 30000.0;
constexpr int maxChokeGroup = 8;
constexpr int maxOutput = 8; // the stereo outputs "Pad 1" to "Pad 8"; 0 is the main output
// Layers.
constexpr int maxLayers = 16;
constexpr int minVelocity = 1;
constexpr int maxVelocity = 127;
constexpr double minLayerGainDb = -24.0;
constexpr double maxLayerGainDb = 12.0;
constexpr int64_t maxSeed = 4294967294;
constexpr int generationIdLength = 64;
constexpr int maxPending = 16;
// The filter.
constexpr double minCutoffHz = 20.0;
constexpr double maxCutoffHz = 20000.0;
} // namespace limits

// Every setting of a pad, the shape's and its layers' included, but not their samples' contents.
juce::Result validateSettings(const Pad& pad);
// One layer's settings: the velocity range, gain, tune, trim bounds and provenance (not its sample).
juce::Result validateLayer(const Layer& layer);
// A pad's settings as `kit` can take them at `pad`: a valid pad, valid settings, and a note no other pad
// plays.
juce::Result checkPadInKit(const Kit& kit, int pad, const Pad& settings);

// A decay as the pad keeps it: below 10 ms is off (0), and at most 30000 ms. The host's decay parameter
// sweeps 0 to 30000 continuously and is read through this.
inline double decayFromControl(double ms)
{
    if (!(ms >= limits::minDecayMs))
        return 0.0;
    return ms > limits::maxDecayMs ? limits::maxDecayMs : ms;
}
// The sound's shape alone: tune, attack, decay, choke group, velocity amount and output.
juce::Result validateShape(const Pad& pad);
// The filter's settings.
juce::Result validateFilter(const Pad& pad);
// A layer's trim within its decoded sample.
juce::Result validateTrim(const Layer& layer);
// Every layer's trim of a pad.
juce::Result validateTrim(const Pad& pad);

// A layer made of a sample with its pad's generation settings as its provenance.
Layer layerFromPad(const Pad& settings, WavData wav);

// 64 hexadecimal characters, as the service names a generation.
bool isGenerationId(const juce::String& id);

} // namespace velto
