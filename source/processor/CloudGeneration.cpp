#include "processor/CloudGeneration.h"

#include "processor/AccountConnection.h"

namespace velto
{

namespace
{
juce::String newGenerationId()
{
    return juce::Uuid().toString();
}

constexpr const char* resumeHint = " Use Resume to retrieve this job without generating again.";
} // namespace

CloudGeneration::CloudGeneration(SessionState& sessionState, TakeDestination& takeDestination,
                                 AccountConnection& connection, Worker& sharedWorker,
                                 StabilityClient& stability, GenerationStorage& generationStorage,
                                 OuttakesRetention& outtakes)
    : session(sessionState), takes(takeDestination), account(connection), worker(sharedWorker),
      client(stability), storage(generationStorage), retention(outtakes)
{
}

void CloudGeneration::start(int pad, Pad settings, const juce::String& draftId)
{
    settings.layers.clear(); // a submission never carries a sample

    uint64_t token = 0;
    {
        const velto::MutexLock lock(session.mutex());
        if (!takes.acceptsTakeLocked(draftId) || workflow.busy())
            return;
        if (!session.kitLocked().pending.empty())
        {
            session.setStatusLocked("Resume or cancel the pending generation first.", StatusKind::warning);
            return;
        }
        token = workflow.startLocked(pad);
        takes.generationStartingLocked();
        session.setStatusLocked("Submitting sample...", StatusKind::loading);
    }
    worker.enqueue([this, pad, settings, token] { submit(pad, settings, token); });
}

void CloudGeneration::submit(int pad, Pad settings, uint64_t token)
{
    if (!workflow.isCurrent(token) || worker.stopping())
        return;

    juce::String key;
    {
        const velto::MutexLock lock(session.mutex());
        if (!workflow.isCurrent(token))
            return;
        retention.requestLocked();

        auto checked = session.checkPadLocked(pad, settings);
        if (checked.wasOk())
            checked = StabilityClient::validateSubmission(account.keyLocked(), settings);
        if (checked.failed())
        {
            session.setStatusLocked(checked.getErrorMessage(), StatusKind::error);
            workflow.endLocked();
            return;
        }

        auto& details = workflow.detailsLocked();
        details = {};
        details.generationId = newGenerationId();
        details.trackType = settings.trackType;
        details.requestedSeconds = (int)settings.seconds;
        session.trackLocked(Analytics::generationStarted, details);
        key = account.keyLocked();
    }

    juce::String id;
    auto submitted = juce::Result::fail("The generation was cancelled.");
    if (workflow.isCurrent(token))
        submitted = client.submit(key, settings, id,
                                  [this, token] { return !workflow.isCurrent(token) || worker.stopping(); });
    account.refreshCredits(true);

    {
        const velto::MutexLock lock(session.mutex());
        // A cancel already warned that an accepted job may still be charged.
        if (!workflow.isCurrent(token) || worker.stopping())
            return;

        if (submitted.failed())
        {
            auto details = workflow.detailsLocked();
            details.stage = 0;
            details.canResume = false;
            session.trackLocked(Analytics::generationError, details);
            workflow.endLocked();
            session.setStatusLocked(submitted.getErrorMessage(), StatusKind::error);
            return;
        }

        // From here on the host project carries the paid job, so it can be collected after a reload.
        PendingGeneration pending;
        pending.pad = pad;
        pending.id = id;
        pending.settings = settings;
        session.kitLocked().pending = {pending}; // one generation at a time
        session.setStatusLocked("Generating sample...", StatusKind::loading);
        session.notifyHost();
    }
    workflow.submittedWorker(token, key);
}

void CloudGeneration::poll()
{
    if (!workflow.pollDueWorker())
        return;

    PendingGeneration pending;
    {
        const velto::MutexLock lock(session.mutex());
        if (!session.kitLocked().pending.empty())
            pending = session.kitLocked().pending.front();
    }
    if (pending.id.isEmpty())
        return;

    bool done = false;
    bool invalidSample = false;
    juce::MemoryBlock audio;
    // A poll gives way to a host waiting on the worker (state load, destruction) and to a newer generation;
    // the pending record stays in the kit, so the paid job can be collected later.
    bool interrupted = false;
    const auto token = workflow.pollTokenWorker();
    auto outcome = client.poll(workflow.keyWorker(), pending.id, done, audio, &invalidSample,
                               [this, token, &interrupted]
                               {
                                   interrupted =
                                       interrupted || workflow.shouldYield(token) || worker.stopping();
                                   return interrupted;
                               });
    if (interrupted || !workflow.isCurrent(token) || worker.stopping())
        return;

    // One WavData from here on: its decode, made for the preview, is the one the pad plays once saved.
    const WavData wav(std::move(audio));
    std::shared_ptr<const PreviewAudio> decoded;
    bool undecodable = false;
    if (outcome.wasOk() && done)
    {
        outcome = PreviewPlayer::decode(wav, decoded);
        undecodable = outcome.failed();
    }

    // With retention on, a finished take is in the outtakes folder before it is shown, so a take the user
    // sees is already safe on disk. The file work runs before the lock; a take that is not taken up after all
    // is removed again by the next retention pass.
    juce::File takeFile;
    bool takeKept = false;
    if (outcome.wasOk() && done)
    {
        bool keep = true;
        {
            const velto::MutexLock lock(session.mutex());
            keep = retention.keepLocked();
        }
        if (storage.readPreference(keep).wasOk() && keep)
        {
            takeKept = true;
            storage.retain(wav, takeFile); // a failure is retried and reported by the retention pass
        }
    }

    const velto::MutexLock lock(session.mutex());
    const auto dropTake = [this, &takeFile]
    {
        if (takeFile == juce::File())
            return;
        retention.removeLaterLocked(takeFile);
        retention.requestLocked();
    };
    if (!workflow.isCurrent(token) || worker.stopping())
        return dropTake();

    if (outcome.failed())
    {
        auto details = workflow.detailsLocked();
        details.stage = invalidSample || undecodable ? 2 : 1;
        details.canResume = true;
        session.trackLocked(Analytics::generationError, details);
        workflow.pauseLocked(); // the pending record stays: the user can resume without paying again
        session.setStatusLocked(outcome.getErrorMessage() + resumeHint, StatusKind::error);
        return;
    }

    workflow.polledWorker();
    if (!done)
        return dropTake();

    // Nobody may be editing the pad (the editor closed meanwhile, or another pad is open): the result then
    // waits for the next opening of that pad.
    Pad take = pending.settings;
    auto layer = layerFromPad(pending.settings, wav);
    layer.seed = pending.seed;
    if (isGenerationId(pending.id))
        layer.generationId = pending.id;
    take.layers = {std::move(layer)};
    takes.adoptTakeLocked(pending.pad, std::move(take), decoded, takeKept, takeFile,
                          workflow.detailsLocked());
    session.trackLocked(Analytics::generationReady, workflow.detailsLocked());

    session.kitLocked().pending = {};
    workflow.endLocked();
    session.setStatusLocked("Sample ready to preview.", StatusKind::success);

    retention.requestLocked(); // with retention on, the new candidate goes to the outtakes folder at once
    session.notifyHost();
    worker.enqueue([this] { account.refreshCredits(true); });
}

void CloudGeneration::resume()
{
    worker.enqueue(
        [this]
        {
            if (worker.stopping())
                return;
            juce::String draftId;
            {
                const velto::MutexLock lock(session.mutex());
                if (workflow.busy() || session.kitLocked().pending.empty() || !account.connectedLocked())
                    return;

                const auto& pending = session.kitLocked().pending.front();
                if (auto& details = workflow.detailsLocked(); details.generationId.isEmpty())
                {
                    details.generationId = newGenerationId();
                    details.restored = true;
                    details.trackType = pending.settings.trackType;
                    details.requestedSeconds = (int)pending.settings.seconds;
                }

                // The next pad editor opened for this pad adopts the draft with its result; while another
                // pad is open, the result waits for its pad.
                draftId = takes.openForResultLocked(pending.pad);

                workflow.resumeLocked(pending.pad, account.keyLocked());
                session.setStatusLocked("Retrieving pending generation...", StatusKind::loading);
                session.trackLocked(Analytics::generationResumed, workflow.detailsLocked());
            }
            if (draftId.isNotEmpty())
                takes.prepareAudio(draftId);
        });
}

void CloudGeneration::cancel()
{
    const velto::MutexLock lock(session.mutex());
    cancelLocked();
}

void CloudGeneration::cancelLocked()
{
    const bool hasPending = !session.kitLocked().pending.empty();
    if (!workflow.busy() && !hasPending)
        return;

    auto& details = workflow.detailsLocked();
    if (details.generationId.isEmpty())
    {
        details.generationId = newGenerationId();
        details.restored = hasPending;
        if (hasPending)
        {
            details.trackType = session.kitLocked().pending.front().settings.trackType;
            details.requestedSeconds = (int)session.kitLocked().pending.front().settings.seconds;
        }
    }
    session.trackLocked(Analytics::generationCancelled, details);

    workflow.cancelLocked();
    session.kitLocked().pending = {};
    session.setStatusLocked("Result discarded. An accepted cloud generation may still be charged.",
                            StatusKind::warning);
    session.notifyHost();
}

void CloudGeneration::flushWorkerForHost()
{
    workflow.hostWaits();
    worker.flush();
    workflow.hostDone();
}

void CloudGeneration::describeLocked(EditorView& view) const
{
    view.busy = workflow.busy();
    view.canResume = !view.busy && !session.kitLocked().pending.empty();
    view.generationPad = workflow.padLocked();
}

} // namespace velto
