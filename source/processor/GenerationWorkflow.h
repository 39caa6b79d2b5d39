#pragma once

#include "services/Analytics.h"

#include <juce_core/juce_core.h>

#include <atomic>
#include <cstdint>

namespace velto
{

// One cloud generation at a time: whether one runs and for which pad, the epoch that makes the late outcome
// of a superseded job stale, the result polls' schedule and the key they use, and the generation's analytics
// details. `busy`, the epoch and the host's waiting are safe from any thread; members ending in "Locked" are
// called with the owner's lock held, and those ending in "Worker" on the owner's worker thread only. The
// requests themselves, the kit's pending record and the pad draft stay with the owner.
class GenerationWorkflow
{
public:
    bool busy() const noexcept { return running.load(); }
    // False once the job that got `token` was superseded: cancelled, replaced, or its kit replaced.
    bool isCurrent(uint64_t token) const noexcept { return epoch.load() == token; }
    // Makes whatever runs stale.
    void supersede() noexcept { ++epoch; }
    // The token of whatever runs now, for requests that only the next `supersede` makes stale.
    uint64_t tokenNow() const noexcept { return epoch.load(); }

    // A host call waits for the worker (a state load, destruction): a running request gives way to it.
    void hostWaits() noexcept { ++waiting; }
    void hostDone() noexcept { --waiting; }
    // True when a request of the job that got `token` should give up.
    bool shouldYield(uint64_t token) const noexcept { return !isCurrent(token) || waiting.load() > 0; }

    // Spacing of result polls (2 s); tests shorten it so that no test waits for seconds.
    void setPollInterval(double milliseconds) noexcept { pollIntervalMs = milliseconds; }
    double pollInterval() const noexcept { return pollIntervalMs.load(); }
    static double now();

    int padLocked() const noexcept { return pad; }
    Analytics::Details& detailsLocked() noexcept { return details; }

    // A submission for `forPad` starts, with fresh analytics details; returns its token.
    uint64_t startLocked(int forPad);
    // The job ended with nothing left to collect, or was given up.
    void endLocked() noexcept;
    // A poll failed: nothing runs, but the pad keeps its pending job, which can be resumed.
    void pauseLocked() noexcept { running = false; }
    // The user cancelled: whatever runs is stale and nothing is pending.
    void cancelLocked() noexcept;
    // Another kit became current; `pendingPad` is the pad of its pending generation, or -1.
    void kitReplacedLocked(int pendingPad);
    // A pending job is collected again with `key`, polled at once; returns the token its polls carry.
    uint64_t resumeLocked(int forPad, const juce::String& key);

    // The service accepted the job of `token`: its result is polled with `key` after one interval.
    void submittedWorker(uint64_t token, const juce::String& key);
    // A running, current job whose next poll is due.
    bool pollDueWorker() const;
    uint64_t pollTokenWorker() const noexcept { return pollToken; }
    const juce::String& keyWorker() const noexcept { return pendingKey; }
    // A poll answered "in progress": the next one after an interval.
    void polledWorker();
    void forgetKeyWorker() { pendingKey.clear(); }

private:
    std::atomic<bool> running{false};
    std::atomic<uint64_t> epoch{0};
    std::atomic<int> waiting{0};
    std::atomic<double> pollIntervalMs{2000.0};

    int pad = -1;
    Analytics::Details details;

    juce::String pendingKey;
    uint64_t pollToken = 0;
    double nextPollMs = 0.0;
};

} // namespace velto
