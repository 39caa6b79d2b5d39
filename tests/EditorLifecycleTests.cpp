// The editor's life in a host, with the real helper and page under the private display: reloading a view
// whose helper died, a host window hidden and shown again, a host window closed under the editor, the keyboard
// under a window manager, many quick openings and closings through the built VST3, and the headless host
// rendering without a display and through the loss of one.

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
#include <X11/Xutil.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <csignal>
#include <functional>
#include <set>
#include <string>
#include <vector>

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

    // Openbox manages the display from here on, until the test ends.
    ::testing::AssertionResult startWindowManager()
    {
        if (!juce::File("/usr/bin/openbox").existsAsFile())
            return ::testing::AssertionFailure() << "scripts/deps.sh installs openbox";
        windowManager = std::make_unique<velto::test::Child>("/usr/bin/openbox");
        const auto managerCheck = XInternAtom(display, "_NET_SUPPORTING_WM_CHECK", False);
        const bool managing = pumpUntil(
            [&]
            {
                Atom type = 0;
                int format = 0;
                unsigned long count = 0, left = 0;
                unsigned char* data = nullptr;
                XGetWindowProperty(display, DefaultRootWindow(display), managerCheck, 0, 1, False,
                                   AnyPropertyType, &type, &format, &count, &left, &data);
                if (data != nullptr)
                    XFree(data);
                return count > 0;
            });
        return managing ? ::testing::AssertionSuccess()
                        : ::testing::AssertionFailure() << "openbox did not start";
    }

    velto::test::TempFolder folder;
    velto::test::FakeStability fake;
    std::unique_ptr<VeltoPadsProcessor> processor;
    std::unique_ptr<velto::test::AudioDevice> device;
    std::unique_ptr<VeltoPadsEditor> editor;
    Display* display = nullptr;
    Window hostWindow = 0;
    std::unique_ptr<velto::test::Child> windowManager;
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

// The host's X error handler, as toolkits install theirs (GTK's ends the process): it records what reaches
// it.
std::vector<XErrorEvent> hostErrors;

int recordHostError(Display*, XErrorEvent* error)
{
    hostErrors.push_back(*error);
    return 0;
}

// The errors that reached the host's handler from connections other than the host's own, described.
juce::String othersErrors(Display* host)
{
    juce::String text;
    for (const auto& error : hostErrors)
        if (error.display != host)
            text << "error " << (int)error.error_code << " of request " << (int)error.request_code
                 << " for 0x" << juce::String::toHexString((juce::int64)error.resourceid) << "; ";
    return text;
}

// A host closes the plug-in's window before the editor, while its embedding still sends the editor focus and
// client messages (as a toolkit's embedding does when its window goes): the framework handles them for
// windows that are gone, and then destroys its own windows under a parent that is gone. None of the errors
// that raises on the plug-in's X connection, nor any other over the editor's life, may reach the host's
// handler; the host's own errors still do.
TEST_F(EditorLifecycle, HostWindowGoneBeforeTheEditorRaisesNoXErrorInTheHost)
{
    editor.reset();
    hostErrors.clear();
    const auto previous = XSetErrorHandler(recordHostError);
    const juce::ScopeGuard restore{[&] { XSetErrorHandler(previous); }};
    editor = std::make_unique<VeltoPadsEditor>(*processor);
    showInHostWindow();
    ASSERT_TRUE(pageReady());
    ASSERT_NE(editor->getPeer(), nullptr);
    const auto editorWindow = (Window)editor->getPeer()->getNativeHandle();

    XMapWindow(display, (Window)0x7ffffff);
    XSync(display, False);
    EXPECT_EQ(std::count_if(hostErrors.begin(), hostErrors.end(),
                            [&](const XErrorEvent& error) { return error.display == display; }),
              1)
        << "the host's own error reaches its handler";

    const auto xembed = XInternAtom(display, "_XEMBED", False);
    const auto protocols = XInternAtom(display, "WM_PROTOCOLS", False);
    const auto takeFocus = XInternAtom(display, "WM_TAKE_FOCUS", False);
    struct Message
    {
        Atom type;
        long data[2];
    };
    const Message messages[] = {
        {xembed, {CurrentTime, 4}}, // focus in
        {xembed, {CurrentTime, 1}}, // window activate
        {protocols, {(long)takeFocus, CurrentTime}},
        {xembed, {CurrentTime, 5}}, // focus out
        {xembed, {CurrentTime, 2}}, // window deactivate
    };
    for (const auto& message : messages)
    {
        XEvent event{};
        event.xclient.type = ClientMessage;
        event.xclient.window = editorWindow;
        event.xclient.message_type = message.type;
        event.xclient.format = 32;
        event.xclient.data.l[0] = message.data[0];
        event.xclient.data.l[1] = message.data[1];
        XSendEvent(display, editorWindow, False, NoEventMask, &event);
    }
    XDestroyWindow(display, hostWindow);
    hostWindow = 0;
    XSync(display, False);
    pumpFor(500);
    editor.reset();
    pumpFor(300);
    EXPECT_EQ(othersErrors(display), "");
}

// A toolkit's top-level window as a host shows the plug-in in it: the window manager focuses the window and
// asks it to take the focus, and the host keeps the X focus on a small focus window of its own. It records
// the keys that reach it (on either window). Its event loop runs in the test's.
class ToolkitHostWindow : private juce::Timer
{
public:
    ToolkitHostWindow(Display* hostDisplay, juce::Rectangle<int> bounds) : display(hostDisplay)
    {
        window = XCreateSimpleWindow(display, DefaultRootWindow(display), bounds.getX(), bounds.getY(),
                                     (unsigned)bounds.getWidth(), (unsigned)bounds.getHeight(), 0, 0, 0);
        focusWindow = XCreateSimpleWindow(display, window, -1, -1, 1, 1, 0, 0, 0);
        XSelectInput(display, window, KeyPressMask);
        XSelectInput(display, focusWindow, KeyPressMask);
        XMapWindow(display, focusWindow);
        XWMHints hints{};
        hints.flags = InputHint;
        hints.input = True;
        XSetWMHints(display, window, &hints);
        takeFocus = XInternAtom(display, "WM_TAKE_FOCUS", False);
        XSetWMProtocols(display, window, &takeFocus, 1);
        XStoreName(display, window, "Focus host");
        XMapWindow(display, window);
        XSync(display, False);
        startTimer(5);
    }

    ~ToolkitHostWindow() override
    {
        XDestroyWindow(display, window);
        XSync(display, False);
    }

    void timerCallback() override
    {
        while (XPending(display) > 0)
        {
            XEvent event;
            XNextEvent(display, &event);
            if (event.type == ClientMessage && (Atom)event.xclient.data.l[0] == takeFocus)
                XSetInputFocus(display, focusWindow, RevertToParent, (Time)event.xclient.data.l[1]);
            else if (event.type == KeyPress)
            {
                char text[8] = {};
                if (XLookupString(&event.xkey, text, sizeof text - 1, nullptr, nullptr) > 0)
                    typed += text;
            }
        }
    }

    bool hasFocus()
    {
        Window focus = 0;
        int revert = 0;
        XGetInputFocus(display, &focus, &revert);
        return focus == focusWindow || focus == window;
    }

    juce::Point<int> screenPosition()
    {
        int x = 0, y = 0;
        Window child = 0;
        XTranslateCoordinates(display, window, DefaultRootWindow(display), 0, 0, &x, &y, &child);
        return {x, y};
    }

    Display* display;
    Window window = 0, focusWindow = 0;
    Atom takeFocus = 0;
    std::string typed;
};

// Under a window manager, in a host that keeps the focus on its own focus window: a click in a text field of
// the page gives the page the keyboard, so what is typed lands there; with the pointer out of the page the
// host's window has the keyboard back, and with the pointer back in the page the field again.
TEST_F(EditorLifecycle, AClickInATextFieldGivesThePageTheKeyboardUnderAWindowManager)
{
    ASSERT_TRUE(startWindowManager());
    processor->claimProductTour([](bool) {}); // the tour's overlay would take the click
    processor->flushWorker();
    ToolkitHostWindow host(display, {60, 60, VeltoPadsEditor::defaultWidth, VeltoPadsEditor::defaultHeight});
    editor->addToDesktop(0, reinterpret_cast<void*>(host.window));
    editor->setVisible(true);
    ASSERT_TRUE(pageReady());

    const char* const field = "document.querySelector('input[placeholder=\"Enter your API key\"]')";
    evaluate("document.querySelector('button[aria-label=\"Settings\"]').click(); 0");
    ASSERT_TRUE(pumpUntil([&] { return evaluate(juce::String(field) + " !== null") == "true"; }));
    pumpFor(500); // the panel slides in
    const auto box = juce::JSON::parse(evaluate("(() => { const r = " + juce::String(field) +
                                                ".getBoundingClientRect(); return [r.x + r.width / 2, "
                                                "r.y + r.height / 2]; })()"));
    const auto inField = host.screenPosition() + juce::Point<int>((int)box[0], (int)box[1]);

    // The page's toolkit asks for the keyboard, as it does when its focused widget changes, and the
    // framework's embedding takes it; the host's own focus handling puts the focus back on its focus window
    // before the framework reads of the change. The framework then holds the page for focused while the keys
    // go to the host.
    juce::XEmbedComponent* embedding = nullptr;
    for (auto* child : editor->getBrowser().getChildren())
        if (auto* found = dynamic_cast<juce::XEmbedComponent*>(child))
            embedding = found;
    ASSERT_NE(embedding, nullptr);
    embedding->grabKeyboardFocus();
    XSetInputFocus(display, host.focusWindow, RevertToParent, CurrentTime);
    XSync(display, False);
    pumpFor(300);
    ASSERT_TRUE(host.hasFocus());
    ASSERT_TRUE(embedding->hasKeyboardFocus(false));

    velto::test::Screen screen;
    ASSERT_TRUE(screen.isOpen());
    const auto value = [&] { return evaluate(juce::String(field) + ".value"); };
    screen.move(inField);
    pumpFor(100);
    screen.button(true);
    pumpFor(80);
    screen.button(false);
    pumpFor(300);
    screen.type("abc");
    EXPECT_TRUE(pumpUntil([&] { return value() == "\"abc\""; }, 5000)) << value();
    EXPECT_EQ(host.typed, "");

    // The framework moves the focus to its key window beside the page while the pointer is over the page (its
    // embedding does when its idea of the focus moves): the page takes the keyboard straight back, and that
    // window is no place to give it back to later.
    Window keyWindow = 0;
    {
        Window root = 0, parent = 0, *children = nullptr;
        unsigned int count = 0;
        XQueryTree(display, (Window)editor->getPeer()->getNativeHandle(), &root, &parent, &children, &count);
        for (unsigned int i = 0; i < count; ++i)
        {
            XWindowAttributes attributes;
            if (XGetWindowAttributes(display, children[i], &attributes) != 0 && attributes.width == 1 &&
                attributes.height == 1)
                keyWindow = children[i];
        }
        if (children != nullptr)
            XFree(children);
    }
    ASSERT_NE(keyWindow, 0u) << "the framework's key window";
    XSetInputFocus(display, keyWindow, RevertToParent, CurrentTime);
    XSync(display, False);
    pumpFor(300);
    screen.type("x");
    EXPECT_TRUE(pumpUntil([&] { return value() == "\"abcx\""; }, 5000)) << value();

    screen.move(host.screenPosition() + juce::Point<int>(VeltoPadsEditor::defaultWidth + 80, 40));
    EXPECT_TRUE(pumpUntil([&] { return host.hasFocus(); }, 5000))
        << "the host's window has the keyboard back";
    screen.type("zz");
    EXPECT_TRUE(pumpUntil([&] { return host.typed == "zz"; }, 5000)) << host.typed;

    screen.move(inField);
    pumpFor(300);
    screen.type("d");
    EXPECT_TRUE(pumpUntil([&] { return value() == "\"abcxd\""; }, 5000)) << value();
    editor.reset();
}

// The framework's own file dialog in the same host: the dialog had the keyboard, the host's window took it
// (a click in the host's own part of it), and a click back in the dialog's name field gives the field the
// keyboard, so what is typed lands there.
TEST_F(EditorLifecycle, AClickInTheKitDialogsNameFieldKeepsTheKeyboardUnderAWindowManager)
{
    ASSERT_TRUE(startWindowManager());
    processor->claimProductTour([](bool) {});
    processor->flushWorker();
    ToolkitHostWindow host(display, {60, 60, VeltoPadsEditor::defaultWidth, VeltoPadsEditor::defaultHeight});
    editor->addToDesktop(0, reinterpret_cast<void*>(host.window));
    editor->setVisible(true);
    ASSERT_TRUE(pageReady());

    editor->savePreset("Focus Kit", "", true);
    juce::TextEditor* name = nullptr;
    const std::function<void(juce::Component&)> findName = [&](juce::Component& parent)
    {
        for (auto* child : parent.getChildren())
        {
            if (auto* field = dynamic_cast<juce::TextEditor*>(child);
                field != nullptr && field->isShowing() && field->getText() == "Focus Kit.veltokit")
                name = field;
            findName(*child);
        }
    };
    ASSERT_TRUE(pumpUntil(
        [&]
        {
            findName(*editor);
            return name != nullptr;
        }))
        << "the framework's own dialog shows, inside the editor";
    auto* dialog = name->findParentComponentOfClass<juce::FileChooserDialogBox>();
    ASSERT_NE(dialog, nullptr);
    XSetInputFocus(display, (Window)editor->getPeer()->getNativeHandle(), RevertToParent, CurrentTime);
    XSync(display, False);
    pumpFor(300);
    dialog->grabKeyboardFocus();
    ASSERT_TRUE(dialog->hasKeyboardFocus(false));
    XSetInputFocus(display, host.focusWindow, RevertToParent, CurrentTime);
    XSync(display, False);
    pumpFor(300);

    velto::test::Screen screen;
    ASSERT_TRUE(screen.isOpen());
    screen.move(host.screenPosition() + editor->getLocalArea(name, name->getLocalBounds()).getCentre());
    pumpFor(100);
    screen.button(true);
    pumpFor(80);
    screen.button(false);
    pumpFor(300);
    screen.key("End");
    screen.type("-two");
    EXPECT_TRUE(pumpUntil([&] { return name->getText() == "Focus Kit.veltokit-two"; }, 5000))
        << name->getText();
    EXPECT_EQ(host.typed, "");
    dialog->exitModalState(0);
    EXPECT_TRUE(pumpUntil([&] { return !editor->isDialogOpen(); }));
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
