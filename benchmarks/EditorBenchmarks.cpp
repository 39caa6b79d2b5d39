// The editor window with the real web view: time from creating the editor to the page's first rendered state,
// what an idle open editor costs, shown and with its window hidden by the host (CPU over 10 s; resident and
// proportional memory of the host, the helper and WebKit's network and web processes), and how the host's
// resident memory grows over 100 openings and closings of the built VST3's editor. Needs a display
// (scripts/with-display.sh).

#include "TestProcessor.h"
#include "editor/PluginEditor.h"
#include "processor/PluginProcessor.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <benchmark/benchmark.h>

#include <X11/Xlib.h>

#include <chrono>
#include <dirent.h>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace juce
{
// JUCE's own message dispatch step (juce_linux_Messaging.cpp); JUCE 7 only exposes it to modal loops.
bool dispatchNextMessageOnSystemQueue(bool returnIfNoPendingMessages);
} // namespace juce

namespace
{

// Runs the message loop until `done` holds or the time passes. The editor's own 30 Hz timer keeps the loop
// turning, so nothing here adds wake-ups of its own.
bool pumpUntil(const std::function<bool()>& done, double seconds)
{
    const auto deadline = juce::Time::getMillisecondCounterHiRes() + seconds * 1000.0;
    while (!done())
    {
        if (juce::Time::getMillisecondCounterHiRes() > deadline)
            return false;
        juce::dispatchNextMessageOnSystemQueue(false);
    }
    return true;
}

struct ProcessInfo
{
    int pid = 0;
    std::string name;
    int parent = 0;
    double cpuSeconds = 0.0;
    double residentMiB = 0.0;
    double proportionalMiB = 0.0;
};

// Proportional set size: each shared page counts for its share among the processes that map it.
double proportionalMiB(int pid)
{
    std::ifstream rollup("/proc/" + std::to_string(pid) + "/smaps_rollup");
    for (std::string line; std::getline(rollup, line);)
        if (line.rfind("Pss:", 0) == 0)
            return std::atof(line.c_str() + 4) / 1024.0;
    return 0.0;
}

ProcessInfo readProcess(int pid)
{
    ProcessInfo info;
    info.pid = pid;
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line))
        return info;
    const auto open = line.find('('), close = line.rfind(')');
    if (open == std::string::npos || close == std::string::npos)
        return info;
    info.name = line.substr(open + 1, close - open - 1);
    std::istringstream fields(line.substr(close + 2));
    std::vector<std::string> values;
    for (std::string value; fields >> value;)
        values.push_back(value);
    // After the name: state(0) ppid(1) ... utime(11) stime(12) ... rss pages(21).
    if (values.size() > 21)
    {
        info.parent = std::stoi(values[1]);
        const double ticks = (double)sysconf(_SC_CLK_TCK);
        info.cpuSeconds = (std::stod(values[11]) + std::stod(values[12])) / ticks;
        info.residentMiB = std::stod(values[21]) * (double)sysconf(_SC_PAGESIZE) / (1024.0 * 1024.0);
        info.proportionalMiB = proportionalMiB(pid);
    }
    return info;
}

// The process and all its descendants.
std::vector<ProcessInfo> processTree(int root)
{
    std::vector<ProcessInfo> all;
    if (DIR* dir = opendir("/proc"))
    {
        while (auto* entry = readdir(dir))
            if (const int pid = std::atoi(entry->d_name); pid > 0)
                all.push_back(readProcess(pid));
        closedir(dir);
    }
    std::vector<ProcessInfo> tree;
    std::vector<int> frontier{root};
    while (!frontier.empty())
    {
        const int parent = frontier.back();
        frontier.pop_back();
        for (const auto& process : all)
            if (process.pid == parent || process.parent == parent)
                if (std::none_of(tree.begin(), tree.end(),
                                 [&](const auto& p) { return p.pid == process.pid; }))
                {
                    tree.push_back(process);
                    if (process.pid != parent)
                        frontier.push_back(process.pid);
                }
    }
    return tree;
}

bool pageReady(VeltoPadsEditor& editor)
{
    bool done = false, ready = false;
    editor.getBrowser().evaluateJavascript("document.body.dataset.veltoState",
                                           [&](const velto::WebView::EvaluationResult& result)
                                           {
                                               ready = result.getResult() != nullptr &&
                                                       result.getResult()->toString() == "ready";
                                               done = true;
                                           });
    pumpUntil([&] { return done; }, 5.0);
    return ready;
}

struct Rig
{
    Rig() : processor(velto::test::makeProcessor(folder.dir, velto::test::offlineTransport())) {}

    std::unique_ptr<VeltoPadsEditor> open()
    {
        auto editor = std::unique_ptr<VeltoPadsEditor>(
            static_cast<VeltoPadsEditor*>(processor->createEditorIfNeeded()));
        editor->addToDesktop(0);
        editor->setVisible(true);
        return editor;
    }

    velto::test::TempFolder folder;
    std::unique_ptr<VeltoPadsProcessor> processor;
};

void firstState(benchmark::State& state)
{
    Rig rig;
    for (auto _ : state)
    {
        const auto started = std::chrono::steady_clock::now();
        auto editor = rig.open();
        if (!pumpUntil([&] { return pageReady(*editor); }, 30.0))
        {
            state.SkipWithError("the page did not reach its first state");
            return;
        }
        state.SetIterationTime(
            std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
        rig.processor->editorBeingDeleted(editor.get());
        editor.reset();
    }
}

// With `hidden`, the editor's window is unmapped the way a host hides its plug-in window, without telling the
// editor.
void measureIdleEditor(benchmark::State& state, bool hidden)
{
    Rig rig;
    auto editor = rig.open();
    if (!pumpUntil([&] { return pageReady(*editor); }, 30.0))
    {
        state.SkipWithError("the page did not reach its first state");
        return;
    }
    Display* display = hidden ? XOpenDisplay(nullptr) : nullptr;
    if (display != nullptr)
    {
        XUnmapWindow(display, (Window)editor->getWindowHandle());
        XSync(display, False);
    }
    pumpUntil([] { return false; }, 2.0); // settle

    const int self = (int)getpid();
    const int helper = editor->getBrowser().getHelperProcessId();
    struct Sum
    {
        double cpu = 0.0, rss = 0.0, pss = 0.0;
    };
    const auto sum = [](const std::vector<ProcessInfo>& processes, const std::string& prefix)
    {
        Sum total;
        for (const auto& p : processes)
            if (p.name.rfind(prefix, 0) == 0)
                total.cpu += p.cpuSeconds, total.rss += p.residentMiB, total.pss += p.proportionalMiB;
        return total;
    };

    for (auto _ : state)
    {
        const auto before = processTree(helper);
        const auto hostBefore = readProcess(self).cpuSeconds;
        const auto started = std::chrono::steady_clock::now();
        pumpUntil([] { return false; }, 10.0);
        const double elapsed =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        const auto after = processTree(helper);
        const auto host = readProcess(self);

        const auto helperAfter = sum(after, "velto-webview"), network = sum(after, "WebKitNetworkPr"),
                   web = sum(after, "WebKitWebProces");
        state.counters["host_cpu_percent"] = 100.0 * (host.cpuSeconds - hostBefore) / elapsed;
        state.counters["web_cpu_percent"] = 100.0 * (web.cpu - sum(before, "WebKitWebProces").cpu) / elapsed;
        state.counters["helper_cpu_percent"] =
            100.0 * (helperAfter.cpu - sum(before, "velto-webview").cpu) / elapsed;
        state.counters["host_rss_mib"] = host.residentMiB;
        state.counters["helper_rss_mib"] = helperAfter.rss;
        state.counters["helper_pss_mib"] = helperAfter.pss;
        state.counters["network_rss_mib"] = network.rss;
        state.counters["network_pss_mib"] = network.pss;
        state.counters["web_rss_mib"] = web.rss;
        state.counters["web_pss_mib"] = web.pss;
        state.counters["web_view_pss_mib"] = helperAfter.pss + network.pss + web.pss;
    }
    if (display != nullptr)
        XCloseDisplay(display);
    rig.processor->editorBeingDeleted(editor.get());
}

void idleEditor(benchmark::State& state)
{
    measureIdleEditor(state, false);
}

void hiddenEditor(benchmark::State& state)
{
    measureIdleEditor(state, true);
}

// A host opening and closing the built VST3's editor 100 times, quickly (as plug-in validators do): the
// growth of the host's resident memory from after the first opening to after the last, once every helper has
// ended.
void openCloseCycles(benchmark::State& state)
{
    juce::VST3PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> types;
    format.findAllTypesForFile(types, VELTO_VST3_BUNDLE);
    juce::String error;
    std::unique_ptr<juce::AudioPluginInstance> plugin;
    if (types.size() == 1)
        plugin = format.createInstanceFromDescription(*types[0], 48000.0, 512, error);
    if (plugin == nullptr)
    {
        state.SkipWithError("the VST3 did not load");
        return;
    }
    const int self = (int)getpid();
    const auto helpersLeft = [&]
    {
        const auto tree = processTree(self);
        return std::any_of(tree.begin(), tree.end(),
                           [](const auto& p) { return p.name.rfind("velto-webview", 0) == 0; });
    };
    const auto cycle = [&](int n)
    {
        std::unique_ptr<juce::AudioProcessorEditor> editor(plugin->createEditorIfNeeded());
        juce::Component window;
        window.setBounds(40, 40, 960, 624);
        window.addAndMakeVisible(*editor);
        window.addToDesktop(0);
        window.setVisible(true);
        pumpUntil([] { return false; }, 0.15 * (n % 5));
        window.removeFromDesktop();
        editor.reset();
    };
    for (auto _ : state)
    {
        cycle(4);
        pumpUntil([&] { return !helpersLeft(); }, 60.0);
        const double before = readProcess(self).residentMiB;
        for (int n = 0; n < 100; ++n)
            cycle(n);
        pumpUntil([&] { return !helpersLeft(); }, 60.0);
        pumpUntil([] { return false; }, 1.0);
        state.counters["host_rss_growth_mib"] = readProcess(self).residentMiB - before;
        state.counters["host_rss_mib"] = readProcess(self).residentMiB;
    }
}

} // namespace

BENCHMARK(firstState)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(idleEditor)->Unit(benchmark::kSecond)->Iterations(1);
BENCHMARK(hiddenEditor)->Unit(benchmark::kSecond)->Iterations(1);
BENCHMARK(openCloseCycles)->Unit(benchmark::kSecond)->Iterations(1);

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    juce::ScopedJuceInitialiser_GUI juce;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
