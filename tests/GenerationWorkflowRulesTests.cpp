/*
 * Checks the bookkeeping of GenerationWorkflow directly on one thread, with no requests sent.
 * Starting or resuming a job yields a token, and later steps ask whether that token is still
 * current, whether a poll is due and whether a request should yield. The tests cover what makes a
 * token stale, when polling starts and stops, and how waiting hosts are counted.
 */
#include "processor/GenerationWorkflow.h"

#include <gtest/gtest.h>

using velto::GenerationWorkflow;

TEST(GenerationWorkflowRules, ATokenGoesStaleWhenItsJobIsSuperseded)
{
    struct Case
    {
        const char* name;
        void (*supersede)(GenerationWorkflow&);
        // These differ by case: a replaced kit with a pending job moves the pad from 3 to 5
        // without being busy, while supersede() invalidates the token but leaves busy and pad 3 as
        // they were.
        bool busyAfter;
        int padAfter;
    };
    const Case cases[] = {
        {"cancelled", [](GenerationWorkflow& g) { g.cancelLocked(); }, false, -1},
        {"kit replaced, nothing pending", [](GenerationWorkflow& g) { g.kitReplacedLocked(-1); }, false, -1},
        {"kit replaced with a pending job", [](GenerationWorkflow& g) { g.kitReplacedLocked(5); }, false, 5},
        {"another submission", [](GenerationWorkflow& g) { g.startLocked(2); }, true, 2},
        {"destruction", [](GenerationWorkflow& g) { g.supersede(); }, true, 3},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        GenerationWorkflow generation;
        const auto token = generation.startLocked(3);
        EXPECT_TRUE(generation.busy());
        EXPECT_TRUE(generation.isCurrent(token));
        c.supersede(generation);
        EXPECT_FALSE(generation.isCurrent(token));
        EXPECT_TRUE(generation.shouldYield(token));
        EXPECT_EQ(generation.busy(), c.busyAfter);
        EXPECT_EQ(generation.padLocked(), c.padAfter);
    }
}

TEST(GenerationWorkflowRules, PollsAreDueOnlyForTheRunningCurrentJobAfterTheirInterval)
{
    GenerationWorkflow generation;
    // Long enough not to elapse during the test, so a poll that is due here comes from a rule and
    // not from slow execution.
    generation.setPollInterval(60000.0);
    EXPECT_FALSE(generation.pollDueWorker()); // nothing runs

    // A fresh submission is first polled after one interval.
    const auto token = generation.startLocked(1);
    generation.submittedWorker(token, "sk-key");
    EXPECT_FALSE(generation.pollDueWorker());
    EXPECT_EQ(generation.keyWorker(), "sk-key");
    EXPECT_EQ(generation.pollTokenWorker(), token);

    // A resumed job is polled at once, and then after the interval again.
    const auto resumed = generation.resumeLocked(1, "sk-other");
    EXPECT_TRUE(generation.isCurrent(resumed));
    EXPECT_TRUE(generation.pollDueWorker());
    generation.polledWorker();
    EXPECT_FALSE(generation.pollDueWorker());

    // A failed poll pauses the job: the pad keeps it, nothing is polled until it is resumed.
    generation.resumeLocked(1, "sk-other");
    // The resume just before made a poll due at once, so the false below comes from the pause and
    // not from the interval.
    generation.pauseLocked();
    EXPECT_FALSE(generation.busy());
    EXPECT_EQ(generation.padLocked(), 1);
    EXPECT_FALSE(generation.pollDueWorker());

    // A job superseded after its submission is never polled.
    const auto later = generation.startLocked(4);
    generation.submittedWorker(later, "sk-key");
    // With no interval to wait for, a poll is due immediately; once superseded, only the stale
    // token can explain the false.
    generation.setPollInterval(0.0);
    generation.polledWorker();
    EXPECT_TRUE(generation.pollDueWorker());
    generation.supersede();
    EXPECT_FALSE(generation.pollDueWorker());
}

TEST(GenerationWorkflowRules, AWaitingHostMakesRequestsYieldUntilItIsDone)
{
    GenerationWorkflow generation;
    const auto token = generation.startLocked(0);
    EXPECT_FALSE(generation.shouldYield(token));
    // Waits are counted, not flagged: two calls need two hostDone() calls, and the token stays
    // current throughout.
    generation.hostWaits();
    generation.hostWaits();
    EXPECT_TRUE(generation.shouldYield(token));
    generation.hostDone();
    EXPECT_TRUE(generation.shouldYield(token)); // the other call still waits
    generation.hostDone();
    EXPECT_FALSE(generation.shouldYield(token));
}
