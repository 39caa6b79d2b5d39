#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

namespace velto
{

// What the background services (usage analytics and update checks) have in common: a worker thread, the one
// instance per process, and the settings files in the data folder that every process of the user shares.
// Their requests go through the shared HTTP exchange, which gives one up as soon as the service's cancel
// check (the worker stopping, or a newer setting) turns true.

// The worker thread of a service. It runs `tick` once at start, then about once a second, or sooner when
// woken, until it is stopped.
class ServiceWorker : private juce::Thread
{
public:
    // `cancel` is called from the stopping thread for a send that does not ask the service's cancel check
    // itself; it may be empty (the shared HTTP exchange asks the check).
    ServiceWorker(const juce::String& name, std::function<void()> cancel, std::function<void()> tick);
    // Stops the worker if its owner has not.
    ~ServiceWorker() override;

    void start();
    // Runs the next tick without waiting for the rest of the second; a wake while a tick runs is kept for the
    // one after it.
    void wake();
    // True once stopping has begun: work in progress should end, and a request should give up.
    bool stopping() const;
    // Marks the worker as stopping, aborts the request in progress, and returns once the thread has ended.
    // The owner calls it first thing in its destructor, before any member the tick uses is gone; later calls
    // do nothing. Call it from the owner's thread only.
    void stop();

private:
    void run() override;

    const std::function<void()> cancel;
    const std::function<void()> tick;
    bool stopped = false;

    JUCE_DECLARE_NON_COPYABLE(ServiceWorker)
};

// The process-wide instance of a service: the same one while anybody holds it, a new one from `make` after
// the last holder let it go, and none while the environment variable `switchOff` is "1".
template <typename Service>
std::shared_ptr<Service> sharedService(const char* switchOff,
                                       const std::function<std::shared_ptr<Service>()>& make)
{
    if (juce::SystemStats::getEnvironmentVariable(switchOff, {}) == "1")
        return nullptr;

    static std::mutex instanceLock;
    static std::weak_ptr<Service> instance;

    const std::lock_guard<std::mutex> guard(instanceLock);
    if (auto live = instance.lock())
        return live;

    auto made = make();
    instance = made;
    return made;
}

// Helpers for the services' settings files, which live in the data folder and are shared by every process of
// the user.
namespace serviceFiles
{

// An exclusive, non-blocking advisory lock (flock) on a companion ".lock" file, held for the object's life.
class FileLock
{
public:
    enum class Outcome
    {
        locked,
        busy,  // another process (or another open of the file) holds the lock
        failed // the file could not be opened, or locking failed for another reason
    };

    explicit FileLock(const juce::File& file);
    ~FileLock();

    Outcome outcome() const { return result; }

private:
    int fd = -1;
    Outcome result = Outcome::failed;

    JUCE_DECLARE_NON_COPYABLE(FileLock)
};

// Reads at most `maxBytes` of the file; false when it cannot be read or is longer.
bool readBounded(const juce::File& file, int64_t maxBytes, juce::String& text);

// Writes the element as a JUCE XML document through a temporary file that then replaces the target, so a
// reader never sees a half-written file.
bool writeXml(const juce::XmlElement& element, const juce::File& file);

// 32 hexadecimal digits (either case) forming a non-nil UUID.
bool isUuidHex(const juce::String& text);

// A new random UUID as 32 lower-case hexadecimal digits.
juce::String newUuidHex();

} // namespace serviceFiles

} // namespace velto
