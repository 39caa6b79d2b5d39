#pragma once

#include "model/Kit.h"
#include "processor/PadDrafts.h"
#include "processor/SessionState.h"
#include "services/Worker.h"

#include <juce_core/juce_core.h>

namespace velto
{

// Where a candidate that is no generation comes from: the user's own audio file, or a saved kit's sample.
enum class CandidateOrigin
{
    file,
    savedSample
};

// The user's own sound as a pad's candidate, exactly as a finished generation is one: a file decoded on the
// worker through the import path, or a saved kit's sample, offered to the pad's draft and refused with its
// message (the draft and the pad unchanged). With a draft id, only that open draft takes it; without, the
// pad's open draft does, or a draft the processor opens for the pad that its next opening adopts.
class CandidateImport
{
public:
    CandidateImport(SessionState& session, PadDrafts& drafts, Worker& worker);

    CandidateImport(const CandidateImport&) = delete;
    CandidateImport& operator=(const CandidateImport&) = delete;

    // Whether a candidate for `pad` may go to the drafts now: refused while the open pad editor belongs to
    // another pad (or is saving), in the words of what would be loaded. Asked when a saved sample is asked
    // for, so the page hears at once, and again when any candidate arrives.
    juce::Result checkPad(int pad, CandidateOrigin origin) const;

    void importCandidate(int pad, const juce::String& draftId, const juce::File& file);
    void adoptSampleCandidate(int pad, const juce::String& draftId, const Pad& sample);

private:
    juce::Result checkPadLocked(int pad, CandidateOrigin origin) const REQUIRES(session.mutex());
    // Makes `sample` the candidate; false (with the status set) when no draft can take it.
    bool adoptLocked(int pad, const juce::String& draftId, CandidateOrigin origin, Pad sample,
                     std::shared_ptr<const PreviewAudio> decoded) REQUIRES(session.mutex());

    SessionState& session;
    PadDrafts& drafts;
    Worker& worker;
};

} // namespace velto
