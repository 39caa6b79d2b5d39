/*
 * Asks an update service whether a newer version exists and publishes the answer as a State copied
 * out under a lock. check and setEnabled only record what is wanted and wake the worker, whose
 * tick does the file and network work. tick holds Updates.lock, reads Updates.xml, saves a changed
 * setting, publishes the stored answer and, when a check is due, sends the request, then stores
 * and publishes its result. The settings counter ties this together: setEnabled raises it, and a
 * tick that began with an older value stops publishing.
 */
#include "services/UpdateChecker.h"

#include "BuildSettings.h"
#include "services/HttpExchange.h"
#include "services/JsonReader.h"
#include "storage/GenerationStorage.h"

#include <cstring>

namespace velto
{

namespace
{

const char* const checkError = "Could not check for updates. Please try again.";
const char* const settingsErrorText = "Could not read or save update settings. Please try again.";
const char* const openError = "Could not open your browser. Please try again.";

// The answer is an object holding one small object; anything nested far deeper is no answer.
constexpr int maxAnswerDepth = 32;

// A steady clock for timing a read, unaffected by changes to the system time. The times kept in
// Updates.xml come from UpdateChecker::clock instead, because they must mean the same to other
// processes and later runs.
int64_t steadyMillis()
{
    return (int64_t)juce::Time::getMillisecondCounterHiRes();
}

// A stored time: a decimal integer, anything else reads as 0.
int64_t readTime(const juce::String& text)
{
    // Eighteen digits stay within 64 bits, so the conversion cannot overflow. "-5" reads as -5,
    // while "12a" and a 19-digit number read as 0.
    const auto digits = text.startsWithChar('-') ? text.substring(1) : text;
    if (digits.isEmpty() || digits.length() > 18 || !digits.containsOnly("0123456789"))
        return 0;
    return text.getLargeIntValue();
}

// Only the tag and the enabled flag are required; tick copes with the other attributes being
// absent or malformed.
bool validElement(const juce::XmlElement* element)
{
    if (element == nullptr || !element->hasTagName("UPDATES"))
        return false;
    const auto enabled = element->getStringAttribute("enabled");
    return enabled == "0" || enabled == "1";
}

} // namespace

//==============================================================================
UpdateChecker::Http::Http(const juce::String& endpointUrl, std::function<int64_t()> clockToUse)
    : endpoint(endpointUrl),
      clock(clockToUse ? std::move(clockToUse) : std::function<int64_t()>(steadyMillis))
{
}

UpdateChecker::Response UpdateChecker::Http::get(const juce::String& version,
                                                 const std::function<bool()>& cancelled) const
{
    HttpRequest request;
    // The true makes toString include the version parameter in the URL.
    request.url = endpoint.withParameter("version", version).toString(true);
    request.method = "GET";
    request.headers = "Accept: application/json\r\n";
    request.timeoutMs = 5000;
    // Only an answer with 200 is read; a slowly dripping one is given up once the time limit has passed.
    request.bodyCap = [](int status) { return status == 200 ? (int64_t)maxAnswerBytes : (int64_t)-1; };
    request.clock = clock;
    request.readLimitMs = maxReadMs;

    const auto outcome = exchangeHttp(request, cancelled);
    if (outcome.kind != HttpOutcome::Kind::answered)
        return {};
    if (outcome.status != 200)
        return {outcome.status, {}};

    const auto* data = static_cast<const char*>(outcome.body.getData());
    const auto size = outcome.body.getSize();
    // juce::String ends at the first NUL, so a NUL inside the body would hide whatever follows it.
    // The size test comes first, so an empty body is not scanned.
    if (size == 0 || std::memchr(data, 0, size) != nullptr ||
        !juce::CharPointer_UTF8::isValidString(data, (int)size))
        return {};
    return {200, juce::String::fromUTF8(data, (int)size)};
}

//==============================================================================
std::shared_ptr<UpdateChecker> UpdateChecker::configured()
{
    return sharedService<UpdateChecker>(
        "VELTO_UPDATES_DISABLED",
        []
        {
            return std::make_shared<UpdateChecker>(
                configuration(GenerationStorage::defaultDirectory(), JucePlugin_VersionString));
        });
}

UpdateChecker::Options UpdateChecker::configuration(const juce::File& directory,
                                                    const juce::String& currentVersion)
{
    // Shared, because std::function copies its target: each copy of `send` then keeps the same
    // Http alive.
    auto http = std::make_shared<Http>(VELTO_UPDATE_URL);

    Options result;
    result.directory = directory;
    result.currentVersion = currentVersion;
    result.send = [http](const juce::String& version, const std::function<bool()>& cancelled)
    { return http->get(version, cancelled); };
    return result;
}

// `options` must be declared before `worker` in the class, since the worker's initialiser reads
// options.cancel.
UpdateChecker::UpdateChecker(Options optionsToUse)
    : options(std::move(optionsToUse)), worker("Velto Rivo updates", options.cancel, [this] { tick(); })
{
    // Started in the body, when the members already exist, because tick may run at once on the
    // other thread.
    if (options.startThread)
        worker.start();
}

UpdateChecker::~UpdateChecker()
{
    // Has to come before the members are destroyed, as tick uses them through `this`.
    worker.stop();
}

int64_t UpdateChecker::clock() const
{
    return options.now ? options.now() : juce::Time::currentTimeMillis();
}

UpdateChecker::State UpdateChecker::state() const
{
    const std::lock_guard<std::mutex> guard(lock);
    return publicState;
}

// Caller holds the lock. Remembers the last completed check known here and the time of asking,
// which tick compares with the file to see whether another process has finished a check since.
void UpdateChecker::noteRequest()
{
    requestBaseline = lastCompleted;
    requestedAt = clock();
}

void UpdateChecker::check(bool manual)
{
    {
        const std::lock_guard<std::mutex> guard(lock);
        if (manual)
        {
            publicState.error.clear();
            publicState.checking = true;
            manualCheck = true;
        }
        // Only the first request of a waiting group sets the baseline; moving it later would hide
        // a check that was completed in between.
        if (pendingCheck == 0)
            noteRequest();
        // 0 is no check, 1 an automatic one and 2 a manual one. Taking the larger keeps a waiting
        // manual check from being downgraded: max(2, 1) is 2.
        pendingCheck = std::max(pendingCheck, manual ? 2 : 1);
    }
    worker.wake();
}

void UpdateChecker::setEnabled(bool on)
{
    {
        const std::lock_guard<std::mutex> guard(lock);
        // Kept until a tick has written the choice to the file, while publicState shows it right
        // away.
        requested = on;
        publicState.enabled = on;
        publicState.loading = true;
        publicState.settingsError.clear();
        manualCheck = false;
        // Switching on asks for an automatic check only, which tick drops if the last attempt is
        // recent enough.
        pendingCheck = on ? 1 : 0;
        noteRequest();
        // Makes the `cancelled` function of a running tick return true and keeps that tick from
        // publishing over this change.
        ++settingsCounter;
    }
    // Called after the lock is released, because the running request's `cancelled` function takes
    // the same non-recursive mutex.
    if (options.cancel)
        options.cancel();
    worker.wake();
}

void UpdateChecker::reportOpenError()
{
    const std::lock_guard<std::mutex> guard(lock);
    publicState.error = openError;
}

// Caller holds the lock and has checked that the settings counter is unchanged.
void UpdateChecker::settingsFailure()
{
    publicState.enabled = false;
    publicState.loading = false;
    publicState.checking = false;
    publicState.settingsError = settingsErrorText;
    // Only someone who asked for a check sees its error; an automatic one reports just the
    // settings problem.
    if (manualCheck)
        publicState.error = checkError;
    // `requested` is deliberately not cleared here: a choice that could not be saved is tried
    // again by the next tick.
    pendingCheck = 0;
    manualCheck = false;
}

//==============================================================================
std::optional<std::array<int, 3>> UpdateChecker::version(const juce::String& text)
{
    juce::StringArray parts;
    parts.addTokens(text, ".", {});
    if (parts.size() != 3)
        return std::nullopt;

    std::array<int, 3> numbers{};
    for (int i = 0; i < 3; ++i)
    {
        const auto& part = parts[i];
        // Nine digits fit in an int. "1.10.0" passes, while "1.02.0", "1..0" and "v1.2.0" are
        // refused.
        if (part.isEmpty() || part.length() > 9 || !part.containsOnly("0123456789") ||
            (part.length() > 1 && part.startsWithChar('0')))
            return std::nullopt;
        numbers[(size_t)i] = part.getIntValue();
    }
    return numbers;
}

bool UpdateChecker::downloadLink(const juce::String& url)
{
    const juce::String prefix(VELTO_DOWNLOAD_PREFIX);
    if (!url.startsWith(prefix) || url.length() > 2048)
        return false;

    auto rest = url.substring(prefix.length());
    const int question = rest.indexOfChar('?');
    if (question >= 0)
    {
        const auto query = rest.substring(question + 1);
        // "download=" is nine characters long, so at least one more must follow. "?download=1.2"
        // passes; a second parameter does not, since '&' is outside the digits and dots.
        if (!query.startsWith("download=") || query.length() <= 9 ||
            !query.substring(9).containsOnly("0123456789."))
            return false;
        rest = rest.substring(0, question);
    }

    return rest.endsWith(".pkg") &&
           rest.containsOnly("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789._/-");
}

// Serves both fresh answers and the one stored in Updates.xml, so it repeats the size limit. `out`
// is emptied first and filled only after the last check, so a refused answer leaves no partial
// update behind.
juce::Result UpdateChecker::parseResponse(const juce::String& text, const juce::String& currentVersion,
                                          Update& out)
{
    out = {};
    const auto refuse = juce::Result::fail(checkError);

    if (text.getNumBytesAsUTF8() > (size_t)maxAnswerBytes)
        return refuse;

    const auto parsed = parseJson(text, maxAnswerDepth);
    const auto* object = parsed ? parsed->getDynamicObject() : nullptr;
    if (object == nullptr || object->hasProperty("error"))
        return refuse;

    // A missing member is a malformed answer, whereas {"update": null} is the regular way to say
    // there is nothing newer.
    if (!object->hasProperty("update"))
        return refuse;
    const auto update = object->getProperty("update");
    if (update.isVoid())
        return juce::Result::ok(); // no newer version
    const auto* fields = update.getDynamicObject();
    if (fields == nullptr || update.isArray())
        return refuse;

    Update candidate;
    const std::pair<const char*, juce::String*> members[] = {{"version", &candidate.version},
                                                             {"requirements", &candidate.requirements},
                                                             {"downloadUrl", &candidate.downloadUrl},
                                                             {"releaseNotesUrl", &candidate.releaseNotesUrl}};
    for (const auto& [name, target] : members)
    {
        // A missing member reads as a void var, so it fails the string test like a wrong type.
        const auto value = fields->getProperty(name);
        if (!value.isString())
            return refuse;
        *target = value.toString();
    }

    const auto offered = version(candidate.version);
    const auto installed = version(currentVersion);
    // Arrays compare element by element, so 1.10.0 is newer than 1.9.9. An equal or older offer is
    // refused, not treated as "no update".
    if (!offered || !installed || !(*offered > *installed))
        return refuse;

    if (candidate.requirements.length() > 2000 || !downloadLink(candidate.downloadUrl))
        return refuse;

    const juce::String notesPrefix(VELTO_RELEASE_NOTES_PREFIX);
    if (!candidate.releaseNotesUrl.startsWith(notesPrefix))
        return refuse;
    const auto anchor = candidate.releaseNotesUrl.substring(notesPrefix.length());
    if (anchor.isEmpty() || anchor.length() > 128 ||
        !anchor.containsOnly("abcdefghijklmnopqrstuvwxyz0123456789-"))
        return refuse;

    out = candidate;
    return juce::Result::ok();
}

//==============================================================================
void UpdateChecker::tick()
{
    // Copied under the lock so the file work can run without it; the counter is compared again
    // whenever the state is about to be written.
    uint64_t counter = 0;
    std::optional<bool> choice;
    {
        const std::lock_guard<std::mutex> guard(lock);
        counter = settingsCounter;
        choice = requested;
    }

    // A failure in an outdated tick must not overwrite what a newer setEnabled has shown.
    const auto fail = [this, counter]
    {
        const std::lock_guard<std::mutex> guard(lock);
        if (settingsCounter == counter)
            settingsFailure();
    };

    const auto& directory = options.directory;
    if (directory.getFullPathName().isEmpty() || directory.createDirectory().failed())
        return fail();

    // Held until the tick ends, across the request, so at most one process checks at a time.
    const serviceFiles::FileLock fileLock(directory.getChildFile("Updates.lock"));
    // Another holder is at work. The pending check and the requested setting stay recorded for a
    // later tick.
    if (fileLock.outcome() == serviceFiles::FileLock::Outcome::busy)
        return;
    if (fileLock.outcome() != serviceFiles::FileLock::Outcome::locked)
        return fail();

    const auto file = directory.getChildFile("Updates.xml");
    std::unique_ptr<juce::XmlElement> element;
    if (file.exists())
    {
        juce::String text;
        if (serviceFiles::readBounded(file, maxFileBytes, text))
            element = juce::parseXML(text);
        if (!validElement(element.get()))
        {
            element.reset();
            // A damaged file is an error unless the user has just made a choice, which then
            // replaces it. A file that does not exist starts out enabled.
            if (!choice.has_value())
                return fail();
        }
    }

    if (element == nullptr)
    {
        element = std::make_unique<juce::XmlElement>("UPDATES");
        element->setAttribute("enabled", "1");
    }

    if (choice.has_value())
    {
        element->setAttribute("enabled", *choice ? "1" : "0");
        // Written before `requested` is cleared below, so a failed write does not lose the choice.
        if (!serviceFiles::writeXml(*element, file))
            return fail();
    }

    // An answer is relative to the version that asked, so after an update of the application the
    // stored one is ignored. The enabled flag still counts.
    const bool sameVersion = element->getStringAttribute("version") == options.currentVersion;
    const auto storedResponse = sameVersion ? element->getStringAttribute("response") : juce::String();
    const auto storedCompleted = sameVersion ? element->getStringAttribute("completed") : juce::String();
    const auto completedAt = readTime(element->getStringAttribute("completedAt"));

    Update cached;
    const bool cachedOk =
        storedResponse.isNotEmpty() && parseResponse(storedResponse, options.currentVersion, cached).wasOk();

    const auto time = clock();
    // A missing time reads as 0, long ago, so it does not hold back a first check.
    const auto lastAttempt = readTime(element->getStringAttribute("lastAttempt"));
    const bool enabled = element->getStringAttribute("enabled") == "1";

    {
        const std::lock_guard<std::mutex> guard(lock);
        if (settingsCounter != counter || worker.stopping())
            return;

        // The counter is unchanged, so the choice being cleared is the very one just saved.
        if (choice.has_value())
            requested.reset();
        publicState.enabled = enabled;
        publicState.loading = false;
        publicState.settingsError.clear();
        publicState.checked = cachedOk;
        publicState.update = cached;
        lastCompleted = storedCompleted;

        // Some process finished a check after this one was asked for.
        const bool completedElsewhere =
            storedCompleted.isNotEmpty() && storedCompleted != requestBaseline && completedAt >= requestedAt;

        if (pendingCheck == 0)
            return;

        // Unsigned, so a stored time in the future counts as long ago.
        const bool checkedToday =
            sameVersion && (uint64_t)time - (uint64_t)lastAttempt < (uint64_t)checkIntervalMs;
        // A check finished elsewhere satisfies even a manual request, as its answer was published
        // above. Otherwise a manual check goes ahead even when updates are off or the last attempt
        // is recent; an automatic one does not.
        if (completedElsewhere || (pendingCheck == 1 && (!enabled || checkedToday)))
        {
            if (manualCheck && !cachedOk)
                publicState.error = checkError;
            publicState.checking = false;
            pendingCheck = 0;
            manualCheck = false;
            return;
        }

        // Cleared before the request, so a check asked for while it runs counts as a new one.
        pendingCheck = 0;
        publicState.checking = true;
    }

    // However the check ends, it is still "checking" only when another check was asked for meanwhile.
    struct CheckingReset
    {
        UpdateChecker& owner;
        ~CheckingReset()
        {
            // Runs on each return from here on. The guard at the end of tick is declared later and
            // so released earlier, which lets this lock be taken without deadlock.
            const std::lock_guard<std::mutex> guard(owner.lock);
            owner.publicState.checking = owner.pendingCheck != 0;
        }
    } checkingReset{*this};

    // Otherwise the old version's answer would be saved under the new version number if the
    // request were cut short.
    if (!sameVersion)
    {
        element->removeAttribute("response");
        element->removeAttribute("completed");
    }
    element->setAttribute("version", options.currentVersion);
    // Saved before sending, so an attempt that fails or is interrupted still counts towards the
    // interval.
    element->setAttribute("lastAttempt", juce::String(time));
    if (!serviceFiles::writeXml(*element, file))
        return fail();

    // Takes the lock, so it must not be called while tick holds it.
    const std::function<bool()> cancelled = [this, counter]
    {
        if (worker.stopping())
            return true;
        const std::lock_guard<std::mutex> guard(lock);
        return settingsCounter != counter;
    };

    Response response;
    if (!cancelled() && options.send)
        response = options.send(options.currentVersion, cancelled);
    if (cancelled())
        return;

    Update fresh;
    const bool ok =
        response.status == 200 && parseResponse(response.body, options.currentVersion, fresh).wasOk();

    // Failed checks get a new id too: that is how a waiting process sees that a check has ended.
    // The empty response stored with it then shows that it failed.
    const auto completed = serviceFiles::newUuidHex();
    element->setAttribute("completed", completed);
    element->setAttribute("completedAt", juce::String(clock()));
    element->setAttribute("response", ok ? response.body : juce::String());
    if (!serviceFiles::writeXml(*element, file))
        return fail();

    const std::lock_guard<std::mutex> guard(lock);
    // The result is already in the file, so a later tick can still publish it.
    if (settingsCounter != counter)
        return;
    lastCompleted = completed;
    publicState.checked = ok;
    publicState.update = fresh;
    // An automatic check that fails leaves the error text untouched.
    if (manualCheck)
    {
        publicState.error = ok ? juce::String() : juce::String(checkError);
        manualCheck = false;
    }
}

} // namespace velto
