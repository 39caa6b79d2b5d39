#pragma once

#include "audio/Engine.h"
#include "model/Kit.h"
#include "processor/EditorView.h"
#include "processor/GenerationQueue.h"
#include "processor/GenerationWorkflow.h"
#include "processor/SessionState.h"
#include "processor/TakeDestination.h"
#include "services/StabilityClient.h"
#include "services/Worker.h"
#include "storage/GenerationStorage.h"
#include "storage/OuttakesRetention.h"

#include <juce_core/juce_core.h>

#include <atomic>
#include <cstdint>
#include <vector>

namespace velto
{

class AccountConnection;

// What one generation is asked for: the pad, its settings (prompt, track type, seconds), the seed (0 lets the
// service choose) and where its take goes.
struct GenerationRequest
{
    int pad = -1;
    Pad settings;
    int64_t seed = 0;
    GenerationDestination destination = GenerationDestination::take;
};

// Cloud generation of pads' takes as a queue of jobs (see GenerationQueue): submissions, result polls and
// rate-limited retries on the worker's turns, resuming paid jobs after a failure or a reload, and cancelling
// one or all. Each accepted job's id is kept in the kit until its result is collected, so the host project
// carries it. Requests run without the session's lock and their outcome is committed under it only while
// their job is still queued. A job whose kit was replaced still delivers: its take goes to the outtakes
// folder with its recipe. Takes go up to the drafts through TakeDestination only.
class CloudGeneration
{
public:
    CloudGeneration(SessionState& session, TakeDestination& takes, AccountConnection& account, Worker& worker,
                    StabilityClient& client, GenerationStorage& storage, OuttakesRetention& retention,
                    Engine& engine);

    CloudGeneration(const CloudGeneration&) = delete;
    CloudGeneration& operator=(const CloudGeneration&) = delete;

    // Asks for a take for the open draft `draftId` of `pad`, one job per seed.
    void start(int pad, Pad settings, const juce::String& draftId, const std::vector<int64_t>& seeds = {0});
    // Queues `requests`, all or none; a refusal is the status line's message and nothing is sent.
    juce::Result queue(std::vector<GenerationRequest> requests);
    juce::Result queueLocked(std::vector<GenerationRequest> requests) REQUIRES(session.mutex());
    // Collects every paid job that waits (paused, or carried by a reloaded kit), when connected.
    void resume();
    void cancel();
    void cancelLocked() REQUIRES(session.mutex());
    // A new kit is started: the paid jobs that wait for Resume are let go, with the warning about a possible
    // charge; those in flight go on and deliver to the outtakes folder.
    void dropWaitingForResumeLocked() REQUIRES(session.mutex());
    // Cancels the job numbered `number` (see EditorView::jobs).
    void cancelJob(uint64_t number);
    // Worker thread, on each idle pass: sends what may be sent and polls what is due.
    void poll();

    // At least one job is waiting, submitting or polling.
    bool busy() const noexcept { return inFlight.load(); }
    // A job of the current kit for `pad`, in flight or waiting for Resume, or a paid one the kit carries: the
    // pad's sound and settings stay as they are until it is collected or cancelled.
    bool busyOnLocked(int pad) const REQUIRES(session.mutex());
    // The pad of the oldest job, or -1.
    int padLocked() const REQUIRES(session.mutex());
    // Spacing of result polls (2 s); tests shorten it so that no test waits for seconds.
    void setPollInterval(double milliseconds) noexcept { workflow.setPollInterval(milliseconds); }
    // Whatever runs gives up, as at destruction.
    void supersede() noexcept { workflow.supersede(); }
    // `newKit` is about to become current: unsent jobs go, accepted ones deliver to the outtakes folder,
    // unless the new kit carries them too.
    void kitReplacedLocked(const Kit& newKit) REQUIRES(session.mutex());
    // Waits for the worker as a host does: a result download under way gives way and is repeated later.
    void flushWorkerForHost();
    // Worker thread: the account was disconnected, so polls no longer have a key.
    void forgetKeyWorker() {}

    void describeLocked(EditorView& view) const REQUIRES(session.mutex());

private:
    // One request on the worker: the next submission, else the next due poll; false when none was due.
    bool step();
    void submitJob(uint64_t number);
    void pollJob(uint64_t number);
    // The finished sample of job `number`, with its recipe in its WAV.
    void deliver(uint64_t number, juce::MemoryBlock audio, std::optional<uint32_t> reportedSeed);
    void deliverOrphan(uint64_t number, const WavData& wav);
    // Worker: makes `wav` a layer of the pad (or its one sound, `fill`); false leaves it for a take.
    bool placeOnPad(uint64_t number, const PendingGeneration& job, const Layer& layer);
    void deliverTake(uint64_t number, const PendingGeneration& job, Layer layer,
                     std::shared_ptr<const PreviewAudio> decoded);
    // Asks the worker for another turn, unless one is queued.
    void wake();
    void settleLocked() REQUIRES(session.mutex());
    void forgetPendingLocked(const juce::String& id) REQUIRES(session.mutex());
    bool waitsForResumeLocked() const REQUIRES(session.mutex());

    SessionState& session;
    TakeDestination& takes;
    AccountConnection& account;
    Worker& worker;
    StabilityClient& client;
    GenerationStorage& storage;
    OuttakesRetention& retention;
    Engine& engine;

    GenerationWorkflow workflow;
    GenerationQueue jobs GUARDED_BY(session.mutex());
    std::atomic<bool> inFlight{false};
    std::atomic<bool> turnQueued{false};
};

} // namespace velto
