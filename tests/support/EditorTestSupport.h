// Helpers for tests that drive the real editor under an X display: the message loop, child processes with a
// line protocol, real pointer input through XTest and the screen's contents.

#pragma once

#include "ScopedEnvironment.h"
#include "editor/WebView.h"
#include "processor/PluginProcessor.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <functional>
#include <optional>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

struct _XDisplay; // Xlib's Display, kept out of this header: Xlib's macros break the headers that follow it

namespace juce
{
// JUCE's own message dispatch step (juce_linux_Messaging.cpp); JUCE 7 only exposes it to modal loops.
bool dispatchNextMessageOnSystemQueue(bool returnIfNoPendingMessages);
} // namespace juce

namespace velto::test
{

inline constexpr int waitMs = 30000;

// Runs the message loop until `done` holds or the bound passes; a ticking timer keeps the loop from sleeping
// past the bound.
inline bool pumpUntil(const std::function<bool()>& done, int timeoutMs = waitMs)
{
    struct Ticker : juce::Timer
    {
        void timerCallback() override {}
    } ticker;
    ticker.startTimer(10);
    const auto deadline = juce::Time::getMillisecondCounter() + static_cast<juce::uint32>(timeoutMs);
    while (!done())
    {
        if (juce::Time::getMillisecondCounter() > deadline)
            return false;
        juce::dispatchNextMessageOnSystemQueue(false);
    }
    return true;
}

inline void pumpFor(int ms)
{
    const auto until = juce::Time::getMillisecondCounter() + static_cast<juce::uint32>(ms);
    pumpUntil([&] { return juce::Time::getMillisecondCounter() > until; });
}

// True when the display of DISPLAY can be opened.
bool displayAvailable();

// Runs a script in the page and waits for its answer: the result as JSON text, or "error: " and the message.
juce::String evaluateScript(velto::WebView& view, const juce::String& script);

// True when both images have the same size and the same pixels.
bool sameImage(const juce::Image& a, const juce::Image& b);

// A process started with a pipe on its standard output, read without blocking.
class Child
{
public:
    explicit Child(std::string program) : Child(std::vector<std::string>{std::move(program)}) {}

    // The program's path first, then its arguments.
    explicit Child(std::vector<std::string> arguments)
    {
        int pipeFds[2];
        if (arguments.empty() || ::pipe2(pipeFds, O_CLOEXEC) != 0)
            return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
        std::vector<char*> argv;
        for (auto& argument : arguments)
            argv.push_back(argument.data());
        argv.push_back(nullptr);
        if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0)
            pid = 0;
        posix_spawn_file_actions_destroy(&actions);
        ::close(pipeFds[1]);
        fd = pipeFds[0];
        ::fcntl(fd, F_SETFL, O_NONBLOCK);
    }

    ~Child()
    {
        kill();
        if (fd >= 0)
            ::close(fd);
    }

    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    // The next complete line that starts with `prefix`, waiting for it within the bound.
    std::optional<std::string> line(const std::string& prefix)
    {
        std::optional<std::string> found;
        pumpUntil(
            [&]
            {
                char buffer[4096];
                for (auto got = ::read(fd, buffer, sizeof buffer); got > 0;
                     got = ::read(fd, buffer, sizeof buffer))
                    output.append(buffer, static_cast<std::size_t>(got));
                for (std::size_t end; (end = output.find('\n')) != std::string::npos;)
                {
                    auto text = output.substr(0, end);
                    output.erase(0, end + 1);
                    if (text.rfind(prefix, 0) == 0)
                    {
                        found = text;
                        return true;
                    }
                }
                return false;
            });
        return found;
    }

    int processId() const noexcept { return pid; }

    // The exit status once the process ended by itself within the bound (-1 for a signal); nothing otherwise.
    std::optional<int> exitCode(int timeoutMs = waitMs)
    {
        std::optional<int> code;
        pumpUntil(
            [&]
            {
                int status = 0;
                if (pid <= 0 || ::waitpid(pid, &status, WNOHANG) != pid)
                    return false;
                pid = 0;
                code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
                return true;
            },
            timeoutMs);
        return code;
    }

    // Ends the process at once (SIGKILL) and reaps it; its output stays readable.
    void kill()
    {
        if (pid <= 0)
            return;
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
        pid = 0;
    }

private:
    pid_t pid = 0;
    int fd = -1;
    std::string output;
};

// An X server of the test's own (Xvfb on a display number it picks itself), for taking a display away.
class PrivateDisplay
{
public:
    PrivateDisplay();
    ~PrivateDisplay() { stop(); }
    PrivateDisplay(const PrivateDisplay&) = delete;
    PrivateDisplay& operator=(const PrivateDisplay&) = delete;

    // ":N" once the server accepts connections; empty when it did not start.
    const std::string& name() const noexcept { return display; }
    // Kills the server and reaps it: whoever is connected loses the display.
    void stop();

private:
    pid_t pid = 0;
    std::string display;
};

// Real pointer input through XTest, the pointer's cursor as the X server shows it, and the screen's contents.
class Screen
{
public:
    Screen();
    // A test that stops early leaves no button held for the next one.
    ~Screen();

    Screen(const Screen&) = delete;
    Screen& operator=(const Screen&) = delete;

    bool isOpen() const noexcept { return display != nullptr; }
    void move(juce::Point<int> to);
    void button(bool down);
    // Presses and releases the key of each character; lower-case letters, digits and '-' only.
    void type(const std::string& text);
    // Presses and releases the key of this X key name ("Escape").
    void key(const std::string& name);
    // A drag source shows "dnd-copy" once it has the answer of a target that takes a copy.
    std::string cursorName();
    // What the screen shows in `area` (clipped to the screen), embedded windows included.
    juce::Image grab(juce::Rectangle<int> area);
    // The colour at one point of the screen; transparent black off the screen.
    juce::Colour pixel(juce::Point<int> at);
    // How many colours every second pixel of every second row of `area` shows.
    int distinctColours(juce::Rectangle<int> area);

private:
    _XDisplay* display;
    bool held = false;
};

// A file manager's drag: the GTK drag source offers `uris` (a text/uri-list), the real pointer carries them
// from its window to `target`, and lets go there once `arrived` holds (the target shows it has the drag).
::testing::AssertionResult dragFiles(Screen& screen, const std::vector<std::string>& uris,
                                     juce::Point<int> target, const std::function<bool()>& arrived);

// Live (not zombie) child processes of `parent` whose name starts with `namePrefix`.
std::vector<int> childProcesses(int parent, const std::string& namePrefix = {});

// True once the process has ended (gone, or a zombie nobody reaped yet).
bool processEnded(int pid);

// The web view helpers' private folders (velto-webview-*) in `temp`.
juce::Array<juce::File> webViewFolders(const juce::File& temp);

// How many descriptors this process has open.
int openDescriptorCount();

constexpr double deviceRate = 48000.0;
constexpr int deviceBlock = 480;

// What the screen shows of `area` once it has settled: after a pause and, unless the view is animated, once
// two grabs in a row agree.
juce::Image settledGrab(Screen& screen, juce::Rectangle<int> area, bool animated);

// The host's audio thread: renders blocks in real time, so that meters and previews move as they would in a
// host. It keeps the loudest sample it rendered, so a test hears whether anything sounded.
class AudioDevice
{
public:
    explicit AudioDevice(VeltoPadsProcessor& p) : processor(p) {}
    ~AudioDevice() { stop(); }

    void start()
    {
        if (thread.joinable())
            return;
        running = true;
        thread = std::thread(
            [this]
            {
                juce::AudioBuffer<float> buffer(2, deviceBlock);
                juce::MidiBuffer midi;
                auto next = std::chrono::steady_clock::now();
                while (running)
                {
                    buffer.clear();
                    processor.processBlock(buffer, midi);
                    const auto blockPeak = buffer.getMagnitude(0, deviceBlock);
                    if (blockPeak > loudest.load())
                        loudest = blockPeak;
                    // Paces the blocks like a sound card; nothing waits on this thread.
                    next += std::chrono::microseconds((int)(1.0e6 * deviceBlock / deviceRate));
                    std::this_thread::sleep_until(next);
                }
            });
    }

    void stop()
    {
        running = false;
        if (thread.joinable())
            thread.join();
    }

    // The loudest output sample since the last reset.
    float peak() const noexcept { return loudest.load(); }
    void resetPeak() noexcept { loudest = 0.0f; }

private:
    VeltoPadsProcessor& processor;
    std::atomic<bool> running{false};
    std::atomic<float> loudest{0.0f};
    std::thread thread;
};

} // namespace velto::test
