/*
 * Turns requests to change a pad's layers or filter into worker jobs that edit a copy of the
 * current kit, have the engine publish that copy, and then write the one edited pad back. The jobs
 * meet in `commit`, and `report` turns its result into status text and, on success, a change
 * notice. The session's lock guards reads of the kit, the open draft and the listed takes, and is
 * let go while files are read and samples decoded. Listed takes go through `placeTakes`, which
 * removes them from their list only after the commit.
 */
#include "processor/PadLayers.h"

#include "processor/SaveRules.h"
#include "storage/KitCodec.h"
#include "storage/SampleImport.h"

namespace velto
{

PadLayers::PadLayers(SessionState& sessionState, MixParameters& mixParameters, PadDrafts& padDrafts,
                     CloudGeneration& cloudGeneration, Engine& sharedEngine, Worker& sharedWorker)
    : session(sessionState), mix(mixParameters), drafts(padDrafts), generation(cloudGeneration),
      engine(sharedEngine), worker(sharedWorker)
{
}

namespace
{
// Valid indexes run from 0 to one below the layer count: with three layers 2 passes and 3 fails,
// and an empty pad has none. The index edits call this on the worker, against the layers as they
// are then.
juce::Result layerAt(const Pad& pad, int layer)
{
    return layer >= 0 && (size_t)layer < pad.layers.size() ? juce::Result::ok()
                                                           : juce::Result::fail("Invalid layer.");
}

// A new layer goes after the others; an empty pad takes the layer's title as its own.
juce::Result appendLayer(Kit& kit, int pad, Layer layer)
{
    // `pad` is used unchecked here, because `commit` has tested its range before it runs a change.
    auto& target = kit.pads[(size_t)pad];
    // Tested before the push, so a pad already at the maximum refuses and the count never passes
    // it.
    if (target.layers.size() >= (size_t)limits::maxLayers)
        return juce::Result::fail("A pad holds at most 16 layers.");
    if (layer.wav.isEmpty())
        return juce::Result::fail("A layer needs a sample.");
    // Must come before the push, which moves the layer away together with its title. A title the
    // pad already has stays.
    if (target.isEmpty() && target.title.isEmpty())
        target.title = layer.title;
    target.layers.push_back(std::move(layer));
    return juce::Result::ok();
}
} // namespace

// Runs on the worker in three phases: copy, change and check under the lock, publish without it,
// write back under it. The change sees only the copy, so every early return leaves the session's
// kit as it was. It takes the lock itself, so call it without holding it.
juce::Result PadLayers::commit(int pad, const Change& change, bool grows)
{
    // The changes index `kit.pads` with this number and do no range test of their own, so it has
    // to come first.
    if (pad < 0 || pad >= numPads)
        return juce::Result::fail("Invalid pad.");
    Kit edited;
    {
        const velto::MutexLock lock(session.mutex());
        if (generation.busyOnLocked(pad))
            return juce::Result::fail("Wait for generation to finish before editing layers.");
        edited = session.kitLocked();
        if (auto changed = change(edited); changed.failed())
            return changed;
        // The pad is checked as a whole after the change, even where the change has validated the
        // part it wrote.
        if (auto checked = session.checkPadLocked(pad, edited.pads[(size_t)pad]); checked.failed())
            return checked;
        // Compares the kit before and after the change. Removing a layer, choosing the layer
        // selection and setting the filter pass false and skip it.
        if (grows)
            if (auto room = checkKitGrowth(session.kitLocked(), edited); room.failed())
                return room;
    }
    // Decoding and checking the samples for the engine is the slow part, so it runs without the lock. Only
    // the worker changes the kit's samples, so the pad is as it was when the outcome is committed.
    if (auto published = engine.publish(edited); published.failed())
        return published;
    const velto::MutexLock lock(session.mutex());
    // Only the edited pad goes back, not the whole copy. If another part of the kit changed while
    // the lock was free, writing the copy over it would undo that.
    session.kitLocked().pads[(size_t)pad] = std::move(edited.pads[(size_t)pad]);
    return juce::Result::ok();
}

void PadLayers::edit(int pad, Change change, const juce::String& done, bool grows)
{
    // Everything is captured by value, since the job runs after the caller has returned.
    worker.enqueue([this, pad, change = std::move(change), done, grows]
                   { report(commit(pad, change, grows), done); });
}

void PadLayers::report(const juce::Result& result, const juce::String& done)
{
    // Takes the lock itself, so callers must have released theirs. A refusal sets only the status;
    // the change notices are for edits that were committed.
    const velto::MutexLock lock(session.mutex());
    if (result.failed())
        return session.setStatusLocked(result.getErrorMessage(), StatusKind::error);
    session.setStatusLocked(done, StatusKind::success);
    session.changedLocked();
    session.notifyHost();
}

void PadLayers::addNow(int pad, Layer layer)
{
    // Calls `commit` directly because it is already inside a worker job. Capturing `layer` by
    // reference is sound, as the change has run before `commit` returns.
    report(commit(
               pad, [pad, &layer](Kit& kit) { return appendLayer(kit, pad, layer); }, true),
           "Layer added.");
}

void PadLayers::add(int pad, Layer layer)
{
    worker.enqueue([this, pad, layer] { addNow(pad, layer); });
}

void PadLayers::addTake(const juce::String& draftId)
{
    // The draft is looked up when the job runs, so one that was closed or replaced while the job
    // waited is caught by the id test.
    worker.enqueue(
        [this, draftId]
        {
            int pad = -1;
            Layer layer;
            {
                const velto::MutexLock lock(session.mutex());
                const auto& draft = drafts.openLocked();
                // With no draft open the draft's id is empty, so an empty `draftId` would match
                // it; hence the separate test.
                if (draftId.isEmpty() || draftId != draft.id || !draft.hasCandidate ||
                    draft.candidate.isEmpty())
                    return session.setStatusLocked("Generate a sample before adding it as a layer.",
                                                   StatusKind::error);
                // The pad and the layer are copied out so that the lock can go before `addNow`,
                // which takes it again.
                pad = draft.pad;
                layer = draft.candidate.sound();
                if (layer.title.isEmpty())
                    layer.title = draft.candidate.title;
            }
            addNow(pad, std::move(layer));
        });
}

void PadLayers::placeTakes(int pad, std::vector<uint64_t> numbers, Place place, const juce::String& done)
{
    worker.enqueue(
        [this, pad, numbers, place, done]
        {
            std::vector<Layer> layers;
            std::vector<uint64_t> found;
            {
                const velto::MutexLock lock(session.mutex());
                // Numbers no longer listed are skipped. If 4, 5 and 6 are asked for and 5 is gone,
                // 4 and 6 go in, and `found` holds just those two.
                for (const auto number : numbers)
                    if (const auto* shelved = drafts.shelfTakeLocked(pad, number))
                    {
                        auto layer = shelved->take.sound();
                        if (layer.title.isEmpty())
                            layer.title = titleFromPrompt(layer.prompt);
                        layers.push_back(std::move(layer));
                        found.push_back(number);
                    }
                if (layers.empty())
                    return session.setStatusLocked("That take is no longer listed.", StatusKind::error);
            }
            // All the layers go in with one commit, so a refusal keeps every one of them out.
            const auto result = commit(
                pad, [&place, &layers](Kit& kit) { return place(kit, layers); }, true);
            // The takes leave the list only once the kit holds them; after a refusal they stay
            // listed and can be tried again.
            if (result.wasOk())
            {
                const velto::MutexLock lock(session.mutex());
                for (const auto number : found)
                    drafts.takeUsedLocked(pad, number);
            }
            report(result, done);
        });
}

void PadLayers::useTake(int pad, uint64_t take)
{
    placeTakes(
        pad, {take},
        [pad](Kit& kit, std::vector<Layer> layers)
        {
            // Replaces whatever layers the pad had. The title is filled only when empty, while the
            // prompt and track type always follow the take. The layer is moved in last because the
            // lines before still read from it.
            auto& target = kit.pads[(size_t)pad];
            if (target.title.isEmpty())
                target.title = layers.front().title;
            target.prompt = layers.front().prompt;
            target.trackType = layers.front().trackType;
            target.layers = {std::move(layers.front())};
            return juce::Result::ok();
        },
        "Take loaded onto the pad.");
}

void PadLayers::addTakeAsLayer(int pad, uint64_t take)
{
    placeTakes(
        pad, {take},
        [pad](Kit& kit, std::vector<Layer> layers)
        { return appendLayer(kit, pad, std::move(layers.front())); },
        "Layer added.");
}

void PadLayers::addAllTakesAsRoundRobin(int pad)
{
    // The list is read at the time of the call, so a take that arrives before the job runs is not
    // included.
    std::vector<uint64_t> numbers;
    {
        const velto::MutexLock lock(session.mutex());
        for (const auto& shelved : drafts.shelfLocked(pad))
            numbers.push_back(shelved.number);
    }
    placeTakes(
        pad, numbers,
        [pad](Kit& kit, std::vector<Layer> layers)
        {
            // Stops at the first refusal, and `commit` then drops the copy. With room for two
            // layers and three takes listed, the third fails and none of them goes in.
            for (auto& layer : layers)
                if (auto added = appendLayer(kit, pad, std::move(layer)); added.failed())
                    return added;
            kit.pads[(size_t)pad].layerSelection = LayerSelection::roundRobin;
            return juce::Result::ok();
        },
        "Takes added as round-robin layers.");
}

void PadLayers::addFile(int pad, const juce::File& file)
{
    worker.enqueue(
        [this, pad, file]
        {
            ImportedSample imported;
            if (auto result = importAudioFile(file, imported); result.failed())
            {
                const velto::MutexLock lock(session.mutex());
                return session.setStatusLocked(result.getErrorMessage(), StatusKind::error);
            }
            addNow(pad, layerFromImport(imported));
        });
}

void PadLayers::addSaved(int pad, const juce::File& kitFile, int savedPad)
{
    worker.enqueue(
        [this, pad, kitFile, savedPad]
        {
            Kit saved;
            // The index is tested before the file is read, and a failed result also keeps the next
            // test from indexing `saved.pads` with it.
            auto result = savedPad >= 0 && savedPad < numPads
                              ? readKitFile(kitFile, saved, "The preset is missing, empty, or too large.",
                                            SampleDecoding::checkOnly)
                              : juce::Result::fail("Invalid sample.");
            if (result.wasOk() && saved.pads[(size_t)savedPad].isEmpty())
                result =
                    juce::Result::fail("This saved sample has changed. Refresh the samples and try again.");
            if (result.failed())
            {
                const velto::MutexLock lock(session.mutex());
                return session.setStatusLocked(result.getErrorMessage(), StatusKind::error);
            }
            // The saved sound whole, for every velocity, at its own level and pitch.
            const auto& source = saved.pads[(size_t)savedPad];
            auto layer = source.sound();
            // Settings that belonged to the saved pad are reset on the copied layer; its sample
            // and other fields stay.
            layer.trimStartFrame = layer.trimEndFrame = 0;
            layer.lowVelocity = limits::minVelocity;
            layer.highVelocity = limits::maxVelocity;
            layer.gainDb = layer.tune = 0.0;
            if (layer.title.isEmpty())
                layer.title = source.title;
            addNow(pad, std::move(layer));
        });
}

void PadLayers::remove(int pad, int layer)
{
    edit(
        pad,
        [pad, layer](Kit& kit)
        {
            auto& target = kit.pads[(size_t)pad];
            if (auto valid = layerAt(target, layer); valid.failed())
                return valid;
            // The layers behind the removed one move down by one: after removing 1, the former 2
            // is 1, and an edit queued later must use the new index.
            target.layers.erase(target.layers.begin() + layer);
            return juce::Result::ok();
        },
        "Layer removed.", false);
}

void PadLayers::set(int pad, int layer, const LayerSettings& settings)
{
    edit(
        pad,
        [pad, layer, settings](Kit& kit)
        {
            auto& target = kit.pads[(size_t)pad];
            if (auto valid = layerAt(target, layer); valid.failed())
                return valid;
            auto& edited = target.layers[(size_t)layer];
            edited.lowVelocity = settings.lowVelocity;
            edited.highVelocity = settings.highVelocity;
            edited.gainDb = settings.gainDb;
            edited.tune = settings.tune;
            edited.title = settings.title;
            // Validated after the fields are written, which is harmless because they are written
            // to the copy; out-of-range settings are refused with it.
            return validateLayer(edited);
        },
        "Layer saved.", true);
}

void PadLayers::setSelection(int pad, LayerSelection selection)
{
    edit(
        pad,
        [pad, selection](Kit& kit)
        {
            kit.pads[(size_t)pad].layerSelection = selection;
            return juce::Result::ok();
        },
        "Layer selection saved.", false);
}

void PadLayers::setFilter(int pad, FilterType type, double cutoffHz, double resonance, double velocity)
{
    // Does not use `edit`, because the host's parameters have to move between the commit and the
    // report.
    worker.enqueue(
        [this, pad, type, cutoffHz, resonance, velocity]
        {
            auto result = commit(
                pad,
                [pad, type, cutoffHz, resonance, velocity](Kit& kit)
                {
                    auto& target = kit.pads[(size_t)pad];
                    target.filterType = type;
                    target.filterCutoffHz = cutoffHz;
                    target.filterResonance = resonance;
                    target.filterVelocity = velocity;
                    return validateFilter(target);
                },
                false);
            // After a refusal the host's parameters stay where they were, in step with the
            // unchanged pad. The filter's velocity amount is kept in the pad alone.
            if (result.wasOk())
            {
                // The host's parameters follow: the voices play their cutoff and resonance.
                mix.moveFilter(pad, cutoffHz, resonance);
            }
            report(result, "Filter saved.");
        });
}

} // namespace velto
