#pragma once

#include "model/Kit.h"

#include <juce_core/juce_core.h>

#include <memory>
#include <optional>
#include <vector>

// A kit of another sampler's format, as a plain record of what its files say: read by the Hydrogen and SFZ
// readers, and made into pads elsewhere. Everything the record cannot hold is named in `reported`.

namespace velto
{

struct ForeignLayer
{
    // The sample as the kit names it, relative to the kit's folder, with '/' between folders.
    juce::String location;
    // Where the sample is: a file for a kit in a folder, the bytes for a kit read from an archive.
    juce::File file;
    std::shared_ptr<const juce::MemoryBlock> bytes;

    int loVelocity = 1; // 1..127, both ends included
    int hiVelocity = 127;
    double gain = 1.0; // linear
    double tune = 0.0; // semitones; fractions are cents

    // Where SFZ gives them: the first frame played, the last (-1 the sample's end), backwards playback,
    // the output (0 main) and how much velocity changes the level (1 fully, 0 not at all, below 0 inverted).
    juce::int64 offset = 0;
    juce::int64 end = -1;
    bool reverse = false;
    int output = 0;
    double velocityTracking = 1.0;

    // Round robin: the layer's turn among `roundRobinLength` (0 when it takes no turns). Random: the part of
    // the range 0..1 whose draws pick this layer.
    int roundRobinPosition = 0;
    int roundRobinLength = 0;
    double loRandom = 0.0;
    double hiRandom = 1.0;
};

struct ForeignInstrument
{
    juce::String name;
    std::optional<int> note; // the MIDI note, when the kit says it
    double volume = 1.0;     // linear
    double gain = 1.0;       // linear
    double pan = 0.0;        // -1 left .. 1 right
    double pitch = 0.0;      // semitones, on top of each layer's tune
    int chokeGroup = 0;      // 0 none, else 1..8
    // The envelope where the kit gives it: the attack and the decay (towards the sustain level, 0..1).
    std::optional<double> attackMs;
    std::optional<double> decayMs;
    std::optional<double> sustain;
    LayerSelection selection = LayerSelection::velocity;
    std::vector<ForeignLayer> layers;
};

struct ForeignKit
{
    juce::String title;
    juce::String description;
    juce::String author;
    juce::String licence;
    std::vector<ForeignInstrument> instruments;
    // What was not carried over, each naming the thing: a setting, a sample, an instrument, an opcode.
    juce::StringArray reported;
};

namespace foreignLimits
{
constexpr int maxChokeGroups = 8;
constexpr int maxInstruments = 128;
constexpr int maxLayersPerInstrument = 128;
constexpr int maxReported = 200;
constexpr size_t maxTextBytes = 4 * 1024 * 1024; // drumkit.xml, and an SFZ file with all its includes
} // namespace foreignLimits

// Adds `message` to `kit.reported` once; past the limit, one closing line says that more were left unsaid.
void report(ForeignKit& kit, const juce::String& message);

// A path the kit names, checked and made relative to the kit's folder: backslashes are folder separators, "."
// and empty parts go, ".." climbs one folder, blanks stay (they may be part of a name). Empty when the path
// is absolute, names a home folder or a drive, or climbs out of the kit's folder.
juce::String kitRelativePath(const juce::String& path);

} // namespace velto
