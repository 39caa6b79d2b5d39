#pragma once

#include "model/Sample.h"

#include <juce_core/juce_core.h>

#include <array>
#include <cstdint>
#include <optional>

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
    decay
};

// Host parameter ID of one pad control: kind 0 "GainDb", 1 "Pan", 2 "Mute", 3 "Solo", 4 "Tune", 5 "Decay".
juce::String padParameterId(int pad, int kind);
inline juce::String padParameterId(int pad, PadControl control)
{
    return padParameterId(pad, (int)control);
}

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
    int64_t trimStartFrame = 0;
    int64_t trimEndFrame = 0; // 0 means the end of the sample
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
    // The name (without its folder) of the audio file the sample was loaded from; empty for generated
    // samples.
    juce::String sourceFile;
    WavData wav;
};

struct PendingGeneration
{
    int pad = -1;
    juce::String id;
    Pad settings;

    bool exists() const { return pad >= 0 && id.isNotEmpty(); }
};

// A pad's host parameters: the mix, and the tune and decay that the host automates too.
struct PadMix
{
    float gainDb = 0.0f;
    float pan = 0.0f;
    bool mute = false;
    bool solo = false;
    float tune = 0.0f;
    float decayMs = 0.0f;
};

struct Kit
{
    Kit();

    juce::String title = "Untitled Kit";
    juce::String description;
    std::array<Pad, numPads> pads;
    float gainDb = -6.0f;
    PendingGeneration pending;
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
} // namespace limits

// Every setting of a pad but its sample, the shape's included.
juce::Result validateSettings(const Pad& pad);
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
juce::Result validateTrim(const Pad& pad);

} // namespace velto
