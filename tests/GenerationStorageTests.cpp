/*
 * Exercises GenerationStorage on real files: the retention preference in Settings.xml, the
 * one-time claim in ProductTour.xml and the WAVs under Outtakes. Scenarios that touch the disk
 * work in a TempFolder of their own, so what they still share is the named locks and the process
 * environment. Behaviour across processes is produced in two ways: ForeignLock occupies a lock by
 * name, and HelperProcess runs this binary again with a task in an environment variable. Parent
 * and helper keep in step through the helper's standard output and a go file. Write failures come
 * from obstacles in the path, after which the same operation must succeed.
 */
#include "ForeignLock.h"
#include "ScopedEnvironment.h"
#include "TempFolder.h"
#include "TestWav.h"
#include "storage/GenerationStorage.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <regex>
#include <thread>
#include <vector>

namespace
{

using velto::GenerationStorage;
using velto::test::ForeignLock;
using velto::test::ScopedEnvironment;
using velto::test::TempFolder;

// These messages are compared in full with getErrorMessage(), so a change of wording in
// GenerationStorage has to be made here too.
const juce::String readFailure = "Could not read the generation retention setting.";
const juce::String invalidValue = "The generation retention setting is invalid.";
const juce::String saveFailure = "Could not save the generation retention setting.";
const juce::String createFailure =
    "Could not create the outtakes folder. Audio is still held in memory; open Settings to retry.";
const juce::String retainFailure =
    "Could not retain the generated WAV. Audio is still held in memory; open Settings to retry.";

// Its presence turns the helper test from skipped to active, so it must stay unset in an ordinary
// run.
const char* const helperVariable = "VELTO_STORAGE_TEST_HELPER";
const juce::String tempPrefix = "velto-storage-test-";

// A folder path in which no file can be created, even by root: a link to /proc.
juce::File unwritableFolderAt(const juce::File& link)
{
    // /proc is the target and `link` the new path. The link looks like an existing folder, so a
    // check for the folder passes and the failure comes only when a file is created inside.
    juce::File("/proc").createSymbolicLink(link, true);
    return link;
}

// Looks at direct children only, folders included, and sorts them because a directory listing has
// no guaranteed order.
juce::StringArray namesIn(const juce::File& folder)
{
    juce::StringArray names;
    for (const auto& file : folder.findChildFiles(juce::File::findFilesAndDirectories, false))
        names.add(file.getFileName());
    names.sort(false);
    return names;
}

// Parses the file without GenerationStorage, so the tests check what is on disk and not what an
// instance remembers. A missing file, broken XML, another root tag or an absent key gives nullopt;
// an empty value gives an empty string.
std::optional<juce::String> storedValue(const juce::File& file, const juce::String& key)
{
    const auto xml = juce::parseXML(file);
    if (xml == nullptr || !xml->hasTagName("PROPERTIES"))
        return std::nullopt;
    for (auto* value : xml->getChildWithTagNameIterator("VALUE"))
        if (value->getStringAttribute("name") == key)
            return value->getStringAttribute("val");
    return std::nullopt;
}

// Writes plain UTF-8 with no byte order mark and "\n" line ends, so that a later loadFileAsString
// can be compared with the same text.
void writeText(const juce::File& file, const juce::String& text)
{
    file.replaceWithText(text, false, false, "\n");
}

// Produces the layout that storedValue reads. Key and value go in unescaped, so they must already
// be valid inside an XML attribute.
juce::String settingsXml(const juce::String& key, const juce::String& value)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<PROPERTIES>\n  <VALUE name=\"" + key + "\" val=\"" +
           value + "\"/>\n</PROPERTIES>\n";
}

// This test binary started again as a helper that claims the tour in another process, from the data folder,
// once the go file exists (see GenerationStorageHelper).
class HelperProcess
{
public:
    HelperProcess(const juce::File& data, const juce::File& go)
    {
        // The helper splits the task at "|", so neither path may contain that character.
        const auto task = data.getFullPathName() + "|" + go.getFullPathName();
        // A child receives its environment when it starts, so the variable is needed only until
        // start() returns.
        const ScopedEnvironment environment(helperVariable, task.toRawUTF8());
        const auto self = juce::File::getSpecialLocation(juce::File::currentExecutableFile).getFullPathName();
        juce::StringArray arguments;
        arguments.add(self);
        // Without the filter the child would run the whole suite, including the tour test, which
        // starts helpers itself.
        arguments.add("--gtest_filter=GenerationStorageHelper.*");
        started = process.start(arguments, juce::ChildProcess::wantStdOut);
    }
    // An ASSERT that fails in the test returns before finish(), which can leave a helper waiting
    // for its go file; killing it here keeps it from outliving the test.
    ~HelperProcess()
    {
        if (started && process.isRunning())
            process.kill();
    }

    // Reads the helper's output until `marker` appears (true) or the helper ends (false). Byte by byte: the
    // pipe is read with fread, which waits for the whole request.
    bool waitFor(const juce::String& marker)
    {
        // Searches everything read so far, so a marker that has already arrived returns at once.
        // The loop has no time limit: it ends with the marker or with the end of the pipe.
        while (started && !output.contains(marker))
        {
            char byte = 0;
            if (process.readProcessOutput(&byte, 1) != 1)
                return false;
            // Bytes are decoded one at a time, so markers have to be ASCII.
            output += juce::String::fromUTF8(&byte, 1);
        }
        return started;
    }

    // Returns the whole output, including what waitFor consumed. Reading comes before waiting,
    // since a child that fills the pipe would block and never exit.
    juce::String finish()
    {
        output += process.readAllProcessOutput();
        process.waitForProcessToFinish(20000);
        return output;
    }

    bool started = false;

private:
    juce::ChildProcess process;
    juce::String output;
};

// Gives up after 20 seconds, so a helper whose parent never creates the go file still ends by
// itself.
bool waitForFile(const juce::File& file)
{
    const auto deadline = juce::Time::getMillisecondCounter() + 20000;
    while (!file.exists())
    {
        if (juce::Time::getMillisecondCounter() > deadline)
            return false;
        juce::Thread::sleep(1);
    }
    return true;
}

} // namespace

// Not a test: the body of the helper process started by HelperProcess. Its task, "<data folder>|<go file>",
// claims the tour once the go file exists.
TEST(GenerationStorageHelper, ActsForAnotherProcess)
{
    // In an ordinary run the variable is unset and the test skips.
    const char* task = std::getenv(helperVariable);
    if (task == nullptr)
        GTEST_SKIP() << "runs only as a helper process";

    // The empty set of quote characters makes quotes in a path ordinary text; "a|b" gives exactly
    // two parts.
    const auto parts = juce::StringArray::fromTokens(task, "|", {});
    ASSERT_EQ(parts.size(), 2);
    // Built before readiness is announced, so that only the claim itself is left to do after the
    // go signal.
    GenerationStorage storage{juce::File(parts[0])};
    std::printf("helper-ready\n");
    // Output to a pipe is buffered in blocks. Without the flush the parent would wait for the
    // marker while this process waits for the parent's go file.
    std::fflush(stdout);
    ASSERT_TRUE(waitForFile(juce::File(parts[1])));
    std::printf("helper-claimed:%d\n", storage.claimProductTour() ? 1 : 0);
    std::fflush(stdout);
}

TEST(GenerationStorageLocation, DefaultDirectoryFollowsXdgDataHome)
{
    // A fixed HOME makes the fallback path the same on every machine.
    const ScopedEnvironment home("HOME", "/velto-test-home");
    struct Case
    {
        // Null stands for an unset variable. Unset, empty and relative values must all give the
        // fallback under HOME; only an absolute path is used.
        const char* xdgDataHome;
        const char* expected;
    } cases[] = {
        {"/velto-test-data", "/velto-test-data/Velto Rivo"},
        {nullptr, "/velto-test-home/.local/share/Velto Rivo"},
        {"", "/velto-test-home/.local/share/Velto Rivo"},
        {"relative/data", "/velto-test-home/.local/share/Velto Rivo"},
    };
    for (const auto& c : cases)
    {
        const ScopedEnvironment xdg("XDG_DATA_HOME", c.xdgDataHome);
        EXPECT_EQ(GenerationStorage::defaultDirectory().getFullPathName(), juce::String(c.expected))
            << (c.xdgDataHome == nullptr ? "(unset)" : c.xdgDataHome);
    }
}

// Three kinds of file are told apart. A missing file or key means keep, and the key is
// case-sensitive. A well-formed file with a value other than 0 or 1 fails to read but can be saved
// over. A file that is not a PROPERTIES document fails both ways and keeps its content.
TEST(GenerationStoragePreference, ReadsStoredValueOrFailsOnBadFiles)
{
    struct Case
    {
        const char* name;
        std::optional<juce::String> content; // none: no file; "<dir>": a folder in its place
        juce::String readError;              // empty: reading succeeds
        // Compared only when reading succeeds; for the error rows the flag must keep its initial
        // false.
        bool keep;
        bool saveRepairs; // saving over the file succeeds
    } cases[] = {
        {"no file", std::nullopt, {}, true, true},
        {"zero", settingsXml("keepRejectedGenerations", "0"), {}, false, true},
        {"one", settingsXml("keepRejectedGenerations", "1"), {}, true, true},
        {"other key only", settingsXml("KeepRejectedGenerations", "0"), {}, true, true},
        {"yes", settingsXml("keepRejectedGenerations", "yes"), invalidValue, false, true},
        {"empty value", settingsXml("keepRejectedGenerations", ""), invalidValue, false, true},
        {"garbage", juce::String("keepRejectedGenerations=0 \x01\x02"), readFailure, false, false},
        {"other root",
         juce::String("<SETTINGS><VALUE name=\"keepRejectedGenerations\" val=\"0\"/></SETTINGS>"),
         readFailure, false, false},
        {"folder", juce::String("<dir>"), readFailure, false, false},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        TempFolder temp(tempPrefix);
        GenerationStorage storage(temp.dir);
        const auto file = temp.dir.getChildFile("Settings.xml");
        if (c.content == juce::String("<dir>"))
            file.createDirectory();
        else if (c.content)
            writeText(file, *c.content);

        // Starting from false makes the default visible: with no file it must become true, while
        // "yes" must leave it false.
        bool keep = false;
        const auto read = storage.readPreference(keep);
        EXPECT_EQ(read.getErrorMessage(), c.readError);
        EXPECT_EQ(keep, c.readError.isEmpty() && c.keep); // written only on success

        const auto saved = storage.savePreference(false);
        if (c.saveRepairs)
        {
            EXPECT_TRUE(saved.wasOk()) << saved.getErrorMessage();
            EXPECT_EQ(storedValue(file, "keepRejectedGenerations"), juce::String("0"));
        }
        else
        {
            // The save reports the read error, not the save error: it does not replace a file
            // whose present content it cannot read.
            EXPECT_EQ(saved.getErrorMessage(), readFailure);
            if (!file.isDirectory())
            {
                EXPECT_EQ(file.loadFileAsString(), *c.content); // left as it was
            }
        }
    }
}

TEST(GenerationStoragePreference, SavedValueIsReadBackByAnyInstance)
{
    TempFolder temp(tempPrefix);
    const auto file = temp.dir.getChildFile("Settings.xml");
    writeText(file, settingsXml("unrelated", "kept"));

    // Both instances exist before the first save, so a reader that kept an early value would fail
    // in the loop.
    GenerationStorage writer(temp.dir);
    GenerationStorage reader(temp.dir);
    for (const bool value : {false, true, false})
    {
        ASSERT_TRUE(writer.savePreference(value).wasOk());
        EXPECT_EQ(storedValue(file, "keepRejectedGenerations"), juce::String(value ? "1" : "0"));
        // Starts as the opposite of the expected value, so a read that succeeds without writing
        // the flag is caught.
        bool keep = !value;
        ASSERT_TRUE(reader.readPreference(keep).wasOk());
        EXPECT_EQ(keep, value);
    }
    EXPECT_EQ(storedValue(file, "unrelated"), juce::String("kept"));
    EXPECT_EQ(namesIn(temp.dir), juce::StringArray{"Settings.xml"}); // no temporary file left behind
}

TEST(GenerationStoragePreference, FailedSaveIsReportedAndALaterSaveSucceeds)
{
    struct Case
    {
        const char* name;
        bool regularFile; // a file where the data folder belongs; otherwise a folder that takes no files
    } cases[] = {{"file in place of the folder", true}, {"folder that takes no files", false}};

    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        TempFolder temp(tempPrefix);
        const auto data = temp.dir.getChildFile("data");
        if (c.regularFile)
            writeText(data, "not a folder");
        else
            unwritableFolderAt(data);

        {
            GenerationStorage storage(data);
            EXPECT_EQ(storage.savePreference(false).getErrorMessage(), saveFailure);
        } // nothing may be written when the storage goes away either
        if (c.regularFile)
        {
            EXPECT_EQ(data.loadFileAsString(), "not a folder");
        }

        // Removes the obstacle, which for the link means the link and not its target. The next
        // save then has to create the data folder itself.
        data.deleteFile();
        GenerationStorage storage(data);
        ASSERT_TRUE(storage.savePreference(false).wasOk());
        bool keep = true;
        ASSERT_TRUE(storage.readPreference(keep).wasOk());
        EXPECT_FALSE(keep);
    }
}

TEST(GenerationStoragePreference, FailsWhileAnotherProcessHoldsTheSettingsLock)
{
    TempFolder temp(tempPrefix);
    const auto file = temp.dir.getChildFile("Settings.xml");
    writeText(file, settingsXml("keepRejectedGenerations", "0"));

    // The name must equal the one GenerationStorage locks, or nothing would be contended. The
    // optional allows the lock to be released in mid-test.
    std::optional<ForeignLock> holder(std::in_place, "com.tolvimar.veltopads.settings");
    ASSERT_TRUE(holder->isHeld());

    GenerationStorage storage(temp.dir, 50);
    // The opposite of the stored 0: it stays true while the lock is held and turns false once the
    // file can be read.
    bool keep = true;
    EXPECT_EQ(storage.readPreference(keep).getErrorMessage(), readFailure);
    EXPECT_TRUE(keep);
    EXPECT_EQ(storage.savePreference(true).getErrorMessage(), readFailure);
    EXPECT_EQ(storedValue(file, "keepRejectedGenerations"), juce::String("0"));

    holder.reset();
    ASSERT_TRUE(storage.readPreference(keep).wasOk());
    EXPECT_FALSE(keep);
}

// Everything that takes the tour's lock is in this one test: test cases may run in parallel processes, and
// the lock's name is shared by all of them.
TEST(GenerationStorageTour, ClaimedOnceAcrossInstancesAndProcesses)
{
    {
        SCOPED_TRACE("instances in one process");
        TempFolder temp(tempPrefix);
        // The data folder does not exist yet, so the winning claim also has to create it.
        GenerationStorage first(temp.dir.getChildFile("data"));
        GenerationStorage second(temp.dir.getChildFile("data"));
        EXPECT_TRUE(first.claimProductTour());
        EXPECT_FALSE(first.claimProductTour());
        EXPECT_FALSE(second.claimProductTour());
        EXPECT_EQ(storedValue(temp.dir.getChildFile("data/ProductTour.xml"), "shown"), juce::String("1"));
    }
    {
        SCOPED_TRACE("racing instances in one process");
        TempFolder temp(tempPrefix);
        std::atomic<bool> go{false};
        std::atomic<int> claims{0};
        std::vector<std::thread> threads;
        for (int i = 0; i < 8; ++i)
            threads.emplace_back(
                [&]
                {
                    GenerationStorage storage(temp.dir);
                    // Threads spin here until all eight have been started, so that their claims
                    // overlap as far as possible.
                    while (!go)
                        std::this_thread::yield();
                    if (storage.claimProductTour())
                        ++claims;
                });
        go = true;
        for (auto& thread : threads)
            thread.join();
        EXPECT_EQ(claims, 1);
    }
    {
        SCOPED_TRACE("racing processes");
        TempFolder temp(tempPrefix);
        const auto data = temp.dir.getChildFile("data");
        // Lies beside the data folder, not in it, so creating it does not create the data folder.
        const auto go = temp.dir.getChildFile("go");
        std::vector<std::unique_ptr<HelperProcess>> helpers;
        for (int i = 0; i < 3; ++i)
        {
            helpers.push_back(std::make_unique<HelperProcess>(data, go));
            // Each helper must be ready before the race starts; otherwise one could start late and
            // merely find the claim already made.
            ASSERT_TRUE(helpers.back()->waitFor("helper-ready"));
        }
        go.create();
        // The parent races as a fourth contender against the three helpers, and the four results
        // must add up to 1.
        int claims = GenerationStorage(data).claimProductTour() ? 1 : 0;
        for (auto& helper : helpers)
        {
            const auto output = helper->finish();
            // A helper that died before claiming would otherwise count as a plain loss and hide
            // the failure.
            ASSERT_TRUE(output.contains("helper-claimed:")) << output;
            claims += output.contains("helper-claimed:1") ? 1 : 0;
        }
        EXPECT_EQ(claims, 1);
        EXPECT_FALSE(GenerationStorage(data).claimProductTour());
    }
    {
        SCOPED_TRACE("lock held by another process");
        TempFolder temp(tempPrefix);
        std::optional<ForeignLock> holder(std::in_place, "com.tolvimar.veltopads.producttour");
        ASSERT_TRUE(holder->isHeld());

        GenerationStorage storage(temp.dir.getChildFile("data"));
        // The holder lets go only after this returns, so a claim that waited would never end.
        EXPECT_FALSE(storage.claimProductTour());
        EXPECT_FALSE(temp.dir.getChildFile("data/ProductTour.xml").exists());

        holder.reset();
        // The refused attempt recorded nothing, so the same instance can still win.
        EXPECT_TRUE(storage.claimProductTour());
    }
    {
        SCOPED_TRACE("unreadable or unwritable file");
        TempFolder temp(tempPrefix);
        const auto garbled = temp.dir.getChildFile("garbled");
        garbled.createDirectory();
        writeText(garbled.getChildFile("ProductTour.xml"), "shown=0");
        // A claim is won only if it can be recorded, so an unreadable file gives false and is left
        // as it was.
        EXPECT_FALSE(GenerationStorage(garbled).claimProductTour());
        EXPECT_EQ(garbled.getChildFile("ProductTour.xml").loadFileAsString(), "shown=0");

        const auto blocked = temp.dir.getChildFile("blocked");
        writeText(blocked, "not a folder");
        EXPECT_FALSE(GenerationStorage(blocked).claimProductTour());
        EXPECT_FALSE(GenerationStorage(unwritableFolderAt(temp.dir.getChildFile("proc"))).claimProductTour());
        EXPECT_EQ(blocked.loadFileAsString(), "not a folder");
    }
}

TEST(GenerationStorageRetain, WritesEachWavUnderAUniqueTimestampedName)
{
    TempFolder temp(tempPrefix);
    GenerationStorage storage(temp.dir.getChildFile("data")); // created on demand
    const auto first = velto::test::constantWav(0.25f, 100);
    const auto second = velto::test::constantWav(-0.5f, 200, 44100, 2);

    // Every field has a fixed width and the largest unit comes first, so comparing these strings
    // as text also compares them by time.
    const auto before = juce::Time::getCurrentTime().formatted("%Y-%m-%d_%H-%M-%S");
    juce::File firstFile, secondFile;
    ASSERT_TRUE(storage.retain(first, firstFile).wasOk());
    ASSERT_TRUE(storage.retain(second, secondFile).wasOk());
    const auto after = juce::Time::getCurrentTime().formatted("%Y-%m-%d_%H-%M-%S");

    const std::regex pattern("(\\d{4}-\\d{2}-\\d{2}_\\d{2}-\\d{2}-\\d{2})_[0-9a-f]{32}\\.wav");
    for (const auto& [file, bytes] : {std::pair{firstFile, first}, std::pair{secondFile, second}})
    {
        EXPECT_EQ(file.getParentDirectory(), temp.dir.getChildFile("data/Outtakes"));
        std::smatch match;
        // The match refers into this string, so it needs a named variable that outlives `match`.
        const auto name = file.getFileName().toStdString();
        ASSERT_TRUE(std::regex_match(name, match, pattern)) << name;
        EXPECT_GE(juce::String(match[1].str()), before);
        EXPECT_LE(juce::String(match[1].str()), after);

        juce::MemoryBlock written;
        ASSERT_TRUE(file.loadFileAsData(written));
        EXPECT_EQ(written, bytes);
    }
    EXPECT_NE(firstFile, secondFile);
    EXPECT_EQ(namesIn(storage.outtakesFolder()).size(), 2); // no temporary file left behind
}

TEST(GenerationStorageRetain, AlreadyRetainedCandidateWritesNothing)
{
    TempFolder temp(tempPrefix);
    GenerationStorage storage(temp.dir.getChildFile("data"));
    // A non-empty file marks the candidate as already retained. The path is not checked:
    // earlier.wav is never created, yet retain succeeds and leaves even the data folder uncreated.
    auto retained = temp.dir.getChildFile("earlier.wav");
    ASSERT_TRUE(storage.retain(velto::test::constantWav(0.1f, 10), retained).wasOk());
    EXPECT_EQ(retained, temp.dir.getChildFile("earlier.wav"));
    EXPECT_FALSE(temp.dir.getChildFile("data").exists());
}

TEST(GenerationStorageRetain, FailedWriteKeepsNothingAndALaterRetainSucceeds)
{
    struct Case
    {
        const char* name;
        bool blockDataFolder; // a file where the data folder belongs; otherwise "Outtakes" takes no files
        juce::String error;
    } cases[] = {{"folder cannot be created", true, createFailure},
                 {"file cannot be written", false, retainFailure}};

    const auto wav = velto::test::constantWav(0.3f, 1000);
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        TempFolder temp(tempPrefix);
        const auto data = temp.dir.getChildFile("data");
        GenerationStorage storage(data);
        if (c.blockDataFolder)
            writeText(data, "not a folder");
        else
        {
            // The data folder must exist before the link can be placed in it. Outtakes then
            // appears to be present, so the error is retainFailure and not createFailure.
            data.createDirectory();
            unwritableFolderAt(storage.outtakesFolder());
        }

        juce::File retained;
        EXPECT_EQ(storage.retain(wav, retained).getErrorMessage(), c.error);
        // Must stay empty after a failure, because the retry below passes the same variable and a
        // non-empty one would count as already retained.
        EXPECT_EQ(retained, juce::File());

        (c.blockDataFolder ? data : storage.outtakesFolder()).deleteFile();
        ASSERT_TRUE(storage.retain(wav, retained).wasOk());
        juce::MemoryBlock written;
        ASSERT_TRUE(retained.loadFileAsData(written));
        EXPECT_EQ(written, wav);
    }
}
