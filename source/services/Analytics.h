#pragma once

#include "model/Kit.h"
#include "services/BackgroundService.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_core/juce_core.h>

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace velto
{

// Usage analytics: anonymous events queued and sent in batches to PostHog, following a consent setting
// ("Analytics.xml") shared by every plug-in instance of the user. One instance serves the whole process.
class Analytics
{
public:
    enum Event : int
    {
        editorOpened = 0,
        generationStarted = 1,
        generationReady = 2,
        generationError = 3,
        generationResumed = 4,
        generationCancelled = 5,
        sampleAccepted = 6,
        sampleTrimmed = 7,
        sampleDragStarted = 8,
        kitSaved = 9,
        kitLoaded = 10,
        midiLearnStarted = 11,
        tourStarted = 12,
        tourCompleted = 13,
        tourDismissed = 14
    };

    // The facts that go with an event; callers start from a value-initialised record and fill what applies.
    struct Details
    {
        juce::String generationId; // 32 hexadecimal digits
        TrackType trackType = TrackType::Instrument;
        int requestedSeconds = 0;
        bool restored = false;
        bool canResume = false;
        bool replay = false;
        int stage = 0;  // 0 submission, 1 retrieval, otherwise decoding
        int source = 0; // 0 preset, 1 saved, otherwise generated
    };

    // The event's name as sent ("generation_started"), or an empty string for a value without one.
    static juce::String eventName(int event);

    // Delivers one batch body; returns the HTTP status, 0 when none was obtained. The test tells whether the
    // request should be given up.
    using SendFunction = std::function<int(const juce::String& body, const std::function<bool()>& cancelled)>;

    struct Options
    {
        juce::File directory; // holds "Analytics.xml" and "Analytics.lock"
        juce::String apiKey;  // PostHog project token; nothing is sent while empty
        SendFunction send;    // nothing is sent while empty
        // Called when a send in progress must end, for a send function that does not ask `cancelled`; the
        // shipping one asks it and needs none.
        std::function<void()> cancel;
        std::function<int64_t()> now = [] { return (int64_t)juce::Time::getMillisecondCounterHiRes(); };
        bool startThread = true;
    };

    // The consent record of "Analytics.xml".
    struct Preference
    {
        juce::String installationId;
        juce::String revision;
        bool enabled = true;
    };

    struct Pending
    {
        juce::var event; // the event object as it will be sent
        juce::String revision;
        int64_t createdAt = 0;
        int64_t dueAt = 0; // 0: at once
        int attempts = 0;
    };

    struct State
    {
        bool enabled = true;
        bool loading = true;
        juce::String error;
    };

    // The posting of batches to PostHog's "/batch/" endpoint below a base address, through the shared HTTP
    // exchange; a send ends as soon as `cancelled` turns true.
    class Http
    {
    public:
        explicit Http(const juce::String& baseUrl);

        int send(const juce::String& body, const std::function<bool()>& cancelled) const;

    private:
        juce::String endpoint;
    };

    // The process-wide instance; null when "VELTO_ANALYTICS_DISABLED" is "1".
    static std::shared_ptr<Analytics> configured();
    // The shipping options for a settings directory.
    static Options configuration(const juce::File& directory);

    explicit Analytics(Options options);
    ~Analytics();

    State state() const;
    void setEnabled(bool enabled);
    // Any thread; never blocks on I/O. Values outside the event table are ignored.
    void capture(Event event, juce::AudioProcessor::WrapperType wrapper, const Details& details);

    // Reads (and, with a requested choice, writes) the consent file under its lock. Sets `busy` and leaves
    // `out` alone when another process holds the lock.
    juce::Result readPreference(Preference& out, std::optional<bool> requested, bool& busy);

    // One pass of the worker: applies the consent file and sends a due batch. Public so that tests can drive
    // the service without its thread.
    void tick();

    static constexpr int maxEvents = 500;
    static constexpr int maxBatch = 50;
    static constexpr int64_t maxAgeMs = 300000;
    static constexpr int64_t flushIntervalMs = 15000;
    static constexpr int64_t maxFileBytes = 4096;

private:
    int64_t clock() const;

    Options options;

    mutable std::mutex lock;
    Preference current{{}, {}, true};
    State publicState;
    std::deque<Pending> queue;
    std::optional<bool> requested;
    bool provisional = true;
    bool disabledUntilRetry = false;
    size_t inFlight = 0;
    uint64_t settingsCounter = 0;
    int64_t nextFlush = 0;
    ServiceWorker worker;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(Analytics)
};

} // namespace velto
