/*
 * Each job is tied to an epoch: a start, cancel, resume or kit replacement advances the counter,
 * so a token handed out earlier no longer passes `isCurrent` or `pollDueWorker`.
 */
#include "processor/GenerationWorkflow.h"

namespace velto
{

double GenerationWorkflow::now()
{
    return juce::Time::getMillisecondCounterHiRes();
}

uint64_t GenerationWorkflow::startLocked(int forPad)
{
    details = {};
    running = true;
    pad = forPad;
    return ++epoch;
}

void GenerationWorkflow::endLocked() noexcept
{
    running = false;
    pad = -1;
}

void GenerationWorkflow::cancelLocked() noexcept
{
    ++epoch;
    endLocked();
}

void GenerationWorkflow::kitReplacedLocked(int pendingPad)
{
    ++epoch;
    running = false;
    pad = pendingPad;
    details = {};
}

uint64_t GenerationWorkflow::resumeLocked(int forPad, const juce::String& key)
{
    running = true;
    pad = forPad;
    pollToken = ++epoch;
    pendingKey = key;
    nextPollMs = 0.0;
    return pollToken;
}

void GenerationWorkflow::submittedWorker(uint64_t token, const juce::String& key)
{
    pendingKey = key;
    // If the job was superseded while its request ran, the token stored here is already old and
    // `pollDueWorker` stays false.
    pollToken = token;
    nextPollMs = now() + pollIntervalMs.load();
}

bool GenerationWorkflow::pollDueWorker() const
{
    return running && pollToken == epoch && now() >= nextPollMs;
}

void GenerationWorkflow::polledWorker()
{
    nextPollMs = now() + pollIntervalMs.load();
}

} // namespace velto
