#include "Eventually.h"
#include "FakeStability.h"
#include "PartsHarness.h"
#include "TempFolder.h"
#include "TestKit.h"

#include <gtest/gtest.h>

using velto::test::eventually;
using velto::test::FakeStability;

namespace
{

// The generation part among the others, against the in-process fake service.
class CloudGeneration : public ::testing::Test
{
protected:
    void TearDown() override { fake.openGate(); }

    velto::EditorView view() const { return parts.view(); }

    velto::SessionState::StatusMessage status() const { return parts.session.statusMessage(); }

    // A paid job for `pad` that the kit carries, as a reloaded project has it.
    void leavePendingJob(int pad)
    {
        const velto::MutexLock lock(parts.session.mutex());
        auto& kit = parts.session.kitLocked();
        velto::test::onePending(kit).pad = pad;
        velto::test::onePending(kit).id = "accepted-job";
        velto::test::onePending(kit).settings = kit.pads[(size_t)pad];
        velto::test::onePending(kit).settings.prompt = "shaker";
    }

    void connect()
    {
        parts.account.connect("good-key", false);
        parts.worker.flush();
        ASSERT_EQ(status().text, "Connected for this session.");
    }

    velto::Pad settingsFor(int pad)
    {
        const velto::MutexLock lock(parts.session.mutex());
        auto settings = parts.session.kitLocked().pads[(size_t)pad];
        settings.prompt = "dusty kick";
        return settings;
    }

    velto::test::TempFolder folder;
    FakeStability fake;
    velto::test::ProcessorParts parts{folder.dir, fake.transport()};
};

TEST_F(CloudGeneration, CancellingDropsAPaidJobWithAWarningAndTellsTheHostOnlyWhenThereIsOne)
{
    parts.generation.cancel();
    EXPECT_EQ(status().id, 0u);
    EXPECT_EQ(parts.hostNotices, 0);

    leavePendingJob(2);
    EXPECT_TRUE(view().canResume);
    EXPECT_EQ(view().generationPad, -1);
    parts.generation.cancel();
    EXPECT_EQ(status().text, "Result discarded. An accepted cloud generation may still be charged.");
    EXPECT_EQ(status().type, velto::StatusKind::warning);
    EXPECT_EQ(parts.hostNotices, 1); // the host project no longer carries the job
    EXPECT_FALSE(view().canResume);
    const velto::MutexLock lock(parts.session.mutex());
    EXPECT_TRUE(velto::test::firstPending(parts.session.kitLocked()).id.isEmpty());
}

TEST_F(CloudGeneration, ASubmissionIsMadeOnlyForTheOpenDraftWithNoJobPending)
{
    connect();

    // No draft asked for it.
    parts.generation.start(1, settingsFor(1), "nobody");
    parts.worker.flush();
    EXPECT_FALSE(parts.generation.busy());

    // A paid job is still to be collected.
    parts.drafts.begin(1, "draft");
    leavePendingJob(4);
    parts.generation.start(1, settingsFor(1), "draft");
    EXPECT_EQ(status().text, "Resume or cancel the pending generation first.");
    parts.worker.flush();
    EXPECT_EQ(fake.submissions, 0);

    // The open draft with nothing pending gets its take; the kit carries the job only until it is collected.
    parts.generation.cancel();
    const int noticesBefore = parts.hostNotices;
    fake.closeGate();
    parts.generation.start(1, settingsFor(1), "draft");
    EXPECT_TRUE(parts.generation.busy());
    EXPECT_EQ(view().generationPad, 1);
    fake.openGate();
    ASSERT_TRUE(eventually([&] { return status().text == "Sample ready to preview."; })) << status().text;
    EXPECT_EQ(fake.submissions, 1);
    EXPECT_FALSE(parts.generation.busy());
    const auto v = view();
    EXPECT_EQ(v.draft.id, "draft");
    EXPECT_TRUE(v.draft.hasCandidate);
    EXPECT_FALSE(v.canResume);
    EXPECT_EQ(parts.hostNotices, noticesBefore + 2); // the job accepted, then collected
}

} // namespace
