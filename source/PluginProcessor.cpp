#include "PluginProcessor.h"

#include "Credentials.h"
#include "SampleExport.h"

#include <future>

VeltoPadsProcessor::VeltoPadsProcessor(velto::HttpTransport transport, bool keyStorageEnabled,
                                       std::future<juce::String> keyFuture, const juce::File& storageFolder,
                                       std::shared_ptr<velto::Analytics> analyticsInstance)
    : juce::AudioProcessor(BusesProperties().withOutput("Stereo", juce::AudioChannelSet::stereo(), true)),
      parameters(*this, nullptr, "Parameters", layout()), client(std::move(transport)),
      storage(storageFolder), keyStorage(keyStorageEnabled),
      session([this] { triggerAsyncUpdate(); }, wrapperType, std::move(analyticsInstance)),
      storedKey(std::move(keyFuture))
{
    if (keyStorage && !storedKey.valid())
        storedKey = std::async(std::launch::async,
                               [cancellation = keyRead] { return velto::loadKey(cancellation.get()); });

    refreshGenerationSettings();
    worker.start({[this] { adoptStoredKeyIfReady(); }, [this] { runRetentionPass(); },
                  [this]
                  {
                      // A running generation is polled, and retired engine memory is freed here without the
                      // audio thread's help.
                      pollGeneration();
                      runRetentionPass();
                      engine.collectRetired();
                  },
                  [this]
                  {
                      // Outtakes still waiting to be written or deleted get a last chance.
                      {
                          const auto lock = session.lock();
                          retainGenerationsLocked();
                      }
                      runRetentionPass();
                  }});
}

VeltoPadsProcessor::~VeltoPadsProcessor()
{
    // Nothing here waits on the network or the keyring: requests in flight see the exit flag or the cancelled
    // key read and end within milliseconds.
    keyRead->cancel();
    generation.supersede(); // running jobs give up
    // The worker drains its queue before it exits, so jobs queued before destruction still run.
    worker.stop();
    creditPool.removeAllJobs(true, -1);
    cancelPendingUpdate();
}

//==============================================================================
void VeltoPadsProcessor::enqueue(std::function<void()> job)
{
    worker.enqueue(std::move(job));
}

void VeltoPadsProcessor::flushWorker()
{
    worker.flush();
}

void VeltoPadsProcessor::adoptStoredKeyIfReady()
{
    if (!storedKey.valid() ||
        storedKey.wait_until(std::chrono::steady_clock::now()) != std::future_status::ready)
        return;

    const auto key = storedKey.get();
    {
        const auto lock = session.lock();
        // A user who connected or disconnected meanwhile has decided; the stored key must not override that.
        if (!account.adoptStoredKeyLocked(key))
            return;
    }
    resumeGeneration();
    refreshCredits(false);
}

void VeltoPadsProcessor::handleAsyncUpdate()
{
    updateHostDisplay(juce::AudioProcessorListener::ChangeDetails()
                          .withProgramChanged(true)
                          .withNonParameterStateChanged(true)
                          .withLatencyChanged(false)
                          .withParameterInfoChanged(false));
}

void VeltoPadsProcessor::prepareToPlay(double sampleRate, int)
{
    engine.prepare(sampleRate, mixParameters.current());
}

void VeltoPadsProcessor::releaseResources()
{
    engine.resetRequested = true;
    engine.stopPreview();
    engine.clearPadPeaks();
}

bool VeltoPadsProcessor::isBusesLayoutSupported(const BusesLayout& layouts) const
{
    const auto input = layouts.getMainInputChannelSet();
    return layouts.getMainOutputChannelSet() == juce::AudioChannelSet::stereo() &&
           (input.isDisabled() || input.size() == 0);
}

void VeltoPadsProcessor::processBlock(juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    juce::ScopedNoDenormals noDenormals;
    engine.render(buffer, midi, mixParameters.masterGainDb(), mixParameters.current());
    midi.clear();
}

//==============================================================================
// Cloud generation

namespace
{
juce::String newGenerationId()
{
    return juce::Uuid().toString();
}

constexpr const char* resumeHint = " Use Resume to retrieve this job without generating again.";
} // namespace

void VeltoPadsProcessor::startGeneration(int pad, velto::Pad settings, const juce::String& draftId)
{
    settings.wav.reset(); // a submission never carries a sample
    settings.trimStartFrame = 0;
    settings.trimEndFrame = 0;

    uint64_t token = 0;
    {
        const auto lock = session.lock();
        if (draftId.isEmpty() || draftId != draft.id || draft.committed || draft.saving || generation.busy())
            return;
        if (session.kitLocked().pending.id.isNotEmpty())
        {
            setStatusLocked("Resume or cancel the pending generation first.", "warning");
            return;
        }
        token = generation.startLocked(pad);
        stopPreviewLocked();
        setStatusLocked("Submitting sample...", "loading");
    }
    enqueue([this, pad, settings, token] { submitGeneration(pad, settings, token); });
}

void VeltoPadsProcessor::submitGeneration(int pad, velto::Pad settings, uint64_t token)
{
    if (!generation.isCurrent(token) || worker.stopping())
        return;

    juce::String key;
    {
        const auto lock = session.lock();
        if (!generation.isCurrent(token))
            return;
        retainGenerationsLocked();

        auto checked = checkPad(pad, settings);
        if (checked.wasOk())
            checked = velto::StabilityClient::validateSubmission(account.keyLocked(), settings);
        if (checked.failed())
        {
            setStatusLocked(checked.getErrorMessage(), "error");
            generation.endLocked();
            return;
        }

        auto& details = generation.detailsLocked();
        details = {};
        details.generationId = newGenerationId();
        details.trackType = settings.trackType;
        details.requestedSeconds = (int)settings.seconds;
        trackLocked(velto::Analytics::generationStarted, details);
        key = account.keyLocked();
    }

    juce::String id;
    auto submitted = juce::Result::fail("The generation was cancelled.");
    if (generation.isCurrent(token))
        submitted = client.submit(
            key, settings, id, [this, token] { return !generation.isCurrent(token) || worker.stopping(); });
    refreshCredits(true);

    {
        const auto lock = session.lock();
        // A cancel already warned that an accepted job may still be charged.
        if (!generation.isCurrent(token) || worker.stopping())
            return;

        if (submitted.failed())
        {
            auto details = generation.detailsLocked();
            details.stage = 0;
            details.canResume = false;
            trackLocked(velto::Analytics::generationError, details);
            generation.endLocked();
            setStatusLocked(submitted.getErrorMessage(), "error");
            return;
        }

        // From here on the host project carries the paid job, so it can be collected after a reload.
        session.kitLocked().pending.pad = pad;
        session.kitLocked().pending.id = id;
        session.kitLocked().pending.settings = settings;
        setStatusLocked("Generating sample...", "loading");
        triggerAsyncUpdate();
    }
    generation.submittedWorker(token, key);
}

void VeltoPadsProcessor::pollGeneration()
{
    if (!generation.pollDueWorker())
        return;

    velto::PendingGeneration pending;
    {
        const auto lock = session.lock();
        pending = session.kitLocked().pending;
    }
    if (pending.id.isEmpty())
        return;

    bool done = false;
    bool invalidSample = false;
    juce::MemoryBlock audio;
    // A poll gives way to a host waiting on the worker (state load, destruction) and to a newer generation;
    // the pending record stays in the kit, so the paid job can be collected later.
    bool interrupted = false;
    const auto token = generation.pollTokenWorker();
    auto outcome = client.poll(generation.keyWorker(), pending.id, done, audio, &invalidSample,
                               [this, token, &interrupted]
                               {
                                   interrupted =
                                       interrupted || generation.shouldYield(token) || worker.stopping();
                                   return interrupted;
                               });
    if (interrupted || !generation.isCurrent(token) || worker.stopping())
        return;

    std::shared_ptr<const velto::PreviewAudio> decoded;
    bool undecodable = false;
    if (outcome.wasOk() && done)
    {
        outcome = velto::Engine::preparePreview(audio, decoded);
        undecodable = outcome.failed();
    }

    // With retention on, a finished take is in the outtakes folder before it is shown, so a take the user
    // sees is already safe on disk. The file work runs before the lock; a take that is not taken up after all
    // is removed again by the next retention pass.
    juce::File takeFile;
    bool takeKept = false;
    if (outcome.wasOk() && done)
    {
        bool keep = true, taken = false;
        {
            const auto lock = session.lock();
            keep = retention.keepLocked();
            taken = draft.id.isEmpty() || draft.pad == pending.pad;
        }
        if (taken && storage.readPreference(keep).wasOk() && keep)
        {
            takeKept = true;
            storage.retain(audio, takeFile); // a failure is retried and reported by the retention pass
        }
    }

    const auto lock = session.lock();
    const auto dropTake = [this, &takeFile]
    {
        if (takeFile == juce::File())
            return;
        retention.removeLaterLocked(takeFile);
        retainGenerationsLocked();
    };
    if (!generation.isCurrent(token) || worker.stopping())
        return dropTake();

    if (outcome.failed())
    {
        auto details = generation.detailsLocked();
        details.stage = invalidSample || undecodable ? 2 : 1;
        details.canResume = true;
        trackLocked(velto::Analytics::generationError, details);
        generation.pauseLocked(); // the pending record stays: the user can resume without paying again
        setStatusLocked(outcome.getErrorMessage() + resumeHint, "error");
        return;
    }

    generation.polledWorker();
    if (!done || (draft.id.isNotEmpty() && draft.pad != pending.pad))
        return dropTake();

    if (draft.id.isEmpty())
    {
        // Nobody is editing the pad (the editor closed meanwhile): the result waits in a draft that the next
        // opening of that pad adopts.
        draft = PadDraft();
        draft.id = juce::Uuid().toString();
        draft.pad = pending.pad;
        draft.resumed = true;
        prepareDraftAudio(draft.id);
    }

    retainGenerationsLocked();
    retireCandidateLocked();
    draft.candidate = pending.settings;
    draft.candidate.wav = std::move(audio);
    draft.generatedPreview = decoded;
    draft.hasCandidate = true;
    draft.candidateKept = takeKept;
    draft.retainedFile = takeFile;
    draft.generationDetails = generation.detailsLocked();
    trackLocked(velto::Analytics::generationReady, generation.detailsLocked());
    ++draft.revision;

    stopPreviewLocked();
    previewDraftId.clear();

    session.kitLocked().pending = {};
    generation.endLocked();
    setStatusLocked("Sample ready to preview.", "success");

    retainGenerationsLocked(); // with retention on, the new candidate goes to the outtakes folder at once
    triggerAsyncUpdate();
    enqueue([this] { refreshCredits(true); });
}

void VeltoPadsProcessor::resumeGeneration()
{
    enqueue(
        [this]
        {
            if (worker.stopping())
                return;
            juce::String draftId;
            {
                const auto lock = session.lock();
                if (generation.busy() || session.kitLocked().pending.id.isEmpty() ||
                    !account.connectedLocked())
                    return;

                const auto& pending = session.kitLocked().pending;
                if (auto& details = generation.detailsLocked(); details.generationId.isEmpty())
                {
                    details.generationId = newGenerationId();
                    details.restored = true;
                    details.trackType = pending.settings.trackType;
                    details.requestedSeconds = (int)pending.settings.seconds;
                }

                if (draft.id.isEmpty())
                {
                    // The next pad editor opened for this pad adopts this draft with its result.
                    draft = PadDraft();
                    draft.id = juce::Uuid().toString();
                    draft.pad = pending.pad;
                    draft.resumed = true;
                }
                else if (draft.pad != pending.pad)
                {
                    return;
                }

                generation.resumeLocked(pending.pad, account.keyLocked());
                setStatusLocked("Retrieving pending generation...", "loading");
                trackLocked(velto::Analytics::generationResumed, generation.detailsLocked());
                draftId = draft.id;
            }
            prepareDraftAudio(draftId);
        });
}

void VeltoPadsProcessor::cancelGeneration()
{
    const auto lock = session.lock();
    cancelGenerationLocked();
}

void VeltoPadsProcessor::cancelGenerationLocked()
{
    const bool hasPending = session.kitLocked().pending.id.isNotEmpty();
    if (!generation.busy() && !hasPending)
        return;

    auto& details = generation.detailsLocked();
    if (details.generationId.isEmpty())
    {
        details.generationId = newGenerationId();
        details.restored = hasPending;
        if (hasPending)
        {
            details.trackType = session.kitLocked().pending.settings.trackType;
            details.requestedSeconds = (int)session.kitLocked().pending.settings.seconds;
        }
    }
    trackLocked(velto::Analytics::generationCancelled, details);

    generation.cancelLocked();
    session.kitLocked().pending = {};
    setStatusLocked("Result discarded. An accepted cloud generation may still be charged.", "warning");
    triggerAsyncUpdate();
}

void VeltoPadsProcessor::editPad(int pad, velto::Pad settings)
{
    settings.wav.reset();
    enqueue(
        [this, pad, settings]
        {
            const auto lock = session.lock();
            auto result = checkPad(pad, settings);
            if (generation.busy())
                result = juce::Result::fail("Wait for generation to finish before editing pad settings.");
            if (result.failed())
            {
                setStatusLocked(result.getErrorMessage(), "error");
                return;
            }

            auto edited = session.kitLocked();
            auto& target = edited.pads[(size_t)pad];
            target.title = settings.title;
            target.prompt = settings.prompt;
            target.trackType = settings.trackType;
            target.note = settings.note;
            target.seconds = settings.seconds;
            target.monophonic = settings.monophonic;
            target.gainDb = settings.gainDb;
            target.pan = settings.pan;
            target.mute = settings.mute;
            target.solo = settings.solo;

            if (auto published = engine.publish(edited); published.failed())
            {
                setStatusLocked(published.getErrorMessage(), "error");
                return;
            }
            session.kitLocked() = std::move(edited);
            setStatusLocked("Pad settings saved.", "success");
            session.changedLocked();
            triggerAsyncUpdate();
        });
}

//==============================================================================
// Account

void VeltoPadsProcessor::connect(const juce::String& key, bool remember)
{
    const auto trimmed = key.trim();
    setStatus("Connecting to Stability...", "loading");
    enqueue(
        [this, trimmed, remember]
        {
            if (worker.stopping())
                return;
            {
                const auto lock = session.lock();
                account.userDecidedLocked();
            }

            const bool store = remember && keyStorage;
            auto result = client.validateKey(trimmed, [this] { return worker.stopping(); });
            if (result.wasOk() && store)
                result = velto::storeKey(trimmed);

            {
                const auto lock = session.lock();
                if (result.failed())
                {
                    setStatusLocked(result.getErrorMessage(), "error");
                    return;
                }
                account.connectedLocked(trimmed, store);
                // Only claim the key was saved when it really was.
                setStatusLocked(store ? "Connected. Key saved in keyring." : "Connected for this session.",
                                "success");
            }
            resumeGeneration();
            refreshCredits(false);
        });
}

void VeltoPadsProcessor::disconnect()
{
    {
        const auto lock = session.lock();
        cancelGenerationLocked();
        setStatusLocked("Disconnecting...", "loading");
    }
    enqueue(
        [this]
        {
            bool sessionOnly = true;
            {
                const auto lock = session.lock();
                account.userDecidedLocked();
                sessionOnly = !account.keyMayBeStoredLocked();
            }
            const auto removed = keyStorage ? velto::removeKey(sessionOnly) : juce::Result::ok();

            const auto lock = session.lock();
            if (removed.failed())
            {
                setStatusLocked(removed.getErrorMessage(), "error");
                return;
            }
            account.disconnectedLocked();
            generation.forgetKeyWorker();
            setStatusLocked("Disconnected.", "success");
        });
}

void VeltoPadsProcessor::refreshCredits(bool force)
{
    std::optional<velto::Account::CreditsRequest> request;
    {
        const auto lock = session.lock();
        request = account.beginCreditsLocked(force);
    }
    if (!request)
        return;

    // A slow balance request must never hold up the worker, so it runs on its own pool.
    enqueue(
        [this, request = *request]
        {
            creditPool.addJob(
                [this, request]
                {
                    {
                        const auto lock = session.lock();
                        if (!account.isCurrentLocked(request))
                            return;
                    }
                    double balance = 0.0;
                    const auto result =
                        client.getCreditBalance(request.key, balance, [this] { return worker.stopping(); });

                    const auto lock = session.lock();
                    account.finishCreditsLocked(request, result,
                                                balance); // an old key's or request's is dropped
                });
        });
}

//==============================================================================
// Outtakes retention

void VeltoPadsProcessor::runRetentionPass()
{
    std::optional<velto::OuttakesRetention::Pass> pass;
    {
        const auto lock = session.lock();
        velto::OuttakesRetention::Take take;
        take.pending = draft.hasCandidate && !draft.acceptTracked;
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

    const auto lock = session.lock();
    // The take is known by its bytes: an opening may adopt a resumed draft under a new id meanwhile.
    const bool takeStillOpen = pass->take.pending && draft.hasCandidate && !draft.acceptTracked &&
                               draft.candidate.wav.sharesBytesWith(pass->take.wav);
    if (takeStillOpen)
    {
        draft.candidateKept = pass->take.kept;
        draft.retainedFile = pass->take.file;
    }
    if (const auto result = retention.finishLocked(*pass, takeStillOpen); result.failed())
        setStatusLocked(result.getErrorMessage(), "warning");
}

void VeltoPadsProcessor::retireCandidateLocked()
{
    // A candidate already written to the outtakes folder needs nothing more.
    if (draft.hasCandidate && !draft.acceptTracked && draft.retainedFile == juce::File())
        retention.rejectLocked(draft.candidate.wav, draft.candidateKept);
    draft.retainedFile = juce::File();
    draft.candidateKept = false;
    draft.hasCandidate = false;
}

void VeltoPadsProcessor::refreshGenerationSettings()
{
    enqueue(
        [this]
        {
            const auto lock = session.lock();
            retainGenerationsLocked();
        });
}

void VeltoPadsProcessor::setKeepRejectedGenerations(bool keep)
{
    enqueue(
        [this, keep]
        {
            // Saving may wait for another process's settings lock; the processor's lock is taken after it.
            const auto saved = storage.savePreference(keep);
            const auto lock = session.lock();
            if (saved.failed())
            {
                retention.setErrorLocked(saved.getErrorMessage());
                setStatusLocked(saved.getErrorMessage(), "error");
                return;
            }
            retention.setKeepLocked(keep);
            retainGenerationsLocked(); // turning retention on writes what is still held in memory
        });
}

//==============================================================================
// View and analytics

VeltoPadsProcessor::View VeltoPadsProcessor::view() const
{
    View v;
    const auto mix = mixParameters.current();
    const auto master = mixParameters.masterGainDb();

    const auto lock = session.lock();
    session.describeLocked(v, master, mix);
    const auto& kit = session.kitLocked();
    v.connected = account.connectedLocked();
    v.busy = generation.busy();
    v.canResume = !v.busy && kit.pending.id.isNotEmpty();
    const auto balance = account.creditsLocked();
    v.credits = balance.balance;
    v.creditsLoading = balance.loading;
    v.creditsError = balance.error;
    v.keepRejectedGenerations = retention.keepLocked();
    v.generationStorageError = retention.errorLocked();

    v.draft.id = draft.id;
    v.draft.index = draft.pad;
    v.draft.revision = draft.revision;
    v.draft.generated = draft.hasCandidate;
    v.draft.saving = draft.saving;
    v.draft.saved = draft.committed;
    v.draft.audioReady = draft.audioReady;
    if (kit.pending.id.isNotEmpty() && kit.pending.pad == draft.pad)
        v.draft.trackType = kit.pending.settings.trackType;
    else if (draft.hasCandidate)
        v.draft.trackType = draft.candidate.trackType;
    else if (draft.pad >= 0 && draft.pad < velto::numPads)
        v.draft.trackType = kit.pads[(size_t)draft.pad].trackType;
    v.generationPad = generation.padLocked();
    return v;
}

void VeltoPadsProcessor::claimProductTour(std::function<void(bool)> callback)
{
    enqueue([this, callback] { callback(storage.claimProductTour()); });
}

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    auto* processor =
        new VeltoPadsProcessor({}, true, {}, velto::GenerationStorage::defaultDirectory(), nullptr);

    // The Standalone app opens a kit file named on its command line ("Velto Rivo" Kit.veltokit). It is loaded
    // after the app has restored its own saved state, so the file named wins.
    if (juce::PluginHostType::getPluginLoadedAs() == juce::AudioProcessor::wrapperType_Standalone)
    {
        for (const auto& argument : juce::JUCEApplicationBase::getCommandLineParameterArray())
        {
            const juce::File file =
                juce::File::getCurrentWorkingDirectory().getChildFile(argument.unquoted());
            if (file.hasFileExtension("veltokit") && file.existsAsFile())
            {
                juce::MessageManager::callAsync([processor, file] { processor->loadPreset(file); });
                break;
            }
        }
    }
    return processor;
}
