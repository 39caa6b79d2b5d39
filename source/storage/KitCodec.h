#pragma once

#include "model/Kit.h"

#include <juce_core/juce_core.h>

// The kit file format: a kit as one serialised tree, for host state and kit files alike.

namespace velto
{

// The kit as one serialised tree (format version 7). `presetFile` is recorded only when it is not the empty
// file (host state). Never fails and validates nothing.
juce::MemoryBlock encodeKit(const Kit& kit, const juce::File& presetFile);

// The size of encodeKit(kit, {}), counted without making it.
size_t encodedKitSize(const Kit& kit);

// Whether `grown`, a change of `current` that makes it larger, still fits a kit's bound; if not, fails with
// "The kit is full: " and the room `current` has left.
juce::Result checkKitGrowth(const Kit& current, const Kit& grown);

// Reads a kit written by any format version 1 to 7; a pad of version 1 to 6 with a sample has that sample
// as its one layer. All or nothing: on failure neither `kit` nor
// `*presetFile` changes. With a non-null `presetFile`, it receives the recorded preset file, or the empty
// file when none is recorded or the recorded one is unacceptable. `data` is read in place and never copied
// before it is checked.
juce::Result decodeKit(const void* data, size_t size, Kit& kit, juce::File* presetFile);

// What reading a kit does with its samples: keep their checked decode with the bytes, for the engine to play
// (decodeKit always does), or only check them, for a kit that is only browsed.
enum class SampleDecoding
{
    keep,
    checkOnly
};

// Reads a kit file as decodeKit reads its bytes, in one pass with no copy of the whole file; never a preset
// file recorded in it. Fails with `sizeMessage` when the file is missing, empty or larger than any kit, and
// with "Could not read the preset." when reading fails.
juce::Result readKitFile(const juce::File& file, Kit& kit, const juce::String& sizeMessage,
                         SampleDecoding decoding);

// Writes encodeKit(kit, {}) to a temporary file beside `file`, then replaces `file` in one step, so an
// existing file is either replaced whole or left as it was.
juce::Result saveKit(const juce::File& file, const Kit& kit);

} // namespace velto
