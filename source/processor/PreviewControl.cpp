/*
 * Turns play, pause, seek and audition calls into numbered requests to the engine's one preview
 * player, and reads the player's reports back. Each request takes the next serial, and a report
 * counts only while it carries that serial, so one left from an earlier request is ignored. A
 * browser audition draws a ticket first and hands it back once its sample is read; a newer ticket
 * or a browser stop voids it.
 */
#include "processor/PreviewControl.h"

#include <cmath>

namespace velto
{

PreviewControl::PreviewControl(SessionState& sessionState, Engine& sharedEngine)
    : session(sessionState), engine(sharedEngine)
{
}

void PreviewControl::stopLocked()
{
    ++stops;
    engine.preview().stop();
}

juce::Result PreviewControl::requestLocked(const juce::String& draftId, PreviewSource requested,
                                           std::shared_ptr<const PreviewAudio> audio, PreviewAction action,
                                           int64_t startFrame, int64_t endFrame, double positionFrame)
{
    const int64_t length = audio->audio.getNumSamples();
    const int64_t last = endFrame == 0 ? length : endFrame;
    if (!(startFrame >= 0 && startFrame < last && last <= length && std::isfinite(positionFrame) &&
          positionFrame >= -1.0))
        return juce::Result::fail("Invalid preview range.");

    const auto transport = engine.preview().state();
    // Compared before the fields below are overwritten. A changed range makes this a different
    // preview, so a negative position then falls back to startFrame.
    const bool same = playingDraft == draftId && source == requested && transport.serial == requests &&
                      start == startFrame && end == last;

    // A negative position keeps the current place.
    double position = positionFrame >= 0.0 ? positionFrame
                      : same               ? transport.positionFrame
                                           : (double)startFrame;
    // The end is exclusive: over 1000 to 5000, a position of 5000 restarts at 1000.
    if (position < (double)startFrame || position >= (double)last)
        position = (double)startFrame;

    const bool play =
        action == PreviewAction::play || (action == PreviewAction::seek && same && transport.playing);

    playingDraft = draftId;
    source = requested;
    start = startFrame;
    end = last;
    ++requests;
    engine.preview().request(std::move(audio), startFrame, last, position, play, requests);
    return juce::Result::ok();
}

int64_t PreviewControl::requestBrowser()
{
    const velto::MutexLock lock(session.mutex());
    return ++browserRequests;
}

void PreviewControl::playBrowser(const WavData& wav, int64_t ticket)
{
    std::shared_ptr<const PreviewAudio> audio;
    // Decoded before the lock is taken, so that nobody waiting for the session is held up by it.
    const auto prepared = PreviewPlayer::decode(wav, audio);
    const velto::MutexLock lock(session.mutex());
    if (ticket != browserRequests)
        return; // stopped, or another audition asked for, while the sample was read
    if (prepared.failed() || audio == nullptr)
        return session.setStatusLocked(prepared.getErrorMessage(), StatusKind::error);
    stopLocked();
    // With no draft id here, stateLocked cannot take the audition for the open draft's preview.
    playingDraft.clear();
    source = PreviewSource::browser;
    start = 0;
    end = audio->audio.getNumSamples();
    ++requests;
    engine.preview().request(audio, 0, end, 0.0, true, requests);
}

void PreviewControl::stopBrowser()
{
    const velto::MutexLock lock(session.mutex());
    ++browserRequests; // an audition still being read never starts
    // A draft's preview shares the player and must go on when only the audition is stopped.
    if (source == PreviewSource::browser)
        stopLocked();
}

PreviewControl::State PreviewControl::stateLocked(const PadDraft& open) const
{
    const auto transport = engine.preview().state();
    const bool adopted = transport.serial == requests;
    State state;
    state.source = source;
    // An audition the engine has not yet reported falls through and comes out as not playing, at
    // frame 0.
    if (source == PreviewSource::browser && adopted)
    {
        state.playing = transport.playing;
        state.positionFrame = transport.positionFrame;
        return state;
    }
    const bool valid = open.id.isNotEmpty() && playingDraft == open.id && adopted && !open.committed;
    state.draftId = valid ? open.id : juce::String();
    state.revision = source == PreviewSource::generated ? open.revision : 0;
    state.positionFrame = valid ? transport.positionFrame : 0.0;
    state.playing = valid && transport.playing;
    return state;
}

} // namespace velto
