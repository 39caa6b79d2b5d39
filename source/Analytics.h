#pragma once

#include "Kit.h"

#include <juce_core/juce_core.h>

namespace velto
{

// Usage analytics. For now only the event vocabulary that the processor and the editor bridge record.
class Analytics
{
public:
    enum Event : int
    {
        editorOpened = 0,
        generationStarted = 1,
        generationReady = 2,
        generationError = 3,
        generationResumed = 4,
        generationCancelled = 5,
        sampleAccepted = 6,
        sampleTrimmed = 7,
        sampleDragStarted = 8,
        kitSaved = 9,
        kitLoaded = 10,
        midiLearnStarted = 11,
        tourStarted = 12,
        tourCompleted = 13,
        tourDismissed = 14
    };

    // The facts that go with an event; callers start from a value-initialised record and fill what applies.
    struct Details
    {
        juce::String generationId; // 32 hexadecimal digits
        TrackType trackType = TrackType::Instrument;
        int requestedSeconds = 0;
        bool restored = false;
        bool canResume = false;
        bool replay = false;
        int stage = 0;  // 0 submission, 1 retrieval, otherwise decoding
        int source = 0; // 0 preset, 1 saved, otherwise generated
    };

    // The event's name as sent ("generation_started"), or an empty string for a value without one.
    static juce::String eventName(int event);
};

} // namespace velto
