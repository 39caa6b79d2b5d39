/*
 * Serves the open draft's decoded audio, with the session's lock held for each look at the draft.
 * Waveforms and the preview state are answered at once, while previews and exports are queued on
 * the worker and check the draft when they run, since it may have changed by then. An export
 * copies what it needs into a pad of its own under the lock and writes the file after releasing
 * it.
 */
#include "processor/DraftAudio.h"

#include "processor/SaveRules.h"

namespace velto
{

DraftAudio::DraftAudio(SessionState& sessionState, PadDrafts& padDrafts, PreviewControl& previewTransport,
                       Worker& sharedWorker, GenerationStorage& generationStorage)
    : session(sessionState), drafts(padDrafts), transport(previewTransport), worker(sharedWorker),
      storage(generationStorage)
{
}

std::optional<DraftAudio::Waveform> DraftAudio::waveform(const juce::String& draftId, bool generated) const
{
    const velto::MutexLock lock(session.mutex());
    const auto& draft = drafts.openLocked();
    if (draftId.isEmpty() || draftId != draft.id)
        return std::nullopt;
    // The shared pointer is taken under the lock, so the caller can go on drawing these samples
    // after the draft has moved to other audio.
    auto audio = generated ? draft.generatedPreview : draft.savedPreview;
    if (audio == nullptr)
        return std::nullopt;
    return Waveform{std::move(audio), generated ? draft.revision : 0};
}

void DraftAudio::preview(const juce::String& draftId, bool generated, int64_t revision, PreviewAction action,
                         int64_t startFrame, int64_t endFrame, double positionFrame)
{
    int64_t stopsAtRequest = 0;
    {
        const velto::MutexLock lock(session.mutex());
        const auto& draft = drafts.openLocked();
        if (draftId.isEmpty() || draftId != draft.id || draft.committed)
            return;
        // A stop acts here and now, ahead of the revision check, so a page that still holds an old
        // revision can silence the player.
        if (action == PreviewAction::stop)
            return transport.stopLocked();
        // With the draft at revision 3, a take must be asked for with 3 and the saved sample with
        // 0; anything else is dropped without a message.
        if (revision != (generated ? draft.revision : 0))
            return;
        // Read under the same lock as the checks above, so a stop between this point and the
        // worker's turn shows up as a different count.
        stopsAtRequest = transport.stopsLocked();
    }

    // The closure copies the arguments and `this`, so this object must outlive the work it has
    // queued.
    worker.enqueue(
        [=]
        {
            const velto::MutexLock lock(session.mutex());
            const auto& draft = drafts.openLocked();
            // A stop that came in after this request was made wins.
            if (draftId != draft.id || draft.committed || transport.stopsLocked() != stopsAtRequest ||
                revision != (generated ? draft.revision : 0))
                return;
            auto audio = generated ? draft.generatedPreview : draft.savedPreview;
            if (audio == nullptr)
                return;
            const auto source = generated ? PreviewSource::generated : PreviewSource::saved;
            // The caller returned long ago, so a refusal can reach the user through the status
            // line only.
            if (const auto requested = transport.requestLocked(draftId, source, std::move(audio), action,
                                                               startFrame, endFrame, positionFrame);
                requested.failed())
                session.setStatusLocked(requested.getErrorMessage(), StatusKind::error);
        });
}

PreviewControl::State DraftAudio::previewState() const
{
    const velto::MutexLock lock(session.mutex());
    return transport.stateLocked(drafts.openLocked());
}

void DraftAudio::exportSample(const juce::String& draftId, bool generated, int64_t revision,
                              int64_t startFrame, int64_t endFrame,
                              std::shared_ptr<std::atomic<bool>> cancelled, ExportCallback done)
{
    worker.enqueue(
        [=]
        {
            // A cancelled export reports success with an empty file, so `done` has to look at the
            // file as well as the result.
            if (cancelled != nullptr && cancelled->load())
                return done(juce::Result::ok(), {});

            Pad exported;
            juce::String error;
            {
                const velto::MutexLock lock(session.mutex());
                const auto& draft = drafts.openLocked();
                const auto audio = generated ? draft.generatedPreview : draft.savedPreview;
                // A take is exported from the draft's candidate, not from its decoded preview, so
                // the candidate must still be there along with the matching revision.
                const bool revisionMatches =
                    generated ? (revision == draft.revision && draft.hasCandidate) : revision == 0;
                const bool current = draftId.isNotEmpty() && draftId == draft.id && !draft.committed &&
                                     !draft.saving && draft.pad >= 0 && draft.pad < numPads &&
                                     revisionMatches && audio != nullptr;
                if (!current)
                {
                    error = "This preview has changed. Drag the current sample again.";
                }
                else
                {
                    const int64_t length = audio->audio.getNumSamples();
                    // The end is exclusive: for 48000 frames, 0 to 48000 is the whole sample,
                    // while 100 to 100 is empty and refused.
                    if (startFrame < 0 || startFrame >= endFrame || endFrame > length)
                    {
                        error = "Invalid sample export range.";
                    }
                    else
                    {
                        // The draft shows the pad's first layer, and the candidate is one layer.
                        exported = generated ? draft.candidate : session.kitLocked().pads[(size_t)draft.pad];
                        if (exported.isEmpty())
                            exported.layers.emplace_back(); // fails the export as a pad with no sample
                        // Further layers are left out; the one added above for an empty pad means
                        // front() has an element in either case.
                        exported.layers.resize(1);
                        exported.layers.front().trimStartFrame = startFrame;
                        // An end at the full length is stored as 0: of 48000 frames, 48000 becomes
                        // 0 and 24000 stays 24000.
                        exported.layers.front().trimEndFrame = endFrame == length ? 0 : endFrame;
                        if (exported.title.isEmpty())
                            exported.title = defaultPadTitle(draft.pad);
                    }
                }
            }
            if (error.isNotEmpty())
                return done(juce::Result::fail(error), {});

            juce::File file;
            // The qualifier is needed because the member function of the same name hides the free
            // one. The lock is released by now, so a slow write does not hold up the session.
            const auto result = velto::exportSample(exported, storage.exportsFolder(), file, cancelled.get());
            if (result.failed())
                return done(result, {});
            done(juce::Result::ok(), file);
        });
}

} // namespace velto
