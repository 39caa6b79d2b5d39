#pragma once

#include "audio/Engine.h"
#include "model/Kit.h"
#include "services/Analytics.h"

#include <juce_core/juce_core.h>

#include <memory>

namespace velto
{

// Where a generation's takes go: the pad editor's drafts, reached only through this narrow interface so that
// the generation never calls back into the part that starts it. Called with the session's lock held, except
// `prepareAudio`.
class TakeDestination
{
public:
    virtual ~TakeDestination() = default;

    // The open draft `draftId` may ask for a take.
    virtual bool acceptsTakeLocked(const juce::String& draftId) const = 0;
    // The id of the draft that collects a result for `pad`, opening one when none is open; empty while
    // another pad's draft is open.
    virtual juce::String openForResultLocked(int pad) = 0;
    // A finished take for `pad`, always taken: by its pad's draft, or waiting for that pad; `file` is where
    // retention already wrote it.
    virtual void adoptTakeLocked(int pad, Pad take, std::shared_ptr<const PreviewAudio> decoded, bool kept,
                                 const juce::File& file, const Analytics::Details& details) = 0;
    // A generation begins: whatever the draft previews stops.
    virtual void generationStartingLocked() = 0;
    // Decodes the pad's saved sample for the draft's waveform and preview (on the worker, without the lock).
    virtual void prepareAudio(const juce::String& draftId) = 0;
};

} // namespace velto
