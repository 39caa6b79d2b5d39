#pragma once

#include "model/Kit.h"
#include "storage/ForeignKit.h"

#include <juce_core/juce_core.h>

#include <vector>

// Another sampler's kit made into a kit of eight pads: the instruments chosen for the pads, their samples
// through the own-sounds import path (formats, resampling, checks), their layers' velocity ranges, gain and
// pitch, and the instrument's selection, level, pan, pitch, choke group and envelope where a pad has a place
// for them. Whatever does not come over is named, and the rest still comes over. Slow: runs on the worker or
// in a tool, never on the message or audio thread.

namespace velto
{

namespace kitImportMessages
{
extern const char* const noSound;      // no chosen instrument has a sample that imports
extern const char* const badPick;      // a pick names no instrument of the kit
extern const char* const tooManyPicks; // more picks than pads
} // namespace kitImportMessages

// A Hydrogen drumkit (a folder, its drumkit.xml or a .h2drumkit archive) or an SFZ file, by its name.
juce::Result readForeignKit(const juce::File& file, ForeignKit& kit);

// The note an instrument answers on a pad: its own where the kit's notes are distinct, else Hydrogen's 36 for
// the first instrument, counting up.
int instrumentNote(const ForeignKit& kit, int instrument);

// The instruments that take the pads when the user picks none: the first eight in note order.
std::vector<int> defaultPicks(const ForeignKit& kit);

// `picks` (instrument indices, at most eight, pad 1 first) made into the pads of a new kit titled and
// described as the foreign kit. `reported` gets the foreign kit's own report, then each thing of the chosen
// instruments that did not come over, named. Fails, with nothing made, when no pad gets a sound.
struct KitImport
{
    Kit kit;
    juce::StringArray reported;
    int padsWithSound = 0;
    int layers = 0;
};
juce::Result importForeignKit(const ForeignKit& foreign, const std::vector<int>& picks, KitImport& out);

} // namespace velto
