#include "processor/PadDrafts.h"

#include "processor/CloudGeneration.h"

#include <algorithm>

namespace velto
{

namespace
{
bool validPad(int pad)
{
    return pad >= 0 && pad < numPads;
}
} // namespace

PadDrafts::PadDrafts(SessionState& sessionState, Engine& sharedEngine, Worker& sharedWorker,
                     OuttakesRetention& outtakes, CloudGeneration& cloudGeneration,
                     PreviewControl& previewTransport)
    : session(sessionState), engine(sharedEngine), worker(sharedWorker), retention(outtakes),
      generation(cloudGeneration), transport(previewTransport)
{
}

void PadDrafts::begin(int pad, const juce::String& draftId)
{
    if (!validPad(pad) || draftId.isEmpty())
        return;
    {
        const velto::MutexLock lock(session.mutex());
        if (draftId == draft.id && pad == draft.pad)
            return;
        if (draft.saving)
        {
            // The queued save still needs the draft it was asked for; the worker runs jobs in order, so this
            // opening follows the save. A close of this id meanwhile must follow the opening.
            queuedOpenings.push_back(draftId);
            worker.enqueue(
                [this, pad, draftId]
                {
                    {
                        const velto::MutexLock relock(session.mutex());
                        queuedOpenings.erase(
                            std::find(queuedOpenings.begin(), queuedOpenings.end(), draftId));
                    }
                    begin(pad, draftId);
                });
            return;
        }
        transport.stopLocked();

        // A draft the processor opened itself for a resumed generation is adopted as it is. A generation for
        // the pad left behind is paid for: it goes on (or stays resumable) and is collected when that pad is
        // open again; a take it already brought waits for that pad.
        if (!(draft.resumed && draft.pad == pad))
        {
            parkLocked();
            if (waiting[(size_t)pad].hasCandidate)
                draft = std::exchange(waiting[(size_t)pad], PadDraft());
        }
        draft.id = draftId;
        draft.pad = pad;
        draft.resumed = false;
        draft.audioReady = false;
        session.setStatusLocked({}, StatusKind::info);
    }
    requestRetention();
    prepareAudio(draftId);
}

void PadDrafts::prepareAudio(const juce::String& draftId)
{
    worker.enqueue(
        [this, draftId]
        {
            WavData wav;
            {
                const velto::MutexLock lock(session.mutex());
                if (draftId.isEmpty() || draftId != draft.id || !validPad(draft.pad))
                    return;
                wav = session.kitLocked().pads[(size_t)draft.pad].sound().wav;
            }

            std::shared_ptr<const PreviewAudio> audio;
            const auto prepared = wav.isEmpty() ? juce::Result::ok() : PreviewPlayer::decode(wav, audio);

            const velto::MutexLock lock(session.mutex());
            if (draftId != draft.id)
                return;
            draft.savedPreview = prepared.wasOk() ? audio : nullptr;
            draft.audioReady = prepared.wasOk();
            if (prepared.failed())
                session.setStatusLocked(prepared.getErrorMessage(), StatusKind::error);
        });
}

void PadDrafts::parkLocked()
{
    // A generated take is paid for: whoever closes or leaves its draft unsaved, it waits for its pad. The
    // user's own file is no take; it stays where it is on disk.
    if (draft.hasCandidate && !draft.imported && !draft.committed && validPad(draft.pad))
    {
        auto& slot = waiting[(size_t)draft.pad];
        retireLocked(slot);
        slot = std::move(draft);
        slot.id.clear();
        slot.resumed = false;
        slot.savedPreview = nullptr; // decoded again when its pad opens
        slot.audioReady = false;
    }
    else
    {
        retireCandidateLocked();
    }
    draft = PadDraft();
}

void PadDrafts::discardTake(const juce::String& draftId)
{
    {
        const velto::MutexLock lock(session.mutex());
        if (draftId.isEmpty() || draftId != draft.id || draft.saving || !draft.hasCandidate)
            return;
        transport.stopLocked();
        transport.forgetDraftLocked();
        retireCandidateLocked();
        ++draft.revision; // requests for the take's waveform are stale
    }
    requestRetention();
}

void PadDrafts::close(const juce::String& draftId)
{
    {
        const velto::MutexLock lock(session.mutex());
        if (draftId.isEmpty())
            return;
        // A save the user asked for must not be lost when the editor closes: the worker runs its jobs in
        // order, so a close queued here follows the save. While a save runs, an opening of this draft may
        // still be queued behind it, so closing another id waits too.
        const bool openingQueued =
            std::find(queuedOpenings.begin(), queuedOpenings.end(), draftId) != queuedOpenings.end();
        if (draft.saving || openingQueued)
        {
            worker.enqueue([this, draftId] { close(draftId); });
            return;
        }
        if (draftId != draft.id)
            return;
        // A generation belongs to its pad, not to the panel: it goes on, and its take waits for the pad.
        transport.stopLocked();
        parkLocked();
    }
    requestRetention();
}

void PadDrafts::generate(const juce::String& draftId, const juce::String& prompt, double seconds,
                         TrackType trackType, const std::vector<int64_t>& seeds)
{
    Pad submission;
    int pad = -1;
    {
        const velto::MutexLock lock(session.mutex());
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
    generation.start(pad, submission, draftId, seeds);
}

//==============================================================================
// Saving

void PadDrafts::save(const juce::String& draftId, SaveSection section, const Pad& request)
{
    {
        const velto::MutexLock lock(session.mutex());
        if (draftId.isEmpty() || draftId != draft.id || draft.committed || draft.saving ||
            !validPad(draft.pad))
            return;
        draft.saving = true;
    }
    worker.enqueue([this, draftId, section, request] { saveOnWorker(draftId, section, request); });
}

void PadDrafts::saveOnWorker(const juce::String& draftId, SaveSection section, const Pad& request)
{
    velto::MutexLock lock(session.mutex());
    if (draftId != draft.id)
        return;

    const auto fail = [this](const juce::String& message) REQUIRES(session.mutex())
    {
        session.setStatusLocked(message, StatusKind::error);
        draft.saving = false;
    };

    if (generation.busyOnLocked(draft.pad))
        return fail("Finish or cancel generation before saving.");

    const int index = draft.pad;
    Kit edited;
    if (auto ruled = applySave(session.kitLocked(), draft, section, request, edited); ruled.failed())
        return fail(ruled.getErrorMessage());
    const auto& previous = session.kitLocked().pads[(size_t)index];
    const auto previousStart = previous.sound().trimStartFrame;
    const auto previousEnd = previous.sound().trimEndFrame;

    // Decoding a new sample is the slow part. The engine is the worker's alone and a saving draft cannot
    // change meanwhile (opening, closing and generating wait for the save), so it runs without the lock.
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
    if (published.failed())
        return fail(published.getErrorMessage());

    // Only a range that cuts the sample is a trim: an end of 0 and an end at the last frame both mean the
    // whole sample.
    auto& pad = edited.pads[(size_t)index];
    std::shared_ptr<const DecodedAudio> decoded;
    const int64_t frames =
        pad.sound().wav.decoded(decoded).wasOk() && decoded != nullptr ? decoded->audio.getNumSamples() : 0;
    const auto played = [frames](int64_t start, int64_t end) {
        return std::pair{start, end <= 0 || end >= frames ? frames : end};
    };
    const bool trimChanged =
        played(pad.sound().trimStartFrame, pad.sound().trimEndFrame) != played(previousStart, previousEnd);
    const bool newTrimmed =
        section == SaveSection::newSample &&
        played(request.sound().trimStartFrame, request.sound().trimEndFrame) != played(0, 0);
    session.kitLocked().pads[(size_t)index] = std::move(pad);

    const bool takesCandidate = section == SaveSection::generate || section == SaveSection::newSample;
    if (takesCandidate && !draft.acceptTracked && !draft.imported)
    {
        session.trackLocked(Analytics::sampleAccepted, draft.generationDetails);
        draft.acceptTracked = true;
    }
    if ((section == SaveSection::trim && trimChanged) || newTrimmed)
        session.trackLocked(Analytics::sampleTrimmed, {});

    transport.stopLocked();
    draft.saving = false;
    draft.committed = true;
    session.changedLocked();
    session.setStatusLocked(section == SaveSection::clear ? "Pad cleared." : "Pad saved.",
                            StatusKind::success);

    if (takesCandidate && draft.retainedFile != juce::File())
    {
        retention.removeLaterLocked(draft.retainedFile); // the sample now lives in the kit
        draft.retainedFile = juce::File();
    }
    retention.requestLocked();
    session.notifyHost();
}

//==============================================================================
// The draft as the generation, the imports and the kit library change it

bool PadDrafts::acceptsTakeLocked(const juce::String& draftId) const
{
    return draftId.isNotEmpty() && draftId == draft.id && !draft.committed && !draft.saving;
}

void PadDrafts::openResumedLocked(int pad)
{
    // Nobody is editing the pad: the result waits in a draft that the next opening of that pad adopts.
    draft = PadDraft();
    draft.id = juce::Uuid().toString();
    draft.pad = pad;
    draft.resumed = true;
}

juce::String PadDrafts::openForResultLocked(int pad)
{
    if (draft.id.isEmpty())
        openResumedLocked(pad);
    else if (draft.pad != pad)
        return {};
    return draft.id;
}

void PadDrafts::adoptTakeLocked(int pad, Pad take, std::shared_ptr<const PreviewAudio> decoded, bool kept,
                                const juce::File& file, const Analytics::Details& details)
{
    if (!validPad(pad))
        return;
    // Each take is paid for, so none replaces another: a newer one for the open draft becomes its candidate
    // and the one it had joins the pad's list; one for a pad whose take already waits joins that list.
    const auto shelve = [this, pad](Pad shelvedTake, bool shelvedKept, const juce::File& shelvedFile)
                            REQUIRES(session.mutex())
    {
        ShelfTake shelved;
        shelved.number = ++lastShelfNumber;
        shelved.take = std::move(shelvedTake);
        shelved.kept = shelvedKept;
        shelved.file = shelvedFile;
        shelved.arrived = juce::Time::getCurrentTime();
        shelves[(size_t)pad].push_back(std::move(shelved));
        retention.requestLocked();
    };
    if (draft.id.isNotEmpty() && draft.pad == pad && draft.hasCandidate && !draft.imported &&
        !draft.committed && !draft.acceptTracked)
    {
        shelve(std::move(draft.candidate), draft.candidateKept, draft.retainedFile);
        draft.hasCandidate = false;
        draft.retainedFile = juce::File();
        draft.candidateKept = false;
    }
    else if ((draft.id.isEmpty() || draft.pad != pad) && waiting[(size_t)pad].hasCandidate)
    {
        shelve(std::move(take), kept, file);
        return;
    }
    if (draft.id.isNotEmpty() && draft.pad != pad)
    {
        // Another pad is being edited: the take waits for its own pad, as one left behind does.
        auto& slot = waiting[(size_t)pad];
        retireLocked(slot);
        slot = PadDraft();
        slot.pad = pad;
        slot.candidate = std::move(take);
        slot.generatedPreview = std::move(decoded);
        slot.hasCandidate = true;
        slot.candidateKept = kept;
        slot.retainedFile = file;
        slot.generationDetails = details;
        slot.revision = 1;
        retention.requestLocked();
        return;
    }
    if (draft.id.isEmpty())
    {
        openResumedLocked(pad);
        prepareAudio(draft.id);
    }

    offerCandidateLocked(std::move(take), std::move(decoded), false, kept, file, details);
}

void PadDrafts::offerImportLocked(int pad, Pad sample, std::shared_ptr<const PreviewAudio> decoded)
{
    if (!validPad(pad))
        return;
    if (draft.id.isEmpty())
    {
        openResumedLocked(pad);
        prepareAudio(draft.id);
    }
    offerCandidateLocked(std::move(sample), std::move(decoded), true, false, {}, {});
}

void PadDrafts::offerCandidateLocked(Pad sample, std::shared_ptr<const PreviewAudio> decoded, bool imported,
                                     bool kept, const juce::File& file, const Analytics::Details& details)
{
    retention.requestLocked();
    retireCandidateLocked();
    draft.candidate = std::move(sample);
    draft.generatedPreview = std::move(decoded);
    draft.hasCandidate = true;
    draft.imported = imported;
    draft.candidateKept = kept;
    draft.retainedFile = file;
    draft.generationDetails = details;
    ++draft.revision;
    transport.stopLocked();
    transport.forgetDraftLocked();
}

void PadDrafts::dropLocked()
{
    transport.stopLocked();
    retention.requestLocked();
    retireCandidateLocked();
    draft = PadDraft();
    for (auto& held : waiting)
    {
        retireLocked(held);
        held = PadDraft();
    }
    for (auto& shelf : shelves)
    {
        for (auto& shelved : shelf)
            if (shelved.file == juce::File())
                retention.rejectLocked(shelved.take.sound().wav, shelved.kept);
        shelf.clear();
    }
}

const std::vector<PadDrafts::ShelfTake>& PadDrafts::shelfLocked(int pad) const
{
    static const std::vector<ShelfTake> none;
    return validPad(pad) ? shelves[(size_t)pad] : none;
}

const PadDrafts::ShelfTake* PadDrafts::shelfTakeLocked(int pad, uint64_t number) const
{
    for (const auto& shelved : shelfLocked(pad))
        if (shelved.number == number)
            return &shelved;
    return nullptr;
}

void PadDrafts::takeUsedLocked(int pad, uint64_t number)
{
    if (!validPad(pad))
        return;
    auto& shelf = shelves[(size_t)pad];
    for (auto it = shelf.begin(); it != shelf.end(); ++it)
        if (it->number == number)
        {
            if (it->file != juce::File())
                retention.removeLaterLocked(it->file); // the sample now lives in the kit
            shelf.erase(it);
            retention.requestLocked();
            return;
        }
}

void PadDrafts::discardShelfTake(int pad, uint64_t number)
{
    {
        const velto::MutexLock lock(session.mutex());
        if (!validPad(pad))
            return;
        auto& shelf = shelves[(size_t)pad];
        for (auto it = shelf.begin(); it != shelf.end(); ++it)
            if (it->number == number)
            {
                // A take already written to the outtakes folder stays there; any other follows the choice.
                if (it->file == juce::File())
                    retention.rejectLocked(it->take.sound().wav, it->kept);
                shelf.erase(it);
                break;
            }
    }
    requestRetention();
}

void PadDrafts::describeLocked(EditorView& view) const
{
    const auto& kit = session.kitLocked();
    view.draft.id = draft.id;
    view.draft.index = draft.pad;
    view.draft.revision = draft.revision;
    view.draft.hasCandidate = draft.hasCandidate;
    view.draft.saving = draft.saving;
    view.draft.saved = draft.committed;
    view.draft.audioReady = draft.audioReady;
    if (draft.hasCandidate && draft.imported)
    {
        view.draft.sourceFile = draft.candidate.sound().sourceFile;
        view.draft.candidateTitle = draft.candidate.title;
    }
    else if (draft.hasCandidate && validPad(draft.pad) && kit.pads[(size_t)draft.pad].title.isEmpty())
    {
        // A take for a pad with no name yet proposes one from its prompt.
        view.draft.candidateTitle = titleFromPrompt(draft.candidate.prompt);
    }
    for (size_t pad = 0; pad < waiting.size(); ++pad)
    {
        view.takeWaiting[pad] = waiting[pad].hasCandidate;
        for (const auto& shelved : shelves[pad])
        {
            const auto& sound = shelved.take.sound();
            EditorView::Take shown;
            shown.number = shelved.number;
            shown.pad = (int)pad;
            shown.prompt = sound.prompt;
            shown.trackType = sound.trackType;
            shown.seconds = sound.seconds;
            shown.seed = sound.seed;
            shown.generationId = sound.generationId;
            shown.arrived = shelved.arrived;
            view.takes.push_back(std::move(shown));
        }
    }
    if (const auto pending =
            std::find_if(kit.pending.begin(), kit.pending.end(),
                         [open = draft.pad](const PendingGeneration& job) { return job.pad == open; });
        pending != kit.pending.end())
        view.draft.trackType = pending->settings.trackType;
    else if (draft.hasCandidate)
        view.draft.trackType = draft.candidate.trackType;
    else if (validPad(draft.pad))
        view.draft.trackType = kit.pads[(size_t)draft.pad].trackType;
}

//==============================================================================
// The takes as outtakes retention sees them

void PadDrafts::retireLocked(PadDraft& held)
{
    // A candidate already written to the outtakes folder needs nothing more; the user's own files are no
    // outtakes.
    if (held.hasCandidate && !held.imported && !held.acceptTracked && held.retainedFile == juce::File())
        retention.rejectLocked(held.candidate.sound().wav, held.candidateKept);
    held.retainedFile = juce::File();
    held.candidateKept = false;
    held.hasCandidate = false;
}

void PadDrafts::requestRetention()
{
    worker.enqueue(
        [this]
        {
            const velto::MutexLock lock(session.mutex());
            retention.requestLocked();
        });
}

OuttakesRetention::Take PadDrafts::unsavedTakeLocked() const
{
    OuttakesRetention::Take take;
    take.pending = draft.hasCandidate && !draft.acceptTracked && !draft.imported;
    if (take.pending)
    {
        take.kept = draft.candidateKept;
        take.wav = draft.candidate.sound().wav;
        take.file = draft.retainedFile;
    }
    return take;
}

bool PadDrafts::settleTakeLocked(const OuttakesRetention::Take& take)
{
    // The take is known by its bytes: an opening may adopt a resumed draft under a new id meanwhile.
    const bool stillOpen = take.pending && draft.hasCandidate && !draft.acceptTracked &&
                           draft.candidate.sound().wav.sharesBytesWith(take.wav);
    if (stillOpen)
    {
        draft.candidateKept = take.kept;
        draft.retainedFile = take.file;
    }
    else if (take.pending)
    {
        // The take may have moved to wait for its pad while the pass ran; it keeps the pass's outcome.
        for (auto& held : waiting)
            if (held.hasCandidate && held.candidate.sound().wav.sharesBytesWith(take.wav))
            {
                held.candidateKept = take.kept;
                held.retainedFile = take.file;
            }
    }
    return stillOpen;
}

} // namespace velto
