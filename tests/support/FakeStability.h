#pragma once

#include "services/StabilityClient.h"

#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <vector>

namespace velto::test
{

// An in-process stand-in for the service behind the client's transport interface, scriptable per test.
// Thread-safe: the processor calls it from its worker and credit threads.
class FakeStability
{
public:
    FakeStability();

    HttpTransport transport();

    // Every request waits while the gate is closed (to hold the worker inside a request).
    void closeGate();
    void openGate();
    // True when the caller of a request held by the closed gate has since asked it to give up, as a
    // processor does when a generation is cancelled or the processor is destroyed.
    bool heldRequestCancelled();

    std::mutex lock;
    juce::StringArray keys{"good-key"};
    double credits = 12.5;
    bool creditsCountUp = false; // answer credits + the number of balance requests so far
    juce::String lastKey;        // the bearer key of the latest request
    int accountStatus = 200;     // for a listed key
    int submitStatus = 202;
    int pollStatus = 0;       // 0: the normal 202-then-200 sequence
    int pollsBeforeReady = 1; // 202 answers before the WAV
    juce::MemoryBlock wav;    // what a finished poll delivers
    juce::String lastId;
    // The next this many submissions are answered 429 with `Retry-After: retryAfter` (none when empty).
    int rateLimitSubmissions = 0;
    juce::String retryAfter = "1";
    // Each accepted job's seed: the one sent, or one the fake chose; a finished poll names it in its header.
    std::map<juce::String, uint32_t> seeds;
    std::vector<int64_t> sentSeeds; // each accepted submission's seed field, 0 when it sent none

    std::atomic<int> submissions{0};
    std::atomic<int> polls{0};
    std::atomic<int> balanceRequests{0};
    std::atomic<int> waitingAtGate{0}; // requests held by a closed gate right now
    std::atomic<int> received{0};      // requests made so far
    std::atomic<int> answered{0};      // of those, the ones whose answer has been handed back

private:
    HttpResponse answer(const juce::String& path, const juce::String& method, const juce::String& headers,
                        const juce::MemoryBlock& body);
    std::map<juce::String, int> pollsOf; // per accepted job

    std::mutex gateLock;
    std::condition_variable gateChanged;
    bool gateOpen = true;
    std::vector<const HttpCancelled*> held; // the cancel checks of the requests waiting at the gate
};

} // namespace velto::test
