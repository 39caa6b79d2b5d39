// The bridge's generation commands: their refusals, each with its message and nothing sent, and the jobs and
// takes the state shows.

#include "Eventually.h"
#include "FakeStability.h"
#include "TempFolder.h"
#include "TestProcessor.h"
#include "bridge/EditorBridge.h"

#include <gtest/gtest.h>

using velto::test::eventually;
using velto::test::FakeStability;

namespace
{

// Sends JSON commands through the editor bridge to a real processor whose generation service is an
// in-process fake. Tests judge a command by its error text, by the processor's view and by the
// number of submissions the fake received.
class GenerationCommands : public ::testing::Test
{
protected:
    void SetUp() override
    {
        processor = velto::test::makeProcessor(folder.dir, fake.transport());
        processor->setPollInterval(5.0);
        velto::UpdateChecker::Options options;
        options.directory = folder.dir;
        options.currentVersion = "1.0.0";
        // With no thread and a canned reply that offers no update, the checker has no need of the
        // network and cannot disturb the tests.
        options.startThread = false;
        options.send = [](const juce::String&, const std::function<bool()>&) {
            return velto::UpdateChecker::Response{200, "{\"update\": null}"};
        };
        bridge = std::make_unique<velto::EditorBridge>(*processor, folder.dir.getChildFile("Presets"),
                                                       std::make_shared<velto::UpdateChecker>(options));
        processor->connect("good-key", false);
        // Connecting is finished on the worker, so the view is only dependable once its queue has
        // been flushed.
        processor->flushWorker();
        ASSERT_TRUE(processor->view().connected);
    }
    // Runs before the members are destroyed and releases whatever a test held back, so no job is
    // still waiting on the fake while the processor shuts down. The lock is needed because the
    // processor's work may read the fake at the same time.
    void TearDown() override
    {
        fake.openGate();
        std::lock_guard<std::mutex> guard(fake.lock);
        fake.pollsBeforeReady = 0;
    }

    // An accepted command gives an empty string, which is why the tests compare success with "".
    juce::String send(const juce::String& json)
    {
        return bridge->dispatch(juce::JSON::parse(json)).getErrorMessage();
    }

    // Makes one row for each of the eight pads, as a JSON array. The prompt goes through the JSON
    // writer so that it arrives quoted and escaped. With `checkFirstOnly` the other seven rows are
    // still present but unchecked.
    static juce::String rows(const juce::String& prompt, bool checkFirstOnly = false)
    {
        juce::StringArray made;
        for (int row = 0; row < velto::numPads; ++row)
            made.add("{\"role\": \"Role " + juce::String(row + 1) +
                     "\", \"prompt\": " + juce::JSON::toString(prompt) +
                     ", \"trackType\": \"Instrument\", \"seconds\": 1, \"checked\": " +
                     ((!checkFirstOnly || row == 0) ? "true" : "false") + "}");
        return "[" + made.joinIntoString(",") + "]";
    }

    // Members are destroyed in reverse order: the bridge goes before the processor it refers to,
    // and the processor before the fake and the folder it was built with.
    velto::test::TempFolder folder;
    FakeStability fake;
    std::unique_ptr<VeltoPadsProcessor> processor;
    std::unique_ptr<velto::EditorBridge> bridge;
};

TEST_F(GenerationCommands, RefusalsNameTheirReasonAndSendNothing)
{
    const juce::String seedMessage =
        "The seed must be from 0 to 4,294,967,294 (0 lets Stability choose one).";
    // One character above the limit of 10000, the shortest prompt that is refused.
    const juce::String longPrompt = juce::JSON::toString(juce::String::repeatedString("a", 10001));
    // Left open on purpose: each case appends its remaining fields and the closing brace.
    const juce::String generate =
        R"({"type": "generate", "index": 2, "trackType": "Instrument", "seconds": 2, )";
    struct Case
    {
        juce::String command, message;
    };
    // Variations take consecutive seeds. That is why 4294967294, allowed by itself, is refused
    // with two variations: the second would need 4294967295.
    const Case cases[] = {
        {generate + R"("prompt": "kick", "variations": 3})", "Choose 1, 2, 4 or 8 variations."},
        {generate + R"("prompt": "kick", "variations": 16})", "Choose 1, 2, 4 or 8 variations."},
        {generate + R"("prompt": "kick", "seed": -1})", seedMessage},
        {generate + R"("prompt": "kick", "seed": 4294967295})", seedMessage},
        {generate + R"("prompt": "kick", "seed": 4294967294, "variations": 2})", seedMessage},
        {generate + R"("prompt": "kick", "destination": "elsewhere"})",
         "Choose take, layer or fill as the destination."},
        {generate + R"("prompt": )" + longPrompt + "}", "The prompt is longer than 10000 characters."},
        {R"({"type": "newKitFromDescription", "style": "Lo-fi", "rows": )" +
             rows(juce::String::repeatedString("a", 10001)) + "}",
         "The prompt is longer than 10000 characters."},
        {R"({"type": "newKitFromDescription", "style": "Lo-fi", "description": )" +
             juce::JSON::toString(juce::String::repeatedString("d", 10001)) + R"(, "rows": )" + rows("kick") +
             "}",
         "The description is longer than 10000 characters."},
        {R"({"type": "newKitFromDescription", "style": "", "rows": )" + rows("kick") + "}",
         "Enter a style of at most 200 characters."},
    };
    for (const auto& c : cases)
    {
        // Some commands carry more than 10000 characters, so the trace shows only their beginning.
        SCOPED_TRACE(c.command.substring(0, 160));
        EXPECT_EQ(send(c.command), c.message);
    }
    // Flushing first lets any work that a refused command had wrongly queued reach the fake before
    // the count is read.
    processor->flushWorker();
    EXPECT_EQ(fake.submissions, 0);
    EXPECT_TRUE(processor->view().jobs.empty());

    // Sixteen jobs at most: eight and eight are taken, one more is refused.
    {
        std::lock_guard<std::mutex> guard(fake.lock);
        // Results stay unready for so many polls that no job finishes during the test, which keeps
        // the queue at exactly sixteen.
        fake.pollsBeforeReady = 1000000;
    }
    EXPECT_EQ(send(generate + R"("prompt": "kick", "variations": 8, "seed": 10})"), "");
    EXPECT_EQ(send(generate + R"("prompt": "snare", "variations": 8})"), "");
    EXPECT_EQ(send(generate + R"("prompt": "hat"})"), "At most 16 generations can be queued at a time.");
    const auto jobs = processor->view().jobs;
    ASSERT_EQ(jobs.size(), 16u);
    // Jobs are listed in the order they were queued, so the first eight belong to the kick and
    // carry seeds 10 to 17.
    for (int64_t index = 0; index < 8; ++index)
        EXPECT_EQ(jobs[(size_t)index].seed, 10 + index); // consecutive from the seed field
    for (size_t index = 8; index < 16; ++index)
        EXPECT_GT(jobs[index].seed, 0); // drawn, each its own
    // A job is cancelled by its own number, not by its place in the list.
    EXPECT_EQ(send(R"({"type": "cancelJob", "job": )" + juce::String((juce::int64)jobs[3].number) + "}"), "");
    EXPECT_EQ(processor->view().jobs.size(), 15u);
    EXPECT_EQ(send(R"({"type": "cancelAll"})"), "");
    EXPECT_TRUE(processor->view().jobs.empty());
}

TEST_F(GenerationCommands, ANewKitFromADescriptionFillsItsCheckedRowsAfterTheConfirmation)
{
    // Nothing to lose yet: no confirmation needed.
    EXPECT_EQ(send(R"({"type": "newKitFromDescription", "style": "Dusty Boom Bap", "rows": )" +
                   rows("thick kick", true) + "}"),
              "");
    // Both conditions matter: an empty job list alone does not show that the result reached its
    // pad.
    ASSERT_TRUE(eventually([&] { return processor->view().jobs.empty() && processor->view().populated[0]; }))
        << processor->view().status;
    auto view = processor->view();
    EXPECT_EQ(view.kit.title, "Dusty Boom Bap");
    EXPECT_EQ(view.kit.pads[0].title, "Role 1");
    // An unchecked row still names its pad but generates nothing, hence a title without a sound
    // and a single submission.
    EXPECT_EQ(view.kit.pads[1].title, "Role 2");
    EXPECT_FALSE(view.populated[1]);
    EXPECT_EQ(fake.submissions, 1);

    // Now the kit has changes: replacing it needs the confirmation.
    EXPECT_EQ(send(R"({"type": "newKitFromDescription", "style": "Other", "rows": )" + rows("kick") + "}"),
              "Confirm replacement of the current kit first.");
    EXPECT_EQ(send(R"({"type": "newKitFromDescription", "style": "Other", "rows": )" + rows("kick") +
                   R"(, "confirmed": true})"),
              "");
    // All eight rows are checked this time, so the wait watches the last pad as well as the job
    // list.
    ASSERT_TRUE(eventually([&] { return processor->view().jobs.empty() && processor->view().populated[7]; }))
        << processor->view().status;
    EXPECT_EQ(processor->view().kit.title, "Other");
    // One submission from the first kit and eight from the second; the command refused for lack of
    // confirmation added none.
    EXPECT_EQ(fake.submissions, 9);
}

} // namespace
