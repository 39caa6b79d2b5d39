#pragma once

#include "model/Kit.h"

#include <juce_core/juce_core.h>

// A kit written for other samplers: an SFZ file beside a `samples/` folder, or a Hydrogen drumkit archive
// (`.h2drumkit`) that Hydrogen 1.2 loads. Each layer's sample is its kept range with the trim fade, as a
// 24-bit WAV that carries a generated sample's prompt and seed; the kit's title and description go into the
// SFZ's comments and the drumkit's name and information. Written in whole files that replace the old ones in
// one step. Slow: runs on the worker or in a tool.

namespace velto
{

namespace kitExportMessages
{
extern const char* const noSound;    // no pad has a layer
extern const char* const unreadable; // a stored sample does not decode
extern const char* const unwritable; // a file could not be written
} // namespace kitExportMessages

// The kit's title made into a file name with `extension` (".sfz", ".h2drumkit"): "Kit" when nothing is left.
juce::String kitExportFileName(const Kit& kit, const juce::String& extension);

// Writes `sfzFile` and the layers' WAVs in the `samples` folder beside it. Only the opcodes the kit reader
// takes: key and pitch_keycenter, lovel and hivel, volume, tune, pan, amp_veltrack, seq_length and
// seq_position, lorand and hirand, group and off_by, ampeg_attack, ampeg_decay and ampeg_sustain, direction
// and output.
juce::Result exportSfzKit(const Kit& kit, const juce::File& sfzFile);

// Writes a gzip-compressed tar holding `<title>/drumkit.xml` and the layers' WAVs.
juce::Result exportHydrogenKit(const Kit& kit, const juce::File& archive);

// The layer's kept range (with the trim fade where it ends before the sample does) as a 24-bit WAV, with the
// recipe's INFO chunk when the layer was generated.
juce::Result layerWav(const Layer& layer, juce::MemoryBlock& wav);

} // namespace velto
