/*
 * Drives an editor bridge with the JSON commands a web page would send and checks the answers, the
 * processor's state, the host's view, the window calls and the analytics bodies. A fixture wires a
 * real processor to a fake generation service, and to analytics and update services that run only
 * when ticked, so tests decide when time passes. Commands go through dispatch, and much of their
 * work lands on the processor's worker, so tests flush the worker before reading the view. A table
 * of commands with field rules feeds one generic test; scripted scenarios cover gestures,
 * learning, presets, drops and closing the editor. The last tests exchange JSON files with the
 * page's own tests.
 */
#include "BuildSettings.h"
#include "FakeStability.h"
#include "TestKit.h"
#include "TestProcessor.h"
#include "TestWav.h"
#include "bridge/EditorBridge.h"
#include "bridge/EditorViews.h"
#include "storage/GenerationStorage.h"
#include "storage/KitCodec.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>

using velto::test::constantWav;
using velto::test::eventually;
using velto::test::FakeStability;

namespace
{

// The answer for a command whose shape or field values are refused. A well-formed command that
// cannot be carried out has a message of its own, so comparing with this text tells the two kinds
// of failure apart.
const juce::String invalidRequest = "Invalid editor request.";

// Text that is not valid JSON comes back as a void var rather than an error, so a typo in a test's
// literal would show up as a refused command. The table test checks for an object first for that
// reason.
juce::var parse(const juce::String& json)
{
    return juce::JSON::parse(json);
}

juce::String repeat(const juce::String& text, int times)
{
    return juce::String::repeatedString(text, times);
}

// Counts overlapping matches too, since each search resumes one character after the last hit: "aa"
// is found twice in "aaa". The quoted event names searched for here cannot overlap themselves, so
// for them it is a plain count.
int occurrences(const juce::String& text, const juce::String& part)
{
    int count = 0;
    for (int at = text.indexOf(part); at >= 0; at = text.indexOf(at + 1, part))
        ++count;
    return count;
}

// Fills every pad, so no pad is free, and titles them "Pad 1" to "Pad 8"; tests look for these
// titles in status messages. The notes are left at their defaults, which the tests rely on as 36
// for the first pad, 37 for the second and so on. Pass more frames when a sample must outlast
// several rendered blocks.
velto::Kit sampleKit(int frames = 4800)
{
    velto::Kit kit;
    kit.title = "Drums";
    for (int pad = 0; pad < velto::numPads; ++pad)
    {
        auto& p = kit.pads[(size_t)pad];
        velto::test::soundLayer(p).wav = constantWav(0.5f, frames);
        p.title = "Pad " + juce::String(pad + 1);
        p.prompt = "a short dry hit";
    }
    return kit;
}

// What a host sees of the processor's parameters: value changes and change gestures, in order.
struct HostLog : juce::AudioProcessorListener
{
    // Turns the host's parameter index into the stable parameter ID, so that expected logs read
    // "pad3Pan" and do not depend on the order of the parameters. A parameter without an ID gives
    // an empty name.
    static juce::String id(juce::AudioProcessor* processor, int index)
    {
        if (auto* p = dynamic_cast<juce::AudioProcessorParameterWithID*>(processor->getParameters()[index]))
            return p->paramID;
        return {};
    }
    // Takes the lock because a listener can be called from whichever thread changes a parameter,
    // while the test thread reads the log.
    void add(const juce::String& entry)
    {
        std::lock_guard<std::mutex> guard(lock);
        entries.add(entry);
    }
    void audioProcessorParameterChanged(juce::AudioProcessor* p, int index, float value) override
    {
        // The host sees normalised values from 0 to 1, not the units of the command. A pan of 0.25
        // on the range -1 to 1 is logged as (0.25 + 1) / 2 = 0.625.
        add("change " + id(p, index) + " " + juce::String(value, 3));
    }
    // Left out of the log on purpose of comparison: expected lists hold value changes and
    // gestures, and an entry for general processor changes would break their exact match.
    void audioProcessorChanged(juce::AudioProcessor*, const ChangeDetails&) override {}
    void audioProcessorParameterChangeGestureBegin(juce::AudioProcessor* p, int index) override
    {
        add("begin " + id(p, index));
    }
    void audioProcessorParameterChangeGestureEnd(juce::AudioProcessor* p, int index) override
    {
        add("end " + id(p, index));
    }
    // Copies and clears under one lock, so an entry added at the same moment lands either in this
    // result or in the next one and is not lost. Calling it before a step drops what earlier steps
    // logged.
    juce::StringArray take()
    {
        std::lock_guard<std::mutex> guard(lock);
        auto result = entries;
        entries.clear();
        return result;
    }
    // Leaves the log as it is, unlike take(), so that world() can be called repeatedly and its
    // results compared.
    juce::String all()
    {
        std::lock_guard<std::mutex> guard(lock);
        return entries.joinIntoString("|");
    }

    std::mutex lock;
    juce::StringArray entries;
};

// A processor with its fake service, analytics and update services that run only when told, a host
// listener and a bridge whose platform callbacks record their calls.
struct Rig
{
    // Builds in order of need: analytics goes into the processor's constructor, the host listener
    // is attached before any command is sent, and the bridge comes last because it takes the
    // processor, the update service and the window.
    Rig()
    {
        velto::Analytics::Options analyticsOptions;
        analyticsOptions.directory = folder.dir;
        analyticsOptions.apiKey = "project";
        // Without a thread of its own the service works only inside tick(), which events() calls,
        // so what has been delivered at a given point does not depend on timing.
        analyticsOptions.startThread = false;
        analyticsOptions.now = [this] { return clock.load(); };
        // Stands in for the network: it keeps the body and reports HTTP 200, so a delivery counts
        // as successful. Bodies are appended and never cleared, which makes the counts in events()
        // totals for the life of the rig.
        analyticsOptions.send = [this](const juce::String& body, const std::function<bool()>&)
        {
            std::lock_guard<std::mutex> guard(bodiesLock);
            bodies << body;
            return 200;
        };
        analytics = std::make_shared<velto::Analytics>(analyticsOptions);

        processor = std::make_unique<VeltoPadsProcessor>(fake.transport(), false, std::future<juce::String>(),
                                                         folder.dir, analytics);
        processor->setPollInterval(5.0);
        // Registers through the juce::AudioProcessor base class, as a host would. The destructor
        // has to remove the same listener in the same way.
        static_cast<juce::AudioProcessor&>(*processor).addListener(&host);

        velto::UpdateChecker::Options updateOptions;
        updateOptions.directory = folder.dir;
        updateOptions.currentVersion = "1.2.0";
        updateOptions.startThread = false;
        // Reads updateAnswer when the request is made, not when the rig is built, so a test can
        // set another answer and then call tick(). Until that tick a requested check stays in its
        // "checking" state.
        updateOptions.send = [this](const juce::String&, const std::function<bool()>&) {
            return velto::UpdateChecker::Response{200, updateAnswer};
        };
        updates = std::make_shared<velto::UpdateChecker>(updateOptions);

        makeBridge();
    }

    // The bridge goes first because its own shutdown still uses the processor, for example to end
    // open gestures and discard a draft. The listener is then removed while both the processor and
    // the log still exist.
    ~Rig()
    {
        bridge.reset();
        static_cast<juce::AudioProcessor&>(*processor).removeListener(&host);
    }

    // The window's actions record their calls; without a window they are unavailable.
    struct Window : velto::WindowActions
    {
        explicit Window(Rig& rigToUse) : rig(rigToUse) {}
        // Records the call before answering, so a failed opening leaves a trace too. The outcome
        // follows rig.opens at the time of the call, which lets a test switch from success to
        // failure halfway.
        void opened(const juce::String& call, Answer answer)
        {
            rig.calls.add(call);
            answer(rig.opens ? juce::Result::ok() : juce::Result::fail("Not opened."));
        }
        // The two fixed pages are logged under short names, so expectations do not repeat their
        // addresses. Every other address is logged in full after "url ", which is how the update
        // tests see exactly what would have been opened.
        void openPage(const juce::String& url, Answer answer) override
        {
            if (url == VELTO_STABILITY_PLATFORM_URL)
                opened("platform", std::move(answer));
            else if (url == VELTO_DOCUMENTATION_URL)
                opened("documentation", std::move(answer));
            else
                opened("url " + url, std::move(answer));
        }
        void openLicenceNotices(Answer answer) override { opened("licenses", std::move(answer)); }
        // Logs the bare folder name, because the parent is a temporary folder whose path differs
        // from run to run.
        void openFolder(const juce::File& folder, Answer answer) override
        {
            opened("folder " + folder.getFileName(), std::move(answer));
        }
        void chooseKit() override { rig.calls.add("choose"); }
        // Writes the title and description exactly as received, with bars between them. A title of
        // " My Kit " therefore gives "save  My Kit |..." with two spaces, which shows that the
        // bridge passes the padding on untrimmed.
        void saveKit(const juce::String& title, const juce::String& description, bool saveAs) override
        {
            rig.calls.add("save " + title + "|" + description + "|" + (saveAs ? "as" : "current"));
        }
        // Drops the callback without calling it, so a command that asks for an audio file records
        // the request and no file is ever delivered.
        void chooseAudioFile(std::function<void(const juce::File&)>) override { rig.calls.add("audio file"); }
        // Reports success straight away without preparing a WAV; the first and last arguments are
        // ignored, so no sample data is produced by a drag in these tests.
        void armSampleDrag(PrepareWav, Answer done, std::function<void()>) override
        {
            rig.calls.add("drag");
            done(juce::Result::ok());
        }
        // Stores the event name, one space and the payload as JSON on a single line. Event names
        // hold no space, so a test can cut at the first space to get the payload back.
        void sendToPage(const juce::Identifier& event, const juce::var& payload) override
        {
            rig.sent.add(event.toString() + " " + juce::JSON::toString(payload, true));
        }
        Rig& rig;
    };

    // The old bridge is destroyed before the new one is built. Assigning the new one directly
    // would construct it while the old one is still alive, and the old one's shutdown would then
    // run after the new one had started. Passing false gives a bridge with a null window, for the
    // answers when platform actions are unavailable.
    void makeBridge(bool withWindow = true)
    {
        bridge.reset();
        bridge = std::make_unique<velto::EditorBridge>(*processor, folder.dir.getChildFile("Presets"),
                                                       updates, withWindow ? &window : nullptr);
    }

    // The answer of one command: empty on success, else its message.
    juce::String send(const juce::var& command) { return bridge->dispatch(command).getErrorMessage(); }
    juce::String send(const juce::String& json) { return send(parse(json)); }
    // Needed because a string literal converts equally well to juce::var and to juce::String, so
    // the call would be ambiguous with the other two overloads alone. It settles on the text being
    // JSON to parse.
    juce::String send(const char* json) { return send(juce::String(json)); }

    VeltoPadsProcessor::View view() const { return processor->view(); }
    // Returns a reference into the view passed in, so the view must outlive the use. Reading a
    // field in the same expression, as in pad(1, view()).note, is fine; keeping the reference from
    // a temporary view is not.
    const velto::Pad& pad(int index, const VeltoPadsProcessor::View& v) const
    {
        return v.kit.pads[(size_t)index];
    }

    // Analytics bodies sent so far; every call lets the service deliver what was captured.
    juce::String events()
    {
        // The first tick lets the service see what was captured, the clock then jumps by 20000,
        // and the second tick sends whatever was waiting for time to pass. The result holds every
        // body since the rig was built, so an event counted once stays in later results.
        analytics->tick();
        clock += 20000;
        analytics->tick();
        std::lock_guard<std::mutex> guard(bodiesLock);
        return bodies;
    }

    // Waits for the credits because connecting starts a balance request. Once they have arrived no
    // such request is in flight, and the refreshCredits row can expect exactly a second one. The
    // assertion leaves this helper only; it does not stop the calling test.
    void connect()
    {
        processor->connect("good-key", false);
        processor->flushWorker();
        ASSERT_TRUE(eventually([&] { return view().credits.has_value(); }));
    }

    // Goes through the host's way of restoring a session, encoded bytes into setStateInformation,
    // so no preset file is involved and the preset list stays untouched. Tests read the view
    // straight afterwards without a flush.
    void load(const velto::Kit& kit)
    {
        const auto bytes = velto::encodeKit(kit, {});
        processor->setStateInformation(bytes.getData(), (int)bytes.getSize());
    }

    // Plays one block of 256 frames and throws the audio away; callers look at meters, the preview
    // position or learned notes afterwards. Tests that need sound call prepareToPlay first.
    void render(juce::MidiBuffer midi = {})
    {
        juce::AudioBuffer<float> buffer(2, 256);
        processor->processBlock(buffer, midi);
    }

    // Everything a command could change, as one text.
    juce::String world()
    {
        // Flushing comes first, so that work a command queued shows up here instead of after the
        // comparison. Two equal results around a refused command are the proof that it did
        // nothing.
        processor->flushWorker();
        auto text = juce::JSON::toString(bridge->snapshot(), true);
        text << juce::JSON::toString(velto::views::preview(processor->previewState()), true);
        // Triggers wait in the engine until a block is rendered. As this function renders nothing,
        // a wrongly accepted "trigger" would stay visible as a count above 0.
        for (int pad = 0; pad < velto::numPads; ++pad)
            text << " t" << processor->engine.pendingTriggers(pad);
        text << " last" << processor->engine.meters().lastNote();
        // The word "calls" with a space on both sides is a marker: the dispatch test inserts newly
        // recorded window calls at that place in an earlier result. Changing the wording here
        // breaks that comparison.
        text << " calls " << calls.joinIntoString("|") << " host " << host.all() << " events " << events();
        text << " submissions " << fake.submissions.load() << " polls " << fake.polls.load();
        text << " exports " << (int)folder.dir.getChildFile("Exports").isDirectory();
        return text;
    }

    // Without a folder the file goes into "Presets", the one the bridge is given to list; another
    // folder makes a kit that listing does not find by itself. The name is the file's and may
    // differ from the kit's title.
    juce::File writePreset(const juce::String& name, const velto::Kit& kit, juce::File dir = {})
    {
        if (dir == juce::File())
            dir = folder.dir.getChildFile("Presets");
        const auto file = dir.getChildFile(name + ".veltokit");
        dir.createDirectory();
        // An EXPECT because an ASSERT returns without a value and cannot be used in a function
        // that returns a file.
        EXPECT_TRUE(velto::saveKit(file, kit).wasOk());
        return file;
    }

    // Members are destroyed from the bottom up, so their order matters. The folder and the fake
    // service outlive the processor, the clock and the bodies outlive the analytics that capture
    // them, and the host log outlives the processor that calls it. A new member that others refer
    // to belongs above them.
    velto::test::TempFolder folder;
    FakeStability fake;
    std::atomic<int64_t> clock{1000};
    std::mutex bodiesLock;
    juce::String bodies;
    std::shared_ptr<velto::Analytics> analytics;
    HostLog host;
    std::unique_ptr<VeltoPadsProcessor> processor;
    // The service's reply when there is no update on offer; tests replace it before they tick the
    // checker.
    juce::String updateAnswer = "{\"update\": null}";
    std::shared_ptr<velto::UpdateChecker> updates;
    juce::StringArray calls;
    juce::StringArray sent; // events to the page
    // Decides whether the window reports its openings as successful; it is read at each call.
    bool opens = true;
    Window window{*this};
    std::unique_ptr<velto::EditorBridge> bridge;
    // Filled by a row's setup once a preset has been listed, and then put in place of "$PRESET" in
    // that row's command. It stays empty in the other rows.
    juce::String presetId;
};

//==============================================================================
// The dispatch table: every command with its fields and their rules.

enum class Kind
{
    text,
    // Refuses fractions, yet takes a double that holds a whole value, such as 7.0. The kind below
    // takes fractions and whole numbers alike.
    integer,
    number,
    boolean,
    choice
};

// The rule for one field of a command. variants() derives both the refused and the accepted values
// from it, so a row states limits and not test values. Limits are inclusive at both ends.
struct Field
{
    const char* name;
    Kind kind;
    double lo = 0.0, hi = 0.0; // text: lo 1 when it must not be empty, hi the length limit
    std::vector<juce::String> choices;
    // Only leaving the field out becomes acceptable; an explicit null is still refused.
    bool optional = false;
    bool blankFails = false;      // text: white space alone fails
    // The default is a marker for "same answer as the row". An empty string could not serve,
    // because it is the answer of a command that succeeded.
    const char* inRange = "\x01"; // answer for in-range variants when it differs from the row's
};

// The lower limit is used as a flag here: 1 means that an empty text must be refused, 0 that it is
// accepted.
Field text(const char* name, int max, bool nonEmpty = false)
{
    return {name, Kind::text, nonEmpty ? 1.0 : 0.0, (double)max, {}};
}
Field integer(const char* name, double lo, double hi)
{
    return {name, Kind::integer, lo, hi, {}};
}
Field number(const char* name, double lo, double hi)
{
    return {name, Kind::number, lo, hi, {}};
}
Field boolean(const char* name)
{
    return {name, Kind::boolean, 0.0, 0.0, {}};
}
// A row lists just the values that work with its other fields. The savePadDraft rows, for
// instance, give one section each, because every section reads different fields.
Field choice(const char* name, std::vector<juce::String> values)
{
    return {name, Kind::choice, 0.0, 0.0, std::move(values)};
}
// Takes the field by value and returns the changed copy, so it can wrap any of the builders above.
// The second argument is the expected answer when the field is present and well formed but names
// nothing that exists.
Field optional(Field field, const char* inRange = "\x01")
{
    field.optional = true;
    field.inRange = inRange;
    return field;
}

struct Variant
{
    juce::String label;
    // Leaving a field out and sending null are different cases, which is why this is an optional
    // around a var: no value removes the property, a void var sets it to null.
    std::optional<juce::var> value; // none: the field is left out
    bool valid;
};

// Produces, for one field, the values a page could send by mistake along with those at the edge of
// the allowed range. For integer("index", 0, 7) it refuses "0", true, -1, 8, 0.5, NaN and
// infinity, and accepts 0, 7 and 7.0.
std::vector<Variant> variants(const Field& f)
{
    const auto nan = std::numeric_limits<double>::quiet_NaN();
    const auto inf = std::numeric_limits<double>::infinity();
    std::vector<Variant> v{{"missing", std::nullopt, f.optional}, {"null", juce::var(), false}};
    switch (f.kind)
    {
    case Kind::text:
        // U+00E9 is two bytes in UTF-8 and U+1F600 four: limits count code points, not bytes.
        v.push_back({"number", 7, false});
        // A var converts silently between types, so a number or boolean could pass as text if only
        // its string form were looked at. These values make sure the type itself is checked.
        v.push_back({"boolean", true, false});
        v.push_back({"array", juce::Array<juce::var>{"a"}, false});
        v.push_back({"one too long", repeat(juce::CharPointer_UTF8("\xc3\xa9"), (int)f.hi + 1), false});
        v.push_back({"longest", repeat(juce::CharPointer_UTF8("\xc3\xa9"), (int)f.hi), true});
        v.push_back({"longest, astral", repeat(juce::CharPointer_UTF8("\xf0\x9f\x98\x80"), (int)f.hi), true});
        // A field whose blanks fail must refuse the empty text as well, even if its lower limit
        // were 0.
        v.push_back({"empty", "", f.lo < 1.0 && !f.blankFails});
        if (f.blankFails)
            v.push_back({"blanks", "   ", false});
        break;
    case Kind::integer:
        // The text form of an allowed value: for a range starting at 0 this is "0", which would
        // pass if the field were converted instead of checked.
        v.push_back({"numeric string", juce::String((int)f.lo), false});
        v.push_back({"boolean", true, false});
        v.push_back({"below", f.lo - 1.0, false});
        v.push_back({"above", f.hi + 1.0, false});
        v.push_back({"not whole", f.lo + 0.5, false});
        v.push_back({"NaN", nan, false});
        v.push_back({"infinite", inf, false});
        // The limits are stored as doubles, so the cast is needed to send a var that really holds
        // an integer. The "highest as double" case then sends the same value in its other form.
        v.push_back({"lowest", (juce::int64)f.lo, true});
        v.push_back({"highest", (juce::int64)f.hi, true});
        v.push_back({"highest as double", f.hi, true});
        break;
    case Kind::number:
        v.push_back({"numeric string", juce::String(f.lo), false});
        v.push_back({"boolean", true, false});
        // A step of 0.01 lies just outside the range. For a gain of -60 to 6 the refused values
        // are -60.01 and 6.01.
        v.push_back({"below", f.lo - 0.01, false});
        v.push_back({"above", f.hi + 0.01, false});
        v.push_back({"NaN", nan, false});
        v.push_back({"infinite", -inf, false});
        v.push_back({"lowest", f.lo, true});
        v.push_back({"highest", f.hi, true});
        // A JSON number without a decimal point arrives as an integer, so a fractional field has
        // to accept that type too.
        v.push_back({"whole", (int)f.hi, true});
        break;
    case Kind::boolean:
        v.push_back({"number", 1, false});
        v.push_back({"string", "true", false});
        v.push_back({"true", true, true});
        v.push_back({"false", false, true});
        break;
    case Kind::choice:
        v.push_back({"number", 1, false});
        v.push_back({"empty", "", false});
        // Matching has to be exact. For each allowed value one variant flips the case of its first
        // letter and one adds a trailing space: "SFX" gives "sFX" and "SFX " as refused values.
        for (const auto& value : f.choices)
        {
            const auto first = value.substring(0, 1);
            const auto swapped = first == first.toUpperCase() ? first.toLowerCase() : first.toUpperCase();
            v.push_back({"other case " + value, swapped + value.substring(1), false});
            v.push_back({"padded " + value, value + " ", false});
            v.push_back({value, value, true});
        }
        break;
    }
    return v;
}

// One command with its expectations. The setup runs on a fresh rig, the answer is the expected
// error text or empty for success, and the effect runs right after the plain command, before the
// other accepted variants are sent. A row without fields skips the variants, which suits a second
// row for a command whose fields are already covered.
struct Row
{
    const char* command; // "$PRESET" stands for the listed preset's id
    std::vector<Field> fields;
    std::function<void(Rig&)> setup;
    juce::String answer;
    std::function<void(Rig&)> effect;
};

// Opens the draft on the processor directly under the id "d1", the one the table's commands name.
// The flush makes sure the draft exists before a command refers to it.
void beginEdit(Rig& rig, int pad = 0)
{
    rig.processor->beginPadEdit(pad, "d1");
    rig.processor->flushWorker();
}

void loadAndEdit(Rig& rig)
{
    rig.load(sampleKit());
    beginEdit(rig);
}

// A full kit with an unfinished generation for the second pad, as a saved session may hold. Its
// job id is "ab" repeated 32 times, 64 characters, and unknown to the fake service. Loading it
// makes the processor report a generation that can be resumed.
velto::Kit pendingKit()
{
    auto kit = sampleKit();
    velto::test::onePending(kit).pad = 1;
    velto::test::onePending(kit).id = repeat("ab", 32);
    velto::test::onePending(kit).settings.prompt = "a long pad";
    return kit;
}

// Gives the value in the parameter's own unit, such as decibels or milliseconds, whereas the host
// log shows the normalised one. The id must exist: an unknown one yields a null pointer that is
// dereferenced here.
float parameter(Rig& rig, const char* id)
{
    return rig.processor->parameters.getRawParameterValue(id)->load();
}

const std::vector<Row>& rows()
{
    // Built once and shared, so a row must not keep state of its own. Each callback receives the
    // rig to work on, and the test gives every row a new one.
    static const std::vector<Row> table{
        {R"({"type":"editorReady"})",
         {},
         {},
         "",
         [](Rig& r) { EXPECT_EQ(occurrences(r.events(), "\"velto_pads_editor_opened\""), 1); }},
        {R"({"type":"checkForUpdates"})",
         {},
         {},
         "",
         [](Rig& r) { EXPECT_TRUE(r.updates->state().checking); }},
        {R"({"type":"setAutomaticUpdateChecks","enabled":false})",
         {boolean("enabled")},
         {},
         "",
         [](Rig& r) { EXPECT_FALSE(r.updates->state().enabled); }},
        {R"({"type":"openUpdateDownload"})",
         {},
         {},
         "",
         [](Rig& r)
         {
             // The command itself answers with success; the failure is reported through the update
             // state, which is where the page finds it.
             EXPECT_NE(r.updates->state().error, "");
             EXPECT_TRUE(r.calls.isEmpty()); // nothing on offer, nothing opened
         }},
        {R"({"type":"openUpdateNotes"})",
         {},
         {},
         "",
         [](Rig& r) { EXPECT_NE(r.updates->state().error, ""); }},
        {R"({"type":"setAnalyticsEnabled","enabled":false})",
         {boolean("enabled")},
         {},
         "",
         [](Rig& r) { EXPECT_FALSE(r.view().analyticsEnabled); }},
        {R"({"type":"tourAnalytics","event":"started","replay":true})",
         {choice("event", {"started", "completed", "dismissed", "abandoned"}), boolean("replay")},
         [](Rig& r) { r.send(R"({"type":"editorReady"})"); },
         "",
         [](Rig& r) { EXPECT_EQ(occurrences(r.events(), "\"velto_pads_tour_started\""), 1); }},
        {R"({"type":"beginPadEdit","draftId":"d2","index":2})",
         {text("draftId", 128, true), integer("index", 0, 7)},
         {},
         "",
         [](Rig& r)
         {
             // Read without a flush, so the draft has to be visible as soon as the command has
             // returned.
             const auto v = r.view();
             EXPECT_EQ(v.draft.id, "d2");
             EXPECT_EQ(v.draft.index, 2);
         }},
        {R"({"type":"discardPadEdit","draftId":"d1"})",
         {text("draftId", 128, true)},
         [](Rig& r) { beginEdit(r); },
         "",
         [](Rig& r) { EXPECT_EQ(r.view().draft.id, ""); }},
        {R"({"type":"generatePreview","draftId":"d1","trackType":"SFX","prompt":"glass","seconds":3})",
         {text("draftId", 128, true), choice("trackType", {"Instrument", "Music", "SFX"}),
          text("prompt", 10000), integer("seconds", 1, 30)},
         [](Rig& r)
         {
             // Both are needed before a generation can start: a connected key, and an open draft
             // with the id the command names.
             r.connect();
             beginEdit(r);
         },
         "",
         [](Rig& r) { EXPECT_TRUE(eventually([&] { return r.fake.submissions == 1; })); }},
        {R"({"type":"savePadDraft","draftId":"d1","section":"configure","title":"Kick","note":60,"monophonic":true})",
         {text("draftId", 128, true), choice("section", {"configure"}), text("title", 200),
          integer("note", 0, 127), boolean("monophonic")},
         loadAndEdit,
         "",
         [](Rig& r)
         {
             r.processor->flushWorker();
             const auto v = r.view();
             EXPECT_EQ(r.pad(0, v).title, "Kick");
             EXPECT_EQ(r.pad(0, v).note, 60);
             EXPECT_TRUE(r.pad(0, v).monophonic);
         }},
        {R"({"type":"savePadDraft","draftId":"d1","section":"trim","trimStartFrame":10,"trimEndFrame":100})",
         {text("draftId", 128, true), choice("section", {"trim"}), integer("trimStartFrame", 0, 5800000),
          integer("trimEndFrame", 0, 5800000)},
         loadAndEdit,
         "",
         [](Rig& r)
         {
             // Saving goes through the worker, so the pad still has its old trim range until the
             // queue has been flushed.
             r.processor->flushWorker();
             const auto v = r.view();
             EXPECT_EQ(r.pad(0, v).sound().trimStartFrame, 10);
             EXPECT_EQ(r.pad(0, v).sound().trimEndFrame, 100);
         }},
        {R"({"type":"savePadDraft","draftId":"d1","section":"new","title":"Kick","note":60,"monophonic":true,)"
         R"("trimStartFrame":0,"trimEndFrame":0})",
         {text("draftId", 128, true), choice("section", {"new"}), text("title", 200), integer("note", 0, 127),
          boolean("monophonic"), integer("trimStartFrame", 0, 5800000), integer("trimEndFrame", 0, 5800000)},
         loadAndEdit,
         "",
         [](Rig& r)
         {
             r.processor->flushWorker();
             EXPECT_EQ(r.view().status, "Generate a sample before saving."); // no candidate to take
         }},
        // The fields of other sections are not read.
        {R"({"type":"savePadDraft","draftId":"d1","section":"generate","title":5,"trimStartFrame":-1})",
         {text("draftId", 128, true), choice("section", {"generate"})},
         loadAndEdit,
         "",
         [](Rig& r)
         {
             // The title 5 and the trim start -1 would be refused in the sections that read them.
             // Reaching this status shows that they were ignored and that the command got as far
             // as looking for a candidate.
             r.processor->flushWorker();
             EXPECT_EQ(r.view().status, "Generate a sample before saving.");
         }},
        {R"({"type":"savePadDraft","draftId":"d1","section":"clear","note":"x"})",
         {text("draftId", 128, true), choice("section", {"clear"})},
         loadAndEdit,
         "",
         [](Rig& r)
         {
             r.processor->flushWorker();
             // "clear" empties the pad itself, not merely the draft. The note "x" in the command
             // is not read in this section.
             EXPECT_FALSE(r.view().populated[0]);
         }},
        {R"({"type":"preview","draftId":"d1","source":"saved","action":"play","revision":0,"startFrame":0,)"
         R"("endFrame":0,"positionFrame":5})",
         {text("draftId", 128, true), choice("source", {"saved"}), choice("action", {"play"}),
          integer("revision", 0, 2147483647), integer("startFrame", 0, 5800000),
          integer("endFrame", 0, 5800000), optional(integer("positionFrame", 0, 5800000))},
         [](Rig& r)
         {
             // The order matters: the audio setup comes first, then the draft, and the check
             // confirms that the saved sample is ready. Playing a draft whose audio is not ready
             // would make the position below meaningless.
             r.processor->prepareToPlay(48000.0, 256);
             loadAndEdit(r);
             ASSERT_TRUE(r.view().draft.audioReady);
         },
         "",
         [](Rig& r)
         {
             r.processor->flushWorker();
             r.render();
             const auto state = velto::views::preview(r.processor->previewState());
             EXPECT_EQ(state["draftId"].toString(), "d1");
             EXPECT_TRUE((bool)state["playing"]);
             // Playback starts at frame 5 and one block of 256 frames has been rendered, so the
             // position is 261. The end frame 0 in the command does not stop it at once.
             EXPECT_EQ((double)state["positionFrame"], 5.0 + 256.0);
         }},
        {R"({"type":"trigger","index":3})",
         {integer("index", 0, 7)},
         {},
         "",
         [](Rig& r) { EXPECT_EQ(r.processor->engine.pendingTriggers(3), 1); }},
        {R"({"type":"mapNote","index":1,"note":70})",
         {integer("index", 0, 7), integer("note", 0, 127)},
         {},
         "",
         [](Rig& r)
         {
             r.processor->flushWorker();
             EXPECT_EQ(r.pad(1, r.view()).note, 70);
         }},
        {R"({"type":"connect","key":"good-key","remember":false})",
         {text("key", 256), boolean("remember")},
         {},
         "",
         [](Rig& r)
         {
             r.processor->flushWorker();
             EXPECT_TRUE(r.view().connected);
         }},
        {R"({"type":"disconnect"})",
         {},
         [](Rig& r) { r.connect(); },
         "",
         [](Rig& r)
         {
             r.processor->flushWorker();
             EXPECT_FALSE(r.view().connected);
         }},
        {R"({"type":"refreshCredits"})",
         {},
         [](Rig& r) { r.connect(); },
         "",
         [](Rig& r) { EXPECT_TRUE(eventually([&] { return r.fake.balanceRequests == 2; })); }},
        {R"({"type":"openStabilityPlatform"})",
         {},
         {},
         "",
         [](Rig& r) { EXPECT_EQ(r.calls[0], "platform"); }},
        {R"({"type":"openDocumentation"})",
         {},
         {},
         "",
         [](Rig& r) { EXPECT_EQ(r.calls[0], "documentation"); }},
        {R"({"type":"openThirdPartyLicenses"})",
         {},
         {},
         "",
         [](Rig& r) { EXPECT_EQ(r.calls[0], "licenses"); }},
        {R"({"type":"openStabilityPlatform"})",
         {},
         [](Rig& r) { r.opens = false; },
         "Could not open " + juce::URL(VELTO_STABILITY_PLATFORM_URL).getDomain() + " in your browser.",
         {}},
        {R"({"type":"openStabilityPlatform"})",
         {},
         [](Rig& r) { r.makeBridge(false); },
         "Could not open " + juce::URL(VELTO_STABILITY_PLATFORM_URL).getDomain() + " in your browser.",
         {}},
        {R"({"type":"openDocumentation"})",
         {},
         [](Rig& r) { r.opens = false; },
         "Could not open the Velto! Rivo documentation in your browser.",
         {}},
        {R"({"type":"openDocumentation"})",
         {},
         [](Rig& r) { r.makeBridge(false); },
         "Could not open the Velto! Rivo documentation in your browser.",
         {}},
        {R"({"type":"openThirdPartyLicenses"})",
         {},
         [](Rig& r) { r.opens = false; },
         "Could not open the bundled third-party licenses.",
         {}},
        {R"({"type":"openThirdPartyLicenses"})",
         {},
         [](Rig& r) { r.makeBridge(false); },
         "Could not open the bundled third-party licenses.",
         {}},
        {R"({"type":"refreshGenerationSettings"})",
         {},
         [](Rig& r)
         {
             // A second storage object on the same folder plays the part of another instance that
             // changes the preference. The processor keeps its old value until the command makes
             // it read the file again.
             velto::GenerationStorage other(r.folder.dir);
             ASSERT_TRUE(other.savePreference(false).wasOk());
         },
         "",
         [](Rig& r)
         {
             r.processor->flushWorker();
             EXPECT_FALSE(r.view().keepRejectedGenerations);
         }},
        {R"({"type":"setKeepRejectedGenerations","keep":false})",
         {boolean("keep")},
         {},
         "",
         [](Rig& r)
         {
             r.processor->flushWorker();
             EXPECT_FALSE(r.view().keepRejectedGenerations);
         }},
        {R"({"type":"openRejectedGenerationsFolder"})",
         {},
         {},
         "",
         [](Rig& r)
         {
             r.processor->flushWorker();
             // The folder does not exist in a fresh rig; asking to open it creates it, and that
             // happens on the worker.
             EXPECT_TRUE(r.folder.dir.getChildFile("Outtakes").isDirectory());
         }},
        {R"({"type":"openRejectedGenerationsFolder"})",
         {},
         [](Rig& r) { r.makeBridge(false); },
         "The folder action is unavailable.",
         {}},
        {R"({"type":"openExportsFolder"})",
         {},
         {},
         "",
         [](Rig& r)
         {
             r.processor->flushWorker();
             EXPECT_TRUE(r.folder.dir.getChildFile("Exports").isDirectory());
         }},
        {R"({"type":"cancel"})",
         {},
         [](Rig& r) { r.load(pendingKit()); },
         "",
         [](Rig& r) { EXPECT_FALSE(r.view().canResume); }},
        {R"({"type":"resume"})",
         {},
         [](Rig& r)
         {
             // The service does not know the job: every retrieval fails and leaves it resumable.
             r.load(pendingKit());
             r.connect();
             // Waits until the first retrieval has failed. Without this the poll that follows
             // connecting could be mistaken for the one that "resume" causes, and the count of 2
             // would prove nothing.
             ASSERT_TRUE(eventually([&] { return r.view().canResume && r.fake.polls == 1; }));
         },
         "",
         [](Rig& r) { EXPECT_TRUE(eventually([&] { return r.fake.polls == 2; })); }},
        {R"({"type":"learn","index":2})",
         {integer("index", -1, 7)},
         [](Rig& r) { r.send(R"({"type":"editorReady"})"); },
         "",
         [](Rig& r)
         {
             // The index may also be -1, which ends learning, so the range of this row starts one
             // below that of the other pad commands.
             EXPECT_EQ((int)r.bridge->snapshot()["learningPad"], 2);
             EXPECT_EQ(occurrences(r.events(), "\"velto_pads_midi_learn_started\""), 1);
         }},
        {R"({"type":"noteOn","note":60})",
         {integer("note", 0, 127)},
         {},
         "",
         [](Rig& r) { EXPECT_EQ(r.processor->engine.meters().lastNote(), 60); }},
        {R"({"type":"noteOff","note":60})",
         {integer("note", 0, 127)},
         {},
         "",
         [](Rig& r) { EXPECT_EQ(r.processor->engine.meters().lastNote(), -1) << "a release plays nothing"; }},
        {R"({"type":"mixStart","index":2,"control":"pan"})",
         {integer("index", 0, 7), choice("control", {"gainDb", "pan", "mute", "solo", "tune", "decay"})},
         {},
         "",
         [](Rig& r) { EXPECT_EQ(r.host.take(), juce::StringArray("begin pad3Pan")); }},
        {R"({"type":"mixEnd","index":2,"control":"pan"})",
         {integer("index", 0, 7), choice("control", {"gainDb", "pan", "mute", "solo", "tune", "decay"})},
         [](Rig& r) { r.send(R"({"type":"mixStart","index":2,"control":"pan"})"); },
         "",
         [](Rig& r) { EXPECT_EQ(r.host.take(), juce::StringArray("begin pad3Pan", "end pad3Pan")); }},
        {R"({"type":"mix","index":0,"control":"gainDb","value":-12})",
         {integer("index", 0, 7), choice("control", {"gainDb"}), number("value", -60, 6)},
         {},
         "",
         [](Rig& r) { EXPECT_FLOAT_EQ(parameter(r, "pad1GainDb"), -12.0f); }},
        {R"({"type":"mix","index":0,"control":"pan","value":-0.5})",
         {integer("index", 0, 7), choice("control", {"pan"}), number("value", -1, 1)},
         {},
         "",
         [](Rig& r) { EXPECT_FLOAT_EQ(parameter(r, "pad1Pan"), -0.5f); }},
        {R"({"type":"mix","index":0,"control":"mute","value":true})",
         {integer("index", 0, 7), choice("control", {"mute"}), boolean("value")},
         {},
         "",
         [](Rig& r) { EXPECT_EQ(parameter(r, "pad1Mute"), 1.0f); }},
        {R"({"type":"mix","index":0,"control":"solo","value":true})",
         {integer("index", 0, 7), choice("control", {"solo"}), boolean("value")},
         {},
         "",
         [](Rig& r) { EXPECT_EQ(parameter(r, "pad1Solo"), 1.0f); }},
        {R"({"type":"mix","index":5,"control":"tune","value":-0.35})",
         {integer("index", 0, 7), choice("control", {"tune"}), number("value", -24, 24)},
         {},
         "",
         [](Rig& r) { EXPECT_NEAR(parameter(r, "pad6Tune"), -0.35f, 1e-6f); }},
        {R"({"type":"mix","index":6,"control":"decay","value":250})",
         {integer("index", 0, 7), choice("control", {"decay"}), number("value", 0, 30000)},
         {},
         "",
         [](Rig& r) { EXPECT_FLOAT_EQ(parameter(r, "pad7Decay"), 250.0f); }},
        {R"({"type":"mix","index":6,"control":"decay","value":9.5})",
         {},
         {},
         "",
         [](Rig& r) { EXPECT_EQ(parameter(r, "pad7Decay"), 0.0f) << "below 10 ms a decay is off"; }},
        {R"({"type":"mixStart","index":3,"control":"decay"})",
         {},
         {},
         "",
         [](Rig& r) { EXPECT_EQ(r.host.take(), juce::StringArray("begin pad4Decay")); }},
        {R"({"type":"padShape","index":2,"attackMs":12.5,"reverse":true,"chokeGroup":1,"velocity":0.5,"output":3})",
         {integer("index", 0, 7), number("attackMs", 0, 1000), boolean("reverse"),
          integer("chokeGroup", 0, 8), number("velocity", 0, 1), integer("output", 0, 8)},
         {},
         "",
         [](Rig& r)
         {
             // All five settings travel in one command and are stored in the kit by the worker,
             // unlike the mix controls, which are host parameters and change at once.
             r.processor->flushWorker();
             const auto view = r.view();
             const auto& pad = view.kit.pads[2];
             EXPECT_EQ(pad.attackMs, 12.5);
             EXPECT_TRUE(pad.reverse);
             EXPECT_EQ(pad.chokeGroup, 1);
             EXPECT_EQ(pad.velocity, 0.5);
             EXPECT_EQ(pad.output, 3);
             EXPECT_EQ(view.status, "Pad settings saved.");
         }},
        {R"({"type":"gainStart"})",
         {},
         {},
         "",
         [](Rig& r) { EXPECT_EQ(r.host.take(), juce::StringArray("begin masterGainDb")); }},
        {R"({"type":"gainEnd"})",
         {},
         [](Rig& r) { r.send(R"({"type":"gainStart"})"); },
         "",
         [](Rig& r)
         { EXPECT_EQ(r.host.take(), juce::StringArray("begin masterGainDb", "end masterGainDb")); }},
        {R"({"type":"gain","value":-12})",
         {number("value", -60, 6)},
         {},
         "",
         [](Rig& r) { EXPECT_FLOAT_EQ(parameter(r, "masterGainDb"), -12.0f); }},
        {R"({"type":"newKit"})",
         {},
         [](Rig& r) { r.load(sampleKit()); },
         "",
         [](Rig& r)
         {
             r.processor->flushWorker();
             EXPECT_EQ(r.view().status, "New kit created.");
             EXPECT_FALSE(r.view().populated[0]);
         }},
        {R"({"type":"newKit"})",
         {},
         [](Rig& r) { r.send(R"({"type":"gain","value":-12})"); },
         "Confirm replacement of the current kit first.",
         {}},
        {R"({"type":"openPreset","preset":"$PRESET"})",
         {optional(text("preset", 4096), "Preset not found. Reopen the kit menu to refresh it.")},
         [](Rig& r)
         {
             // The preset has to be listed before its id can be used: presets() both returns the
             // id and makes the bridge accept it.
             r.writePreset("Drums", sampleKit());
             r.presetId = r.bridge->presets()[0]["id"].toString();
         },
         "",
         [](Rig& r)
         {
             r.processor->flushWorker();
             EXPECT_EQ(r.view().kit.title, "Drums");
             EXPECT_TRUE(r.calls.isEmpty());
         }},
        {R"({"type":"openPreset"})", {}, {}, "", [](Rig& r) { EXPECT_EQ(r.calls[0], "choose"); }},
        {R"({"type":"openPreset"})",
         {},
         [](Rig& r) { r.makeBridge(false); },
         "The preset picker is unavailable.",
         {}},
        {R"({"type":"savePreset","title":" My Kit ","description":"Loud.","saveAs":true})",
         {{"title", Kind::text, 1.0, 200.0, {}, false, true}, text("description", 10000), boolean("saveAs")},
         {},
         "",
         [](Rig& r) { EXPECT_EQ(r.calls[0], "save  My Kit |Loud.|as"); }},
        {R"({"type":"savePreset","title":"Kit","description":"","saveAs":false})",
         {},
         [](Rig& r) { r.makeBridge(false); },
         "The preset picker is unavailable.",
         {}},
    };
    return table;
}

// For each row, every refused variant is sent first, while the state is still known, and must
// leave it unchanged. Then the command itself runs and its effect is checked. The accepted
// variants come last, because they may change the state in ways that would spoil the earlier
// comparisons.
TEST(EditorBridgeDispatch, EveryCommandChecksEveryFieldBeforeItActs)
{
    for (const auto& row : rows())
    {
        SCOPED_TRACE(row.command);
        Rig rig;
        if (row.setup)
            row.setup(rig);
        // Parses anew on every call. A var holding an object shares it when copied, so changing a
        // field on one copy would change it for all later variants.
        const auto command = [&]
        { return parse(juce::String(row.command).replace("$PRESET", rig.presetId)); };
        // Catches a typo in the row's JSON, which would otherwise be refused like a bad field and
        // make the refusals look right.
        ASSERT_TRUE(command().isObject());

        rig.world(); // the services settle on their first pass
        const auto before = rig.world();
        // Pairs of command and expected answer, kept until the row's own command and effect are
        // done.
        std::vector<std::pair<juce::var, juce::String>> inRange;
        for (const auto& field : row.fields)
        {
            for (const auto& variant : variants(field))
            {
                // Exactly one field differs from a valid command, so a refusal can be blamed on
                // that field.
                auto changed = command();
                if (variant.value)
                    changed.getDynamicObject()->setProperty(field.name, *variant.value);
                else
                    changed.getDynamicObject()->removeProperty(field.name);

                if (variant.valid)
                {
                    // A left-out optional field takes the command's own path.
                    const bool own = juce::String(field.inRange) != "\x01" && variant.value.has_value();
                    // Take openPreset: a well-formed text that names no listed file answers
                    // "Preset not found...", the field's own message, while leaving "preset" out
                    // opens the file picker and gives the row's answer, which is empty.
                    inRange.push_back({changed, own ? juce::String(field.inRange) : row.answer});
                    continue;
                }
                EXPECT_EQ(rig.send(changed), invalidRequest) << field.name << ": " << variant.label;
                EXPECT_EQ(rig.world(), before) << field.name << ": " << variant.label;
            }
        }
        // A failure with the command's own message changes nothing either.
        const auto answer = rig.send(command());
        EXPECT_EQ(answer, row.answer);
        if (answer.isNotEmpty())
        {
            // The window may have been asked before the failure, as with a page that did not open,
            // so the recorded calls are inserted into the earlier result. This works because no
            // window call was recorded when that result was taken; everything else must match
            // exactly.
            EXPECT_EQ(rig.world(), before.replace(" calls ", " calls " + rig.calls.joinIntoString("|")));
        }
        if (row.effect)
            row.effect(rig);

        // Only the answers are compared here, since the state has moved on by now. A draft id of
        // the greatest length matches no open draft, for instance, and still has to be answered
        // like the row's own command.
        for (const auto& [changed, expected] : inRange)
            EXPECT_EQ(rig.send(changed), expected) << juce::JSON::toString(changed, true);
    }
}

TEST(EditorBridgeDispatch, MalformedCommandsAreRefused)
{
    Rig rig;
    rig.world();
    const auto before = rig.world();
    // Covers a command that is no object, one wrapped in an array, a missing type, a type that is
    // not text, and names that differ from "trigger" by case or a trailing space. Names have to
    // match exactly.
    const juce::var refused[] = {juce::var(),
                                 juce::var("trigger"),
                                 juce::var(3),
                                 parse(R"([{"type":"trigger","index":1}])"),
                                 parse("{}"),
                                 parse(R"({"type":5,"index":1})"),
                                 parse(R"({"type":["trigger"],"index":1})"),
                                 parse(R"({"type":"Trigger","index":1})"),
                                 parse(R"({"type":"trigger ","index":1})"),
                                 parse(R"({"type":"somethingElse"})")};
    for (const auto& command : refused)
    {
        EXPECT_EQ(rig.send(command), invalidRequest) << juce::JSON::toString(command, true);
        EXPECT_EQ(rig.world(), before);
    }
}

//==============================================================================
TEST(EditorBridgeGestures, OneHostGesturePerDragAndAllClosedWhenTheEditorCloses)
{
    Rig rig;
    // Drops anything logged while the rig was set up, so the lists below start from nothing.
    rig.host.take();

    // A drag: start, values, end.
    for (const auto* json :
         {R"({"type":"mixStart","index":2,"control":"pan"})",
          R"({"type":"mixStart","index":2,"control":"pan"})",
          R"({"type":"mix","index":2,"control":"pan","value":-0.5})",
          R"({"type":"mix","index":2,"control":"pan","value":0.25})",
          R"({"type":"mixEnd","index":2,"control":"pan"})", R"({"type":"mixEnd","index":2,"control":"pan"})"})
        EXPECT_EQ(rig.send(json), "");
    // The repeated start and the repeated end leave no entry: a host expects gestures to be
    // balanced. The values are normalised, so -0.5 becomes 0.25 and 0.25 becomes 0.625.
    EXPECT_EQ(rig.host.take(), juce::StringArray("begin pad3Pan", "change pad3Pan 0.250",
                                                 "change pad3Pan 0.625", "end pad3Pan"));

    // Values without a start are touches of their own.
    EXPECT_EQ(rig.send(R"({"type":"mix","index":7,"control":"mute","value":true})"), "");
    EXPECT_EQ(rig.send(R"({"type":"gain","value":0})"), "");
    // A single value gets its own begin and end around it. A gain of 0 dB on the range -60 to 6 is
    // logged as 60 / 66 = 0.909.
    EXPECT_EQ(rig.host.take(),
              juce::StringArray({"begin pad8Mute", "change pad8Mute 1.000", "end pad8Mute",
                                 "begin masterGainDb", "change masterGainDb 0.909", "end masterGainDb"}));

    // Closing the editor mid-drag ends every open touch: master first, then pads and controls in order.
    for (const auto* json : {R"({"type":"mixStart","index":7,"control":"solo"})",
                             R"({"type":"mixStart","index":0,"control":"mute"})",
                             R"({"type":"mixStart","index":0,"control":"gainDb"})", R"({"type":"gainStart"})",
                             R"({"type":"mix","index":0,"control":"gainDb","value":-3})"})
        EXPECT_EQ(rig.send(json), "");
    // Removes the starts and the value change, which leaves only what closing the editor adds.
    rig.host.take();
    rig.bridge.reset();
    // The order follows the pads and controls, not the order in which they were touched: the first
    // pad's gain ends before its mute although mute was touched first. The gain value sent during
    // the drag has not closed its gesture.
    EXPECT_EQ(rig.host.take(),
              juce::StringArray("end masterGainDb", "end pad1GainDb", "end pad1Mute", "end pad8Solo"));
}

//==============================================================================
TEST(EditorBridgeLearn, HostNotesPlayedAfterLearnAreMappedOnTheNextTick)
{
    Rig rig;
    rig.processor->prepareToPlay(48000.0, 256);
    EXPECT_EQ(rig.send(R"({"type":"editorReady"})"), "");
    // Sends the note through processBlock, the way a host delivers it, at frame 10 of the block.
    // The page's own keys take the "noteOn" command instead.
    const auto hostNote = [&](int note)
    {
        juce::MidiBuffer midi;
        midi.addEvent(juce::MidiMessage::noteOn(1, note, (juce::uint8)100), 10);
        rig.render(midi);
    };
    const auto learning = [&] { return (int)rig.bridge->snapshot()["learningPad"]; };

    hostNote(50); // before "learn": ignored
    EXPECT_EQ(rig.send(R"({"type":"learn","index":2})"), "");
    // The repeated command for the same pad succeeds but is not counted as a new start, which the
    // total at the end relies on.
    EXPECT_EQ(rig.send(R"({"type":"learn","index":2})"), "");
    rig.bridge->learnPendingNote();
    // A tick without a new note leaves learning on: the earlier note 50 does not count, and
    // waiting has no effect on the state.
    EXPECT_EQ(learning(), 2);

    hostNote(51);
    // Playing the note does not map it by itself. This call, which the editor makes on its tick,
    // picks the note up, and the worker then stores it in the pad.
    rig.bridge->learnPendingNote();
    rig.processor->flushWorker();
    EXPECT_EQ(rig.pad(2, rig.view()).note, 51);
    EXPECT_EQ(learning(), -1);

    // A note played while nothing learns is consumed, not kept for the next "learn".
    hostNote(52);
    rig.bridge->learnPendingNote();
    EXPECT_EQ(rig.send(R"({"type":"learn","index":3})"), "");
    rig.bridge->learnPendingNote();
    EXPECT_EQ(learning(), 3);

    // A note of another pad is refused by the processor, and learning still ends.
    hostNote(36);
    rig.bridge->learnPendingNote();
    rig.processor->flushWorker();
    EXPECT_EQ(rig.view().status, "That MIDI note is assigned to pad 1.");
    // The pad keeps its default note 39, since 36 belongs to the first pad. Learning ends all the
    // same, so the user has to start it again for another try.
    EXPECT_EQ(rig.pad(3, rig.view()).note, 39);
    EXPECT_EQ(learning(), -1);

    // The page's own keyboard plays pads and is learned the same way; "learn" -1 ends learning unrecorded.
    EXPECT_EQ(rig.send(R"({"type":"learn","index":4})"), "");
    EXPECT_EQ(rig.send(R"({"type":"learn","index":-1})"), "");
    EXPECT_EQ(rig.send(R"({"type":"learn","index":5})"), "");
    EXPECT_EQ(rig.send(R"({"type":"noteOn","note":51})"), "");
    // Note 51 was learned by the third pad earlier in this test, so the page's key triggers that
    // pad while the sixth is learning. Playing and learning do not exclude each other.
    EXPECT_EQ(rig.processor->engine.pendingTriggers(2), 1);
    rig.bridge->learnPendingNote();
    rig.processor->flushWorker();
    EXPECT_EQ(rig.view().status, "That MIDI note is assigned to pad 3.");
    // Nothing learns at this moment, and no tick follows before the next "learn". The pad ends up
    // with 91, so starting to learn also discards a note played before it.
    EXPECT_EQ(rig.send(R"({"type":"noteOn","note":90})"), "");
    EXPECT_EQ(rig.send(R"({"type":"learn","index":5})"), "");
    EXPECT_EQ(rig.send(R"({"type":"noteOn","note":91})"), "");
    rig.bridge->learnPendingNote();
    rig.processor->flushWorker();
    EXPECT_EQ(rig.pad(5, rig.view()).note, 91);

    // Neither the repeated start for the third pad nor the -1 adds to the count; starting again
    // for the sixth pad after a refused note does.
    EXPECT_EQ(occurrences(rig.events(), "\"velto_pads_midi_learn_started\""), 5); // pads 2, 3, 4, 5, 5
}

TEST(EditorBridgeLearn, ANoteAnotherPadPlaysIsReportedForTheSwapAndChangesNoPad)
{
    Rig rig;
    rig.processor->prepareToPlay(48000.0, 256);
    EXPECT_EQ(rig.send(R"({"type":"editorReady"})"), "");
    // Runs one whole round, start, note, tick and flush, and returns the clash as one line of JSON
    // or "none". The clash is the return value of the tick itself, so it is known before the
    // worker has run.
    const auto learnWith = [&](int pad, int note)
    {
        EXPECT_EQ(rig.send(R"({"type":"learn","index":)" + juce::String(pad) + "}"), "");
        EXPECT_EQ(rig.send(R"({"type":"noteOn","note":)" + juce::String(note) + "}"), "");
        const auto clash = rig.bridge->learnPendingNote();
        rig.processor->flushWorker();
        return clash.isVoid() ? juce::String("none") : juce::JSON::toString(clash, true);
    };

    // Pad 4 (note 39) learns 37, pad 2's note: nothing changes, and the clash names both pads and the note.
    EXPECT_EQ(learnWith(3, 37), R"({"pad": 3, "otherPad": 1, "note": 37})");
    EXPECT_EQ(rig.pad(3, rig.view()).note, 39);
    EXPECT_EQ(rig.pad(1, rig.view()).note, 37);
    // A clash ends learning as well; what happens next is left to whoever receives the report.
    EXPECT_EQ((int)rig.bridge->snapshot()["learningPad"], -1);

    // A note no pad plays, or the pad's own, is simply learned.
    EXPECT_EQ(learnWith(3, 60), "none");
    EXPECT_EQ(rig.pad(3, rig.view()).note, 60);
    EXPECT_EQ(learnWith(3, 60), "none");
    // Nothing learns: no clash, whatever is played.
    EXPECT_EQ(rig.send(R"({"type":"noteOn","note":36})"), "");
    // Note 36 is played by the first pad, yet a clash needs a pad that is learning, so the result
    // is void.
    EXPECT_TRUE(rig.bridge->learnPendingNote().isVoid());
}

//==============================================================================
TEST(EditorBridgeState, SnapshotIsStableCompleteAndHoldsNoSamplesOrKey)
{
    Rig rig;
    // At 48000 frames the audio comes to about 1.5 MB for the kit, far above the length limit
    // below, so a snapshot that carried samples would fail it.
    rig.load(sampleKit(48000));
    rig.connect();
    // Takes a normalised value: 0.75 on the range -1 to 1 is a pan of 0.5, the number expected
    // further down. The stored kit is not touched, so the snapshot can only have it from the
    // parameter.
    rig.processor->parameters.getParameter("pad4Pan")->setValueNotifyingHost(0.75f);
    rig.processor->parameters.getParameter("pad5Solo")->setValueNotifyingHost(1.0f);

    const auto first = juce::JSON::toString(rig.bridge->snapshot(), true);
    // Building a snapshot must change nothing and hold nothing that varies between two calls, so
    // the two texts have to be equal.
    EXPECT_EQ(juce::JSON::toString(rig.bridge->snapshot(), true), first);
    EXPECT_LT(first.length(), 8000) << "eight samples of 192 kB each must not reach the page";
    EXPECT_FALSE(first.contains("good-key"));

    const auto state = rig.bridge->snapshot();
    juce::StringArray names;
    // The properties come in the order they were added, so the joined names pin the order as well
    // as the set. A new field in the snapshot has to be added here at the same place.
    for (const auto& property : state.getDynamicObject()->getProperties())
        names.add(property.name.toString());
    EXPECT_EQ(
        names.joinIntoString(","),
        "appVersion,updates,title,description,gainDb,status,statusType,statusId,presetSaveId,hasPreset,"
        "connected,credits,creditsLoading,creditsError,keyringUnavailable,keepRejectedGenerations,"
        "generationStorageError,"
        "analyticsEnabled,analyticsLoading,analyticsError,busy,dirty,canResume,replacementNeedsConfirmation,"
        "learningPad,generationPad,jobs,takes,"
        "draft,pads");
    names.clear();
    for (const auto& property : state["updates"].getDynamicObject()->getProperties())
        names.add(property.name.toString());
    EXPECT_EQ(names.joinIntoString(","),
              "enabled,loading,checking,checked,version,requirements,error,settingsError");
    names.clear();
    for (const auto& property : state["pads"][3].getDynamicObject()->getProperties())
        names.add(property.name.toString());
    EXPECT_EQ(
        names.joinIntoString(","),
        "title,prompt,trackType,note,seconds,monophonic,gainDb,pan,mute,solo,"
        "trimStartFrame,trimEndFrame,tune,attackMs,decayMs,reverse,chokeGroup,velocity,output,populated,"
        "takeWaiting,sourceFile");

    EXPECT_EQ(state["appVersion"].toString(), "1.2.0");
    EXPECT_EQ(state["pads"].size(), 8);
    EXPECT_NEAR((double)state["pads"][3]["pan"], 0.5, 1e-6); // the live parameter, not the stored copy
    EXPECT_TRUE((bool)state["pads"][4]["solo"]);
    EXPECT_TRUE((bool)state["dirty"]);
    EXPECT_TRUE((bool)state["connected"]);
    EXPECT_EQ((double)state["credits"], 12.5);
    EXPECT_TRUE(state["draft"].isVoid());

    // With no draft open the field was void; now it becomes an object. The pad has a saved sample,
    // so its audio is ready although there is no candidate.
    EXPECT_EQ(rig.send(R"({"type":"beginPadEdit","draftId":"d7","index":6})"), "");
    rig.processor->flushWorker();
    EXPECT_EQ(
        juce::JSON::toString(rig.bridge->snapshot()["draft"], true),
        R"({"id": "d7", "index": 6, "revision": 0, "trackType": "Instrument", "hasCandidate": false, )"
        R"("saving": false, "saved": false, "audioReady": true, "sourceFile": "", "candidateTitle": ""})");
}

TEST(EditorBridgeState, WithoutAnUpdateServiceUpdatesShowDefaults)
{
    velto::test::TempFolder folder;
    auto processor = velto::test::makeProcessor(folder.dir, velto::test::offlineTransport());
    // Declared after the processor and therefore destroyed before it, as the bridge refers to the
    // processor. The null pointer is the missing update service, and no window is passed either.
    velto::EditorBridge bridge(*processor, folder.dir, nullptr);
    EXPECT_EQ(juce::JSON::toString(bridge.snapshot()["updates"], true),
              R"({"enabled": true, "loading": false, "checking": false, "checked": false, "version": "", )"
              R"("requirements": "", "error": "", "settingsError": ""})");
    EXPECT_TRUE(bridge.snapshot()["credits"].isVoid());
    // The commands still succeed and do nothing, so a page need not know whether an update service
    // exists.
    for (const auto* json : {R"({"type":"checkForUpdates"})", R"({"type":"openUpdateDownload"})",
                             R"({"type":"setAutomaticUpdateChecks","enabled":true})"})
        EXPECT_TRUE(bridge.dispatch(parse(json)).wasOk());
}

TEST(EditorBridgeState, MetersReportEachPadPeakOnce)
{
    // Three kinds of reading are compared: pad peaks are cleared by being read, the master peaks
    // stay until the next block replaces them, and the hit counters keep their value across reads.
    Rig rig;
    rig.processor->prepareToPlay(48000.0, 256);
    rig.load(sampleKit());
    EXPECT_EQ(rig.send(R"({"type":"trigger","index":1})"), "");
    rig.render();

    const auto first = rig.bridge->meters();
    const auto second = rig.bridge->meters();
    EXPECT_GT((double)first["padPeaks"][1][0], 0.1);
    EXPECT_GT((double)first["padPeaks"][1][1], 0.1);
    EXPECT_EQ((double)first["padPeaks"][0][0], 0.0);
    // No block was rendered between the two readings, so a peak of 0 can only come from the first
    // reading having taken it.
    EXPECT_EQ((double)second["padPeaks"][1][0], 0.0);
    EXPECT_EQ((double)second["padPeaks"][1][1], 0.0);
    EXPECT_GT((double)first["peaks"][0], 0.0);
    EXPECT_EQ((double)second["peaks"][0], (double)first["peaks"][0]); // loaded, not reset
    EXPECT_EQ((int)first["hits"][1], 1);
    EXPECT_EQ((int)second["hits"][1], 1);
    EXPECT_EQ(first["hits"].size(), 8);
    EXPECT_EQ(first["padPeaks"].size(), 8);
    EXPECT_TRUE(first["preview"].hasProperty("playing"));

    // A new editor starts from cleared pad peaks.
    rig.render();
    // The sample of 4800 frames is longer than the two blocks rendered so far, so the pad has a
    // fresh peak at this point. Reading 0 afterwards shows that the new bridge cleared it.
    rig.makeBridge();
    EXPECT_EQ((double)rig.bridge->meters()["padPeaks"][1][0], 0.0);
}

//==============================================================================
TEST(EditorBridgePresets, ListedInNaturalOrderAndOnlyListedFilesAreUsed)
{
    Rig rig;
    const velto::Kit kit = sampleKit();
    // Written out of order and with mixed case: sorting has to ignore case, so "alpha" comes
    // before "Beta", and compare numbers as numbers, so "Kit 2" comes before "Kit 10".
    for (const auto* name : {"Kit 10", "Beta", "Kit 2", "alpha"})
        rig.writePreset(name, kit);
    rig.folder.dir.getChildFile("Presets/notes.txt").replaceWithText("not a kit");
    const auto outside = rig.writePreset("Elsewhere", kit, rig.folder.dir.getChildFile("Other"));

    // A kit loaded from outside the presets folder joins the list as the current one, and is
    // sorted in with the others instead of being put first.
    rig.processor->loadPreset(outside);
    rig.processor->flushWorker();
    const auto list = rig.bridge->presets();
    juce::StringArray titles;
    for (const auto& entry : *list.getArray())
        titles.add(entry["title"].toString() + ((bool)entry["current"] ? "*" : ""));
    EXPECT_EQ(titles.joinIntoString(","), "alpha,Beta,Elsewhere*,Kit 2,Kit 10");
    EXPECT_EQ(list[2]["id"].toString(), outside.getFullPathName());

    // Samples and exports from a listed file.
    std::promise<juce::var> samples;
    // The answer may arrive on another thread, so a promise carries it over and get() blocks until
    // it is there. A callback that is not called would hang the test rather than fail it.
    rig.bridge->presetSamples(list[4]["id"].toString(), [&](juce::var value) { samples.set_value(value); });
    const auto read = samples.get_future().get();
    ASSERT_TRUE(read.isObject());
    EXPECT_EQ(read["samples"].size(), 8);

    std::promise<std::pair<juce::File, juce::String>> exported;
    // The export needs the id from the samples answer as well as the pad number, so the samples of
    // a preset have to be read before one can be exported.
    rig.bridge->exportPresetSample(list[4]["id"].toString(), 3, read["samples"][3]["exportId"].toString(),
                                   nullptr,
                                   [&](const juce::Result& r, const juce::File& f) {
                                       exported.set_value({f, r.getErrorMessage()});
                                   });
    const auto [file, error] = exported.get_future().get();
    EXPECT_EQ(error, "");
    EXPECT_TRUE(file.existsAsFile());

    // A kit file on disk that the last listing did not name is refused by every entry point.
    const auto unlisted = rig.writePreset("Late", kit);
    // Refusals are expected before the call returns. The callback writes to a local variable, so
    // this pattern suits only requests that are refused at once; "not called" would show that no
    // answer had come.
    const auto refusedSamples = [&](const juce::String& id)
    {
        juce::var answer = "not called";
        rig.bridge->presetSamples(id, [&](juce::var value) { answer = value; });
        return answer.toString();
    };
    const auto refusedExport = [&](const juce::String& id, int pad)
    {
        juce::String answer = "not called";
        rig.bridge->exportPresetSample(id, pad, "x", nullptr,
                                       [&](const juce::Result& r, const juce::File& f)
                                       { answer = f == juce::File() ? r.getErrorMessage() : "a file"; });
        return answer;
    };
    // Ids are compared as exact texts. A change of case, an added slash and an empty id must all
    // fail, even where a file system might treat the path as the same file.
    for (const auto& id : {unlisted.getFullPathName(), list[4]["id"].toString().toUpperCase(),
                           list[4]["id"].toString() + "/", juce::String()})
    {
        EXPECT_EQ(refusedSamples(id), "Preset not found. Refresh the preset list to try again.");
        EXPECT_EQ(refusedExport(id, 0), "Sample not found. Refresh the preset list to try again.");
        // Confirmed in advance, so a refusal can come only from the preset id and not from the
        // question about replacing the kit.
        auto command = parse(R"({"type":"openPreset","confirmed":true})");
        command.getDynamicObject()->setProperty("preset", id);
        EXPECT_EQ(rig.send(command), "Preset not found. Reopen the kit menu to refresh it.");
    }
    for (int pad : {-1, 8})
        EXPECT_EQ(refusedExport(list[4]["id"].toString(), pad),
                  "Sample not found. Refresh the preset list to try again.");
    rig.processor->flushWorker();
    EXPECT_EQ(rig.view().kit.title, "Drums");

    // The next listing names it.
    EXPECT_EQ(rig.bridge->presets().size(), 6);
    auto command = parse(R"({"type":"openPreset","confirmed":true})");
    command.getDynamicObject()->setProperty("preset", unlisted.getFullPathName());
    EXPECT_EQ(rig.send(command), "");
}

// "Load onto pad" from the sample browser is refused at once while another pad's editor is open (the page
// then leaves that editor alone); the open pad takes the sample as its candidate.
TEST(EditorBridgePresets, ASavedSampleLoadsOnlyOntoThePadWhoseEditorIsOpen)
{
    Rig rig;
    rig.writePreset("Drums", sampleKit());
    const auto id = rig.bridge->presets()[0]["id"].toString();
    // "index" picks the sample inside the saved kit and "pad" the pad to load it onto; the two are
    // independent, here the fourth sample onto varying pads.
    const auto loadOnto = [&](int pad)
    {
        auto command = parse(R"({"type":"loadPresetSample","index":3})");
        command.getDynamicObject()->setProperty("preset", id);
        command.getDynamicObject()->setProperty("pad", pad);
        return rig.send(command);
    };

    beginEdit(rig, 5);
    EXPECT_EQ(loadOnto(2), "Close the open pad editor before loading a sample onto another pad.");
    // Flushed twice because an accepted load needs two rounds on the worker. Checking after fewer
    // could miss a candidate that arrived late.
    rig.processor->flushWorker();
    rig.processor->flushWorker();
    EXPECT_FALSE(rig.view().draft.hasCandidate);

    EXPECT_EQ(loadOnto(5), "");
    rig.processor->flushWorker(); // reads the saved kit, then queues the candidate's decode
    rig.processor->flushWorker();
    const auto v = rig.view();
    EXPECT_EQ(v.draft.id, "d1");
    EXPECT_TRUE(v.draft.hasCandidate);
    // The title in the status is that of the saved sample, the fourth one, while the candidate
    // belongs to the sixth pad.
    EXPECT_EQ(v.status, "Loaded Pad 4. Audition it, then save it to keep it.");
}

// The sample browser's audition plays a saved sample in the preview player until it is stopped; a stop that
// comes in while the sample is still being read wins over the play asked for before it.
TEST(EditorBridgePresets, AnAuditionPlaysUntilStoppedAndAStopBeforeItStartsWins)
{
    Rig rig;
    // A sample of 48000 frames is much longer than the few blocks rendered here, so silence means
    // that it was stopped and not that it ran out.
    rig.writePreset("Drums", sampleKit(48000));
    const auto id = rig.bridge->presets()[0]["id"].toString();
    const auto audition = [&](const char* action)
    {
        auto command = parse(R"({"type":"previewPresetSample","index":2})");
        command.getDynamicObject()->setProperty("preset", id);
        command.getDynamicObject()->setProperty("action", action);
        return rig.send(command);
    };
    rig.processor->prepareToPlay(48000.0, 256);
    // Two flushes let the reading and the start of playback finish; then one block is rendered and
    // its loudest value on the left channel returned. Exactly 0 means silence.
    const auto played = [&]
    {
        rig.processor->flushWorker(); // reads the saved kit, then plays
        rig.processor->flushWorker();
        juce::AudioBuffer<float> buffer(2, 256);
        juce::MidiBuffer midi;
        rig.processor->processBlock(buffer, midi);
        return buffer.getMagnitude(0, 0, 256);
    };

    ASSERT_EQ(audition("play"), "");
    EXPECT_GT(played(), 0.1f);
    const auto state = velto::views::preview(rig.processor->previewState());
    EXPECT_EQ(state["source"].toString(), "browser");
    EXPECT_TRUE((bool)state["playing"]);

    ASSERT_EQ(audition("stop"), "");
    EXPECT_EQ(played(), 0.0f);
    EXPECT_FALSE((bool)velto::views::preview(rig.processor->previewState())["playing"]);

    {
        // While the hold exists the worker does not run, so both commands are accepted before the
        // kit is read. The scope ends the hold, and the first flush after it then meets the play
        // together with the stop.
        velto::test::WorkerHold hold(*rig.processor); // the saved kit is not read yet when the stop comes
        ASSERT_EQ(audition("play"), "");
        ASSERT_EQ(audition("stop"), "");
    }
    // Rendered twice, so that a playback starting one round late would still be heard.
    EXPECT_EQ(played(), 0.0f);
    EXPECT_EQ(played(), 0.0f);
    EXPECT_FALSE((bool)velto::views::preview(rig.processor->previewState())["playing"]);
}

TEST(EditorBridgePresets, PreviewExportRequestsAreChecked)
{
    Rig rig;
    loadAndEdit(rig);
    // Waits for the callback in every case, including refusals, so each request has to be answered
    // exactly once: a second answer would set the promise again, which throws.
    const auto exportOf = [&](const juce::String& json)
    {
        std::promise<std::pair<juce::File, juce::String>> result;
        rig.bridge->exportPreviewSample(parse(json), nullptr,
                                        [&](const juce::Result& r, const juce::File& f) {
                                            result.set_value({f, r.getErrorMessage()});
                                        });
        return result.get_future().get();
    };

    const auto good =
        exportOf(R"({"draftId":"d1","source":"saved","revision":0,"startFrame":0,"endFrame":100})");
    EXPECT_EQ(good.second, "");
    EXPECT_TRUE(good.first.existsAsFile());

    // Each request breaks one rule: an empty range, an empty draft id, a source in the wrong case,
    // a negative revision, a start that is not whole, an end one frame above 5800000, a missing
    // end, an array and a plain text.
    for (const auto* json :
         {R"({"draftId":"d1","source":"saved","revision":0,"startFrame":0,"endFrame":0})",
          R"({"draftId":"","source":"saved","revision":0,"startFrame":0,"endFrame":10})",
          R"({"draftId":"d1","source":"Saved","revision":0,"startFrame":0,"endFrame":10})",
          R"({"draftId":"d1","source":"saved","revision":-1,"startFrame":0,"endFrame":10})",
          R"({"draftId":"d1","source":"saved","revision":0,"startFrame":0.5,"endFrame":10})",
          R"({"draftId":"d1","source":"saved","revision":0,"startFrame":0,"endFrame":5800001})",
          R"({"draftId":"d1","source":"saved","revision":0,"startFrame":0})",
          R"([{"draftId":"d1","source":"saved","revision":0,"startFrame":0,"endFrame":10}])", R"("d1")"})
    {
        const auto [file, error] = exportOf(json);
        EXPECT_EQ(error, "Invalid sample export request.") << json;
        // A refusal comes with an empty file, so a caller that looks at the file alone cannot take
        // it for a result.
        EXPECT_EQ(file, juce::File());
    }
}

//==============================================================================
TEST(EditorBridgeKits, ReplacingAChangedKitNeedsConfirmation)
{
    Rig rig;
    rig.writePreset("Drums", sampleKit());
    const auto id = rig.bridge->presets()[0]["id"].toString();
    auto open = parse(R"({"type":"openPreset"})");
    open.getDynamicObject()->setProperty("preset", id);

    // Learning is switched on as a probe: a refused replacement must leave it running, and an
    // accepted one must end it.
    EXPECT_EQ(rig.send(R"({"type":"learn","index":1})"), "");
    EXPECT_EQ(rig.send(R"({"type":"mix","index":0,"control":"pan","value":0.5})"), "");
    EXPECT_TRUE(rig.view().dirty);
    // Only the boolean true confirms. A missing flag, false, "yes" and 1 all lead to the question
    // again and not to the answer for an invalid command.
    for (const auto* confirmation :
         {"", R"(,"confirmed":false)", R"(,"confirmed":"yes")", R"(,"confirmed":1)"})
    {
        for (const auto* type : {"newKit", "openPreset"})
            EXPECT_EQ(rig.send(juce::String("{\"type\":\"") + type + "\"" + confirmation + "}"),
                      "Confirm replacement of the current kit first.")
                << type << confirmation;
        // Borrows the same fragment by completing it to an object, for example
        // {"v":0,"confirmed":1}, and taking the value out. For the empty fragment that value is
        // void, so the property is set to nothing.
        open.getDynamicObject()->setProperty(
            "confirmed",
            parse(juce::String("{\"v\":0") + confirmation + "}").getProperty("confirmed", juce::var()));
        EXPECT_EQ(rig.send(open), "Confirm replacement of the current kit first.");
    }
    EXPECT_TRUE(rig.calls.isEmpty()); // no file dialog before the user confirmed
    EXPECT_EQ((int)rig.bridge->snapshot()["learningPad"], 1);

    EXPECT_EQ(rig.send(R"({"type":"openPreset","confirmed":true})"), "");
    EXPECT_EQ(rig.calls, juce::StringArray("choose"));
    // Learning ends as soon as the confirmed command opens the picker, before any file has been
    // chosen.
    EXPECT_EQ((int)rig.bridge->snapshot()["learningPad"], -1);

    open.getDynamicObject()->setProperty("confirmed", true);
    EXPECT_EQ(rig.send(open), "");
    rig.processor->flushWorker();
    EXPECT_EQ(rig.view().kit.title, "Drums");
    EXPECT_FALSE(rig.view().dirty);

    // A clean kit with a generated candidate, or a resumable generation, still asks.
    rig.load(pendingKit());
    // Loading the state has left no unsaved change, so the question that follows comes from the
    // generation that could be resumed.
    EXPECT_TRUE(rig.view().canResume);
    EXPECT_EQ(rig.send(R"({"type":"newKit"})"), "Confirm replacement of the current kit first.");
    EXPECT_EQ(rig.send(R"({"type":"newKit","confirmed":true})"), "");
    rig.processor->flushWorker();
    EXPECT_EQ(rig.view().kit.title, "Untitled Kit");
    // The new kit is clean and has nothing to resume, so replacing it once more needs no
    // confirmation.
    EXPECT_EQ(rig.send(R"({"type":"newKit"})"), "");
}

// Replacing the kit asks first whenever it would lose something.
TEST(EditorViewRules, ReplacementNeedsConfirmation)
{
    using View = velto::EditorView;
    // Each case changes a single field of a default view, so every reason has to be enough by
    // itself. A new reason for asking belongs in this list.
    const std::pair<const char*, std::function<void(View&)>> cases[] = {
        {"a changed kit", [](View& v) { v.dirty = true; }},
        {"a running generation", [](View& v) { v.busy = true; }},
        {"a resumable generation", [](View& v) { v.canResume = true; }},
        {"a draft with a take", [](View& v) { v.draft.hasCandidate = true; }},
        {"a take waiting on its pad", [](View& v) { v.takeWaiting[6] = true; }},
    };
    EXPECT_FALSE(View().replacementNeedsConfirmation()) << "a clean idle kit";
    View draftWithoutTake;
    // An open pad editor alone holds nothing that would be lost; the question depends on whether
    // the draft has a candidate.
    draftWithoutTake.draft.id = "d";
    EXPECT_FALSE(draftWithoutTake.replacementNeedsConfirmation()) << "a draft without a take";
    for (const auto& [what, change] : cases)
    {
        View view;
        change(view);
        EXPECT_TRUE(view.replacementNeedsConfirmation()) << what;
    }
}

// A take that finished with the editor closed and waits for its pad shows on that pad, and a new kit (which
// lets it go) asks first.
TEST(EditorBridgeKits, AWaitingTakeShowsOnItsPadAndReplacingTheKitAsksFirst)
{
    Rig rig;
    rig.connect();
    ASSERT_TRUE(eventually([&] { return rig.view().credits.has_value(); })); // no other request in flight
    rig.processor->beginPadEdit(2, "closed window");
    // The gate holds the submission inside the fake service, so the editor can be released while
    // the generation is certainly still running. Otherwise a fast answer could arrive before the
    // release.
    rig.fake.closeGate();
    rig.processor->generatePreview("closed window", "glass", 2.0, velto::TrackType::SFX);
    ASSERT_TRUE(eventually([&] { return rig.fake.waitingAtGate == 1; }));
    rig.processor->releasePadEdit("closed window");
    rig.fake.openGate();
    ASSERT_TRUE(eventually([&] { return rig.view().draft.hasCandidate; }));
    // Opening another pad takes the draft away from the finished take, which then has to wait on
    // its own pad, the third.
    rig.processor->beginPadEdit(5, "another pad");
    rig.processor->flushWorker();

    const auto pads = rig.bridge->snapshot()["pads"];
    for (int pad = 0; pad < velto::numPads; ++pad)
        EXPECT_EQ((bool)pads[pad]["takeWaiting"], pad == 2) << pad;
    // Rules out the usual reason for the question, so the confirmation below can come only from
    // the waiting take.
    EXPECT_FALSE(rig.view().dirty);
    EXPECT_TRUE((bool)rig.bridge->snapshot()["replacementNeedsConfirmation"]) << "the page asks on this";
    EXPECT_EQ(rig.send(R"({"type":"newKit"})"), "Confirm replacement of the current kit first.");
    EXPECT_EQ(rig.send(R"({"type":"newKit","confirmed":true})"), "");
    rig.processor->flushWorker();
    EXPECT_FALSE((bool)rig.bridge->snapshot()["pads"][2]["takeWaiting"]);
    EXPECT_FALSE((bool)rig.bridge->snapshot()["replacementNeedsConfirmation"]);
}

TEST(EditorBridgeKits, TourEventsFollowTheTourAndNeedAReadyEditor)
{
    Rig rig;
    // Before "editorReady" even a well-formed tour event gets the answer for an invalid command.
    EXPECT_EQ(rig.send(R"({"type":"tourAnalytics","event":"started","replay":false})"), invalidRequest);
    EXPECT_EQ(rig.send(R"({"type":"editorReady"})"), "");
    // A second "editorReady" succeeds but is not reported again, as the count of one opening below
    // shows.
    EXPECT_EQ(rig.send(R"({"type":"editorReady"})"), "");

    // Events that do not fit the tour's state are answered with success and dropped: an end
    // without a start, a start while one is running and a second end. That leaves three starts,
    // ended by a dismissal, an abandonment and a completion.
    for (const auto* json :
         {R"({"type":"tourAnalytics","event":"completed","replay":false})", // not started
          R"({"type":"tourAnalytics","event":"started","replay":true})",
          R"({"type":"tourAnalytics","event":"started","replay":false})", // already running
          R"({"type":"tourAnalytics","event":"dismissed","replay":false})",
          R"({"type":"tourAnalytics","event":"dismissed","replay":false})",
          R"({"type":"tourAnalytics","event":"started","replay":false})",
          R"({"type":"tourAnalytics","event":"abandoned","replay":true})",
          R"({"type":"tourAnalytics","event":"started","replay":false})",
          R"({"type":"tourAnalytics","event":"completed","replay":true})"})
        EXPECT_EQ(rig.send(json), "") << json;

    const auto sent = rig.events();
    EXPECT_EQ(occurrences(sent, "\"velto_pads_editor_opened\""), 1);
    EXPECT_EQ(occurrences(sent, "\"velto_pads_tour_started\""), 3);
    EXPECT_EQ(occurrences(sent, "\"velto_pads_tour_dismissed\""), 1);
    EXPECT_EQ(occurrences(sent, "\"velto_pads_tour_completed\""), 1);
    // Each ending reports the replay flag given when its tour started, not its own.
    const auto properties = [&](const char* event) {
        return sent.fromFirstOccurrenceOf(event, false, false)
            .upToFirstOccurrenceOf("\"event\"", false, false);
    };
    // The dismissal was sent with replay false but belongs to a tour started with true; the
    // completion is the reverse case. Reporting the flags of the endings themselves would swap the
    // two.
    EXPECT_TRUE(properties("velto_pads_tour_dismissed").contains("replay"));
    EXPECT_TRUE(properties("velto_pads_tour_completed").contains("initial"));
}

TEST(EditorBridgeKits, UpdateLinksOpenOnlyWhatTheServiceOffers)
{
    Rig rig;
    // Set before the check is asked for. The two links start with the prefixes from the build
    // settings, and the rest is what the expected calls below repeat.
    rig.updateAnswer = R"({"update": {"version": "1.3.0", "requirements": "Linux", "downloadUrl": ")" +
                       juce::String(VELTO_DOWNLOAD_PREFIX) +
                       R"(velto-pads-1.3.0.pkg", "releaseNotesUrl": ")" +
                       juce::String(VELTO_RELEASE_NOTES_PREFIX) + R"(velto-pads-1-3-0"}})";
    EXPECT_EQ(rig.send(R"({"type":"checkForUpdates"})"), "");
    // Asking for a check only marks it as due, because the service has no thread here; the tick
    // fetches and reads the answer.
    rig.updates->tick();
    ASSERT_EQ(rig.updates->state().update.version, "1.3.0");
    EXPECT_EQ(rig.bridge->snapshot()["updates"]["version"].toString(), "1.3.0");

    // The address in the command must have no influence: the calls below show the one from the
    // service's answer.
    EXPECT_EQ(rig.send(R"({"type":"openUpdateDownload","downloadUrl":"https://elsewhere.example/x.pkg"})"),
              "");
    EXPECT_EQ(rig.send(R"({"type":"openUpdateNotes"})"), "");
    EXPECT_EQ(rig.calls,
              juce::StringArray("url " + juce::String(VELTO_DOWNLOAD_PREFIX) + "velto-pads-1.3.0.pkg",
                                "url " + juce::String(VELTO_RELEASE_NOTES_PREFIX) + "velto-pads-1-3-0"));
    EXPECT_EQ(rig.updates->state().error, "");
    // The links stay on the native side. The page learns the version and requests an opening
    // without ever holding the address.
    EXPECT_FALSE(juce::JSON::toString(rig.bridge->snapshot(), true).contains(VELTO_DOWNLOAD_PREFIX));

    rig.opens = false;
    EXPECT_EQ(rig.send(R"({"type":"openUpdateDownload"})"), "");
    // The failed opening is again reported through the update state and not through the command's
    // answer.
    EXPECT_NE(rig.updates->state().error, "");
}

TEST(EditorBridgeKits, ClosingTheEditorDiscardsTheDraftAndReleasesKeys)
{
    Rig rig;
    rig.load(sampleKit());
    EXPECT_EQ(rig.send(R"({"type":"beginPadEdit","draftId":"d1","index":1})"), "");
    // Held down on purpose: no "noteOff" follows, so closing the bridge has a pressed key to deal
    // with.
    EXPECT_EQ(rig.send(R"({"type":"noteOn","note":64})"), "");
    rig.processor->flushWorker();
    ASSERT_EQ(rig.view().draft.id, "d1");

    rig.bridge.reset();
    // Read without a flush, so the draft must be gone by the time the bridge's destructor returns.
    EXPECT_EQ(rig.view().draft.id, "");

    // The next editor is no longer a listener of the old one's keys.
    rig.makeBridge();
    EXPECT_EQ(rig.send(R"({"type":"noteOn","note":38})"), "");
    // Note 38 is the third pad's default. One trigger, not two, shows that the key reaches the pad
    // once through the new bridge.
    EXPECT_EQ(rig.processor->engine.pendingTriggers(2), 1);
}

TEST(EditorBridgeKits, ClosingTheEditorKeepsAPaidGeneration)
{
    Rig rig;
    rig.connect();
    // Opens the second pad under the given draft id and starts a generation for it. Each call adds
    // one paid submission, which the counts below depend on.
    const auto generating = [&](const char* draftId)
    {
        EXPECT_EQ(rig.send(juce::String(R"({"type":"beginPadEdit","index":1,"draftId":")") + draftId + "\"}"),
                  "");
        EXPECT_EQ(rig.send(juce::String(R"({"type":"generatePreview","trackType":"SFX","prompt":"glass",)") +
                           R"("seconds":3,"draftId":")" + draftId + "\"}"),
                  "");
    };

    // Running: the submission is held while the window closes; the result then waits in a resumed draft that
    // the next editor adopts for that pad.
    rig.fake.closeGate();
    generating("d1");
    // Closing the window is meaningful only once the submission is really under way, so the test
    // waits until it stands at the gate.
    ASSERT_TRUE(eventually([&] { return rig.fake.waitingAtGate.load() == 1; }));
    rig.bridge.reset();
    EXPECT_TRUE(rig.view().busy);
    rig.fake.openGate();
    ASSERT_TRUE(eventually([&] { return rig.view().status == "Sample ready to preview."; }))
        << rig.view().status;
    auto v = rig.view();
    EXPECT_EQ(v.draft.index, 1);
    EXPECT_TRUE(v.draft.hasCandidate);
    // The old id belonged to the closed window. The result sits in a draft with another id, which
    // the next editor takes over by opening the same pad under its own id.
    EXPECT_NE(v.draft.id, "d1");

    rig.makeBridge();
    EXPECT_EQ(rig.send(R"({"type":"beginPadEdit","draftId":"d2","index":1})"), "");
    rig.processor->flushWorker();
    v = rig.view();
    EXPECT_EQ(v.draft.id, "d2");
    EXPECT_TRUE(v.draft.hasCandidate);
    // Still one submission: adopting the result did not ask the service for a new one.
    EXPECT_EQ(rig.fake.submissions.load(), 1);
    // Clears the candidate out of the way, so the second half of the test starts without a draft.
    EXPECT_EQ(rig.send(R"({"type":"discardPadEdit","draftId":"d2"})"), "");

    // Resumable after a failed poll: it stays resumable when the window closes, and Resume in the next editor
    // collects it without paying again.
    rig.fake.pollStatus = 500;
    // Polls now fail although the submission was accepted, which gives a job that has been paid
    // for but not collected.
    generating("d3");
    ASSERT_TRUE(eventually([&] { return rig.view().canResume; })) << rig.view().status;
    rig.bridge.reset();
    EXPECT_TRUE(rig.view().canResume);
    EXPECT_EQ(rig.view().generationPad, 1);

    rig.fake.pollStatus = 0;
    rig.makeBridge();
    EXPECT_EQ(rig.send(R"({"type":"resume"})"), "");
    ASSERT_TRUE(eventually([&] { return rig.view().status == "Sample ready to preview."; }))
        << rig.view().status;
    EXPECT_EQ(rig.view().draft.index, 1);
    // One submission each for "d1" and "d3"; resuming the second collected its result and added
    // none.
    EXPECT_EQ(rig.fake.submissions.load(), 2);
}

//==============================================================================
// Where dropped files go is decided here: the page reports only where they landed (the open pad editor, one
// pad, or the pads view).
TEST(EditorBridgeDrops, TheNativeSideDecidesWhatADropDoes)
{
    struct Case
    {
        const char* name;
        int files;
        const char* landing; // the placeDrop fields besides dropId
        juce::String answer;
        std::function<void(Rig&)> effect;
    };
    // Pads 1 and 2 hold samples, a generation runs for pad 3, and pad 2's editor is open as "d1" where a case
    // names it.
    const auto loadedOnto = [](int pad, const char* file)
    {
        // Captures by value because the callback outlives this call. The pointer refers to a
        // string literal, so copying it is enough.
        return [pad, file](Rig& r)
        {
            r.processor->flushWorker();
            EXPECT_EQ(r.view().kit.pads[(size_t)pad].sound().sourceFile, file) << r.view().status;
            EXPECT_TRUE(r.sent.isEmpty()) << r.sent.joinIntoString(" ");
        };
    };
    const Case cases[] = {
        {"one file on a pad with a sample waits there and opens its editor", 1, R"("index":1)", "",
         [](Rig& r)
         {
             r.processor->flushWorker();
             EXPECT_EQ(r.view().kit.pads[1].title, "Pad 2") << "nothing replaced before a save";
             // Both outcomes are accepted: the take may still be waiting on the pad, or may
             // already be held by a draft. Either way the pad's saved sample is untouched.
             EXPECT_TRUE(r.view().takeWaiting[1] || r.view().draft.sourceFile == "drop-0.wav")
                 << r.view().status;
             EXPECT_EQ(r.sent, juce::StringArray("openPadEditor {\"index\": 1}"));
         }},
        {"one file on an empty pad loads there", 1, R"("index":5)", "", loadedOnto(5, "drop-0.wav")},
        {"one file on the pads view loads onto the first free pad, past the one generated for", 1, "", "",
         loadedOnto(3, "drop-0.wav")},
        {"several files on a pad fill the free pads in order", 2, R"("index":1)", "",
         [](Rig& r)
         {
             // The first two pads hold samples and the third is reserved by the running
             // generation, so the files go to the fourth and fifth. The pad they were dropped on
             // is used only as a place, not as a target.
             r.processor->flushWorker();
             EXPECT_EQ(r.view().kit.pads[3].sound().sourceFile, "drop-0.wav") << r.view().status;
             EXPECT_EQ(r.view().kit.pads[4].sound().sourceFile, "drop-1.wav");
             EXPECT_EQ(r.view().kit.pads[1].sound().sourceFile, "");
         }},
        {"one file on the open pad editor becomes its candidate", 1, R"("index":1,"draftId":"d1")", "",
         [](Rig& r)
         {
             r.processor->flushWorker();
             EXPECT_EQ(r.view().draft.sourceFile, "drop-0.wav") << r.view().status;
             EXPECT_TRUE(r.sent.isEmpty());
         }},
        {"a pad editor that closed",
         1,
         R"("index":1,"draftId":"d9")",
         "This pad editor has closed. Open the pad again to load a file.",
         {}},
        {"several files on the pad editor",
         2,
         R"("index":1,"draftId":"d1")",
         "Drop one file on the pad editor.",
         {}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        Rig rig;
        auto kit = sampleKit();
        // Empties the third pad onwards, layers and title, so six pads have no sample; the pending
        // generation set below then claims the first of them.
        for (int pad = 2; pad < velto::numPads; ++pad)
        {
            kit.pads[(size_t)pad].layers.clear();
            kit.pads[(size_t)pad].title = {};
        }
        velto::test::onePending(kit).pad = 2;
        velto::test::onePending(kit).id = repeat("ab", 32);
        velto::test::onePending(kit).settings.prompt = "a long pad";
        rig.load(kit);
        ASSERT_TRUE(rig.view().populated[1]) << rig.view().status;
        ASSERT_EQ(rig.view().generationPad, 2);
        // The case with "d9" opens the editor as "d1" too. It therefore tests an id that does not
        // match the open draft, and not the absence of a draft.
        if (juce::String(c.landing).contains("draftId"))
            beginEdit(rig, 1);
        rig.processor->flushWorker();
        juce::Array<juce::File> files;
        for (int i = 0; i < c.files; ++i)
        {
            files.add(rig.folder.dir.getChildFile("drop-" + juce::String(i) + ".wav"));
            const auto wav = constantWav(0.25f, 4800);
            ASSERT_TRUE(files.getLast().replaceWithData(wav.getData(), wav.getSize()));
        }
        // A drop takes two steps: the native side keeps the files and announces them to the page
        // with an id, and the page answers with where they landed. The announcement is cleared so
        // that only events caused by placing remain in the log.
        const auto dropId = rig.bridge->filesDropped(files);
        ASSERT_EQ(rig.sent.size(), 1);
        EXPECT_TRUE(rig.sent[0].startsWith("filesDropped")) << rig.sent[0];
        rig.sent.clear();
        const auto landing = juce::String(c.landing);
        const auto command = "{\"type\":\"placeDrop\",\"dropId\":" + juce::String(dropId) +
                             (landing.isEmpty() ? "" : "," + landing) + "}";
        rig.world(); // the services settle on their first pass
        const auto before = rig.world();
        EXPECT_EQ(rig.send(command), c.answer);
        if (c.answer.isNotEmpty())
        {
            // A refused placement must leave the kit, the drafts and the window calls as they
            // were.
            EXPECT_EQ(rig.world(), before);
        }
        if (c.effect)
            c.effect(rig);
        // A drop is placed once.
        EXPECT_EQ(rig.send(command), "Those files are no longer available. Drop them again.");
    }

    // Every pad has a sample: a file on the pads view is refused, and nothing changes.
    Rig rig;
    rig.load(sampleKit());
    const auto file = rig.folder.dir.getChildFile("full.wav");
    const auto wav = constantWav(0.25f, 4800);
    ASSERT_TRUE(file.replaceWithData(wav.getData(), wav.getSize()));
    const auto dropId = rig.bridge->filesDropped({file});
    rig.world();
    // The first world() before it lets the services settle, so the two results differ only if the
    // refused drop changed something.
    const auto before = rig.world();
    EXPECT_EQ(rig.send("{\"type\":\"placeDrop\",\"dropId\":" + juce::String(dropId) + "}"),
              "Every pad has a sample. Drop the file on a pad to replace its sample.");
    EXPECT_EQ(rig.world(), before);
}

} // namespace

//==============================================================================
// The contract with the page: the bridge's real output for a set of scenarios goes to a folder in the build
// tree, where the page's tests parse every file with their schemas; the page's example commands come the
// other way and must all be accepted here. A field renamed, retyped or dropped on either side fails one of
// them.

void writeContract(const juce::String& name, const juce::var& value)
{
    const juce::File folder(VELTO_CONTRACT_DIR);
    // The assertion ends only this helper, but it still marks the calling test as failed. Files
    // from an earlier run are overwritten by the next step.
    ASSERT_TRUE(folder.createDirectory().wasOk());
    ASSERT_TRUE(folder.getChildFile(name + ".json").replaceWithText(juce::JSON::toString(value, true)));
}

TEST(BridgeContract, WritesTheBridgesOutputForThePagesSchemas)
{
    {
        // A rig of its own gives the state of an untouched kit. Its scope closes it before the
        // main rig is built.
        Rig rig;
        writeContract("state-empty-kit", rig.bridge->snapshot());
        writeContract("meters", rig.bridge->meters());
    }

    Rig rig;
    // Connected first, so the full state carries real credits and a generation can be started
    // later.
    rig.connect();
    auto kit = sampleKit();
    kit.description = "Eight dry hits";
    const auto preset = rig.writePreset("Drums", kit);
    // Loading the file makes it the current preset, so the list written below contains an entry
    // marked as current.
    rig.processor->loadPreset(preset);
    rig.processor->flushWorker();
    const auto presets = rig.bridge->presets();
    writeContract("presets", presets);
    // The full kit's small waveforms, all sent once, then none until a sample changes.
    const auto overviews = rig.bridge->takePadOverviews();
    EXPECT_EQ(overviews["pads"].size(), velto::numPads);
    EXPECT_TRUE(rig.bridge->takePadOverviews().isVoid());
    writeContract("pad-overviews", overviews);
    rig.bridge->resendPadOverviews();
    EXPECT_EQ(rig.bridge->takePadOverviews()["pads"].size(), velto::numPads)
        << "a page loaded again gets them all";

    // A full kit, a draft open on pad 3 and its generation under way.
    rig.processor->beginPadEdit(2, "contract-draft");
    rig.processor->flushWorker();
    // With the gate closed the generation cannot finish, so the snapshot is certain to show the
    // busy state. It is opened again once the files that need that state are written.
    rig.fake.closeGate();
    rig.processor->generatePreview("contract-draft", "glass", 2.0, velto::TrackType::SFX);
    ASSERT_TRUE(eventually([&] { return rig.fake.waitingAtGate == 1; }));
    const auto generating = rig.bridge->snapshot();
    EXPECT_TRUE((bool)generating["busy"]);
    EXPECT_EQ(generating["draft"]["id"].toString(), "contract-draft");
    writeContract("state-full-kit-generating", generating);
    writeContract("waveform", rig.bridge->waveform("contract-draft", false));
    rig.fake.openGate();

    std::promise<juce::var> samples;
    rig.bridge->presetSamples(presets[0]["id"].toString(),
                              [&](juce::var value) { samples.set_value(value); });
    const auto listed = samples.get_future().get();
    EXPECT_EQ(listed["samples"].size(), velto::numPads);
    writeContract("preset-samples", listed);
    // Built from the view function directly, because a preset that can be read gives no failure to
    // record.
    writeContract("preset-samples-failure",
                  velto::views::presetSamples(juce::Result::fail("Could not read this preset."), {}));

    std::promise<juce::var> storage;
    rig.processor->readExportStorage([&](const auto& measured)
                                     { storage.set_value(velto::views::exportStorage(measured)); });
    writeContract("export-storage", storage.get_future().get());
    // The arguments are the learning pad, the pad that already plays the note, and the note, as
    // the clash test above spells them out.
    writeContract("learn-clash", velto::views::learnClash(3, 1, 37));

    // A file dropped on a pad with a sample: the page is asked to open that pad's editor.
    {
        const auto dropped = rig.folder.dir.getChildFile("contract-drop.wav");
        const auto wav = constantWav(0.25f, 4800);
        ASSERT_TRUE(dropped.replaceWithData(wav.getData(), wav.getSize()));
        const auto dropId = rig.bridge->filesDropped({dropped});
        // Removes the announcement that dropping sent, so the single event left is the request to
        // open the editor.
        rig.sent.clear();
        EXPECT_EQ(rig.send("{\"type\":\"placeDrop\",\"dropId\":" + juce::String(dropId) + ",\"index\":4}"),
                  "");
        ASSERT_EQ(rig.sent.size(), 1);
        // The log entry is the event name, a space and the payload; the part after the first space
        // is the JSON the page's schema has to accept.
        writeContract("open-pad-editor",
                      juce::JSON::parse(rig.sent[0].fromFirstOccurrenceOf(" ", false, false)));
        rig.processor->flushWorker();
    }
}

TEST(BridgeContract, EveryExampleCommandOfThePageIsAccepted)
{
    // The list comes from the page's side, so the test fails clearly if it is missing, is no array
    // or is empty. An empty list would otherwise pass the loop without checking anything.
    const juce::File examples(VELTO_PAGE_EXAMPLE_COMMANDS);
    ASSERT_TRUE(examples.existsAsFile()) << examples.getFullPathName();
    const auto commands = parse(examples.loadFileAsString());
    ASSERT_TRUE(commands.isArray());
    ASSERT_GT(commands.size(), 0);

    Rig rig;
    rig.writePreset("Drums", sampleKit());
    // Lists the presets once, as an id counts only after a listing.
    rig.bridge->presets();
    juce::StringArray types;
    for (const auto& command : *commands.getArray())
    {
        const auto type = command["type"].toString();
        types.addIfNotAlreadyThere(type);
        // A command may still fail with a message of its own, since an example can name a preset
        // or draft that does not exist here. Only a refusal of its shape counts as a break of the
        // contract.
        EXPECT_NE(rig.send(command), invalidRequest) << juce::JSON::toString(command, true);
        rig.processor->flushWorker();
    }
    // Checks the other direction: a command known to the bridge but absent from the page's
    // examples fails here, so the examples have to grow along with the command table.
    for (const auto& type : velto::EditorBridge::commandTypes())
        EXPECT_TRUE(types.contains(type)) << type << " has no example command in the page";
}
