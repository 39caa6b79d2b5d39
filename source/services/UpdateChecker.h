#pragma once

#include "services/BackgroundService.h"

#include <juce_core/juce_core.h>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace velto
{

// Daily and manual checks against the maker's update service. The automatic-check setting and the last answer
// live in "Updates.xml", shared by every plug-in instance of the user, so hosts running at once make one
// check between them. One instance serves the whole process.
class UpdateChecker
{
public:
    struct Response
    {
        int status = 0; // 0 when there was none or the answer was refused
        juce::String body;
    };

    // Performs the check request for a version; the test tells whether it should be given up.
    using SendFunction =
        std::function<Response(const juce::String& version, const std::function<bool()>& cancelled)>;

    struct Options
    {
        juce::File directory; // holds "Updates.xml" and "Updates.lock"
        juce::String currentVersion;
        SendFunction send; // with none, checks count as failed
        // Called when a check in progress must end, for a send function that does not ask `cancelled`; the
        // shipping one asks it and needs none.
        std::function<void()> cancel;
        // Wall-clock milliseconds since 1970, because the values are stored in the file.
        std::function<int64_t()> now = [] { return juce::Time::currentTimeMillis(); };
        bool startThread = true;
    };

    // The offered update; all empty when none is offered.
    struct Update
    {
        juce::String version;
        juce::String requirements;
        juce::String downloadUrl;
        juce::String releaseNotesUrl;
    };

    struct State
    {
        bool enabled = true;
        bool loading = true;
        bool checking = false;
        bool checked = false;
        Update update;
        juce::String error;
        juce::String settingsError;
    };

    // The GET request to the update endpoint, through the shared HTTP exchange, with the limits on its answer
    // (16,384 bytes of UTF-8 without NUL, read within 5,000 ms by `clock`); it ends as soon as `cancelled`
    // turns true.
    class Http
    {
    public:
        explicit Http(const juce::String& endpoint, std::function<int64_t()> clock = {});

        Response get(const juce::String& version, const std::function<bool()>& cancelled) const;

    private:
        juce::URL endpoint;
        std::function<int64_t()> clock;
    };

    // The process-wide instance; null when "VELTO_UPDATES_DISABLED" is "1".
    static std::shared_ptr<UpdateChecker> configured();
    static Options configuration(const juce::File& directory, const juce::String& currentVersion);

    explicit UpdateChecker(Options options);
    ~UpdateChecker();

    State state() const;
    // An automatic check (at most once a day per version, only while enabled) or a manual one (always).
    void check(bool manual);
    void setEnabled(bool on);
    void reportOpenError();

    // Accepts a service answer offering a newer version with acceptable links, or none ("update": null).
    static juce::Result parseResponse(const juce::String& text, const juce::String& currentVersion,
                                      Update& out);
    // "major.minor.patch", each 1 to 9 digits without a leading zero.
    static std::optional<std::array<int, 3>> version(const juce::String& text);
    // An installer package below the download prefix, optionally with a "download=<version>" query.
    static bool downloadLink(const juce::String& url);

    // One pass of the worker. Public so that tests can drive the service without its thread.
    void tick();

    static constexpr int maxAnswerBytes = 16384;
    static constexpr int64_t maxReadMs = 5000;
    static constexpr int64_t maxFileBytes = 65536;
    static constexpr int64_t checkIntervalMs = 86400000;

private:
    int64_t clock() const;
    void noteRequest();
    void settingsFailure();

    Options options;

    mutable std::mutex lock;
    State publicState;
    std::optional<bool> requested;
    int pendingCheck = 0; // 0 none, 1 automatic, 2 manual
    bool manualCheck = false;
    juce::String lastCompleted;
    juce::String requestBaseline;
    int64_t requestedAt = 0;
    uint64_t settingsCounter = 0;
    ServiceWorker worker;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(UpdateChecker)
};

} // namespace velto
