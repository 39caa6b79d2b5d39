// The pad editor's draft: previews, waveforms, exports and saving one pad's changes into the kit.

#include "PluginProcessor.h"

#include "SampleExport.h"

#include <algorithm>

namespace
{
bool validPad(int pad)
{
    return pad >= 0 && pad < velto::numPads;
}

// Pads count from 0 but titles from 1: pad 0 gives "Sample 1".
juce::String defaultTitle(int pad)
{
    return "Sample " + juce::String(pad + 1);
}
} // namespace

// The caller holds the session lock. preview() notes the counter when a request arrives and its
// job compares it again: a request made at 4 finds 5 after one stop and returns without playing.
void VeltoPadsProcessor::stopPreviewLocked()
{
    ++previewStopCount; // preview jobs queued before this stop are dropped
    engine.stopPreview();
}

// Switches the draft under the lock, then queues the decoding of the pad's saved sample. It also
// runs as a worker job when an opening had to wait for a save.
void VeltoPadsProcessor::beginPadEdit(int pad, const juce::String& draftId)
{
    if (!validPad(pad) || draftId.isEmpty())
        return;
    {
        const auto lock = session.lock();
        // Opening the same draft on the same pad again changes nothing, so its candidate and
        // preview keep going.
        if (draftId == draft.id && pad == draft.pad)
            return;
        if (draft.saving)
        {
            // The queued save still needs the draft it was asked for; the worker runs jobs in order, so this
            // opening follows the save. A close of this id meanwhile must follow the opening.
            queuedOpenings.push_back(draftId);
            enqueue(
                [this, pad, draftId]
                {
                    {
                        // The entry goes before the opening itself runs, and the inner scope
                        // releases the lock because beginPadEdit takes it again.
                        const auto relock = session.lock();
                        queuedOpenings.erase(
                            std::find(queuedOpenings.begin(), queuedOpenings.end(), draftId));
                    }
                    beginPadEdit(pad, draftId);
                });
            return;
        }
        stopPreviewLocked();

        // A draft the processor opened itself for a resumed generation is adopted as it is. A generation for
        // the pad left behind is paid for: it goes on (or stays resumable) and is collected when that pad is
        // open again.
        if (!(draft.resumed && draft.pad == pad))
        {
            // This must come before the reset on the next line, which would drop the unsaved take
            // before retention could deal with it.
            retireCandidateLocked();
            draft = PadDraft();
        }
        // An adopted resumed draft keeps its candidate and revision and only changes its id.
        // Clearing resumed makes it an ordinary open draft, so a later opening of the same pad
        // under another id replaces it.
        draft.id = draftId;
        draft.pad = pad;
        draft.resumed = false;
        draft.audioReady = false;
        setStatusLocked({}, "info");
    }
    refreshGenerationSettings();
    prepareDraftAudio(draftId);
}

// Copies the sample under the lock, decodes it on the worker without the lock, then stores the
// result if the draft is still the same one.
void VeltoPadsProcessor::prepareDraftAudio(const juce::String& draftId)
{
    enqueue(
        [this, draftId]
        {
            velto::WavData wav;
            {
                const auto lock = session.lock();
                if (draftId.isEmpty() || draftId != draft.id || !validPad(draft.pad))
                    return;
                wav = session.kitLocked().pads[(size_t)draft.pad].wav;
            }

            std::shared_ptr<const velto::PreviewAudio> audio;
            // An empty pad counts as prepared: audio stays null but audioReady becomes true, which
            // tells "no sample" apart from "not decoded yet" or "failed".
            const auto prepared =
                wav.isEmpty() ? juce::Result::ok() : velto::Engine::preparePreview(wav, audio);

            const auto lock = session.lock();
            // The draft may have been closed or replaced during decoding; its result must not land
            // in another draft.
            if (draftId != draft.id)
                return;
            draft.savedPreview = prepared.wasOk() ? audio : nullptr;
            draft.audioReady = prepared.wasOk();
            if (prepared.failed())
                setStatusLocked(prepared.getErrorMessage(), "error");
        });
}

void VeltoPadsProcessor::discardPadEdit(const juce::String& draftId)
{
    closePadEdit(draftId, true);
}

void VeltoPadsProcessor::releasePadEdit(const juce::String& draftId)
{
    closePadEdit(draftId, false);
}

// Shared end of discard and release, which differ only in whether a generation for this pad is
// cancelled. When it has to wait it queues itself, and all checks run again at that time.
void VeltoPadsProcessor::closePadEdit(const juce::String& draftId, bool cancelGeneration)
{
    {
        const auto lock = session.lock();
        if (draftId.isEmpty())
            return;
        // A save the user asked for must not be lost when the editor closes: the worker runs its jobs in
        // order, so a close queued here follows the save. While a save runs, an opening of this draft may
        // still be queued behind it, so closing another id waits too.
        const bool openingQueued =
            std::find(queuedOpenings.begin(), queuedOpenings.end(), draftId) != queuedOpenings.end();
        if (draft.saving || openingQueued)
        {
            enqueue([this, draftId, cancelGeneration] { closePadEdit(draftId, cancelGeneration); });
            return;
        }
        // A late close for a draft that has already been replaced must not touch the one open now.
        if (draftId != draft.id)
            return;
        stopPreviewLocked();
        // A generation may belong to another pad left behind earlier, so it is cancelled only when
        // its pad is this draft's pad. The check for >= 0 keeps a negative pad number from
        // matching a draft whose pad is -1.
        if (cancelGeneration && generation.padLocked() >= 0 && generation.padLocked() == draft.pad)
            cancelGenerationLocked();
        retireCandidateLocked();
        draft = PadDraft();
    }
    refreshGenerationSettings();
}

// Builds the request from the kit's current title, note and monophonic setting plus the caller's
// prompt, length and track type. The pad is copied under the lock and startGeneration is called
// after it is released.
void VeltoPadsProcessor::generatePreview(const juce::String& draftId, const juce::String& prompt,
                                         double seconds, velto::TrackType trackType)
{
    velto::Pad submission;
    int pad = -1;
    {
        const auto lock = session.lock();
        if (draftId.isEmpty() || draftId != draft.id || draft.committed || draft.saving ||
            !validPad(draft.pad))
            return;
        pad = draft.pad;
        const auto& current = session.kitLocked().pads[(size_t)pad];
        submission.title = current.title;
        submission.note = current.note;
        submission.monophonic = current.monophonic;
        submission.prompt = prompt;
        submission.seconds = seconds;
        submission.trackType = trackType;
    }
    startGeneration(pad, submission, draftId);
}

// Marks the draft as saving at once and does the rest on the worker: edit a copy of the kit, check
// it, publish it to the engine, then commit the one pad. An error before the commit leaves the kit
// as it was.
void VeltoPadsProcessor::savePadDraft(const juce::String& draftId, const juce::String& section,
                                      const velto::Pad& request)
{
    {
        const auto lock = session.lock();
        if (draftId.isEmpty() || draftId != draft.id || draft.committed || draft.saving ||
            !validPad(draft.pad))
            return;
        // Set before the job is queued, so that openings, closes, generations and further saves
        // see the save from this moment on.
        draft.saving = true;
    }

    enqueue(
        [this, draftId, section, request]
        {
            auto lock = session.lock();
            if (draftId != draft.id)
                return;

            // Call with the lock held. Clearing saving keeps the draft usable, so the user can
            // correct the problem and save again.
            const auto fail = [this](const juce::String& message)
            {
                setStatusLocked(message, "error");
                draft.saving = false;
            };

            if (generation.busy() || session.kitLocked().pending.id.isNotEmpty())
                return fail("Finish or cancel generation before saving.");

            const int index = draft.pad;
            // The edits go into a copy, and pad refers into that copy, so returning through fail
            // leaves nothing half changed in the session's kit.
            auto edited = session.kitLocked();
            auto& pad = edited.pads[(size_t)index];
            const auto previousStart = pad.trimStartFrame;
            const auto previousEnd = pad.trimEndFrame;
            const bool takesCandidate = section == "generate" || section == "new";

            if (takesCandidate)
            {
                if (!draft.hasCandidate)
                    return fail("Generate a sample before saving.");
                pad.wav = draft.candidate.wav;
                pad.prompt = draft.candidate.prompt;
                pad.trackType = draft.candidate.trackType;
                pad.seconds = draft.candidate.seconds;
                // Trim 0 to 0 stands for the whole sample. The old trim belonged to the replaced
                // sample, so "generate" resets it, while "new" takes the range the user chose for
                // the take.
                pad.trimStartFrame = section == "new" ? request.trimStartFrame : 0;
                pad.trimEndFrame = section == "new" ? request.trimEndFrame : 0;
            }

            if (section == "configure" || section == "new")
            {
                pad.title = request.title;
                pad.note = request.note;
                pad.monophonic = request.monophonic;
            }
            else if (section == "trim")
            {
                if (pad.wav.isEmpty())
                    return fail("This pad has no sample to trim.");
                pad.trimStartFrame = request.trimStartFrame;
                pad.trimEndFrame = request.trimEndFrame;
            }
            else if (section == "clear")
            {
                // Starting from a default Pad drops the sample, title, prompt and trim. Only the
                // note, the monophonic setting and the mixer values are carried over.
                velto::Pad cleared;
                cleared.note = pad.note;
                cleared.monophonic = pad.monophonic;
                cleared.gainDb = pad.gainDb;
                cleared.pan = pad.pan;
                cleared.mute = pad.mute;
                cleared.solo = pad.solo;
                pad = std::move(cleared);
            }
            else if (section != "generate")
            {
                return fail("Invalid pad save action.");
            }

            // Every section but "clear" needs a sample, even "configure". A blank title gets the
            // default one, while a cleared pad keeps its default-constructed title.
            if (section != "clear")
            {
                if (pad.wav.isEmpty())
                    return fail("Generate a sample before saving.");
                if (pad.title.trim().isEmpty())
                    pad.title = defaultTitle(index);
            }

            if (auto checked = checkPad(index, pad); checked.failed())
                return fail(checked.getErrorMessage());

            // Decoding a new sample is the slow part. The engine is the worker's alone and a saving draft
            // cannot change meanwhile (opening, closing and generating wait for the save), so it runs
            // without the lock.
            lock.unlock();
            const auto published = engine.publish(edited);
            lock.lock();
            if (draftId != draft.id)
            {
                // Not expected, but the engine must never play a pad the kit does not hold.
                auto current = session.kitLocked();
                lock.unlock();
                engine.publish(current);
                return;
            }
            // The kit is written only after the engine has accepted the pad, so a failed publish
            // leaves the kit without the edit.
            if (published.failed())
                return fail(published.getErrorMessage());

            const bool trimChanged = pad.trimStartFrame != previousStart || pad.trimEndFrame != previousEnd;
            const bool newTrimmed =
                section == "new" && (request.trimStartFrame != 0 || request.trimEndFrame != 0);
            // Only this pad is written back, not the whole copy, so changes made to other pads
            // while the lock was released are kept. The trim comparison above reads pad before it
            // is moved from.
            session.kitLocked().pads[(size_t)index] = std::move(pad);

            if (takesCandidate && !draft.acceptTracked)
            {
                trackLocked(velto::Analytics::sampleAccepted, draft.generationDetails);
                draft.acceptTracked = true;
            }
            if ((section == "trim" && trimChanged) || newTrimmed)
                trackLocked(velto::Analytics::sampleTrimmed, {});

            stopPreviewLocked();
            draft.saving = false;
            // From here on the draft refuses previews, exports, new takes and further saves.
            draft.committed = true;
            session.changedLocked();
            setStatusLocked(section == "clear" ? "Pad cleared." : "Pad saved.", "success");

            if (takesCandidate && draft.retainedFile != juce::File())
            {
                retention.removeLaterLocked(draft.retainedFile); // the sample now lives in the kit
                draft.retainedFile = juce::File();
            }
            retainGenerationsLocked();
            triggerAsyncUpdate();
        });
}

// The shared pointer keeps the decoded audio alive for the caller even if the draft is replaced
// after the lock is released.
std::optional<VeltoPadsProcessor::Waveform> VeltoPadsProcessor::waveform(const juce::String& draftId,
                                                                         bool generated)
{
    const auto lock = session.lock();
    if (draftId.isEmpty() || draftId != draft.id)
        return std::nullopt;
    auto audio = generated ? draft.generatedPreview : draft.savedPreview;
    if (audio == nullptr)
        return std::nullopt;
    // The saved sample reports revision 0, the same value preview and export expect back for it.
    return Waveform{std::move(audio), generated ? draft.revision : 0};
}

// Runs on the worker, and done is called there too. Callers get a file on success, an error text
// on failure, and neither when the export was cancelled before it began.
void VeltoPadsProcessor::exportPreviewSample(const juce::String& draftId, bool generated, int64_t revision,
                                             int64_t startFrame, int64_t endFrame,
                                             std::shared_ptr<std::atomic<bool>> cancelled,
                                             ExportCallback done)
{
    enqueue(
        [=]
        {
            if (cancelled != nullptr && cancelled->load())
                return done({}, {});

            velto::Pad exported;
            // The error is collected rather than reported on the spot, so that done runs after the
            // lock is released.
            juce::String error;
            {
                const auto lock = session.lock();
                const auto audio = generated ? draft.generatedPreview : draft.savedPreview;
                // A take must still be the revision the caller saw; a newer take would otherwise
                // be exported with a range picked on the old one.
                const bool revisionMatches =
                    generated ? (revision == draft.revision && draft.hasCandidate) : revision == 0;
                const bool current = draftId.isNotEmpty() && draftId == draft.id && !draft.committed &&
                                     !draft.saving && validPad(draft.pad) && revisionMatches &&
                                     audio != nullptr;
                if (!current)
                {
                    error = "This preview has changed. Drag the current sample again.";
                }
                else
                {
                    const int64_t length = audio->audio.getNumSamples();
                    // Unlike in preview, an end of 0 is not accepted as "to the end": the start
                    // must lie below the end.
                    if (startFrame < 0 || startFrame >= endFrame || endFrame > length)
                    {
                        error = "Invalid sample export range.";
                    }
                    else
                    {
                        // This is a copy, so the export range below does not alter the trim of the
                        // candidate or the kit's pad.
                        exported = generated ? draft.candidate : session.kitLocked().pads[(size_t)draft.pad];
                        exported.trimStartFrame = startFrame;
                        // An end at the full length is stored as 0. With 48000 frames, 48000
                        // becomes 0 and 24000 stays 24000.
                        exported.trimEndFrame = endFrame == length ? 0 : endFrame;
                        if (exported.title.isEmpty())
                            exported.title = defaultTitle(draft.pad);
                    }
                }
            }
            if (error.isNotEmpty())
                return done({}, error);

            juce::File file;
            const auto result = velto::exportSample(exported, storage.exportsFolder(), file, cancelled.get());
            if (result.failed())
                return done({}, result.getErrorMessage());
            done(file, {});
        });
}

// A stop takes effect at once; play, pause and seek go through the worker and are checked again
// there, since the draft, the take or the stop counter may have changed while they waited.
void VeltoPadsProcessor::preview(const juce::String& draftId, bool generated, int64_t revision,
                                 const juce::String& action, int64_t startFrame, int64_t endFrame,
                                 double positionFrame)
{
    int64_t stopsAtRequest = 0;
    {
        const auto lock = session.lock();
        if (draftId.isEmpty() || draftId != draft.id || draft.committed)
            return;
        if (action == "stop")
        {
            stopPreviewLocked();
            return;
        }
        if (revision != (generated ? draft.revision : 0))
            return;
        stopsAtRequest = previewStopCount;
    }

    enqueue(
        [=]
        {
            if (action != "play" && action != "seek" && action != "pause")
                return;

            const auto lock = session.lock();
            // A stop that came in after this request was made wins.
            if (draftId != draft.id || draft.committed || previewStopCount != stopsAtRequest ||
                revision != (generated ? draft.revision : 0))
                return;

            const auto audio = generated ? draft.generatedPreview : draft.savedPreview;
            if (audio == nullptr)
                return;
            const int64_t length = audio->audio.getNumSamples();
            // Here an end of 0 means the sample's full length.
            const int64_t end = endFrame == 0 ? length : endFrame;
            if (!(startFrame >= 0 && startFrame < end && end <= length && std::isfinite(positionFrame) &&
                  positionFrame >= -1.0))
            {
                setStatusLocked("Invalid preview range.", "error");
                return;
            }

            const juce::String source = generated ? "generated" : "saved";
            // The request continues the last one only if draft, source and range are equal and the
            // engine's serial shows that it has reached that request.
            const bool same = previewDraftId == draftId && previewSource == source &&
                              engine.previewSerial.load() == previewRequestCount &&
                              previewStart == startFrame && previewEnd == end;

            // A negative position keeps the current place.
            double position = positionFrame >= 0.0 ? positionFrame
                              : same               ? engine.previewPositionOut.load()
                                                   : (double)startFrame;
            // For a range of 1000 to 5000, positions 200 and 5000 both restart at 1000, because
            // the end is exclusive.
            if (position < (double)startFrame || position >= (double)end)
                position = (double)startFrame;

            // A seek keeps a running preview running and a paused one paused; a seek into another
            // source or range does not start playback. A pause passes false and still sets the
            // position.
            const bool play =
                action == "play" || (action == "seek" && same && engine.previewPlayingOut.load());

            previewDraftId = draftId;
            previewSource = source;
            previewStart = startFrame;
            previewEnd = end;
            // The new number goes along with the request, so comparing it with previewSerial later
            // tells whether the engine has caught up.
            ++previewRequestCount;
            engine.setPreview(audio, startFrame, end, position, play, previewRequestCount);
        });
}

// While the engine has not reached the last request, or the draft is saved, the id is empty, the
// position 0 and playing false. Source and revision are filled in regardless, so read the id
// first.
VeltoPadsProcessor::PreviewState VeltoPadsProcessor::previewState()
{
    const auto lock = session.lock();
    const bool valid = draft.id.isNotEmpty() && previewDraftId == draft.id &&
                       engine.previewSerial.load() == previewRequestCount && !draft.committed;
    PreviewState state;
    state.draftId = valid ? draft.id : juce::String();
    state.source = previewSource;
    state.revision = previewSource == "generated" ? draft.revision : 0;
    state.positionFrame = valid ? engine.previewPositionOut.load() : 0.0;
    state.playing = valid && engine.previewPlayingOut.load();
    return state;
}
