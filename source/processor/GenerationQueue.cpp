/*
 * Keeps the jobs in one list in the order they were added, and picks the next request by scanning
 * it against the caller's clock. Jobs move between stages through the pointers handed out here;
 * these point into the list, so they must not be kept across an add or a removal.
 */
#include "processor/GenerationQueue.h"

#include <algorithm>

namespace velto
{

// Paused jobs do not count, so a queue holding nothing else is not busy.
bool GenerationQueue::busy() const noexcept
{
    return std::any_of(list.begin(), list.end(), [](const GenerationJob& job) { return job.inFlight(); });
}

bool GenerationQueue::hasJobFor(int pad) const noexcept
{
    return std::any_of(list.begin(), list.end(),
                       [pad](const GenerationJob& job) { return !job.orphaned && job.request.pad == pad; });
}

bool GenerationQueue::paused() const noexcept
{
    return std::any_of(list.begin(), list.end(),
                       [](const GenerationJob& job) { return job.stage == GenerationJob::Stage::paused; });
}

uint64_t GenerationQueue::add(PendingGeneration request, const Analytics::Details& details)
{
    GenerationJob job;
    // Numbers start at 1, so 0 names no job.
    job.number = ++lastNumber;
    job.request = std::move(request);
    job.request.settings.layers.clear();
    job.details = details;
    list.push_back(std::move(job));
    return lastNumber;
}

uint64_t GenerationQueue::addAccepted(PendingGeneration request, double dueMs, bool orphaned)
{
    const auto number = add(std::move(request), {});
    auto& job = list.back();
    job.stage = GenerationJob::Stage::polling;
    job.dueMs = dueMs;
    job.orphaned = orphaned;
    return number;
}

GenerationJob* GenerationQueue::find(uint64_t number) noexcept
{
    const auto found = std::find_if(list.begin(), list.end(),
                                    [number](const GenerationJob& job) { return job.number == number; });
    return found != list.end() ? &*found : nullptr;
}

GenerationJob* GenerationQueue::findById(const juce::String& id) noexcept
{
    const auto found = std::find_if(list.begin(), list.end(),
                                    [&id](const GenerationJob& job) { return job.request.id == id; });
    // Jobs not yet accepted all have an empty id, so an empty search would otherwise match the
    // first of them.
    return id.isNotEmpty() && found != list.end() ? &*found : nullptr;
}

void GenerationQueue::remove(uint64_t number)
{
    list.erase(std::remove_if(list.begin(), list.end(),
                              [number](const GenerationJob& job)
                              {
                                  // The flag is shared, so a request holding its own copy still
                                  // sees it after the job is erased.
                                  if (job.number == number)
                                      job.dropped->store(true);
                                  return job.number == number;
                              }),
               list.end());
}

GenerationJob* GenerationQueue::nextSubmission(double nowMs) noexcept
{
    // Three jobs polling and one submitting fill the four places; waiting and paused ones take
    // none.
    if (std::count_if(list.begin(), list.end(), [](const GenerationJob& job) { return job.active(); }) >=
        maxActive)
        return nullptr;
    // A job held back until a later time is passed over, so a newer one may go first.
    for (auto& job : list)
        if (job.stage == GenerationJob::Stage::waiting && nowMs >= job.dueMs)
            return &job;
    return nullptr;
}

GenerationJob* GenerationQueue::nextPoll(double nowMs) noexcept
{
    GenerationJob* due = nullptr;
    // The earliest due time wins, not the place in the list: at 1000, a job due at 700 goes before
    // an older one due at 900. Equal times keep list order.
    for (auto& job : list)
        if (job.stage == GenerationJob::Stage::polling && nowMs >= job.dueMs &&
            (due == nullptr || job.dueMs < due->dueMs))
            due = &job;
    return due;
}

void GenerationQueue::kitReplaced()
{
    list.erase(std::remove_if(list.begin(), list.end(),
                              [](const GenerationJob& job)
                              {
                                  // A job being submitted stays with its flag unset, as the
                                  // service may already have accepted it.
                                  const bool unsent = job.stage == GenerationJob::Stage::waiting;
                                  if (unsent)
                                      job.dropped->store(true);
                                  return unsent;
                              }),
               list.end());
    // Orphaned jobs no longer count in hasJobFor, so they do not hold the new kit's pads.
    for (auto& job : list)
        job.orphaned = true;
}

} // namespace velto
