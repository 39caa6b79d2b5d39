// The paths that keep the user's work safe: the host learns of every change it must save, paid generations
// leave an analytics trail, refusals say why, and stale answers never overwrite newer ones.

#include "FakeStability.h"
#include "TestKit.h"
#include "TestProcessor.h"
#include "TestWav.h"
#include "processor/PluginProcessor.h"
#include "storage/KitCodec.h"

#include <gtest/gtest.h>

#include <chrono>
#include <climits>
#include <condition_variable>
#include <map>
#include <set>

namespace juce
{
// JUCE's own message dispatch step (juce_linux_Messaging.cpp); JUCE 7 only exposes it to modal loops.
bool dispatchNextMessageOnSystemQueue(bool returnIfNoPendingMessages);
} // namespace juce

namespace
{

using velto::TrackType;
using velto::test::constantWav;
using velto::test::eventually;

// Waits below compare these texts exactly, so they must follow any change to the processor's
// wording.
const juce::String readyStatus = "Sample ready to preview.";
const juce::String generatingStatus = "Generating sample...";

// Holds chosen credit balance requests, numbered from 1 in the order they reach the service, until the test
// releases them. Request n answers a balance of n credits, so every answer names its request.
class CreditGate
{
public:
    // The returned transport keeps a pointer to this gate, so the gate must outlive whatever uses
    // the transport. Rig declares it before the processor for that reason.
    velto::HttpTransport wrap(velto::HttpTransport inner)
    {
        // The arguments after the path pass through unchanged.
        return [this, inner](const juce::String& path, const auto&... rest)
        {
            // Other requests go straight through and are not counted, so the numbers refer to
            // balance requests alone.
            if (path != "/v1/user/balance")
                return inner(path, rest...);
            // Kept outside the locked block because the answer needs it later. The lock is dropped
            // before the inner call, so a slow answer cannot block release or reached.
            int number = 0;
            {
                std::unique_lock<std::mutex> guard(lock);
                // Counted and announced before the wait, so reached(n) can return true while
                // request n is still held.
                number = ++arrived;
                changed.notify_all();
                changed.wait(guard, [&] { return held.count(number) == 0; });
            }
            auto response = inner(path, rest...); // keeps the service's key check
            // A refusal keeps its own status and body; only successful answers are rewritten to
            // carry the request number.
            if (response.status == 200)
            {
                const auto text = "{\"credits\": " + juce::String(number) + "}";
                response.body = juce::MemoryBlock(text.toRawUTF8(), text.getNumBytesAsUTF8());
            }
            return response;
        };
    }

    // Must be called before the numbered request arrives, because a request that has already
    // passed the gate can't be held any more. Numbers count from the gate's creation, not from
    // this call.
    void hold(std::initializer_list<int> numbers)
    {
        std::lock_guard<std::mutex> guard(lock);
        held.insert(numbers);
    }

    // Lets one request go on. Every waiter wakes and checks its own number, so the others stay
    // held.
    void release(int number)
    {
        {
            std::lock_guard<std::mutex> guard(lock);
            held.erase(number);
        }
        changed.notify_all();
    }

    // Later requests pass as well, since nothing is left in the set until hold is called again.
    void releaseAll()
    {
        {
            std::lock_guard<std::mutex> guard(lock);
            held.clear();
        }
        changed.notify_all();
    }

    // True once request `number` has reached the service (and, when held, waits there).
    bool reached(int number)
    {
        // Compares with >=, so a request that arrived before this call counts too. Returns false
        // after ten seconds, which turns a request that never comes into a failed check instead of
        // a hang.
        std::unique_lock<std::mutex> guard(lock);
        return changed.wait_for(guard, std::chrono::seconds(10), [&] { return arrived >= number; });
    }

private:
    // Guards held and arrived, which the test thread and the threads making requests both touch.
    std::mutex lock;
    std::condition_variable changed;
    std::set<int> held;
    int arrived = 0;
};

velto::Pad padRequest(const juce::String& title, int note, int64_t trimStart = 0, int64_t trimEnd = 0)
{
    velto::Pad pad;
    pad.title = title;
    pad.note = note;
    velto::test::soundLayer(pad).trimStartFrame = trimStart;
    velto::test::soundLayer(pad).trimEndFrame = trimEnd;
    return pad;
}

// A kit whose pad 2 waits for a paid job the service already finished, as a reopened project holds it.
velto::Kit pendingKit()
{
    velto::Kit kit;
    velto::test::onePending(kit).pad = 1;
    velto::test::onePending(kit).id = juce::String::repeatedString("ab", 32);
    velto::test::onePending(kit).settings.prompt = "shaker";
    velto::test::onePending(kit).settings.note = 37;
    velto::test::onePending(kit).settings.seconds = 3.0;
    velto::test::onePending(kit).settings.trackType = TrackType::SFX;
    return kit;
}

// A processor with its fake service, an analytics service that sends only when asked and an editor that has
// reported itself ready (so events are recorded).
struct Rig
{
    // Without an argument the processor keeps its data in the rig's own folder. A test that needs
    // unusable storage passes another one, and analytics still writes to the rig's folder.
    explicit Rig(const juce::File& dataFolder = {})
    {
        velto::Analytics::Options options;
        options.directory = folder.dir;
        options.apiKey = "project";
        // With no thread, nothing is sent until events() calls tick, so a test decides when the
        // bodies appear.
        options.startThread = false;
        options.now = [this] { return clock.load(); };
        options.send = [this](const juce::String& body, const std::function<bool()>&)
        {
            std::lock_guard<std::mutex> guard(bodiesLock);
            bodies.add(body);
            return 200;
        };
        analytics = std::make_shared<velto::Analytics>(options);
        // The gate sits between the processor and the fake service, so balance requests can be
        // held while other traffic flows normally.
        processor = std::make_unique<VeltoPadsProcessor>(
            credits.wrap(fake.transport()), false, std::future<juce::String>(),
            dataFolder == juce::File() ? folder.dir : dataFolder, analytics);
        processor->setPollInterval(5.0);
        processor->editorReady();
    }

    ~Rig()
    {
        credits.releaseAll(); // a held request would keep the processor from going
        processor.reset();
    }

    // Takes a fresh snapshot on each call. Tests that compare several fields keep one copy, so
    // that all of them come from the same moment.
    VeltoPadsProcessor::View view() const { return processor->view(); }
    juce::String status() const { return view().status; }
    // Polls, so a status that is replaced quickly could be missed. Tests waiting for the
    // generating text therefore set pollsBeforeReady to INT_MAX first, which keeps the job
    // running.
    bool statusBecomes(const juce::String& text)
    {
        return eventually([&] { return status() == text; });
    }

    // Changes the fake service's script while no request reads it.
    void script(const std::function<void(velto::test::FakeStability&)>& change)
    {
        std::lock_guard<std::mutex> guard(fake.lock);
        change(fake);
    }

    // flushWorker lets the queued connection finish before the view is read. As in the other
    // helpers, a failed ASSERT leaves only the helper and the test itself goes on.
    void connect()
    {
        processor->connect("good-key", false);
        processor->flushWorker();
        ASSERT_TRUE(view().connected) << status();
    }

    // Opens the draft before generating into it, then waits for the result. On return the draft
    // holds a sample that save can accept under the same id.
    void generate(int pad, const juce::String& draftId, double seconds, TrackType type)
    {
        processor->beginPadEdit(pad, draftId);
        processor->generatePreview(draftId, "a dry hit", seconds, type);
        ASSERT_TRUE(statusBecomes(readyStatus)) << status();
    }

    // Accepts either message because the clear section ends in "Pad cleared." where the others end
    // in "Pad saved."
    void save(const juce::String& draftId, const juce::String& section, const velto::Pad& request)
    {
        processor->savePadDraft(draftId, velto::test::saveSection(section), request);
        processor->flushWorker();
        ASSERT_TRUE(status() == "Pad saved." || status() == "Pad cleared.") << section << ": " << status();
    }

    // Goes through the encoded bytes and setStateInformation, the route a host takes when it
    // reopens a project.
    void restore(const velto::Kit& kit)
    {
        const auto bytes = velto::encodeKit(kit, {});
        processor->setStateInformation(bytes.getData(), (int)bytes.getSize());
    }

    // Writes the kit directly instead of through the processor, so preparing a preset adds no
    // analytics event or host notification. The check is an EXPECT because ASSERT can't be used in
    // a function that returns a value.
    juce::File writePreset(const juce::String& name, const velto::Kit& kit) const
    {
        const auto file = folder.dir.getChildFile("Presets").getChildFile(name + ".veltokit");
        file.getParentDirectory().createDirectory();
        EXPECT_TRUE(velto::saveKit(file, kit).wasOk());
        return file;
    }

    // Every event recorded so far except the editor's opening, one line each: the name and the properties
    // beyond the common ones. Generation ids read g1, g2, ... in order of appearance.
    juce::StringArray events()
    {
        // With no thread running, these calls do the sending. Moving the clock between them gives
        // the service a second, later moment to send at.
        analytics->tick();
        clock += 20000;
        analytics->tick();

        // These properties are dropped from the lines, so the expected texts hold only what is
        // particular to an event.
        static const juce::StringArray common{"product",
                                              "surface",
                                              "app_version",
                                              "os_version",
                                              "plugin_format",
                                              "environment",
                                              "$process_person_profile",
                                              "$geoip_disable"};
        // Real ids differ from run to run, so each is replaced by a label. Two events with the
        // same label belong to the same generation.
        std::map<juce::String, juce::String> ids;
        juce::StringArray lines;
        // Taken only after both ticks, because send locks the same non-recursive mutex while
        // delivering. The bodies are not cleared, so a second call would return the earlier events
        // again.
        std::lock_guard<std::mutex> guard(bodiesLock);
        for (const auto& body : bodies)
        {
            const auto parsed = juce::JSON::parse(body);
            for (const auto& event : *parsed["batch"].getArray())
            {
                const auto name =
                    event["event"].toString().fromFirstOccurrenceOf("velto_pads_", false, false);
                if (name == "editor_opened")
                    continue;
                auto line = name;
                const auto& properties = event["properties"].getDynamicObject()->getProperties();
                // Properties keep the order in which they were sent, and the expected lines depend
                // on that order.
                for (int i = 0; i < properties.size(); ++i)
                {
                    const auto key = properties.getName(i).toString();
                    const auto& value = properties.getValueAt(i);
                    if (common.contains(key))
                        continue;
                    // JUCE turns a boolean var into "1" or "0", so the words are written out here
                    // to give lines such as restored=false.
                    auto text = value.isBool() ? juce::String(value ? "true" : "false") : value.toString();
                    if (key == "generation_id")
                    {
                        // The form of the id is checked here because the label that replaces it
                        // would hide a malformed one.
                        EXPECT_EQ(text.length(), 32) << text;
                        EXPECT_TRUE(text.containsOnly("0123456789abcdefABCDEF")) << text;
                        // The right side of the assignment is evaluated first, so size() is read
                        // before ids[text] adds its entry: the first id gets 0 + 1, g1, and the
                        // next new one g2.
                        if (ids.count(text) == 0)
                            ids[text] = "g" + juce::String((int)ids.size() + 1);
                        text = ids[text];
                    }
                    line << " " << key << "=" << text;
                }
                lines.add(line);
            }
        }
        return lines;
    }

    // Members are destroyed in reverse order, so the processor and analytics at the end go before
    // the folder, fake service, gate, clock and bodies that their callbacks use. Keep them last.
    velto::test::TempFolder folder;
    velto::test::FakeStability fake;
    CreditGate credits;
    // Atomic, so that reading the time through now does not race with events() moving it forward.
    std::atomic<int64_t> clock{1000};
    std::mutex bodiesLock;
    juce::StringArray bodies;
    std::shared_ptr<velto::Analytics> analytics;
    std::unique_ptr<VeltoPadsProcessor> processor;
};

//==============================================================================
// The host is told of every change it must save with the project.

struct HostLog : juce::AudioProcessorListener
{
    // The listener interface requires this override. It records nothing, so a parameter move can't
    // pass for the notification that the tests look for.
    void audioProcessorParameterChanged(juce::AudioProcessor*, int, float) override {}
    void audioProcessorChanged(juce::AudioProcessor*, const ChangeDetails& details) override
    {
        changes.push_back(details); // message thread only
    }
    std::vector<ChangeDetails> changes;
};

// No message loop runs during the test, so queued notifications are delivered only by this call.
// Passing true makes the dispatch return when the queue is empty, and the limit of 1000 stops
// messages that keep posting new ones from looping forever.
void dispatchPendingMessages()
{
    for (int i = 0; i < 1000 && juce::dispatchNextMessageOnSystemQueue(true); ++i)
    {
    }
}

TEST(HostNotifications, EveryChangeToTheKitOrAPaidJobReachesTheHost)
{
    HostLog host;
    Rig rig;
    rig.processor->addListener(&host);
    rig.connect();
    const auto preset = rig.writePreset("Drums",
                                        []
                                        {
                                            velto::Kit kit;
                                            kit.title = "Drums";
                                            velto::test::soundLayer(kit.pads[0]).wav =
                                                constantWav(0.5f, 4800);
                                            return kit;
                                        }());
    auto& processor = *rig.processor;

    struct Row
    {
        const char* change;
        std::function<void()> setUp; // brings the processor to the state the change starts from
        std::function<void()> act;
    };
    const Row rows[] = {
        {"kit loaded",
         {},
         [&]
         {
             processor.loadPreset(preset);
             processor.flushWorker();
             EXPECT_EQ(rig.view().kit.title, "Drums");
         }},
        {"kit saved",
         {},
         [&]
         {
             processor.savePreset(preset.getSiblingFile("Saved.veltokit"), "Saved", {});
             processor.flushWorker();
             EXPECT_EQ(rig.status(), "Kit saved.");
         }},
        {"pad settings edited",
         {},
         [&]
         {
             processor.editPad(3, padRequest("Clap", 60));
             processor.flushWorker();
             EXPECT_EQ(rig.status(), "Pad settings saved.");
         }},
        {"generation accepted by the service",
         [&]
         {
             rig.script([](auto& fake) { fake.pollsBeforeReady = INT_MAX; });
             processor.beginPadEdit(2, "n1");
         },
         [&]
         {
             processor.generatePreview("n1", "snare", 2.0, TrackType::Instrument);
             EXPECT_TRUE(rig.statusBecomes(generatingStatus)) << rig.status();
         }},
        {"result arrived",
         {},
         [&]
         {
             rig.script([](auto& fake) { fake.pollsBeforeReady = 0; });
             EXPECT_TRUE(rig.statusBecomes(readyStatus)) << rig.status();
         }},
        {"pad saved",
         {},
         [&]
         {
             processor.savePadDraft("n1", velto::SaveSection::generate, padRequest({}, 38));
             processor.flushWorker();
             EXPECT_EQ(rig.status(), "Pad saved.");
         }},
        {"generation cancelled",
         [&]
         {
             rig.script([](auto& fake) { fake.pollsBeforeReady = INT_MAX; });
             processor.beginPadEdit(4, "n2");
             processor.generatePreview("n2", "tom", 2.0, TrackType::Instrument);
             EXPECT_TRUE(rig.statusBecomes(generatingStatus)) << rig.status();
         },
         [&] { processor.cancelGeneration(); }},
        {"new kit",
         {},
         [&]
         {
             processor.newKit();
             processor.flushWorker();
             EXPECT_EQ(rig.status(), "New kit created.");
         }},
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.change);
        if (row.setUp)
            row.setUp();
        dispatchPendingMessages(); // earlier notifications must not count for this change
        host.changes.clear();
        row.act();
        ASSERT_TRUE(eventually(
            [&]
            {
                dispatchPendingMessages();
                return !host.changes.empty();
            }));
        const auto& details = host.changes.back();
        EXPECT_TRUE(details.programChanged);
        EXPECT_TRUE(details.nonParameterStateChanged);
        EXPECT_FALSE(details.latencyChanged);
        EXPECT_FALSE(details.parameterInfoChanged);
    }
    rig.processor->removeListener(&host);
}

//==============================================================================
// Analytics: the trail of every paid generation, with its details.

TEST(GenerationAnalytics, EventsCarryTheGenerationsDetails)
{
    const juce::String sfx3 = " restored=false track_type=SFX requested_seconds=3";
    struct Case
    {
        const char* name;
        std::function<void(Rig&)> steps;
        juce::StringArray expected;
    };
    const Case cases[] = {
        {"generated, trimmed and saved as a new sample",
         [](Rig& r)
         {
             r.connect();
             r.generate(2, "a", 2.9, TrackType::SFX); // whole seconds are reported
             r.save("a", "new", padRequest("Snare", 38, 100, 4000));
         },
         {"generation_started generation_id=g1 restored=false track_type=SFX requested_seconds=2",
          "generation_ready generation_id=g1 restored=false track_type=SFX requested_seconds=2",
          "sample_accepted generation_id=g1 restored=false track_type=SFX requested_seconds=2",
          "sample_trimmed"}},
        {"each save section",
         [](Rig& r)
         {
             r.connect();
             r.generate(0, "b1", 2.0, TrackType::Instrument);
             r.save("b1", "generate", padRequest({}, 36));
             const struct
             {
                 const char* section;
                 velto::Pad request;
             } saves[] = {{"trim", padRequest({}, 36)},          // the same range: nothing was trimmed
                          {"trim", padRequest({}, 36, 0, 4800)}, // the whole sample, its end given
                          {"trim", padRequest({}, 36, 10, 20)},
                          {"configure", padRequest("Kick", 36)},
                          {"clear", padRequest({}, 36)}};
             int draft = 1;
             for (const auto& s : saves)
             {
                 const auto id = "b" + juce::String(++draft);
                 r.processor->beginPadEdit(0, id);
                 r.save(id, s.section, s.request);
             }
             r.generate(0, "b9", 1.0, TrackType::Music);
             r.save("b9", "new", padRequest("Hat", 36)); // untrimmed
             r.generate(0, "b10", 1.0, TrackType::Music);
             r.save("b10", "new", padRequest("Hat", 36, 0, 4800)); // its whole range
         },
         {"generation_started generation_id=g1 restored=false track_type=Instrument requested_seconds=2",
          "generation_ready generation_id=g1 restored=false track_type=Instrument requested_seconds=2",
          "sample_accepted generation_id=g1 restored=false track_type=Instrument requested_seconds=2",
          "sample_trimmed",
          "generation_started generation_id=g2 restored=false track_type=Music requested_seconds=1",
          "generation_ready generation_id=g2 restored=false track_type=Music requested_seconds=1",
          "sample_accepted generation_id=g2 restored=false track_type=Music requested_seconds=1",
          "generation_started generation_id=g3 restored=false track_type=Music requested_seconds=1",
          "generation_ready generation_id=g3 restored=false track_type=Music requested_seconds=1",
          "sample_accepted generation_id=g3 restored=false track_type=Music requested_seconds=1"}},
        {"submission refused",
         [](Rig& r)
         {
             r.connect();
             r.script([](auto& fake) { fake.submitStatus = 500; });
             r.processor->beginPadEdit(1, "c");
             r.processor->generatePreview("c", "pad", 5.0, TrackType::Music);
             ASSERT_TRUE(eventually([&] { return r.fake.submissions == 1 && !r.view().busy; }));
         },
         {"generation_started generation_id=g1 restored=false track_type=Music requested_seconds=5",
          "generation_error generation_id=g1 restored=false track_type=Music requested_seconds=5 "
          "stage=submission can_resume=false"}},
        {"retrieval failed, then resumed",
         [](Rig& r)
         {
             r.connect();
             r.script([](auto& fake) { fake.pollStatus = 500; });
             r.processor->beginPadEdit(1, "d");
             r.processor->generatePreview("d", "rain", 3.0, TrackType::SFX);
             ASSERT_TRUE(eventually([&] { return r.view().canResume; })) << r.status();
             r.script([](auto& fake) { fake.pollStatus = 0; });
             r.processor->resumeGeneration();
             ASSERT_TRUE(r.statusBecomes(readyStatus)) << r.status();
         },
         {"generation_started generation_id=g1" + sfx3,
          "generation_error generation_id=g1" + sfx3 + " stage=retrieval can_resume=true",
          "generation_resumed generation_id=g1" + sfx3, "generation_ready generation_id=g1" + sfx3}},
        {"the service delivered an invalid WAV",
         [](Rig& r)
         {
             r.connect();
             r.script([](auto& fake) { fake.wav = constantWav(0.1f, 100, 48000, 3); });
             r.processor->beginPadEdit(1, "e");
             r.processor->generatePreview("e", "rain", 3.0, TrackType::SFX);
             ASSERT_TRUE(eventually([&] { return r.view().canResume; })) << r.status();
         },
         {"generation_started generation_id=g1" + sfx3,
          "generation_error generation_id=g1" + sfx3 + " stage=decoding can_resume=true"}},
        {"cancelled while generating",
         [](Rig& r)
         {
             r.connect();
             r.script([](auto& fake) { fake.pollsBeforeReady = INT_MAX; });
             r.processor->beginPadEdit(3, "f");
             r.processor->generatePreview("f", "rain", 3.0, TrackType::SFX);
             ASSERT_TRUE(r.statusBecomes(generatingStatus)) << r.status();
             r.processor->cancelGeneration();
         },
         {"generation_started generation_id=g1" + sfx3, "generation_cancelled generation_id=g1" + sfx3}},
        {"a reopened project collects its paid job",
         [](Rig& r)
         {
             r.script([](auto& fake) { fake.lastId = velto::test::firstPending(pendingKit()).id; });
             r.connect();
             r.restore(pendingKit());
             ASSERT_TRUE(r.statusBecomes(readyStatus)) << r.status();
             r.processor->beginPadEdit(1, "g"); // adopts the draft the processor opened for the result
             r.save("g", "generate", padRequest({}, 37));
         },
         {"generation_resumed generation_id=g1 restored=true track_type=SFX requested_seconds=3",
          "generation_ready generation_id=g1 restored=true track_type=SFX requested_seconds=3",
          "sample_accepted generation_id=g1 restored=true track_type=SFX requested_seconds=3"}},
        {"a reopened project's paid job cancelled",
         [](Rig& r)
         {
             r.restore(pendingKit()); // no key: nothing is retrieved
             ASSERT_TRUE(r.view().canResume);
             r.processor->cancelGeneration();
         },
         {"generation_cancelled generation_id=g1 restored=true track_type=SFX requested_seconds=3"}},
        {"kits loaded and saved",
         [](Rig& r)
         {
             const auto file = r.writePreset("Kit", velto::Kit());
             r.processor->loadPreset(file);
             r.processor->flushWorker();
             r.processor->savePreset(file, "Kit", {});
             r.processor->flushWorker();
             ASSERT_EQ(r.status(), "Kit saved.");
         },
         {"kit_loaded", "kit_saved"}},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        Rig rig;
        c.steps(rig);
        EXPECT_EQ(rig.events().joinIntoString("\n"), c.expected.joinIntoString("\n"));
    }
}

//==============================================================================
// Refusals and failures that protect the user's work say why.

TEST(ProtectiveRefusals, WorkThatWouldLoseAPaidJobIsRefusedWithAReason)
{
    enum class Job
    {
        generating,
        resumable
    };
    struct Case
    {
        const char* name;
        Job job;
        std::function<void(VeltoPadsProcessor&)> attempt;
        juce::String message;
    };
    const juce::String finishFirst = "Finish or cancel generation before saving.";
    const Case cases[] = {
        {"editing pad settings while generating", Job::generating,
         [](VeltoPadsProcessor& p) { p.editPad(0, padRequest("Renamed", 60)); },
         "Wait for generation to finish before editing pad settings."},
        {"saving the pad while generating", Job::generating,
         [](VeltoPadsProcessor& p)
         { p.savePadDraft("g", velto::SaveSection::configure, padRequest("Renamed", 36)); },
         finishFirst},
        {"saving the pad while its paid job waits to be resumed", Job::resumable,
         [](VeltoPadsProcessor& p)
         { p.savePadDraft("g", velto::SaveSection::configure, padRequest("Renamed", 36)); },
         finishFirst},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        Rig rig;
        rig.connect();
        rig.script(
            [&](auto& fake)
            {
                fake.pollsBeforeReady = INT_MAX;
                fake.pollStatus = c.job == Job::resumable ? 500 : 0;
            });
        rig.processor->beginPadEdit(0, "g");
        rig.processor->generatePreview("g", "kick", 2.0, TrackType::Instrument);
        ASSERT_TRUE(eventually(
            [&]
            { return c.job == Job::generating ? rig.status() == generatingStatus : rig.view().canResume; }))
            << rig.status();

        c.attempt(*rig.processor);
        rig.processor->flushWorker();
        const auto v = rig.view();
        EXPECT_EQ(v.status, c.message);
        EXPECT_EQ(v.statusType, velto::StatusKind::error);
        EXPECT_EQ(v.kit.pads[0].title, ""); // the kit is unchanged
        EXPECT_EQ(v.kit.pads[0].note, 36);
        EXPECT_FALSE(v.draft.saving);                // the draft can be saved once the job is done
        EXPECT_EQ(v.busy, c.job == Job::generating); // the paid job is still there
        EXPECT_EQ(v.canResume, c.job == Job::resumable);
    }
}

TEST(ProtectiveRefusals, StorageThatCannotBeWrittenIsReported)
{
    velto::test::TempFolder scratch;
    const auto data = scratch.dir.getChildFile("data");
    ASSERT_TRUE(juce::File("/proc").createSymbolicLink(data, true)); // takes no files, even for root
    Rig rig(data);
    rig.processor->flushWorker();
    ASSERT_EQ(rig.view().generationStorageError, "");

    struct Case
    {
        const char* name;
        std::function<void(VeltoPadsProcessor&)> attempt;
        juce::String message;
    };
    const Case cases[] = {
        {"retention setting", [](VeltoPadsProcessor& p) { p.setKeepRejectedGenerations(false); },
         "Could not save the generation retention setting."},
        {"outtakes folder", [](VeltoPadsProcessor& p) { p.openRejectedGenerationsFolder(); },
         "Could not open the outtakes folder."},
        {"exports folder", [](VeltoPadsProcessor& p) { p.openExportsFolder(); },
         "Could not open the exports folder."},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        rig.processor->setStatus({}, velto::StatusKind::info);
        c.attempt(*rig.processor);
        rig.processor->flushWorker();
        EXPECT_EQ(rig.status(), c.message);
        EXPECT_EQ(rig.view().statusType, velto::StatusKind::error);
    }
    const auto v = rig.view();
    EXPECT_TRUE(v.keepRejectedGenerations); // the setting that could not be saved is not in force
    EXPECT_EQ(v.generationStorageError, "Could not save the generation retention setting.");
}

TEST(ProtectiveRefusals, ARetainedWavThatCannotBeRemovedIsReportedAndRemovedLater)
{
    Rig rig;
    rig.connect();
    rig.generate(0, "r", 2.0, TrackType::Instrument);
    const auto outtakes = rig.folder.dir.getChildFile("Outtakes");
    const auto retained = outtakes.findChildFiles(juce::File::findFiles, false);
    ASSERT_EQ(retained.size(), 1);

    // A folder that is not empty cannot be deleted the way a retained WAV is, whoever runs the test.
    const auto blocked = retained[0];
    ASSERT_TRUE(blocked.deleteFile());
    ASSERT_TRUE(blocked.getChildFile("keep").create().wasOk());

    rig.processor->savePadDraft("r", velto::SaveSection::generate, padRequest({}, 36));
    rig.processor->flushWorker();
    auto v = rig.view();
    const juce::String warning =
        "Pad saved, but its retained WAV could not be removed from the outtakes folder.";
    EXPECT_EQ(v.status, warning);
    EXPECT_EQ(v.statusType, velto::StatusKind::warning);
    EXPECT_EQ(v.generationStorageError, warning);
    EXPECT_TRUE(v.populated[0]); // the save itself went through

    // Once the file can go, the next pass removes it and the warning clears.
    ASSERT_TRUE(blocked.getChildFile("keep").deleteFile());
    rig.processor->refreshGenerationSettings();
    rig.processor->flushWorker();
    EXPECT_EQ(rig.view().generationStorageError, "");
    EXPECT_FALSE(blocked.exists());
}

//==============================================================================
// Credits

TEST(StaleCredits, AnOlderAnswerArrivingAfterANewerRequestStartedIsDropped)
{
    Rig rig;
    rig.connect();
    // Connecting makes balance request 1. Waiting for its answer ensures that the two refreshes
    // below are requests 2 and 3.
    ASSERT_TRUE(eventually([&] { return rig.view().credits == std::optional<double>(1.0); }));

    // Both are held before they are made, as the gate looks at the set when a request arrives.
    rig.credits.hold({2, 3});
    rig.processor->refreshCredits(true);
    ASSERT_TRUE(rig.credits.reached(2)); // the older request is held inside the service
    rig.processor->refreshCredits(true); // a newer one starts: the balance shown is unknown again
    EXPECT_TRUE(rig.view().creditsLoading);
    rig.credits.release(2);

    // The credit requests run one at a time, so the newer request reaching the service means the older answer
    // has been handled.
    ASSERT_TRUE(rig.credits.reached(3));
    auto v = rig.view();
    // The streamed text is evaluated only if the check fails, and then the optional holds a value,
    // so the dereference is valid.
    EXPECT_FALSE(v.credits.has_value()) << *v.credits;
    EXPECT_TRUE(v.creditsLoading);

    rig.credits.release(3);
    ASSERT_TRUE(eventually([&] { return !rig.view().creditsLoading; }));
    // A balance of 3 names the newer request as its source; 2 would mean that the stale answer had
    // been kept.
    EXPECT_EQ(rig.view().credits, std::optional<double>(3.0));
}

} // namespace
