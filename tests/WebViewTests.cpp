// The web view layer through the real velto-webview helper and WebKitGTK on an X display (the test script
// starts a private Xvfb), plus the framing and the handling of a misbehaving helper.

#include "EditorTestSupport.h"
#include "Frame.h"
#include "ScopedEnvironment.h"
#include "TempFolder.h"
#include "editor/SampleDragSource.h"
#include "editor/WebView.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <gtest/gtest.h>

// After the headers above: Xlib's macros break them.
#include <X11/Xlib.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <iterator>
#include <map>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

namespace
{

using velto::WebView;
using velto::test::Child;
using velto::test::displayAvailable;
using velto::test::pumpFor;
using velto::test::pumpUntil;
using velto::test::Screen;

// Tells from /proc whether a process has ended, which also works for processes that are not
// children of this one, where waitpid would fail. A pid of zero or less and a missing stat entry
// count as gone.
bool processGone(int pid)
{
    if (pid <= 0)
        return true;
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line))
        return true;
    // An orphan that init has not reaped yet is a zombie: it has ended.
    const auto close = line.rfind(')');
    // The line reads "pid (name) state parent ...", so the state letter is two characters after
    // the closing bracket. The last bracket is searched because the name itself may contain one.
    return close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'Z';
}

// Lists the direct children of `pid` whose name starts with the prefix; an empty prefix matches
// any name. Zombies are left out. The kernel cuts these names to 15 characters, which is why
// callers ask for "WebKitWebProces" and "WebKitNetworkPr".
std::vector<int> childrenOf(int pid, const std::string& namePrefix)
{
    std::vector<int> found;
    if (DIR* dir = opendir("/proc"))
    {
        while (auto* entry = readdir(dir))
        {
            // Entries such as "self" or "meminfo" convert to 0 and are skipped, which leaves the
            // numbered process folders.
            const int candidate = std::atoi(entry->d_name);
            if (candidate <= 0)
                continue;
            std::ifstream stat("/proc/" + std::to_string(candidate) + "/stat");
            std::string line;
            // A process may end between the directory listing and this read; it is then simply not
            // counted.
            if (!std::getline(stat, line))
                continue;
            const auto open = line.find('('), close = line.rfind(')');
            if (open == std::string::npos || close == std::string::npos)
                continue;
            const auto name = line.substr(open + 1, close - open - 1);
            int parent = 0;
            char state = 0;
            // Reading starts past the bracket and the space after it, so a name with spaces or
            // digits cannot shift the two fields.
            std::sscanf(line.c_str() + close + 2, "%c %d", &state, &parent);
            if (parent == pid && name.rfind(namePrefix, 0) == 0 && state != 'Z')
                found.push_back(candidate);
        }
        closedir(dir);
    }
    return found;
}

// Returns the memory of the process that is in RAM now, from the VmRSS line. The result is 0 when
// the process is gone or has no such line, as a zombie has none.
long residentKiB(int pid)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0)
            return std::atol(line.c_str() + 6);
    return 0;
}

// Proportional set size: shared library pages are split between the processes that map them.
long proportionalKiB(int pid)
{
    // The rollup file holds the sums over all mappings of the process, so one line gives the
    // total.
    std::ifstream rollup("/proc/" + std::to_string(pid) + "/smaps_rollup");
    std::string line;
    while (std::getline(rollup, line))
        if (line.rfind("Pss:", 0) == 0)
            return std::atol(line.c_str() + 4);
    // A process that has ended adds nothing to the total, and the measurement goes on.
    return 0;
}

// The result is empty when the process is gone, since getline then leaves the string as it was.
std::string processName(int pid)
{
    std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
    std::string name;
    std::getline(comm, name);
    return name;
}

// Resident and proportional memory of a process and its descendants, with one line per process.
std::pair<long, long> treeMemoryKiB(int pid, std::string& detail)
{
    // The pair holds resident memory first and proportional memory second, both in KiB.
    std::pair<long, long> total{residentKiB(pid), proportionalKiB(pid)};
    // The text is in MiB and is appended before the children are visited, so the parent comes
    // first in the list, for instance " velto-webview 120/80".
    detail += " " + processName(pid) + " " + std::to_string(total.first / 1024) + "/" +
              std::to_string(total.second / 1024);
    for (const int child : childrenOf(pid, ""))
    {
        const auto sub = treeMemoryKiB(child, detail);
        // Adding resident sizes counts a shared page once for each process that maps it, while the
        // proportional sizes add up without counting it twice.
        total.first += sub.first;
        total.second += sub.second;
    }
    return total;
}

// Copies the characters without a terminator, as the byte vector a WebView::Resource is built
// from.
std::vector<std::byte> bytesOf(const std::string& text)
{
    std::vector<std::byte> bytes(text.size());
    std::memcpy(bytes.data(), text.data(), text.size());
    return bytes;
}

// The test page keeps the editor page's content security policy: an ES module, same-origin fetch and
// WebAssembly.
const std::string indexHtml = R"(<!doctype html>
<html lang="en"><head><meta charset="utf-8">
<meta http-equiv="Content-Security-Policy" content="default-src 'self'; script-src 'self' 'wasm-unsafe-eval'; style-src 'self' 'unsafe-inline'; img-src 'self' data: blob:; connect-src 'self'; object-src 'none'; base-uri 'none'; form-action 'none'">
<title>test</title>
<style>
html, body { margin: 0; height: 100%; background: rgb(30, 144, 255); }
#box { position: absolute; left: 20px; top: 20px; width: 200px; height: 120px; background: rgb(255, 69, 0); }
#field { position: absolute; left: 20px; top: 200px; width: 200px; height: 30px; }
</style></head>
<body><div id="box"></div><input id="field"><a id="blank" href="https://example.com/blank" target="_blank">x</a>
<script type="module" src="/main.js"></script></body></html>)";

// The page's half of the calls. `call` stores a promise under a running number and sends it with
// the request; the completion event with the same number resolves it. The listeners are set up
// before the first await, and "bootAnswered" goes out last, after the native side answered "boot".
// A test that has seen it can send commands and know that the page listens.
const std::string mainJs = R"(
const backend = window.__JUCE__.backend;
let nextId = 0;
const pending = new Map();
backend.addEventListener("__juce__complete", ({ promiseId, result }) => {
  const resolve = pending.get(promiseId);
  if (resolve !== undefined) { pending.delete(promiseId); resolve(result); }
});
const call = (name, ...params) => new Promise((resolve) => {
  const resultId = nextId++;
  pending.set(resultId, resolve);
  backend.emitEvent("__juce__invoke", { name, params, resultId });
});
const report = (what, value) => call("report", what, value === undefined ? null : value);

let counter = 0;
backend.addEventListener("ping", (payload) => report("pong", payload));
backend.addEventListener("command", async ({ action }) => {
  if (action === "open") report("opened", window.open("https://example.com/popup") === null);
  if (action === "blank") { document.getElementById("blank").click(); report("clicked", true); }
  if (action === "leave") { window.location.href = "https://example.com/away"; report("left", true); }
  if (action === "count") report("count", ++counter);
  if (action === "button") report("button", { pressed, movesWhilePressed });
});
document.getElementById("field").addEventListener("input", (event) => report("typed", event.target.value));
// The page's own view of the left button, and the motion it saw while the button was held.
let pressed = false, movesWhilePressed = 0;
window.addEventListener("pointerdown", () => {
  pressed = true;
  if (window.__JUCE__.initialisationData.__juce__functions.includes("armDrag"))
    call("armDrag").then((answer) => report("dragAnswer", answer));
});
window.addEventListener("pointermove", () => { if (pressed) ++movesWhilePressed; });
window.addEventListener("pointerup", () => { pressed = false; report("up", true); });

try {
  const { instance } = await WebAssembly.instantiateStreaming(fetch("/add.wasm"));
  const missing = await fetch("/missing.txt");
  const echoed = await call("echo", 1, "two", [3], { four: 4 });
  const reported = await report("boot", {
    sum: instance.exports.add(2, 3),
    missingStatus: missing.status,
    functions: window.__JUCE__.initialisationData.__juce__functions,
    echoed,
  });
  report("bootAnswered", reported);
} catch (error) {
  report("boot", { error: String(error) });
}
)";

// (module (func (export "add") (param i32 i32) (result i32) local.get 0 local.get 1 i32.add))
const std::vector<unsigned char> addWasm = {0x00, 0x61, 0x73, 0x6d, 0x01, 0x00, 0x00, 0x00, 0x01, 0x07, 0x01,
                                            0x60, 0x02, 0x7f, 0x7f, 0x01, 0x7f, 0x03, 0x02, 0x01, 0x00, 0x07,
                                            0x07, 0x01, 0x03, 0x61, 0x64, 0x64, 0x00, 0x00, 0x0a, 0x09, 0x01,
                                            0x07, 0x00, 0x20, 0x00, 0x20, 0x01, 0x6a, 0x0b};

// A view that writes down what its callbacks are told, so that tests can wait for an entry and
// compare it afterwards.
class TestView : public WebView
{
public:
    using WebView::WebView;

    // The address is noted before the decision, so refused navigations appear in the list as well.
    // By default the answer allows the provider's own pages and about:blank.
    bool pageAboutToLoad(const juce::String& url) override
    {
        navigations.add(url);
        return allowEverything || url.startsWith(getResourceProviderRoot()) || url == "about:blank";
    }
    void pageFinishedLoading(const juce::String& url) override { loaded.add(url); }
    void newWindowAttemptingToLoad(const juce::String& url) override { newWindows.add(url); }

    // Set by a test that wants to see what is refused even when this view's answer says yes.
    bool allowEverything = false;
    juce::StringArray navigations, loaded, newWindows;
};

// Holds one view in a desktop window together with what its page sent. The callbacks fill
// `requested` and `reports` while a test pumps messages, so a test sends something, waits for the
// matching report and then checks it.
class WebViewTest : public ::testing::Test
{
protected:
    // GTEST_SKIP in SetUp also skips the test body, so the tests can count on a display.
    void SetUp() override
    {
        if (!displayAvailable())
            GTEST_SKIP() << "No X display available (scripts/test.sh runs these tests under a private Xvfb)";
    }

    void TearDown() override
    {
        // The view goes before the host component it sits in. Both go here because the view's
        // callbacks write to `requested` and `reports`, which are declared after it and would
        // otherwise be destroyed first.
        view.reset();
        host.reset();
    }

    // The options for a page that can boot: a resource provider for its three files and the two
    // native functions it calls. The callbacks capture the fixture, so a view made with them must
    // not outlive it.
    WebView::Options pageOptions()
    {
        return WebView::Options{}
            .withNativeIntegrationEnabled()
            .withKeepPageLoadedWhenBrowserIsHidden()
            .withResourceProvider(
                [this](const juce::String& path) -> std::optional<WebView::Resource>
                {
                    // The path is noted before it is looked up, so requests for missing files are
                    // listed too.
                    requested.add(path);
                    if (path == "/" || path == "/index.html")
                        return WebView::Resource{bytesOf(indexHtml), "text/html"};
                    if (path == "/main.js")
                        return WebView::Resource{bytesOf(mainJs), "text/javascript"};
                    if (path == "/add.wasm")
                        return WebView::Resource{
                            {reinterpret_cast<const std::byte*>(addWasm.data()),
                             reinterpret_cast<const std::byte*>(addWasm.data()) + addWasm.size()},
                            "application/wasm"};
                    // No resource for the path: the page gets status 404, as its fetch of
                    // /missing.txt shows.
                    return std::nullopt;
                })
            .withNativeFunction(
                "report",
                [this](const juce::Array<juce::var>& args, WebView::NativeFunctionCompletion done)
                {
                    // The page sends null in place of an undefined value, so there are two
                    // arguments. The answer `true` resolves the page's promise, which it then
                    // passes on as "bootAnswered".
                    reports.emplace_back(args[0].toString(), args[1]);
                    done(true);
                })
            .withNativeFunction("echo",
                                [](const juce::Array<juce::var>& args, WebView::NativeFunctionCompletion done)
                                {
                                    // Completed later from another thread, as the editor's worker does.
                                    juce::Thread::launch([copy = args, done] { done(juce::var(copy)); });
                                });
    }

    // Creates the window and the view in it and, unless told otherwise, loads the page. The
    // returned reference is valid until `view` is reset or open() is called again.
    TestView& open(const WebView::Options& options, bool goHome = true)
    {
        host = std::make_unique<juce::Component>();
        view = std::make_unique<TestView>(options);
        host->setBounds(hostBounds);
        view->setBounds(host->getLocalBounds());
        host->addAndMakeVisible(*view);
        // The host gets a native window of its own here, placed at hostBounds on the screen.
        host->addToDesktop(0);
        host->setVisible(true);
        // Without this step the view is on screen but has no page, which the tests of the bare
        // view and of the fake helper use.
        if (goHome)
            view->goToURL(WebView::getResourceProviderRoot());
        return *view;
    }

    // Pumps messages until the nth report of that name has arrived, counting from 1, and returns
    // its value, or nothing when the wait runs out. Reports stay in the list, so an earlier one
    // satisfies the wait at once: to get the answer to a second "count" command, ask for number 2
    // or clear the list first.
    std::optional<juce::var> waitForReport(const juce::String& name, int nth = 1)
    {
        std::optional<juce::var> found;
        pumpUntil(
            [&]
            {
                // The count starts afresh at each poll, because each poll walks the whole list.
                int seen = 0;
                for (const auto& entry : reports)
                    if (entry.first == name && ++seen == nth)
                        found = entry.second;
                return found.has_value();
            });
        return found;
    }

    // Counts what has arrived so far, without pumping messages.
    int countReports(const juce::String& name) const
    {
        return static_cast<int>(std::count_if(reports.begin(), reports.end(),
                                              [&](const auto& entry) { return entry.first == name; }));
    }

    // Sends the page's "command" event. As the name of the emitting call says, it depends on the
    // view being visible: what is sent to a hidden view does not arrive later.
    void command(const char* action)
    {
        // The object is reference counted, and the juce::var made from it below takes over its
        // lifetime.
        auto* payload = new juce::DynamicObject;
        payload->setProperty("action", action);
        view->emitEventIfBrowserIsVisible("command", juce::var(payload));
    }

    // In screen coordinates. Tests add a point of the page to this position to aim the pointer:
    // (120, 80) in the page is (160, 120) on the screen.
    const juce::Rectangle<int> hostBounds{40, 40, 480, 320};
    std::unique_ptr<juce::Component> host;
    std::unique_ptr<TestView> view;
    // Paths the page asked the resource provider for, in order and with repeats.
    juce::StringArray requested;
    // Name and value of each report in order of arrival. Two views made from pageOptions() share
    // this list.
    std::vector<std::pair<juce::String, juce::var>> reports;
};

//==============================================================================
TEST_F(WebViewTest, PageLoadsFromProviderAndTalksToNativeSide)
{
    auto& page = open(pageOptions());
    const auto boot = waitForReport("boot");
    ASSERT_TRUE(boot.has_value()) << "the page never reported; requested: " << requested.joinIntoString(" ");
    // The page's catch block reports the exception text under "error", so a failed start shows its
    // reason here.
    EXPECT_EQ(boot->getProperty("error", {}).toString(), "");

    // The page computes 2 + 3 with the WebAssembly export. The fallback of 0 makes a missing value
    // fail.
    EXPECT_EQ(static_cast<int>(boot->getProperty("sum", 0)), 5)
        << "module script and WebAssembly under the CSP";
    EXPECT_EQ(static_cast<int>(boot->getProperty("missingStatus", 0)), 404);
    // The names come in the order in which pageOptions() registered the functions.
    EXPECT_EQ(juce::JSON::toString(boot->getProperty("functions", {}), true), "[\"report\", \"echo\"]");
    // A number, a string, an array and an object went to native code and back, and the completion
    // was called on another thread.
    EXPECT_EQ(juce::JSON::toString(boot->getProperty("echoed", {}), true),
              "[1, \"two\", [3], {\"four\": 4}]");
    EXPECT_TRUE(requested.contains("/") && requested.contains("/main.js") &&
                requested.contains("/add.wasm") && requested.contains("/missing.txt"));
    const auto answered = waitForReport("bootAnswered");
    ASSERT_TRUE(answered.has_value());
    EXPECT_TRUE(answered->isBool() && static_cast<bool>(*answered))
        << "a completion resolves the page's promise";
    EXPECT_TRUE(page.loaded.contains(WebView::getResourceProviderRoot()));

    // The pointer keeps the object alive after it was sent, as it is compared with the echo below.
    juce::DynamicObject::Ptr payload = new juce::DynamicObject;
    // These characters need care when text is placed into a script: quote, backslash, line break,
    // and U+2028, which older JavaScript takes for a line end inside a string literal.
    payload->setProperty("text", juce::String::fromUTF8("quote \" backslash \\ line\n\xe2\x80\xa8 end"));
    payload->setProperty("n", 7);
    page.emitEventIfBrowserIsVisible("ping", juce::var(payload.get()));
    const auto pong = waitForReport("pong");
    ASSERT_TRUE(pong.has_value());
    // Both sides are turned into JSON text, as comparing the two vars directly would compare
    // object identities.
    EXPECT_EQ(juce::JSON::toString(*pong, true), juce::JSON::toString(juce::var(payload.get()), true));
}

// A page message within the helper's limit may grow sixfold once escaped for its frame (a control character
// becomes \u0001), past what the plug-in reads from the helper: it is dropped, never the view.
TEST_F(WebViewTest, APageMessageTooLargeOnceEscapedIsDroppedNotTheView)
{
    auto& page = open(pageOptions());
    ASSERT_TRUE(waitForReport("bootAnswered").has_value());
    std::optional<juce::String> after;
    // 1 << 20 is 1048576 characters. At six characters each once escaped, the frame would need
    // about 6 MiB. The trailing 1 gives the script a plain value as its result.
    page.evaluateJavascript("window.__JUCE__.postMessage(String.fromCharCode(1).repeat(1 << 20)); 1");
    // This second script is sent behind the large message, so its answer shows that the connection
    // still works. An error text would be stored too and fail the comparison with a readable
    // message.
    page.evaluateJavascript(
        "'after'", [&](const WebView::EvaluationResult& result)
        { after = result.getResult() != nullptr ? result.getResult()->toString() : result.error; });
    ASSERT_TRUE(pumpUntil([&] { return after.has_value(); }));
    EXPECT_EQ(*after, "after");
    EXPECT_TRUE(page.isRunning());
}

TEST_F(WebViewTest, OutsideNavigationAndNewWindowsAreRefused)
{
    auto& page = open(pageOptions());
    ASSERT_TRUE(waitForReport("bootAnswered").has_value());

    // Each command is awaited before the next one, which fixes the order of the two entries in
    // newWindows.
    command("open");
    const auto opened = waitForReport("opened");
    ASSERT_TRUE(opened.has_value());
    EXPECT_TRUE(static_cast<bool>(*opened)) << "window.open returns null";
    command("blank");
    ASSERT_TRUE(waitForReport("clicked").has_value());
    // The link's click is reported by the page before the view hears of the new window, so the
    // second entry is waited for.
    ASSERT_TRUE(pumpUntil([&] { return page.newWindows.size() >= 2; }));
    EXPECT_EQ(page.newWindows[0], "https://example.com/popup");
    EXPECT_EQ(page.newWindows[1], "https://example.com/blank");

    // Refused by the view's answer, and by the origin rule even when the answer allows it.
    command("leave");
    // The view has been asked by now and has refused, so changing the answer below affects the
    // next navigation alone.
    ASSERT_TRUE(pumpUntil([&] { return page.navigations.contains("https://example.com/away"); }));
    page.allowEverything = true;
    page.goToURL("https://example.com/direct");
    // A report proves that the page's script still runs. The counter starts at 0 in a new
    // document, so together with the single entry in `loaded` the value 1 shows that nothing was
    // loaded in between.
    command("count");
    const auto count = waitForReport("count");
    ASSERT_TRUE(count.has_value());
    EXPECT_EQ(static_cast<int>(*count), 1) << "the page is still the same document";
    EXPECT_EQ(page.loaded.size(), 1);
    for (const auto& url : page.loaded)
        EXPECT_TRUE(url.startsWith(WebView::getResourceProviderRoot())) << url;
}

TEST_F(WebViewTest, HidingKeepsThePageAndHoldsEvents)
{
    auto& page = open(pageOptions());
    ASSERT_TRUE(waitForReport("bootAnswered").has_value());
    // Brings the page's counter to 1 before hiding. A page loaded anew would start again and could
    // not reach 2 below.
    command("count");
    ASSERT_TRUE(waitForReport("count").has_value());

    page.setVisible(false);
    page.emitEventIfBrowserIsVisible("ping", "while hidden");
    page.setVisible(true);
    // Sent after the one that must be lost: the first "pong" to arrive tells which of the two came
    // through.
    page.emitEventIfBrowserIsVisible("ping", "shown again");
    command("count");
    const auto count = waitForReport("count", 2);
    ASSERT_TRUE(count.has_value());
    EXPECT_EQ(static_cast<int>(*count), 2) << "the page kept its state";
    ASSERT_TRUE(waitForReport("pong").has_value());
    EXPECT_EQ(waitForReport("pong")->toString(), "shown again") << "no event reaches a hidden view";
    EXPECT_EQ(page.loaded.size(), 1);
}

// Compares colours with a margin of less than 12 per channel, so small differences from drawing
// and from the screen's colour depth do not matter.
bool near(juce::Colour a, juce::Colour b)
{
    return std::abs(a.getRed() - b.getRed()) < 12 && std::abs(a.getGreen() - b.getGreen()) < 12 &&
           std::abs(a.getBlue() - b.getBlue()) < 12;
}

TEST_F(WebViewTest, ScreenShowsTheRenderedPageAndKeysReachIt)
{
    open(pageOptions());
    ASSERT_TRUE(waitForReport("bootAnswered").has_value());
    Screen screen;
    ASSERT_TRUE(screen.isOpen());
    // The page fills the window, so the window's position is the page's origin on the screen.
    const auto origin = hostBounds.getPosition();
    const juce::Colour background(30, 144, 255), box(255, 69, 0);
    // The point (120, 80) is the middle of the box, which spans 20 to 220 and 20 to 140; (400,
    // 100) lies to its right on the background. The check is repeated because the page's script
    // can report before its picture is on screen.
    EXPECT_TRUE(pumpUntil(
        [&]
        {
            return near(screen.pixel(origin + juce::Point<int>(120, 80)), box) &&
                   near(screen.pixel(origin + juce::Point<int>(400, 100)), background);
        }))
        << "box " << screen.pixel(origin + juce::Point<int>(120, 80)).toDisplayString(false)
        << ", background " << screen.pixel(origin + juce::Point<int>(400, 100)).toDisplayString(false);
    // More than the two colours checked above means that the input field was drawn as well.
    EXPECT_GT(screen.distinctColours(hostBounds), 2);

    // This point is inside the input field, which covers 20 to 220 across and 200 to 230 down, so
    // the click gives it the focus.
    screen.move(origin + juce::Point<int>(60, 215));
    screen.button(true);
    screen.button(false);
    // The keys are sent after the page has seen the release, when the field is ready for them.
    ASSERT_TRUE(waitForReport("up").has_value());
    screen.type("ab");
    // The page reports the whole text at each input event: first "a", then "ab".
    ASSERT_TRUE(pumpUntil([&] { return countReports("typed") >= 2; }));
    EXPECT_EQ(waitForReport("typed", 2)->toString(), "ab");
}

// The helper shows what the web process draws without GL of its own: Mesa's software driver and LLVM would
// cost it about 22 MiB. The web process, which composites with EGL, still gets the environment it started
// with.
TEST_F(WebViewTest, TheHelperDrawsThePageWithoutLoadingGl)
{
    open(pageOptions());
    ASSERT_TRUE(waitForReport("bootAnswered").has_value());
    Screen screen;
    ASSERT_TRUE(screen.isOpen());
    const auto origin = hostBounds.getPosition();
    // The libraries are checked after the picture has appeared, since one might be loaded only
    // when something is drawn.
    ASSERT_TRUE(pumpUntil(
        [&] {
            return near(screen.pixel(origin + juce::Point<int>(120, 80)), {255, 69, 0});
        }));

    const int helper = view->getHelperProcessId();
    // The file names each library mapped into the process at this moment.
    const auto maps = juce::File("/proc/" + juce::String(helper) + "/maps").loadFileAsString();
    ASSERT_TRUE(maps.isNotEmpty());
    // Part of the name is enough, as the paths differ between systems and carry version numbers.
    for (const char* library : {"libLLVM", "_dri.so", "libEGL_mesa", "libGLX_mesa"})
        EXPECT_FALSE(maps.contains(library)) << library << " is loaded in the helper";

    // The process name is cut to 15 characters, so it lacks its ending here.
    const auto webProcesses = childrenOf(helper, "WebKitWebProces");
    ASSERT_FALSE(webProcesses.empty());
    // /proc reports no size for it, so it is read as a stream.
    std::ifstream environment("/proc/" + std::to_string(webProcesses.front()) + "/environ", std::ios::binary);
    // The entries are separated by zero bytes. A std::string keeps them, and its find() searches
    // past them.
    const std::string variables{std::istreambuf_iterator<char>(environment),
                                std::istreambuf_iterator<char>()};
    ASSERT_FALSE(variables.empty());
    // These two settings must not show up in the web process: it needs GL, which they turn off.
    EXPECT_EQ(variables.find("__EGL_VENDOR_LIBRARY_FILENAMES=/dev/null"), std::string::npos);
    EXPECT_EQ(variables.find("GDK_GL=disable"), std::string::npos);
}

// Keeps the pointer events of a view in order, so a test can wait for a kind of event before its
// next step.
struct DragRecorder : WebView::PointerListener
{
    void webViewPointer(WebView&, const WebView::PointerEvent& event) override { events.push_back(event); }
    bool saw(WebView::PointerEvent::Kind kind) const
    {
        return std::any_of(events.begin(), events.end(),
                           [kind](const auto& event) { return event.kind == kind; });
    }
    std::vector<WebView::PointerEvent> events;
};

// A drag the user cancels ends where it is: the toolkit's default flies the drag icon back to the press,
// which the drag-failed handler turns off.
TEST_F(WebViewTest, ACancelledFileDragDoesNotFlyBack)
{
    auto& page = open(pageOptions());
    ASSERT_TRUE(waitForReport("bootAnswered").has_value());
    const velto::test::TempFolder temp("velto-webview-");
    const auto sample = temp.dir.getChildFile("sample.wav");
    ASSERT_TRUE(sample.replaceWithText("RIFF"));
    DragRecorder recorder;
    // The recorder is a local object, so it is removed from the view again before the test ends.
    page.addPointerListener(&recorder);
    Screen screen;
    const auto press = hostBounds.getPosition() + juce::Point<int>(60, 60);

    screen.move(press);
    screen.button(true);
    // The drag needs a press that the view knows of, so the press and then the motion are awaited
    // before it starts.
    ASSERT_TRUE(pumpUntil([&] { return recorder.saw(WebView::PointerEvent::Kind::press); }));
    screen.move(press + juce::Point<int>(10, 5));
    ASSERT_TRUE(pumpUntil([&] { return recorder.saw(WebView::PointerEvent::Kind::motion); }));
    std::optional<bool> started;
    std::optional<juce::Point<int>> ended;
    // The first callback tells whether the drag began, the second where it ended. Both arrive
    // while messages are pumped and write to locals of this test.
    page.startFileDrag(
        sample, [&](bool began) { started = began; }, [&](juce::Point<int> at) { ended = at; });
    ASSERT_TRUE(pumpUntil([&] { return started.has_value(); }));
    ASSERT_TRUE(*started);

    // Far from the press, then cancelled; the area of the press must not see the icon come back.
    for (int step = 1; step <= 10; ++step)
        screen.move(press + juce::Point<int>(60 * step, 50 * step));
    // Gives the drag icon time to leave the press before the reference picture is taken.
    pumpFor(300);
    // A square of 48 pixels centred on the press.
    const juce::Rectangle<int> pressArea(press.x - 24, press.y - 24, 48, 48);
    const auto before = screen.grab(pressArea);
    screen.key("Escape");
    bool flewBack = false;
    // The area is compared about every 15 ms for 1.2 seconds, because an animation passes and a
    // single picture at the end would miss it.
    const auto until = juce::Time::getMillisecondCounter() + 1200;
    while (juce::Time::getMillisecondCounter() < until && !flewBack)
    {
        pumpFor(15);
        flewBack = !velto::test::sameImage(screen.grab(pressArea), before);
    }
    EXPECT_FALSE(flewBack);
    // A cancelled drag reports its end through the same callback as a dropped one.
    ASSERT_TRUE(pumpUntil([&] { return ended.has_value(); }));
    // Escape ended the drag with the button still held; it is released so that the next test
    // starts without a pressed button.
    screen.button(false);
    page.removePointerListener(&recorder);
}

TEST_F(WebViewTest, FileDragFromHeldPressReachesDropTarget)
{
    auto& page = open(pageOptions());
    ASSERT_TRUE(waitForReport("bootAnswered").has_value());
    // The drop target is a separate process, so the drag crosses a real application border. It
    // prints a line for each thing that happens to it.
    Child target(VELTO_DROP_TARGET);
    const auto ready = target.line("ready");
    ASSERT_TRUE(ready.has_value());
    int tx = 0, ty = 0, tw = 0, th = 0;
    // The target prints the position and size of its window; its middle is where the file will be
    // dropped.
    std::sscanf(ready->c_str(), "ready %d %d %d %d", &tx, &ty, &tw, &th);
    const juce::Point<int> dropPoint(tx + tw / 2, ty + th / 2);

    const velto::test::TempFolder temp("velto-webview-");
    const auto sample = temp.dir.getChildFile("sample.wav");
    ASSERT_TRUE(sample.replaceWithText("RIFF"));
    DragRecorder recorder;
    page.addPointerListener(&recorder);
    Screen screen;
    const auto origin = hostBounds.getPosition();

    // Without a held press there is nothing to drag from.
    std::optional<bool> refused;
    page.startFileDrag(
        sample, [&](bool started) { refused = started; }, nullptr);
    // Checked without pumping messages: the refusal is delivered before startFileDrag returns.
    ASSERT_TRUE(refused.has_value());
    EXPECT_FALSE(*refused);

    screen.move(origin + juce::Point<int>(300, 200));
    screen.button(true);
    ASSERT_TRUE(pumpUntil([&] { return recorder.saw(WebView::PointerEvent::Kind::press); }));
    // The position is relative to the view, so it equals the offset that was added to the window's
    // position.
    EXPECT_EQ(recorder.events.front().position, juce::Point<int>(300, 200));
    EXPECT_TRUE(page.isLeftButtonDown());
    screen.move(origin + juce::Point<int>(310, 205));
    ASSERT_TRUE(pumpUntil([&] { return recorder.saw(WebView::PointerEvent::Kind::motion); }));

    std::optional<bool> started;
    std::optional<juce::Point<int>> ended;
    page.startFileDrag(
        sample, [&](bool began) { started = began; }, [&](juce::Point<int> at) { ended = at; });
    ASSERT_TRUE(pumpUntil([&] { return started.has_value(); }));
    ASSERT_TRUE(*started);

    // XDND needs the target's answer to motion before a release drops.
    bool motionSeen = false;
    // The offset runs 0, 1, 2, 3, 4 and starts again, so each move goes to another point and
    // produces a motion event. It tries up to 40 times until the target has answered.
    for (int step = 0; step < 40 && !motionSeen; ++step)
    {
        screen.move(dropPoint + juce::Point<int>(step % 5, 0));
        motionSeen = target.line("motion").has_value();
    }
    ASSERT_TRUE(motionSeen);
    screen.move(dropPoint);
    // The condition is never true, so this just runs the message loop for 200 ms.
    pumpUntil([] { return false; }, 200);
    screen.button(false);
    const auto drop = target.line("drop");
    ASSERT_TRUE(drop.has_value());
    // The target prints the file as the URL that was offered to it.
    EXPECT_EQ(*drop, "drop " + juce::URL(sample).toString(false).toStdString());
    ASSERT_TRUE(pumpUntil([&] { return ended.has_value(); }));
    // The end is given in screen coordinates, a few pixels of difference being accepted.
    EXPECT_LT(ended->getDistanceFrom(dropPoint), 8);
    // The release went to the drag and not to the page's window, yet the view must not go on
    // believing that the button is down.
    EXPECT_FALSE(page.isLeftButtonDown());
    EXPECT_TRUE(waitForReport("up").has_value()) << "the page saw the release the drag swallowed";
    page.removePointerListener(&recorder);
}

// The editor's arrangement: the page arms the drag source from its press, the pointer moves on, the WAV is
// written on another thread, and the system drag carries it to another application.
TEST_F(WebViewTest, SampleDragFromThePageDeliversTheWav)
{
    const velto::test::TempFolder temp("velto-webview-");
    const auto sample = temp.dir.getChildFile("sample.wav");
    // Declared before the view is opened because the native function below captures it by
    // reference, and filled afterwards because it is built from the view. The page calls the
    // function on a press, long after both exist.
    std::unique_ptr<velto::SampleDragSource> source;
    int arms = 0, starts = 0;
    // Adding this function is also what switches the page's behaviour: its pointerdown handler
    // calls armDrag when the name is in the list of functions.
    auto& page = open(pageOptions().withNativeFunction(
        "armDrag",
        [&](const juce::Array<juce::var>&, WebView::NativeFunctionCompletion done)
        {
            ++arms;
            // Arming takes three callbacks: one that makes the file and reports it, one for the
            // result, which answers the page's call, and one that runs when the drag starts.
            source->arm(
                [sample](std::shared_ptr<std::atomic<bool>>, auto completion)
                {
                    // The file and the completion are copied into the thread, as this callback
                    // returns before the thread has finished.
                    juce::Thread::launch(
                        [sample, completion]
                        {
                            // FileOutputStream continues at the end of an existing file, so the
                            // file of the round before is removed first.
                            sample.deleteFile();
                            auto stream = std::make_unique<juce::FileOutputStream>(sample);
                            std::unique_ptr<juce::AudioFormatWriter> writer(
                                juce::WavAudioFormat().createWriterFor(stream.get(), 44100.0, 1, 16, {}, 0));
                            if (writer != nullptr)
                            {
                                // The writer owns the stream once it was created. Without this
                                // release the stream would be deleted twice; when no writer was
                                // made, the unique_ptr still deletes it.
                                stream.release();
                                // 4410 frames at 44100 Hz are a tenth of a second of silence.
                                juce::AudioBuffer<float> silence(1, 4410);
                                silence.clear();
                                writer->writeFromAudioSampleBuffer(silence, 0, silence.getNumSamples());
                            }
                            // Destroying the writer completes the header and closes the file, so
                            // this must happen before the file is handed over.
                            writer.reset();
                            completion(juce::Result::ok(), sample);
                        });
                },
                [done](const juce::Result& result) { done(result.getErrorMessage()); }, [&] { ++starts; });
        }));
    source = std::make_unique<velto::SampleDragSource>(page);
    ASSERT_TRUE(waitForReport("bootAnswered").has_value());
    Child target(VELTO_DROP_TARGET);
    const auto ready = target.line("ready");
    ASSERT_TRUE(ready.has_value());
    int tx = 0, ty = 0, tw = 0, th = 0;
    std::sscanf(ready->c_str(), "ready %d %d %d %d", &tx, &ty, &tw, &th);
    const juce::Point<int> dropPoint(tx + tw / 2, ty + th / 2);
    Screen screen;
    const auto origin = hostBounds.getPosition();

    // A drop, then a drag cancelled with Escape while the button stays down: both leave no pressed button.
    for (const bool cancel : {false, true})
    {
        SCOPED_TRACE(cancel ? "cancelled" : "dropped");
        // The nth report is counted from here in each round, so the list starts empty.
        reports.clear();
        arms = starts = 0;
        screen.move(origin + juce::Point<int>(300, 200));
        screen.button(true);
        // One press must arm the source once.
        ASSERT_TRUE(pumpUntil([&] { return arms == 1; }));
        // An answer through the helper means it has taken the motion capture that arming asked for.
        command("button");
        ASSERT_TRUE(waitForReport("button").has_value());
        // A small move with the button held is what turns the armed press into a drag.
        screen.move(origin + juce::Point<int>(304, 203));
        ASSERT_TRUE(pumpUntil([&] { return starts == 1; }));
        command("button");
        // The first "button" report answered the command sent before the move, so this is the
        // second.
        const auto held = waitForReport("button", 2);
        ASSERT_TRUE(held.has_value());
        EXPECT_TRUE(static_cast<bool>(held->getProperty("pressed", false)));
        // The fallback of -1 differs from the expected 0, so a missing property fails.
        EXPECT_EQ(static_cast<int>(held->getProperty("movesWhilePressed", -1)), 0)
            << "the page saw no motion of the armed press";

        if (cancel)
        {
            // The button stays down, so what frees the page's pressed state must come from the end
            // of the drag and not from a release.
            screen.key("Escape");
        }
        else
        {
            bool motionSeen = false;
            // As in the test above, the target must answer a motion before the button is released.
            for (int step = 0; step < 40 && !motionSeen; ++step)
            {
                screen.move(dropPoint + juce::Point<int>(step % 5, 0));
                motionSeen = target.line("motion").has_value();
            }
            ASSERT_TRUE(motionSeen);
            screen.move(dropPoint);
            pumpUntil([] { return false; }, 200);
            screen.button(false);
            const auto drop = target.line("drop");
            ASSERT_TRUE(drop.has_value());
            EXPECT_EQ(*drop, "drop " + juce::URL(sample).toString(false).toStdString());
            juce::MemoryBlock bytes;
            ASSERT_TRUE(sample.loadFileAsData(bytes));
            // A canonical WAV header takes 44 bytes, so more than that means that audio follows.
            // "RIFF" stands at offset 0 and "WAVE" at 8.
            EXPECT_TRUE(bytes.getSize() > 44 && std::memcmp(bytes.getData(), "RIFF", 4) == 0 &&
                        std::memcmp(static_cast<const char*>(bytes.getData()) + 8, "WAVE", 4) == 0);
        }

        const auto answer = waitForReport("dragAnswer");
        ASSERT_TRUE(answer.has_value());
        // On success the error message is empty, so an empty answer means that the drag began.
        EXPECT_EQ(answer->toString(), "") << "the page's call answers once the drag is under way";
        ASSERT_TRUE(waitForReport("up").has_value());
        command("button");
        // The third report in this round. The fallback here is `true`, so a missing property
        // fails.
        const auto released = waitForReport("button", 3);
        ASSERT_TRUE(released.has_value());
        EXPECT_FALSE(static_cast<bool>(released->getProperty("pressed", true))) << "no button stays pressed";
        // In the other round the button was already released to make the drop.
        if (cancel)
            screen.button(false);
    }
    // The source was made with the view, so it goes while the view still exists; TearDown destroys
    // the view later.
    source.reset();
}

// Files dragged in from another application (a file manager's text/uri-list drag): the view follows the drag
// and gets the local files of the drop, in the page's own pixels; a URI that is no local file is left out,
// and WebKit never opens the file.
TEST_F(WebViewTest, FilesDroppedFromAnotherApplicationReachTheNativeSide)
{
    auto& page = open(pageOptions());
    ASSERT_TRUE(waitForReport("bootAnswered").has_value());
    const velto::test::TempFolder temp("velto-webview-drop-");
    // The space in the name is escaped in the URL, so the file only matches below if it was
    // decoded again.
    const auto kick = temp.dir.getChildFile("My Kick.wav");
    ASSERT_TRUE(kick.replaceWithText("RIFF"));
    std::vector<juce::File> dropped;
    juce::Point<int> dropAt;
    int overs = 0, leaves = 0;
    // The flag tells whether the drag is over the view or has left it, and the two are counted
    // apart.
    page.onFileDrag = [&](juce::Point<int>, bool over) { over ? ++overs : ++leaves; };
    page.onFilesDropped = [&](const juce::Array<juce::File>& files, juce::Point<int> position)
    {
        dropped.assign(files.begin(), files.end());
        dropAt = position;
    };

    Screen screen;
    const auto target = hostBounds.getCentre();
    // Two addresses are offered, one local file and one on the web. The last argument is the
    // condition that shows the drag has reached the view.
    ASSERT_TRUE(velto::test::dragFiles(
        screen, {juce::URL(kick).toString(false).toStdString(), "https://example.com/remote.wav"}, target,
        [&] { return overs > 0; }))
        << "the view saw the drag";
    ASSERT_TRUE(pumpUntil([&] { return !dropped.empty(); }, 5000));
    // The web address was left out of the list, and the local file is in it once.
    ASSERT_EQ(dropped.size(), 1u);
    EXPECT_EQ(dropped[0], kick);
    // The middle of the window is (280, 200) on the screen and the window starts at (40, 40), so
    // the drop is expected near (240, 160).
    const auto local = target - hostBounds.getPosition();
    EXPECT_NEAR(dropAt.x, local.x, 3);
    EXPECT_NEAR(dropAt.y, local.y, 3);
    // The page is still the page: WebKit did not navigate to the dropped file.
    command("button");
    // An answer means that the page's script is still loaded and running.
    EXPECT_TRUE(waitForReport("button").has_value());
}

TEST_F(WebViewTest, ClosingTheViewEndsTheHelperAndLeavesNoFiles)
{
    // The helper inherits these; nothing may be left in either afterwards.
    const velto::test::TempFolder temp("velto-webview-home-");
    const auto& scratch = temp.dir;
    ASSERT_TRUE(scratch.getChildFile("home").createDirectory() &&
                scratch.getChildFile("tmp").createDirectory());
    // An empty optional marks a variable that was not set, which must be removed again afterwards
    // and not set to an empty text.
    std::map<std::string, std::optional<std::string>> saved;
    for (const char* name : {"HOME", "TMPDIR", "XDG_CACHE_HOME", "XDG_DATA_HOME", "GSETTINGS_BACKEND"})
        saved[name] =
            std::getenv(name) != nullptr ? std::optional<std::string>(std::getenv(name)) : std::nullopt;
    setenv("HOME", scratch.getChildFile("home").getFullPathName().toRawUTF8(), 1);
    setenv("TMPDIR", scratch.getChildFile("tmp").getFullPathName().toRawUTF8(), 1);
    // With these unset, the cache and data folders fall back to places below HOME, so what is
    // written there ends up in the watched folder.
    unsetenv("XDG_CACHE_HOME");
    unsetenv("XDG_DATA_HOME");
    // JUCE itself runs gsettings for the desktop theme, which writes dconf's flag file; that is not the
    // helper.
    setenv("GSETTINGS_BACKEND", "memory", 1);

    // The environment is complete at this point; a child process gets the variables as they are
    // when it starts.
    open(pageOptions());
    ASSERT_TRUE(waitForReport("bootAnswered").has_value());
    const int helper = view->getHelperProcessId();
    // The list is made while the helper lives. Once it has ended, its children get another parent
    // and could no longer be found through it.
    const auto webProcesses = childrenOf(helper, "WebKit");
    EXPECT_FALSE(webProcesses.empty());
    view.reset();
    // The end of a process is not immediate, so both checks repeat until it has gone.
    EXPECT_TRUE(pumpUntil([&] { return processGone(helper); }));
    for (const int child : webProcesses)
        EXPECT_TRUE(pumpUntil([&] { return processGone(child); })) << "web process " << child;

    // The variables are restored before the folders are examined, so failures reported below do
    // not leave the changed values to later tests.
    for (const auto& [name, value] : saved)
        if (value)
            setenv(name.c_str(), value->c_str(), 1);
        else
            unsetenv(name.c_str());
    // Each leftover is reported on its own with its path, folders included, which shows who wrote
    // it.
    for (const auto& left :
         scratch.getChildFile("home").findChildFiles(juce::File::findFilesAndDirectories, true))
        ADD_FAILURE() << "written to the home folder: " << left.getFullPathName();
    EXPECT_EQ(scratch.getChildFile("tmp").getNumberOfChildFiles(juce::File::findFilesAndDirectories), 0);
}

TEST_F(WebViewTest, KillingTheParentEndsTheHelper)
{
    const auto self = juce::File::getSpecialLocation(juce::File::currentExecutableFile).getFullPathName();
    // The test program starts itself again; main() sees the argument and runs runViewChild() in
    // place of the tests.
    Child parent(std::vector<std::string>{self.toStdString(), "--open-view-child"});
    const auto line = parent.line("helper");
    ASSERT_TRUE(line.has_value());
    // The line reads "helper <pid>", and the number starts after the seven characters of "helper
    // ".
    const int helper = std::atoi(line->c_str() + 7);
    ASSERT_GT(helper, 0);
    // Shows that the helper was alive before the kill, so that its absence afterwards means
    // something.
    ASSERT_FALSE(processGone(helper));
    // The child cannot clean up after this, so the helper must notice the loss on its own.
    parent.kill();
    EXPECT_TRUE(pumpUntil([&] { return processGone(helper); }));
}

// A host that dies while the helper is still starting cannot remove the helper's private folder: the helper
// does, whenever the host's death reaches it.
TEST_F(WebViewTest, KillingTheParentLeavesNoPrivateFolder)
{
    const velto::test::TempFolder temp("velto-webview-tmp-");
    // The child and its helper inherit this TMPDIR, so the folders counted below belong to this
    // test alone.
    const velto::test::ScopedEnvironment privateTemp("TMPDIR", temp.dir.getFullPathName().toRawUTF8());
    const auto self = juce::File::getSpecialLocation(juce::File::currentExecutableFile).getFullPathName();
    // The kill meets the helper at a slightly different point of its start each time, so it is
    // tried three times.
    for (int attempt = 0; attempt < 3; ++attempt)
    {
        Child parent(std::vector<std::string>{self.toStdString(), "--open-view-child"});
        const auto line = parent.line("helper");
        ASSERT_TRUE(line.has_value());
        const int helper = std::atoi(line->c_str() + 7);
        ASSERT_GT(helper, 0);
        // No wait for a page here: the child is killed as soon as it has printed the helper's pid.
        parent.kill();
        EXPECT_TRUE(pumpUntil([&] { return processGone(helper); }));
        EXPECT_TRUE(pumpUntil([&] { return velto::test::webViewFolders(temp.dir).isEmpty(); }))
            << "attempt " << attempt;
    }
}

TEST_F(WebViewTest, CrashedHelperOrWebProcessShowsMessageAndViewReopens)
{
    // The view must react in the same way to both deaths, although the helper survives the first.
    for (const bool killWebProcess : {true, false})
    {
        SCOPED_TRACE(killWebProcess ? "web process killed" : "helper killed");
        reports.clear();
        open(pageOptions());
        ASSERT_TRUE(waitForReport("bootAnswered").has_value());
        const int helper = view->getHelperProcessId();
        if (killWebProcess)
        {
            // The web process is a child of the helper, so it is found through the helper's pid.
            const auto web = childrenOf(helper, "WebKitWebProces");
            ASSERT_FALSE(web.empty());
            for (const int pid : web)
                ::kill(pid, SIGKILL);
        }
        else
            ::kill(helper, SIGKILL);
        ASSERT_TRUE(pumpUntil([&] { return !view->isRunning(); }));
        std::optional<bool> started;
        view->startFileDrag(
            juce::File("/tmp/x.wav"), [&](bool began) { started = began; }, nullptr);
        // The refusal comes at once, with no messages pumped in between, so a caller is not left
        // waiting for a helper that is gone.
        EXPECT_EQ(started, std::optional<bool>(false));
        view->emitEventIfBrowserIsVisible("ping", 1); // ignored, no crash

        // The editor opens again: a fresh view works.
        reports.clear();
        open(pageOptions());
        ASSERT_TRUE(waitForReport("bootAnswered").has_value());
        EXPECT_TRUE(view->isRunning());
        // With the helper dead, the new view needs another one. After the death of the web process
        // alone, the test leaves open which helper serves the new view.
        if (!killWebProcess)
        {
            EXPECT_NE(view->getHelperProcessId(), helper);
        }
        view.reset();
    }
}

TEST_F(WebViewTest, TwoViewsShareOneHelper)
{
    open(pageOptions());
    ASSERT_TRUE(waitForReport("bootAnswered").has_value());
    const int helper = view->getHelperProcessId();
    std::string oneDetail, twoDetail;
    // Measured after the first page has answered and before the second view exists, as the
    // baseline for the pair below.
    const auto oneView = treeMemoryKiB(helper, oneDetail);
    const long testProcess = residentKiB(::getpid());

    // Declared before the view it will contain, so at the end of the test the view is destroyed
    // first.
    juce::Component secondHost;
    TestView second(pageOptions());
    // Placed below the first window: 320 pixels high plus a gap of 20.
    secondHost.setBounds(hostBounds.translated(0, 340));
    second.setBounds(secondHost.getLocalBounds());
    secondHost.addAndMakeVisible(second);
    secondHost.addToDesktop(0);
    secondHost.setVisible(true);
    second.goToURL(WebView::getResourceProviderRoot());
    // Both pages report into the same list, so the second "bootAnswered" belongs to the second
    // view.
    ASSERT_TRUE(waitForReport("bootAnswered", 2).has_value());
    // The same pid shows that no second helper was started.
    EXPECT_EQ(second.getHelperProcessId(), helper);
    const auto twoViews = treeMemoryKiB(helper, twoDetail);
    // Printed for the reader of the log; no limit is checked, as the sizes depend on the system.
    std::printf(
        "[ memory ] helper and its WebKit processes, resident/proportional MiB: one view %ld/%ld (%s), "
        "two views %ld/%ld (%s); the host-side test process %ld MiB resident\n",
        oneView.first / 1024, oneView.second / 1024, oneDetail.c_str(), twoViews.first / 1024,
        twoViews.second / 1024, twoDetail.c_str(), testProcess / 1024);

    // Each view still gets its own answers.
    second.emitEventIfBrowserIsVisible("ping", "second");
    // Sent second although it is called "first": the answers of two pages may arrive in either
    // order, which is why they are sorted before the comparison.
    view->emitEventIfBrowserIsVisible("ping", "first");
    ASSERT_TRUE(waitForReport("pong", 2).has_value());
    juce::StringArray pongs;
    for (const auto& entry : reports)
        if (entry.first == "pong")
            pongs.add(entry.second.toString());
    pongs.sort(false);
    // Each text occurs once, so neither event went to both pages.
    EXPECT_EQ(pongs.joinIntoString(","), "first,second");
}

//==============================================================================
// After the helper or the page's web process dies, the view's button starts a new helper and page in place.
TEST_F(WebViewTest, ReloadButtonBringsThePageBackAfterACrash)
{
    const velto::test::TempFolder temp("velto-webview-tmp-");
    const velto::test::ScopedEnvironment privateTemp("TMPDIR", temp.dir.getFullPathName().toRawUTF8());
    Screen screen;
    ASSERT_TRUE(screen.isOpen());
    for (const bool killWebProcess : {true, false})
    {
        SCOPED_TRACE(killWebProcess ? "web process killed" : "helper killed");
        reports.clear();
        auto& page = open(pageOptions());
        ASSERT_TRUE(waitForReport("bootAnswered").has_value());
        const int helper = page.getHelperProcessId();
        // Both lists are made before the kill, as the processes cannot be found through the helper
        // once it is dead.
        const auto web = childrenOf(helper, "WebKitWebProces");
        const auto network = childrenOf(helper, "WebKitNetworkPr");
        ASSERT_EQ(web.size(), 1u);
        // The button is part of the view from the start and is shown or hidden. The pointer stays
        // valid in this round because the view itself is kept.
        const auto* button = page.findChildWithID(WebView::reloadButtonId);
        ASSERT_NE(button, nullptr);
        EXPECT_FALSE(button->isVisible()) << "no button while the page runs";

        ::kill(killWebProcess ? web.front() : helper, SIGKILL);
        ASSERT_TRUE(pumpUntil([&] { return !page.isRunning(); }));
        // Showing means more than visible: its parents are visible as well, so it can be clicked.
        ASSERT_TRUE(button->isShowing());
        // Cleared before the click, so that the "bootAnswered" awaited below can only come from
        // the reloaded page.
        reports.clear();
        // Clicked as a user does: the button sees the pointer arrive, then the press and the release.
        screen.move(button->getScreenBounds().getCentre());
        velto::test::pumpFor(100);
        screen.button(true);
        velto::test::pumpFor(50);
        screen.button(false);

        ASSERT_TRUE(waitForReport("bootAnswered").has_value()) << "the page came back";
        EXPECT_TRUE(page.isRunning());
        EXPECT_FALSE(button->isVisible());
        // A script is evaluated as well, which shows that the new connection carries answers in
        // both directions.
        EXPECT_EQ(velto::test::evaluateScript(page, "6 * 7"), "42");
        const int newHelper = page.getHelperProcessId();
        // Both directions are checked: the same helper after the web process died, and another one
        // after the helper died.
        EXPECT_EQ(newHelper == helper, killWebProcess) << "a new helper only when the old one died";
        std::vector<int> old = web;
        // The network process belongs to the helper. It must go with it, but may stay when the web
        // process alone was killed.
        if (!killWebProcess)
            old.insert(old.end(), network.begin(), network.end());
        for (const int pid : old)
            EXPECT_TRUE(pumpUntil([&] { return processGone(pid); })) << "old process " << pid;
        // One web process for the one page: the reload has not left a second one behind.
        EXPECT_EQ(childrenOf(newHelper, "WebKitWebProces").size(), 1u);
        // Only the running helper's private folder is left.
        EXPECT_TRUE(pumpUntil([&] { return velto::test::webViewFolders(temp.dir).size() == 1; }))
            << velto::test::webViewFolders(temp.dir).size();
        view.reset();
        // Waiting for the end here keeps this round's helper and folder out of the next round.
        EXPECT_TRUE(pumpUntil([&] { return processGone(newHelper); }));
    }
    EXPECT_TRUE(pumpUntil([&] { return velto::test::webViewFolders(temp.dir).isEmpty(); }));
}

// A view starts its helper when it is first shown: one that is made, given work and dropped unshown never
// starts one, and work given before the start is done once it is shown.
TEST_F(WebViewTest, HelperStartsOnlyWhenTheViewIsFirstShown)
{
    const int self = ::getpid();
    // Counts the running helpers among the children of this process.
    const auto helpers = [&] { return velto::test::childProcesses(self, "velto-webview").size(); };
    {
        // This view has no parent and is never shown. The inner block destroys it before the
        // second half begins.
        TestView unshown(pageOptions());
        unshown.setBounds(0, 0, 200, 200);
        unshown.goToURL(WebView::getResourceProviderRoot());
        unshown.evaluateJavascript("1");
        // Time enough for a helper to appear if one of the calls above had started it.
        velto::test::pumpFor(300);
        EXPECT_EQ(unshown.getHelperProcessId(), 0);
        EXPECT_EQ(helpers(), 0u);
    }
    host = std::make_unique<juce::Component>();
    view = std::make_unique<TestView>(pageOptions());
    auto& page = *view;
    host->setBounds(hostBounds);
    page.setBounds(host->getLocalBounds());
    // Adds the view without making it visible, unlike open(), so it can be given work before it is
    // first shown.
    host->addChildComponent(page);
    host->addToDesktop(0);
    host->setVisible(true);
    page.goToURL(WebView::getResourceProviderRoot());
    std::optional<juce::String> early;
    // `early` gets its value only when the answer arrives, so it must live until the wait below is
    // over.
    page.evaluateJavascript("'early'",
                            [&](const WebView::EvaluationResult& result) {
                                early = result.getResult() != nullptr ? result.getResult()->toString() : "?";
                            });
    velto::test::pumpFor(300);
    EXPECT_EQ(page.getHelperProcessId(), 0);
    page.setVisible(true);
    // The pid is there as soon as setVisible returns, with no messages pumped.
    EXPECT_GT(page.getHelperProcessId(), 0);
    // The page was requested before there was a helper, and so was the script: both must have been
    // kept until the start.
    ASSERT_TRUE(waitForReport("bootAnswered").has_value());
    ASSERT_TRUE(pumpUntil([&] { return early.has_value(); }));
    EXPECT_EQ(*early, "early");
}

// However the helper ends, its private folder goes, and so do WebKit's processes.
TEST_F(WebViewTest, NoPrivateFolderOrProcessOutlivesTheHelper)
{
    const velto::test::TempFolder temp("velto-webview-tmp-");
    const velto::test::ScopedEnvironment privateTemp("TMPDIR", temp.dir.getFullPathName().toRawUTF8());
    // The ways in which a helper's life ends here: the view is closed while it starts, closed with
    // a loaded page, or its helper was killed or stopped before.
    enum class End
    {
        closedAtOnce,
        closedLoaded,
        helperKilled,
        helperStopped
    };
    for (const auto end : {End::closedAtOnce, End::closedLoaded, End::helperKilled, End::helperStopped})
    {
        // The failure output shows the number of the case, counted from 0 in the order of the
        // enum.
        SCOPED_TRACE(static_cast<int>(end));
        reports.clear();
        open(pageOptions());
        const int helper = view->getHelperProcessId();
        ASSERT_GT(helper, 0);
        std::vector<int> webKit;
        // A view closed at once may not have any WebKit processes yet, so there is nothing to
        // collect.
        if (end != End::closedAtOnce)
        {
            ASSERT_TRUE(waitForReport("bootAnswered").has_value());
            webKit = childrenOf(helper, "WebKit");
            EXPECT_FALSE(webKit.empty());
        }
        // The folder exists already, so its absence at the end means that it was removed and not
        // that it was never made.
        EXPECT_EQ(velto::test::webViewFolders(temp.dir).size(), 1u);
        if (end == End::helperKilled)
            ::kill(helper, SIGKILL);
        else if (end == End::helperStopped)
        {
            // A helper that hangs: the view is closed and the helper is killed after its grace period.
            ::kill(helper, SIGSTOP);
            // The WebKit processes are stopped as well, so they cannot end by themselves when the
            // connection closes. SIGSTOP cannot be caught or ignored.
            for (const int pid : webKit)
                ::kill(pid, SIGSTOP);
        }
        if (end == End::helperKilled)
        {
            // The view has to notice the death before it is closed, so this covers the clean-up
            // after a crash and not a normal close.
            ASSERT_TRUE(pumpUntil([&] { return !view->isRunning(); }));
        }
        view.reset();
        EXPECT_TRUE(pumpUntil([&] { return processGone(helper); }));
        for (const int pid : webKit)
            EXPECT_TRUE(pumpUntil([&] { return processGone(pid); })) << "WebKit process " << pid;
        EXPECT_TRUE(pumpUntil([&] { return velto::test::webViewFolders(temp.dir).isEmpty(); }))
            << velto::test::webViewFolders(temp.dir)[0].getFullPathName();
    }
}

// The view shows the page's background from its first frame: before any page, and under a page that paints
// no background of its own, nothing is white.
TEST_F(WebViewTest, NoWhiteBeforeThePagePaints)
{
    Screen screen;
    ASSERT_TRUE(screen.isOpen());
    // Counts bright pixels in the window, looking at every second one in both directions: 240 by
    // 160 points for 480 by 320 pixels. A point counts when all three channels are above 200.
    const auto whitePixels = [&]
    {
        const auto image = screen.grab(hostBounds);
        int white = 0;
        for (int y = 0; y < image.getHeight(); y += 2)
            for (int x = 0; x < image.getWidth(); x += 2)
                if (const auto c = image.getPixelAt(x, y);
                    c.getRed() > 200 && c.getGreen() > 200 && c.getBlue() > 200)
                    ++white;
        return white;
    };
    // A page with no style at all. Browsers paint such a page white unless the view's own
    // background shows through.
    const std::string bare = "<!doctype html><html><head><title>bare</title></head><body></body></html>";
    for (const bool withPage : {false, true})
    {
        SCOPED_TRACE(withPage ? "a page without a background" : "no page yet");
        // The provider gives the same page for any path, and the last argument of open() decides
        // whether it is loaded at all.
        auto& page = open(WebView::Options{}.withKeepPageLoadedWhenBrowserIsHidden().withResourceProvider(
                              [&](const juce::String&) -> std::optional<WebView::Resource> {
                                  return WebView::Resource{bytesOf(bare), "text/html"};
                              }),
                          withPage);
        // The helper tells the view once its window is on screen.
        ASSERT_TRUE(pumpUntil([&] { return page.getHelperProcessId() > 0 && page.isPageVisible(); }));
        if (withPage)
        {
            ASSERT_TRUE(pumpUntil([&] { return !page.loaded.isEmpty(); }));
        }
        // Ten pictures spread over about half a second, so a short white flash has a chance to be
        // caught.
        for (int grab = 0; grab < 10; ++grab)
        {
            EXPECT_EQ(whitePixels(), 0) << "grab " << grab;
            velto::test::pumpFor(50);
        }
        view.reset();
    }
}

// A host that hides its plug-in window (unmapping its own window, the view's ancestor): the page reads as
// hidden and gets no events; when the window is mapped again the view says so before events flow.
TEST_F(WebViewTest, UnmappedHostWindowHidesThePageAndHoldsEvents)
{
    // A connection of its own, so that the window made below belongs to somebody other than JUCE,
    // as a host's window does.
    auto* display = XOpenDisplay(nullptr);
    ASSERT_NE(display, nullptr);
    const auto parent =
        XCreateSimpleWindow(display, DefaultRootWindow(display), hostBounds.getX(), hostBounds.getY(),
                            (unsigned)hostBounds.getWidth(), (unsigned)hostBounds.getHeight(), 0, 0, 0);
    XMapWindow(display, parent);
    // Waits until the server has handled the requests. JUCE uses another connection, and the
    // window must exist before it is passed there.
    XSync(display, False);

    host = std::make_unique<juce::Component>();
    view = std::make_unique<TestView>(pageOptions());
    int shown = 0;
    view->onShown = [&] { ++shown; };
    // Placed at the origin because the position is now relative to the parent window, which sits
    // at hostBounds.
    host->setBounds(hostBounds.withPosition(0, 0));
    view->setBounds(host->getLocalBounds());
    host->addAndMakeVisible(*view);
    // With a native window as its parent, the component becomes a child of it, as a plug-in's
    // editor does in a host.
    host->addToDesktop(0, reinterpret_cast<void*>(parent));
    host->setVisible(true);
    view->goToURL(WebView::getResourceProviderRoot());
    ASSERT_TRUE(waitForReport("bootAnswered").has_value());
    ASSERT_TRUE(pumpUntil([&] { return view->isPageVisible(); }));
    // evaluateScript gives the result as JSON text, so the strings compared here include their
    // quotes.
    const auto visibility = [&] { return velto::test::evaluateScript(*view, "document.visibilityState"); };
    EXPECT_EQ(visibility(), "\"visible\"");
    // The first appearance has been counted already; from here on the count covers the second one
    // alone.
    shown = 0;

    XUnmapWindow(display, parent);
    XSync(display, False);
    ASSERT_TRUE(pumpUntil([&] { return !view->isPageVisible(); }));
    EXPECT_TRUE(view->isShowing()) << "the framework did not notice; the helper did";
    // The page's own state may change a little later than the view's, so it is asked again until
    // it agrees. Scripts are still answered while the page is hidden.
    EXPECT_TRUE(pumpUntil([&] { return visibility() == "\"hidden\""; })) << visibility();
    view->emitEventIfBrowserIsVisible("ping", "hidden");
    // The absence of an answer can only be shown by waiting, and half a second gives an event that
    // was sent time to come back.
    velto::test::pumpFor(500);
    EXPECT_EQ(countReports("pong"), 0);

    XMapWindow(display, parent);
    XSync(display, False);
    ASSERT_TRUE(pumpUntil([&] { return view->isPageVisible(); }));
    // One notice for one reappearance, and it has been given by the time isPageVisible() is true.
    EXPECT_EQ(shown, 1);
    EXPECT_TRUE(pumpUntil([&] { return visibility() == "\"visible\""; })) << visibility();
    view->emitEventIfBrowserIsVisible("ping", "shown");
    const auto pong = waitForReport("pong");
    ASSERT_TRUE(pong.has_value());
    // The first "pong" of the test carries the later text, so the event sent to the hidden page
    // was not held back and delivered now.
    EXPECT_EQ(pong->toString(), "shown");

    // The component's window is a child of `parent`, so the view and the host go before the window
    // is destroyed.
    view.reset();
    host.reset();
    XDestroyWindow(display, parent);
    XCloseDisplay(display);
}

//==============================================================================
// A stand-in helper that misbehaves: the host survives, and the view either ends with its message or carries
// on.
struct Misbehaviour
{
    // Passed to the fake helper in its environment, and also used as the name of the test case.
    const char* mode;
    // Whether the view is expected to keep running with this behaviour; the test waits for
    // opposite things depending on it.
    bool viewSurvives;
};

class MisbehavingHelperTest : public WebViewTest, public ::testing::WithParamInterface<Misbehaviour>
{
};

TEST_P(MisbehavingHelperTest, HostSurvives)
{
    // Set before the view is opened, because the helper takes its mode from the environment it is
    // started with.
    setenv("VELTO_FAKE_HELPER_MODE", GetParam().mode, 1);
    juce::Array<juce::var> calls;
    // No page is requested: what reaches the view comes from the fake helper on its own account.
    auto& page = open(WebView::Options{}
                          .withNativeIntegrationEnabled()
                          .withHelperExecutable(juce::File(VELTO_FAKE_HELPER))
                          .withNativeFunction("record",
                                              [&](const juce::Array<juce::var>& args, auto done)
                                              {
                                                  calls.add(juce::var(args));
                                                  done({});
                                              }),
                      false);
    // A helper that exits at once may already be gone, and reaped, by the time the view is asked for it.
    const int helper = page.getHelperProcessId();
    // In the modes that the view survives, the helper must still be there, so its pid is required.
    ASSERT_TRUE(helper > 0 || !GetParam().viewSurvives);
    if (GetParam().viewSurvives)
    {
        ASSERT_TRUE(pumpUntil([&] { return !calls.isEmpty(); }));
        // The one proper call arrived and nothing else was taken for a call, whatever the helper
        // sent around it.
        EXPECT_EQ(juce::JSON::toString(juce::var(calls), true), "[[\"alive\"]]");
        EXPECT_TRUE(page.isRunning());
        // No message of the fake helper may pass for a navigation or a loaded page.
        EXPECT_TRUE(page.loaded.isEmpty() && page.navigations.isEmpty());
    }
    else
        ASSERT_TRUE(pumpUntil([&] { return !page.isRunning(); }));
    view.reset();
    if (helper > 0)
    {
        // Closing the view must end the helper in the surviving modes too, where it was still
        // running.
        EXPECT_TRUE(pumpUntil([&] { return processGone(helper); }));
    }
    unsetenv("VELTO_FAKE_HELPER_MODE");
}

// gtest builds the test names from the mode, so a new mode must consist of letters, digits or
// underscores and must not repeat another.
INSTANTIATE_TEST_SUITE_P(Modes, MisbehavingHelperTest,
                         ::testing::Values(Misbehaviour{"garbage", false}, Misbehaviour{"oversized", false},
                                           Misbehaviour{"binary", false}, Misbehaviour{"deep", false},
                                           Misbehaviour{"notjson", false}, Misbehaviour{"badutf8", false},
                                           Misbehaviour{"exit", false}, Misbehaviour{"strange", true},
                                           Misbehaviour{"stubborn", true}),
                         [](const auto& param) { return std::string(param.param.mode); });

TEST_F(WebViewTest, MissingHelperShowsMessage)
{
    // open() also asks for a page here, so this covers a navigation without any helper. The
    // failure is known when it returns, so nothing is pumped before the checks.
    auto& page = open(WebView::Options{}.withHelperExecutable(juce::File("/nonexistent/velto-webview")));
    EXPECT_FALSE(page.isRunning());
    EXPECT_EQ(page.getHelperProcessId(), 0);
}

//==============================================================================
// A host without a desktop session (no session bus) whose display goes away, or that closes its view: the
// host survives, the view ends, and nothing the helper started or wrote is left. The host is a child process
// of this test on a display of its own, and adopts whatever the helper's processes leave orphaned (a D-Bus
// daemon started for the helper would be), so that it sees them.
TEST(WebViewWithoutADesktop, NothingOfTheHelperOutlivesItAndTheHostOutlivesItsDisplay)
{
    // Each ending gets a display, a folder and a host process of its own, so nothing carries over
    // from the first to the second.
    for (const char* end : {"close", "lose-display"})
    {
        SCOPED_TRACE(end);
        velto::test::PrivateDisplay display;
        if (display.name().empty())
            GTEST_SKIP() << "Xvfb did not start (scripts/deps.sh installs it)";
        const velto::test::TempFolder scratch("velto-webview-desktop-");
        const auto temp = scratch.dir.getChildFile("tmp"), runtime = scratch.dir.getChildFile("runtime");
        ASSERT_TRUE(temp.createDirectory() && runtime.createDirectory());
        const auto self = juce::File::getSpecialLocation(juce::File::currentExecutableFile).getFullPathName();
        // Optional, so that the process can be started inside the block below and still be used
        // after the environment has been restored.
        std::optional<Child> host;
        {
            const velto::test::ScopedEnvironment onDisplay("DISPLAY", display.name().c_str());
            const velto::test::ScopedEnvironment noBus("DBUS_SESSION_BUS_ADDRESS", nullptr);
            // Points to an empty folder, because a session bus is also looked for at a socket in
            // the runtime folder.
            const velto::test::ScopedEnvironment noSessionBus("XDG_RUNTIME_DIR",
                                                              runtime.getFullPathName().toRawUTF8());
            const velto::test::ScopedEnvironment privateTemp("TMPDIR", temp.getFullPathName().toRawUTF8());
            // The same program again, this time in the mode that runDisplayChild() implements.
            host.emplace(std::vector<std::string>{self.toStdString(), "--display-child", end});
        }
        // The display is taken away only after the child has shown its page, so there is a running
        // helper to lose.
        ASSERT_TRUE(host->line("loaded").has_value());
        if (std::string(end) == "lose-display")
        {
            display.stop();
            // The child prints this once its view is no longer running, before it starts to look
            // for leftovers.
            EXPECT_TRUE(host->line("view ended").has_value());
        }
        const auto left = host->line("left");
        // The names of leftover processes follow the colon, so the bare word means none. A missing
        // line passes here, and the exit code below tells whether the child got to its end.
        EXPECT_EQ(left.value_or("left:"), "left:") << "processes outlived the helper";
        EXPECT_EQ(host->exitCode(), std::optional<int>(0)) << "the host ended with its display";
        EXPECT_TRUE(velto::test::webViewFolders(temp).isEmpty());
    }
}

TEST(WebViewFrames, SplitStreamsReassembleAndViolationsStick)
{
    std::vector<std::uint8_t> stream;
    // The frames differ in their binary part: none, three bytes with a zero among them, and 70000
    // bytes. The length is given for the second because a zero would end the literal.
    const std::vector<std::pair<std::string, std::string>> sent = {
        {"{\"a\":1}", ""}, {"{\"b\":\"two\"}", std::string("\0\1\2", 3)}, {"{}", std::string(70000, 'x')}};
    for (const auto& [json, binary] : sent)
    {
        const auto bytes = velto::frame::encode(json, binary.data(), binary.size());
        stream.insert(stream.end(), bytes.begin(), bytes.end());
    }
    // The pieces are a single byte, 5 bytes, which cut through header fields, 12 bytes, the size
    // of three 32-bit fields, a usual read size, and the whole stream at once.
    for (const std::size_t chunk :
         {std::size_t{1}, std::size_t{5}, std::size_t{12}, std::size_t{4096}, stream.size()})
    {
        // The limits are 1024 bytes of JSON and 100000 of binary data, so the frames above fit.
        velto::frame::Reader reader(1024, 100000);
        std::vector<velto::frame::Frame> frames;
        for (std::size_t offset = 0; offset < stream.size(); offset += chunk)
            ASSERT_TRUE(reader.feed(stream.data() + offset, std::min(chunk, stream.size() - offset), frames));
        ASSERT_EQ(frames.size(), sent.size()) << "chunk " << chunk;
        for (std::size_t i = 0; i < sent.size(); ++i)
        {
            EXPECT_EQ(frames[i].json, sent[i].first);
            EXPECT_EQ(std::string(frames[i].binary.begin(), frames[i].binary.end()), sent[i].second);
        }
    }

    struct Bad
    {
        const char* what;
        std::uint32_t magic, json, binary;
    };
    // The lengths go one past each limit, 1025 and 100001. The last case would also overflow if
    // the two were added in 32 bits.
    for (const auto& bad :
         {Bad{"wrong magic", 0x12345678u, 2, 0}, Bad{"empty JSON", velto::frame::magic, 0, 0},
          Bad{"JSON over limit", velto::frame::magic, 1025, 0},
          Bad{"bytes over limit", velto::frame::magic, 2, 100001},
          Bad{"huge lengths", velto::frame::magic, 0xffffffffu, 0xffffffffu}})
    {
        std::uint8_t header[velto::frame::headerSize];
        // The header holds the magic, the JSON length and the binary length, four bytes each and
        // in this order.
        velto::frame::putU32(header, bad.magic);
        velto::frame::putU32(header + 4, bad.json);
        velto::frame::putU32(header + 8, bad.binary);
        velto::frame::Reader reader(1024, 100000);
        std::vector<velto::frame::Frame> frames;
        // Only the header is fed, so the reader must refuse it by its lengths, without waiting for
        // a body or making room for one.
        EXPECT_FALSE(reader.feed(header, sizeof header, frames)) << bad.what;
        // A correct frame follows a bad header. After a violation there is no way to know where
        // the next frame begins, so it must be refused as well.
        const auto good = velto::frame::encode("{}");
        EXPECT_FALSE(reader.feed(good.data(), good.size(), frames))
            << bad.what << ": the stream stays broken";
        EXPECT_TRUE(frames.empty());
    }
}

TEST(WebViewFrames, WriterKeepsWhatAFullSocketRefused)
{
    // Neither end blocks, so this one thread can write and read in turn without waiting for
    // itself.
    int pair[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, pair), 0);
    const std::string big(4u << 20, 'z');
    velto::frame::Writer writer;
    writer.push(velto::frame::encode("{\"n\":1}", big.data(), big.size()));
    // Queued behind the large frame: it must arrive second and whole, although the first leaves
    // the writer in several parts.
    writer.push(velto::frame::encode("{\"n\":2}"));
    // A full socket is no error. flush() succeeds and the rest stays in the writer, which
    // pending() tells.
    ASSERT_TRUE(writer.flush(pair[0]));
    EXPECT_TRUE(writer.pending()) << "4 MiB do not fit a socket buffer at once";

    // The binary limit is 8 MiB here, so that the frame of 4 MiB is accepted.
    velto::frame::Reader reader(1024, 8u << 20);
    std::vector<velto::frame::Frame> frames;
    std::vector<std::uint8_t> buffer(65536);
    // Each round writes what fits and reads up to 64 KiB, which makes room for the next write.
    while (frames.size() < 2)
    {
        ASSERT_TRUE(writer.flush(pair[0]));
        const auto got = ::read(pair[1], buffer.data(), buffer.size());
        // An empty socket gives -1 and is simply tried again in the next round.
        if (got > 0)
        {
            ASSERT_TRUE(reader.feed(buffer.data(), static_cast<std::size_t>(got), frames));
        }
    }
    EXPECT_FALSE(writer.pending());
    EXPECT_EQ(frames[0].binary.size(), big.size());
    EXPECT_EQ(frames[1].json, "{\"n\":2}");
    ::close(pair[1]);
    // The other end is closed, so this write cannot succeed, which must be told apart from a
    // socket that is merely full.
    writer.push(velto::frame::encode("{}"));
    EXPECT_FALSE(writer.flush(pair[0])) << "a vanished peer is an error";
    ::close(pair[0]);
}

// Child mode for the parent-death test: opens one view, reports the helper's process id, then serves messages
// until it is killed.
int runViewChild()
{
    // Errors reported by the X server are ignored in the child as well; Xlib's default handler
    // would end it.
    XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    juce::ScopedJuceInitialiser_GUI juce;
    juce::Component host;
    // Declared after the host, so it is destroyed first. It needs no page, as being shown is
    // enough to start the helper.
    WebView view(WebView::Options{});
    host.setBounds(0, 0, 200, 200);
    view.setBounds(host.getLocalBounds());
    host.addAndMakeVisible(view);
    host.addToDesktop(0);
    host.setVisible(true);
    std::printf("helper %d\n", view.getHelperProcessId());
    // Output to a pipe is held in a buffer, so without the flush the test would wait for a line
    // that has not left this process.
    std::fflush(stdout);
    // Runs the message loop for at most two minutes, so a child that nobody kills ends by itself.
    pumpUntil([] { return false; }, 120000);
    return 0;
}

// Every live process below `root`, also below parents that have ended and wait to be reaped (their children
// reach the nearest adopting ancestor only once the parent is gone entirely).
std::vector<int> liveDescendants(int root)
{
    // A picture of all processes, taken before any parent is followed, so that dead parents are
    // known as links too.
    std::map<int, std::pair<int, bool>> processes; // parent, alive
    if (DIR* dir = opendir("/proc"))
    {
        while (auto* entry = readdir(dir))
        {
            const int pid = std::atoi(entry->d_name);
            std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
            std::string line;
            // A name that is no number gives 0, and a process that has just ended has no line.
            // Both are skipped.
            if (pid <= 0 || !std::getline(stat, line))
                continue;
            const auto close = line.rfind(')');
            char state = 0;
            int parent = 0;
            if (close != std::string::npos &&
                std::sscanf(line.c_str() + close + 2, "%c %d", &state, &parent) == 2)
                processes[pid] = {parent, state != 'Z' && state != 'X'};
        }
        closedir(dir);
    }
    std::vector<int> found;
    for (const auto& [pid, entry] : processes)
    {
        if (!entry.second)
            continue;
        // Climbs from parent to parent until it meets `root`. With root 100, a zombie 200 below it
        // and a live 300 below that, 300 goes to 200 and then to 100 and is found. The climb ends
        // at init, and the limit of 64 steps stops it should the picture, which is not taken at
        // one instant, contain a loop.
        for (int up = entry.first, depth = 0; up > 1 && depth < 64; ++depth)
        {
            if (up == root)
            {
                found.push_back(pid);
                break;
            }
            const auto parent = processes.find(up);
            // A parent that is missing from the picture gives 0, which ends the climb without a
            // match.
            up = parent != processes.end() ? parent->second.first : 0;
        }
    }
    return found;
}

// Child mode for the test without a desktop: a host showing one page; after the view closed or its display
// went away ("close" or "lose-display"), it waits for the helper's private folder and every process it
// adopted to go, then names the processes still left ("left: ...") and ends them.
int runDisplayChild(const std::string& end)
{
    ::prctl(PR_SET_CHILD_SUBREAPER, 1);
    // A lost display must reach the view as a closed connection, and stray errors on the way there
    // must not end this process.
    XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    juce::ScopedJuceInitialiser_GUI juce;
    // The test has set TMPDIR for this process, and the helper's folder is looked for there.
    const juce::File temp(juce::String(std::getenv("TMPDIR")));
    {
        struct Page : WebView
        {
            using WebView::WebView;
            void pageFinishedLoading(const juce::String& url) override
            {
                // Stays true once the provider's page has loaded, whatever is reported later.
                loaded = loaded || url.startsWith(getResourceProviderRoot());
            }
            bool loaded = false;
        };
        juce::Component host;
        auto view = std::make_unique<Page>(WebView::Options{}.withResourceProvider(
            [](const juce::String&) -> std::optional<WebView::Resource> {
                return WebView::Resource{bytesOf("<!doctype html><title>page</title><p>page</p>"),
                                         "text/html"};
            }));
        host.setBounds(0, 0, 300, 200);
        view->setBounds(host.getLocalBounds());
        host.addAndMakeVisible(*view);
        host.addToDesktop(0);
        host.setVisible(true);
        view->goToURL(WebView::getResourceProviderRoot());
        // A distinct exit code for a page that did not load. The test expects 0 and would also
        // miss the "loaded" line.
        if (!pumpUntil([&] { return view->loaded; }))
            return 2;
        std::printf("loaded %d\n", view->getHelperProcessId());
        std::fflush(stdout);
        // In the other mode the view stays open until it notices by itself that the display is
        // gone.
        if (end == "close")
            view.reset();
        else if (pumpUntil([&] { return !view->isRunning(); }))
        {
            std::printf("view ended\n");
            std::fflush(stdout);
        }
    }
    // The block above has ended, so view and host are destroyed in both modes before the search
    // for leftovers begins.
    const int self = ::getpid();
    pumpUntil(
        [&]
        {
            // As the adopting ancestor this process must collect the ended ones itself. WNOHANG
            // makes the loop stop when no other child has ended.
            while (::waitpid(-1, nullptr, WNOHANG) > 0)
            {
            }
            // Both must be true in the same poll: no live process below this one and no private
            // folder. After 15 seconds the search goes on with what is left.
            return liveDescendants(self).empty() && velto::test::webViewFolders(temp).isEmpty();
        },
        15000);
    std::string left;
    for (const int pid : liveDescendants(self))
    {
        // The name is read before the kill, while the process still has one to read.
        left += " " + processName(pid);
        ::kill(pid, SIGKILL);
    }
    std::printf("left:%s\n", left.c_str());
    std::fflush(stdout);
    // Leftovers do not change the exit code; the test learns of them from the printed line.
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    // The child modes are handled before gtest and JUCE are set up here, because each of them
    // creates its own JUCE initialiser and runs no tests.
    if (argc > 1 && std::strcmp(argv[1], "--open-view-child") == 0)
        return runViewChild();
    // This mode needs one more argument, "close" or "lose-display", so at least three entries are
    // required.
    if (argc > 2 && std::strcmp(argv[1], "--display-child") == 0)
        return runDisplayChild(argv[2]);
    ::testing::InitGoogleTest(&argc, argv);
    // JUCE installs its forgiving X error handler only in its own applications; a plug-in lives with the
    // host's. This process plays the host, so it installs one too (Xlib's default ends the process on any
    // error).
    XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    // Lives until the tests have returned, since they create components and run the message loop.
    juce::ScopedJuceInitialiser_GUI juce;
    return RUN_ALL_TESTS();
}
