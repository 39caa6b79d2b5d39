/*
 * Turns where a drop landed and how many files it holds into one plan, working on a small snapshot
 * of the editor's view. It changes nothing itself, so the result is only as current as that
 * snapshot.
 */
#include "processor/DropPlacement.h"

#include <algorithm>

namespace velto
{

DropPads DropPads::of(const EditorView& view)
{
    DropPads pads;
    pads.populated = view.populated;
    pads.draftId = view.draft.id;
    pads.draftPad = view.draft.index;
    pads.generationPad = view.generationPad;
    // Jobs of a replaced kit carry pad -1 and must not index the array.
    for (const auto& job : view.jobs)
        if (job.pad >= 0 && job.pad < numPads)
            pads.generating[(size_t)job.pad] = true;
    return pads;
}

int freePadForDrop(const DropPads& pads, int from, bool onlyThatPad)
{
    // With pads 0 and 1 filled and pad 2 being edited, a search from 0 gives 3; limited to pad 2
    // it gives -1.
    for (int pad = std::max(from, 0); pad < numPads; ++pad)
    {
        if (!pads.populated[(size_t)pad] && !pads.busy(pad))
            return pad;
        if (onlyThatPad)
            break;
    }
    return -1;
}

DropPlan planDrop(const DropLanding& landing, int files, const DropPads& pads)
{
    using Action = DropPlan::Action;
    const auto refuse = [](const char* message) { return DropPlan{Action::refuse, -1, message}; };
    const bool onPad = landing.pad >= 0 && landing.pad < numPads;
    if (files < 1 || (landing.place != DropLanding::Place::pads && !onPad))
        return refuse("Those files are no longer available. Drop them again.");

    if (landing.place == DropLanding::Place::padEditor)
    {
        // Both the draft and its pad must match, or the file would become the candidate of an
        // editor opened since.
        if (pads.draftId != landing.draftId || pads.draftPad != landing.pad || landing.draftId.isEmpty())
            return refuse("This pad editor has closed. Open the pad again to load a file.");
        if (files > 1)
            return refuse("Drop one file on the pad editor.");
        return {Action::editorCandidate, landing.pad, {}};
    }
    // Several files ignore the pad they landed on.
    if (files > 1)
        return {Action::fillEmptyPads, -1, {}};
    if (landing.place == DropLanding::Place::pad)
        return {pads.populated[(size_t)landing.pad] ? Action::padCandidate : Action::loadOntoPad,
                landing.pad,
                {}};

    const auto pad = freePadForDrop(pads, 0, false);
    if (pad >= 0)
        return {Action::loadOntoPad, pad, {}};
    // No pad is free, but an empty one may be busy, so the two cases get different messages.
    if (std::find(pads.populated.begin(), pads.populated.end(), false) == pads.populated.end())
        return refuse("Every pad has a sample. Drop the file on a pad to replace its sample.");
    return refuse("No empty pad is left for it.");
}

} // namespace velto
