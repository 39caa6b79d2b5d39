/*
 * Turns a sound the user already has, an audio file or a saved sample, into a candidate for a pad.
 * Both entry points queue a worker job that decodes the audio without the session lock, then take
 * the lock to build the candidate from the pad as it is at that moment. adoptLocked then decides
 * whether a draft can still take it, because the editor may have closed, moved or started saving
 * while the job waited. A decoding failure ends as an error status and leaves the drafts alone.
 */
#include "processor/CandidateImport.h"

#include "storage/SampleImport.h"

namespace velto
{

CandidateImport::CandidateImport(SessionState& sessionState, PadDrafts& padDrafts, Worker& sharedWorker)
    : session(sessionState), drafts(padDrafts), worker(sharedWorker)
{
}

juce::Result CandidateImport::checkPad(int pad, CandidateOrigin origin) const
{
    const velto::MutexLock lock(session.mutex());
    return checkPadLocked(pad, origin);
}

juce::Result CandidateImport::checkPadLocked(int pad, CandidateOrigin origin) const
{
    const auto& open = drafts.openLocked();
    // An empty id means no editor is open. With an unsaved draft open on pad 3, pad 3 passes and
    // pad 5 is refused; once that draft is saving or committed, pad 3 is refused as well.
    if (open.id.isEmpty() || (open.pad == pad && !open.committed && !open.saving))
        return juce::Result::ok();
    return juce::Result::fail(origin == CandidateOrigin::savedSample
                                  ? "Close the open pad editor before loading a sample onto another pad."
                                  : "Close the open pad editor before loading a file onto another pad.");
}

bool CandidateImport::adoptLocked(int pad, const juce::String& draftId, CandidateOrigin origin, Pad sample,
                                  std::shared_ptr<const PreviewAudio> decoded)
{
    const auto& open = drafts.openLocked();
    // With a draft id the match is made on the id alone, so the pad check below is for requests
    // that name no draft.
    if (draftId.isNotEmpty())
    {
        if (draftId != open.id || open.committed || open.saving)
            return false; // the editor closed or saved meanwhile: nothing to show it in
    }
    else if (const auto free = checkPadLocked(pad, origin); free.failed())
    {
        session.setStatusLocked(free.getErrorMessage(), StatusKind::error);
        return false;
    }
    // Read from the kit's pending list, so this holds with or without a draft id.
    if (session.kitLocked().pendingOn(pad))
    {
        session.setStatusLocked("Finish or cancel generation on this pad before loading a file.",
                                StatusKind::error);
        return false;
    }

    drafts.offerImportLocked(pad, std::move(sample), std::move(decoded));
    return true;
}

void CandidateImport::importCandidate(int pad, const juce::String& draftId, const juce::File& file)
{
    // Checked here because the worker job indexes the kit's pads with this number and does not
    // check it again.
    if (pad < 0 || pad >= numPads)
        return;
    {
        const velto::MutexLock lock(session.mutex());
        session.setStatusLocked("Loading " + file.getFileName() + "…", StatusKind::loading);
    }
    // The job owns copies of its arguments but reaches the session through this object, which must
    // therefore outlive it.
    worker.enqueue(
        [this, pad, draftId, file]
        {
            ImportedSample imported;
            const auto result = importAudioFile(file, imported);
            std::shared_ptr<const PreviewAudio> audio;
            // A failed import skips the decoding and passes its own result on, so one check below
            // covers both steps.
            const auto prepared = result.wasOk() ? PreviewPlayer::decode(imported.wav, audio) : result;

            const velto::MutexLock lock(session.mutex());
            if (prepared.failed())
                return session.setStatusLocked(prepared.getErrorMessage(), StatusKind::error);
            const auto sample = padWithImport(session.kitLocked().pads[(size_t)pad], imported);
            if (adoptLocked(pad, draftId, CandidateOrigin::file, sample, std::move(audio)))
                session.setStatusLocked("Loaded " + imported.sourceFile +
                                            ". Audition it, then save it to keep it.",
                                        StatusKind::success);
        });
}

void CandidateImport::adoptSampleCandidate(int pad, const juce::String& draftId, const Pad& sample)
{
    // The job calls sound() on the sample without another check, so an empty one has to stop here.
    if (pad < 0 || pad >= numPads || sample.isEmpty())
        return;
    worker.enqueue(
        [this, pad, draftId, sample]
        {
            std::shared_ptr<const PreviewAudio> audio;
            const auto prepared = PreviewPlayer::decode(sample.sound().wav, audio);
            const velto::MutexLock lock(session.mutex());
            if (prepared.failed())
                return session.setStatusLocked(prepared.getErrorMessage(), StatusKind::error);
            // Starts from the pad's current state: whatever is not overwritten below keeps the
            // pad's own value.
            auto candidate = session.kitLocked().pads[(size_t)pad];
            // The saved pad's first layer, whole, as the candidate's one layer.
            auto layer = sample.sound();
            layer.trimStartFrame = 0;
            layer.trimEndFrame = 0;
            // The range is opened to both limits because this is the candidate's one layer; a
            // narrower range from the saved kit would leave some velocities without a sound.
            layer.lowVelocity = limits::minVelocity;
            layer.highVelocity = limits::maxVelocity;
            layer.gainDb = 0.0;
            layer.tune = 0.0;
            candidate.layers = {std::move(layer)};
            candidate.title = sample.title;
            candidate.prompt = sample.prompt;
            candidate.trackType = sample.trackType;
            candidate.seconds = sample.seconds;
            if (adoptLocked(pad, draftId, CandidateOrigin::savedSample, std::move(candidate),
                            std::move(audio)))
                session.setStatusLocked("Loaded " + sample.title + ". Audition it, then save it to keep it.",
                                        StatusKind::success);
        });
}

} // namespace velto
