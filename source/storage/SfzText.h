#pragma once

#include "storage/SfzKit.h"

#include <map>
#include <optional>
#include <string>
#include <vector>

// The text layer of SFZ files: `#include` and `#define` resolved within their bounds and comments left out,
// then the headers read with their inheritance into regions, each with every opcode it inherits. What the
// opcodes mean for a pad is SfzKit's.

namespace velto::sfzText
{

using Opcodes = std::map<std::string, std::string>;

// A region with every opcode it inherits, and the <control> settings in force where it was read.
struct Region
{
    Opcodes opcodes;
    std::string defaultPath;
    int noteOffset = 0;
};

// The regions of an SFZ text and the `set_cc` values of its <control> headers.
struct Regions
{
    std::vector<Region> regions;
    std::map<int, double> controllers; // set_cc values, 0..127
};

// The regions of `text`, its includes read through `files`; what is not carried over is reported to `kit`.
// Fails with sfzMessages::tooLarge when the text with its includes is above foreignLimits::maxTextBytes.
juce::Result readRegions(const juce::String& text, const SfzFiles& files, ForeignKit& kit, Regions& read);

// Values as the opcodes hold them, read alike by the text layer and by the meaning of the opcodes.
juce::String toString(const std::string& s);
std::string utf8Of(const juce::String& text);
std::optional<double> numberOf(const std::string& value);
// A number made whole within bounds (opcodes may hold any number, and a cast of one past int's range is
// undefined).
juce::int64 wholeWithin(double value, juce::int64 lo, juce::int64 hi);
int intWithin(double value, int lo, int hi);
const std::string* find(const Opcodes& opcodes, const std::string& name);

} // namespace velto::sfzText
