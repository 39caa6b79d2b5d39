#include "processor/PadDrafts.h"

#include "processor/CloudGeneration.h"
#include "storage/SampleImport.h"

#include <algorithm>
#include <cmath>

namespace velto
{

namespace
{
bool validPad(int pad)
{
    return pad >= 0 && pad < numPads;
}

juce::String defaultTitle(int pad)
{
    return "Sample " + juce::String(pad + 1);
}
} // namespace

juce::String titleFromPrompt(const juce::String& prompt)
{
    // The first three words, as a producer would name the sound; "Sample N" stays for a prompt with none.
    auto words = juce::StringArray::fromTokens(prompt, " \t\r\n,.;:!?()[]{}\"", "");
    words.removeEmptyStrings();
    juce::String title;
    for (int i = 0; i < std::min(3, words.size()); ++i)
    {
        const auto next = title.isEmpty() ? words[i] : title + " " + words[i];
        if (next.length() > 32 && title.isNotEmpty())
            break;
        title = next.substring(0, 32);
    }
    return title.substring(0, 1).toUpperCase() + title.substring(1);
}

PadDrafts::PadDrafts(SessionState& sessionState, Engine& sharedEngine, Worker& sharedWorker,
                     GenerationStorage& generationStorage, OuttakesRetention& outtakes,
                     CloudGeneration& cloudGeneration)
    : session(sessionState), engine(sharedEngine), worker(sharedWorker), storage(generationStorage),
      retention(outtakes), generation(cloudGeneration)
{
}

void PadDrafts::stopPreviewLocked()
{
    ++previewStopCount; // preview jobs queued before this stop are dropped
    engine.preview().stop();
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
        stopPreviewLocked();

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
                wav = session.kitLocked().pads[(size_t)draft.pad].wav;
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
        stopPreviewLocked();
        previewDraftId.clear();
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
        stopPreviewLocked();
        parkLocked();
    }
    requestRetention();
}

void PadDrafts::generate(const juce::String& draftId, const juce::String& prompt, double seconds,
                         TrackType trackType)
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
    generation.start(pad, submission, draftId);
}

void PadDrafts::save(const juce::String& draftId, SaveSection section, const Pad& request)
{
    {
        const velto::MutexLock lock(session.mutex());
        if (draftId.isEmpty() || draftId != draft.id || draft.committed || draft.saving ||
            !validPad(draft.pad))
            return;
        draft.saving = true;
    }

    worker.enqueue(
        [this, draftId, section, request]
        {
            velto::MutexLock lock(session.mutex());
            if (draftId != draft.id)
                return;

            const auto fail = [this](const juce::String& message) REQUIRES(session.mutex())
            {
                session.setStatusLocked(message, StatusKind::error);
                draft.saving = false;
            };

            if (generation.busy() || session.kitLocked().pending.id.isNotEmpty())
                return fail("Finish or cancel generation before saving.");

            const int index = draft.pad;
            auto edited = session.kitLocked();
            auto& pad = edited.pads[(size_t)index];
            const auto previousStart = pad.trimStartFrame;
            const auto previousEnd = pad.trimEndFrame;
            const bool takesCandidate = section == SaveSection::generate || section == SaveSection::newSample;

            if (takesCandidate)
            {
                if (!draft.hasCandidate)
                    return fail("Generate a sample before saving.");
                pad.wav = draft.candidate.wav;
                pad.prompt = draft.candidate.prompt;
                pad.sourceFile = draft.candidate.sourceFile;
                if (draft.imported && section == SaveSection::generate)
                    pad.title = draft.candidate.title;
                pad.trackType = draft.candidate.trackType;
                pad.seconds = draft.candidate.seconds;
                pad.trimStartFrame = section == SaveSection::newSample ? request.trimStartFrame : 0;
                pad.trimEndFrame = section == SaveSection::newSample ? request.trimEndFrame : 0;
            }

            if (section == SaveSection::configure || section == SaveSection::newSample)
            {
                pad.title = request.title;
                pad.note = request.note;
                pad.monophonic = request.monophonic;
            }
            else if (section == SaveSection::trim)
            {
                if (pad.wav.isEmpty())
                    return fail("This pad has no sample to trim.");
                pad.trimStartFrame = request.trimStartFrame;
                pad.trimEndFrame = request.trimEndFrame;
            }
            else if (section == SaveSection::clear)
            {
                Pad cleared;
                cleared.note = pad.note;
                cleared.monophonic = pad.monophonic;
                cleared.gainDb = pad.gainDb;
                cleared.pan = pad.pan;
                cleared.mute = pad.mute;
                cleared.solo = pad.solo;
                cleared.tune = pad.tune; // a host parameter, like the mix
                cleared.decayMs = pad.decayMs;
                cleared.chokeGroup = pad.chokeGroup;
                cleared.output = pad.output;
                pad = std::move(cleared);
            }

            if (section != SaveSection::clear)
            {
                if (pad.wav.isEmpty())
                    return fail("Generate a sample before saving.");
                if (pad.title.trim().isEmpty())
                    pad.title = titleFromPrompt(pad.prompt);
                if (pad.title.isEmpty())
                    pad.title = defaultTitle(index);
            }

            if (auto checked = session.checkPadLocked(index, pad); checked.failed())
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
            if (published.failed())
                return fail(published.getErrorMessage());

            // Only a range that cuts the sample is a trim: an end of 0 and an end at the last frame both mean
            // the whole sample.
            std::shared_ptr<const DecodedAudio> decoded;
            const int64_t frames =
                pad.wav.decoded(decoded).wasOk() && decoded != nullptr ? decoded->audio.getNumSamples() : 0;
            const auto played = [frames](int64_t start, int64_t end) {
                return std::pair{start, end <= 0 || end >= frames ? frames : end};
            };
            const bool trimChanged =
                played(pad.trimStartFrame, pad.trimEndFrame) != played(previousStart, previousEnd);
            const bool newTrimmed = section == SaveSection::newSample &&
                                    played(request.trimStartFrame, request.trimEndFrame) != played(0, 0);
            session.kitLocked().pads[(size_t)index] = std::move(pad);

            if (takesCandidate && !draft.acceptTracked && !draft.imported)
            {
                session.trackLocked(Analytics::sampleAccepted, draft.generationDetails);
                draft.acceptTracked = true;
            }
            if ((section == SaveSection::trim && trimChanged) || newTrimmed)
                session.trackLocked(Analytics::sampleTrimmed, {});

            stopPreviewLocked();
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
        });
}

std::optional<PadDrafts::Waveform> PadDrafts::waveform(const juce::String& draftId, bool generated) const
{
    const velto::MutexLock lock(session.mutex());
    if (draftId.isEmpty() || draftId != draft.id)
        return std::nullopt;
    auto audio = generated ? draft.generatedPreview : draft.savedPreview;
    if (audio == nullptr)
        return std::nullopt;
    return Waveform{std::move(audio), generated ? draft.revision : 0};
}

void PadDrafts::exportSample(const juce::String& draftId, bool generated, int64_t revision,
                             int64_t startFrame, int64_t endFrame,
                             std::shared_ptr<std::atomic<bool>> cancelled, ExportCallback done)
{
    worker.enqueue(
        [=]
        {
            if (cancelled != nullptr && cancelled->load())
                return done({}, {});

            Pad exported;
            juce::String error;
            {
                const velto::MutexLock lock(session.mutex());
                const auto audio = generated ? draft.generatedPreview : draft.savedPreview;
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
                    if (startFrame < 0 || startFrame >= endFrame || endFrame > length)
                    {
                        error = "Invalid sample export range.";
                    }
                    else
                    {
                        exported = generated ? draft.candidate : session.kitLocked().pads[(size_t)draft.pad];
                        exported.trimStartFrame = startFrame;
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

void PadDrafts::preview(const juce::String& draftId, bool generated, int64_t revision, PreviewAction action,
                        int64_t startFrame, int64_t endFrame, double positionFrame)
{
    int64_t stopsAtRequest = 0;
    {
        const velto::MutexLock lock(session.mutex());
        if (draftId.isEmpty() || draftId != draft.id || draft.committed)
            return;
        if (action == PreviewAction::stop)
        {
            stopPreviewLocked();
            return;
        }
        if (revision != (generated ? draft.revision : 0))
            return;
        stopsAtRequest = previewStopCount;
    }

    worker.enqueue(
        [=]
        {
            const velto::MutexLock lock(session.mutex());
            // A stop that came in after this request was made wins.
            if (draftId != draft.id || draft.committed || previewStopCount != stopsAtRequest ||
                revision != (generated ? draft.revision : 0))
                return;

            const auto audio = generated ? draft.generatedPreview : draft.savedPreview;
            if (audio == nullptr)
                return;
            const int64_t length = audio->audio.getNumSamples();
            const int64_t end = endFrame == 0 ? length : endFrame;
            if (!(startFrame >= 0 && startFrame < end && end <= length && std::isfinite(positionFrame) &&
                  positionFrame >= -1.0))
            {
                session.setStatusLocked("Invalid preview range.", StatusKind::error);
                return;
            }

            const juce::String source = generated ? "generated" : "saved";
            const bool same = previewDraftId == draftId && previewSource == source &&
                              engine.preview().state().serial == previewRequestCount &&
                              previewStart == startFrame && previewEnd == end;

            // A negative position keeps the current place.
            double position = positionFrame >= 0.0 ? positionFrame
                              : same               ? engine.preview().state().positionFrame
                                                   : (double)startFrame;
            if (position < (double)startFrame || position >= (double)end)
                position = (double)startFrame;

            const bool play = action == PreviewAction::play ||
                              (action == PreviewAction::seek && same && engine.preview().state().playing);

            previewDraftId = draftId;
            previewSource = source;
            previewStart = startFrame;
            previewEnd = end;
            ++previewRequestCount;
            engine.preview().request(audio, startFrame, end, position, play, previewRequestCount);
        });
}

PadDrafts::PreviewState PadDrafts::previewState() const
{
    const velto::MutexLock lock(session.mutex());
    const bool valid = draft.id.isNotEmpty() && previewDraftId == draft.id &&
                       engine.preview().state().serial == previewRequestCount && !draft.committed;
    PreviewState state;
    if (previewSource == "browser" && engine.preview().state().serial == previewRequestCount)
    {
        state.source = previewSource;
        state.playing = engine.preview().state().playing;
        state.positionFrame = engine.preview().state().positionFrame;
        return state;
    }
    state.draftId = valid ? draft.id : juce::String();
    state.source = previewSource;
    state.revision = previewSource == "generated" ? draft.revision : 0;
    state.positionFrame = valid ? engine.preview().state().positionFrame : 0.0;
    state.playing = valid && engine.preview().state().playing;
    return state;
}

//==============================================================================
// The draft as the generation and the kit library change it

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
    stopPreviewLocked();
    previewDraftId.clear();
}

//==============================================================================
// The user's own audio files

bool PadDrafts::adoptImportLocked(int pad, const juce::String& draftId, Pad sample,
                                  std::shared_ptr<const PreviewAudio> decoded)
{
    if (draftId.isNotEmpty())
    {
        if (draftId != draft.id || draft.committed || draft.saving)
            return false; // the editor closed or saved meanwhile: nothing to show it in
    }
    else if (draft.id.isEmpty())
    {
        openResumedLocked(pad);
        prepareAudio(draft.id);
    }
    else if (draft.pad != pad || draft.committed || draft.saving)
    {
        session.setStatusLocked("Close the open pad editor before loading a file onto another pad.",
                                StatusKind::error);
        return false;
    }
    if (session.kitLocked().pending.id.isNotEmpty() && session.kitLocked().pending.pad == pad)
    {
        session.setStatusLocked("Finish or cancel generation on this pad before loading a file.",
                                StatusKind::error);
        return false;
    }

    offerCandidateLocked(std::move(sample), std::move(decoded), true, false, {}, {});
    return true;
}

void PadDrafts::importCandidate(int pad, const juce::String& draftId, const juce::File& file)
{
    if (!validPad(pad))
        return;
    {
        const velto::MutexLock lock(session.mutex());
        session.setStatusLocked("Loading " + file.getFileName() + "…", StatusKind::loading);
    }
    worker.enqueue(
        [this, pad, draftId, file]
        {
            ImportedSample imported;
            const auto result = importAudioFile(file, imported);
            std::shared_ptr<const PreviewAudio> audio;
            const auto prepared = result.wasOk() ? PreviewPlayer::decode(imported.wav, audio) : result;

            const velto::MutexLock lock(session.mutex());
            if (prepared.failed())
                return session.setStatusLocked(prepared.getErrorMessage(), StatusKind::error);
            const auto sample = padWithImport(session.kitLocked().pads[(size_t)pad], imported);
            if (adoptImportLocked(pad, draftId, sample, std::move(audio)))
                session.setStatusLocked("Loaded " + imported.sourceFile +
                                            ". Audition it, then save it to keep it.",
                                        StatusKind::success);
        });
}

void PadDrafts::adoptSampleCandidate(int pad, const juce::String& draftId, const Pad& sample)
{
    if (!validPad(pad) || sample.wav.isEmpty())
        return;
    worker.enqueue(
        [this, pad, draftId, sample]
        {
            std::shared_ptr<const PreviewAudio> audio;
            const auto prepared = PreviewPlayer::decode(sample.wav, audio);
            const velto::MutexLock lock(session.mutex());
            if (prepared.failed())
                return session.setStatusLocked(prepared.getErrorMessage(), StatusKind::error);
            auto candidate = session.kitLocked().pads[(size_t)pad];
            candidate.wav = sample.wav;
            candidate.title = sample.title;
            candidate.sourceFile = sample.sourceFile;
            candidate.prompt = sample.prompt;
            candidate.trackType = sample.trackType;
            candidate.seconds = sample.seconds;
            candidate.trimStartFrame = 0;
            candidate.trimEndFrame = 0;
            if (adoptImportLocked(pad, draftId, std::move(candidate), std::move(audio)))
                session.setStatusLocked("Loaded " + sample.title + ". Audition it, then save it to keep it.",
                                        StatusKind::success);
        });
}

void PadDrafts::importOntoEmptyPads(const std::vector<juce::File>& files, int pad)
{
    if (files.empty() || (files.size() == 1 && !validPad(pad)))
        return;
    worker.enqueue(
        [this, files, pad]
        {
            juce::StringArray refused;
            int loaded = 0;
            juce::String lastError;
            for (const auto& file : files)
            {
                ImportedSample imported;
                const auto result = importAudioFile(file, imported);
                if (result.failed())
                {
                    refused.add(file.getFileName());
                    lastError = result.getErrorMessage();
                    continue;
                }
                const velto::MutexLock lock(session.mutex());
                auto& kit = session.kitLocked();
                // One file goes to the pad it landed on; several go to the empty pads in order. A pad being
                // edited or generated for is left alone.
                int target = -1;
                for (int index = files.size() == 1 ? pad : 0; index < numPads; ++index)
                {
                    const bool busy = (draft.id.isNotEmpty() && draft.pad == index) ||
                                      (kit.pending.id.isNotEmpty() && kit.pending.pad == index);
                    if (kit.pads[(size_t)index].wav.isEmpty() && !busy)
                    {
                        target = index;
                        break;
                    }
                    if (files.size() == 1)
                        break;
                }
                if (target < 0)
                {
                    refused.add(file.getFileName());
                    lastError = "No empty pad is left for it.";
                    continue;
                }
                auto edited = kit;
                edited.pads[(size_t)target] = padWithImport(kit.pads[(size_t)target], imported);
                auto checked = session.checkPadLocked(target, edited.pads[(size_t)target]);
                if (checked.wasOk())
                    checked = engine.publish(edited);
                if (checked.failed())
                {
                    refused.add(file.getFileName());
                    lastError = checked.getErrorMessage();
                    continue;
                }
                kit = std::move(edited);
                ++loaded;
                session.changedLocked();
                session.notifyHost();
            }

            const velto::MutexLock lock(session.mutex());
            if (files.size() == 1)
            {
                if (loaded == 1)
                    session.setStatusLocked("Loaded " + files.front().getFileName() + " onto pad " +
                                                juce::String(pad + 1) + ".",
                                            StatusKind::success);
                else
                    session.setStatusLocked(lastError, StatusKind::error);
                return;
            }
            auto message = "Loaded " + juce::String(loaded) + (loaded == 1 ? " file." : " files.");
            if (!refused.isEmpty())
                message << " Refused: " << refused.joinIntoString(", ") << " (" << lastError << ")";
            session.setStatusLocked(message, refused.isEmpty() ? StatusKind::success : StatusKind::warning);
        });
}

void PadDrafts::playBrowserSample(const WavData& wav)
{
    std::shared_ptr<const PreviewAudio> audio;
    const auto prepared = PreviewPlayer::decode(wav, audio);
    const velto::MutexLock lock(session.mutex());
    if (prepared.failed() || audio == nullptr)
        return session.setStatusLocked(prepared.getErrorMessage(), StatusKind::error);
    stopPreviewLocked();
    previewDraftId.clear();
    previewSource = "browser";
    previewStart = 0;
    previewEnd = audio->audio.getNumSamples();
    ++previewRequestCount;
    engine.preview().request(audio, 0, previewEnd, 0.0, true, previewRequestCount);
}

void PadDrafts::stopBrowserSample()
{
    const velto::MutexLock lock(session.mutex());
    if (previewSource == "browser")
        stopPreviewLocked();
}

void PadDrafts::dropLocked()
{
    stopPreviewLocked();
    retention.requestLocked();
    retireCandidateLocked();
    draft = PadDraft();
    for (auto& held : waiting)
    {
        retireLocked(held);
        held = PadDraft();
    }
}

void PadDrafts::describeLocked(EditorView& view) const
{
    const auto& kit = session.kitLocked();
    view.draft.id = draft.id;
    view.draft.index = draft.pad;
    view.draft.revision = draft.revision;
    view.draft.generated = draft.hasCandidate;
    view.draft.saving = draft.saving;
    view.draft.saved = draft.committed;
    view.draft.audioReady = draft.audioReady;
    if (draft.hasCandidate && draft.imported)
    {
        view.draft.sourceFile = draft.candidate.sourceFile;
        view.draft.candidateTitle = draft.candidate.title;
    }
    else if (draft.hasCandidate && validPad(draft.pad) && kit.pads[(size_t)draft.pad].title.isEmpty())
    {
        // A take for a pad with no name yet proposes one from its prompt.
        view.draft.candidateTitle = titleFromPrompt(draft.candidate.prompt);
    }
    for (size_t pad = 0; pad < waiting.size(); ++pad)
        view.takeWaiting[pad] = waiting[pad].hasCandidate;
    if (kit.pending.id.isNotEmpty() && kit.pending.pad == draft.pad)
        view.draft.trackType = kit.pending.settings.trackType;
    else if (draft.hasCandidate)
        view.draft.trackType = draft.candidate.trackType;
    else if (validPad(draft.pad))
        view.draft.trackType = kit.pads[(size_t)draft.pad].trackType;
}

//==============================================================================
// Outtakes retention

void PadDrafts::retireLocked(PadDraft& held)
{
    // A candidate already written to the outtakes folder needs nothing more; the user's own files are no
    // outtakes.
    if (held.hasCandidate && !held.imported && !held.acceptTracked && held.retainedFile == juce::File())
        retention.rejectLocked(held.candidate.wav, held.candidateKept);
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

void PadDrafts::setKeepRejectedGenerations(bool keep)
{
    worker.enqueue(
        [this, keep]
        {
            // Saving may wait for another process's settings lock; the session's lock is taken after it.
            const auto saved = storage.savePreference(keep);
            const velto::MutexLock lock(session.mutex());
            if (saved.failed())
            {
                retention.setErrorLocked(saved.getErrorMessage());
                session.setStatusLocked(saved.getErrorMessage(), StatusKind::error);
                return;
            }
            retention.setKeepLocked(keep);
            retention.requestLocked(); // turning retention on writes what is still held in memory
        });
}

void PadDrafts::runRetentionPass()
{
    std::optional<OuttakesRetention::Pass> pass;
    {
        const velto::MutexLock lock(session.mutex());
        OuttakesRetention::Take take;
        take.pending = draft.hasCandidate && !draft.acceptTracked && !draft.imported;
        if (take.pending)
        {
            take.kept = draft.candidateKept;
            take.wav = draft.candidate.wav;
            take.file = draft.retainedFile;
        }
        pass = retention.beginLocked(take);
    }
    if (!pass)
        return;

    // The file work, with the lock free for the editor, the host and the audio hand-over.
    retention.run(*pass);

    const velto::MutexLock lock(session.mutex());
    // The take is known by its bytes: an opening may adopt a resumed draft under a new id meanwhile.
    const bool takeStillOpen = pass->take.pending && draft.hasCandidate && !draft.acceptTracked &&
                               draft.candidate.wav.sharesBytesWith(pass->take.wav);
    if (takeStillOpen)
    {
        draft.candidateKept = pass->take.kept;
        draft.retainedFile = pass->take.file;
    }
    else if (pass->take.pending)
    {
        // The take may have moved to wait for its pad while the pass ran; it keeps the pass's outcome.
        for (auto& held : waiting)
            if (held.hasCandidate && held.candidate.wav.sharesBytesWith(pass->take.wav))
            {
                held.candidateKept = pass->take.kept;
                held.retainedFile = pass->take.file;
            }
    }
    if (const auto result = retention.finishLocked(*pass, takeStillOpen); result.failed())
        session.setStatusLocked(result.getErrorMessage(), StatusKind::warning);
}

void PadDrafts::finalRetentionPass()
{
    {
        const velto::MutexLock lock(session.mutex());
        retention.requestLocked();
    }
    runRetentionPass();
}

} // namespace velto
