/*
 * Queues usage events in memory and posts them as JSON batches, under a consent record that
 * several processes share through one file. capture appends to the queue; the worker runs tick,
 * which re-reads the file, settles the queue against it and sends at most one batch. setEnabled
 * just notes the choice and raises settingsCounter, and the next tick writes it to the file.
 * Queued events carry the consent revision they belong to, so a change made by another process
 * discards them. The lock guards queue and state, and is released during file and network work.
 */
#include "services/Analytics.h"

#include "BuildSettings.h"
#include "services/HttpExchange.h"
#include "storage/GenerationStorage.h"

#include <algorithm>
#include <iterator>

namespace velto
{

namespace
{

const char* const saveError =
    "Could not save usage analytics settings. Collection is disabled here until you retry.";
const char* const lockError = "Could not lock usage analytics settings. Collection is suspended.";
const char* const readError = "Could not read usage analytics settings. Collection is suspended.";
const char* const invalidError = "Usage analytics settings are invalid. Collection is suspended.";

juce::var makeProperties(int event, juce::AudioProcessor::WrapperType wrapper,
                         const Analytics::Details& details)
{
    auto* properties = new juce::DynamicObject();
    // The var holds a reference to the object from here on, so it is freed without a delete.
    juce::var result(properties);

    properties->setProperty("product", "velto_pads");
    properties->setProperty("surface", "plugin");
    properties->setProperty("app_version", JucePlugin_VersionString);
    properties->setProperty("os_version", juce::SystemStats::getOperatingSystemName());
    properties->setProperty("plugin_format", juce::AudioProcessor::getWrapperTypeDescription(wrapper));
    properties->setProperty("environment", "production");
    properties->setProperty("$process_person_profile", false);
    properties->setProperty("$geoip_disable", true);

    // Relies on the numeric order of Event: 1 to 6 are the generation and sample events that carry
    // these facts. A value renumbered or inserted there changes which events get them.
    if (event >= Analytics::generationStarted && event <= Analytics::sampleAccepted)
    {
        if (serviceFiles::isUuidHex(details.generationId))
            properties->setProperty("generation_id", details.generationId);
        properties->setProperty("restored", details.restored);
        properties->setProperty("track_type", trackTypeName(details.trackType));
        // A length outside 1 to 30, such as the default 0, is left out rather than sent.
        if (details.requestedSeconds >= 1 && details.requestedSeconds <= 30)
            properties->setProperty("requested_seconds", details.requestedSeconds);
    }

    if (event >= Analytics::tourStarted && event <= Analytics::tourDismissed)
        properties->setProperty("tour", details.replay ? "replay" : "initial");

    if (event == Analytics::sampleDragStarted)
        properties->setProperty("source", details.source == 0   ? "preset"
                                          : details.source == 1 ? "saved"
                                                                : "generated");

    if (event == Analytics::generationError)
    {
        properties->setProperty("stage", details.stage == 0   ? "submission"
                                         : details.stage == 1 ? "retrieval"
                                                              : "decoding");
        properties->setProperty("can_resume", details.canResume);
    }

    return result;
}

} // namespace

juce::String Analytics::eventName(int event)
{
    // Indexed by the Event value, so the order must match the enum: 8 gives "sample_drag_started".
    // 15 is past the end and gives an empty name, which makes capture drop the event.
    static constexpr const char* names[] = {"editor_opened",    "generation_started", "generation_ready",
                                            "generation_error", "generation_resumed", "generation_cancelled",
                                            "sample_accepted",  "sample_trimmed",     "sample_drag_started",
                                            "kit_saved",        "kit_loaded",         "midi_learn_started",
                                            "tour_started",     "tour_completed",     "tour_dismissed"};
    if (event < 0 || event >= (int)std::size(names))
        return {};
    return names[event];
}

//==============================================================================
Analytics::Http::Http(const juce::String& baseUrl) : endpoint(baseUrl + "/batch/") {}

int Analytics::Http::send(const juce::String& body, const std::function<bool()>& cancelled) const
{
    HttpRequest request;
    request.url = endpoint;
    request.method = "POST";
    request.headers = "Content-Type: application/json\r\n";
    // The length is counted in UTF-8 bytes, not characters; otherwise text beyond ASCII would be
    // cut short.
    request.body.append(body.toRawUTF8(), body.getNumBytesAsUTF8());
    request.timeoutMs = 3000;
    // No body cap: the answer's body is never read.
    const auto outcome = exchangeHttp(request, cancelled);
    // Anything but an answer becomes 0, which tick treats as worth another try.
    return outcome.kind == HttpOutcome::Kind::answered ? outcome.status : 0;
}

//==============================================================================
std::shared_ptr<Analytics> Analytics::configured()
{
    return sharedService<Analytics>(
        "VELTO_ANALYTICS_DISABLED",
        [] { return std::make_shared<Analytics>(configuration(GenerationStorage::defaultDirectory())); });
}

Analytics::Options Analytics::configuration(const juce::File& directory)
{
    auto http = std::make_shared<Http>(VELTO_POSTHOG_URL);

    Options result;
    result.directory = directory;
    result.apiKey = VELTO_POSTHOG_PROJECT_KEY;
    // The lambda shares ownership of the Http object, which therefore lives as long as any copy of
    // these options.
    result.send = [http](const juce::String& body, const std::function<bool()>& cancelled)
    { return http->send(body, cancelled); };
    return result;
}

Analytics::Analytics(Options optionsToUse)
    : options(std::move(optionsToUse)), worker("Velto Rivo analytics", options.cancel, [this] { tick(); })
{
    // Set before the thread starts, because tick reads and writes it. The worker is the last
    // member declared, so everything its callback uses is constructed before it.
    nextFlush = clock() + flushIntervalMs;
    if (options.startThread)
        worker.start();
}

Analytics::~Analytics()
{
    // Stopped while the members used by tick still exist. Events left in the queue are not flushed
    // here.
    worker.stop();
}

int64_t Analytics::clock() const
{
    return options.now ? options.now() : (int64_t)juce::Time::getMillisecondCounterHiRes();
}

Analytics::State Analytics::state() const
{
    const std::lock_guard<std::mutex> guard(lock);
    return publicState;
}

void Analytics::setEnabled(bool enabled)
{
    {
        const std::lock_guard<std::mutex> guard(lock);
        // Makes a tick already under way discard what it read, and turns `cancelled` true for a
        // batch being sent.
        ++settingsCounter;
        requested = enabled;
        // Not enabled, loading, no error: together with `provisional` cleared, this closes the
        // gate in capture until a tick has settled the choice, whether it was on or off.
        publicState = {false, true, {}};
        queue.clear();
        provisional = false;
    }
    // Called after the lock is released, since a callback that came back into this object would
    // otherwise deadlock on the non-recursive mutex.
    if (options.cancel)
        options.cancel();
    worker.wake();
}

void Analytics::capture(Event event, juce::AudioProcessor::WrapperType wrapper, const Details& details)
{
    const auto name = eventName((int)event);
    if (name.isEmpty())
        return;

    // Age and due times use this clock, while the event's own timestamp below is wall-clock time.
    const auto createdAt = clock();

    // Built before taking the lock, so the lock is held only for the gate and the append.
    auto* object = new juce::DynamicObject();
    juce::var eventObject(object);
    object->setProperty("event", "velto_pads_" + name);
    object->setProperty("uuid", juce::Uuid().toDashedString());
    object->setProperty("timestamp", juce::Time(juce::Time::currentTimeMillis()).toISO8601(true));
    object->setProperty("properties", makeProperties((int)event, wrapper, details));

    bool wake = false;
    {
        const std::lock_guard<std::mutex> guard(lock);
        // Until the first tick has settled the consent, events are accepted provisionally; they
        // wait in memory and are dropped if it turns out to be off.
        const bool open = provisional || (publicState.enabled && !publicState.loading);
        // Events being sent count too, as they may return to the queue: with 460 queued and 40 in
        // flight the limit of 500 is reached and the new event is dropped.
        if (!open || queue.size() + inFlight >= (size_t)maxEvents)
            return;

        // The revision is still unknown while provisional, so it stays empty until tick fills it
        // in.
        queue.push_back({eventObject, provisional ? juce::String() : current.revision, createdAt, 0, 0});
        wake = queue.size() >= (size_t)maxBatch;
    }
    if (wake)
        worker.wake();
}

juce::Result Analytics::readPreference(Preference& out, std::optional<bool> choice, bool& busy)
{
    busy = false;

    const auto& directory = options.directory;
    if (directory.getFullPathName().isEmpty() || directory.createDirectory().failed())
        return juce::Result::fail(saveError);

    // Held until the function returns, so reading the old record and writing the new one are a
    // single step for other processes.
    const serviceFiles::FileLock fileLock(directory.getChildFile("Analytics.lock"));
    if (fileLock.outcome() == serviceFiles::FileLock::Outcome::busy)
    {
        // Returns ok with nothing read, so the caller has to test `busy` before using `out`.
        busy = true;
        return juce::Result::ok();
    }
    if (fileLock.outcome() != serviceFiles::FileLock::Outcome::locked)
        return juce::Result::fail(lockError);

    const auto file = directory.getChildFile("Analytics.xml");
    Preference read;

    if (!file.exists())
    {
        // The first run creates both ids and the record, which is then written below even without
        // a choice.
        read = {serviceFiles::newUuidHex(), serviceFiles::newUuidHex(), true};
        if (choice.has_value())
        {
            read.enabled = *choice;
            read.revision = serviceFiles::newUuidHex();
        }
    }
    else
    {
        juce::String text;
        if (!serviceFiles::readBounded(file, maxFileBytes, text))
            return juce::Result::fail(readError);

        const auto element = juce::parseXML(text);
        if (element == nullptr || !element->hasTagName("ANALYTICS"))
            return juce::Result::fail(readError);

        const auto enabled = element->getStringAttribute("enabled");
        read = {element->getStringAttribute("installationId"), element->getStringAttribute("revision"),
                enabled == "1"};
        // Fails before the write below, so a record that does not pass is left on disk as found.
        if (!serviceFiles::isUuidHex(read.installationId) || !serviceFiles::isUuidHex(read.revision) ||
            (enabled != "0" && enabled != "1"))
            return juce::Result::fail(invalidError);

        if (!choice.has_value())
        {
            out = read;
            return juce::Result::ok();
        }

        // Every choice gets a new revision, also one equal to the stored value, so other processes notice it.
        read.enabled = *choice;
        read.revision = serviceFiles::newUuidHex();
    }

    juce::XmlElement element("ANALYTICS");
    element.setAttribute("installationId", read.installationId);
    element.setAttribute("revision", read.revision);
    element.setAttribute("enabled", read.enabled ? "1" : "0");
    if (!serviceFiles::writeXml(element, file))
        return juce::Result::fail(saveError);

    // Assigned after the write succeeded, so a failed save leaves the caller's record untouched.
    out = read;
    return juce::Result::ok();
}

void Analytics::tick()
{
    uint64_t counter = 0;
    std::optional<bool> choice;
    {
        const std::lock_guard<std::mutex> guard(lock);
        // Copied together with the choice, so a later comparison tells whether this pass still
        // acts on the latest one.
        counter = settingsCounter;
        choice = requested;
    }

    Preference read;
    bool busy = false;
    const auto result = readPreference(read, choice, busy);
    // With the file lock busy nothing has changed and `requested` is still set, so a later tick
    // tries again.
    if (busy || worker.stopping())
        return;

    const auto time = clock();
    std::vector<Pending> batch;
    {
        const std::lock_guard<std::mutex> guard(lock);
        if (settingsCounter != counter)
            return; // a newer choice is handled by the next tick

        if (choice.has_value())
        {
            requested.reset();
            // A choice that could not be saved keeps collection off until another one succeeds.
            // Without this flag, a user's "off" that failed to save would be undone by the next
            // tick reading the old "1" from the file.
            disabledUntilRetry = result.failed();
        }

        if (result.failed() || disabledUntilRetry)
        {
            publicState.enabled = false;
            publicState.loading = false;
            if (result.failed())
                publicState.error = result.getErrorMessage();
            queue.clear();
            provisional = false;
            return;
        }

        if (provisional)
        {
            // Events captured before the consent was known now take its revision, or the filter
            // below would remove them.
            for (auto& pending : queue)
                pending.revision = read.revision;
        }
        else if (read.revision != current.revision)
        {
            queue.clear(); // the consent was changed elsewhere
        }
        provisional = false;
        current = read;
        publicState = {read.enabled, false, {}};

        if (!read.enabled)
        {
            queue.clear();
            return;
        }

        queue.erase(std::remove_if(queue.begin(), queue.end(),
                                   [&](const Pending& pending) {
                                       return pending.revision != read.revision ||
                                              time - pending.createdAt >= maxAgeMs;
                                   }),
                    queue.end());

        // A batch goes when it is full, when the flush interval has passed, or when the front
        // event is a retry whose wait is over. Only the front is checked, because retries are put
        // back there; newer events wait behind them.
        const bool due =
            !queue.empty() && options.apiKey.isNotEmpty() && options.send && queue.front().dueAt <= time &&
            (queue.size() >= (size_t)maxBatch || time >= nextFlush || queue.front().attempts > 0);
        if (!due)
            return;

        while (!queue.empty() && batch.size() < (size_t)maxBatch && queue.front().dueAt <= time)
        {
            batch.push_back(std::move(queue.front()));
            queue.pop_front();
        }
        // Set under the same lock as the removal, so capture never sees these events missing from
        // its limit.
        inFlight = batch.size();
        nextFlush = time + flushIntervalMs;
    }

    juce::Array<juce::var> events;
    for (auto& pending : batch)
    {
        // Added at sending time, as the installation id may be unknown at capture. The object is
        // shared with `pending`, so a retried event keeps its uuid and timestamp.
        if (auto* object = pending.event.getDynamicObject())
            object->setProperty("distinct_id", "velto-pads:" + read.installationId);
        events.add(pending.event);
    }

    auto* bodyObject = new juce::DynamicObject();
    const juce::var body(bodyObject);
    bodyObject->setProperty("api_key", options.apiKey);
    bodyObject->setProperty("batch", events);
    const auto bodyText = juce::JSON::toString(body, true, 15);

    // Takes the lock itself, so it must not be called with the lock held.
    const std::function<bool()> cancelled = [this, counter]
    {
        if (worker.stopping())
            return true;
        const std::lock_guard<std::mutex> guard(lock);
        return settingsCounter != counter;
    };
    // Asked once before sending too, so a choice made since the batch was taken keeps it from
    // going out.
    const int status = cancelled() ? 0 : options.send(bodyText, cancelled);

    const auto after = clock();
    const std::lock_guard<std::mutex> guard(lock);
    inFlight = 0;
    // No answer, 429 and server errors are retried; any other status, such as 200 or 400, ends the
    // batch here.
    const bool retry = status == 0 || status == 429 || status >= 500;
    if (worker.stopping() || settingsCounter != counter || !retry)
        return;

    // Back to the front in reverse, so the batch keeps its order ahead of newer events.
    for (auto it = batch.rbegin(); it != batch.rend(); ++it)
    {
        ++it->attempts;
        // Allows three sends in total: the first failure waits 5 seconds, the second 30, and the
        // third drops the event. An event that has reached five minutes is dropped earlier.
        if (it->attempts <= 2 && after - it->createdAt < maxAgeMs)
        {
            it->dueAt = after + (it->attempts == 1 ? 5000 : 30000);
            queue.push_front(std::move(*it));
        }
    }
}

} // namespace velto
