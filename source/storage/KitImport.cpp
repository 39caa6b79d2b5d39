#include "storage/KitImport.h"

#include "storage/HydrogenKit.h"
#include "storage/KitCodec.h"
#include "storage/SampleImport.h"
#include "storage/SfzKit.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <thread>

namespace velto
{

namespace kitImportMessages
{
const char* const noSound = "Nothing in the kit could be imported.";
const char* const badPick = "A chosen instrument is not in the kit.";
const char* const tooManyPicks = "At most eight instruments fit the pads.";
} // namespace kitImportMessages

juce::Result readForeignKit(const juce::File& file, ForeignKit& kit)
{
    if (file.hasFileExtension("sfz"))
        return readSfzKit(file, kit);
    return readHydrogenKit(file, kit);
}

int instrumentNote(const ForeignKit& kit, int instrument)
{
    // Where the kit gives two instruments one note, its notes say nothing of which is which, and each plays
    // where Hydrogen's own input plays it: 36 for the first, counting up.
    const auto& instruments = kit.instruments;
    bool distinct = true;
    for (size_t i = 0; i < instruments.size() && distinct; ++i)
        for (size_t j = i + 1; j < instruments.size() && distinct; ++j)
            distinct = !(instruments[i].note && instruments[i].note == instruments[j].note);
    const auto& note = instruments[(size_t)instrument].note;
    return note && distinct ? *note : juce::jmin(127, 36 + instrument);
}

std::vector<int> defaultPicks(const ForeignKit& kit)
{
    std::vector<int> order;
    for (int i = 0; i < (int)kit.instruments.size(); ++i)
        if (!kit.instruments[(size_t)i].layers.empty())
            order.push_back(i);
    std::stable_sort(order.begin(), order.end(),
                     [&](int a, int b) { return instrumentNote(kit, a) < instrumentNote(kit, b); });
    if (order.size() > (size_t)numPads)
        order.resize((size_t)numPads);
    return order;
}

namespace
{

double decibels(double linear, double floor)
{
    return linear > 0.0 ? juce::jmax(floor, 20.0 * std::log10(linear)) : floor;
}

juce::String quoted(const juce::String& text)
{
    return "\"" + text + "\"";
}

// The nearest note to `wanted` that no pad has yet, upwards first.
int freeNote(const std::vector<int>& taken, int wanted)
{
    const auto free = [&](int note)
    { return note >= 0 && note <= 127 && std::find(taken.begin(), taken.end(), note) == taken.end(); };
    for (int distance = 0; distance <= 127; ++distance)
    {
        if (free(wanted + distance))
            return wanted + distance;
        if (free(wanted - distance))
            return wanted - distance;
    }
    return wanted;
}

// One chosen layer's sample, imported on its own thread.
struct SampleJob
{
    const ForeignLayer* layer = nullptr;
    ImportedSample imported;
    juce::Result result = juce::Result::ok();
};

void importSample(SampleJob& job)
{
    const auto& layer = *job.layer;
    const auto name = layer.location.fromLastOccurrenceOf("/", false, false);
    if (layer.bytes != nullptr)
        job.result = importAudioData(layer.bytes->getData(), layer.bytes->getSize(), name, job.imported);
    else
        job.result = importAudioFile(layer.file, job.imported);
}

// The samples are independent, and decoding and encoding them is the import's whole cost, so they are read
// side by side.
void importSamples(std::vector<SampleJob>& jobs)
{
    const auto threads = (size_t)juce::jlimit(1, 8, (int)std::thread::hardware_concurrency());
    std::atomic<size_t> next{0};
    const auto work = [&]
    {
        for (auto i = next++; i < jobs.size(); i = next++)
            importSample(jobs[i]);
    };
    std::vector<std::thread> pool;
    for (size_t t = 1; t < juce::jmin(threads, jobs.size()); ++t)
        pool.emplace_back(work);
    work();
    for (auto& thread : pool)
        thread.join();
}

// The instrument's settings a pad has a place for; what it has none for is reported.
// The level of the instrument's loudest layer, in dB: the pad takes it with the instrument's own level, and
// each layer keeps the rest, so levels a layer's range cannot hold (an SFZ region's volume) still play as the
// kit says.
double loudestLayerDb(const ForeignInstrument& instrument)
{
    double loudest = -1000.0;
    for (size_t k = 0; k < instrument.layers.size() && k < (size_t)limits::maxLayers; ++k)
        loudest = juce::jmax(loudest, decibels(instrument.layers[k].gain, -1000.0));
    return loudest > -1000.0 ? loudest : 0.0;
}

Pad padOf(const ForeignInstrument& instrument, int note, juce::StringArray& reported)
{
    Pad pad;
    pad.title = instrument.name.substring(0, limits::maxTitleLength);
    pad.note = note;
    const auto level =
        juce::jmax((double)limits::minGainDb,
                   decibels(instrument.volume * instrument.gain, -1000.0) + loudestLayerDb(instrument));
    // What the pad's +6 dB cannot hold, its layers take.
    pad.gainDb = (float)juce::jmin((double)limits::maxGainDb, level);
    pad.pan = (float)juce::jlimit(-1.0, 1.0, instrument.pan);
    pad.tune = juce::jlimit(limits::minTune, limits::maxTune, instrument.pitch);
    if (pad.tune != instrument.pitch)
        reported.add("The pitch of " + quoted(instrument.name) + " is held to 24 semitones.");
    pad.chokeGroup = juce::jlimit(0, limits::maxChokeGroup, instrument.chokeGroup);
    pad.attackMs = juce::jlimit(0.0, limits::maxAttackMs, instrument.attackMs.value_or(0.0));
    if (instrument.attackMs.value_or(0.0) > limits::maxAttackMs)
        reported.add("The attack of " + quoted(instrument.name) + " is shortened to one second.");
    // A pad's decay fades to silence: it stands for a decay only where the sound decays to (nearly) nothing.
    const auto sustain = instrument.sustain.value_or(1.0);
    if (instrument.decayMs && *instrument.decayMs > 0.0 && sustain < 0.999)
    {
        if (sustain <= 0.001)
            pad.decayMs = juce::jlimit(limits::minDecayMs, limits::maxDecayMs, *instrument.decayMs);
        else
            reported.add("The decay of " + quoted(instrument.name) +
                         " to a sustained level is not carried over.");
    }
    // An instrument picks among its layers as a pad does (the same choices).
    pad.layerSelection = instrument.selection;
    return pad;
}

// The layer's trim from the kit's first and last frame, in the stored sample's frames.
void setTrim(Layer& layer, const ForeignLayer& foreign, const ImportedSample& imported,
             const juce::String& what, juce::StringArray& reported)
{
    if (foreign.offset <= 0 && foreign.end < 0)
        return;
    const auto ratio = imported.sourceRate > 0.0 ? imported.sampleRate / imported.sourceRate : 1.0;
    const auto start = (int64_t)std::llround((double)juce::jmax((juce::int64)0, foreign.offset) * ratio);
    const auto end = foreign.end < 0 ? imported.frames
                                     : juce::jmin(imported.frames,
                                                  (int64_t)std::llround((double)(foreign.end + 1) * ratio));
    if (start >= end)
    {
        reported.add("The offset of " + what + " lies past its end and is not carried over.");
        return;
    }
    layer.trimStartFrame = start;
    layer.trimEndFrame = end == imported.frames ? 0 : end;
}

} // namespace

juce::Result importForeignKit(const ForeignKit& foreign, const std::vector<int>& picks, KitImport& out)
{
    if (picks.size() > (size_t)numPads)
        return juce::Result::fail(kitImportMessages::tooManyPicks);
    for (const auto pick : picks)
        if (pick < 0 || pick >= (int)foreign.instruments.size())
            return juce::Result::fail(kitImportMessages::badPick);

    KitImport made;
    made.reported = foreign.reported;
    made.kit.title = foreign.title.isNotEmpty() ? foreign.title.substring(0, limits::maxTitleLength)
                                                : juce::String("Imported Kit");
    made.kit.description = foreign.description.substring(0, limits::maxDescriptionLength);

    // Each chosen instrument's first sixteen layers, imported together.
    std::vector<SampleJob> jobs;
    std::vector<size_t> firstJob;
    for (const auto pick : picks)
    {
        const auto& instrument = foreign.instruments[(size_t)pick];
        firstJob.push_back(jobs.size());
        for (size_t k = 0; k < instrument.layers.size() && k < (size_t)limits::maxLayers; ++k)
            jobs.push_back({&instrument.layers[k], {}, juce::Result::ok()});
        if (instrument.layers.size() > (size_t)limits::maxLayers)
            made.reported.add("Layers of " + quoted(instrument.name) + " after the 16th are left out.");
    }
    importSamples(jobs);

    std::vector<int> notes;
    for (size_t p = 0; p < picks.size(); ++p)
    {
        const auto& instrument = foreign.instruments[(size_t)picks[p]];
        // A note another pad took already moves to the lowest free one.
        auto note = instrumentNote(foreign, picks[p]);
        if (std::find(notes.begin(), notes.end(), note) != notes.end())
        {
            note = freeNote(notes, note);
            made.reported.add(quoted(instrument.name) + " plays on note " + juce::String(note) +
                              ", as another pad has its note.");
        }
        notes.push_back(note);
        auto pad = padOf(instrument, note, made.reported);
        // Each layer's level beyond the pad's; a silent instrument's layers keep their differences.
        const auto instrumentDb = decibels(instrument.volume * instrument.gain, -1000.0);
        const auto beyondPad = instrumentDb + loudestLayerDb(instrument) > limits::minGainDb
                                   ? instrumentDb - (double)pad.gainDb
                                   : -loudestLayerDb(instrument);

        // Turns in order of their position, so the pad's round robin plays them as the kit does.
        std::vector<size_t> order;
        const auto count = juce::jmin(instrument.layers.size(), (size_t)limits::maxLayers);
        for (size_t k = 0; k < count; ++k)
            order.push_back(k);
        if (pad.layerSelection == LayerSelection::roundRobin)
            std::stable_sort(order.begin(), order.end(),
                             [&](size_t a, size_t b) {
                                 return instrument.layers[a].roundRobinPosition <
                                        instrument.layers[b].roundRobinPosition;
                             });

        for (const auto k : order)
        {
            const auto& job = jobs[firstJob[p] + k];
            const auto& foreignLayer = instrument.layers[k];
            const auto what = quoted(foreignLayer.location) + " of " + quoted(instrument.name);
            if (job.result.failed())
            {
                made.reported.add("Sample " + what + ": " + job.result.getErrorMessage());
                continue;
            }
            auto layer = layerFromImport(job.imported);
            layer.lowVelocity =
                juce::jlimit(limits::minVelocity, limits::maxVelocity, foreignLayer.loVelocity);
            layer.highVelocity =
                juce::jlimit(layer.lowVelocity, limits::maxVelocity, foreignLayer.hiVelocity);
            const auto gainDb = decibels(foreignLayer.gain, -1000.0) + beyondPad;
            layer.gainDb = juce::jlimit(limits::minLayerGainDb, limits::maxLayerGainDb, gainDb);
            if (layer.gainDb != gainDb)
                made.reported.add("The gain of " + what + " is held to -24 to +12 dB.");
            layer.tune = juce::jlimit(limits::minTune, limits::maxTune, foreignLayer.tune);
            if (layer.tune != foreignLayer.tune)
                made.reported.add("The pitch of " + what + " is held to 24 semitones.");
            setTrim(layer, foreignLayer, job.imported, what, made.reported);

            // What SFZ sets per region, a pad sets once: its first layer's.
            if (pad.layers.empty())
            {
                pad.reverse = foreignLayer.reverse;
                pad.output = juce::jlimit(0, limits::maxOutput, foreignLayer.output);
                pad.velocity = juce::jlimit(0.0, 1.0, foreignLayer.velocityTracking);
                if (foreignLayer.velocityTracking < 0.0)
                    made.reported.add("The inverted velocity of " + quoted(instrument.name) +
                                      " is not carried over.");
            }

            pad.layers.push_back(std::move(layer));
        }
        // Pads left empty keep their place's default note, free of the chosen ones.
        auto checked = pad;
        if (const auto valid = validateSettings(checked); valid.failed())
        {
            made.reported.add(quoted(instrument.name) + " is left out: " + valid.getErrorMessage());
            pad = Pad{};
        }
        if (pad.isEmpty())
            pad.note = note;
        made.kit.pads[p] = std::move(pad);
        if (!made.kit.pads[p].isEmpty())
        {
            ++made.padsWithSound;
            made.layers += (int)made.kit.pads[p].layers.size();
        }
    }

    // Unchosen pads take free notes, so every pad answers its own.
    for (size_t p = picks.size(); p < (size_t)numPads; ++p)
    {
        const auto note = freeNote(notes, 36);
        notes.push_back(note);
        made.kit.pads[p].note = note;
    }

    // A kit past its bound loses its last layers until it fits, each reported. Counted once for the whole
    // kit, since counting costs as much as the kit's properties, and a kit rarely comes near its bound.
    for (int p = numPads - 1; p >= 0 && encodedKitSize(made.kit) > limits::maxKitBytes; --p)
    {
        auto& pad = made.kit.pads[(size_t)p];
        while (!pad.layers.empty() && encodedKitSize(made.kit) > limits::maxKitBytes)
        {
            made.reported.add("Sample \"" + pad.layers.back().sourceFile + "\" of \"" + pad.title +
                              "\" is left out: the kit is full.");
            pad.layers.pop_back();
            --made.layers;
            if (pad.layers.empty())
                --made.padsWithSound;
        }
    }
    if (made.padsWithSound == 0)
        return juce::Result::fail(kitImportMessages::noSound);
    out = std::move(made);
    return juce::Result::ok();
}

} // namespace velto
