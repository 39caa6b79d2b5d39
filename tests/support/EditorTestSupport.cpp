/*
 * Lets editor tests act on and observe a real X11 desktop: they run scripts in the web view,
 * inspect processes through /proc, start a private Xvfb server, and send pointer and key events
 * through XTest. A Screen keeps one X connection that its input, cursor and capture methods share.
 * dragFiles combines the parts, moving the pointer from a separate source process to the target
 * and waiting between steps so that both sides can react.
 */
#include "EditorTestSupport.h"

#include "ScreenGrab.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <poll.h>
#include <tuple>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/Xfixes.h>
#include <X11/keysym.h>

#include <set>

namespace velto::test
{

bool displayAvailable()
{
    const char* name = std::getenv("DISPLAY");
    if (name == nullptr || *name == '\0')
        return false;
    // A set DISPLAY may name a server that is gone, so only an opened connection counts.
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr)
        return false;
    XCloseDisplay(display);
    return true;
}

// Turns the asynchronous evaluation into a blocking call: the callback fills the locals and
// pumpUntil waits for done. The result is JSON text, so a script yielding the string abc returns
// it with its quotes, five characters long. A failed evaluation returns text that starts with
// "error: ".
juce::String evaluateScript(velto::WebView& view, const juce::String& script)
{
    juce::String result;
    bool done = false;
    view.evaluateJavascript(script,
                            [&](const velto::WebView::EvaluationResult& outcome)
                            {
                                result = outcome.getResult() != nullptr
                                             ? juce::JSON::toString(*outcome.getResult(), true)
                                             : "error: " + outcome.error;
                                done = true;
                            });
    EXPECT_TRUE(pumpUntil([&] { return done; })) << script;
    return result;
}

namespace
{
// The name, state and parent of a process from /proc; nothing when it is gone.
std::optional<std::tuple<std::string, char, int>> processStat(int pid)
{
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line))
        return std::nullopt;
    // The name may itself hold spaces or parentheses, so it runs from the first '(' to the last
    // ')'. From "42 (a) b) S 7" this takes "a) b", and the state begins two characters after the
    // close.
    const auto open = line.find('('), close = line.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close + 2 >= line.size())
        return std::nullopt;
    char state = 0;
    int parent = 0;
    std::sscanf(line.c_str() + close + 2, "%c %d", &state, &parent);
    return std::make_tuple(line.substr(open + 1, close - open - 1), state, parent);
}
} // namespace

std::vector<int> childProcesses(int parent, const std::string& namePrefix)
{
    std::vector<int> found;
    if (DIR* dir = opendir("/proc"))
    {
        while (auto* entry = readdir(dir))
        {
            const int pid = std::atoi(entry->d_name);
            // Entries such as "self" or "meminfo" become 0 in atoi and are dropped here.
            if (pid <= 0)
                continue;
            // A zombie keeps its /proc entry until it is reaped, so state 'Z' is left out. Calling
            // rfind with position 0 matches only at the start of the name. The kernel cuts these
            // names to 15 characters, so a longer prefix finds nothing.
            if (const auto stat = processStat(pid); stat && std::get<2>(*stat) == parent &&
                                                    std::get<1>(*stat) != 'Z' &&
                                                    std::get<0>(*stat).rfind(namePrefix, 0) == 0)
                found.push_back(pid);
        }
        closedir(dir);
    }
    return found;
}

// Starts Xvfb and blocks until it reports its display number through a pipe. If no number arrives,
// stop() ends the child and display is not assigned.
PrivateDisplay::PrivateDisplay()
{
    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0)
        return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    // The copy at descriptor 3 does not inherit close-on-exec, so the server keeps it while the
    // original pipe ends close.
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 3);
    // -displayfd: the server picks a free display and writes its number once it accepts connections.
    std::vector<std::string> arguments = {"Xvfb", "-displayfd",  "3",         "-screen",
                                          "0",    "1024x768x24", "-nolisten", "tcp"};
    std::vector<char*> argv;
    for (auto& argument : arguments)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    if (posix_spawnp(&pid, "Xvfb", &actions, nullptr, argv.data(), environ) != 0)
        pid = 0;
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipeFds[1]);
    std::string number;
    pollfd readable{pipeFds[0], POLLIN, 0};
    char buffer[32];
    // The number may arrive in pieces, so reading goes on until its newline, waiting up to ten
    // seconds for each piece. The parent's write end is already closed, so a server that dies
    // produces end of file instead of a full wait.
    while (pid > 0 && number.find('\n') == std::string::npos && ::poll(&readable, 1, 10000) > 0)
    {
        const auto got = ::read(pipeFds[0], buffer, sizeof buffer);
        if (got <= 0)
            break;
        number.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(pipeFds[0]);
    // Leaves digits only: "99\n" becomes "99", and display ":99".
    number.erase(std::remove_if(number.begin(), number.end(), [](char c) { return c < '0' || c > '9'; }),
                 number.end());
    if (!number.empty())
        display = ":" + number;
    else
        stop();
}

// Reaps the child after the signal so that no zombie remains. Clearing pid makes a second call
// return at once instead of signalling a number that may have been reused.
void PrivateDisplay::stop()
{
    if (pid <= 0)
        return;
    ::kill(pid, SIGTERM);
    ::waitpid(pid, nullptr, 0);
    pid = 0;
}

// A zombie counts as ended: it no longer runs and only waits to be reaped.
bool processEnded(int pid)
{
    const auto stat = processStat(pid);
    return !stat || std::get<1>(*stat) == 'Z';
}

juce::Array<juce::File> webViewFolders(const juce::File& temp)
{
    return temp.findChildFiles(juce::File::findDirectories, false, "velto-webview-*");
}

// Listing the directory opens a descriptor of its own, which is counted too, so compare two counts
// instead of reading one as exact.
int openDescriptorCount()
{
    return juce::File("/proc/self/fd").getNumberOfChildFiles(juce::File::findFilesAndDirectories);
}

bool sameImage(const juce::Image& a, const juce::Image& b)
{
    // Two invalid images are not equal, so failed grabs never pass for a settled screen.
    if (!a.isValid() || !b.isValid() || a.getBounds() != b.getBounds())
        return false;
    const juce::Image::BitmapData first(a, juce::Image::BitmapData::readOnly);
    const juce::Image::BitmapData second(b, juce::Image::BitmapData::readOnly);
    // Rows are compared one at a time because a line may carry padding after its pixels. The first
    // image's stride serves both, so they must share a pixel format.
    for (int y = 0; y < a.getHeight(); ++y)
        if (std::memcmp(first.getLinePointer(y), second.getLinePointer(y),
                        (size_t)(a.getWidth() * first.pixelStride)) != 0)
            return false;
    return true;
}

Screen::Screen() : display(XOpenDisplay(nullptr))
{
    int event = 0, error = 0, major = 2, minor = 0;
    // XFixes expects a client to announce its version before other requests; cursor names, which
    // cursorName reads, came with version 2.
    if (display != nullptr && XFixesQueryExtension(display, &event, &error))
        XFixesQueryVersion(display, &major, &minor);
}

Screen::~Screen()
{
    if (display == nullptr)
        return;
    // Keeps a press that a test left behind from carrying over to the next user of the display.
    if (held)
        button(false);
    XCloseDisplay(display);
}

void Screen::move(juce::Point<int> to)
{
    XTestFakeMotionEvent(display, -1, to.x, to.y, CurrentTime);
    // Xlib buffers requests, so without the flush the move could sit unsent until a later call.
    XFlush(display);
}

void Screen::button(bool down)
{
    XTestFakeButtonEvent(display, 1, down ? True : False, CurrentTime);
    XFlush(display);
    held = down;
}

void Screen::type(const std::string& text)
{
    for (const char character : text)
    {
        const char name[2] = {character, 0};
        // A letter or digit is its own keysym name, but '-' is called "minus". Other punctuation
        // would need a similar case, and Shift is not pressed, so 'A' types the same key as 'a'.
        const auto symbol = character == '-' ? (KeySym)XK_minus : XStringToKeysym(name);
        const auto code = XKeysymToKeycode(display, symbol);
        XTestFakeKeyEvent(display, code, True, CurrentTime);
        XTestFakeKeyEvent(display, code, False, CurrentTime);
    }
    XFlush(display);
}

// Takes an X keysym name such as "Return" or "Escape", not the character it produces.
void Screen::key(const std::string& name)
{
    const auto code = XKeysymToKeycode(display, XStringToKeysym(name.c_str()));
    XTestFakeKeyEvent(display, code, True, CurrentTime);
    XTestFakeKeyEvent(display, code, False, CurrentTime);
    XFlush(display);
}

std::string Screen::cursorName()
{
    XFixesCursorImage* image = XFixesGetCursorImage(display);
    if (image == nullptr)
        return {};
    // Copied before XFree, since the name belongs to the image. An unnamed cursor and a failed
    // query both give an empty string.
    std::string name = image->name != nullptr ? image->name : "";
    XFree(image);
    return name;
}

juce::Image Screen::grab(juce::Rectangle<int> area)
{
    return grabScreen(display, area);
}

juce::Image settledGrab(Screen& screen, juce::Rectangle<int> area, bool animated)
{
    // The web view's helper puts the page's frames on screen when it is idle, which it is not while a test
    // asks the page one thing after another: the picture is taken after a pause, and once the screen stops
    // changing unless the view is animated.
    pumpFor(150);
    auto image = screen.grab(area);
    // Stops when two grabs in a row match. A screen that never rests yields its latest picture
    // after ten tries, not an error.
    for (int tries = 0; tries < 10 && !animated; ++tries)
    {
        pumpFor(100);
        auto next = screen.grab(area);
        const bool settled = sameImage(next, image);
        image = next;
        if (settled)
            break;
    }
    return image;
}

::testing::AssertionResult dragFiles(Screen& screen, const std::vector<std::string>& uris,
                                     juce::Point<int> target, const std::function<bool()>& arrived)
{
    std::vector<std::string> arguments{VELTO_DRAG_SOURCE};
    arguments.insert(arguments.end(), uris.begin(), uris.end());
    Child source(arguments);
    const auto ready = source.line("ready");
    if (!ready.has_value())
        return ::testing::AssertionFailure() << "the drag source did not start";
    // The source reports its window as position and size: "ready 100 50 200 80" starts the drag at
    // the centre, (200, 90).
    int x = 0, y = 0, width = 0, height = 0;
    std::sscanf(ready->c_str(), "ready %d %d %d %d", &x, &y, &width, &height);
    const juce::Point<int> start(x + width / 2, y + height / 2);
    screen.move(start);
    pumpFor(100);
    screen.button(true);
    // In steps, as a hand moves: the desktop's drag protocol reports positions only as the pointer moves.
    for (int step = 1; step <= 30; ++step)
    {
        // Multiplying before dividing matters, as step / 30 alone would be 0 until the end. A
        // distance of 100 gives 3 at step 1, 50 at step 15 and exactly 100 at step 30.
        screen.move(start + (target - start) * step / 30);
        pumpFor(20);
    }
    if (!pumpUntil(arrived, 5000))
    {
        // Released on failure too, so the button is not still down for the caller's next action.
        screen.button(false);
        return ::testing::AssertionFailure() << "the target never saw the drag";
    }
    // A last move onto the point itself, so the drop lands where the target last heard the drag.
    screen.move(target + juce::Point<int>(1, 1));
    pumpFor(100);
    screen.move(target);
    pumpFor(100);
    screen.button(false);
    if (!source.line("end").has_value())
        return ::testing::AssertionFailure() << "the drag source never saw its drag end";
    return ::testing::AssertionSuccess();
}

juce::Colour Screen::pixel(juce::Point<int> at)
{
    const auto image = grab({at.x, at.y, 1, 1});
    // A failed grab gives the default colour, transparent black.
    return image.isValid() ? image.getPixelAt(0, 0) : juce::Colour();
}

// Samples every second pixel both ways, about a quarter of the area, so small details can be
// missed. Alpha is masked off, making 0xff102030 and 0x00102030 one colour; an invalid image
// counts 0.
int Screen::distinctColours(juce::Rectangle<int> area)
{
    const auto image = grab(area);
    std::set<juce::uint32> colours;
    for (int y = 0; y < image.getHeight(); y += 2)
        for (int x = 0; x < image.getWidth(); x += 2)
            colours.insert(image.getPixelAt(x, y).getARGB() & 0xffffffu);
    return static_cast<int>(colours.size());
}

} // namespace velto::test
