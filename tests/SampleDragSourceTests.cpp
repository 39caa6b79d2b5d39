// The sample drag source's gestures against a window system driven by the test: each case is a sequence of
// pointer events, page calls and answers, and the trace of what the page and the exporter saw.

#include "editor/SampleDragSource.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <deque>
#include <mutex>
#include <sstream>
#include <thread>

namespace
{

using Event = velto::SampleDragSource::Platform::Event;

// The text a failed preparation answers with in the "message" step; the cases expect it on the
// page word for word.
constexpr const char* notFound = "Sample not found. Refresh the preset list to try again.";

// What the test controls and sees; it outlives the platform the source owns, so the trace also shows when the
// source's implementation is freed.
struct World
{
    // One drag request's callbacks. The "begin" or "refuse" step uses the first, the "end" step
    // the second.
    struct Drag
    {
        std::function<void(bool)> started;
        std::function<void(juce::Point<int>)> ended;
    };

    // What the source handed over when it asked for a file. Entries stay in the list once
    // answered, because outcome reads the cancel flags by position.
    struct Preparation
    {
        std::shared_ptr<std::atomic<bool>> cancelled;
        velto::Done<juce::File> completion;
        bool answered = false;
    };

    void log(const juce::String& entry) { trace.add(entry); }

    // After detach there is no handler, so later events go nowhere, as with a view that is gone.
    void report(Event::Kind kind, juce::Point<int> position, bool inside = true)
    {
        if (handler)
            handler({kind, position, inside});
    }

    // Takes one call at a time and runs it with the lock released: a call may post another, and
    // the mutex cannot be locked twice by one thread. Calls posted meanwhile run in the same loop,
    // so the queue is empty on return.
    void runPosted()
    {
        for (;;)
        {
            std::function<void()> call;
            {
                const std::lock_guard<std::mutex> hold(lock);
                if (posted.empty())
                    return;
                call = std::move(posted.front());
                posted.pop_front();
            }
            call();
        }
    }

    juce::StringArray trace;
    std::function<void(const Event&)> handler;
    bool detached = false, showing = true, buttonDown = false, captured = false;
    // Guards the posted calls, which worker threads add to.
    std::mutex lock;
    std::deque<std::function<void()>> posted;
    std::deque<Drag> drags;
    std::vector<Preparation> preparations;
};

// Passes everything on to the shared World and decides nothing itself, so the script alone
// determines when the window system answers.
class FakePlatform : public velto::SampleDragSource::Platform
{
public:
    explicit FakePlatform(std::shared_ptr<World> state) : world(std::move(state)) {}
    ~FakePlatform() override { world->log("freed"); }

    void setHandler(std::function<void(const Event&)> handler) override
    {
        world->handler = std::move(handler);
    }
    // From here on the source gets no events, both queries say no and capture changes are ignored,
    // whatever the script does to the World.
    void detach() override
    {
        world->handler = nullptr;
        world->detached = true;
    }
    bool isShowing() const override { return !world->detached && world->showing; }
    bool isLeftButtonDown() const override { return !world->detached && world->buttonDown; }
    void setMotionCaptured(bool captured) override
    {
        if (!world->detached)
            world->captured = captured;
    }
    // Only records the request. The source has to wait for a later step to learn whether the drag
    // began.
    void startFileDrag(const juce::File& file, std::function<void(bool)> started,
                       std::function<void(juce::Point<int>)> ended) override
    {
        world->log("drag " + file.getFileName());
        world->drags.push_back({std::move(started), std::move(ended)});
    }
    Post poster() override
    {
        // Captures the World and not the platform, so it can still be called after the platform is
        // freed. The weak pointer keeps a queued or stored poster from holding the World alive;
        // once the World is gone, calls are dropped.
        return [weak = std::weak_ptr<World>(world)](std::function<void()> call)
        {
            if (const auto target = weak.lock())
            {
                const std::lock_guard<std::mutex> hold(target->lock);
                target->posted.push_back(std::move(call));
            }
        };
    }

private:
    std::shared_ptr<World> world;
};

// Runs a script of space-separated steps:
//   press, pressOutside    left-button press at (100, 100) inside the view, or outside it
//   move:X,Y               motion to (100 + X, 100 + Y) while the button is held
//   release                the button is released and reported
//   buttonUp, hide         the button is up, the view hidden, with nothing reported yet
//   arm                    the page arms the source (numbered from 1 in the trace)
//   run                    the message thread runs what was posted
//   file, message, nothing the oldest open preparation answers from a worker thread
//   begin, refuse          the window system answers the oldest drag request
//   end                    the running drag ends
//   destroy                the editor closes
class Gesture
{
public:
    // Uses world, which is declared before source and so already exists here. The reverse order of
    // destruction ends the source first.
    Gesture() : source(std::make_unique<velto::SampleDragSource>(std::make_unique<FakePlatform>(world))) {}

    // A failed assertion inside perform returns from that step only, so the remaining steps still
    // run.
    void run(const std::string& script)
    {
        std::istringstream steps(script);
        for (std::string step; steps >> step;)
            perform(step);
    }

    // The trace, then the preparations whose cancel flag is up.
    std::string outcome() const
    {
        // Works on a copy, so asking for the outcome leaves the trace alone. The number after
        // "cancelled" counts preparations and not arms: if the second arm is the first to prepare,
        // its flag shows as cancelled#1.
        auto entries = world->trace;
        for (std::size_t i = 0; i < world->preparations.size(); ++i)
            if (world->preparations[i].cancelled->load())
                entries.add("cancelled#" + juce::String(i + 1));
        return entries.joinIntoString(" | ").toStdString();
    }

    // The editor closes and the window system lets go of every drag: the implementation must be freed, with
    // no further answer to the page.
    void closeEverything()
    {
        const auto before = world->trace.size();
        // A script with a "destroy" step may have freed the implementation already, and then
        // nothing more may be logged.
        const bool freedAlready = world->trace.contains("freed");
        source.reset();
        // The stored callbacks can hold the implementation, so they must go before it can be
        // freed. The posted calls run next, so a late answer to the page would still show up in
        // the trace.
        world->drags.clear();
        world->runPosted();
        world->preparations.clear();
        {
            const std::lock_guard<std::mutex> hold(world->lock);
            world->posted.clear();
        }
        juce::StringArray added;
        for (int i = before; i < world->trace.size(); ++i)
            added.add(world->trace[i]);
        // Compares only the entries added since the call began, so both a missing "freed" and an
        // unexpected "done" or "started" fail here.
        EXPECT_EQ(added.joinIntoString(" | "), freedAlready ? "" : "freed");
    }

    std::shared_ptr<World> world = std::make_shared<World>();
    std::unique_ptr<velto::SampleDragSource> source;

private:
    void perform(const std::string& step)
    {
        const juce::Point<int> pressAt(100, 100);
        if (step == "press" || step == "pressOutside")
        {
            // Set before the event is reported, so a handler that asks for the button state sees
            // it down.
            world->buttonDown = true;
            world->report(Event::Kind::press, step == "press" ? pressAt : juce::Point<int>(-10, -10),
                          step == "press");
        }
        else if (step.rfind("move:", 0) == 0)
        {
            int x = 0, y = 0;
            ASSERT_EQ(std::sscanf(step.c_str(), "move:%d,%d", &x, &y), 2) << step;
            // Without the button no motion is reported, so a "move" after a "release" has no
            // effect.
            if (world->buttonDown)
                world->report(Event::Kind::motion, pressAt + juce::Point<int>(x, y));
        }
        else if (step == "release")
        {
            // The state changes before the report, as with a press. The position is always the
            // press point, however far the pointer had moved.
            world->buttonDown = false;
            world->report(Event::Kind::release, pressAt);
        }
        else if (step == "buttonUp")
            world->buttonDown = false;
        else if (step == "hide")
            world->showing = false;
        else if (step == "arm")
            arm(++arms);
        else if (step == "run")
            world->runPosted();
        else if (step == "file" || step == "message" || step == "nothing")
            answerPreparation(step);
        else if (step == "begin" || step == "refuse")
        {
            ASSERT_FALSE(world->drags.empty()) << step;
            // Moved out first, because refusing removes the entry that holds it, and the callback
            // may itself change the list. After "begin" the entry stays at the front for "end" to
            // find.
            const auto started = std::move(world->drags.front().started);
            const bool began = step == "begin";
            // A refused request is forgotten; a begun drag waits for its end.
            if (!began)
                world->drags.pop_front();
            started(began);
        }
        else if (step == "end")
        {
            ASSERT_FALSE(world->drags.empty()) << step;
            // Taken off the list before its callback runs, so the list no longer holds it by then.
            // The button goes up without a release event: the source learns of the end from this
            // callback alone.
            auto drag = std::move(world->drags.front());
            world->drags.pop_front();
            world->buttonDown = false;
            drag.ended({500, 400});
        }
        else if (step == "destroy")
            source.reset();
        else
            FAIL() << "unknown step " << step;
    }

    // The three callbacks share the World and never refer to the Gesture. Success has an empty
    // error message, so it appears as "done#1:" with nothing after the colon.
    void arm(int number)
    {
        const auto name = juce::String(number);
        auto shared = world;
        source->arm(
            [shared, name](std::shared_ptr<std::atomic<bool>> cancelled, auto completion)
            {
                shared->log("prepare#" + name);
                shared->preparations.push_back({std::move(cancelled), std::move(completion)});
            },
            [shared, name](const juce::Result& result)
            { shared->log("done#" + name + ":" + result.getErrorMessage()); },
            [shared, name] { shared->log("started#" + name); });
    }

    void answerPreparation(const std::string& kind)
    {
        // Answers in the order the preparations were asked for, so with a stale one and a new one
        // open, the stale one is answered first.
        auto open = std::find_if(world->preparations.begin(), world->preparations.end(),
                                 [](const auto& preparation) { return !preparation.answered; });
        ASSERT_NE(open, world->preparations.end()) << kind;
        open->answered = true;
        const auto file = kind == "file" ? juce::File("/tmp/Kick.wav") : juce::File();
        const auto message = kind == "message" ? juce::String(notFound) : juce::String();
        // "file" gives success with a file, "message" a failure without one, and "nothing" success
        // with an empty file.
        const auto result = message.isEmpty() ? juce::Result::ok() : juce::Result::fail(message);
        // The completion is called off the message thread, as a slow export would do. Joining at
        // once keeps the order fixed; a script then needs "run" for what the completion posted to
        // take effect.
        std::thread worker([&] { open->completion(result, file); });
        worker.join();
    }

    int arms = 0;
};

// The expected text must match the whole outcome, separators and cancel flags included.
struct Case
{
    const char* what;
    const char* script;
    std::string expected;
};

const std::string refused = std::string("done#1:") + velto::SampleDragSource::refusedMessage;
// The trace of a complete gesture. The page's call is answered when the drag begins and not when
// it ends, so "done" directly follows "started" and the end adds no further answer.
const std::string dragged = "prepare#1 | drag Kick.wav | started#1 | done#1:";

TEST(SampleDragSource, GesturesAnswerThePageOnceAndDragOnlyWhatIsReady)
{
    // In "press arm move:5,0 run file run begin" the move crosses the threshold and posts the
    // preparation, the first run starts it, the second delivers the file and asks for the drag,
    // and begin answers the page. The threshold is a distance of 5 points: (3, 4) reaches it, (4,
    // 0) does not. A cancel flag goes up after a failure, a release while preparing, a refused or
    // finished drag, or the editor closing, but not while a drag runs in an open editor.
    const std::vector<Case> cases = {
        // Pressing and arming.
        {"a release ends an armed press quietly", "press arm release", "done#1:"},
        {"a press outside the view arms nothing", "pressOutside arm", "done#1:"},
        {"a press in a hidden view arms nothing", "hide press arm", "done#1:"},
        {"arming after the release answers at once", "press release arm", "done#1:"},
        {"arming twice in one press: the second answers at once, the first stays armed",
         "press arm arm move:5,0 run", "done#2: | prepare#1"},
        // The threshold.
        {"a 4-point move prepares nothing", "press arm move:4,0 run release run", "done#1:"},
        {"a 5-point move prepares", "press arm move:3,4 run", "prepare#1"},
        {"a pointer already far away when armed prepares at once", "press move:0,-6 arm run", "prepare#1"},
        {"further motion prepares only once", "press arm move:5,0 move:9,2 run move:20,0 run", "prepare#1"},
        // Preparation.
        {"the drag begins once the file is ready", "press arm move:5,0 run file run begin", dragged},
        {"a preparation message reaches the page unchanged", "press arm move:5,0 run message run",
         "prepare#1 | done#1:" + std::string(notFound) + " | cancelled#1"},
        {"no file and no message ends quietly", "press arm move:5,0 run nothing run",
         "prepare#1 | done#1: | cancelled#1"},
        {"the button up before preparing starts ends quietly", "press arm move:5,0 buttonUp run", "done#1:"},
        {"a view hidden before preparing starts ends quietly", "press arm move:5,0 hide run", "done#1:"},
        {"the button up when the file arrives ends quietly", "press arm move:5,0 run buttonUp file run",
         "prepare#1 | done#1: | cancelled#1"},
        {"a preparation queued for an earlier press is dropped", "press arm move:5,0 press arm run",
         "done#1:"},
        {"a release while preparing cancels and the late file is ignored",
         "press arm move:5,0 run release file run", "prepare#1 | done#1: | cancelled#1"},
        {"a second press during a slow export: the first answers, its late failure is ignored",
         "press arm move:5,0 run press arm message run release",
         "prepare#1 | done#1: | done#2: | cancelled#1"},
        // The system drag.
        {"a refused drag reports it, and a fresh gesture then drags",
         "press arm move:5,0 run file run refuse press arm move:5,0 run file run begin",
         "prepare#1 | drag Kick.wav | " + refused +
             " | prepare#2 | drag Kick.wav | started#2 | done#2: | cancelled#1"},
        {"a release that lands as the drag is asked for ends quietly",
         "press arm move:5,0 run file run release refuse",
         "prepare#1 | drag Kick.wav | done#1: | cancelled#1"},
        {"nothing disturbs a running drag",
         "press arm move:5,0 run file run begin press move:40,0 release arm", dragged + " | done#2:"},
        {"the drag's end leaves the source idle", "press arm move:5,0 run file run begin end run release arm",
         dragged + " | done#2: | cancelled#1"},
        {"a new gesture after a drag drags again",
         "press arm move:5,0 run file run begin end release run press arm move:0,5 run file run begin",
         dragged + " | prepare#2 | drag Kick.wav | started#2 | done#2: | cancelled#1"},
        // The editor closes.
        {"closing while armed drops the page's call", "press arm destroy", "freed"},
        {"closing while preparing cancels, and the late file is ignored",
         "press arm move:5,0 run destroy file run", "prepare#1 | freed | cancelled#1"},
        {"a running drag keeps the source until it ends", "press arm move:5,0 run file run begin destroy run",
         dragged + " | cancelled#1"},
        {"a drag ending after the close frees the source",
         "press arm move:5,0 run file run begin destroy end run", dragged + " | freed | cancelled#1"},
        {"a drag that begins after the close tells no one",
         "press arm move:5,0 run file run destroy begin end run",
         "prepare#1 | drag Kick.wav | freed | cancelled#1"},
    };
    for (const auto& test : cases)
    {
        SCOPED_TRACE(test.what);
        // A new World for each case, so arms and preparations count from 1 again and nothing
        // queued carries over.
        Gesture gesture;
        gesture.run(test.script);
        // Must come before closeEverything, which adds "freed" to the trace.
        EXPECT_EQ(gesture.outcome(), test.expected) << test.script;
        gesture.closeEverything();
    }
}

// The capture starts when the page arms the source and not at the press, so an ordinary press
// still gives the page its motion.
TEST(SampleDragSource, PageSeesNoMotionOfAnArmedPress)
{
    Gesture gesture;
    gesture.run("press");
    EXPECT_FALSE(gesture.world->captured);
    gesture.run("arm");
    EXPECT_TRUE(gesture.world->captured);
    gesture.run("release");
    EXPECT_FALSE(gesture.world->captured);
    // Here the move comes before arming, so arming alone starts the preparation. The button is
    // still down when the failure arrives, so the capture ends through the failure and not through
    // a release.
    gesture.run("press move:5,0 arm run message run");
    EXPECT_FALSE(gesture.world->captured) << "a failed preparation ends the capture";
    gesture.closeEverything();
}

} // namespace
