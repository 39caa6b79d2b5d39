#pragma once

#include "audio/Engine.h"
#include "processor/PadDraft.h"
#include "processor/SessionState.h"

#include <juce_core/juce_core.h>

#include <cstdint>
#include <memory>

namespace velto
{

// What the preview player plays: nothing yet, the sample browser's audition, or the open draft's saved
// sample or take.
enum class PreviewSource
{
    none,
    browser,
    saved,
    generated
};

enum class PreviewAction
{
    play,
    pause,
    stop,
    seek
};

// The preview transport on the processor's side of the engine's one preview player, which the pad editor's
// draft and the sample browser share: what it was last asked to play, the stops that overtake queued
// requests, and where it is. Guarded by the session's lock. The player's requests and what the audio thread
// reports of it go through here and nowhere else.
class PreviewControl
{
public:
    PreviewControl(SessionState& session, Engine& engine);

    PreviewControl(const PreviewControl&) = delete;
    PreviewControl& operator=(const PreviewControl&) = delete;

    // Stops whatever plays. Every stop is counted, so a request made before it can see that it was overtaken.
    void stopLocked() REQUIRES(session.mutex());
    int64_t stopsLocked() const REQUIRES(session.mutex()) { return stops; }
    // The draft's last request no longer stands for its sample (a new candidate, or the take let go).
    void forgetDraftLocked() REQUIRES(session.mutex()) { playingDraft.clear(); }

    // Worker: plays, pauses or moves `audio`, the draft `draftId`'s saved sample or take, over startFrame to
    // endFrame (an end of 0 is the sample's end). A negative position keeps the current place of the same
    // preview; a seek keeps playing only the preview that already plays. Refused for a range outside the
    // audio.
    juce::Result requestLocked(const juce::String& draftId, PreviewSource source,
                               std::shared_ptr<const PreviewAudio> audio, PreviewAction action,
                               int64_t startFrame, int64_t endFrame, double positionFrame)
        REQUIRES(session.mutex());

    // The sample browser's audition of a saved sample: asked for with a ticket, played on the worker once the
    // sample is read, unless a stop of the audition came in meanwhile.
    int64_t requestBrowser();
    void playBrowser(const WavData& wav, int64_t ticket);
    void stopBrowser();

    // Where the transport is. `draftId` is empty unless the engine plays the open draft's last request.
    struct State
    {
        juce::String draftId;
        PreviewSource source = PreviewSource::none;
        int64_t revision = 0;
        double positionFrame = 0.0;
        bool playing = false;
    };
    State stateLocked(const PadDraft& open) const REQUIRES(session.mutex());

private:
    SessionState& session;
    Engine& engine;

    int64_t stops GUARDED_BY(session.mutex()) = 0;
    int64_t requests GUARDED_BY(session.mutex()) = 0; // the serial of the last request handed to the engine
    int64_t browserRequests GUARDED_BY(session.mutex()) = 0;
    juce::String playingDraft GUARDED_BY(session.mutex());
    PreviewSource source GUARDED_BY(session.mutex()) = PreviewSource::none;
    int64_t start GUARDED_BY(session.mutex()) = 0;
    int64_t end GUARDED_BY(session.mutex()) = 0;
};

} // namespace velto
