/*
 * Takes paid sample generations from request to delivered sound. Requests become jobs in a queue
 * guarded by the session lock, and the worker handles them in short turns, each step submitting
 * one waiting job or polling one accepted job. A finished job becomes a take, goes onto a pad, or,
 * if its kit was replaced, is written to the outtakes folder. Network requests run without the
 * lock, so a method finds its job again by number afterwards and treats a missing one as
 * cancelled. Accepted jobs of the current kit are also listed in its pending records, from which
 * resume can rebuild them.
 */
#include "processor/CloudGeneration.h"

#include "processor/AccountConnection.h"
#include "processor/SaveRules.h"
#include "storage/KitCodec.h"
#include "storage/RecipeInfo.h"

#include <algorithm>

namespace velto
{

namespace
{
// Identifies a job in the analytics details. The id the service gives the job is a different one,
// kept in request.id.
juce::String newGenerationId()
{
    return juce::Uuid().toString();
}

// Starts with a space because it is appended to an error message.
constexpr const char* resumeHint = " Use Resume to retrieve this job without generating again.";
constexpr const char* cancelledWarning =
    "Result discarded. An accepted cloud generation may still be charged.";
// A 429 that names no wait is sent again after this long.
constexpr int defaultRetrySeconds = 10;

bool validPad(int pad)
{
    return pad >= 0 && pad < numPads;
}

// The seed a take records: the one the service reported, else the one it was asked for, else unknown.
int64_t recordedSeed(const PendingGeneration& job, std::optional<uint32_t> reported)
{
    if (reported)
        return (int64_t)*reported;
    // A requested seed of 0 counts as unknown. With nothing reported, a request for 42 records 42
    // and a request for 0 records -1; a reported seed wins over both.
    return job.seed > 0 ? job.seed : -1;
}

// A pending record from a kit comes without analytics details, so they are rebuilt from its
// settings under a fresh id and marked as restored. The cast drops any fraction of a second.
Analytics::Details restoredDetails(const PendingGeneration& job)
{
    Analytics::Details details;
    details.generationId = newGenerationId();
    details.restored = true;
    details.trackType = job.settings.trackType;
    details.requestedSeconds = (int)job.settings.seconds;
    return details;
}
} // namespace

CloudGeneration::CloudGeneration(SessionState& sessionState, TakeDestination& takeDestination,
                                 AccountConnection& connection, Worker& sharedWorker,
                                 StabilityClient& stability, GenerationStorage& generationStorage,
                                 OuttakesRetention& outtakes, Engine& sharedEngine)
    : session(sessionState), takes(takeDestination), account(connection), worker(sharedWorker),
      client(stability), storage(generationStorage), retention(outtakes), engine(sharedEngine)
{
}

//==============================================================================
// Asking

void CloudGeneration::start(int pad, Pad settings, const juce::String& draftId,
                            const std::vector<int64_t>& seeds)
{
    settings.layers.clear(); // a submission never carries a sample
    {
        const velto::MutexLock lock(session.mutex());
        // Both cases end without a status message: there is either no draft to take the result or
        // nothing to ask for.
        if (!takes.acceptsTakeLocked(draftId) || seeds.empty())
            return;
        // A second press while the pad's last request is still being sent asks for nothing more.
        const auto& list = jobs.jobs();
        if (std::any_of(list.begin(), list.end(),
                        [pad](const GenerationJob& job)
                        {
                            // Once a job is polling it no longer blocks, so further takes can be
                            // asked for on the same pad while earlier ones are generated. Orphaned
                            // jobs belong to a replaced kit and do not count.
                            return !job.orphaned && job.request.pad == pad &&
                                   (job.stage == GenerationJob::Stage::waiting ||
                                    job.stage == GenerationJob::Stage::submitting);
                        }))
            return;
        std::vector<GenerationRequest> requests;
        // One job per seed with the same settings: three seeds give three separate takes for the
        // pad.
        for (const auto seed : seeds)
            requests.push_back({pad, settings, seed, GenerationDestination::take});
        if (queueLocked(std::move(requests)).failed())
            return;
        // Reached only when the whole batch was queued, so a refused request does not announce a
        // start.
        takes.generationStartingLocked();
    }
}

juce::Result CloudGeneration::queue(std::vector<GenerationRequest> requests)
{
    const velto::MutexLock lock(session.mutex());
    return queueLocked(std::move(requests));
}

// Takes the batch whole or not at all. Every request is checked before the first job is added, so
// a refusal leaves the queue as it was. The reason goes both to the status line and to the caller
// through the result.
juce::Result CloudGeneration::queueLocked(std::vector<GenerationRequest> requests)
{
    const auto refuse = [this](const juce::String& message) REQUIRES(session.mutex())
    {
        session.setStatusLocked(message, StatusKind::error);
        return juce::Result::fail(message);
    };
    if (requests.empty())
        return juce::Result::ok();
    // Comes before the size and settings checks: while something waits for Resume, no new paid
    // work is accepted. It is shown as a warning, so it does not go through refuse.
    if (waitsForResumeLocked())
    {
        session.setStatusLocked("Resume or cancel the pending generation first.", StatusKind::warning);
        return juce::Result::fail("Resume or cancel the pending generation first.");
    }
    // Counts the whole batch: with 14 jobs queued, 2 more fit and 3 are refused together.
    if (jobs.size() + (int)requests.size() > GenerationQueue::maxJobs)
        return refuse("At most 16 generations can be queued at a time.");
    for (auto& request : requests)
    {
        // start has done this already, but queue takes requests directly, so samples are stripped
        // here for both. It happens before the pad check, which then sees the settings as they
        // will be sent.
        request.settings.layers.clear();
        if (auto seed = StabilityClient::validateSeed(request.seed); seed.failed())
            return refuse(seed.getErrorMessage());
        if (auto checked = session.checkPadLocked(request.pad, request.settings); checked.failed())
            return refuse(checked.getErrorMessage());
    }

    for (auto& request : requests)
    {
        // The job has no service id yet; submitJob fills it in once the service has accepted the
        // request.
        PendingGeneration job;
        job.pad = request.pad;
        job.seed = request.seed;
        job.destination = request.destination;
        job.settings = std::move(request.settings);
        jobs.add(std::move(job), {});
    }
    session.setStatusLocked("Submitting sample...", StatusKind::loading);
    settleLocked();
    wake();
    return juce::Result::ok();
}

//==============================================================================
// The worker's turns

void CloudGeneration::wake()
{
    // exchange returns the old value, so only the call that finds the flag clear queues a turn.
    // Any number of calls before that turn runs add up to one.
    if (turnQueued.exchange(true))
        return;
    worker.enqueue(
        [this]
        {
            // Cleared before polling, not after, so that a wake arriving during the turn queues
            // another one instead of being lost. The wake at the end of poll depends on this too.
            turnQueued = false;
            poll();
        });
}

void CloudGeneration::poll()
{
    // A few requests a turn, so that the worker's other jobs never wait behind sixteen downloads.
    for (int turn = 0; turn < GenerationQueue::maxActive; ++turn)
        if (worker.stopping() || !step())
            return;
    wake(); // more may be due: another turn, behind the worker's other jobs
}

bool CloudGeneration::step()
{
    // 0 stands for no job here, so job numbers must not be 0. Numbers leave the locked block
    // rather than pointers, because a cancel can remove the job before it is looked up again.
    uint64_t submission = 0, due = 0;
    {
        const velto::MutexLock lock(session.mutex());
        const auto now = GenerationWorkflow::now();
        // Submissions go first: a job is polled in this step only if none is due to be sent.
        if (auto* job = jobs.nextSubmission(now))
            submission = job->number;
        else if (auto* polled = jobs.nextPoll(now))
            due = polled->number;
    }
    if (submission != 0)
        submitJob(submission);
    else if (due != 0)
        pollJob(due);
    return submission != 0 || due != 0;
}

void CloudGeneration::submitJob(uint64_t number)
{
    juce::String key;
    PendingGeneration request;
    std::shared_ptr<std::atomic<bool>> dropped;
    // Taken before any other work, so that a change of token at any later point makes this
    // attempt's result be dropped.
    const auto token = workflow.tokenNow();
    {
        const velto::MutexLock lock(session.mutex());
        auto* job = jobs.find(number);
        // The lock was released since step chose this job, so it may have been cancelled.
        if (job == nullptr || job->stage != GenerationJob::Stage::waiting)
            return;
        retention.requestLocked();

        // queueLocked checked the pad already, but the job may have waited behind others or
        // through a rate limit, and the kit can have changed. The account key is first checked
        // here, right before it is used.
        auto checked = session.checkPadLocked(job->request.pad, job->request.settings);
        if (checked.wasOk())
            checked = StabilityClient::validateSubmission(account.keyLocked(), job->request.settings);
        if (checked.failed())
        {
            session.setStatusLocked(checked.getErrorMessage(), StatusKind::error);
            jobs.remove(number);
            settleLocked();
            return;
        }

        // Set before the lock is released: start then still counts the job as being sent, and
        // cancelJob knows that a charge is possible.
        job->stage = GenerationJob::Stage::submitting;
        // A job sent again after a rate limit has its details already, so it is tracked as started
        // just once.
        if (job->details.generationId.isEmpty())
        {
            job->details.generationId = newGenerationId();
            job->details.trackType = job->request.settings.trackType;
            job->details.requestedSeconds = (int)job->request.settings.seconds;
            session.trackLocked(Analytics::generationStarted, job->details);
        }
        // Copied out because the job can be removed while the request runs. The dropped flag is
        // shared rather than copied, so the running request can still see it change.
        key = account.keyLocked();
        request = job->request;
        dropped = job->dropped;
    }

    Submission submission;
    const auto cancelled = [this, token, dropped]
    { return dropped->load() || !workflow.isCurrent(token) || worker.stopping(); };
    // Stands as the result if the job was cancelled before the request could go out.
    auto submitted = juce::Result::fail("The generation was cancelled.");
    if (!cancelled())
        submitted = client.submit(key, request.settings, request.seed, submission, cancelled);
    account.refreshCredits(true);

    const velto::MutexLock lock(session.mutex());
    auto* job = jobs.find(number);
    // A cancel already warned that an accepted job may still be charged.
    if (job == nullptr || !workflow.isCurrent(token) || worker.stopping())
        return;

    // Handled before the general failure below, which would remove the job from the queue.
    if (submission.outcome == Submission::Outcome::rateLimited)
    {
        // Refused before any charge: the same job is sent again once the wait is over.
        const int wait = submission.retryAfterSeconds.value_or(defaultRetrySeconds);
        job->stage = GenerationJob::Stage::waiting;
        // dueMs is in milliseconds: with no wait named by the service, the 10 second default puts
        // it 10000 ms from now.
        job->dueMs = GenerationWorkflow::now() + wait * 1000.0;
        session.setStatusLocked("Stability asked to wait: the generation is sent again in " +
                                    juce::String(wait) + (wait == 1 ? " second." : " seconds."),
                                StatusKind::warning);
        return;
    }
    if (submitted.failed())
    {
        // A copy, since the job is about to be removed. In the error events of this code, stage 0
        // is a failed submission, 1 a failed poll and 2 a result that cannot be used as a sample.
        // Only stage 0 cannot be resumed, as there is no accepted job to collect.
        auto details = job->details;
        details.stage = 0;
        details.canResume = false;
        session.trackLocked(Analytics::generationError, details);
        jobs.remove(number);
        settleLocked();
        session.setStatusLocked(submitted.getErrorMessage(), StatusKind::error);
        return;
    }

    // From here on the host project carries the paid job, so it can be collected after a reload.
    job->request.id = submission.generationId;
    job->stage = GenerationJob::Stage::polling;
    job->dueMs = GenerationWorkflow::now() + workflow.pollInterval();
    // An orphan's kit has been replaced while it was being sent. Listing it here would put it on a
    // pad of the new kit that never asked for it, so it lives in the queue alone.
    if (!job->orphaned)
        session.kitLocked().pending.push_back(job->request);
    session.setStatusLocked("Generating sample...", StatusKind::loading);
    session.notifyHost();
}

void CloudGeneration::pollJob(uint64_t number)
{
    juce::String key;
    PendingGeneration request;
    std::shared_ptr<std::atomic<bool>> dropped;
    const auto token = workflow.tokenNow();
    {
        const velto::MutexLock lock(session.mutex());
        auto* job = jobs.find(number);
        // A cancel or a new kit may have removed or paused the job since step picked it.
        if (job == nullptr || job->stage != GenerationJob::Stage::polling)
            return;
        // Until this poll ends, the job is not due again.
        job->dueMs = GenerationWorkflow::now() + workflow.pollInterval();
        key = account.keyLocked();
        request = job->request;
        dropped = job->dropped;
    }

    // A poll gives way to a host waiting on the worker (state load, destruction) and to a cancel; the pending
    // record stays in the kit, so the paid job can be collected later.
    bool interrupted = false;
    PolledResult result;
    auto outcome = client.poll(key, request.id, result,
                               [this, token, dropped, &interrupted]
                               {
                                   // Once true it stays true. The host's wait may be over by the
                                   // time the client returns, and the check after the call must
                                   // still know that the request was cut short.
                                   interrupted = interrupted || dropped->load() ||
                                                 workflow.shouldYield(token) || worker.stopping();
                                   return interrupted;
                               });
    // The outcome is ignored here, because an interrupted request may report a failure that says
    // nothing about the job. The job stays in the polling stage and falls due again at the time
    // set above.
    if (interrupted || !workflow.isCurrent(token) || worker.stopping())
        return;

    // deliver takes the session lock itself, so it has to be called before this method does.
    if (outcome.wasOk() && result.done)
        return deliver(number, std::move(result.audio), result.seed);

    const velto::MutexLock lock(session.mutex());
    auto* job = jobs.find(number);
    if (job == nullptr)
        return;
    // A poll that succeeded without being done changes nothing: the job keeps the due time set
    // before the request.
    if (outcome.failed())
    {
        auto details = job->details;
        details.stage = result.invalidSample ? 2 : 1;
        details.canResume = true;
        session.trackLocked(Analytics::generationError, details);
        job->stage = GenerationJob::Stage::paused; // the pending record stays: resumed without paying again
        settleLocked();
        session.setStatusLocked(outcome.getErrorMessage() + resumeHint, StatusKind::error);
    }
}

//==============================================================================
// Delivering

void CloudGeneration::deliver(uint64_t number, juce::MemoryBlock audio, std::optional<uint32_t> reportedSeed)
{
    // Copied out under a short lock, so that tagging and decoding do not block the rest of the
    // processor.
    PendingGeneration request;
    bool orphaned = false;
    {
        const velto::MutexLock lock(session.mutex());
        auto* job = jobs.find(number);
        if (job == nullptr)
            return;
        request = job->request;
        orphaned = job->orphaned;
    }

    // The take carries its recipe in its own WAV, so every file made of it (outtakes, exports) has it.
    auto layer = layerFromPad(request.settings, {});
    layer.seed = recordedSeed(request, reportedSeed);
    // An id that does not have the expected form is not recorded, and the recipe below takes over
    // the same value.
    if (isGenerationId(request.id))
        layer.generationId = request.id;
    SampleRecipe recipe;
    recipe.prompt = request.settings.prompt;
    // An unknown seed is -1 and is left out of the recipe; the cast would turn it into 4294967295,
    // which looks like a real seed.
    if (layer.seed >= 0)
        recipe.seed = (uint32_t)layer.seed;
    recipe.generationId = layer.generationId;
    recipe.trackType = trackTypeName(request.settings.trackType);
    recipe.seconds = request.settings.seconds;
    recipe.date = juce::Time::getCurrentTime();
    juce::MemoryBlock tagged;
    // If the recipe cannot be added, the audio is used as it arrived rather than losing a paid
    // take. The condition is evaluated before either buffer is moved.
    const WavData wav(addRecipeInfo(audio, recipe, tagged).wasOk() ? std::move(tagged) : std::move(audio));
    layer.wav = wav;

    // An orphan needs no preview, so it leaves before the decoding.
    if (orphaned)
        return deliverOrphan(number, wav);

    // One WavData from here on: its decode, made for the preview, is the one the pad plays once saved.
    std::shared_ptr<const PreviewAudio> decoded;
    // A result that cannot be decoded pauses the job instead of removing it. Its pending record
    // stays in the kit, so Resume can fetch the audio again.
    if (auto decodedOk = PreviewPlayer::decode(wav, decoded); decodedOk.failed())
    {
        const velto::MutexLock lock(session.mutex());
        if (auto* job = jobs.find(number))
        {
            auto details = job->details;
            details.stage = 2;
            details.canResume = true;
            session.trackLocked(Analytics::generationError, details);
            job->stage = GenerationJob::Stage::paused;
            settleLocked();
            session.setStatusLocked(decodedOk.getErrorMessage() + resumeHint, StatusKind::error);
        }
        return;
    }

    // placeOnPad returns false when the pad cannot take the sound, and the result then falls
    // through to become a take. The layer is passed by const reference there, so it is still whole
    // when it is moved below.
    if (request.destination != GenerationDestination::take && placeOnPad(number, request, layer))
        return;
    deliverTake(number, request, std::move(layer), std::move(decoded));
}

void CloudGeneration::deliverOrphan(uint64_t number, const WavData& wav)
{
    // Its kit is gone, but the take is paid for: it goes to the outtakes folder whatever the retention
    // choice.
    juce::File file;
    // Written before the lock is taken, so a cancel can come in between; the missing job below
    // reveals that.
    const auto kept = storage.retain(wav.bytes(), file);

    const velto::MutexLock lock(session.mutex());
    auto* job = jobs.find(number);
    if (job == nullptr)
    {
        if (kept.wasOk())
            file.deleteFile(); // cancelled meanwhile: the user let it go
        return;
    }
    if (kept.failed())
    {
        // The job stays in the queue, so Resume polls it once more and tries the write again.
        job->stage = GenerationJob::Stage::paused;
        settleLocked();
        session.setStatusLocked(kept.getErrorMessage() + resumeHint, StatusKind::error);
        return;
    }
    session.trackLocked(Analytics::generationReady, job->details);
    jobs.remove(number);
    settleLocked();
    session.setStatusLocked("A generation for the replaced kit was saved in the Outtakes folder: " +
                                file.getFullPathName(),
                            StatusKind::success);
    // Queued instead of called directly, because the session lock is still held here.
    worker.enqueue([this] { account.refreshCredits(true); });
}

// Returns true when the job is dealt with, a cancelled one included, and false when the result
// should become a take. The change is made on a copy of the kit, which the engine must accept
// before the pad moves into the session's kit. A refusal at any step before that leaves the
// session's kit as it was.
bool CloudGeneration::placeOnPad(uint64_t number, const PendingGeneration& request, const Layer& layer)
{
    Kit edited;
    {
        const velto::MutexLock lock(session.mutex());
        if (jobs.find(number) == nullptr || !validPad(request.pad))
            return true; // cancelled: nothing to place
        edited = session.kitLocked();
        auto& pad = edited.pads[(size_t)request.pad];
        if (request.destination == GenerationDestination::fill)
        {
            if (!pad.isEmpty())
                return false; // the pad got a sound meanwhile: the result is a take
            // A title the pad already has is kept, while prompt, track type and length are
            // replaced so that they describe the new sound.
            if (pad.title.isEmpty())
                pad.title = titleFromPrompt(request.settings.prompt);
            pad.prompt = request.settings.prompt;
            pad.trackType = request.settings.trackType;
            pad.seconds = request.settings.seconds;
        }
        else if (pad.layers.size() >= (size_t)limits::maxLayers)
        {
            return false;
        }
        // For a layer added to an empty, untitled pad; a fill has settled its title above.
        if (pad.isEmpty() && pad.title.isEmpty())
            pad.title = titleFromPrompt(request.settings.prompt);
        pad.layers.push_back(layer);
        // Checks the result as a whole, both the pad with its new layer and the growth from the
        // current kit to the edited one.
        if (session.checkPadLocked(request.pad, pad).failed() ||
            checkKitGrowth(session.kitLocked(), edited).failed())
            return false;
    }
    // Decoding for the engine is the slow part, so it runs without the lock. Only the worker changes the
    // kit's samples, and this is the worker, so the pad is as it was when the outcome is committed.
    if (engine.publish(edited).failed())
        return false;

    const velto::MutexLock lock(session.mutex());
    auto* job = jobs.find(number);
    if (job == nullptr)
    {
        auto current = session.kitLocked();
        engine.publish(current); // cancelled meanwhile: the engine plays the kit as it is
        return true;
    }
    session.trackLocked(Analytics::generationReady, job->details);
    // Moves back the one pad, not the whole copy, so that changes made elsewhere in the kit while
    // the lock was released are kept.
    session.kitLocked().pads[(size_t)request.pad] = std::move(edited.pads[(size_t)request.pad]);
    // Done under the same lock as the pad change, so whoever takes the lock next does not find the
    // job both delivered and pending.
    forgetPendingLocked(request.id);
    jobs.remove(number);
    settleLocked();
    session.changedLocked();
    // Pads are counted from 0 in the code and from 1 in messages: index 0 is shown as pad 1.
    session.setStatusLocked((request.destination == GenerationDestination::fill
                                 ? "Generated sound loaded onto pad "
                                 : "Generated layer added to pad ") +
                                juce::String(request.pad + 1) + ".",
                            StatusKind::success);
    session.notifyHost();
    worker.enqueue([this] { account.refreshCredits(true); });
    return true;
}

void CloudGeneration::deliverTake(uint64_t number, const PendingGeneration& request, Layer layer,
                                  std::shared_ptr<const PreviewAudio> decoded)
{
    // With retention on, a finished take is in the outtakes folder before it is shown, so a take the user
    // sees is already safe on disk. The file work runs before the lock; a take that is not taken up after all
    // is removed again by the next retention pass.
    juce::File takeFile;
    bool takeKept = false;
    bool keep = true;
    {
        const velto::MutexLock lock(session.mutex());
        keep = retention.keepLocked();
    }
    // If the preference cannot be read, nothing is written at this point.
    if (storage.readPreference(keep).wasOk() && keep)
    {
        // Says that retention applied to this take, not that the write worked; it is set before
        // the write and stays set if that fails.
        takeKept = true;
        storage.retain(layer.wav.bytes(),
                       takeFile); // a failure is retried and reported by the retention pass
    }

    const velto::MutexLock lock(session.mutex());
    auto* job = jobs.find(number);
    if (job == nullptr || worker.stopping())
    {
        // A default File means nothing was written. Otherwise the file now belongs to no take, and
        // the retention pass is asked to remove it.
        if (takeFile != juce::File())
        {
            retention.removeLaterLocked(takeFile);
            retention.requestLocked();
        }
        return;
    }

    // Nobody may be editing the pad (the editor closed meanwhile, or another pad is open): the result then
    // waits for the next opening of that pad.
    Pad take = request.settings;
    // The settings were queued without layers, so the generated sound becomes the take's one
    // layer.
    take.layers = {std::move(layer)};
    const auto details = job->details;
    takes.adoptTakeLocked(request.pad, std::move(take), decoded, takeKept, takeFile, details);
    session.trackLocked(Analytics::generationReady, details);

    forgetPendingLocked(request.id);
    jobs.remove(number);
    settleLocked();
    session.setStatusLocked("Sample ready to preview.", StatusKind::success);

    retention.requestLocked(); // with retention on, the new candidate goes to the outtakes folder at once
    session.notifyHost();
    worker.enqueue([this] { account.refreshCredits(true); });
}

//==============================================================================
// Resuming and cancelling

void CloudGeneration::resume()
{
    // Runs on the worker, where jobs are also sent and polled, and checks the connection when its
    // turn comes rather than at the time of the call.
    worker.enqueue(
        [this]
        {
            if (worker.stopping())
                return;
            std::vector<juce::String> draftIds;
            {
                const velto::MutexLock lock(session.mutex());
                if (!account.connectedLocked())
                    return;
                int resumed = 0;
                const auto now = GenerationWorkflow::now();
                // Pending records without a job, such as those of a reloaded kit, become accepted
                // jobs that are due at once. Records beyond the queue's limit stay in the kit and
                // can be picked up by a later resume.
                for (const auto& pending : session.kitLocked().pending)
                    if (pending.exists() && jobs.findById(pending.id) == nullptr &&
                        jobs.size() < GenerationQueue::maxJobs)
                    {
                        const auto number = jobs.addAccepted(pending, now, false);
                        jobs.find(number)->details = restoredDetails(pending);
                        session.trackLocked(Analytics::generationResumed, jobs.find(number)->details);
                        ++resumed;
                    }
                for (const auto& job : jobs.jobs())
                    if (job.stage == GenerationJob::Stage::paused)
                    {
                        // The loop's reference is const, so the job is looked up by number to be
                        // changed. Its due time is set to now, since the old one dates from before
                        // the pause.
                        auto* paused = jobs.find(job.number);
                        paused->stage = GenerationJob::Stage::polling;
                        paused->dueMs = now;
                        session.trackLocked(Analytics::generationResumed, paused->details);
                        ++resumed;
                    }
                if (resumed == 0)
                    return;

                // The next pad editor opened for a job's pad adopts the draft with its result; while another
                // pad is open, the result waits for its pad.
                for (const auto& job : jobs.jobs())
                    if (!job.orphaned && job.request.destination == GenerationDestination::take)
                    {
                        // The break below ends the loop at the first take job of this kit, so one
                        // resume asks for at most one draft.
                        const auto draftId = takes.openForResultLocked(job.request.pad);
                        if (draftId.isNotEmpty() &&
                            std::find(draftIds.begin(), draftIds.end(), draftId) == draftIds.end())
                            draftIds.push_back(draftId);
                        break;
                    }
                session.setStatusLocked(resumed == 1 ? juce::String("Retrieving pending generation...")
                                                     : "Retrieving " + juce::String(resumed) +
                                                           " pending generations...",
                                        StatusKind::loading);
                settleLocked();
            }
            // Runs after the lock is released, on ids copied out while it was held.
            for (const auto& draftId : draftIds)
                takes.prepareAudio(draftId);
            wake();
        });
}

void CloudGeneration::cancel()
{
    const velto::MutexLock lock(session.mutex());
    cancelLocked();
}

void CloudGeneration::cancelLocked()
{
    auto& kit = session.kitLocked();
    // With nothing to cancel, the current status is left alone and no charge warning appears.
    if (jobs.size() == 0 && kit.pending.empty())
        return;

    for (const auto& job : jobs.jobs())
        session.trackLocked(Analytics::generationCancelled, job.details);
    // Records that wait for Resume have no job and are tracked with rebuilt details; those with a
    // job were counted by the loop above. This must come before the queue is emptied, or every
    // record would look jobless and be counted twice.
    for (const auto& pending : kit.pending)
        if (jobs.findById(pending.id) == nullptr)
            session.trackLocked(Analytics::generationCancelled, restoredDetails(pending));
    // Takes the front job until none is left, because removing from the list inside a loop over it
    // would upset the loop.
    while (jobs.size() > 0)
        jobs.remove(jobs.jobs().front().number);
    kit.pending = {};
    settleLocked();
    session.setStatusLocked(cancelledWarning, StatusKind::warning);
    session.notifyHost();
}

// Lets go of whatever waits for Resume, both pending records without a job and paused jobs, while
// jobs being sent or polled carry on. The pending list is dealt with first, because a waiting
// record is recognised by looking at its job; the paused jobs are removed from the queue last.
void CloudGeneration::dropWaitingForResumeLocked()
{
    auto& kit = session.kitLocked();
    bool dropped = false;
    for (const auto& pending : kit.pending)
        if (const auto* job = jobs.findById(pending.id);
            job == nullptr || job->stage == GenerationJob::Stage::paused)
        {
            session.trackLocked(Analytics::generationCancelled,
                                job != nullptr ? job->details : restoredDetails(pending));
            dropped = true;
        }
    // Uses the same test as the loop above, so the records erased are exactly those that were
    // tracked as cancelled.
    kit.pending.erase(std::remove_if(kit.pending.begin(), kit.pending.end(),
                                     [this](const PendingGeneration& pending) REQUIRES(session.mutex())
                                     {
                                         const auto* job = jobs.findById(pending.id);
                                         return job == nullptr || job->stage == GenerationJob::Stage::paused;
                                     }),
                      kit.pending.end());
    // The numbers are collected first, so that the removal does not change the list being walked.
    std::vector<uint64_t> paused;
    for (const auto& job : jobs.jobs())
        if (job.stage == GenerationJob::Stage::paused)
            paused.push_back(job.number);
    for (const auto number : paused)
    {
        // A paused job of this kit was tracked through its pending record above. An orphan is not
        // expected on that list, so it is tracked here.
        if (jobs.find(number)->orphaned)
            session.trackLocked(Analytics::generationCancelled, jobs.find(number)->details);
        jobs.remove(number);
        dropped = true;
    }
    if (!dropped)
        return;
    settleLocked();
    session.setStatusLocked(cancelledWarning, StatusKind::warning);
    session.notifyHost();
}

void CloudGeneration::cancelJob(uint64_t number)
{
    const velto::MutexLock lock(session.mutex());
    auto* job = jobs.find(number);
    if (job == nullptr)
        return;
    // Read before the job is removed. A waiting job has not been accepted, even if a rate limit
    // sent it back, so cancelling it needs no warning about a charge.
    const bool sent = job->stage != GenerationJob::Stage::waiting;
    session.trackLocked(Analytics::generationCancelled, job->details);
    // Copied because the job pointer is no longer valid after the removal. For a job that was not
    // accepted the id is empty, and there is no record of it to forget.
    const auto id = job->request.id;
    jobs.remove(number);
    forgetPendingLocked(id);
    settleLocked();
    session.setStatusLocked(sent ? cancelledWarning : "Generation cancelled.",
                            sent ? StatusKind::warning : StatusKind::info);
    session.notifyHost();
}

void CloudGeneration::kitReplacedLocked(const Kit& newKit)
{
    jobs.kitReplaced();
    // A job the new kit carries too (a host restoring the state it just saved) belongs to the new kit.
    // The others it carries wait for Resume (the processor resumes them once it is connected).
    for (const auto& pending : newKit.pending)
    {
        // Both id and pad must match before a running job is taken back by the new kit; it then
        // goes on without a pause.
        if (auto* job = jobs.findById(pending.id); job != nullptr && pending.pad == job->request.pad)
        {
            job->orphaned = false;
            continue;
        }
        if (!pending.exists())
            continue;
        // The due time of 0 has no effect while the job is paused, since resume sets a new one.
        auto* carried = jobs.find(jobs.addAccepted(pending, 0.0, false));
        carried->stage = GenerationJob::Stage::paused;
        carried->details = restoredDetails(pending);
    }
    settleLocked();
}

void CloudGeneration::flushWorkerForHost()
{
    // The wait is announced before the flush, so that a poll in progress gives way and the host is
    // not held up by a long download. hostDone ends this afterwards, so that later polls run their
    // course. The caller must not hold the session lock: the jobs being waited for take it
    // themselves.
    workflow.hostWaits();
    worker.flush();
    workflow.hostDone();
}

//==============================================================================
// What the rest of the processor sees

void CloudGeneration::settleLocked()
{
    // inFlight is a copy and does not follow the queue by itself, so code that adds, removes,
    // pauses or resumes jobs has to call this before it releases the lock.
    inFlight = jobs.busy();
}

void CloudGeneration::forgetPendingLocked(const juce::String& id)
{
    auto& pending = session.kitLocked().pending;
    // An id that is not in the list changes nothing.
    pending.erase(std::remove_if(pending.begin(), pending.end(),
                                 [&id](const PendingGeneration& entry) { return entry.id == id; }),
                  pending.end());
}

bool CloudGeneration::waitsForResumeLocked() const
{
    if (jobs.paused())
        return true;
    const auto& pending = session.kitLocked().pending;
    // A record without a job also waits for Resume, as after a reload. The const_cast is there
    // because findById is not const; the result is only compared with null.
    return std::any_of(pending.begin(), pending.end(),
                       [this](const PendingGeneration& entry) REQUIRES(session.mutex())
                       { return const_cast<GenerationQueue&>(jobs).findById(entry.id) == nullptr; });
}

bool CloudGeneration::busyOnLocked(int pad) const
{
    // Both are needed: a job that is still waiting has no pending record yet, and a record that
    // waits for Resume may have no job.
    return jobs.hasJobFor(pad) || session.kitLocked().pendingOn(pad);
}

int CloudGeneration::padLocked() const
{
    // The first job of the current kit decides: with jobs for pads 4 and 7 in that order, the
    // answer is 4. Without any such job it is -1.
    for (const auto& job : jobs.jobs())
        if (!job.orphaned)
            return job.request.pad;
    return -1;
}

void CloudGeneration::describeLocked(EditorView& view) const
{
    view.busy = jobs.busy();
    view.canResume = waitsForResumeLocked();
    view.generationPad = padLocked();
    for (const auto& job : jobs.jobs())
    {
        EditorView::Job shown;
        shown.number = job.number;
        // An orphan's pad number refers to the replaced kit, so it is shown without a pad.
        shown.pad = job.orphaned ? -1 : job.request.pad;
        // The last branch catches everything not named before it, so a new stage would be shown as
        // paused until it gets a branch of its own.
        shown.stage = job.stage == GenerationJob::Stage::waiting      ? "waiting"
                      : job.stage == GenerationJob::Stage::submitting ? "submitting"
                      : job.stage == GenerationJob::Stage::polling    ? "generating"
                                                                      : "paused";
        shown.seed = job.request.seed;
        shown.destination = job.request.destination;
        shown.prompt = job.request.settings.prompt;
        view.jobs.push_back(std::move(shown));
    }
}

} // namespace velto
