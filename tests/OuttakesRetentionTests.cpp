#include "TestProcessor.h"
#include "TestWav.h"
#include "storage/OuttakesRetention.h"

#include <gtest/gtest.h>

using velto::OuttakesRetention;

namespace
{

// A retention part over a storage in a temporary data folder, run the way the processor runs it.
struct Retention
{
    velto::test::TempFolder folder;
    velto::GenerationStorage storage{folder.dir};
    OuttakesRetention retention{storage};

    // One whole pass; the take's outcome comes back in `take`. Returns the failure shown, if any.
    juce::String pass(OuttakesRetention::Take& take, bool takeStillOpen = true)
    {
        retention.requestLocked();
        auto work = retention.beginLocked(take);
        if (!work)
            return "no pass";
        retention.run(*work);
        if (takeStillOpen)
            take = work->take;
        return retention.finishLocked(*work, takeStillOpen).getErrorMessage();
    }

    juce::String pass()
    {
        OuttakesRetention::Take none;
        return pass(none);
    }

    int outtakes() const
    {
        return storage.outtakesFolder().getNumberOfChildFiles(juce::File::findFiles, "*.wav");
    }
};

velto::WavData take(float level)
{
    return velto::test::constantWav(level, 4800);
}

} // namespace

TEST(OuttakesRetention, RejectedTakesAreWrittenOrDroppedByTheChoice)
{
    struct Case
    {
        const char* name;
        bool choice;    // the retention choice in the settings file
        bool keptEarly; // the take was let go while retention was on
        int files;
    };
    const Case cases[] = {
        {"choice on", true, false, 1},
        {"choice off", false, false, 0},
        {"choice off, kept while it was on", false, true, 1},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        Retention r;
        ASSERT_TRUE(r.storage.savePreference(c.choice).wasOk());
        r.retention.rejectLocked(take(0.25f), c.keptEarly);
        EXPECT_EQ(r.pass(), "");
        EXPECT_EQ(r.outtakes(), c.files);
        EXPECT_EQ(r.retention.keepLocked(), c.choice);
        // Settled either way: a later pass writes nothing more.
        EXPECT_EQ(r.pass(), "");
        EXPECT_EQ(r.outtakes(), c.files);
    }
}

TEST(OuttakesRetention, APassRunsOnlyWhenAskedFor)
{
    Retention r;
    OuttakesRetention::Take none;
    EXPECT_FALSE(r.retention.beginLocked(none).has_value());
    r.retention.requestLocked();
    EXPECT_TRUE(r.retention.beginLocked(none).has_value());
    EXPECT_FALSE(r.retention.beginLocked(none).has_value());
}

TEST(OuttakesRetention, AFailedWriteKeepsTheTakeForTheNextPass)
{
    Retention r;
    // A plain file where the outtakes folder belongs: no folder can be made there.
    ASSERT_TRUE(r.storage.outtakesFolder().create().wasOk());
    r.retention.rejectLocked(take(0.5f), false);
    const juce::String failure =
        "Could not create the outtakes folder. Audio is still held in memory; open Settings to retry.";
    EXPECT_EQ(r.pass(), failure);
    EXPECT_EQ(r.retention.errorLocked(), failure);

    ASSERT_TRUE(r.storage.outtakesFolder().deleteFile());
    EXPECT_EQ(r.pass(), "");
    EXPECT_EQ(r.retention.errorLocked(), "");
    EXPECT_EQ(r.outtakes(), 1);
}

TEST(OuttakesRetention, ARetainedFileThatCannotGoIsReportedAndRemovedLater)
{
    Retention r;
    // A folder that is not empty cannot be deleted the way a retained WAV is.
    const auto retained = r.storage.outtakesFolder().getChildFile("kept.wav");
    ASSERT_TRUE(retained.getChildFile("inside").create().wasOk());
    r.retention.removeLaterLocked(retained);
    EXPECT_EQ(r.pass(), "Pad saved, but its retained WAV could not be removed from the outtakes folder.");

    ASSERT_TRUE(retained.getChildFile("inside").deleteFile());
    EXPECT_EQ(r.pass(), "");
    EXPECT_FALSE(retained.exists());
    EXPECT_EQ(r.pass(), ""); // nothing left to remove
}

TEST(OuttakesRetention, TheOpenTakeIsWrittenOnceEvenWhenItIsLetGoDuringThePass)
{
    // Still open: the take's file comes back, and a second pass writes nothing more.
    {
        Retention r;
        OuttakesRetention::Take open{true, false, take(0.5f), {}};
        EXPECT_EQ(r.pass(open), "");
        EXPECT_TRUE(open.kept);
        EXPECT_TRUE(open.file.existsAsFile());
        EXPECT_EQ(r.pass(open), "");
        EXPECT_EQ(r.outtakes(), 1);
    }
    // Let go while the pass wrote it: the draft left it among the rejected takes, which must not write it
    // again.
    {
        Retention r;
        OuttakesRetention::Take open{true, false, take(0.5f), {}};
        r.retention.requestLocked();
        auto work = r.retention.beginLocked(open);
        ASSERT_TRUE(work.has_value());
        r.retention.run(*work);
        r.retention.rejectLocked(open.wav, false); // what letting the draft go does meanwhile
        EXPECT_TRUE(r.retention.finishLocked(*work, false).wasOk());
        EXPECT_EQ(r.pass(), "");
        EXPECT_EQ(r.outtakes(), 1);
    }
}
