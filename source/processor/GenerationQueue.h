#pragma once

#include "model/Kit.h"
#include "services/Analytics.h"

#include <juce_core/juce_core.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

namespace velto
{

// One generation asked for: its pad, settings, seed and where its take goes. `request.id` is empty until the
// service accepts it. A plain record kept by `GenerationQueue`.
struct GenerationJob
{
    enum class Stage
    {
        waiting,    // not yet sent (a rate-limited one waits for `dueMs`)
        submitting, // its submission is under way
        polling,    // accepted and paid for: its result is polled at `dueMs`
        paused      // accepted, but a retrieval failed: it waits for Resume
    };

    uint64_t number = 0; // the queue's own name for it, never reused
    PendingGeneration request;
    Stage stage = Stage::waiting;
    // Its kit was replaced: the take goes to the outtakes folder, never onto a pad of the new kit.
    bool orphaned = false;
    double dueMs = 0.0;
    Analytics::Details details;
    // Set when the job is cancelled or its kit replaced before it was accepted: its request gives up.
    std::shared_ptr<std::atomic<bool>> dropped = std::make_shared<std::atomic<bool>>(false);

    bool inFlight() const { return stage != Stage::paused; }
    bool active() const { return stage == Stage::submitting || stage == Stage::polling; }
};

// The instance's generations: up to 16 queued or pending, of which up to 4 are submitted and polled at a
// time while the rest wait. Decides which job's request comes next; the requests and the kit's pending
// records stay with the owner, whose lock guards this.
class GenerationQueue
{
public:
    static constexpr int maxJobs = limits::maxPending;
    static constexpr int maxActive = 4;

    const std::vector<GenerationJob>& jobs() const noexcept { return list; }
    int size() const noexcept { return (int)list.size(); }
    // At least one job is waiting, submitting or polling.
    bool busy() const noexcept;
    // A job of the current kit for `pad`, in any stage.
    bool hasJobFor(int pad) const noexcept;
    bool paused() const noexcept;

    // Queues a job to be submitted at once; returns its number.
    uint64_t add(PendingGeneration request, const Analytics::Details& details);
    // Adds an accepted job (a resumed one) to be polled at `dueMs`.
    uint64_t addAccepted(PendingGeneration request, double dueMs, bool orphaned);
    GenerationJob* find(uint64_t number) noexcept;
    GenerationJob* findById(const juce::String& id) noexcept;
    void remove(uint64_t number);

    // The oldest waiting job that may be sent at `nowMs`, while fewer than four are active; null when none.
    GenerationJob* nextSubmission(double nowMs) noexcept;
    // The oldest polling job whose poll is due at `nowMs`; null when none.
    GenerationJob* nextPoll(double nowMs) noexcept;

    // Another kit became current: jobs not yet sent go (nothing was paid), the others are orphaned.
    void kitReplaced();

private:
    std::vector<GenerationJob> list;
    uint64_t lastNumber = 0;
};

} // namespace velto
