// The page's shell in the real editor: the processor and its editor in this process, a kit of eight sounds,
// the page from the embedded archive in the real web view helper. The pads, a mixer fader and the first-open
// tour are driven with real pointer input through XTest and read back from the page and the processor.

#include "EditorTestSupport.h"
#include "ScreenGrab.h"
#include "TestKit.h"
#include "TestProcessor.h"
#include "TestWav.h"
#include "editor/PluginEditor.h"
#include "model/Kit.h"
#include "processor/PluginProcessor.h"
#include "storage/KitCodec.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

namespace
{

using velto::test::displayAvailable;
using velto::test::pumpUntil;
using velto::test::Screen;

// Index 0 is the page's pad 1, so index 2, "Closed Hat", is the pad 3 that the test clicks.
// SetUp() stores these titles in the kit, and the test compares them with the text on the page.
const char* const padTitles[velto::numPads] = {"Kick", "Snare",   "Closed Hat", "Open Hat",
                                               "Clap", "Low Tom", "Rim",        "Crash"};

// Counts what the host hears of one parameter: gesture starts and ends, and value changes.
struct HostView : juce::AudioProcessorParameter::Listener
{
    void parameterValueChanged(int, float) override { ++changes; }
    // The conditional yields one of the two counters as an lvalue, so a single increment serves
    // both the start and the end of a gesture.
    void parameterGestureChanged(int, bool starting) override { ++(starting ? begins : ends); }

    // Atomic because JUCE may call a parameter listener from whichever thread changes the
    // parameter, while the test thread polls the counts.
    std::atomic<int> begins{0}, ends{0}, changes{0};
};

// An immediately invoked function whose result openEditor() keeps in window.__j, so scripts can
// use it after that call. An element without client rectangles, such as one under display: none,
// counts as not visible, and named() passes over it. padButton() matches up to the colon, so the
// text after the pad number may vary. marks holds flags that page callbacks set later and the C++
// side polls.
const char* const pageHelpers = R"((() => {
  const text = (el) => (el?.textContent ?? "").replace(/\s+/g, " ").trim();
  const visible = (el) => el != null && el.getClientRects().length > 0;
  const all = (selector, root = document) => Array.from(root.querySelectorAll(selector));
  const named = (name, root = document) =>
    all("[aria-label]", root).find((el) => el.getAttribute("aria-label") === name && visible(el)) ?? null;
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
  const padButton = (n) =>
    all("button[aria-label]").find((el) => el.getAttribute("aria-label").startsWith(`Play pad ${n}:`)) ?? null;
  const popover = () => all(".driver-popover").find(visible) ?? null;
  return { text, visible, all, named, press, rect, padButton, popover, marks: {} };
})())";

class ShellInTheRealEditor : public ::testing::Test
{
protected:
    // Loads the kit through the processor's state, the way a host restores a project, and starts
    // audio last. A skip or a failed assertion ends this method early, so later members may still
    // be null when TearDown() runs.
    void SetUp() override
    {
        if (!displayAvailable())
            GTEST_SKIP() << "No X display: run the tests through scripts/with-display.sh.";
        // Each file name holds a running number and a name, so a shot that this run does not take
        // would otherwise stay behind from an earlier run.
        for (const auto& old :
             juce::File(VELTO_SCREENSHOT_DIR).findChildFiles(juce::File::findFiles, false, "shell-*.png"))
            old.deleteFile();

        processor = velto::test::makeProcessor(folder.dir, velto::test::offlineTransport());
        velto::Kit kit;
        kit.title = "Shell Kit";
        for (int pad = 0; pad < velto::numPads; ++pad)
        {
            // A short decaying tone of its own pitch per pad.
            std::vector<float> samples(9600);
            // Pad index 0 sounds at 110 Hz, index 2 at 110 + 2 * 55 = 220 Hz and index 7 at 495
            // Hz. The 9600 samples last 0.2 s at 48000 Hz. The envelope falls by a factor of e
            // every 2000 samples, from 0.5 to about 0.004 at the end.
            for (size_t i = 0; i < samples.size(); ++i)
                samples[i] = 0.5f * std::exp(-(float)i / 2000.0f) *
                             std::sin(2.0f * juce::MathConstants<float>::pi * (110.0f + 55.0f * (float)pad) *
                                      (float)i / 48000.0f);
            kit.pads[(size_t)pad].title = padTitles[pad];
            kit.pads[(size_t)pad].seconds = 1.0;
            velto::test::soundLayer(kit.pads[(size_t)pad]).wav = velto::test::wavBytes({samples}, 48000);
        }
        const auto state = velto::encodeKit(kit, {});
        processor->setStateInformation(state.getData(), (int)state.getSize());
        // The loop below reads populated at once, without polling, so the sounds have to be loaded
        // by the time this call returns.
        processor->flushWorker();
        for (int pad = 0; pad < velto::numPads; ++pad)
            ASSERT_TRUE(processor->view().populated[(size_t)pad]) << pad << ": " << processor->view().status;

        processor->prepareToPlay(velto::test::deviceRate, velto::test::deviceBlock);
        device = std::make_unique<velto::test::AudioDevice>(*processor);
        device->start();
    }

    void TearDown() override
    {
        // GoogleTest calls TearDown() after a skipped or failed SetUp() too, hence the null
        // checks. The device stops first, so that it no longer drives the processor while the
        // editor and then the processor go away.
        if (device != nullptr)
            device->stop();
        if (editor != nullptr)
        {
            // A JUCE processor remembers its active editor and has to be told before that editor
            // is deleted.
            processor->editorBeingDeleted(editor);
            delete editor;
        }
        processor.reset();
    }

    void openEditor()
    {
        // The fixture owns the editor from here on and TearDown() deletes it. A failed assertion
        // leaves only this helper, which is why the test asks HasFatalFailure() after the call.
        editor = dynamic_cast<VeltoPadsEditor*>(processor->createEditorIfNeeded());
        ASSERT_NE(editor, nullptr);
        editor->setTopLeftPosition(0, 0);
        editor->addToDesktop(0);
        editor->setVisible(true);
        // evaluate() returns JSON text, so a string from the page arrives with its own quotes
        // around it.
        ASSERT_TRUE(pumpUntil([&] { return evaluate("document.body.dataset.veltoState") == "\"ready\""; }))
            << evaluate("document.body.dataset.veltoState");
        // The trailing "true" becomes the script's result, because the helper object holds
        // functions, which JSON cannot express.
        ASSERT_EQ(evaluate("window.__j = " + juce::String(pageHelpers) + "; true"), "true");
    }

    juce::String evaluate(const juce::String& script)
    {
        return velto::test::evaluateScript(editor->getBrowser(), script);
    }

    juce::var value(const juce::String& script) { return juce::JSON::fromString(evaluate(script)); }

    bool pageShows(const juce::String& condition)
    {
        // The double negation turns a found element into true and null into false, so a bare
        // element expression works as a condition.
        return pumpUntil([&] { return evaluate("!!(" + condition + ")") == "true"; });
    }

    // An element's box on the screen.
    juce::Rectangle<int> screenBox(const juce::String& element)
    {
        const auto box = value("__j.rect(" + element + ")");
        // rect() gives null for a missing element, which is no object here. The empty box tells
        // settledBox() and click() that there is nothing to aim at yet.
        if (!box.isObject())
            return {};
        // The page measures from the web view's own corner, so the browser component's place on
        // the screen is added. Width and height are taken over unscaled.
        const auto topLeft = editor->getBrowser().localPointToGlobal(
            juce::Point<float>((float)(double)box["x"], (float)(double)box["y"]));
        return juce::Rectangle<float>(topLeft.x, topLeft.y, (float)(double)box["width"],
                                      (float)(double)box["height"])
            .toNearestInt();
    }

    // The element's box once it stays put over two animation frames (pop-overs slide in).
    juce::Rectangle<int> settledBox(const juce::String& element)
    {
        // Starts empty, so at least two equal, non-empty measurements are needed. If the element
        // never settles, the caller gets the last box seen, which is empty for a missing element.
        juce::Rectangle<int> last;
        pumpUntil(
            [&]
            {
                evaluate("__j.marks.frame = false; requestAnimationFrame(() => requestAnimationFrame(() => "
                         "(__j.marks.frame = true))); true");
                pumpUntil([&] { return evaluate("__j.marks.frame") == "true"; });
                const auto now = screenBox(element);
                const bool same = !now.isEmpty() && now == last;
                last = now;
                return same;
            });
        return last;
    }

    // Moves the real pointer onto an element until the page reports it there.
    bool pointAt(const juce::String& element, juce::Point<int> onScreen)
    {
        // The listener goes on before the pointer moves, so the first event cannot be missed. It
        // removes itself after one event, and the flag is cleared first so that an earlier call's
        // result does not count.
        if (evaluate(
                "(() => { const el = " + element +
                "; if (el == null) return false; __j.marks.over = false; el.addEventListener('pointermove', "
                "() => (__j.marks.over = true), { once: true }); return true; })()") != "true")
            return false;
        int nudge = 0;
        return pumpUntil(
            [&]
            {
                // The x position alternates between +0 and +1, since X reports no motion for a
                // pointer that stays where it is. Every retry is thus a real move.
                screen.move(onScreen + juce::Point<int>(nudge++ % 2, 0));
                return evaluate("__j.marks.over") == "true";
            });
    }

    // A real click in the middle of an element.
    bool click(const juce::String& element)
    {
        const auto box = settledBox(element);
        if (box.isEmpty() || !pointAt(element, box.getCentre()))
            return false;
        // Nothing is pumped between press and release, so the page may not have handled the click
        // on return. Callers poll for its effect.
        screen.button(true);
        screen.button(false);
        return true;
    }

    // Writes what the screen shows of the editor to the build folder's screenshots.
    // An animated view is taken without waiting for the screen to stop changing.
    void screenshot(const juce::String& name, bool animated = false)
    {
        // The first animation callback runs before its frame is painted, so the second one marks
        // that a frame with the current state has gone by.
        evaluate("__j.marks.painted = false; requestAnimationFrame(() => requestAnimationFrame(() => "
                 "(__j.marks.painted = true))); true");
        pumpUntil([&] { return evaluate("__j.marks.painted") == "true"; });
        const auto area = editor->getScreenBounds();
        const auto image = velto::test::settledGrab(screen, area, animated);
        // The counter is raised before use, so the first shot is shell-01-tour-generate-step.png
        // and the files sort in the order taken.
        const auto file = juce::File(VELTO_SCREENSHOT_DIR)
                              .getChildFile(juce::String::formatted("shell-%02d-", ++shots) + name + ".png");
        EXPECT_TRUE(velto::writePng(image, file)) << file.getFullPathName();
    }

    velto::test::TempFolder folder;
    // Members are built before SetUp() runs, so both variables are set when the processor is
    // created. The folder is declared before the processor and so outlives it.
    const velto::test::ScopedEnvironment noAnalytics{"VELTO_ANALYTICS_DISABLED", "1"};
    const velto::test::ScopedEnvironment noUpdates{"VELTO_UPDATES_DISABLED", "1"};
    std::unique_ptr<VeltoPadsProcessor> processor;
    std::unique_ptr<velto::test::AudioDevice> device;
    VeltoPadsEditor* editor = nullptr;
    Screen screen;
    int shots = 0;
};

TEST_F(ShellInTheRealEditor, PadsMixerAndTourWork)
{
    ASSERT_TRUE(screen.isOpen());
    openEditor();
    // Without this the test would go on with a null editor or a page that lacks the helpers.
    ASSERT_FALSE(HasFatalFailure());

    //==========================================================================================================
    // A first opening runs the tour; each step's primary button, clicked with the real pointer, moves it on
    // until "Done" ends it.
    const char* const stepTitles[] = {"Connect to Stability", "Add your API key", "Create a sound",
                                      "Generate a sample", "Save your kit"};
    const juce::String popoverTitle = "__j.text(__j.popover()?.querySelector('.driver-popover-title'))";
    const juce::String nextButton = "__j.popover()?.querySelector('.driver-popover-next-btn')";
    for (int step = 0; step < 5; ++step)
    {
        // Title and progress must both match, so the click cannot land on the previous step's
        // button. The title comes first: with no pop-over it compares as "" and the second half,
        // which dereferences the pop-over, is not evaluated.
        ASSERT_TRUE(
            pageShows(popoverTitle + " === " + juce::JSON::toString(juce::String(stepTitles[step])) +
                      " && __j.text(__j.popover().querySelector('.driver-popover-progress-text')) === '" +
                      juce::String(step + 1) + " of 5'"))
            << "step " << step + 1 << ": " << evaluate(popoverTitle);
        if (step == 3)
        {
            EXPECT_TRUE(pageShows("document.querySelector('[data-tour=\"pad-editor\"]')"))
                << "the generate step shows the pad editor";
            screenshot("tour-generate-step");
        }
        ASSERT_TRUE(click(nextButton)) << "step " << step + 1;
    }
    ASSERT_TRUE(pageShows("!document.querySelector('.driver-popover, .driver-overlay') && "
                          "!document.body.classList.contains('driver-active')"))
        << evaluate("document.body.className");
    EXPECT_TRUE(pageShows("!document.querySelector('[data-tour=\"pad-editor\"]') && "
                          "!__j.visible(document.querySelector('[data-tour=\"settings-panel\"]'))"))
        << "the tour's panels are closed";
    screenshot("tour-finished");

    //==========================================================================================================
    // The pads show the kit; a real click on pad 3 plays it in the engine and the page flashes that pad only.
    for (int pad = 0; pad < velto::numPads; ++pad)
        EXPECT_TRUE(pageShows("__j.text(__j.padButton(" + juce::String(pad + 1) +
                              ").parentElement.querySelector('.pad-title')) === " +
                              juce::JSON::toString(juce::String(padTitles[pad]))))
            << evaluate("__j.text(__j.padButton(" + juce::String(pad + 1) + ").parentElement)");
    // Zero-based, while the page counts from 1: index 2 here is "Play pad 3:" there.
    constexpr int hitPad = 2;
    std::array<int, velto::numPads> hitsBefore{};
    for (int pad = 0; pad < velto::numPads; ++pad)
        hitsBefore[(size_t)pad] = processor->engine.meters().hits(pad);
    const juce::String flashes = "__j.all('.pads .pad').map((p) => !!p.querySelector('.pad-flash'))";
    ASSERT_EQ(evaluate(flashes), "[false, false, false, false, false, false, false, false]");
    const juce::String padButton = "__j.padButton(3)";
    ASSERT_TRUE(pointAt(padButton, settledBox(padButton).getCentre()));
    // The button stays down until after the screenshot, because the pressed class is expected to
    // vanish on release.
    screen.button(true);
    ASSERT_TRUE(pumpUntil([&] { return processor->engine.meters().hits(hitPad) > hitsBefore[hitPad]; }))
        << "the engine plays pad 3";
    ASSERT_TRUE(pageShows(padButton + ".parentElement.querySelector('.pad-flash')"));
    // Held down: the pad shows its press and the flash of the hit.
    EXPECT_TRUE(pageShows(padButton + ".parentElement.classList.contains('pressed')"));
    screenshot("pad-hit", true);
    screen.button(false);
    EXPECT_TRUE(pageShows("!" + padButton + ".parentElement.classList.contains('pressed')"));
    // The flash element is still expected after the release, so pad 3 alone reads true.
    EXPECT_EQ(evaluate(flashes), "[false, false, true, false, false, false, false, false]");
    for (int pad = 0; pad < velto::numPads; ++pad)
    {
        if (pad != hitPad)
        {
            EXPECT_EQ(processor->engine.meters().hits(pad), hitsBefore[(size_t)pad]) << pad;
        }
    }

    //==========================================================================================================
    // In the mixer, one real drag of pad 3's fader is one host gesture with the value moving along.
    ASSERT_TRUE(evaluate("__j.press(__j.named('Show mixer'))") == "true");
    const juce::String fader = "__j.named('Pad 3 volume')";
    ASSERT_TRUE(pageShows(fader));
    auto* parameter = processor->parameters.getParameter(velto::padParameterId(hitPad, 0));
    ASSERT_NE(parameter, nullptr);
    HostView host;
    parameter->addListener(&host);
    const float valueBefore = parameter->getValue();
    const auto box = settledBox(fader);
    ASSERT_FALSE(box.isEmpty());
    const auto from = box.getCentre();
    ASSERT_TRUE(pointAt(fader, from));
    screen.button(true);
    ASSERT_TRUE(pumpUntil([&] { return host.begins.load() == 1; })) << "the press opens the gesture";
    // Downwards in steps, each one seen by the page before the next.
    for (int step = 1; step <= 6; ++step)
    {
        // The value stays in its JSON form, quotes included, so it can be pasted into the next
        // script as a literal.
        const auto shown = evaluate(fader + ".getAttribute('aria-valuenow')");
        // Offsets are taken from the start point, not added up. For a fader 160 high they are 10,
        // 20 and so on to 60, which stays inside the 80 between centre and lower edge.
        screen.move(from + juce::Point<int>(0, step * box.getHeight() / 16));
        EXPECT_TRUE(pageShows(fader + ".getAttribute('aria-valuenow') !== " + shown)) << "step " << step;
    }
    // Read before the release, so a change sent on letting go cannot stand in for movement during
    // the drag.
    const int changesWhileHeld = host.changes.load();
    screen.button(false);
    ASSERT_TRUE(pumpUntil([&] { return host.ends.load() == 1; })) << "the release closes the gesture";
    parameter->removeListener(&host);
    EXPECT_EQ(host.begins.load(), 1);
    EXPECT_EQ(host.ends.load(), 1);
    EXPECT_GE(changesWhileHeld, 3);
    EXPECT_LT(parameter->getValue(), valueBefore);
    EXPECT_LT(processor->view().kit.pads[hitPad].gainDb, 0.0f);
    screenshot("mixer-fader-dragged");
}

} // namespace
