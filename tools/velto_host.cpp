// velto-host: loads a VST3 or LV2 bundle through JUCE's VST3 or LV2 hosting, prints what the plug-in reports
// and can render a MIDI pattern to a WAV file. It exercises the real entry points and wrappers, not only the
// processor class.

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_events/juce_events.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <X11/Xlib.h>

#include "Lv2State.h"
#include "ScreenGrab.h"
#include "Vst3State.h"
#include "storage/KitCodec.h"
#include "storage/KitExport.h"
#include "storage/KitImport.h"
#include "storage/SampleImport.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <iostream>

namespace
{

// Loads the plug-in named on the command line, prints what it reports and then runs whichever
// optional steps were asked for. The arguments are parsed into one Options value, which every
// later step only reads. The steps run in a fixed order on one plug-in instance: report, set the
// state, render, show the editor, save the state. The order matters because the saved state then
// includes what rendering and the editor changed. A failing step prints to standard error and
// returns 1, which skips the steps after it; bad arguments end with 2 before JUCE is started.
struct Hit
{
    // Counted from the start of the pattern, or from the start of each cycle when a loop is set.
    double seconds = 0.0;
    int note = 36;
    // Starts at 1 when given by the user, because a MIDI note-on with velocity 0 means note-off.
    int velocity = 127;
};

struct Options
{
    juce::String plugin;
    juce::String renderPath;
    juce::String statePath;     // state set before rendering: a .veltokit file or a saved state blob
    juce::String saveStatePath; // state read back after rendering
    std::vector<std::pair<int, juce::String>> padFiles; // --pad N=FILE: audio files loaded onto pads first
    // --layer N=FILE[@LOW-HIGH]: audio files added as layers of pads, after the --pad files.
    struct LayerFile
    {
        int pad = 0;
        juce::String path;
        int low = velto::limits::minVelocity, high = velto::limits::maxVelocity;
    };
    std::vector<LayerFile> layerFiles;
    juce::String importKitPath; // --import-kit: a Hydrogen drumkit or an SFZ file made the plug-in's kit
    std::vector<int> picks;     // --pick: the kit's instruments (1 first, as listed) for pads 1 to 8
    juce::String
        exportKitPath; // --export-kit: the plug-in's kit written as an SFZ file or a Hydrogen drumkit
    double seconds = 4.0;
    double loop = 0.0;
    double sampleRate = 48000.0;
    int blockSize = 512;
    std::vector<Hit> pattern;
    bool editor = false;
    juce::String screenshotPath;
    double after = 5.0;
    int width = 0, height = 0; // editor size asked for; 0 keeps the editor's own
    bool allOutputs = false;   // --outputs all: every output bus on, all of them rendered
};

void usage()
{
    std::cerr
        << "usage: velto-host PLUGIN.vst3|PLUGIN.lv2 [--state KIT] [--save-state OUT] [--render OUT.wav]\n"
           "                  [--seconds N] [--pattern T:NOTE[:VEL],...] [--loop SECONDS]\n"
           "                  [--rate HZ] [--block FRAMES] [--outputs all] [--pad N=FILE ...]\n"
           "                  [--layer N=FILE[@LOW-HIGH] ...] [--import-kit KIT [--pick 1,3,5,...]]\n"
           "                  [--export-kit OUT.sfz|OUT.h2drumkit]\n"
           "                  [--editor [--size WxH] [--screenshot OUT.png] [--after SECONDS]]\n"
           "Loads a VST3 bundle through JUCE's VST3 hosting, or an LV2 bundle through JUCE's LV2 hosting.\n"
           "Prints the plug-in's identity, buses and parameters; with --render, plays the pattern (times in\n"
           "seconds, repeated every --loop seconds when given) for --seconds and writes a 32-bit float "
           "WAV.\n"
           "With --editor, opens the plug-in's editor in a window on the current display; with "
           "--screenshot,\n"
           "writes a PNG of the window --after seconds and exits (otherwise it stays until the window "
           "closes).\n"
           "--pad N=FILE makes a file pad N's one sound; --layer N=FILE@LOW-HIGH adds it as a layer of pad "
           "N\n"
           "for velocities LOW to HIGH (1-127, all when left out). Each pad's layers are printed.\n"
           "--import-kit makes a Hydrogen drumkit (folder, drumkit.xml or .h2drumkit) or an SFZ file the "
           "kit,\n"
           "its instruments listed; --pick names those for the pads (else the first eight in note order).\n"
           "--export-kit writes the kit, after everything else, as an SFZ file or a Hydrogen drumkit.\n";
}

// Appends to the list instead of replacing it, and on false may already have added the items
// before the bad one, so the caller must give up then. "0:36,0.5:38:90" gives note 36 at 0 s with
// velocity 127 and note 38 at 0.5 s with velocity 90.
bool parsePattern(const juce::String& text, std::vector<Hit>& out)
{
    for (const auto& item : juce::StringArray::fromTokens(text, ",", ""))
    {
        const auto fields = juce::StringArray::fromTokens(item.trim(), ":", "");
        if (fields.size() < 2 || fields.size() > 3)
            return false;
        Hit hit;
        hit.seconds = fields[0].getDoubleValue();
        hit.note = fields[1].getIntValue();
        hit.velocity = fields.size() == 3 ? fields[2].getIntValue() : 127;
        // A velocity that is no number reads as 0 and is refused here too.
        if (hit.seconds < 0.0 || hit.note < 0 || hit.note > 127 || hit.velocity < 1 || hit.velocity > 127)
            return false;
        out.push_back(hit);
    }
    // An empty text has no items and never enters the loop, so it has to be caught here.
    return !out.empty();
}

bool parseArguments(int argc, char** argv, Options& options)
{
    for (int i = 1; i < argc; ++i)
    {
        // Arguments are UTF-8, as file names on Linux are.
        const auto arg = juce::String::fromUTF8(argv[i]);
        const auto next = [&]() -> juce::String
        { return i + 1 < argc ? juce::String::fromUTF8(argv[++i]) : juce::String(); };
        if (arg == "--render")
            options.renderPath = next();
        else if (arg == "--state")
            options.statePath = next();
        else if (arg == "--save-state")
            options.saveStatePath = next();
        else if (arg == "--seconds")
            options.seconds = next().getDoubleValue();
        else if (arg == "--loop")
            options.loop = next().getDoubleValue();
        else if (arg == "--rate")
            options.sampleRate = next().getDoubleValue();
        else if (arg == "--block")
            options.blockSize = next().getIntValue();
        else if (arg == "--editor")
            options.editor = true;
        else if (arg == "--outputs")
        {
            if (next() != "all")
                return false;
            options.allOutputs = true;
        }
        else if (arg == "--screenshot")
            options.screenshotPath = next();
        else if (arg == "--after")
            options.after = next().getDoubleValue();
        else if (arg == "--size")
        {
            const auto size = next();
            options.width = size.upToFirstOccurrenceOf("x", false, false).getIntValue();
            options.height = size.fromFirstOccurrenceOf("x", false, false).getIntValue();
            if (options.width < 1 || options.height < 1)
                return false;
        }
        else if (arg == "--pad")
        {
            const auto value = next();
            const auto index = value.upToFirstOccurrenceOf("=", false, false);
            const auto path = value.fromFirstOccurrenceOf("=", false, false);
            if (!index.containsOnly("0123456789") || index.isEmpty() || index.length() > 1 ||
                index.getIntValue() < 1 || index.getIntValue() > velto::numPads || path.isEmpty())
                return false;
            options.padFiles.emplace_back(index.getIntValue() - 1, path);
        }
        else if (arg == "--layer")
        {
            const auto value = next();
            const auto index = value.upToFirstOccurrenceOf("=", false, false);
            Options::LayerFile layer;
            layer.path = value.fromFirstOccurrenceOf("=", false, false);
            if (!index.containsOnly("0123456789") || index.isEmpty() || index.length() > 1 ||
                index.getIntValue() < 1 || index.getIntValue() > velto::numPads)
                return false;
            layer.pad = index.getIntValue() - 1;
            // A trailing "@LOW-HIGH" is the range; an "@" elsewhere belongs to the file's name.
            const auto range = layer.path.fromLastOccurrenceOf("@", false, false);
            const auto low = range.upToFirstOccurrenceOf("-", false, false);
            const auto high = range.fromFirstOccurrenceOf("-", false, false);
            if (layer.path.containsChar('@') && low.isNotEmpty() && high.isNotEmpty() &&
                low.containsOnly("0123456789") && high.containsOnly("0123456789") && low.length() <= 3 &&
                high.length() <= 3)
            {
                layer.low = low.getIntValue();
                layer.high = high.getIntValue();
                layer.path = layer.path.upToLastOccurrenceOf("@", false, false);
                if (layer.low < velto::limits::minVelocity || layer.high > velto::limits::maxVelocity ||
                    layer.low > layer.high)
                    return false;
            }
            if (layer.path.isEmpty())
                return false;
            options.layerFiles.push_back(layer);
        }
        else if (arg == "--import-kit")
            options.importKitPath = next();
        else if (arg == "--export-kit")
            options.exportKitPath = next();
        else if (arg == "--pick")
        {
            for (const auto& item : juce::StringArray::fromTokens(next(), ",", ""))
            {
                const auto number = item.trim();
                if (number.isEmpty() || !number.containsOnly("0123456789") || number.length() > 3 ||
                    number.getIntValue() < 1)
                    return false;
                options.picks.push_back(number.getIntValue() - 1);
            }
            if (options.picks.empty() || options.picks.size() > (size_t)velto::numPads)
                return false;
        }
        else if (arg == "--pattern")
        {
            if (!parsePattern(next(), options.pattern))
                return false;
        }
        else if (arg.startsWith("--") || options.plugin.isNotEmpty())
            return false;
        else
            options.plugin = arg;
    }
    if (options.pattern.empty())
        parsePattern("0:36,0.5:38,1:42,1.5:38", options.pattern);
    return options.plugin.isNotEmpty() && options.seconds > 0.0 && options.seconds <= 600.0 &&
           options.sampleRate >= 8000.0 && options.blockSize >= 1 && options.blockSize <= 65536 &&
           options.loop >= 0.0 && options.after > 0.0 && options.after <= 600.0 &&
           (options.screenshotPath.isEmpty() || options.editor) &&
           (options.picks.empty() || options.importKitPath.isNotEmpty());
}

// A stereo bus named Out reads "Out (Stereo, 2 channels)", with ", disabled" before the closing
// bracket when it is off.
juce::String describeBus(const juce::AudioProcessor::Bus& bus)
{
    return bus.getName() + " (" + bus.getCurrentLayout().getDescription() + ", " +
           juce::String(bus.getNumberOfChannels()) + " channels" + (bus.isEnabled() ? "" : ", disabled") +
           ")";
}

void report(const juce::PluginDescription& description, juce::AudioPluginInstance& instance)
{
    std::cout << "name: " << description.name << "\n"
              << "vendor: " << description.manufacturerName << "\n"
              << "category: " << description.category << "\n"
              << "version: " << description.version << "\n"
              << "instrument: " << (description.isInstrument ? "yes" : "no") << "\n"
              << "accepts midi: " << (instance.acceptsMidi() ? "yes" : "no") << "\n";
    // LV2 has no property for a tail, so JUCE's LV2 hosting always answers 0.
    if (description.pluginFormatName == "LV2")
        std::cout << "tail: not declared by LV2\n";
    else
        std::cout << "tail: " << juce::String(instance.getTailLengthSeconds(), 1) << " s\n";

    for (bool input : {true, false})
    {
        std::cout << (input ? "input buses: " : "output buses: ") << instance.getBusCount(input) << "\n";
        for (int i = 0; i < instance.getBusCount(input); ++i)
            std::cout << "  " << describeBus(*instance.getBus(input, i)) << "\n";
    }

    // JUCE's VST3 wrapper adds a bypass parameter and hidden parameters that carry MIDI controllers (VST3 has
    // no controller events); they are reported apart from the plug-in's own parameters.
    auto* bypass = instance.getBypassParameter();
    juce::Array<juce::AudioProcessorParameter*> parameters;
    int controllerParameters = 0;
    for (auto* parameter : instance.getParameters())
    {
        if (parameter == bypass)
            continue;
        if (parameter->getName(128).startsWith("MIDI CC "))
            ++controllerParameters;
        else
            parameters.add(parameter);
    }

    if (bypass != nullptr)
        std::cout << "bypass parameter: " << bypass->getName(128) << "\n";
    std::cout << "MIDI controller parameters: " << controllerParameters << "\n";
    std::cout << "parameters: " << parameters.size() << " (id | name | range | steps | label | default)\n";
    for (auto* parameter : parameters)
    {
        juce::String id;
        if (auto* hosted = dynamic_cast<juce::HostedAudioProcessorParameter*>(parameter))
            id = hosted->getParameterID();
        const auto defaultValue = parameter->getDefaultValue();
        std::cout << "  " << id << " | " << parameter->getName(128) << " | range "
                  << parameter->getText(0.0f, 64) << " .. " << parameter->getText(1.0f, 64) << " | steps "
                  << parameter->getNumSteps() << " | label " << parameter->getLabel() << " | default "
                  << defaultValue << " = " << parameter->getText(defaultValue, 64) << "\n";
    }
}

// The pattern's hits in frames, in time order (hits at the same frame in the order given), so that a block
// finds its own hits by a search instead of scanning the whole pattern.
struct Schedule
{
    struct Event
    {
        int64_t frame = 0;
        int note = 36;
        int velocity = 127;
    };
    std::vector<Event> events;
    int64_t loopFrames = 0; // 0: played once

    Schedule(const Options& options)
    {
        const auto rate = options.sampleRate;
        loopFrames = options.loop > 0.0 ? (int64_t)std::llround(options.loop * rate) : 0;
        for (const auto& hit : options.pattern)
        {
            const auto frame = (int64_t)std::llround(hit.seconds * rate);
            if (loopFrames <= 0 || frame < loopFrames) // a hit past the loop's end never plays
                events.push_back({frame, hit.note, hit.velocity});
        }
        std::stable_sort(events.begin(), events.end(),
                         [](const Event& a, const Event& b) { return a.frame < b.frame; });
    }

    // Adds the hits whose frames (minus `offset`) lie in [from, to), at their positions in the block.
    void add(juce::MidiBuffer& midi, int64_t from, int64_t to, int64_t offset, int64_t blockStart) const
    {
        auto it = std::lower_bound(events.begin(), events.end(), from - offset,
                                   [](const Event& e, int64_t frame) { return e.frame < frame; });
        for (; it != events.end() && it->frame + offset < to; ++it)
            midi.addEvent(juce::MidiMessage::noteOn(1, it->note, (juce::uint8)it->velocity),
                          (int)(it->frame + offset - blockStart));
    }

    juce::MidiBuffer forBlock(int64_t blockStart, int blockLength) const
    {
        juce::MidiBuffer midi;
        const auto blockEnd = blockStart + blockLength;
        if (loopFrames <= 0)
        {
            add(midi, blockStart, blockEnd, 0, blockStart);
            return midi;
        }
        for (auto cycle = blockStart / loopFrames; cycle * loopFrames < blockEnd; ++cycle)
        {
            const auto cycleStart = cycle * loopFrames;
            add(midi, std::max(blockStart, cycleStart), std::min(blockEnd, cycleStart + loopFrames),
                cycleStart, blockStart);
        }
        return midi;
    }
};

int render(const Options& options, juce::AudioPluginInstance& instance)
{
    const int outputs = instance.getTotalNumOutputChannels();
    const int channels = std::max(outputs, instance.getTotalNumInputChannels());
    if (outputs < 1)
    {
        std::cerr << "The plug-in has no output channels.\n";
        return 1;
    }

    instance.setNonRealtime(true);
    instance.prepareToPlay(options.sampleRate, options.blockSize);

    const auto totalFrames = (int64_t)std::llround(options.seconds * options.sampleRate);
    juce::AudioBuffer<float> result(outputs, (int)totalFrames);
    juce::AudioBuffer<float> block(channels, options.blockSize);
    const Schedule schedule(options);

    for (int64_t position = 0; position < totalFrames; position += options.blockSize)
    {
        const int length = (int)std::min<int64_t>(options.blockSize, totalFrames - position);
        block.setSize(channels, length, false, false, true);
        block.clear();
        auto midi = schedule.forBlock(position, length);
        instance.processBlock(block, midi);
        for (int ch = 0; ch < outputs; ++ch)
            result.copyFrom(ch, (int)position, block, ch, 0, length);
    }
    instance.releaseResources();

    const juce::File file = juce::File::getCurrentWorkingDirectory().getChildFile(options.renderPath);
    file.getParentDirectory().createDirectory();
    juce::TemporaryFile temporary(file);
    {
        juce::WavAudioFormat wav;
        std::unique_ptr<juce::AudioFormatWriter> writer(
            wav.createWriterFor(new juce::FileOutputStream(temporary.getFile()), options.sampleRate,
                                (unsigned)outputs, 32, {}, 0));
        if (writer == nullptr || !writer->writeFromAudioSampleBuffer(result, 0, result.getNumSamples()))
        {
            std::cerr << "Could not write " << file.getFullPathName() << "\n";
            return 1;
        }
    }
    if (!temporary.overwriteTargetFileWithTemporary())
    {
        std::cerr << "Could not write " << file.getFullPathName() << "\n";
        return 1;
    }

    std::cout << "rendered: " << file.getFullPathName() << "\n"
              << "length: " << juce::String(options.seconds, 3) << " s (" << totalFrames << " frames at "
              << options.sampleRate << " Hz)\n";
    for (int ch = 0; ch < outputs; ++ch)
    {
        const auto peak = result.getMagnitude(ch, 0, result.getNumSamples());
        std::cout << "peak channel " << ch + 1 << ": " << juce::String(peak, 6) << " ("
                  << juce::String(juce::Decibels::gainToDecibels(peak, -150.0f), 1) << " dBFS)\n";
    }
    return 0;
}

// What came before reaches a reader at once (a test that takes the display away while the plug-in renders
// waits for it), then the render.
int renderAfterReport(const Options& options, juce::AudioPluginInstance& instance)
{
    std::cout << std::flush;
    return render(options, instance);
}

} // namespace

namespace juce
{
// JUCE's own message dispatch step (juce_linux_Messaging.cpp); JUCE 7 only exposes it to modal loops.
bool dispatchNextMessageOnSystemQueue(bool returnIfNoPendingMessages);
} // namespace juce

namespace
{

// Runs the message loop until `done` holds or the time passes; a ticking timer keeps the loop from sleeping
// past it.
void pumpFor(double seconds, const std::function<bool()>& done)
{
    struct Ticker : juce::Timer
    {
        void timerCallback() override {}
    } ticker;
    ticker.startTimer(20);
    // The counter is in milliseconds, so 0.2 s adds 200.
    const auto deadline = juce::Time::getMillisecondCounterHiRes() + seconds * 1000.0;
    // The dispatch call waits for a message, so both conditions are tested again at the latest
    // about one tick later. If the condition already holds, nothing is dispatched.
    while (!done() && juce::Time::getMillisecondCounterHiRes() < deadline)
        juce::dispatchNextMessageOnSystemQueue(false);
}

// The window's pixels as they are on screen, embedded windows of other processes (the web view) included.
juce::Image grabScreen(juce::Rectangle<int> area)
{
    // Opens its own connection to the display named by the environment, apart from JUCE's, so it
    // can be closed freely. Without a display the result is a null image.
    auto* display = XOpenDisplay(nullptr);
    if (display == nullptr)
        return {};
    auto image = velto::grabScreen(display, area);
    XCloseDisplay(display);
    return image;
}

int showEditor(const Options& options, juce::AudioPluginInstance& instance)
{
    // Like real hosts, survive the X errors toolkits routinely cause (JUCE asks for window manager properties
    // that a bare X server never defines); JUCE installs no handler of its own outside its own apps.
    XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });

    // Owned here and not by the window. It is declared before the window, so on an early return
    // the window goes first.
    std::unique_ptr<juce::AudioProcessorEditor> editor(instance.createEditorIfNeeded());
    if (editor == nullptr)
    {
        std::cerr << "The plug-in has no editor\n";
        return 1;
    }

    // The close button only sets a flag, which pumpFor polls; the window is not torn down inside
    // its own callback.
    struct Window : juce::DocumentWindow
    {
        Window()
            : juce::DocumentWindow("Velto! Rivo", juce::Colours::black, juce::DocumentWindow::closeButton)
        {
        }
        void closeButtonPressed() override { closed = true; }
        bool closed = false;
    } window;
    window.setUsingNativeTitleBar(true);
    // The second argument makes the window fit the editor and follow its size.
    window.setContentNonOwned(editor.get(), true);
    window.setTopLeftPosition(40, 40);
    window.setVisible(true);
    // The framework's VST3 host passes a size on to the plug-in's view only once the window is on screen; the
    // plug-in keeps it within its own limits.
    if (options.width > 0)
        editor->setSize(options.width, options.height);
    std::cout << "editor: " << editor->getWidth() << " x " << editor->getHeight() << "\n";

    if (options.screenshotPath.isEmpty())
    {
        // About 31 years, so in practice only the closed window ends the wait.
        pumpFor(1.0e9, [&] { return window.closed; });
    }
    else
    {
        // Pumps messages instead of sleeping, since the editor needs them to load and paint.
        pumpFor(options.after, [] { return false; });
        // Read after the wait, as the editor may have moved or changed size meanwhile. It covers
        // the editor without the title bar.
        const auto area = editor->getScreenBounds();
        const auto image = grabScreen(area);
        const auto file = juce::File::getCurrentWorkingDirectory().getChildFile(options.screenshotPath);
        if (!velto::writePng(image, file))
        {
            std::cerr << "Could not write " << file.getFullPathName() << "\n";
            return 1;
        }
        std::cout << "screenshot: " << file.getFullPathName() << " (" << image.getWidth() << " x "
                  << image.getHeight() << ")\n";
    }

    // Closing as a host does: the editor goes first, then the window, then the plug-in.
    window.clearContentComponent();
    editor.reset();
    // Lets messages left over from closing be handled while the plug-in is still loaded.
    pumpFor(0.2, [] { return false; });
    std::cout << "editor closed\n";
    return 0;
}

// The plug-in in a bundle, loaded through the format its name says: the hosted instance and how the plug-in's
// own state (a kit encoding) travels through that format's host state.
struct Loaded
{
    std::unique_ptr<juce::AudioPluginFormat> hosting; // outlives the instance
    juce::String format;
    std::unique_ptr<juce::PluginDescription> description;
    std::unique_ptr<juce::AudioPluginInstance> instance;
    std::function<juce::MemoryBlock(const juce::MemoryBlock&)> hostStateFromPluginState;
    std::function<juce::MemoryBlock(const juce::MemoryBlock&)> pluginStateFromHostState;
};

// LV2 hosts find a plug-in by its URI in the folders they search, and keep the first bundle that provides a
// URI (lilv ignores later ones of the same version). JUCE's LV2 hosting always searches the standard folders,
// so a bundle elsewhere whose plug-in is also installed there would silently be replaced by the installed
// one.
juce::String installedElsewhere(const juce::File& bundle, const juce::String& uri,
                                const juce::FileSearchPath& standard)
{
    for (int i = 0; i < standard.getNumPaths(); ++i)
        for (const auto& other : standard[i].findChildFiles(juce::File::findDirectories, false, "*.lv2"))
            if (other.getLinkedTarget() != bundle.getLinkedTarget() &&
                velto::lv2::pluginUriInBundle(other) == uri)
                return other.getFullPathName();
    return {};
}

bool load(const juce::File& bundle, const Options& options, Loaded& loaded, juce::String& error)
{
    juce::OwnedArray<juce::PluginDescription> types;
    auto& format = loaded.hosting;

    if (bundle.hasFileExtension("lv2"))
    {
        const auto uri = velto::lv2::pluginUriInBundle(bundle);
        if (uri.isEmpty())
        {
            error = "No LV2 plug-in found in " + bundle.getFullPathName() + " (no manifest.ttl naming one)";
            return false;
        }
        auto lv2 = std::make_unique<juce::LV2PluginFormat>();
        if (const auto other = installedElsewhere(bundle, uri, lv2->getDefaultLocationsToSearch());
            other.isNotEmpty())
        {
            error = "The plug-in <" + uri + "> is also installed in " + other +
                    "; an LV2 host loads only one bundle per plug-in, so remove that one first";
            return false;
        }
        // The bundle's own folder is searched, as LV2_PATH would be.
        lv2->searchPathsForPlugins(juce::FileSearchPath(bundle.getParentDirectory().getFullPathName()), false,
                                   false);
        lv2->findAllTypesForFile(types, uri);
        for (auto* type : types)
            if (type->version.isEmpty())
                type->version = velto::lv2::releaseInBundle(bundle);
        loaded.format = "LV2";
        loaded.hostStateFromPluginState = [uri](const juce::MemoryBlock& state)
        { return velto::lv2::hostStateFromPluginState(state, uri); };
        loaded.pluginStateFromHostState = [uri](const juce::MemoryBlock& state)
        { return velto::lv2::pluginStateFromHostState(state, uri); };
        format = std::move(lv2);
    }
    else
    {
        format = std::make_unique<juce::VST3PluginFormat>();
        format->findAllTypesForFile(types, bundle.getFullPathName());
        loaded.format = "VST3";
        loaded.hostStateFromPluginState = velto::vst3::hostStateFromPluginState;
        loaded.pluginStateFromHostState = velto::vst3::pluginStateFromHostState;
    }

    if (types.isEmpty())
    {
        error = "No " + loaded.format + " plug-in found in " + bundle.getFullPathName();
        return false;
    }
    loaded.description = std::make_unique<juce::PluginDescription>(*types[0]);
    loaded.instance =
        format->createInstanceFromDescription(*types[0], options.sampleRate, options.blockSize, error);
    if (loaded.instance == nullptr)
    {
        error = "Could not load the plug-in: " + error;
        return false;
    }
    return true;
}

// Loads each --pad file onto its pad through the plug-in's own import path, then sets the state: the state
// read from the plug-in with those pads replaced. A refused file changes nothing.
int loadPadFiles(const Options& options, const Loaded& loaded)
{
    auto& instance = *loaded.instance;
    juce::MemoryBlock hostState;
    instance.getStateInformation(hostState);
    const auto state = loaded.pluginStateFromHostState(hostState);
    velto::Kit kit;
    juce::File presetFile;
    if (const auto decoded = velto::decodeKit(state.getData(), state.getSize(), kit, &presetFile);
        decoded.failed())
    {
        std::cerr << "Could not read the plug-in's state: " << decoded.getErrorMessage() << "\n";
        return 1;
    }
    for (const auto& [pad, path] : options.padFiles)
    {
        const auto file = juce::File::getCurrentWorkingDirectory().getChildFile(path);
        velto::ImportedSample imported;
        if (const auto result = velto::importAudioFile(file, imported); result.failed())
        {
            std::cerr << file.getFileName() << ": " << result.getErrorMessage() << "\n";
            return 1;
        }
        kit.pads[(size_t)pad] = velto::padWithImport(kit.pads[(size_t)pad], imported);
        std::cout << "pad " << pad + 1 << ": " << imported.sourceFile << " (" << imported.format << ", "
                  << imported.channels << " ch, " << imported.sourceRate << " Hz -> " << imported.sampleRate
                  << " Hz, " << imported.frames << " frames)\n";
    }
    for (const auto& layerFile : options.layerFiles)
    {
        const auto file = juce::File::getCurrentWorkingDirectory().getChildFile(layerFile.path);
        velto::ImportedSample imported;
        if (const auto result = velto::importAudioFile(file, imported); result.failed())
        {
            std::cerr << file.getFileName() << ": " << result.getErrorMessage() << "\n";
            return 1;
        }
        auto layer = velto::layerFromImport(imported);
        layer.lowVelocity = layerFile.low;
        layer.highVelocity = layerFile.high;
        auto grown = kit;
        auto& pad = grown.pads[(size_t)layerFile.pad];
        if (pad.isEmpty() && pad.title.isEmpty())
            pad.title = imported.title;
        pad.layers.push_back(std::move(layer));
        auto result = velto::validateSettings(pad);
        if (result.wasOk())
            result = velto::checkKitGrowth(kit, grown);
        if (result.failed())
        {
            std::cerr << file.getFileName() << ": " << result.getErrorMessage() << "\n";
            return 1;
        }
        kit = std::move(grown);
        std::cout << "pad " << layerFile.pad + 1 << " layer " << kit.pads[(size_t)layerFile.pad].layers.size()
                  << ": " << imported.sourceFile << " (velocity " << layerFile.low << "-" << layerFile.high
                  << ", " << imported.frames << " frames)\n";
    }
    const auto encoded = velto::encodeKit(kit, presetFile);
    const auto newHostState = loaded.hostStateFromPluginState(encoded);
    instance.setStateInformation(newHostState.getData(), (int)newHostState.getSize());
    return 0;
}

juce::Result setState(const Loaded& loaded, const juce::MemoryBlock& state);

// Makes the --import-kit kit the plug-in's kit through the plug-in's own kit import: lists the kit's
// instruments (number, name, note, layers), imports those picked (or the first eight in note order) and
// prints what did not come over. A kit nothing of which imports changes nothing.
int importKit(const Options& options, const Loaded& loaded)
{
    const auto file = juce::File::getCurrentWorkingDirectory().getChildFile(options.importKitPath);
    velto::ForeignKit foreign;
    if (const auto read = velto::readForeignKit(file, foreign); read.failed())
    {
        std::cerr << file.getFileName() << ": " << read.getErrorMessage() << "\n";
        return 1;
    }
    std::cout << "kit: \"" << foreign.title << "\", " << foreign.instruments.size() << " instruments\n";
    for (size_t i = 0; i < foreign.instruments.size(); ++i)
    {
        const auto& instrument = foreign.instruments[i];
        std::cout << "  instrument " << i + 1 << ": \"" << instrument.name << "\" note "
                  << velto::instrumentNote(foreign, (int)i) << ", layers " << instrument.layers.size()
                  << "\n";
    }
    const auto picks = options.picks.empty() ? velto::defaultPicks(foreign) : options.picks;
    velto::KitImport imported;
    if (const auto made = velto::importForeignKit(foreign, picks, imported); made.failed())
    {
        std::cerr << file.getFileName() << ": " << made.getErrorMessage() << "\n";
        for (const auto& line : imported.reported)
            std::cerr << "not carried over: " << line << "\n";
        return 1;
    }
    for (size_t p = 0; p < picks.size(); ++p)
        std::cout << "pad " << p + 1 << ": instrument " << picks[p] + 1 << " \""
                  << foreign.instruments[(size_t)picks[p]].name << "\", note " << imported.kit.pads[p].note
                  << ", " << imported.kit.pads[p].layers.size() << " layers\n";
    for (const auto& line : imported.reported)
        std::cout << "not carried over: " << line << "\n";
    std::cout << "imported: " << imported.padsWithSound << " pads, " << imported.layers << " layers\n";
    const auto encoded = velto::encodeKit(imported.kit, {});
    if (const auto taken = setState(loaded, encoded); taken.failed())
    {
        std::cerr << file.getFileName() << ": " << taken.getErrorMessage() << "\n";
        return 1;
    }
    return 0;
}

// Prints each pad's layers as the plug-in's state holds them: the selection, the filter and every layer's
// range, gain, tune and length.
void printLayers(const Loaded& loaded)
{
    juce::MemoryBlock hostState;
    loaded.instance->getStateInformation(hostState);
    const auto state = loaded.pluginStateFromHostState(hostState);
    velto::Kit kit;
    if (velto::decodeKit(state.getData(), state.getSize(), kit, nullptr).failed())
        return;
    for (int i = 0; i < velto::numPads; ++i)
    {
        const auto& pad = kit.pads[(size_t)i];
        if (pad.isEmpty())
            continue;
        std::cout << "pad " << i + 1 << " layers: " << pad.layers.size() << " ("
                  << velto::layerSelectionName(pad.layerSelection) << "), filter "
                  << velto::filterTypeName(pad.filterType);
        if (pad.filterType != velto::FilterType::off)
            std::cout << " " << pad.filterCutoffHz << " Hz, resonance " << pad.filterResonance
                      << ", velocity " << pad.filterVelocity;
        std::cout << "\n";
        for (size_t k = 0; k < pad.layers.size(); ++k)
        {
            const auto& layer = pad.layers[k];
            std::shared_ptr<const velto::DecodedAudio> audio;
            const auto frames = layer.wav.decoded(audio).wasOk() && audio != nullptr
                                    ? (juce::int64)audio->audio.getNumSamples()
                                    : (juce::int64)0;
            const auto end = layer.trimEndFrame == 0 ? frames : layer.trimEndFrame;
            std::cout << "  layer " << k + 1 << ": \"" << layer.title << "\" velocity " << layer.lowVelocity
                      << "-" << layer.highVelocity << ", gain " << layer.gainDb << " dB, tune " << layer.tune
                      << " st, frames " << layer.trimStartFrame << "-" << end << "\n";
        }
    }
}

// Sets the plug-in's state and checks it took it, as a host cannot see the plug-in's status line: a state the
// kit decoder refuses fails with the decoder's message (the plug-in's own), and one the plug-in left unused
// (its state unchanged by it) fails too.
juce::Result setState(const Loaded& loaded, const juce::MemoryBlock& state)
{
    auto& instance = *loaded.instance;
    const auto pluginState = [&]
    {
        juce::MemoryBlock hostState;
        instance.getStateInformation(hostState);
        return loaded.pluginStateFromHostState(hostState);
    };
    const auto before = pluginState();
    const auto hostState = loaded.hostStateFromPluginState(state);
    instance.setStateInformation(hostState.getData(), (int)hostState.getSize());

    velto::Kit kit;
    juce::File presetFile;
    if (const auto decoded = velto::decodeKit(state.getData(), state.getSize(), kit, &presetFile);
        decoded.failed())
        return juce::Result::fail("The plug-in refused the state: " + decoded.getErrorMessage());
    if (state != before && pluginState() == before)
        return juce::Result::fail("The plug-in did not take the state.");
    return juce::Result::ok();
}

int run(const Options& options)
{
    const juce::File bundle = juce::File::getCurrentWorkingDirectory().getChildFile(options.plugin);
    Loaded loaded;
    juce::String error;
    if (!load(bundle, options, loaded, error))
    {
        std::cerr << error << "\n";
        return 1;
    }
    auto& instance = loaded.instance;

    if (options.allOutputs)
    {
        // Every output bus on, in its stereo layout; the render then writes all of them, in output order.
        auto layout = instance->getBusesLayout();
        for (auto& set : layout.outputBuses)
            set = juce::AudioChannelSet::stereo();
        if (!instance->setBusesLayout(layout))
        {
            std::cerr << "The plug-in refused to turn on all of its outputs.\n";
            return 1;
        }
    }

    std::cout << "format: " << loaded.format << "\n";
    report(*loaded.description, *instance);

    if (options.statePath.isNotEmpty())
    {
        juce::MemoryBlock state;
        const auto file = juce::File::getCurrentWorkingDirectory().getChildFile(options.statePath);
        if (!file.loadFileAsData(state))
        {
            std::cerr << "Could not read " << file.getFullPathName() << "\n";
            return 1;
        }
        if (const auto taken = setState(loaded, state); taken.failed())
        {
            std::cerr << file.getFileName() << ": " << taken.getErrorMessage() << "\n";
            return 1;
        }
        std::cout << "state set: " << file.getFullPathName() << " (" << state.getSize() << " bytes)\n";
    }

    if (options.importKitPath.isNotEmpty())
        if (const auto kitImported = importKit(options, loaded); kitImported != 0)
            return kitImported;

    if (!options.padFiles.empty() || !options.layerFiles.empty())
        if (const auto padsLoaded = loadPadFiles(options, loaded); padsLoaded != 0)
            return padsLoaded;
    printLayers(loaded);

    if (options.renderPath.isNotEmpty())
        if (const auto rendered = renderAfterReport(options, *instance); rendered != 0)
            return rendered;

    if (options.editor)
        if (const auto shown = showEditor(options, *instance); shown != 0)
            return shown;

    if (options.exportKitPath.isNotEmpty())
    {
        juce::MemoryBlock hostState;
        instance->getStateInformation(hostState);
        const auto state = loaded.pluginStateFromHostState(hostState);
        velto::Kit kit;
        const auto file = juce::File::getCurrentWorkingDirectory().getChildFile(options.exportKitPath);
        auto result = velto::decodeKit(state.getData(), state.getSize(), kit, nullptr);
        if (result.wasOk())
            result = file.hasFileExtension("sfz") ? velto::exportSfzKit(kit, file)
                     : file.hasFileExtension("h2drumkit")
                         ? velto::exportHydrogenKit(kit, file)
                         : juce::Result::fail("A kit is exported as .sfz or .h2drumkit.");
        if (result.failed())
        {
            std::cerr << file.getFileName() << ": " << result.getErrorMessage() << "\n";
            return 1;
        }
        std::cout << "kit exported: " << file.getFullPathName() << "\n";
    }

    if (options.saveStatePath.isNotEmpty())
    {
        juce::MemoryBlock hostState;
        instance->getStateInformation(hostState);
        const auto state = loaded.pluginStateFromHostState(hostState);
        const auto file = juce::File::getCurrentWorkingDirectory().getChildFile(options.saveStatePath);
        if (state.isEmpty() || !file.replaceWithData(state.getData(), state.getSize()))
        {
            std::cerr << "Could not write " << file.getFullPathName() << "\n";
            return 1;
        }
        std::cout << "state saved: " << file.getFullPathName() << " (" << state.getSize() << " bytes)\n";
    }
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    Options options;
    if (!parseArguments(argc, argv, options))
    {
        usage();
        return 2;
    }
    // Lives until run has returned, so the plug-in and its editor are gone before JUCE shuts down.
    // It is created only after the arguments are accepted.
    juce::ScopedJuceInitialiser_GUI juce;
    return run(options);
}
