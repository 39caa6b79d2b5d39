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
    solo
};

// Host parameter ID of one pad control: kind 0 "GainDb", 1 "Pan", 2 "Mute", 3 "Solo".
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

struct PadMix
{
    float gainDb = 0.0f;
    float pan = 0.0f;
    bool mute = false;
    bool solo = false;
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
} // namespace limits

juce::Result validateSettings(const Pad& pad);
juce::Result validateTrim(const Pad& pad);

} // namespace velto
