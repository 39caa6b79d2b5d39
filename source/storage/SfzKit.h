#pragma once

#include "storage/ForeignKit.h"

#include <functional>

// SFZ files read into a ForeignKit, one instrument per MIDI note the regions play. The headers <control>,
// <global>, <master>, <group> and <region> with their inheritance, `#include` (within the kit's folder, a
// bounded depth) and `#define`, note names (c4 is 60) and the opcodes a pad has a place for; regions that
// need a controller are resolved with the file's `set_cc` values, release triggers and generated sounds
// (`*silence`, `*sine`...) are left out, and everything else the file says is named in the report. Debian has
// no SFZ parser, so the text is read by a small bounded tokenizer.

namespace velto
{

namespace sfzMessages
{
extern const char* const unreadable; // the file cannot be read
extern const char* const tooLarge;   // the file with its includes is above foreignLimits::maxTextBytes
extern const char* const noRegion;   // no region with a sample to play
} // namespace sfzMessages

namespace sfzLimits
{
constexpr int maxIncludeDepth = 8;
constexpr int maxIncludes = 256;
constexpr int maxRegions = 4096;
} // namespace sfzLimits

// Where the text of an SFZ file's includes and its samples are found, by their checked location relative
// to the kit's folder (the main file's).
struct SfzFiles
{
    // The included file's text, or nothing when there is no such file.
    std::function<std::optional<juce::String>(const juce::String& location)> readText;
    // Fills in the layer's `file` (or `bytes`), or returns why it cannot ("is missing").
    std::function<juce::String(ForeignLayer&)> findSample;
};

// The SFZ file `sfzFile`, its includes and samples beside it. On failure `kit` is left as it was.
juce::Result readSfzKit(const juce::File& sfzFile, ForeignKit& kit);

// The text of a main SFZ file, titled `title`.
juce::Result readSfzText(const juce::String& text, const juce::String& title, const SfzFiles& files,
                         ForeignKit& kit);

// A key as SFZ writes one: a MIDI note number or a note name ("c4" is 60, "f#3", "eb-1"); nothing when it is
// neither or outside 0..127.
std::optional<int> sfzNote(const juce::String& text);

} // namespace velto
