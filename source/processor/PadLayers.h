#pragma once

#include "audio/Engine.h"
#include "model/Kit.h"
#include "processor/CloudGeneration.h"
#include "processor/MixParameters.h"
#include "processor/PadDrafts.h"
#include "processor/SessionState.h"
#include "services/Worker.h"

#include <juce_core/juce_core.h>

#include <functional>

namespace velto
{

// Edits of a pad's layers in the current kit, on the worker: adding one (from the open draft's take, an audio
// file or a saved kit's sample), removing one, setting one's velocity range, gain, tune and title, and the
// pad's layer selection and filter. Each is checked as a whole pad, refused while a generation runs, played
// by the engine before it is committed, and reported in the status; a refused edit changes nothing. A layer
// that would not fit the kit's bound is refused with the room left.
class PadLayers
{
public:
    PadLayers(SessionState& session, MixParameters& mix, PadDrafts& drafts, CloudGeneration& generation,
              Engine& engine, Worker& worker);

    PadLayers(const PadLayers&) = delete;
    PadLayers& operator=(const PadLayers&) = delete;

    // Adds the open draft's take (its one layer) to the draft's pad.
    void addTake(const juce::String& draftId);
    // Adds an audio file, read through the import path.
    void addFile(int pad, const juce::File& file);
    // Adds pad `savedPad`'s first layer of the saved kit `kitFile`.
    void addSaved(int pad, const juce::File& kitFile, int savedPad);
    // Adds a layer as it is (its sample checked like every other).
    void add(int pad, Layer layer);
    void remove(int pad, int layer);

    // A listed take of the pad (see PadDrafts::ShelfTake) becomes the pad's one sound, or a further layer;
    // or every listed take becomes a layer, played in round robin. A take that went in leaves the list.
    void useTake(int pad, uint64_t take);
    void addTakeAsLayer(int pad, uint64_t take);
    void addAllTakesAsRoundRobin(int pad);

    struct LayerSettings
    {
        int lowVelocity = limits::minVelocity;
        int highVelocity = limits::maxVelocity;
        double gainDb = 0.0;
        double tune = 0.0;
        juce::String title;
    };
    void set(int pad, int layer, const LayerSettings& settings);

    void setSelection(int pad, LayerSelection selection);
    // The filter; the cutoff and resonance are host parameters too, which move with it.
    void setFilter(int pad, FilterType type, double cutoffHz, double resonance, double velocity);

private:
    // Runs `change` on a copy of the kit on the worker, then checks, plays and commits it, reporting `done`
    // (or the refusal) in the status. `grows` also checks the kit's bound.
    using Change = std::function<juce::Result(Kit&)>;
    void edit(int pad, Change change, const juce::String& done, bool grows);
    juce::Result commit(int pad, const Change& change, bool grows);
    void report(const juce::Result& result, const juce::String& done);
    // Worker: the listed takes `numbers` of `pad` go in by `place`; they leave the list once committed.
    using Place = std::function<juce::Result(Kit&, std::vector<Layer>)>;
    void placeTakes(int pad, std::vector<uint64_t> numbers, Place place, const juce::String& done);
    // Worker: adds `layer` at once.
    void addNow(int pad, Layer layer);

    SessionState& session;
    MixParameters& mix;
    PadDrafts& drafts;
    CloudGeneration& generation;
    Engine& engine;
    Worker& worker;
};

} // namespace velto
