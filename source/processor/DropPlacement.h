#pragma once

#include "model/Kit.h"
#include "processor/EditorView.h"

#include <juce_core/juce_core.h>

#include <array>

namespace velto
{

// Where files dropped from outside go, decided once for the editor's drops and for the import that commits
// them: the page reports only where the drop landed.
struct DropLanding
{
    enum class Place
    {
        pads,     // the pads view as a whole
        pad,      // one pad
        padEditor // the open pad editor
    };
    Place place = Place::pads;
    int pad = -1;         // the pad, or the open editor's pad
    juce::String draftId; // the open editor's draft
};

// The pads as a drop sees them.
struct DropPads
{
    std::array<bool, numPads> populated{};
    juce::String draftId; // the open draft, empty when none
    int draftPad = -1;
    int generationPad = -1;                 // the pad a generation runs for, -1 when none
    std::array<bool, numPads> generating{}; // the pads with generations queued or pending

    // Being edited or generated for: a drop never loads onto such a pad.
    bool busy(int pad) const
    {
        return (draftId.isNotEmpty() && draftPad == pad) || generationPad == pad ||
               (pad >= 0 && pad < numPads && generating[(size_t)pad]);
    }

    static DropPads of(const EditorView& view);
};

struct DropPlan
{
    enum class Action
    {
        refuse,          // `message` says why; nothing changes
        editorCandidate, // the file becomes the open draft's candidate
        padCandidate,    // the file waits as `pad`'s candidate and the pad's editor opens on it
        loadOntoPad,     // the file loads onto the empty `pad` at once
        fillEmptyPads    // the files fill the free pads in order
    };
    Action action = Action::refuse;
    int pad = -1;
    juce::String message;
};

// One file on a pad with a sample waits as that pad's candidate, so nothing is replaced until the user saves;
// on an empty pad it loads at once, and on the pads view onto the first free pad; several fill the free pads
// in order; the open pad editor takes one file as its candidate.
DropPlan planDrop(const DropLanding& landing, int files, const DropPads& pads);

// The pad the next dropped file loads onto: the first free one (no sample, not busy) from `from`, or only
// `from` itself; -1 when there is none.
int freePadForDrop(const DropPads& pads, int from, bool onlyThatPad);

} // namespace velto
