// The editor's life in a host, with the real helper and page under the private display: reloading a view
// whose helper died, a host window hidden and shown again, many quick openings and closings through the
// built VST3, and the headless host rendering without a display and through the loss of one.

#include "EditorTestSupport.h"
#include "FakeStability.h"
#include "ScopedEnvironment.h"
#include "TempFolder.h"
#include "TestProcessor.h"
#include "TestWav.h"
#include "editor/PluginEditor.h"
#include "processor/PluginProcessor.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <gtest/gtest.h>

#include <X11/Xlib.h>

#include <atomic>
#include <cmath>
#include <csignal>
#include <set>

namespace
{

using velto::test::displayAvailable;
using velto::test::pumpFor;
using velto::test::pumpUntil;

class EditorLifecycle : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (!displayAvailable())
            GTEST_SKIP() << "No X display: run the tests through scripts/with-display.sh.";
        display = XOpenDisplay(nullptr);
        ASSERT_NE(display, nullptr);
        processor = velto::test::makeProcessor(folder.dir, fake.transport());
        device = std::make_unique<velto::test::AudioDevice>(*processor);
        device->start();
        editor = std::make_unique<VeltoPadsEditor>(*processor);
    }

    void TearDown() override
    {
        editor.reset();
        device.reset();
        processor.reset();
        if (display != nullptr)
        {
            if (hostWindow != 0)
                XDestroyWindow(display, hostWindow);
            XCloseDisplay(display);
        }
    }

    // The editor inside a window of the "host", as plug-in editors live in hosts.
    void showInHostWindow()
    {
        hostWindow = XCreateSimpleWindow(display, DefaultRootWindow(display), 30, 30,
                                         (unsigned)VeltoPadsEditor::defaultWidth,
                                         (unsigned)VeltoPadsEditor::defaultHeight, 0, 0, 0);
        XMapWindow(display, hostWindow);
        XSync(display, False);
        editor->addToDesktop(0, reinterpret_cast<void*>(hostWindow));
        editor->setVisible(true);
    }

    juce::String evaluate(const juce::String& script)
    {
        return velto::test::evaluateScript(editor->getBrowser(), script);
    }

    bool pageReady()
    {
        return pumpUntil([&] { return evaluate("document.body.dataset.veltoState") == "\"ready\""; });
    }

    // The page records the events it receives from here on.
    void recordEvents()
    {
        evaluate("window.__seen = []; for (const name of ['meters', 'state']) "
                 "window.__JUCE__.backend.addEventListener(name, () => window.__seen.push(name)); 0");
    }

    int eventsSeen() { return evaluate("window.__seen.length").getIntValue(); }

    velto::test::TempFolder folder;
    velto::test::FakeStability fake;
    std::unique_ptr<VeltoPadsProcessor> processor;
    std::unique_ptr<velto::test::AudioDevice> device;
    std::unique_ptr<VeltoPadsEditor> editor;
    Display* display = nullptr;
    Window hostWindow = 0;
};

// The helper dies under a playing processor: the editor's reload button brings the page back with the
// current state, and events flow to it again.
TEST_F(EditorLifecycle, ReloadAfterTheHelperDiedFetchesStateAndEventsFlowAgain)
{
    showInHostWindow();
    ASSERT_TRUE(pageReady());
    auto& browser = editor->getBrowser();
    const int helper = browser.getHelperProcessId();
    ::kill(helper, SIGKILL);
    ASSERT_TRUE(pumpUntil([&] { return !browser.isRunning(); }));
    EXPECT_FALSE(browser.isPageVisible());

    auto* button = dynamic_cast<juce::Button*>(browser.findChildWithID(velto::WebView::reloadButtonId));
    ASSERT_NE(button, nullptr);
    ASSERT_TRUE(button->isShowing());
    velto::test::Screen screen;
    screen.move(button->getScreenBounds().getCentre());
    pumpFor(100);
    screen.button(true);
    pumpFor(50);
    screen.button(false);

    ASSERT_TRUE(pageReady()) << "the new page fetched its state";
    EXPECT_TRUE(browser.pageReady);
    EXPECT_NE(browser.getHelperProcessId(), helper);
    EXPECT_TRUE(pumpUntil([&] { return velto::test::processEnded(helper); }));
    recordEvents();
    EXPECT_TRUE(pumpUntil([&] { return eventsSeen() > 3; })) << "meters reach the new page";
}

// A host hides its plug-in window instead of closing the editor: no events reach the page while it is
// hidden, and after it is shown again the first event is the current state.
TEST_F(EditorLifecycle, HiddenHostWindowGetsNoEventsAndStateComesFirstWhenShown)
{
    showInHostWindow();
    ASSERT_TRUE(pageReady());
    recordEvents();
    ASSERT_TRUE(pumpUntil([&] { return eventsSeen() > 3; })) << "meters flow while shown";

    XUnmapWindow(display, hostWindow);
    XSync(display, False);
    ASSERT_TRUE(pumpUntil([&] { return evaluate("document.visibilityState") == "\"hidden\""; }))
        << "the page reads as hidden";
    pumpFor(300); // what was on its way before the hiding
    evaluate("window.__seen.length = 0; 0");
    // Something changes while the window is hidden.
    processor->getParameters()[0]->setValueNotifyingHost(0.25f);
    pumpFor(1000);
    EXPECT_EQ(evaluate("window.__seen"), "[]");

    XMapWindow(display, hostWindow);
    XSync(display, False);
    ASSERT_TRUE(pumpUntil([&] { return eventsSeen() > 1; }));
    EXPECT_EQ(evaluate("window.__seen[0]"), "\"state\"");
    EXPECT_EQ(evaluate("document.visibilityState"), "\"visible\"");
}

//==============================================================================
// A validator's or host's many quick openings and closings of the editor, through the built VST3: views that
// are only asked for and never shown start no helper, and afterwards no helper, no WebKit process, no private
// folder and no descriptor is left.
// A host that makes the editor and drops it without showing it (Ardour asks for the view at load): the
// plug-in keeps its display connection while the editor exists, so the editor's cursors are freed on the
// connection they were made on. On another one that is an X error, which GTK hosts end on.
TEST(EditorThroughVst3, AnEditorDroppedUnshownCausesNoXError)
{
    if (!displayAvailable())
        GTEST_SKIP() << "No X display: run the tests through scripts/with-display.sh.";
    static std::atomic<int> errors{0};
    const auto previous = XSetErrorHandler(
        [](Display*, XErrorEvent*)
        {
            ++errors;
            return 0;
        });
    juce::VST3PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> types;
    format.findAllTypesForFile(types, VELTO_VST3_BUNDLE);
    ASSERT_EQ(types.size(), 1);
    juce::String error;
    auto plugin = format.createInstanceFromDescription(*types[0], 48000.0, 512, error);
    ASSERT_NE(plugin, nullptr) << error;
    pumpFor(300);
    for (int round = 0; round < 2; ++round)
    {
        std::unique_ptr<juce::AudioProcessorEditor> editor(plugin->createEditorIfNeeded());
        ASSERT_NE(editor, nullptr);
        pumpFor(300);
        editor.reset();
        pumpFor(300);
    }
    plugin.reset();
    pumpFor(300);
    XSetErrorHandler(previous);
    EXPECT_EQ(errors.load(), 0);
}

TEST(EditorThroughVst3, HundredOpenCloseCyclesLeaveNothingBehind)
{
    if (!displayAvailable())
        GTEST_SKIP() << "No X display: run the tests through scripts/with-display.sh.";
    const velto::test::TempFolder temp("velto-cycles-tmp-");
    const velto::test::ScopedEnvironment privateTemp("TMPDIR", temp.dir.getFullPathName().toRawUTF8());

    juce::VST3PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> types;
    format.findAllTypesForFile(types, VELTO_VST3_BUNDLE);
    ASSERT_EQ(types.size(), 1);
    juce::String error;
    auto plugin = format.createInstanceFromDescription(*types[0], 48000.0, 512, error);
    ASSERT_NE(plugin, nullptr) << error;

    const int self = ::getpid();
    std::set<int> helpers, webKit;
    const auto watch = [&]
    {
        for (const int helper : velto::test::childProcesses(self, "velto-webview"))
        {
            helpers.insert(helper);
            for (const int child : velto::test::childProcesses(helper, "WebKit"))
                webKit.insert(child);
        }
    };
    const auto settled = [&]
    {
        return velto::test::childProcesses(self, "velto-webview").empty() &&
               std::all_of(webKit.begin(), webKit.end(), velto::test::processEnded) &&
               velto::test::webViewFolders(temp.dir).isEmpty();
    };
    const auto cycle = [&](int n)
    {
        std::unique_ptr<juce::AudioProcessorEditor> editor(plugin->createEditorIfNeeded());
        ASSERT_NE(editor, nullptr);
        const bool show = n % 10 != 9;
        std::unique_ptr<juce::Component> window;
        if (show)
        {
            window = std::make_unique<juce::Component>();
            window->setBounds(40, 40, 960, 624);
            window->addAndMakeVisible(*editor);
            window->addToDesktop(0);
            window->setVisible(true);
        }
        // From closing at once to closing once the helper is up and WebKit starts.
        const auto until = juce::Time::getMillisecondCounter() + (juce::uint32)(n % 5) * 150;
        pumpUntil(
            [&]
            {
                watch();
                return juce::Time::getMillisecondCounter() > until;
            });
        window.reset();
        editor.reset();
        pumpFor(10);
    };

    // One opening first: the framework and the toolkit open what they keep for good.
    cycle(4);
    ASSERT_TRUE(pumpUntil(settled, 60000));
    const int descriptors = velto::test::openDescriptorCount();
    int unshownHelpers = 0;
    for (int n = 0; n < 100; ++n)
    {
        const auto known = helpers.size();
        cycle(n);
        if (n % 10 == 9 && helpers.size() > known)
            ++unshownHelpers;
    }
    EXPECT_EQ(unshownHelpers, 0);
    EXPECT_GT(helpers.size(), 50u);
    EXPECT_TRUE(pumpUntil(settled, 60000))
        << velto::test::childProcesses(self, "velto-webview").size() << " helpers, "
        << velto::test::webViewFolders(temp.dir).size() << " folders left";
    for (const int pid : webKit)
        EXPECT_TRUE(velto::test::processEnded(pid)) << "WebKit process " << pid;
    EXPECT_LE(velto::test::openDescriptorCount(), descriptors);
    plugin.reset();
}

// The headless host renders each format's plug-in without a display, and with a display that goes away in
// the middle of the render: a plug-in without an open editor needs no display, and a display that goes away
// never ends the host. Both renders are the same.
TEST(HostToolDisplay, RendersTheSameWithoutADisplayAndThroughTheLossOfOne)
{
    const velto::test::TempFolder scratch("velto-display-render-");
    std::vector<float> tone(14400);
    for (size_t i = 0; i < tone.size(); ++i)
        tone[i] = 0.5f * std::sin(0.0576f * (float)i) * std::exp(-(float)i / 3000.0f);
    const auto sound = scratch.dir.getChildFile("tone.wav");
    ASSERT_TRUE(sound.replaceWithData(velto::test::wavBytes({tone}, 48000).getData(),
                                      velto::test::wavBytes({tone}, 48000).getSize()));

    for (const char* bundle : {VELTO_VST3_BUNDLE, VELTO_LV2_BUNDLE})
    {
        SCOPED_TRACE(bundle);
        const auto render = [&](const char* name, velto::test::PrivateDisplay* display)
        {
            const auto out = scratch.dir.getChildFile(name);
            const std::vector<std::string> arguments = {
                VELTO_HOST_TOOL, bundle,
                "--pad",         "1=" + sound.getFullPathName().toStdString(),
                "--render",      out.getFullPathName().toStdString(),
                "--seconds",     "120",
                "--loop",        "0.25",
                "--block",       "4"};
            std::optional<velto::test::Child> host;
            {
                const velto::test::ScopedEnvironment onDisplay(
                    "DISPLAY", display != nullptr ? display->name().c_str() : nullptr);
                host.emplace(arguments);
            }
            // The host reports the loaded pad, then renders for a few seconds.
            EXPECT_TRUE(host->line("pad 1:").has_value());
            if (display != nullptr)
                display->stop();
            EXPECT_EQ(host->exitCode(60000), std::optional<int>(0)) << name;
            juce::MemoryBlock bytes;
            EXPECT_TRUE(out.loadFileAsData(bytes)) << name;
            return bytes;
        };
        const auto withoutDisplay = render("without-display.wav", nullptr);
        velto::test::PrivateDisplay display;
        ASSERT_FALSE(display.name().empty()) << "Xvfb did not start";
        const auto throughLoss = render("display-lost.wav", &display);
        EXPECT_GT(withoutDisplay.getSize(), 120u * 48000u * 8u);
        EXPECT_TRUE(withoutDisplay == throughLoss);
    }
}

// A host whose display goes away while the editor is open may end with it (the host tool does: its own window
// was on that display); the editor's helper, whose connection broke too, ends and takes its private folder
// along, whoever outlives whom.
TEST(HostToolDisplay, AnOpenEditorWhoseDisplayGoesAwayLeavesNothingBehind)
{
    velto::test::PrivateDisplay display;
    ASSERT_FALSE(display.name().empty()) << "Xvfb did not start";
    const velto::test::TempFolder scratch("velto-display-editor-");
    const auto temp = scratch.dir.getChildFile("tmp"), runtime = scratch.dir.getChildFile("runtime");
    ASSERT_TRUE(temp.createDirectory() && runtime.createDirectory());
    std::optional<velto::test::Child> host;
    {
        const velto::test::ScopedEnvironment onDisplay("DISPLAY", display.name().c_str());
        const velto::test::ScopedEnvironment privateTemp("TMPDIR", temp.getFullPathName().toRawUTF8());
        const velto::test::ScopedEnvironment noBus("DBUS_SESSION_BUS_ADDRESS", nullptr);
        const velto::test::ScopedEnvironment noSessionBus("XDG_RUNTIME_DIR",
                                                          runtime.getFullPathName().toRawUTF8());
        host.emplace(std::vector<std::string>{VELTO_HOST_TOOL, VELTO_VST3_BUNDLE, "--editor"});
    }
    std::vector<int> helpers, webKit;
    ASSERT_TRUE(pumpUntil(
        [&]
        {
            for (const int pid : velto::test::childProcesses(host->processId(), "velto-webview"))
            {
                helpers = {pid};
                webKit = velto::test::childProcesses(pid, "WebKitWebProces");
            }
            return !webKit.empty();
        }))
        << "the editor's page never started";
    EXPECT_EQ(velto::test::webViewFolders(temp).size(), 1);
    display.stop();
    host->exitCode();
    for (const int pid : helpers)
        EXPECT_TRUE(pumpUntil([&] { return velto::test::processEnded(pid); })) << "helper " << pid;
    for (const int pid : webKit)
        EXPECT_TRUE(pumpUntil([&] { return velto::test::processEnded(pid); })) << "web process " << pid;
    EXPECT_TRUE(pumpUntil([&] { return velto::test::webViewFolders(temp).isEmpty(); }));
}

} // namespace
