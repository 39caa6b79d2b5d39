// A producer's whole session in the real editor: the processor and its editor in this process (a script can
// only reach a web view of this process), the page from the embedded archive in the real web view helper, the
// local service emulator over HTTP and the private keyring of the test script. The page is driven through its
// own controls, found by their accessible names, and through real pointer input where the gesture matters.

#include "EditorTestSupport.h"
#include "ScreenGrab.h"
#include "StabilityEmulator.h"
#include "TestKit.h"
#include "TestProcessor.h"
#include "TestWav.h"
#include "bridge/EditorViews.h"
#include "editor/PluginEditor.h"
#include "model/Kit.h"
#include "processor/PluginProcessor.h"
#include "services/Credentials.h"
#include "storage/KitCodec.h"
#include "storage/SampleImport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <memory>
#include <thread>
#include <vector>

namespace
{

using velto::test::Child;
using velto::test::displayAvailable;
using velto::test::pumpUntil;
using velto::test::Screen;

// The emulator is told to accept this key, the X keyboard types it into the settings field, and
// the keyring must hand the same text back.
const juce::String apiKey = "journey-test-key";
// Finds the page's controls by their accessible names, and sets field values the way typing does (React reads
// the element's own value setter and the input event).
const char* const pageHelpers = R"((() => {
  const text = (el) => (el?.textContent ?? "").replace(/\s+/g, " ").trim();
  const visible = (el) => el != null && el.getClientRects().length > 0;
  const all = (selector, root = document) => Array.from(root.querySelectorAll(selector));
  const named = (name, root = document) =>
    all("[aria-label]", root).find((el) => el.getAttribute("aria-label") === name && visible(el)) ?? null;
  const button = (name, root = document) =>
    all("button", root).find((el) => visible(el) && (el.getAttribute("aria-label") === name || text(el) === name)) ??
    null;
  const field = (name, root = document) =>
    all("label", root).find((el) => text(el.querySelector("span")) === name)?.querySelector("input, textarea, select") ??
    null;
  const check = (name, root = document) =>
    all("label", root).find((el) => text(el) === name)?.querySelector("input[type=checkbox]") ?? null;
  const dialog = (title) =>
    all("[role=dialog]").find((el) => text(document.getElementById(el.getAttribute("aria-labelledby"))) === title) ??
    null;
  const setValue = (el, value) => {
    if (el == null || el.disabled) return false;
    const type =
      el instanceof HTMLTextAreaElement ? HTMLTextAreaElement : el instanceof HTMLSelectElement ? HTMLSelectElement : HTMLInputElement;
    Object.getOwnPropertyDescriptor(type.prototype, "value").set.call(el, String(value));
    el.dispatchEvent(new Event(el instanceof HTMLSelectElement ? "change" : "input", { bubbles: true }));
    return true;
  };
  const press = (el) => {
    if (el == null || el.disabled) return false;
    el.click();
    return true;
  };
  const rect = (el) => {
    if (el == null) return null;
    const r = el.getBoundingClientRect();
    return { x: r.x, y: r.y, width: r.width, height: r.height };
  };
  const pad = (n) => document.querySelector(`section[aria-label="Pad ${n} editor"]`);
  const padButton = (n) =>
    all("button[aria-label]").find((el) => el.getAttribute("aria-label").startsWith(`Play pad ${n}:`)) ?? null;
  const header = () => document.querySelector("main > header");
  return { text, visible, all, named, button, field, check, dialog, setValue, press, rect, pad, padButton, header, marks: {} };
})())";

class Journey : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (!displayAvailable())
            GTEST_SKIP() << "No X display: run the tests through scripts/with-display.sh.";
        if (std::getenv("VELTO_PRIVATE_KEYRING") == nullptr)
            GTEST_SKIP() << "Not inside the private keyring of scripts/with-keyring.sh; skipped so that the "
                            "user's own keyring is never touched.";
        ASSERT_TRUE(velto::removeKey().wasOk()) << "the journey starts without a stored key";
        for (const auto& old : juce::File(VELTO_SCREENSHOT_DIR)
                                   .findChildFiles(juce::File::findFiles, false, shotPrefix + "-*.png"))
            old.deleteFile();

        emulator.addKey(apiKey);
        ASSERT_TRUE(emulator.start());
        const auto base = emulator.baseUrl();
        auto hold = resultsHeld;
        auto held = heldPolls;
        processor = std::make_unique<VeltoPadsProcessor>(
            [base, hold, held](const juce::String& path, const juce::String& method,
                               const juce::String& headers, const juce::MemoryBlock& body,
                               const velto::HttpCancelled& cancelled)
            {
                // While held, the service is still working on every job: result polls are answered as the
                // service answers a job in progress, without reaching the emulator.
                if (hold->load() && path.startsWith(velto::StabilityClient::resultsPathPrefix))
                {
                    ++*held;
                    return velto::HttpResponse{202, {}};
                }
                return velto::StabilityClient::requestWithBase(base, path, method, headers, body, cancelled);
            },
            true, std::future<juce::String>(), folder.dir, nullptr);

        // This user has seen the first-open tour, whose overlay would take the presses.
        processor->claimProductTour([](bool) {});
        processor->flushWorker();
        processor->prepareToPlay(velto::test::deviceRate, velto::test::deviceBlock);
        device = std::make_unique<velto::test::AudioDevice>(*processor);
        device->start();
    }

    void TearDown() override
    {
        // The device plays from a reference to the processor and has to be stopped before
        // processor.reset(). It is null when SetUp() was skipped.
        if (device != nullptr)
            device->stop();
        // JUCE requires an editor to be gone before its processor is destroyed.
        closeEditor();
        processor.reset();
        // The preset goes to the editor's own preset directory rather than a path built from the
        // temporary folder, so it is deleted by hand. The member stays a default File until the
        // save step sets it, which covers tests that end earlier.
        if (presetFile != juce::File())
            presetFile.deleteFile();
        // The same guard as in SetUp(): after a skip this still runs, and must leave the user's
        // keyring alone.
        if (std::getenv("VELTO_PRIVATE_KEYRING") != nullptr)
            velto::removeKey();
    }

    // Opens the editor as a host does, in a window where it shares no screen area with the drop target.
    void openEditor()
    {
        // The caller owns the returned editor; closeEditor() deletes it.
        editor = dynamic_cast<VeltoPadsEditor*>(processor->createEditorIfNeeded());
        ASSERT_NE(editor, nullptr);
        editor->setTopLeftPosition(0, 360);
        // No style flags: a bare window of its own, without a title bar to shift the content from
        // the position just set.
        editor->addToDesktop(0);
        editor->setVisible(true);
        // evaluate() returns JSON, so a string comes back with its quotes: the page's ready state
        // reads "ready" including the quote marks.
        ASSERT_TRUE(pumpUntil([&] { return evaluate("document.body.dataset.veltoState") == "\"ready\""; }))
            << evaluate("document.body.dataset.veltoState");
        // Installed anew for each editor, since a new page starts with an empty window object, and
        // only once the page is ready. The trailing "true" gives the script a plain answer in
        // place of an object full of functions.
        ASSERT_EQ(evaluate("window.__j = " + juce::String(pageHelpers) + "; true"), "true");
    }

    // Closes it as a host does: the processor forgets its editor, then the window goes.
    void closeEditor()
    {
        // TearDown() calls this whether or not the test has closed the editor itself; the pointer
        // is cleared below so that a second call does nothing.
        if (editor == nullptr)
            return;
        processor->editorBeingDeleted(editor);
        delete editor;
        editor = nullptr;
    }

    // Runs a script in the open page and returns its result as JSON text: true, 25.5, or a string
    // in quotes. There must be an editor, as the pointer is not checked.
    juce::String evaluate(const juce::String& script)
    {
        return velto::test::evaluateScript(editor->getBrowser(), script);
    }

    // fromString() takes bare numbers and strings as well as objects and arrays, which the callers
    // need for single attribute values.
    juce::var value(const juce::String& script) { return juce::JSON::fromString(evaluate(script)); }

    // A native function called as the page calls it, with its answer whenever it comes.
    juce::var callNative(const juce::String& name, const juce::Array<juce::var>& arguments)
    {
        // Shared with the callback, so an answer that comes after the wait has given up still has
        // somewhere to go. The optional tells "no answer yet" from an answer that is itself void.
        auto answer = std::make_shared<std::optional<juce::var>>();
        editor->invokeNativeFunction(name, arguments, [answer](juce::var result) { *answer = result; });
        EXPECT_TRUE(pumpUntil([&] { return answer->has_value(); })) << name;
        // After a timeout the failure is recorded and the caller gets a void var, so the test goes
        // on to its own checks.
        return answer->value_or(juce::var());
    }

    // Waits until a script of the page answers true.
    bool pageShows(const juce::String& condition)
    {
        // The double negation turns any result into true or false, so an expression that yields an
        // element asks whether it exists. Conditions that read a property of an element test the
        // element first with &&.
        return pumpUntil([&] { return evaluate("!!(" + condition + ")") == "true"; });
    }

    // False when the element is missing or disabled. It is a scripted click, which sends no
    // pointerdown or mousedown; controls that act on those need real input or an event of their
    // own.
    bool press(const juce::String& element) { return evaluate("__j.press(" + element + ")") == "true"; }

    bool setField(const juce::String& element, const juce::var& text)
    {
        // JSON::toString() makes the value a valid script literal, with quotes and escapes for
        // text and none for a number: 4 goes in as 4 and the helper turns it into "4".
        return evaluate("__j.setValue(" + element + ", " + juce::JSON::toString(text) + ")") == "true";
    }

    // An element's box on the screen.
    juce::Rectangle<int> screenBox(const juce::String& element)
    {
        const auto box = value("__j.rect(" + element + ")");
        // The helper answers null for a missing element, which becomes an empty rectangle here.
        if (!box.isObject())
            return {};
        // Only the corner is converted; width and height are taken over as they are, so this
        // relies on one page pixel being one unit of the editor.
        const auto topLeft = editor->getBrowser().localPointToGlobal(
            juce::Point<float>((float)(double)box["x"], (float)(double)box["y"]));
        return juce::Rectangle<float>(topLeft.x, topLeft.y, (float)(double)box["width"],
                                      (float)(double)box["height"])
            .toNearestInt();
    }

    // Waits for two animation frames: the page has drawn what the last change asked for.
    void waitForFrames()
    {
        evaluate("__j.marks.painted = false; requestAnimationFrame(() => requestAnimationFrame(() => "
                 "(__j.marks.painted = true))); true");
        pumpUntil([&] { return evaluate("__j.marks.painted") == "true"; });
    }

    // An element's box on the screen once the page stops moving it (a panel slides in as it opens).
    juce::Rectangle<int> settledBox(const juce::String& element)
    {
        auto box = screenBox(element);
        juce::Rectangle<int> last;
        pumpUntil(
            [&]
            {
                last = box;
                waitForFrames();
                box = screenBox(element);
                return !box.isEmpty() && box == last;
            });
        return box;
    }

    // The pads of the processor's state as a host saves it: the editor's view of the kit carries no sample
    // bytes.
    static velto::Kit savedKit(VeltoPadsProcessor& from)
    {
        juce::MemoryBlock state;
        from.getStateInformation(state);
        velto::Kit kit;
        EXPECT_TRUE(velto::decodeKit(state.getData(), state.getSize(), kit, nullptr).wasOk());
        return kit;
    }

    // Moves the real pointer onto an element until the page reports it there: nothing orders the page's
    // layout after the view's mapping on screen.
    bool pointAt(const juce::String& element, juce::Point<int> onScreen)
    {
        // The mark is cleared before the listener is added, so a move over an earlier element
        // cannot count for this one. The listener removes itself after its first event.
        if (evaluate(
                "(() => { const el = " + element +
                "; if (el == null) return false; __j.marks.over = false; el.addEventListener('pointermove', "
                "() => (__j.marks.over = true), { once: true }); return true; })()") != "true")
            return false;
        // Each retry shifts the pointer by one pixel, x, x+1, x and so on, because setting it to
        // where it already is would give the page no move event. It may therefore end up one pixel
        // to the right of the point asked for.
        int nudge = 0;
        return pumpUntil(
            [&]
            {
                screen.move(onScreen + juce::Point<int>(nudge++ % 2, 0));
                return evaluate("__j.marks.over") == "true";
            });
    }

    // Drags a trim handle of the sample preview `waveform` (drawn on `surface`, `total` frames long) with the
    // real pointer: press on it, move, let go. The handle follows the pointer while the button is held.
    void trim(const juce::String& waveform, const juce::String& handle, juce::Rectangle<int> surface,
              int fromX, int toX, int total)
    {
        const auto element = "__j.named('" + handle + "', " + waveform + ")";
        const int y = surface.getCentreY();
        ASSERT_TRUE(pointAt(element, {fromX, y})) << handle;
        const auto before = evaluate(element + ".getAttribute('aria-valuenow')");
        screen.button(true);
        for (int step = 1; step <= 10; ++step)
            screen.move({fromX + (toX - fromX) * step / 10, y});
        const auto expected = (int)std::lround((double)(toX - surface.getX()) / surface.getWidth() * total);
        EXPECT_TRUE(pumpUntil(
            [&]
            {
                const auto now =
                    evaluate(element + ".getAttribute('aria-valuenow')").unquoted().getIntValue();
                return std::abs(now - expected) <= total / 100;
            }))
            << handle << " stayed at " << before;
        screen.button(false);
    }

    // The frame the handle named `handle` of `waveform` stands at.
    juce::int64 handleFrame(const juce::String& waveform, const juce::String& handle)
    {
        return evaluate("__j.named('" + handle + "', " + waveform + ").getAttribute('aria-valuenow')")
            .unquoted()
            .getLargeIntValue();
    }

    // Presses Play on `waveform`'s player and waits until its position moves, as it does while the audio
    // thread plays.
    void playUntilThePositionMoves(const juce::String& waveform)
    {
        ASSERT_TRUE(press("__j.named('Play preview', " + waveform + ")"));
        ASSERT_TRUE(pageShows("__j.named('Pause preview', " + waveform + ")"));
        const auto position = [&]
        {
            return value("Number(__j.named('Preview position', " + waveform +
                         ").getAttribute('aria-valuenow'))")
                .toString()
                .getIntValue();
        };
        int first = 0;
        ASSERT_TRUE(pumpUntil([&] { return (first = position()) > 0; }));
        ASSERT_TRUE(pumpUntil([&] { return position() > first; })) << "the position moves while it plays";
    }

    // Writes what the screen shows of the editor (and `extra`) to the build folder's screenshots.
    void screenshot(const juce::String& name, juce::Rectangle<int> extra = {}, bool animated = false)
    {
        waitForFrames();
        auto area = editor->getScreenBounds();
        if (!extra.isEmpty())
            area = area.getUnion(extra);
        const auto image = velto::test::settledGrab(screen, area, animated);
        const auto file =
            juce::File(VELTO_SCREENSHOT_DIR)
                .getChildFile(shotPrefix + juce::String::formatted("-%02d-", ++shots) + name + ".png");
        EXPECT_TRUE(velto::writePng(image, file)) << file.getFullPathName();
    }

    velto::test::TempFolder folder;
    velto::test::StabilityEmulator emulator;
    const velto::test::ScopedEnvironment noAnalytics{"VELTO_ANALYTICS_DISABLED", "1"};
    const velto::test::ScopedEnvironment noUpdates{"VELTO_UPDATES_DISABLED", "1"};
    std::shared_ptr<std::atomic<bool>> resultsHeld = std::make_shared<std::atomic<bool>>(false);
    std::shared_ptr<std::atomic<int>> heldPolls = std::make_shared<std::atomic<int>>(0);
    std::unique_ptr<VeltoPadsProcessor> processor;
    std::unique_ptr<velto::test::AudioDevice> device;
    VeltoPadsEditor* editor = nullptr;
    Screen screen;
    juce::File presetFile;
    // The screenshots' names start with it; each test's own are replaced by its next run.
    juce::String shotPrefix = "journey";
    int shots = 0;
};

// Page expressions used by more than one step.
const juce::String settingsPanel = "__j.dialog('Settings')";
// These strings are script text, not elements: each use looks the element up again, so they stay
// valid when the page redraws or a new editor opens. The page counts pads from 1, while the
// processor's arrays count from 0, so this is pads[0].
const juce::String padEditor = "__j.pad(1)";
const juce::String preview = "__j.named('Sample preview', __j.pad(1))";

TEST_F(Journey, AProducersSessionInTheRealEditor)
{
    ASSERT_TRUE(screen.isOpen());
    openEditor();
    ASSERT_FALSE(HasFatalFailure());
    screenshot("opened");

    //==========================================================================================================
    // Connect a key through the settings panel, saved in the keyring.
    ASSERT_TRUE(press("__j.named('Settings')"));
    ASSERT_TRUE(pageShows("__j.field('Stability API key', " + settingsPanel + ")"));
    // Typed with the real keyboard into the field the real pointer clicked. The page had the keyboard once
    // and lost it to another part of the window (as when a host control takes it): the click must bring it
    // back.
    const auto keyField = "__j.field('Stability API key', " + settingsPanel + ")";
    ASSERT_TRUE(pointAt(keyField, screenBox(keyField).getCentre()));
    screen.button(true);
    screen.button(false);
    ASSERT_TRUE(pageShows("document.hasFocus() && document.activeElement === " + keyField));
    juce::Component::unfocusAllComponents();
    ASSERT_TRUE(pageShows("!document.hasFocus()"));
    screen.button(true);
    screen.button(false);
    ASSERT_TRUE(pageShows("document.hasFocus() && document.activeElement === " + keyField));
    screen.type(apiKey.toStdString());
    ASSERT_TRUE(pageShows(keyField + ".value === " + juce::JSON::toString(apiKey)))
        << evaluate(keyField + ".value");
    if (evaluate("__j.check('Save securely in keyring', " + settingsPanel + ").checked") != "true")
    {
        ASSERT_TRUE(press("__j.check('Save securely in keyring', " + settingsPanel + ")"));
    }
    EXPECT_EQ(evaluate("__j.check('Save securely in keyring', " + settingsPanel + ").checked"), "true");
    ASSERT_TRUE(press("__j.button('Connect', " + settingsPanel + ")"));
    ASSERT_TRUE(pageShows("__j.text(" + settingsPanel + ").includes('Connected') && " + settingsPanel +
                          ".querySelector('.balance-value')"))
        << processor->view().status;
    EXPECT_EQ(processor->view().status, "Connected. Key saved in keyring.");
    EXPECT_EQ(velto::loadKey(), apiKey);
    // The keyring is shared with every plug-in instance the other tests start; none of them should adopt it.
    ASSERT_TRUE(velto::removeKey().wasOk());
    EXPECT_EQ(evaluate("__j.text(" + settingsPanel + ".querySelector('.balance-value'))"), "\"25.5\"");
    screenshot("connected");
    ASSERT_TRUE(press("__j.named('Close', " + settingsPanel + ")"));
    ASSERT_TRUE(pageShows("!" + settingsPanel));

    //==========================================================================================================
    // Open pad 1: an empty pad opens on Generate. Generate a take; the service answers "in progress" twice.
    ASSERT_TRUE(press("__j.named('Pad 1 settings')"));
    ASSERT_TRUE(pageShows("__j.field('Prompt', " + padEditor + ") && !__j.field('Prompt', " + padEditor +
                          ").disabled"));
    ASSERT_TRUE(setField("__j.field('Prompt', " + padEditor + ")", "warm analog chord stab"));
    ASSERT_TRUE(setField("__j.field('Sample type', " + padEditor + ")", "Music"));
    ASSERT_TRUE(setField("__j.field('Duration', " + padEditor + ")", 4));
    emulator.setPendingPolls(2);
    // The page's own clock from the press to the first frame drawn with the waveform in it.
    ASSERT_EQ(evaluate(R"((() => {
  const marks = __j.marks;
  marks.waveShown = 0;
  const seen = () => {
    if (marks.waveShown !== 0 || !document.querySelector('section[aria-label="Pad 1 editor"] .wave-drawing')) return;
    observer.disconnect();
    requestAnimationFrame(() => (marks.waveShown = performance.now()));
  };
  const observer = new MutationObserver(seen);
  observer.observe(document.body, { childList: true, subtree: true });
  marks.pressed = performance.now();
  return __j.press(__j.button('Generate', __j.pad(1)));
})())"),
              "true");
    const auto pressed = juce::Time::getMillisecondCounterHiRes();
    ASSERT_TRUE(pageShows("__j.text(" + padEditor + ").includes('Generating...')"));
    screenshot("generating", {}, true);
    double arrived = 0.0;
    ASSERT_TRUE(pumpUntil(
        [&]
        {
            if (arrived == 0.0 && processor->view().draft.hasCandidate)
                arrived = juce::Time::getMillisecondCounterHiRes();
            return evaluate("__j.marks.waveShown > 0") == "true";
        }))
        << processor->view().status;
    const double pageMs = (double)value("__j.marks.waveShown - __j.marks.pressed");
    std::printf("[ figures  ] Generate pressed to waveform shown (2 polls answered 'in progress', 2 s poll "
                "spacing): %.0f ms on the page's clock; result in the processor after %.0f ms\n",
                pageMs, arrived - pressed);
    EXPECT_EQ(emulator.submissionCount(), 1);
    EXPECT_EQ(processor->view().status, "Sample ready to preview.");
    const auto take =
        value(preview + ".querySelector('[aria-label=\"Trim end\"]').getAttribute('aria-valuenow')");
    const int total = (int)take.toString().getIntValue();
    EXPECT_EQ(total, 4 * 44100) << "the take's frames";

    //==========================================================================================================
    // Play the take: the page follows the preview as the audio thread plays it.
    playUntilThePositionMoves(preview);
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_TRUE((bool)velto::views::preview(processor->previewState())["playing"]);
    EXPECT_EQ(velto::views::preview(processor->previewState())["source"].toString(), "generated");
    screenshot("preview-playing", {}, true);
    // It plays to the end of the take and stops there.
    ASSERT_TRUE(pageShows("__j.named('Play preview', " + preview + ")"));
    EXPECT_FALSE((bool)velto::views::preview(processor->previewState())["playing"]);

    //==========================================================================================================
    // Trim both ends with the real pointer: press on a handle, drag it, let go.
    const auto surface = screenBox(preview + ".querySelector('.wave-surface')");
    ASSERT_FALSE(surface.isEmpty());
    const int startX = surface.getX() + surface.getWidth() * 15 / 100;
    const int endX = surface.getX() + surface.getWidth() * 60 / 100;
    trim(preview, "Trim end", surface, surface.getRight() - 3, endX, total);
    ASSERT_FALSE(HasFatalFailure());
    trim(preview, "Trim start", surface, surface.getX() + 3, startX, total);
    ASSERT_FALSE(HasFatalFailure());
    const auto handleAt = [&](const char* handle) { return handleFrame(preview, handle); };
    const auto trimStart = handleAt("Trim start");
    const auto trimEnd = handleAt("Trim end");
    EXPECT_LT(0, trimStart);
    EXPECT_LT(trimStart, trimEnd);
    EXPECT_LT(trimEnd, total);
    EXPECT_EQ(evaluate(preview + ".querySelectorAll('.wave-dim').length"), "2") << "both cut ends are dimmed";
    screenshot("trimmed");

    //==========================================================================================================
    // Accept the take, name the pad and save it: the panel closes and the pad holds the trimmed take.
    ASSERT_TRUE(press("__j.button('Accept & Continue', " + padEditor + ")"));
    ASSERT_TRUE(pageShows("__j.field('Sample title', " + padEditor + ")"));
    ASSERT_TRUE(setField("__j.field('Sample title', " + padEditor + ")", "Journey Stab"));
    const int note = processor->view().kit.pads[0].note;
    EXPECT_EQ(evaluate("__j.field('MIDI note', " + padEditor + ").value"), "\"" + juce::String(note) + "\"");
    screenshot("configure");
    ASSERT_TRUE(press("__j.button('Save', " + padEditor + ")"));
    ASSERT_TRUE(pageShows("!" + padEditor));
    {
        const auto view = processor->view();
        EXPECT_TRUE(view.populated[0]);
        EXPECT_EQ(view.kit.pads[0].title, "Journey Stab");
        EXPECT_EQ(view.kit.pads[0].prompt, "warm analog chord stab");
        EXPECT_EQ(view.kit.pads[0].trackType, velto::TrackType::Music);
        EXPECT_EQ(view.kit.pads[0].seconds, 4.0);
        EXPECT_EQ(view.kit.pads[0].sound().trimStartFrame, trimStart);
        EXPECT_EQ(view.kit.pads[0].sound().trimEndFrame, trimEnd);
        EXPECT_EQ(view.status, "Pad saved.");
    }
    ASSERT_TRUE(
        pageShows("__j.padButton(1).getAttribute('aria-label').startsWith('Play pad 1: Journey Stab, ')"))
        << evaluate("__j.padButton(1).getAttribute('aria-label')");
    screenshot("pad-saved");

    //==========================================================================================================
    // The pad plays on its note, and only its trimmed range: a render at the sample's own rate.
    device->stop();
    processor->releaseResources();
    processor->prepareToPlay(44100.0, 512);
    {
        juce::AudioBuffer<float> block(2, 512);
        juce::MidiBuffer midi;
        midi.addEvent(juce::MidiMessage::noteOn(1, note, (juce::uint8)127), 0);
        float peak = 0.0f;
        int64_t lastSound = -1;
        const int64_t trimmed = trimEnd - trimStart;
        for (int64_t frame = 0; frame < trimmed + 44100; frame += 512)
        {
            block.clear();
            processor->processBlock(block, midi);
            midi.clear();
            peak = std::max(peak, block.getMagnitude(0, 512));
            for (int i = 0; i < 512; ++i)
                if (block.getSample(0, i) != 0.0f || block.getSample(1, i) != 0.0f)
                    lastSound = frame + i;
        }
        EXPECT_GT(peak, 0.01f) << "the pad sounds on note " << note;
        EXPECT_LE(lastSound, trimmed + 512)
            << "the sound ends with the trimmed range (" << trimmed << " frames)";
        EXPECT_GT(lastSound, trimmed / 2);
    }
    processor->releaseResources();
    processor->prepareToPlay(velto::test::deviceRate, velto::test::deviceBlock);
    device->start();

    //==========================================================================================================
    // Save the kit preset: the page's save panel asks the editor, whose dialog is answered here.
    struct Launch
    {
        VeltoPadsEditor::Dialog dialog;
        std::function<void(const juce::File&)> finished;
    };
    std::optional<Launch> launched;
    editor->launchDialog = [&](juce::FileChooser&, const VeltoPadsEditor::Dialog& dialog,
                               std::function<void(const juce::File&)> finished) {
        launched = Launch{dialog, std::move(finished)};
    };
    ASSERT_TRUE(press("__j.named('Save kit preset')"));
    const juce::String savePanel = "__j.dialog('Save a Kit Preset')";
    ASSERT_TRUE(pageShows("__j.field('Kit title', " + savePanel + ")"));
    ASSERT_TRUE(setField("__j.field('Kit title', " + savePanel + ")", "Journey Kit"));
    ASSERT_TRUE(setField("__j.field('Description', " + savePanel + ")", "One stab, trimmed."));
    ASSERT_TRUE(press("__j.button('Save', " + savePanel + ")"));
    ASSERT_TRUE(pumpUntil([&] { return launched.has_value(); }));
    EXPECT_EQ(launched->dialog.title, "Save kit preset");
    presetFile = velto::EditorBridge::presetDirectory().getChildFile("Journey Kit.veltokit");
    EXPECT_EQ(launched->dialog.start, presetFile);
    ASSERT_FALSE(presetFile.exists()) << "left over from an earlier run";
    EXPECT_TRUE(editor->getBrowser().getBounds().isEmpty()) << "no page over the dialog";
    launched->finished(presetFile);
    ASSERT_TRUE(pumpUntil([&] { return !editor->isDialogOpen(); }));
    ASSERT_TRUE(pumpUntil([&] { return processor->view().presetFile == presetFile; }))
        << processor->view().status;
    EXPECT_TRUE(presetFile.existsAsFile());
    ASSERT_TRUE(pageShows("!" + savePanel));
    EXPECT_TRUE(pageShows("__j.text(document.querySelector('[data-testid=kit-title]')) === 'Journey Kit'"))
        << evaluate("__j.text(document.querySelector('[data-testid=kit-title]'))");
    screenshot("kit-saved");

    //==========================================================================================================
    // The sample browser lists the preset; its sample dragged out with the real pointer lands as a WAV of the
    // trimmed range in another application.
    ASSERT_TRUE(press("__j.named('Show samples')"));
    const auto dragButton = juce::String("__j.named('Drag Journey Stab to your DAW')");
    ASSERT_TRUE(pageShows(dragButton + " && !" + dragButton + ".disabled"))
        << evaluate("__j.text(__j.named('Samples'))");
    EXPECT_EQ(evaluate("__j.all('button[aria-pressed]', __j.named('Samples')).filter((b) => __j.text(b) === "
                       "'Journey Kit').map((b) => b.getAttribute('aria-pressed'))"),
              "[\"true\"]")
        << "listed once, and selected";
    EXPECT_TRUE(pageShows("__j.text(__j.named('Samples')).includes('One stab, trimmed.')"));
    screenshot("samples");

    callNative("getPresets", {});
    const auto details = callNative("getPresetSamples", {presetFile.getFullPathName()});
    ASSERT_EQ(details["samples"].size(), 1) << juce::JSON::toString(details, true);
    const auto expected =
        folder.dir.getChildFile("Exports").getChildFile(details["samples"][0]["exportId"].toString());

    Child target(VELTO_DROP_TARGET);
    const auto ready = target.line("ready");
    ASSERT_TRUE(ready.has_value());
    int tx = 0, ty = 0, tw = 0, th = 0;
    std::sscanf(ready->c_str(), "ready %d %d %d %d", &tx, &ty, &tw, &th);
    const juce::Rectangle<int> targetBox(tx, ty, tw, th);
    const auto grip = screenBox(dragButton).getCentre();
    ASSERT_FALSE(targetBox.contains(grip));
    ASSERT_TRUE(
        evaluate("__j.marks.downs = 0; document.addEventListener('pointerdown', () => ++__j.marks.downs, "
                 "true); true") == "true");
    ASSERT_TRUE(pointAt(dragButton, grip));
    screen.button(true);
    // The page's arming call reaches the editor before this answer, so the move below starts the drag.
    ASSERT_TRUE(pumpUntil([&] { return evaluate("__j.marks.downs") == "1"; }));
    evaluate("0");
    screen.move(grip + juce::Point<int>(6, 4));
    ASSERT_TRUE(pumpUntil([&] { return expected.existsAsFile(); })) << "the drag exports the preset's sample";
    bool accepted = false;
    for (int step = 0; step < 20 && !accepted; ++step)
    {
        screen.move(targetBox.getCentre() + juce::Point<int>(step % 5, 0));
        accepted = pumpUntil([&] { return screen.cursorName() == "dnd-copy"; }, 1000);
    }
    ASSERT_TRUE(accepted) << "cursor " << screen.cursorName();
    screenshot("sample-drag", targetBox);
    screen.button(false);
    const auto drop = target.line("drop");
    ASSERT_TRUE(drop.has_value());
    EXPECT_EQ(*drop, "drop " + juce::URL(expected).toString(false).toStdString());
    {
        juce::WavAudioFormat wav;
        std::unique_ptr<juce::AudioFormatReader> reader(
            wav.createReaderFor(new juce::FileInputStream(expected), true));
        ASSERT_NE(reader, nullptr);
        EXPECT_EQ(reader->lengthInSamples, trimEnd - trimStart);
        EXPECT_EQ(reader->sampleRate, 44100.0);
    }
    EXPECT_EQ(evaluate("__j.all('[role=alert]', __j.named('Samples')).length"), "0");
    ASSERT_TRUE(press("__j.named('Show pads')"));

    //==========================================================================================================
    // A second generation, and the host closes the editor while it runs.
    processor->setPollInterval(50.0);
    emulator.setPendingPolls(0);
    resultsHeld->store(true);
    ASSERT_TRUE(press("__j.named('Pad 1 settings')"));
    ASSERT_TRUE(pageShows("__j.named('Pad editor views', " + padEditor + ")"));
    // Tabs switch on the press itself.
    ASSERT_EQ(evaluate("__j.button('Generate', __j.named('Pad editor views', " + padEditor +
                       ")).dispatchEvent(new MouseEvent('mousedown', { bubbles: true, button: 0 }))"),
              "true");
    ASSERT_TRUE(pageShows("__j.field('Prompt', " + padEditor + ") && !__j.field('Prompt', " + padEditor +
                          ").disabled"));
    EXPECT_EQ(evaluate("__j.field('Prompt', " + padEditor + ").value"), "\"warm analog chord stab\"");
    ASSERT_TRUE(setField("__j.field('Prompt', " + padEditor + ")", "dusty vinyl chord stab"));
    ASSERT_TRUE(press("__j.button('Generate', " + padEditor + ".querySelector('.pad-actions'))"));
    ASSERT_TRUE(pumpUntil([&] { return *heldPolls > 0; })) << processor->view().status;
    ASSERT_TRUE(pageShows("__j.button('Cancel', " + padEditor + ".querySelector('.pad-actions'))"));
    EXPECT_EQ(emulator.submissionCount(), 2);
    screenshot("second-generation", {}, true);

    closeEditor();
    {
        const auto view = processor->view();
        EXPECT_TRUE(view.busy) << view.status;
        EXPECT_EQ(view.generationPad, 0);
        EXPECT_TRUE(view.draft.id.isEmpty()) << "the editor's draft went with it";
    }
    const int polled = *heldPolls;
    ASSERT_TRUE(pumpUntil([&] { return *heldPolls > polled + 1; }))
        << "the job is still polled with no editor";

    //==========================================================================================================
    // A new editor finds the job running: the pad says so and the header offers to cancel, not to resume.
    openEditor();
    ASSERT_FALSE(HasFatalFailure());
    {
        const auto view = processor->view();
        std::printf(
            "[ journey  ] reopened: busy %d, canResume %d, generationPad %d, draft '%s', status '%s'\n",
            (int)view.busy, (int)view.canResume, view.generationPad, view.draft.id.toRawUTF8(),
            view.status.toRawUTF8());
    }
    EXPECT_TRUE(pageShows("__j.text(__j.padButton(1).parentElement).includes('Generating')"));
    EXPECT_TRUE(pageShows("__j.button('Cancel', __j.header())"));
    EXPECT_EQ(evaluate("!!__j.button('Resume', __j.header())"), "false");
    screenshot("reopened-generating", {}, true);

    // The service finishes the job: it arrives as a draft that the next opening of pad 1 adopts.
    resultsHeld->store(false);
    ASSERT_TRUE(pumpUntil([&] { return processor->view().status == "Sample ready to preview."; }))
        << processor->view().status;
    {
        const auto view = processor->view();
        EXPECT_FALSE(view.busy);
        EXPECT_FALSE(view.canResume);
        EXPECT_EQ(view.draft.index, 0);
        EXPECT_TRUE(view.draft.hasCandidate);
        std::printf("[ journey  ] arrived with no pad open: draft '%s' for pad %d, revision %lld\n",
                    view.draft.id.toRawUTF8(), view.draft.index, (long long)view.draft.revision);
    }
    EXPECT_TRUE(pageShows("!__j.button('Cancel', __j.header())"));
    ASSERT_TRUE(press("__j.named('Pad 1 settings')"));
    ASSERT_TRUE(pageShows("__j.named('Pad editor views', " + padEditor + ")"));
    ASSERT_EQ(evaluate("__j.button('Generate', __j.named('Pad editor views', " + padEditor +
                       ")).dispatchEvent(new MouseEvent('mousedown', { bubbles: true, button: 0 }))"),
              "true");
    EXPECT_TRUE(pageShows("__j.button('Save Generation', " + padEditor + ") && " + preview +
                          ".querySelector('.wave-drawing')"))
        << evaluate("__j.text(" + padEditor + ")");
    EXPECT_TRUE(pageShows("__j.button('Regenerate', " + padEditor + ")"));
    EXPECT_EQ(processor->view().draft.id, evaluate(padEditor + ".dataset.draftId").unquoted())
        << "the opening adopted the arrived take";
    EXPECT_EQ(emulator.submissionCount(), 2) << "no second submission";
    screenshot("resumed-take");

    //==========================================================================================================
    // Closing the panel with the unsaved take asks first; "Discard" drops the panel's edits, not the paid
    // take, which waits on its pad. Only that take now stands between the kit and another: the kit menu asks
    // first.
    ASSERT_TRUE(press("__j.named('Close', " + padEditor + ")"));
    ASSERT_TRUE(pageShows("__j.dialog('Discard unsaved changes?')"));
    ASSERT_TRUE(press("__j.button('Discard', __j.dialog('Discard unsaved changes?'))"));
    ASSERT_TRUE(pageShows("!" + padEditor));
    ASSERT_TRUE(pumpUntil([&] { return processor->view().takeWaiting[0]; })) << processor->view().status;
    {
        const auto view = processor->view();
        EXPECT_NE(view.status, "Result discarded. An accepted cloud generation may still be charged.");
        EXPECT_FALSE(view.dirty);
        EXPECT_FALSE(view.busy || view.canResume);
    }
    EXPECT_TRUE(pageShows("__j.all('[aria-label]').some((el) => "
                          "el.getAttribute('aria-label').startsWith('Pad 1: take waiting'))"));
    ASSERT_TRUE(press("__j.named('Open kit preset')"));
    ASSERT_TRUE(
        pageShows("__j.text(document.querySelector('[role=alertdialog]')).includes('Replace current kit?')"))
        << evaluate("__j.text(document.body)");
    screenshot("replace-asks-for-a-waiting-take");
    ASSERT_TRUE(press("__j.button('Cancel', document.querySelector('[role=alertdialog]'))"));
    ASSERT_TRUE(pageShows("!document.querySelector('[role=alertdialog]')"));
    EXPECT_TRUE(processor->view().takeWaiting[0]) << "cancelled: the take still waits";

    //==========================================================================================================
    // A generation outlives its panel: closed while the service still works on it, the job goes on, and its
    // take waits for the pad.
    resultsHeld->store(true);
    const int submitted = emulator.submissionCount();
    ASSERT_TRUE(press("__j.named('Pad 1 settings')"));
    ASSERT_TRUE(pageShows("__j.named('Pad editor views', " + padEditor + ")"));
    ASSERT_EQ(evaluate("__j.button('Generate', __j.named('Pad editor views', " + padEditor +
                       ")).dispatchEvent(new MouseEvent('mousedown', { bubbles: true, button: 0 }))"),
              "true");
    ASSERT_TRUE(pageShows("__j.button('Regenerate', " + padEditor + ") && !__j.button('Regenerate', " +
                          padEditor + ").disabled"));
    ASSERT_TRUE(press("__j.button('Regenerate', " + padEditor + ")"));
    ASSERT_TRUE(
        pumpUntil([&] { return emulator.submissionCount() == submitted + 1 && processor->view().busy; }))
        << processor->view().status;
    ASSERT_TRUE(press("__j.named('Close', " + padEditor + ")"));
    if (evaluate("!!__j.dialog('Discard unsaved changes?')") == "true")
    {
        ASSERT_TRUE(press("__j.button('Discard', __j.dialog('Discard unsaved changes?'))"));
    }
    ASSERT_TRUE(pageShows("!" + padEditor));
    processor->flushWorker();
    EXPECT_TRUE(processor->view().busy) << processor->view().status;
    EXPECT_NE(processor->view().status,
              "Result discarded. An accepted cloud generation may still be charged.");
    resultsHeld->store(false);
    ASSERT_TRUE(pumpUntil([&] { return processor->view().status == "Sample ready to preview."; }))
        << processor->view().status;
    EXPECT_EQ(emulator.submissionCount(), submitted + 1) << "no second charge";
    EXPECT_TRUE(processor->view().draft.hasCandidate || processor->view().takeWaiting[0]);
}

// The producer's own sound, from the file manager to a render of the saved session: a file dropped on a pad
// that has a sample waits in that pad's editor as its candidate, plays in the preview player, and replaces
// the pad's sample only when saved; trimmed in the Edit view, the session's state plays the trimmed range of
// the file in the headless host, and a fresh processor restores the pad with its file's name and trim.
class OwnSound : public Journey
{
protected:
    OwnSound() { shotPrefix = "own-sound"; }
};

TEST_F(OwnSound, DroppedOnAPadAuditionedSavedTrimmedRenderedAndRestored)
{
    ASSERT_TRUE(screen.isOpen());
    // Pad 1 has a sample; the file is three seconds of a tone whose level rises all the way, so every range
    // of it sounds different.
    {
        velto::Kit kit;
        kit.pads[0].title = "Old Kick";
        velto::test::soundLayer(kit.pads[0]).wav = velto::test::constantWav(0.25f, 4800);
        const auto start = folder.dir.getChildFile("Start.veltokit");
        ASSERT_TRUE(velto::saveKit(start, kit).wasOk());
        processor->loadPreset(start);
        processor->flushWorker();
        ASSERT_TRUE(processor->view().populated[0]) << processor->view().status;
    }
    constexpr int rate = 44100, frames = 3 * rate;
    const auto file = folder.dir.getChildFile("Own Snare.wav");
    {
        juce::AudioBuffer<float> tone(1, frames);
        for (int i = 0; i < frames; ++i)
            tone.setSample(0, i,
                           (0.1f + 0.8f * (float)i / frames) *
                               std::sin(juce::MathConstants<float>::twoPi * (float)i / 100.0f + 0.3f));
        auto stream = file.createOutputStream();
        ASSERT_NE(stream, nullptr);
        std::unique_ptr<juce::AudioFormatWriter> writer(
            juce::WavAudioFormat().createWriterFor(stream.get(), rate, 1, 24, {}, 0));
        ASSERT_NE(writer, nullptr);
        stream.release();
        ASSERT_TRUE(writer->writeFromAudioSampleBuffer(tone, 0, frames));
    }
    // What the import path makes of the file: the sample the pad must end up holding.
    velto::ImportedSample imported;
    ASSERT_TRUE(velto::importAudioFile(file, imported).wasOk());
    ASSERT_EQ(imported.frames, frames);

    openEditor();
    ASSERT_FALSE(HasFatalFailure());

    //==========================================================================================================
    // Dropped on pad 1 with the real pointer: the pad's editor opens with the file as its candidate, ready to
    // audition, and the pad keeps its sample.
    const auto padBox = screenBox("document.querySelector('[data-pad-index=\"0\"]')");
    ASSERT_FALSE(padBox.isEmpty());
    ASSERT_TRUE(velto::test::dragFiles(
        screen, {juce::URL(file).toString(false).toStdString()}, padBox.getCentre(),
        [&]
        {
            return evaluate("document.querySelector('[data-drop-target]')?.getAttribute('data-pad-index')") ==
                   "\"0\"";
        }));
    ASSERT_TRUE(pumpUntil([&] { return processor->view().draft.sourceFile == "Own Snare.wav"; }))
        << processor->view().status;
    {
        const auto view = processor->view();
        EXPECT_EQ(view.draft.index, 0);
        EXPECT_TRUE(view.draft.hasCandidate);
        EXPECT_EQ(view.kit.pads[0].title, "Old Kick") << "nothing changes until the user saves";
        EXPECT_EQ(view.status, "Loaded Own Snare.wav. Audition it, then save it to keep it.");
    }
    // The import may open a draft before the page's opening adopts it under the page's own id.
    ASSERT_TRUE(pumpUntil(
        [&] {
            return evaluate(padEditor + "?.dataset.draftId") ==
                   juce::JSON::toString(processor->view().draft.id);
        }))
        << evaluate(padEditor + "?.dataset.draftId") << " " << processor->view().draft.id;
    const juce::String candidateSource = "document.querySelector('[data-testid=candidate-source]')";
    EXPECT_TRUE(pageShows("__j.text(" + candidateSource + ") === 'From file: Own Snare.wav'"));
    // It opens where the candidate plays and saves.
    const juce::String saveCandidate = "__j.button('Save Generation', " + padEditor + ")";
    ASSERT_TRUE(pageShows(preview + "?.querySelector('.wave-drawing') && " + saveCandidate))
        << evaluate("__j.text(" + padEditor + ")");
    EXPECT_EQ(evaluate("__j.named('Preview position', " + preview + ").getAttribute('aria-valuemax')"),
              "\"" + juce::String(frames - 1) + "\"")
        << "the candidate's waveform is the whole file";
    // Its buttons (Load audio file, Generate, Save Generation) fit the editor's width.
    EXPECT_EQ(
        evaluate("(() => { const box = " + padEditor + ".getBoundingClientRect(); return __j.all('button', " +
                 padEditor +
                 ").filter(__j.visible).filter((b) => { const r = b.getBoundingClientRect(); return r.left < "
                 "box.left || r.right > box.right; }).map(__j.text); })()"),
        "[]");

    //==========================================================================================================
    // Audition: the preview player plays the candidate, which the host's output carries.
    device->resetPeak();
    playUntilThePositionMoves(preview);
    ASSERT_FALSE(HasFatalFailure());
    {
        const auto playing = velto::views::preview(processor->previewState());
        EXPECT_TRUE((bool)playing["playing"]);
        EXPECT_EQ(playing["source"].toString(), "generated");
    }
    EXPECT_TRUE(pumpUntil([&] { return device->peak() > 0.02f; })) << "peak " << device->peak();
    screenshot("candidate-audition", {}, true);

    //==========================================================================================================
    // Save it: the pad holds the file's sound, titled by its name, whole.
    ASSERT_TRUE(press(saveCandidate));
    ASSERT_TRUE(pageShows("!" + padEditor));
    {
        const auto view = processor->view();
        EXPECT_EQ(view.status, "Pad saved.");
        EXPECT_EQ(view.kit.pads[0].title, "Own Snare");
        EXPECT_EQ(view.kit.pads[0].sound().sourceFile, "Own Snare.wav");
        EXPECT_EQ(view.kit.pads[0].sound().trimStartFrame, 0);
        EXPECT_EQ(view.kit.pads[0].sound().trimEndFrame, 0);
        EXPECT_TRUE(savedKit(*processor).pads[0].sound().wav == imported.wav)
            << "the file's sound as the import made it";
    }
    EXPECT_FALSE((bool)velto::views::preview(processor->previewState())["playing"])
        << "saving stops the preview";
    ASSERT_TRUE(
        pageShows("__j.padButton(1).getAttribute('aria-label').startsWith('Play pad 1: Own Snare, ')"))
        << evaluate("__j.padButton(1).getAttribute('aria-label')");

    //==========================================================================================================
    // Trim it in the Edit view with the real pointer, and save the edit.
    ASSERT_TRUE(press("__j.named('Pad 1 settings')"));
    ASSERT_TRUE(pageShows("__j.named('Pad editor views', " + padEditor + ")"));
    // Tabs switch on the press itself.
    ASSERT_EQ(evaluate("__j.button('Edit', __j.named('Pad editor views', " + padEditor +
                       ")).dispatchEvent(new MouseEvent('mousedown', { bubbles: true, button: 0 }))"),
              "true");
    ASSERT_TRUE(pageShows(preview + " && " + preview +
                          ".querySelector('.wave-drawing') && __j.button('Save Edit', " + padEditor + ")"));
    const auto handleAt = [&](const char* handle) { return handleFrame(preview, handle); };
    ASSERT_EQ(handleAt("Trim end"), frames);
    const auto surface = settledBox(preview + ".querySelector('.wave-surface')");
    ASSERT_FALSE(surface.isEmpty());
    trim(preview, "Trim end", surface, surface.getRight() - 3, surface.getX() + surface.getWidth() * 70 / 100,
         frames);
    ASSERT_FALSE(HasFatalFailure());
    trim(preview, "Trim start", surface, surface.getX() + 3, surface.getX() + surface.getWidth() * 25 / 100,
         frames);
    ASSERT_FALSE(HasFatalFailure());
    const auto trimStart = handleAt("Trim start");
    const auto trimEnd = handleAt("Trim end");
    ASSERT_LT(0, trimStart);
    ASSERT_LT(trimStart + rate / 2, trimEnd);
    ASSERT_LT(trimEnd, frames);
    screenshot("trimmed");
    ASSERT_TRUE(press("__j.button('Save Edit', " + padEditor + ")"));
    ASSERT_TRUE(pageShows("!" + padEditor));
    {
        const auto view = processor->view();
        EXPECT_EQ(view.status, "Pad saved.");
        EXPECT_EQ(view.kit.pads[0].sound().trimStartFrame, trimStart);
        EXPECT_EQ(view.kit.pads[0].sound().trimEndFrame, trimEnd);
        EXPECT_EQ(view.kit.pads[0].sound().sourceFile, "Own Snare.wav");
    }
    screenshot("saved");

    //==========================================================================================================
    // The host saves the session's state and closes the editor; the headless host renders that state.
    juce::MemoryBlock state;
    processor->getStateInformation(state);
    const auto stateFile = folder.dir.getChildFile("session.veltokit");
    ASSERT_TRUE(stateFile.replaceWithData(state.getData(), state.getSize()));
    closeEditor();
    const int note = processor->view().kit.pads[0].note;
    const auto rendered = folder.dir.getChildFile("session.wav");
    juce::ChildProcess host;
    ASSERT_TRUE(host.start(juce::StringArray{VELTO_HOST_TOOL, VELTO_VST3_BUNDLE, "--state",
                                             stateFile.getFullPathName(), "--render",
                                             rendered.getFullPathName(), "--rate", juce::String(rate),
                                             "--seconds", "3", "--pattern", "0:" + juce::String(note)}));
    const auto output = host.readAllProcessOutput();
    ASSERT_TRUE(host.waitForProcessToFinish(60000));
    ASSERT_EQ(host.getExitCode(), 0u) << output;
    EXPECT_TRUE(output.contains("state set: " + stateFile.getFullPathName())) << output;

    // The render is the trimmed range of the file, from the note on and nothing after: the same samples at
    // one gain, up to the fade that ends a trimmed range.
    std::unique_ptr<juce::AudioFormatReader> reader(
        juce::WavAudioFormat().createReaderFor(new juce::FileInputStream(rendered), true));
    ASSERT_NE(reader, nullptr) << output;
    ASSERT_EQ(reader->sampleRate, (double)rate);
    ASSERT_EQ(reader->lengthInSamples, 3 * rate);
    juce::AudioBuffer<float> audio(2, 3 * rate);
    ASSERT_TRUE(reader->read(&audio, 0, 3 * rate, 0, true, true));
    std::shared_ptr<const velto::DecodedAudio> source;
    ASSERT_TRUE(imported.wav.decoded(source).wasOk());
    const auto* samples = source->audio.getReadPointer(0);
    const auto trimmed = (int)(trimEnd - trimStart);
    const int plain = trimmed - (int)velto::trimFadeFrames(rate, trimmed);
    for (int channel = 0; channel < 2; ++channel)
    {
        const auto* out = audio.getReadPointer(channel);
        double cross = 0.0, own = 0.0;
        for (int i = 0; i < plain; ++i)
        {
            cross += (double)out[i] * samples[trimStart + i];
            own += (double)samples[trimStart + i] * samples[trimStart + i];
        }
        const double gain = cross / own;
        double error = 0.0, energy = 0.0;
        for (int i = 0; i < plain; ++i)
        {
            error += std::pow(out[i] - gain * samples[trimStart + i], 2.0);
            energy += (double)out[i] * out[i];
        }
        EXPECT_GT(gain, 0.1) << "channel " << channel << " sounds";
        EXPECT_LT(error, 1.0e-6 * energy)
            << "channel " << channel << " plays the trimmed range (gain " << gain << ")";
        EXPECT_EQ(audio.getMagnitude(channel, trimmed, 3 * rate - trimmed), 0.0f)
            << "channel " << channel << " is silent after the trimmed range (" << trimmed << " frames)";
    }

    //==========================================================================================================
    // A fresh processor restores the state: the pad holds the file's sample with its title, file name and
    // trim.
    velto::test::TempFolder elsewhere;
    auto restored = velto::test::makeProcessor(elsewhere.dir, velto::test::offlineTransport());
    restored->setStateInformation(state.getData(), (int)state.getSize());
    restored->flushWorker();
    const auto view = restored->view();
    ASSERT_TRUE(view.populated[0]) << view.status;
    const auto& pad = view.kit.pads[0];
    EXPECT_TRUE(savedKit(*restored).pads[0].sound().wav == imported.wav);
    EXPECT_EQ(pad.title, "Own Snare");
    EXPECT_EQ(pad.sound().sourceFile, "Own Snare.wav");
    EXPECT_EQ(pad.sound().trimStartFrame, trimStart);
    EXPECT_EQ(pad.sound().trimEndFrame, trimEnd);
    EXPECT_EQ(pad.note, note);
}

// The largest "getWaveform" answer: thirty seconds of stereo whose every peak has five digits, its size as
// the page receives it and the time the editor's message thread spends making it.
TEST(JourneyFigures, WaveformAnswerForThirtySecondsOfStereo)
{
    velto::test::TempFolder folder;
    auto processor = velto::test::makeProcessor(folder.dir, velto::test::offlineTransport());
    constexpr int rate = 44100, frames = 30 * rate;
    std::vector<std::vector<float>> channels(2, std::vector<float>(frames));
    juce::Random random(7);
    for (auto& channel : channels)
        for (auto& sample : channel)
            sample = (random.nextFloat() * 2.0f - 1.0f) * 0.9f;
    velto::Kit kit;
    velto::test::soundLayer(kit.pads[0]).wav =
        velto::test::wavBytes(channels, rate, velto::test::WavFormat::Pcm16);
    const auto file = folder.dir.getChildFile("long.veltokit");
    ASSERT_TRUE(velto::saveKit(file, kit).wasOk());
    processor->loadPreset(file);
    processor->flushWorker();
    ASSERT_TRUE(processor->view().populated[0]) << processor->view().status;
    processor->beginPadEdit(0, "figures");
    processor->flushWorker();
    ASSERT_TRUE(processor->view().draft.audioReady);

    // What the editor does for the page: the answer, its JSON, and that JSON inside the message to the
    // helper.
    constexpr int runs = 21;
    std::vector<double> made, total;
    size_t answerBytes = 0, messageBytes = 0;
    juce::var answer;
    for (int run = 0; run < runs; ++run)
    {
        const auto started = juce::Time::getMillisecondCounterHiRes();
        answer = velto::views::waveform(processor->waveform("figures", false));
        made.push_back(juce::Time::getMillisecondCounterHiRes() - started);
        const auto json = juce::JSON::toString(answer, true);
        auto* payload = new juce::DynamicObject();
        payload->setProperty("promiseId", 1);
        payload->setProperty("result", answer);
        auto* message = new juce::DynamicObject();
        message->setProperty("kind", "emit");
        message->setProperty("event", "__juce__complete");
        message->setProperty("payload", juce::JSON::toString(juce::var(payload), true));
        const auto wire = juce::JSON::toString(juce::var(message), true);
        total.push_back(juce::Time::getMillisecondCounterHiRes() - started);
        answerBytes = json.getNumBytesAsUTF8();
        messageBytes = wire.getNumBytesAsUTF8();
    }
    ASSERT_TRUE(answer.isObject());
    EXPECT_EQ((int)answer["totalFrames"], frames);
    EXPECT_EQ((double)answer["sampleRate"], (double)rate);
    ASSERT_EQ(answer["peaks"].size(), 2);
    for (int channel = 0; channel < 2; ++channel)
        EXPECT_EQ(answer["peaks"][channel].size(), 2 * velto::PreviewPlayer::maxPeakBuckets);

    std::sort(made.begin(), made.end());
    std::sort(total.begin(), total.end());
    std::printf(
        "[ figures  ] getWaveform, 30 s stereo at 44.1 kHz: answer %zu bytes of JSON (%zu bytes in the "
        "message to the helper); native side median %.2f ms (%.2f ms of it making the answer, the rest "
        "its JSON), slowest %.2f ms over %d runs\n",
        answerBytes, messageBytes, total[runs / 2], made[runs / 2], total.back(), runs);
}

} // namespace
