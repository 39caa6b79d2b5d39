/*
 * Exercises the update checker from the parsing of an answer text, through the check cycle with
 * its settings file, to the HTTP layer against a loopback server. Checkers made by the fixture run
 * without a worker thread: check() and setEnabled() leave a request behind, and the next tick()
 * carries it out on the test's own thread. Clock, prepared response and request log belong to the
 * fixture, so two checkers over the same folder can stand in for two processes. The send function
 * is called in the middle of a tick, and the duringSend hook uses that moment to look at state and
 * file while a request is under way.
 */
#include "BuildSettings.h"
#include "ForeignLock.h"
#include "LoopbackServer.h"
#include "ScopedEnvironment.h"
#include "TempFolder.h"
#include "services/Analytics.h"
#include "services/UpdateChecker.h"
#include "storage/GenerationStorage.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>

namespace
{

using velto::UpdateChecker;
using velto::test::LoopbackServer;
using velto::test::TempFolder;

// The messages are spelled out here and compared in full, so a changed wording in the checker
// fails these tests.
const juce::String checkMessage = "Could not check for updates. Please try again.";
const juce::String settingsMessage = "Could not read or save update settings. Please try again.";
const juce::String downloadPrefix = VELTO_DOWNLOAD_PREFIX;
const juce::String notesPrefix = VELTO_RELEASE_NOTES_PREFIX;
// In milliseconds, like the fixture's clock: 24 * 60 * 60 * 1000 = 86400000.
constexpr int64_t day = 86400000;

// Builds an answer whose defaults are acceptable, so a test can spoil one field at a time. The
// default link names 1.3.0 whatever the version: answer("2.0.0") keeps that link and is still
// accepted, so the parser does not compare the two.
juce::String answer(const juce::String& version, const juce::String& requirements = "Linux x86_64",
                    const juce::String& download = downloadPrefix + "velto-pads-1.3.0.pkg",
                    const juce::String& notes = notesPrefix + "velto-pads-1-3-0")
{
    // The bare pointers are not leaked: juce::var holds dynamic objects by reference count, and
    // root takes over update as its property.
    auto* update = new juce::DynamicObject();
    update->setProperty("version", version);
    update->setProperty("requirements", requirements);
    update->setProperty("downloadUrl", download);
    update->setProperty("releaseNotesUrl", notes);
    auto* root = new juce::DynamicObject();
    root->setProperty("update", juce::var(update));
    // True puts the JSON on one line.
    return juce::JSON::toString(juce::var(root), true);
}

// Each test gets its own fixture object, so files, clock and counters start afresh. Checkers hold
// lambdas that point back into the fixture and must be gone before it is.
class UpdateCheckerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(temp.dir.isDirectory());
        // The folder is named but not created. Tests that do not create it themselves also show
        // that the checker makes it.
        directory = temp.dir.getChildFile("data");
    }

    // `requests` counts the requests of this instance.
    std::unique_ptr<UpdateChecker> make(const juce::String& version = "1.2.0", int* requests = nullptr)
    {
        UpdateChecker::Options options;
        options.directory = directory;
        options.currentVersion = version;
        // The lambda keeps the raw requests pointer, so the counter must outlive the checker.
        options.send =
            [this, requests](const juce::String& sentVersion, const std::function<bool()>& cancelled)
        {
            versions.add(sentVersion);
            if (requests != nullptr)
                ++*requests;
            // Runs after the request is counted and before the response is read, so a hook sees
            // the request in the log and could still change what is returned.
            if (duringSend)
                duringSend(cancelled);
            return response;
        };
        // Counts calls only; nothing is interrupted here, as send runs on the same thread as the
        // test.
        options.cancel = [this] { ++cancels; };
        options.now = [this] { return now.load(); };
        // Without the thread nothing happens between two tick() calls, which makes the states in
        // between testable.
        options.startThread = false;
        return std::make_unique<UpdateChecker>(options);
    }

    juce::File settingsFile() const { return directory.getChildFile("Updates.xml"); }
    // Parses the file anew on every call, so it shows what is on disk at that moment. The result
    // is null when the file is absent or is not XML.
    std::unique_ptr<juce::XmlElement> readSettings() const { return juce::parseXML(settingsFile()); }

    TempFolder temp{"velto-updates-"};
    juce::File directory;
    // Atomic because the worker thread test hands this clock to a checker that runs a thread of
    // its own.
    std::atomic<int64_t> now{1700000000000};
    // The version sent with each request, in order, over all checkers made by make(). Its size is
    // therefore the number of requests so far.
    juce::StringArray versions;
    // Returned for each request until a test replaces it. The default offers 1.3.0 to a checker
    // running 1.2.0.
    UpdateChecker::Response response{200, answer("1.3.0")};
    std::function<void(const std::function<bool()>&)> duringSend;
    int cancels = 0;
};

//==============================================================================
// Parsing the answer

TEST(UpdateCheckerParse, AcceptsOnlyNewerVersionsWithAcceptableLinks)
{
    // Fills the text up to a size counted in bytes. JSON allows spaces after the value, so the
    // texts of 16384 and 16385 bytes differ by one harmless space and only the size limit can tell
    // them apart.
    const auto pad = [](const juce::String& text, int bytes)
    { return text + juce::String::repeatedString(" ", bytes - (int)text.getNumBytesAsUTF8()); };
    const auto pkg = downloadPrefix + "velto-pads-1.3.0.pkg";
    const auto notes = notesPrefix + "release";

    struct Case
    {
        juce::String text;
        juce::String current;
        // Tells whether parsing succeeds, not whether an update is offered: {"update":null} is
        // accepted and means there is nothing new.
        bool accepted;
    };
    // Most limits are tested from both sides. Versions need three parts compared as numbers, so
    // 1.2.10 is newer than 1.2.9 although it sorts before it as text. A first part of nine digits
    // passes and one of ten fails. The long links subtract 4 for ".pkg", giving exactly 2048
    // characters, which pass, and 2049, which do not. Anchors may have 128 characters but not 129,
    // and an empty one is refused.
    const Case cases[] = {
        // versions
        {answer("1.3.0"), "1.2.0", true},
        {answer("1.2.10"), "1.2.9", true},
        {answer("2.0.0"), "1.99.99", true},
        {answer("1.0.0"), "0.9.9", true},
        {answer("123456789.0.0"), "1.2.0", true},
        {answer("1.2.9"), "1.2.10", false},
        {answer("1.2.0"), "1.2.0", false},
        {answer("1.1.9"), "1.2.0", false},
        {answer("1.3"), "1.2.0", false},
        {answer("1.3.0.1"), "1.2.0", false},
        {answer("1..3"), "1.2.0", false},
        {answer("1.3."), "1.2.0", false},
        {answer("1.02.0"), "1.2.0", false},
        {answer("01.3.0"), "1.2.0", false},
        {answer("1234567890.0.0"), "1.2.0", false},
        {answer("1.3.0 "), "1.2.0", false},
        {answer("-1.3.0"), "1.2.0", false},
        {answer("v1.3.0"), "1.2.0", false},
        {answer("1.3.0"), "1.2", false},
        // requirements
        {answer("1.3.0", juce::String::repeatedString("r", 2000)), "1.2.0", true},
        {answer("1.3.0", juce::String::repeatedString("r", 2001)), "1.2.0", false},
        // download links
        {answer("1.3.0", "", downloadPrefix + "velto-pads-1.3.0.pkg?download=1.3.0"), "1.2.0", true},
        {answer("1.3.0", "", downloadPrefix + "linux/Velto_Pads-1.3.0.pkg"), "1.2.0", true},
        {answer("1.3.0", "", downloadPrefix + "velto-pads-1.3.0.pkg?download="), "1.2.0", false},
        {answer("1.3.0", "", downloadPrefix + "velto-pads-1.3.0.pkg?version=1.3.0"), "1.2.0", false},
        {answer("1.3.0", "", downloadPrefix + "velto-pads-1.3.0.pkg?download=1.3.0&x=1"), "1.2.0", false},
        {answer("1.3.0", "", downloadPrefix + "velto-pads-1.3.0.dmg"), "1.2.0", false},
        {answer("1.3.0", "", downloadPrefix + "velto pads.pkg"), "1.2.0", false},
        {answer("1.3.0", "", downloadPrefix + "velto%2Fpads.pkg"), "1.2.0", false},
        {answer("1.3.0", "", pkg.replace("https://", "http://")), "1.2.0", false},
        {answer("1.3.0", "", "https://elsewhere.example/velto-pads/velto-pads-1.3.0.pkg"), "1.2.0", false},
        {answer("1.3.0", "",
                downloadPrefix + juce::String::repeatedString("a", 2048 - downloadPrefix.length() - 4) +
                    ".pkg"),
         "1.2.0", true},
        {answer("1.3.0", "",
                downloadPrefix + juce::String::repeatedString("a", 2049 - downloadPrefix.length() - 4) +
                    ".pkg"),
         "1.2.0", false},
        // release-notes anchors
        {answer("1.3.0", "", pkg, notesPrefix + juce::String::repeatedString("a", 128)), "1.2.0", true},
        {answer("1.3.0", "", pkg, notesPrefix + "0-9-z"), "1.2.0", true},
        {answer("1.3.0", "", pkg, notesPrefix), "1.2.0", false},
        {answer("1.3.0", "", pkg, notesPrefix + juce::String::repeatedString("a", 129)), "1.2.0", false},
        {answer("1.3.0", "", pkg, notesPrefix + "Release"), "1.2.0", false},
        {answer("1.3.0", "", pkg, notesPrefix + "release_1"), "1.2.0", false},
        {answer("1.3.0", "", pkg, notes.replace("/updates/#", "/news/#")), "1.2.0", false},
        // layout
        {R"({"update":null})", "1.2.0", true},
        {R"({"update":null,"error":"down"})", "1.2.0", false},
        {R"({"error":"down"})", "1.2.0", false},
        {R"({})", "1.2.0", false},
        {R"({"update":"1.3.0"})", "1.2.0", false},
        {R"({"update":[]})", "1.2.0", false},
        {R"([{"update":null}])", "1.2.0", false},
        {R"({"update":{"version":"1.3.0","requirements":"","downloadUrl":")" + pkg + R"("}})", "1.2.0",
         false},
        {R"({"update":{"version":1.3,"requirements":"","downloadUrl":")" + pkg + R"(","releaseNotesUrl":")" +
             notes + R"("}})",
         "1.2.0", false},
        {R"({"update":{"version":"1.3.0\u0000","requirements":"","downloadUrl":")" + pkg +
             R"(","releaseNotesUrl":")" + notes + R"("}})",
         "1.2.0", false},
        {"not json", "1.2.0", false},
        {"", "1.2.0", false},
        // size in bytes of UTF-8, not characters
        {pad(answer("1.3.0"), 16384), "1.2.0", true},
        {pad(answer("1.3.0"), 16385), "1.2.0", false},
        {pad(answer("1.3.0", juce::String::repeatedString(juce::CharPointer_UTF8("\xc3\xa9"), 1000)), 16385),
         "1.2.0", false},
    };

    for (const auto& c : cases)
    {
        // Shortened because the padded texts are over 16000 bytes long.
        SCOPED_TRACE(c.text.substring(0, 300) + " against " + c.current);
        // Starts with leftovers in all fields, so a refused answer passes only if the parser
        // clears them and does not merely return early.
        UpdateChecker::Update update{"stale", "stale", "stale", "stale"};
        const auto result = UpdateChecker::parseResponse(c.text, c.current, update);
        EXPECT_EQ(result.wasOk(), c.accepted);
        if (!c.accepted)
        {
            EXPECT_EQ(result.getErrorMessage(), checkMessage);
            EXPECT_TRUE(update.version.isEmpty() && update.downloadUrl.isEmpty() &&
                        update.releaseNotesUrl.isEmpty() && update.requirements.isEmpty());
        }
    }

    UpdateChecker::Update update;
    ASSERT_TRUE(UpdateChecker::parseResponse(answer("1.3.0", "Linux", pkg, notes), "1.2.0", update).wasOk());
    EXPECT_EQ(update.version, "1.3.0");
    EXPECT_EQ(update.requirements, "Linux");
    EXPECT_EQ(update.downloadUrl, pkg);
    EXPECT_EQ(update.releaseNotesUrl, notes);
    // Reuses the filled update: a valid answer without an offer must also clear what an earlier
    // parse left there.
    ASSERT_TRUE(UpdateChecker::parseResponse(R"({"update":null})", "1.2.0", update).wasOk());
    EXPECT_TRUE(update.version.isEmpty() && update.downloadUrl.isEmpty());
}

//==============================================================================
// Checks, the settings file and the once-a-day rule

TEST_F(UpdateCheckerTest, FirstAutomaticCheckStoresTheAnswerWithItsAttempt)
{
    auto checker = make();
    checker->check(false);
    EXPECT_FALSE(checker->state().checking); // automatic checks do not show progress until they start

    // Runs inside tick(), so it sees the file as it stands between the saved attempt and the
    // stored answer.
    duringSend = [&](const std::function<bool()>& cancelled)
    {
        EXPECT_FALSE(cancelled());
        // The attempt is on file before the request, so an unreachable service is tried once a day.
        const auto settings = readSettings();
        ASSERT_NE(settings, nullptr);
        EXPECT_EQ(settings->getStringAttribute("version"), "1.2.0");
        EXPECT_EQ(settings->getStringAttribute("lastAttempt"), juce::String(now.load()));
        EXPECT_FALSE(settings->hasAttribute("completed"));
        EXPECT_TRUE(checker->state().checking);
        // Time passes during the request, so the two stamps can be told apart: the attempt is at
        // 1700000000000 and the completion at 1700000000250.
        now += 250;
    };
    checker->tick();
    EXPECT_EQ(versions, juce::StringArray{"1.2.0"});

    const auto settings = readSettings();
    ASSERT_NE(settings, nullptr);
    EXPECT_TRUE(
        settingsFile().loadFileAsString().startsWith("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"));
    EXPECT_TRUE(settings->hasTagName("UPDATES"));
    EXPECT_EQ(settings->getStringAttribute("enabled"), "1");
    // The clock has moved on since the attempt, so the 250 ms are taken off again.
    EXPECT_EQ(settings->getStringAttribute("lastAttempt"), juce::String(now - 250));
    // The value is not known beforehand, so only its form is checked.
    EXPECT_TRUE(velto::serviceFiles::isUuidHex(settings->getStringAttribute("completed")));
    EXPECT_EQ(settings->getStringAttribute("completedAt"), juce::String(now.load()));
    // The text is stored as received, not as parsed fields, which is why it has to be parsed again
    // when it is read back.
    EXPECT_EQ(settings->getStringAttribute("response"), response.body);

    const auto state = checker->state();
    EXPECT_TRUE(state.enabled);
    EXPECT_FALSE(state.loading);
    EXPECT_FALSE(state.checking);
    EXPECT_TRUE(state.checked);
    EXPECT_EQ(state.update.version, "1.3.0");
    EXPECT_EQ(state.update.downloadUrl, downloadPrefix + "velto-pads-1.3.0.pkg");
    EXPECT_TRUE(state.error.isEmpty() && state.settingsError.isEmpty());

    // A refused answer is stored as empty and shows nothing for an automatic check.
    directory.deleteRecursively();
    // The old hook watches the first checker, which is idle now, and its expectations would fail
    // during the second one's request.
    duringSend = nullptr;
    response = {200, answer("1.2.0")}; // not newer
    auto second = make();
    second->check(false);
    second->tick();
    EXPECT_EQ(readSettings()->getStringAttribute("response"), "");
    // A missing response attribute also reads as an empty string, so this is what shows that the
    // check was completed.
    EXPECT_TRUE(readSettings()->hasAttribute("completed"));
    EXPECT_FALSE(second->state().checked);
    EXPECT_TRUE(second->state().update.version.isEmpty());
    EXPECT_TRUE(second->state().error.isEmpty());
}

TEST_F(UpdateCheckerTest, AutomaticChecksRunOncePerDayPerVersion)
{
    const auto start = now.load();
    {
        // Destroyed at the end of the block, so the next instance can know the answer only from
        // the settings file.
        auto first = make();
        first->check(false);
        first->tick();
    }
    ASSERT_EQ(versions.size(), 1);

    // Within the day, a fresh instance shows the stored answer without asking.
    now = start + day - 1;
    // One millisecond short of a day after the attempt: not due yet.
    auto later = make();
    later->check(false);
    later->tick();
    EXPECT_EQ(versions.size(), 1);
    EXPECT_TRUE(later->state().checked);
    EXPECT_EQ(later->state().update.version, "1.3.0");
    EXPECT_FALSE(later->state().checking);

    // The limit is inclusive: at exactly 86400000 ms after the attempt a check is due again.
    now = start + day;
    later->check(false);
    later->tick();
    EXPECT_EQ(versions.size(), 2);

    // A stored attempt in the future counts as long ago.
    now = start;
    // The attempt on file is now a day ahead of the clock. Its age of minus 86400000 ms is less
    // than a day, so a plain comparison would hold back checks until the clock caught up.
    later->check(false);
    later->tick();
    EXPECT_EQ(versions.size(), 3);

    // After an update of the plug-in, the stored answer belongs to the old version: ignored, and asked at
    // once.
    response = {200, answer("1.4.0")};
    // The clock still stands at the time of the last attempt, so the request that follows is due
    // to the changed version alone.
    auto updated = make("1.3.0");
    duringSend = [&](const std::function<bool()>&)
    {
        EXPECT_FALSE(updated->state().checked);
        EXPECT_TRUE(updated->state().update.version.isEmpty());
        const auto settings = readSettings();
        EXPECT_EQ(settings->getStringAttribute("version"), "1.3.0");
        // The old answer must leave the file before the request. If the request then failed to
        // finish, it could otherwise be read as an answer for 1.3.0.
        EXPECT_FALSE(settings->hasAttribute("response"));
        EXPECT_FALSE(settings->hasAttribute("completed"));
    };
    updated->check(false);
    updated->tick();
    EXPECT_EQ(versions.size(), 4);
    EXPECT_EQ(versions[3], "1.3.0");
    EXPECT_EQ(updated->state().update.version, "1.4.0");
}

TEST_F(UpdateCheckerTest, StoredAnswersArePassedThroughTheSameChecksBeforeTheyAreShown)
{
    // An answer edited on disk offering a foreign link is not shown, even within the day.
    juce::XmlElement settings("UPDATES");
    settings.setAttribute("enabled", "1");
    settings.setAttribute("version", "1.2.0");
    // Attempt and completion carry the current time, so no automatic check is due that would
    // replace the edited answer.
    settings.setAttribute("lastAttempt", juce::String(now.load()));
    settings.setAttribute("completed", "0123456789abcdef0123456789abcdef");
    settings.setAttribute("completedAt", juce::String(now.load()));
    settings.setAttribute("response", answer("1.3.0", "", "https://elsewhere.example/velto-pads/x.pkg"));
    ASSERT_TRUE(directory.createDirectory().wasOk());
    ASSERT_TRUE(settings.writeTo(settingsFile()));

    auto checker = make();
    checker->check(false);
    checker->tick();
    // A refused stored answer does not cause a new request; the attempt on file still counts for
    // the day.
    EXPECT_TRUE(versions.isEmpty());
    EXPECT_FALSE(checker->state().loading);
    EXPECT_FALSE(checker->state().checked);
    EXPECT_TRUE(checker->state().update.downloadUrl.isEmpty());
    EXPECT_TRUE(checker->state().update.version.isEmpty());
}

TEST_F(UpdateCheckerTest, ManualChecksAlwaysAskAndReportTheirOutcome)
{
    // Leaves a stored answer offering 1.3.0 and uses up the day's automatic check. The clock then
    // stands still, so the next requests are sent only because they are manual.
    auto checker = make();
    checker->check(false);
    checker->tick();
    ASSERT_EQ(versions.size(), 1);

    response = {503, {}};
    checker->check(true);
    EXPECT_TRUE(checker->state().checking);
    checker->tick();
    EXPECT_EQ(versions.size(), 2);
    EXPECT_EQ(checker->state().error, checkMessage);
    EXPECT_FALSE(checker->state().checked); // the failed attempt replaces the stored answer
    EXPECT_FALSE(checker->state().checking);
    EXPECT_EQ(readSettings()->getStringAttribute("response"), "");

    response = {200, R"({"update":null})"};
    checker->check(true);
    // Asking again clears the old error at once, before the tick has done anything.
    EXPECT_TRUE(checker->state().error.isEmpty());
    checker->tick();
    // Checked together with an empty version is how the state says that there is nothing newer.
    EXPECT_TRUE(checker->state().checked);
    EXPECT_TRUE(checker->state().update.version.isEmpty());
    EXPECT_TRUE(checker->state().error.isEmpty());

    checker->reportOpenError();
    EXPECT_EQ(checker->state().error, "Could not open your browser. Please try again.");

    // Without a send function a check fails.
    UpdateChecker::Options options;
    options.directory = directory;
    options.currentVersion = "1.2.0";
    options.now = [this] { return now.load(); };
    options.startThread = false;
    UpdateChecker offline(options);
    now += 1000; // asked after the last completion, so it is not taken as done elsewhere
    offline.check(true);
    offline.tick();
    EXPECT_EQ(offline.state().error, checkMessage);
    EXPECT_FALSE(offline.state().checked);
}

TEST_F(UpdateCheckerTest, SwitchingAutomaticChecksIsStoredAndHonoured)
{
    auto checker = make();
    // Called before the first tick, so the choice is shown at once while loading stays true until
    // a tick has dealt with the file.
    checker->setEnabled(false);
    EXPECT_FALSE(checker->state().enabled);
    EXPECT_TRUE(checker->state().loading);
    // Switching off calls cancel even when no request is running, so a cancel function must cope
    // with that.
    EXPECT_EQ(cancels, 1);
    checker->tick();
    EXPECT_EQ(readSettings()->getStringAttribute("enabled"), "0");
    EXPECT_FALSE(checker->state().enabled);
    EXPECT_FALSE(checker->state().loading);

    // With checks switched off, the automatic request is dropped although no attempt has been made
    // yet.
    checker->check(false);
    checker->tick();
    EXPECT_TRUE(versions.isEmpty());
    checker->check(true); // the user's own check still asks
    checker->tick();
    EXPECT_EQ(versions.size(), 1);

    // Switched on: an automatic check is due, but today's attempt already counts.
    checker->setEnabled(true);
    checker->tick();
    EXPECT_EQ(readSettings()->getStringAttribute("enabled"), "1");
    EXPECT_TRUE(checker->state().enabled);
    EXPECT_EQ(versions.size(), 1);
    now += day;
    // No check(false) is needed here: switching on asks for an automatic check itself, and this
    // time the last attempt is a full day old.
    checker->setEnabled(true);
    checker->tick();
    EXPECT_EQ(versions.size(), 2);
}

TEST_F(UpdateCheckerTest, SwitchingOffDuringACheckCancelsItWithoutTrace)
{
    auto checker = make();
    bool cancelledAfterSwitch = false;
    duringSend = [&](const std::function<bool()>& cancelled)
    {
        // Calls back into the checker from within its own tick. If tick() held a lock across send
        // that setEnabled() has to wait for, this would hang.
        checker->setEnabled(false);
        cancelledAfterSwitch = cancelled();
    };
    checker->check(true);
    checker->tick();
    EXPECT_TRUE(cancelledAfterSwitch);
    EXPECT_EQ(cancels, 1);

    const auto settings = readSettings();
    // The send function still returned a valid offer of 1.3.0 with status 200, so its absence
    // shows that the result of a cancelled check is thrown away.
    EXPECT_FALSE(settings->hasAttribute("completed"));
    EXPECT_FALSE(settings->hasAttribute("response"));
    auto state = checker->state();
    EXPECT_FALSE(state.checked);
    EXPECT_FALSE(state.checking);
    EXPECT_TRUE(state.error.isEmpty());

    duringSend = nullptr;
    // By the end of this tick the choice must be on file, and the cancelled manual check must not
    // be taken up again.
    checker->tick();
    EXPECT_EQ(readSettings()->getStringAttribute("enabled"), "0");
    EXPECT_FALSE(checker->state().checked);
    EXPECT_EQ(versions.size(), 1);
}

TEST_F(UpdateCheckerTest, OneProcessChecksWhileTheOthersWaitAndAdoptItsResult)
{
    int requestsA = 0, requestsB = 0;
    auto a = make("1.2.0", &requestsA);
    auto b = make("1.2.0", &requestsB); // another host process on the same settings
    // Nothing has been asked for yet, so these ticks load the settings without sending a request.
    a->tick();
    b->tick();

    a->check(true);
    b->check(true);
    // The completion must be later than b's question to be adopted: both ask at 0 ms, counted from
    // the start, and a completes at 1000 ms.
    now += 1000;
    duringSend = [&](const std::function<bool()>&)
    {
        b->tick(); // the lock is held across the request: b does nothing
        EXPECT_TRUE(b->state().checking);
        EXPECT_FALSE(b->state().checked);
    };
    a->tick();
    // Must be cleared before b sends a request of its own, or the hook would tick b from inside
    // b's tick.
    duringSend = nullptr;
    EXPECT_EQ(requestsA, 1);
    EXPECT_EQ(requestsB, 0);

    b->tick(); // completed elsewhere after b asked: adopted without a request
    EXPECT_EQ(requestsB, 0);
    EXPECT_TRUE(b->state().checked);
    EXPECT_EQ(b->state().update.version, "1.3.0");
    EXPECT_FALSE(b->state().checking);
    EXPECT_TRUE(b->state().error.isEmpty());

    // A check asked for after that completion asks again.
    now += 1000;
    // Asked at 2000 ms, after the completion at 1000 ms, so the stored result is too old to answer
    // this question.
    b->check(true);
    b->tick();
    EXPECT_EQ(requestsB, 1);

    // An adopted failure is this manual check's failure too.
    response = {500, {}};
    // The same order again: both ask at 3000 ms and a fails at 4000 ms, so b adopts the failure
    // without asking and its request count stays at 1.
    now += 1000;
    a->check(true);
    b->check(true);
    now += 1000;
    a->tick();
    b->tick();
    EXPECT_EQ(requestsB, 1);
    EXPECT_EQ(b->state().error, checkMessage);
    EXPECT_FALSE(b->state().checked);
}

TEST_F(UpdateCheckerTest, LockHeldByAnotherProcessSkipsTheTickEntirely)
{
    // The folder must exist before the lock file can be made in it.
    ASSERT_TRUE(directory.createDirectory().wasOk());
    auto checker = make();
    checker->check(true);
    {
        // Held until the end of the block, so the first tick finds the lock taken and the second
        // finds it free.
        velto::test::ForeignLock foreign(directory.getChildFile("Updates.lock"));
        ASSERT_TRUE(foreign.isHeld());
        checker->tick();
        EXPECT_FALSE(settingsFile().exists());
        EXPECT_TRUE(versions.isEmpty());
        EXPECT_TRUE(checker->state().loading);
        // The manual check stays pending rather than failing, so the tick after the block carries
        // it out without another check() call.
        EXPECT_TRUE(checker->state().checking);
    }
    checker->tick();
    EXPECT_EQ(versions.size(), 1);
    EXPECT_FALSE(checker->state().checking);
}

TEST_F(UpdateCheckerTest, BadSettingsFilesShowTheSettingsErrorUntilAChoiceRewritesThem)
{
    // In turn: an enabled value other than 0 or 1, none at all, a wrong root tag, text that is not
    // XML, and a well-formed file refused for its size, as its padding alone takes 65536 bytes.
    // The custom text later shows whether the file was kept or rewritten.
    const juce::String cases[] = {
        R"(<?xml version="1.0" encoding="UTF-8"?><UPDATES enabled="2" custom="kept"/>)",
        R"(<?xml version="1.0" encoding="UTF-8"?><UPDATES custom="kept"/>)",
        R"(<?xml version="1.0" encoding="UTF-8"?><ANALYTICS enabled="1" custom="kept"/>)",
        "custom=\"kept\" is not XML",
        R"(<?xml version="1.0" encoding="UTF-8"?><UPDATES enabled="1" custom="kept" padding=")" +
            juce::String::repeatedString("x", 65536) + "\"/>",
    };
    for (const auto& text : cases)
    {
        SCOPED_TRACE(text.substring(0, 100));
        directory.deleteRecursively();
        ASSERT_TRUE(directory.createDirectory().wasOk());
        ASSERT_TRUE(settingsFile().replaceWithText(text));
        // The log belongs to the fixture and would otherwise carry the request of the previous
        // round into this one.
        versions.clear();

        auto checker = make();
        checker->check(true);
        checker->tick();
        auto state = checker->state();
        EXPECT_EQ(state.settingsError, settingsMessage);
        // A manual check fails along with the settings: without a readable file no request is
        // sent, and the user gets both messages.
        EXPECT_EQ(state.error, checkMessage);
        EXPECT_FALSE(state.enabled || state.loading || state.checking);
        EXPECT_TRUE(versions.isEmpty());
        // The bad file is left exactly as it was until the user makes a choice.
        EXPECT_EQ(settingsFile().loadFileAsString(), text);

        checker->setEnabled(true);
        // The message goes away with the choice itself, before the tick has written anything.
        EXPECT_TRUE(checker->state().settingsError.isEmpty());
        checker->tick();
        const auto settings = readSettings();
        ASSERT_NE(settings, nullptr);
        EXPECT_EQ(settings->getStringAttribute("enabled"), "1");
        EXPECT_FALSE(settings->hasAttribute("custom")); // rewritten from scratch
        EXPECT_TRUE(checker->state().enabled);
        EXPECT_TRUE(checker->state().settingsError.isEmpty());
        // The manual check ended with the error above. This request comes from switching on, as
        // the rewritten file holds no earlier attempt.
        EXPECT_EQ(versions.size(), 1);
    }

    // A settings folder that cannot be made, and a lock file that cannot be opened.
    for (int variant = 0; variant < 2; ++variant)
    {
        temp.dir.deleteRecursively();
        ASSERT_TRUE(temp.dir.createDirectory().wasOk());
        // Variant 0 puts a plain file where the folder belongs. Variant 1 puts a folder where the
        // lock file belongs, and createDirectory makes the data folder above it on the way.
        if (variant == 0)
            ASSERT_TRUE(directory.create().wasOk());
        else
            ASSERT_TRUE(directory.getChildFile("Updates.lock").createDirectory().wasOk());
        auto checker = make();
        checker->tick();
        EXPECT_EQ(checker->state().settingsError, settingsMessage);
        // Automatic checks count as off while the settings cannot be read, so a choice the user
        // may have made against them is not overridden.
        EXPECT_FALSE(checker->state().enabled);
    }
}

TEST(UpdateCheckerService, ConfiguredSharesOneInstanceUnlessSwitchedOff)
{
    const TempFolder temp("velto-home-");
    const auto& home = temp.dir;
    ASSERT_TRUE(home.isDirectory());
    const velto::test::ScopedEnvironment data("XDG_DATA_HOME", home.getFullPathName().toRawUTF8());
    // Stops the test before configured() is called if the data folder lies outside the temporary
    // home.
    ASSERT_TRUE(velto::GenerationStorage::defaultDirectory().isAChildOf(home))
        << "the data folder does not follow XDG_DATA_HOME";
    {
        const velto::test::ScopedEnvironment off("VELTO_UPDATES_DISABLED", "1");
        EXPECT_EQ(UpdateChecker::configured(), nullptr);
    }
    // Set explicitly, so the test also works where the surrounding environment switches updates
    // off. The value 0 counts as not switched off.
    const velto::test::ScopedEnvironment on("VELTO_UPDATES_DISABLED", "0");
    auto first = UpdateChecker::configured();
    EXPECT_NE(first, nullptr);
    EXPECT_EQ(UpdateChecker::configured(), first);
}

TEST_F(UpdateCheckerTest, WorkerThreadChecksAndDestructionCancelsACheck)
{
    // Captured by reference in the lambdas below, so these must be declared before the checker and
    // outlive its thread.
    std::mutex mutex;
    std::condition_variable changed;
    bool sending = false, cancelled = false;

    // Built by hand rather than with make(), because startThread must keep its default here.
    UpdateChecker::Options options;
    options.directory = directory;
    options.currentVersion = "1.2.0";
    options.send = [&](const juce::String&, const std::function<bool()>&)
    {
        std::unique_lock<std::mutex> guard(mutex);
        sending = true;
        changed.notify_all();
        // Waiting releases the mutex, so cancel can take it. The condition is tested first, so a
        // cancel that came earlier is not missed, and the time limit keeps a failing test from
        // hanging.
        changed.wait_for(guard, std::chrono::seconds(20), [&] { return cancelled; }); // a hung request
        return UpdateChecker::Response{};
    };
    options.cancel = [&]
    {
        const std::lock_guard<std::mutex> guard(mutex);
        cancelled = true;
        changed.notify_all();
    };
    options.now = [this] { return now.load(); };

    auto checker = std::make_unique<UpdateChecker>(options);
    checker->check(true); // wakes the worker
    {
        std::unique_lock<std::mutex> guard(mutex);
        // Makes sure the request is under way before the checker is destroyed. The block then
        // releases the mutex, without which cancel would wait for it forever inside the
        // destructor.
        ASSERT_TRUE(changed.wait_for(guard, std::chrono::seconds(20), [&] { return sending; }));
    }
    // Destruction has to call cancel to wake the send function and end the worker, well before the
    // 20 seconds run out.
    checker.reset();
    const std::lock_guard<std::mutex> guard(mutex);
    EXPECT_TRUE(cancelled);
    // The check given up at destruction leaves no completed answer behind.
    const auto settings = readSettings();
    // The file must exist because the attempt is saved before the request is sent.
    ASSERT_NE(settings, nullptr);
    EXPECT_FALSE(settings->hasAttribute("completed"));
}

//==============================================================================
// The HTTP layer against a loopback server

const juce::String flow = "/flows/trigger/3f2a9c4e-7b1d-4e8a-9c6f-2d5b8e1a7c40";

TEST(UpdateCheckerHttp, GetsTheAnswerWithTheVersion)
{
    // The handler refers to this text, so it is declared before the server and outlives it.
    const auto body = answer("1.3.0").toStdString();
    LoopbackServer server([&](const LoopbackServer::Request&, LoopbackServer::Connection& connection)
                          { connection.write(LoopbackServer::answer(200, body)); });
    ASSERT_NE(server.port(), 0);

    UpdateChecker::Http http(juce::String(server.baseUrl()) + flow);
    const auto result = http.get("1.2.0", [] { return false; });
    EXPECT_EQ(result.status, 200);
    EXPECT_EQ(result.body, juce::String(body));

    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "GET");
    EXPECT_EQ(requests[0].target, (flow + "?version=1.2.0").toStdString());
    EXPECT_EQ(requests[0].header("Accept"), "application/json");
    EXPECT_TRUE(requests[0].body.empty());

    EXPECT_EQ(http.get("1.2.0", [] { return true; }).status, 0); // given up before asking
    // The count has not moved, so the cancelled call never reached the server.
    EXPECT_EQ(server.requests().size(), 1u);
}

TEST(UpdateCheckerHttp, RefusesOversizedBinaryOrInvalidAnswers)
{
    struct Case
    {
        int status;
        std::string body;
        // Zero stands for an answer that was refused or never came. HTTP errors keep their own
        // status, but their body is dropped even when it would be valid, as in the 500 row.
        int expectedStatus;
    };
    const std::string valid = answer("1.3.0").toStdString();
    // Spaces fill the valid text up to the limit: one of 200 bytes gets 16184 of them to reach
    // 16384. A single byte more, a null byte or a cut-off character turns status 200 into 0.
    const Case cases[] = {
        {200, valid + std::string(16384 - valid.size(), ' '), 200},
        {200, valid + std::string(16385 - valid.size(), ' '), 0},
        {200, valid + std::string(1, '\0'), 0},
        {200, valid + "\xc3", 0}, // cut-off UTF-8
        {200, "", 0},
        {404, "not found", 404},
        {500, valid, 500},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(std::to_string(c.status) + " with " + std::to_string(c.body.size()) + " bytes");
        LoopbackServer server([&](const LoopbackServer::Request&, LoopbackServer::Connection& connection)
                              { connection.write(LoopbackServer::answer(c.status, c.body)); });
        UpdateChecker::Http http(juce::String(server.baseUrl()) + flow);
        const auto result = http.get("1.2.0", [] { return false; });
        EXPECT_EQ(result.status, c.expectedStatus);
        if (c.expectedStatus == 200)
            EXPECT_EQ(result.body.toStdString(), c.body);
        else
            EXPECT_TRUE(result.body.isEmpty());
    }
}

TEST(UpdateCheckerHttp, SlowlyDrippingAnswerIsRefused)
{
    LoopbackServer server(
        [](const LoopbackServer::Request&, LoopbackServer::Connection& connection)
        {
            // Promises 4000 bytes, so the client has to keep reading while they trickle in.
            if (!connection.write("HTTP/1.1 200 OK\r\nContent-Length: 4000\r\nConnection: close\r\n\r\n"))
                return;
            // One byte every 2 ms makes at least 8 seconds for the whole body. The loop ends early
            // once a write fails.
            for (int i = 0; i < 4000 && connection.write(" "); ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
        });

    // The reading time is measured by a clock running a hundred times faster than real time.
    UpdateChecker::Http http(juce::String(server.baseUrl()) + flow,
                             [] { return (int64_t)(juce::Time::getMillisecondCounterHiRes() * 100.0); });
    // On the fast clock 10 ms of real time count as a second, so the full 8 seconds would measure
    // as 800. The reading limit is reached long before the body is complete, and what has arrived
    // is dropped.
    const auto result = http.get("1.2.0", [] { return false; });
    EXPECT_EQ(result.status, 0);
    EXPECT_TRUE(result.body.isEmpty());
}

TEST(UpdateCheckerHttp, RefusedConnectionGivesZero)
{
    // With nothing listening on the port there is no HTTP status to report, so the result is the
    // same zero as for a refused answer.
    UpdateChecker::Http http("http://127.0.0.1:" + juce::String(LoopbackServer::closedPort()) + flow);
    EXPECT_EQ(http.get("1.2.0", [] { return false; }).status, 0);
}

} // namespace
