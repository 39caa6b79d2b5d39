#pragma once

#include "model/Kit.h"
#include "processor/PadDraft.h"

#include <juce_core/juce_core.h>

namespace velto
{

// What a pad editor's save keeps: the pad's settings, its trim, the take as a new sample with settings and
// trim, the take as the pad's sample untrimmed, or nothing (the pad is cleared).
enum class SaveSection
{
    configure,
    trim,
    newSample,
    generate,
    clear
};

// The title proposed for a generated take: its prompt's first words, empty when it has none.
juce::String titleFromPrompt(const juce::String& prompt);
// The title of a pad that has none of its own ("Sample 3" for pad index 2).
juce::String defaultPadTitle(int pad);

// What saving `draft` in `section` makes of `kit`: `saved` becomes the kit with the draft's pad saved, or the
// result refuses the save with its message and `saved` is left alone. `request` holds the page's fields of
// the section: title, note and monophonic for configure and a new sample, the trim for trim and a new sample.
// A rule over values only; whether a generation lets the pad be saved is asked before it.
juce::Result applySave(const Kit& kit, const PadDraft& draft, SaveSection section, const Pad& request,
                       Kit& saved);

} // namespace velto
