#pragma once

#include "audio/Engine.h"
#include "model/Kit.h"
#include "services/Analytics.h"

#include <juce_core/juce_core.h>

#include <cstdint>
#include <memory>

namespace velto
{

// The pad editor's draft: the pad being edited, its decoded sample and the latest candidate (a generated take
// or the user's own sound). A plain record: `PadDrafts` changes it, the other parts read it.
struct PadDraft
{
    juce::String id;
    int pad = -1;
    int64_t revision = 0;
    bool hasCandidate = false;
    bool saving = false;
    bool committed = false;
    bool audioReady = false;
    Pad candidate;
    std::shared_ptr<const PreviewAudio> savedPreview;
    std::shared_ptr<const PreviewAudio> generatedPreview;
    bool resumed = false;
    juce::File retainedFile;
    bool acceptTracked = false;
    bool candidateKept = false;
    // The candidate came from the user's own file (candidate.sourceFile names it) or a saved kit, not from a
    // generation: it is never an outtake and saving it is no accepted generation.
    bool imported = false;
    Analytics::Details generationDetails;
};

} // namespace velto
