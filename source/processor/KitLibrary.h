#pragma once

#include "audio/Engine.h"
#include "model/Kit.h"
#include "processor/MixParameters.h"
#include "processor/SessionState.h"
#include "services/Worker.h"
#include "storage/GenerationStorage.h"
#include "storage/SampleExport.h"

#include <juce_core/juce_core.h>

#include <atomic>
#include <functional>
#include <memory>
#include <vector>

namespace velto
{

class CloudGeneration;
class PadDrafts;

// The kits the processor plays and keeps: making a kit current, loading, saving and starting presets, editing
// pad settings, loading files onto empty pads, the host's state, browsing and exporting the samples of saved
// presets, and the export and outtakes folders. Slow work (decoding, publishing to the engine, encoding, file
// work) runs on the worker without the session's lock; only this part replaces the kit's contents on the
// worker, so a copy taken under the lock is still current when its outcome is committed.
struct GenerationRequest;

class KitLibrary
{
public:
    KitLibrary(SessionState& session, MixParameters& mix, PadDrafts& drafts, CloudGeneration& generation,
               Engine& engine, Worker& worker, GenerationStorage& storage);

    KitLibrary(const KitLibrary&) = delete;
    KitLibrary& operator=(const KitLibrary&) = delete;

    // The one way a kit becomes current (worker thread): the engine plays it, the parameters move to its mix,
    // and the draft, a running generation's outcome and the preview go.
    juce::Result apply(Kit kit, const juce::File& presetFile);
    void load(const juce::File& file);
    void save(const juce::File& file, const juce::String& title, const juce::String& description);
    void startNew();
    // A new kit `kit` (settings only) becomes current, then `requests` are queued for its pads.
    void startFromDescription(Kit kit, std::vector<GenerationRequest> requests);
    // Changes a pad's settings (never its sample or trim) in the current kit, on the worker; refused while a
    // generation runs.
    void editPad(int pad, Pad settings);
    // Files dropped on the pads view load straight into the kit: one file onto the empty pad `pad` it landed
    // on, several onto the empty pads in order, each read on the worker through the import path. A pad being
    // edited or generated for is left alone. The status says how many loaded and which were refused, and why.
    void importOntoEmptyPads(const std::vector<juce::File>& files, int pad);

    // The host's state: the kit with the live mix and its preset file. Restoring blocks until the kit is in
    // place.
    juce::MemoryBlock hostState();
    void restoreHostState(const void* data, int size);

    // One stored sample of a preset file, as the sample browser lists it.
    struct PresetSample
    {
        int index = 0;
        juce::String title, prompt;
        int note = 36;
        double duration = 0.0;
        int channels = 0;
        juce::String exportId;
    };
    struct PresetSamples
    {
        juce::String presetId, title, description;
        std::vector<PresetSample> samples;
    };
    // The callback gets the listing, or a failure with the message the page shows; it runs on the worker.
    void readPresetSamples(const juce::File& file, Done<PresetSamples> callback);
    // Reads a preset file's samples without loading it.
    static juce::Result listSamples(const juce::File& file, PresetSamples& listing);
    void exportPresetSample(const juce::File& file, int pad, const juce::String& exportId,
                            std::shared_ptr<std::atomic<bool>> cancelled, ExportCallback callback);
    // Worker: pad `pad` of a saved kit (its sample, title and source file), for the sample browser's preview
    // and its "Load onto pad"; `done` runs on the worker.
    void readPresetPad(const juce::File& file, int pad, Done<Pad> done);

    // Makes sure the folder exists (on the worker), then hands it to `ready` on the message thread to be
    // opened; a folder that cannot be made is reported in the status and handed on as the failure.
    using FolderReady = Done<juce::File>;
    void openOuttakesFolder(FolderReady ready);
    void openExportsFolder(FolderReady ready);
    struct ExportStorage
    {
        juce::int64 bytes = 0;
        int files = 0;
    };
    void readExportStorage(std::function<void(const ExportStorage&)> callback);
    // The files below `folder` and their bytes; symbolic links are not followed or counted.
    static ExportStorage measureExports(const juce::File& folder);
    void clearExports(Done<> callback);

private:
    // The pad the next dropped file loads onto, by the drop rule (`freePadForDrop`) over the kit and draft as
    // they are now.
    int emptyPadLocked(int from, bool onlyThatPad) const REQUIRES(session.mutex());
    void prepareFolder(const juce::File& folder, const juce::String& failure, FolderReady ready);

    SessionState& session;
    MixParameters& mix;
    PadDrafts& drafts;
    CloudGeneration& generation;
    Engine& engine;
    Worker& worker;
    GenerationStorage& storage;
};

} // namespace velto
