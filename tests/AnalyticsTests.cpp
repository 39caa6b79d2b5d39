/*
 * Drives Analytics with a fake clock and a recording send function, so that consent, batching,
 * retries and event contents can be checked tick by tick without a thread or a network. A test
 * captures events, moves the clock and calls tick(), then reads what was sent from the recorded
 * bodies and times. The consent file in the fixture's folder is the state that two instances
 * share, as two processes would. Later tests use the real parts: the shared instance, the worker
 * thread and the HTTP layer against a loopback server.
 */
#include "Eventually.h"
#include "ForeignLock.h"
#include "LoopbackServer.h"
#include "ScopedEnvironment.h"
#include "TempFolder.h"
#include "services/Analytics.h"
#include "storage/GenerationStorage.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <thread>

namespace
{

using velto::Analytics;
using velto::test::LoopbackServer;
using velto::test::TempFolder;

const juce::String projectKey = "phc_0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJ";
// The messages separate the outcomes. This one is for a consent file that can be read but holds a
// bad value; the next is for one that is no XML, has the wrong tag or is too long. The tests
// compare the full wording.
const juce::String invalidMessage = "Usage analytics settings are invalid. Collection is suspended.";
const juce::String readMessage = "Could not read usage analytics settings. Collection is suspended.";
const juce::String saveMessage =
    "Could not save usage analytics settings. Collection is disabled here until you retry.";
const juce::String lockMessage = "Could not lock usage analytics settings. Collection is suspended.";

// Holds the fake surroundings of the instances under test. The functions given to Analytics
// capture this fixture, so an instance must be gone before it; the tests keep theirs in local
// variables.
class AnalyticsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(temp.dir.isDirectory());
        // Only named, not created: the first tick has to make the folder itself, and a test can
        // put something else in its place.
        directory = temp.dir.getChildFile("data");
    }

    // Each call gives options that share this fixture's folder, clock and records, so two
    // instances made from them behave like two processes on the same settings.
    Analytics::Options options(const juce::String& key = projectKey)
    {
        Analytics::Options result;
        result.directory = directory;
        result.apiKey = key;
        result.send = [this](const juce::String& body, const std::function<bool()>& cancelled)
        {
            juce::var parsed;
            EXPECT_TRUE(juce::JSON::parse(body, parsed).wasOk());
            // Recorded before duringSend runs, so a hook that looks at bodies.size() already
            // counts the batch being sent.
            bodies.push_back(parsed);
            sendTimes.push_back(now);
            if (duringSend)
                duringSend(cancelled);
            // A test lists only the answers it cares about; once they are used up, each send
            // succeeds.
            if (statuses.empty())
                return 200;
            const int status = statuses.front();
            statuses.pop_front();
            return status;
        };
        result.cancel = [this] { ++cancels; };
        result.now = [this] { return now.load(); };
        // Without the thread, reading the consent, writing a choice and sending happen only when
        // the test calls tick().
        result.startThread = false;
        return result;
    }

    std::unique_ptr<Analytics> make(const juce::String& key = projectKey)
    {
        return std::make_unique<Analytics>(options(key));
    }

    // The fixed wrapper type is what the event contents test expects back as the plug-in format
    // "VST3".
    static void capture(Analytics& analytics, Analytics::Event event, const Analytics::Details& details = {})
    {
        analytics.capture(event, juce::AudioProcessor::wrapperType_VST3, details);
    }

    // Every event object sent so far, in order.
    std::vector<juce::var> sentEvents() const
    {
        // Goes by bodies, not by distinct events: a batch that was sent again adds its events a
        // second time.
        std::vector<juce::var> events;
        for (const auto& body : bodies)
            if (const auto* batch = body["batch"].getArray())
                for (const auto& event : *batch)
                    events.push_back(event);
        return events;
    }

    // An event keeps its uuid when it is sent again, which lets the retry tests tell a repeat from
    // a new event.
    std::vector<juce::String> sentUuids() const
    {
        std::vector<juce::String> uuids;
        for (const auto& event : sentEvents())
            uuids.push_back(event["uuid"].toString());
        return uuids;
    }

    juce::File consentFile() const { return directory.getChildFile("Analytics.xml"); }

    std::unique_ptr<juce::XmlElement> readConsent() const { return juce::parseXML(consentFile()); }

    void writeConsent(const juce::String& text) const
    {
        ASSERT_TRUE(directory.createDirectory().wasOk());
        ASSERT_TRUE(consentFile().replaceWithText(text));
    }

    TempFolder temp{"velto-analytics-"};
    juce::File directory;
    // Milliseconds. It starts at 0, so an instance made before the clock is moved has its first
    // timed flush at 15000.
    std::atomic<int64_t> now{0};
    std::vector<juce::var> bodies;
    std::vector<int64_t> sendTimes;
    std::deque<int> statuses;
    std::function<void(const std::function<bool()>&)> duringSend;
    std::atomic<int> cancels{0};
};

//==============================================================================
// The consent file

TEST_F(AnalyticsTest, FirstRunCreatesConsentFileAndSendsEarlierEventsUnderItsRevision)
{
    auto analytics = make();
    // Until the first tick has read the file, the state shows enabled and loading together;
    // enabled is only an assumption then.
    EXPECT_TRUE(analytics->state().enabled);
    EXPECT_TRUE(analytics->state().loading);
    capture(*analytics, Analytics::editorOpened); // before the consent is known: kept provisionally

    analytics->tick();
    const auto text = consentFile().loadFileAsString();
    // The exact declaration and its CR LF line ending are checked on the text, because parsing the
    // XML would hide them.
    EXPECT_TRUE(text.startsWith("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"));
    const auto consent = readConsent();
    ASSERT_NE(consent, nullptr);
    EXPECT_TRUE(consent->hasTagName("ANALYTICS"));
    const auto installationId = consent->getStringAttribute("installationId");
    EXPECT_TRUE(velto::serviceFiles::isUuidHex(installationId));
    EXPECT_TRUE(installationId.containsOnly("0123456789abcdef"));
    EXPECT_TRUE(velto::serviceFiles::isUuidHex(consent->getStringAttribute("revision")));
    EXPECT_NE(installationId, consent->getStringAttribute("revision"));
    EXPECT_EQ(consent->getStringAttribute("enabled"), "1");
    EXPECT_FALSE(analytics->state().loading);
    EXPECT_TRUE(analytics->state().enabled);
    EXPECT_TRUE(analytics->state().error.isEmpty());

    // A few events wait for the timed flush, 15 s after construction.
    now = 14999;
    // Together with the next tick this fixes the limit: nothing at 14999, the batch at exactly
    // 15000.
    analytics->tick();
    EXPECT_TRUE(bodies.empty());
    now = 15000;
    analytics->tick();
    ASSERT_EQ(bodies.size(), 1u);
    EXPECT_EQ(bodies[0]["api_key"].toString(), projectKey);
    ASSERT_EQ(sentEvents().size(), 1u);
    EXPECT_EQ(sentEvents()[0]["distinct_id"].toString(), "velto-pads:" + installationId);

    // A second instance (as another process would) keeps the identity and the revision.
    const auto before = consentFile().loadFileAsString();
    auto second = make();
    second->tick();
    EXPECT_EQ(consentFile().loadFileAsString(), before);
    EXPECT_TRUE(second->state().enabled);
}

TEST_F(AnalyticsTest, EveryChoiceIsWrittenWithANewRevision)
{
    auto analytics = make();
    analytics->tick();
    const auto first = readConsent();
    // Queued under the first revision. The choice below makes that revision outdated, so this
    // event is not sent even after collection is switched on again; the last check of the test
    // counts a single event.
    capture(*analytics, Analytics::kitSaved);

    analytics->setEnabled(false);
    EXPECT_EQ(cancels, 1); // a batch being sent is aborted
    EXPECT_FALSE(analytics->state().enabled);
    // The new value shows at once, but it stays provisional until the tick has written it to the
    // file.
    EXPECT_TRUE(analytics->state().loading);
    capture(*analytics, Analytics::kitLoaded); // dropped while the choice is not written yet

    analytics->tick();
    const auto off = readConsent();
    EXPECT_EQ(off->getStringAttribute("enabled"), "0");
    EXPECT_EQ(off->getStringAttribute("installationId"), first->getStringAttribute("installationId"));
    EXPECT_NE(off->getStringAttribute("revision"), first->getStringAttribute("revision"));
    EXPECT_FALSE(analytics->state().enabled);
    EXPECT_FALSE(analytics->state().loading);
    capture(*analytics, Analytics::kitLoaded);
    // Far beyond the 15 s flush, so an empty record means that the events were dropped and not
    // that they are still waiting.
    now = 100000;
    analytics->tick();
    EXPECT_TRUE(bodies.empty());

    // The same value chosen again still gets a new revision.
    analytics->setEnabled(false);
    analytics->tick();
    EXPECT_NE(readConsent()->getStringAttribute("revision"), off->getStringAttribute("revision"));

    analytics->setEnabled(true);
    analytics->tick();
    EXPECT_EQ(readConsent()->getStringAttribute("enabled"), "1");
    EXPECT_TRUE(analytics->state().enabled);
    capture(*analytics, Analytics::midiLearnStarted);
    now = 200000;
    analytics->tick();
    ASSERT_EQ(sentEvents().size(), 1u);
    EXPECT_EQ(sentEvents()[0]["event"].toString(), "velto_pads_midi_learn_started");
}

TEST_F(AnalyticsTest, InvalidOrUnreadableConsentFilesSuspendCollectionAndAreNeverRewritten)
{
    const juce::String id = "0123456789abcdef0123456789abcdef";
    const juce::String other = "fedcba9876543210fedcba9876543210";
    const auto file =
        [](const juce::String& installation, const juce::String& revision, const juce::String& enabled)
    {
        return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<ANALYTICS installationId=\"" + installation +
               "\" revision=\"" + revision + "\" enabled=\"" + enabled + "\"/>\r\n";
    };
    struct Case
    {
        juce::String text;
        juce::String error; // empty: valid
    };
    // The two ids must have exactly 32 hex digits in either case: the variants have 31, 33 or a
    // "g". The padded file has valid values, but its 4096 extra characters make it count as
    // unreadable instead of invalid.
    const Case cases[] = {
        {file(id, other, "1"), {}},
        {file(id.toUpperCase(), other.toUpperCase(), "0"), {}},
        {file(id, other, "yes"), invalidMessage},
        {file(id, other, ""), invalidMessage},
        {file(id.dropLastCharacters(1), other, "1"), invalidMessage},
        {file(id + "0", other, "1"), invalidMessage},
        {file(id, juce::String::repeatedString("0", 32), "1"), invalidMessage},
        {file(juce::Uuid::null().toString(), other, "1"), invalidMessage},
        {file("0123456789abcdef0123456789abcdeg", other, "1"), invalidMessage},
        {"<?xml version=\"1.0\"?><ANALYTICS installationId=\"" + id + "\" enabled=\"1\"/>", invalidMessage},
        {"not xml at all", readMessage},
        {file(id, other, "1").replace("ANALYTICS", "SETTINGS"), readMessage},
        {file(id, other, "1").replace("/>", " padding=\"" + juce::String::repeatedString("x", 4096) + "\"/>"),
         readMessage},
    };

    for (const auto& c : cases)
    {
        // Cut short so that the padded case does not flood the output.
        SCOPED_TRACE(c.text.substring(0, 160));
        writeConsent(c.text);
        bodies.clear();
        now = 0;
        auto analytics = make();
        capture(*analytics, Analytics::editorOpened);
        analytics->tick();
        EXPECT_EQ(analytics->state().error, c.error);
        // A valid file decides by its own value, so the upper-case case with enabled="0" is off
        // without an error.
        EXPECT_EQ(analytics->state().enabled, c.error.isEmpty() && !c.text.contains("enabled=\"0\""));
        EXPECT_FALSE(analytics->state().loading);

        // A choice does not repair a bad file: it stays as it was and nothing is collected.
        analytics->setEnabled(true);
        analytics->tick();
        // For a valid file the choice is simply written, which other tests cover; the checks below
        // are for the files that must stay as they are.
        if (c.error.isNotEmpty())
        {
            EXPECT_EQ(consentFile().loadFileAsString(), c.text);
            EXPECT_EQ(analytics->state().error, c.error);
            EXPECT_FALSE(analytics->state().enabled);
            capture(*analytics, Analytics::editorOpened);
            now = 100000;
            analytics->tick();
            EXPECT_TRUE(bodies.empty());
        }
    }
}

TEST_F(AnalyticsTest, ChoiceThatCannotBeSavedKeepsCollectionOffUntilTheNextChoice)
{
    // create() makes a plain file at this path, so the folder cannot be made and the first consent
    // cannot be written.
    ASSERT_TRUE(directory.create().wasOk()); // a file where the settings folder should be
    auto analytics = make();
    analytics->tick();
    EXPECT_EQ(analytics->state().error, saveMessage);
    EXPECT_FALSE(analytics->state().enabled);

    analytics->setEnabled(true);
    analytics->tick();
    EXPECT_EQ(analytics->state().error, saveMessage);

    // Even once the folder can be made, collection stays off (with its message) until the user chooses again.
    ASSERT_TRUE(directory.deleteFile());
    // The obstacle is gone, but a tick alone does not try again. Only the next setEnabled() leads
    // to a new write, and that one succeeds below.
    analytics->tick();
    EXPECT_FALSE(analytics->state().enabled);
    EXPECT_EQ(analytics->state().error, saveMessage);
    capture(*analytics, Analytics::editorOpened);
    now = 100000;
    analytics->tick();
    EXPECT_TRUE(bodies.empty());

    analytics->setEnabled(true);
    analytics->tick();
    EXPECT_TRUE(analytics->state().enabled);
    EXPECT_TRUE(analytics->state().error.isEmpty());
    EXPECT_EQ(readConsent()->getStringAttribute("enabled"), "1");
}

TEST_F(AnalyticsTest, LockFileThatCannotBeOpenedSuspendsCollection)
{
    // A folder with the lock file's name cannot be opened as a file. That is an error with its own
    // message, unlike a lock that is merely held, which the next test covers.
    ASSERT_TRUE(directory.getChildFile("Analytics.lock").createDirectory().wasOk());
    auto analytics = make();
    analytics->tick();
    EXPECT_EQ(analytics->state().error, lockMessage);
    EXPECT_FALSE(analytics->state().enabled);
    EXPECT_FALSE(consentFile().exists());
}

TEST_F(AnalyticsTest, LockHeldByAnotherProcessSkipsTheTickEntirely)
{
    ASSERT_TRUE(directory.createDirectory().wasOk());
    auto analytics = make();
    capture(*analytics, Analytics::editorOpened);
    {
        velto::test::ForeignLock foreign(directory.getChildFile("Analytics.lock"));
        ASSERT_TRUE(foreign.isHeld());
        bool busy = false;
        // Recognisable contents, to show that a busy read leaves its output as it was. Busy is not
        // a failure: the result is ok and only the flag tells.
        Analytics::Preference preference{"untouched", "untouched", false};
        EXPECT_TRUE(analytics->readPreference(preference, true, busy).wasOk());
        EXPECT_TRUE(busy);
        EXPECT_EQ(preference.installationId, "untouched");

        // Past the flush time already, so once the lock is free a single tick creates the consent
        // file and sends the waiting event.
        now = 20000;
        analytics->tick();
        EXPECT_FALSE(consentFile().exists());
        EXPECT_TRUE(analytics->state().loading);
        EXPECT_TRUE(bodies.empty());
    }
    // The foreign lock was released at the end of the block above.
    analytics->tick();
    EXPECT_TRUE(consentFile().exists());
    EXPECT_FALSE(analytics->state().loading);
    EXPECT_EQ(sentEvents().size(), 1u); // the event captured meanwhile was kept
}

TEST_F(AnalyticsTest, ConsentChangedElsewhereIsAdoptedAndDropsQueuedEvents)
{
    auto analytics = make();
    auto elsewhere = make(); // stands for a plug-in in another host process
    // The first tick creates the file; the second instance then reads the same identity and
    // revision from it.
    analytics->tick();
    elsewhere->tick();

    // Another process re-confirms the consent: same value, new revision; events queued here are dropped.
    capture(*analytics, Analytics::kitSaved);
    elsewhere->setEnabled(true);
    elsewhere->tick();
    // Here the new revision is noticed. The kitSaved event belongs to the old one and is dropped,
    // so the batch below holds only kitLoaded.
    analytics->tick();
    EXPECT_TRUE(analytics->state().enabled);
    capture(*analytics, Analytics::kitLoaded);
    now = 20000;
    analytics->tick();
    ASSERT_EQ(sentEvents().size(), 1u);
    EXPECT_EQ(sentEvents()[0]["event"].toString(), "velto_pads_kit_loaded");

    // Switched off elsewhere: adopted on the next tick; later events are dropped.
    capture(*analytics, Analytics::kitSaved);
    elsewhere->setEnabled(false);
    elsewhere->tick();
    analytics->tick();
    EXPECT_FALSE(analytics->state().enabled);
    EXPECT_FALSE(analytics->state().loading);
    capture(*analytics, Analytics::kitSaved);
    now = 100000;
    analytics->tick();
    // Still the one event from before: neither the event queued before the switch nor the one
    // captured after it was sent.
    EXPECT_EQ(sentEvents().size(), 1u);
}

//==============================================================================
// Batching and retries

TEST_F(AnalyticsTest, FullBatchesGoAtOnceAndTheRestWithTheTimedFlush)
{
    auto analytics = make();
    analytics->tick();
    // 120 events make two full batches of 50 and a rest of 20. The first event has its own name so
    // that the order can be checked.
    for (int i = 0; i < 120; ++i)
        capture(*analytics, i == 0 ? Analytics::kitSaved : Analytics::kitLoaded);

    // Three ticks at the same time, enough for both full batches even at one batch a tick.
    analytics->tick();
    analytics->tick();
    analytics->tick(); // 20 left: not a full batch
    ASSERT_EQ(bodies.size(), 2u);
    EXPECT_EQ(bodies[0]["batch"].size(), 50);
    EXPECT_EQ(bodies[1]["batch"].size(), 50);
    EXPECT_EQ(sentEvents()[0]["event"].toString(), "velto_pads_kit_saved"); // oldest first

    // Each batch sent moves the timed flush to 15 s later.
    now = 14999;
    // The full batches went at 0, so the rest is due at 15000; that batch in turn moves the next
    // flush to 30000.
    analytics->tick();
    EXPECT_EQ(bodies.size(), 2u);
    now = 15000;
    analytics->tick();
    ASSERT_EQ(bodies.size(), 3u);
    EXPECT_EQ(bodies[2]["batch"].size(), 20);

    capture(*analytics, Analytics::kitSaved);
    now = 29999;
    analytics->tick();
    EXPECT_EQ(bodies.size(), 3u);
    now = 30000;
    analytics->tick();
    EXPECT_EQ(bodies.size(), 4u);
}

TEST_F(AnalyticsTest, FailedBatchesAreRetriedAfter5And30SecondsThenDropped)
{
    struct Case
    {
        int status;
        bool retried;
    };
    // Status 0 stands for a request without an answer and is retried like 429 and the 5xx codes.
    // The other 4xx codes and the redirect are final, as is success.
    const Case cases[] = {{503, true},  {0, true},    {429, true},  {500, true},
                          {400, false}, {404, false}, {302, false}, {200, false}};

    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.status);
        directory.deleteRecursively();
        bodies.clear();
        sendTimes.clear();
        // More answers than the three attempts expected, so the default 200 cannot hide a fourth
        // attempt.
        statuses.assign(5, c.status);
        now = 0;
        auto analytics = make();
        analytics->tick();
        capture(*analytics, Analytics::kitSaved);

        for (int64_t t = 15000; t <= 100000; t += 1000)
        {
            now = t;
            analytics->tick();
        }
        // The first attempt comes with the flush at 15000, the second 5 s after it and the third
        // 30 s after that: 15000, 20000, 50000. The loop runs on to 100000 to show that nothing
        // follows.
        const std::vector<int64_t> expected =
            c.retried ? std::vector<int64_t>{15000, 20000, 50000} : std::vector<int64_t>{15000};
        EXPECT_EQ(sendTimes, expected);
        const auto uuids = sentUuids();
        EXPECT_TRUE(std::all_of(uuids.begin(), uuids.end(), [&](const auto& u) { return u == uuids[0]; }));
    }
}

TEST_F(AnalyticsTest, RetriedBatchKeepsItsOrderAheadOfNewerEvents)
{
    auto analytics = make();
    analytics->tick();
    for (int i = 0; i < 3; ++i)
        capture(*analytics, Analytics::kitSaved);
    // Only the first send fails; the retry gets the default 200.
    statuses = {503};
    now = 15000;
    analytics->tick();
    const auto failed = sentUuids();
    ASSERT_EQ(failed.size(), 3u);

    capture(*analytics, Analytics::kitLoaded);
    now = 19999; // the retry waits, and so do the newer events behind it
    analytics->tick();
    EXPECT_EQ(bodies.size(), 1u);
    now = 20000;
    analytics->tick();
    ASSERT_EQ(bodies.size(), 2u);
    // The new batch holds the three failed events and the newer one: they are sent together, with
    // the failed ones in front in their old order.
    const auto retried = bodies[1]["batch"];
    ASSERT_EQ(retried.size(), 4);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(retried[i]["uuid"].toString(), failed[(size_t)i]);
    EXPECT_EQ(retried[3]["event"].toString(), "velto_pads_kit_loaded");
}

TEST_F(AnalyticsTest, EventsAreNeverSentLaterThan300SecondsAfterCapture)
{
    auto analytics = make();
    capture(*analytics, Analytics::kitSaved); // captured at 0: 300,000 ms old at the first tick
    now = 1;
    capture(*analytics, Analytics::kitLoaded); // 299,999 ms old: still sent
    now = 300000;
    analytics->tick();
    ASSERT_EQ(sentEvents().size(), 1u);
    EXPECT_EQ(sentEvents()[0]["event"].toString(), "velto_pads_kit_loaded");

    // A failure close to the age limit is not retried beyond it.
    bodies.clear();
    sendTimes.clear();
    capture(*analytics, Analytics::kitSaved);
    // The second 503 would be used only if a retry took place.
    statuses = {503, 503};
    // The event was captured at 300000, so its age is 295000 here. The retry falls due at 600000,
    // when the age reaches 300000, and that is already too old.
    now = 300000 + 15000 + 280000;
    analytics->tick(); // age 295,000: fails, retry due at age 300,000
    now += 5000;
    analytics->tick();
    now += 100000;
    analytics->tick();
    EXPECT_EQ(sendTimes.size(), 1u);
}

TEST_F(AnalyticsTest, AtMost500EventsAreQueuedOrInFlight)
{
    auto analytics = make();
    analytics->tick();
    // Ten more than fit: the events beyond 500 are not taken in.
    for (int i = 0; i < 510; ++i)
        capture(*analytics, Analytics::kitSaved);

    // While the first batch is in flight the bound still counts it.
    duringSend = [&](const std::function<bool()>&)
    {
        // At this moment 50 events are in flight and 450 are queued, which together reach 500, so
        // this capture is refused. It runs inside the send on the same thread, so a plain mutex
        // that capture() takes must not be held across a send.
        if (bodies.size() == 1)
            capture(*analytics, Analytics::kitLoaded);
    };
    // Ten ticks suffice for 500 events in batches of 50; the two others show that nothing is left
    // over.
    for (int i = 0; i < 12; ++i)
        analytics->tick();
    EXPECT_EQ(sentEvents().size(), 500u);
    for (const auto& event : sentEvents())
        EXPECT_EQ(event["event"].toString(), "velto_pads_kit_saved");

    capture(*analytics, Analytics::kitLoaded); // room again once sent
    now = 20000;
    analytics->tick();
    EXPECT_EQ(sentEvents().size(), 501u);
}

TEST_F(AnalyticsTest, NothingIsSentWithoutAProjectKeyOrASendFunction)
{
    for (int variant = 0; variant < 2; ++variant)
    {
        // The first round has no key, the second has a key but no function. Calling an empty
        // std::function would throw, so the second round also shows that it is not called.
        auto opts = options(variant == 0 ? juce::String() : projectKey);
        if (variant == 1)
            opts.send = nullptr;
        Analytics analytics(opts);
        // More than a full batch, so both reasons to send, a full batch and the timed flush, would
        // apply.
        for (int i = 0; i < 60; ++i)
            capture(analytics, Analytics::kitSaved);
        for (int64_t t = 0; t <= 400000; t += 20000)
        {
            now = t;
            analytics.tick();
        }
        EXPECT_TRUE(bodies.empty());
        // Having nowhere to send is not the user's choice, so the consent still shows as enabled.
        EXPECT_TRUE(analytics.state().enabled);
    }
}

TEST_F(AnalyticsTest, ChoiceDuringASendCancelsItAndTheBatchIsNeitherRetriedNorKept)
{
    auto analytics = make();
    analytics->tick();
    for (int i = 0; i < 50; ++i)
        capture(*analytics, Analytics::kitSaved);

    bool cancelledAfterChoice = false;
    duringSend = [&](const std::function<bool()>& cancelled)
    {
        EXPECT_FALSE(cancelled());
        // The value is the same as before, yet choosing it gives a new consent and ends the send.
        // As it is called from within the send, a plain mutex that setEnabled() needs must not be
        // held there.
        analytics->setEnabled(true);
        cancelledAfterChoice = cancelled();
    };
    // A status that would normally be retried, so a single body at the end shows that the choice
    // prevented the retry.
    statuses = {503};
    analytics->tick();
    EXPECT_TRUE(cancelledAfterChoice);
    EXPECT_EQ(cancels, 1);
    duringSend = nullptr;

    analytics->tick(); // writes the choice
    // Starts at 20000, well after a retry 5 s later would have been due, and runs past the later
    // flushes as well.
    for (int64_t t = 20000; t <= 100000; t += 5000)
    {
        now = t;
        analytics->tick();
    }
    EXPECT_EQ(bodies.size(), 1u);
}

//==============================================================================
// Event contents

TEST_F(AnalyticsTest, EventsCarryExactlyTheListedProperties)
{
    const juce::String id = "0123456789abcdef0123456789abcdef";
    const auto details = [](juce::String generationId, velto::TrackType type, int seconds, bool restored)
    {
        Analytics::Details d;
        d.generationId = generationId;
        d.trackType = type;
        d.requestedSeconds = seconds;
        d.restored = restored;
        return d;
    };
    // Each field is set, so an event listed below with no extra properties shows that it ignores
    // the details it was given.
    Analytics::Details everything = details(id, velto::TrackType::SFX, 10, true);
    everything.canResume = true;
    everything.replay = true;
    everything.stage = 2;
    everything.source = 2;
    Analytics::Details errorRetrieval = details(id, velto::TrackType::Music, 5, false);
    errorRetrieval.stage = 1;
    errorRetrieval.canResume = true;
    Analytics::Details errorDecoding = everything;
    errorDecoding.generationId = {};
    // Stage 0 is "submission" and 1 is "retrieval"; a value outside the known ones, such as 7, is
    // reported as "decoding". A source of -3 likewise becomes "generated".
    errorDecoding.stage = 7;
    errorDecoding.canResume = false;
    Analytics::Details saved, generated, replay;
    saved.source = 1;
    generated.source = -3;
    replay.replay = true;

    struct Case
    {
        Analytics::Event event;
        Analytics::Details details;
        juce::String extra; // the properties after the common ones, as JSON members
    };
    // The rows also fix which values are left out. Seconds appear for 1, 5, 10 and 30 but not for
    // 31, 0 or -4. An id of 31 digits is left out, while an upper-case one is sent as given. The
    // "can_resume" property belongs to generationError alone, and the tour events turn `replay`
    // into "initial" or "replay".
    const Case cases[] = {
        {Analytics::editorOpened, everything, ""},
        {Analytics::generationStarted, details(id, velto::TrackType::Music, 30, true),
         R"("generation_id":")" + id + R"(","restored":true,"track_type":"Music","requested_seconds":30)"},
        {Analytics::generationReady, details(id.dropLastCharacters(1), velto::TrackType::SFX, 31, false),
         R"("restored":false,"track_type":"SFX")"},
        {Analytics::generationResumed, details(juce::String::repeatedString("0", 32), {}, 1, true),
         R"("restored":true,"track_type":"Instrument","requested_seconds":1)"},
        {Analytics::generationCancelled, details(id.toUpperCase(), {}, 0, false),
         R"("generation_id":")" + id.toUpperCase() + R"(","restored":false,"track_type":"Instrument")"},
        {Analytics::sampleAccepted, details({}, velto::TrackType::Music, -4, false),
         R"("restored":false,"track_type":"Music")"},
        {Analytics::generationError,
         {},
         R"("restored":false,"track_type":"Instrument","stage":"submission","can_resume":false)"},
        {Analytics::generationError, errorRetrieval,
         R"("generation_id":")" + id +
             R"(","restored":false,"track_type":"Music","requested_seconds":5,"stage":"retrieval","can_resume":true)"},
        {Analytics::generationError, errorDecoding,
         R"("restored":true,"track_type":"SFX","requested_seconds":10,"stage":"decoding","can_resume":false)"},
        {Analytics::sampleTrimmed, everything, ""},
        {Analytics::sampleDragStarted, {}, R"("source":"preset")"},
        {Analytics::sampleDragStarted, saved, R"("source":"saved")"},
        {Analytics::sampleDragStarted, generated, R"("source":"generated")"},
        {Analytics::kitSaved, everything, ""},
        {Analytics::kitLoaded, everything, ""},
        {Analytics::midiLearnStarted, everything, ""},
        {Analytics::tourStarted, {}, R"("tour":"initial")"},
        {Analytics::tourCompleted, replay, R"("tour":"replay")"},
        {Analytics::tourDismissed, everything, R"("tour":"replay")"},
    };

    auto analytics = make();
    analytics->tick();
    // These two must leave no trace: the number of events is compared with the number of cases
    // below, and one extra would shift each later comparison.
    capture(*analytics, static_cast<Analytics::Event>(15)); // no such event: ignored
    capture(*analytics, static_cast<Analytics::Event>(-1));
    for (const auto& c : cases)
        capture(*analytics, c.event, c.details);
    now = 15000;
    analytics->tick();

    const auto events = sentEvents();
    ASSERT_EQ(events.size(), std::size(cases));
    // The system name goes through the JSON writer so that it is quoted and escaped as it is in
    // the event.
    const auto common = R"({"product":"velto_pads","surface":"plugin","app_version":"1.2.0","os_version":)" +
                        juce::JSON::toString(juce::SystemStats::getOperatingSystemName()) +
                        R"(,"plugin_format":"VST3","environment":"production",)"
                        R"("$process_person_profile":false,"$geoip_disable":true)";
    for (size_t i = 0; i < events.size(); ++i)
    {
        const auto& c = cases[i];
        SCOPED_TRACE(Analytics::eventName(c.event) + " " + c.extra);
        EXPECT_EQ(events[i]["event"].toString(), "velto_pads_" + Analytics::eventName(c.event));
        // Both sides are written by the same JSON writer, so spacing does not matter, while a
        // missing, additional or reordered property makes the texts differ.
        const auto expected = juce::JSON::parse(common + (c.extra.isEmpty() ? "" : "," + c.extra) + "}");
        ASSERT_TRUE(expected.isObject());
        EXPECT_EQ(juce::JSON::toString(events[i]["properties"], true), juce::JSON::toString(expected, true));
    }
}

TEST_F(AnalyticsTest, EventObjectsAndBodyHaveTheirLayout)
{
    auto analytics = make();
    analytics->tick();
    // Real time, not the fake clock: the fake clock decides when to send, while an event's
    // timestamp is the wall-clock time of its capture.
    const auto before = juce::Time::getCurrentTime();
    capture(*analytics, Analytics::kitSaved);
    capture(*analytics, Analytics::kitSaved);
    now = 15000;
    analytics->tick();

    ASSERT_EQ(bodies.size(), 1u);
    auto* body = bodies[0].getDynamicObject();
    ASSERT_NE(body, nullptr);
    // Names and their order are checked by position, so an additional member would fail here as
    // well.
    ASSERT_EQ(body->getProperties().size(), 2);
    EXPECT_EQ(body->getProperties().getName(0).toString(), "api_key");
    EXPECT_EQ(body->getProperties().getName(1).toString(), "batch");

    const auto events = sentEvents();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_NE(events[0]["uuid"], events[1]["uuid"]);
    for (const auto& event : events)
    {
        const auto& properties = event.getDynamicObject()->getProperties();
        const juce::StringArray keys{"event", "uuid", "timestamp", "properties", "distinct_id"};
        ASSERT_EQ(properties.size(), keys.size());
        for (int i = 0; i < keys.size(); ++i)
            EXPECT_EQ(properties.getName(i).toString(), keys[i]);

        const auto uuid = event["uuid"].toString();
        EXPECT_EQ(uuid.length(), 36);
        // Parsing and writing it back must give the same text, which fixes the dashed form with
        // its 36 characters.
        EXPECT_EQ(juce::Uuid(uuid).toDashedString(), uuid);
        EXPECT_FALSE(juce::Uuid(uuid).isNull());

        const auto timestamp = event["timestamp"].toString();
        EXPECT_TRUE(timestamp.matchesWildcard("*-*-*T*:*:*.*", false)) << timestamp;
        const auto captured = juce::Time::fromISO8601(timestamp);
        // A wide margin for a slow machine, yet tight enough to catch a timestamp taken from the
        // fake clock or in the wrong time zone.
        EXPECT_LE(std::abs((captured - before).inSeconds()), 60.0);
    }
}

//==============================================================================
// The service

TEST(AnalyticsService, ConfiguredSharesOneInstanceUnlessSwitchedOff)
{
    const TempFolder temp("velto-home-");
    const auto& home = temp.dir;
    ASSERT_TRUE(home.isDirectory());
    {
        // The shared instance works in the default data folder: keep it inside the temporary folder.
        const velto::test::ScopedEnvironment data("XDG_DATA_HOME", home.getFullPathName().toRawUTF8());
        // Stops the test before anything is created if the override did not take effect.
        ASSERT_TRUE(velto::GenerationStorage::defaultDirectory().isAChildOf(home));

        {
            // Only "1" switches it off here; the value "true" below leaves it on. The inner block
            // restores the variable before the second value is set.
            const velto::test::ScopedEnvironment off("VELTO_ANALYTICS_DISABLED", "1");
            EXPECT_EQ(Analytics::configured(), nullptr);
        }
        const velto::test::ScopedEnvironment on("VELTO_ANALYTICS_DISABLED", "true");
        auto first = Analytics::configured();
        ASSERT_NE(first, nullptr);
        EXPECT_EQ(Analytics::configured(), first);
        // The weak pointer shows that the service does not keep the instance alive: once the last
        // user lets go it is destroyed, and the next call makes a new one.
        const std::weak_ptr<Analytics> released = first;
        first.reset();
        EXPECT_TRUE(released.expired());
        EXPECT_NE(Analytics::configured(), nullptr);
    }
}

TEST_F(AnalyticsTest, WorkerThreadSendsFullBatchesAndDestructionCancelsASend)
{
    // Declared before the instance, because its functions refer to these variables and run on the
    // worker thread until it is destroyed.
    std::mutex mutex;
    std::condition_variable changed;
    bool sending = false, cancelled = false;

    auto opts = options();
    // The fake clock stays at 0, so the timed flush cannot come due and only a full batch can
    // start the send.
    opts.startThread = true;
    opts.send = [&](const juce::String&, const std::function<bool()>&)
    {
        std::unique_lock<std::mutex> guard(mutex);
        sending = true;
        changed.notify_all();
        changed.wait(guard, [&] { return cancelled; }); // blocks like a hung request until cancelled
        return 0;
    };
    opts.cancel = [&]
    {
        // The blocked send gives up this mutex while it waits, so cancel can take it from the
        // other thread without a deadlock.
        const std::lock_guard<std::mutex> guard(mutex);
        cancelled = true;
        changed.notify_all();
    };

    auto analytics = std::make_unique<Analytics>(opts);
    {
        // Wait for the first tick to have read the consent, so the full batch is judged at once.
        std::unique_lock<std::mutex> guard(mutex);
        // At most 500 waits of 10 ms, about 5 s. The condition is used as a pause here, since
        // nothing signals it before the send.
        for (int i = 0; i < 500 && analytics->state().loading; ++i)
            changed.wait_for(guard, std::chrono::milliseconds(10));
    }
    ASSERT_FALSE(analytics->state().loading);
    for (int i = 0; i < 50; ++i)
        capture(*analytics, Analytics::kitSaved); // the 50th wakes the worker

    {
        std::unique_lock<std::mutex> guard(mutex);
        // Waits until the send is really blocked, so that the destructor below meets a request in
        // progress.
        ASSERT_TRUE(changed.wait_for(guard, std::chrono::seconds(20), [&] { return sending; }));
    }
    analytics.reset(); // returns only because the destructor cancels the send
    EXPECT_TRUE(cancelled);
}

//==============================================================================
// The HTTP layer against a loopback server

TEST(AnalyticsHttp, PostsTheBatchAndReturnsTheStatus)
{
    LoopbackServer server([](const LoopbackServer::Request&, LoopbackServer::Connection& connection)
                          { connection.write(LoopbackServer::answer(503, "not read")); });
    ASSERT_NE(server.port(), 0);

    Analytics::Http http(server.baseUrl());
    // A body of more than 3000 characters, compared in full below, so a shortened body would be
    // noticed.
    const juce::String body =
        R"({"api_key":"k","batch":[{"event":")" + juce::String::repeatedString("x", 3000) + "\"}]}";
    EXPECT_EQ(http.send(body, [] { return false; }), 503);

    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].target, "/batch/");
    EXPECT_EQ(requests[0].header("Content-Type"), "application/json");
    // The length counts UTF-8 bytes, which is what goes over the wire, not characters.
    EXPECT_EQ(requests[0].header("Content-Length"), std::to_string(body.getNumBytesAsUTF8()));
    EXPECT_EQ(requests[0].body, body.toStdString());

    // A request already given up is not made at all.
    EXPECT_EQ(http.send(body, [] { return true; }), 0);
    EXPECT_EQ(server.requests().size(), 1u);
}

TEST(AnalyticsHttp, CancelAbortsTheRequestInProgress)
{
    LoopbackServer server([](const LoopbackServer::Request&, LoopbackServer::Connection& connection)
                          { connection.waitForClose(10000); }); // never answers
    Analytics::Http http(server.baseUrl());

    // Starts at a value that send() does not give here, so the 0 at the end must come from the
    // cancelled request.
    std::atomic<int> status{-1};
    std::atomic<bool> cancel{false};
    std::thread sender([&] { status = http.send("{}", [&] { return cancel.load(); }); });
    // Bounded, so that a request that never arrives fails the test instead of hanging it.
    const bool arrived = velto::test::eventually([&] { return !server.requests().empty(); });
    cancel = true;
    // Joined before the assertion: ASSERT_TRUE returns on failure, and destroying a thread that
    // can still be joined ends the whole program.
    sender.join();
    ASSERT_TRUE(arrived);
    EXPECT_EQ(status, 0);
}

TEST(AnalyticsHttp, RefusedConnectionGivesZero)
{
    // A port on which nothing listens. The result is the same 0 as for a cancelled request, and
    // the retry test treats that status as worth another attempt.
    Analytics::Http http("http://127.0.0.1:" + juce::String(LoopbackServer::closedPort()));
    EXPECT_EQ(http.send("{}", [] { return false; }), 0);
}

} // namespace
