#include "Eventually.h"
#include "FakeStability.h"
#include "PartsHarness.h"
#include "TempFolder.h"
#include "TestKit.h"

#include <gtest/gtest.h>

#include <future>
#include <memory>

using velto::test::eventually;
using velto::test::FakeStability;

namespace
{

// The account part among the others, against the in-process fake service.
class AccountConnection : public ::testing::Test
{
protected:
    void TearDown() override { fake.openGate(); }

    void create(std::future<juce::String> storedKey)
    {
        parts =
            std::make_unique<velto::test::ProcessorParts>(folder.dir, fake.transport(), std::move(storedKey));
    }

    velto::EditorView view() const { return parts->view(); }

    juce::String status() const { return parts->session.statusMessage().text; }

    // A paid job for `pad` that the kit carries, as a reloaded project has it, and that the service knows.
    void leavePendingJob(int pad)
    {
        const juce::String id = juce::String::repeatedString("0123456789abcdef", 4);
        {
            std::lock_guard<std::mutex> guard(fake.lock);
            fake.lastId = id;
        }
        const velto::MutexLock lock(parts->session.mutex());
        auto& kit = parts->session.kitLocked();
        velto::test::onePending(kit).pad = pad;
        velto::test::onePending(kit).id = id;
        velto::test::onePending(kit).settings = kit.pads[(size_t)pad];
        velto::test::onePending(kit).settings.prompt = "shaker";
    }

    velto::test::TempFolder folder;
    FakeStability fake;
    std::unique_ptr<velto::test::ProcessorParts> parts;
};

TEST_F(AccountConnection, AStoredKeyArrivingAfterStartCollectsThePaidJobAndTheBalance)
{
    std::promise<juce::String> stored;
    create(stored.get_future());
    leavePendingJob(6);
    parts->worker.flush();
    EXPECT_FALSE(view().connected); // nothing to adopt yet

    stored.set_value("good-key");
    ASSERT_TRUE(eventually([&] { return status() == "Sample ready to preview."; })) << status();
    parts->worker.flush(); // the balance is asked for again once the result is in
    velto::EditorView v;
    ASSERT_TRUE(eventually(
        [&]
        {
            v = view();
            return v.credits.has_value();
        }));
    EXPECT_TRUE(v.connected);
    EXPECT_EQ(*v.credits, 12.5);
    EXPECT_EQ(v.draft.index, 6); // waiting for the next opening of its pad
    EXPECT_TRUE(v.draft.hasCandidate);
    EXPECT_EQ(fake.submissions, 0); // collected, not paid for again
    EXPECT_EQ(fake.lastKey, "good-key");
}

TEST_F(AccountConnection, DisconnectingCancelsThePaidJobAndForgetsTheKeyAndBalance)
{
    create({});
    parts->account.connect("good-key", true); // remembering needs the keyring, which these parts never use
    parts->worker.flush();
    EXPECT_EQ(status(), "Connected for this session.");
    ASSERT_TRUE(eventually([&] { return view().credits.has_value(); }));

    leavePendingJob(2);
    parts->account.disconnect();
    EXPECT_FALSE(view().canResume); // cancelled at once, before the keyring is asked
    parts->worker.flush();
    EXPECT_EQ(status(), "Disconnected.");
    const auto v = view();
    EXPECT_FALSE(v.connected);
    EXPECT_FALSE(v.credits.has_value());
    EXPECT_FALSE(v.canResume);

    // With no key, a kit's job waits instead of being polled.
    leavePendingJob(2);
    parts->generation.resume();
    parts->worker.flush();
    EXPECT_FALSE(parts->generation.busy());
    EXPECT_EQ(fake.polls, 0);
}

} // namespace
