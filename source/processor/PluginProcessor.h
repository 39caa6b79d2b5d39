#pragma once

#include "audio/Engine.h"
#include "model/Kit.h"
#include "processor/CandidateImport.h"
#include "processor/DraftAudio.h"
#include "processor/EditorView.h"
#include "processor/KitLibrary.h"
#include "processor/PadDrafts.h"
#include "processor/PreviewControl.h"
#include "processor/ProcessorParts.h"
#include "processor/SaveRules.h"
#include "services/Analytics.h"
#include "services/StabilityClient.h"
#include "storage/SampleExport.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <vector>

// The plug-in: the AudioProcessor that plays the kit through the engine, composed of parts that share the
// session's state and lock and the worker thread. Its members below forward to them, so the editor's bridge,
// the tests and the benchmarks see one object.
class VeltoPadsProcessor : public juce::AudioProcessor, private juce::AsyncUpdater
{
public:
    // An empty transport selects the client's own HTTP transport; a null analytics instance is fetched later.
    VeltoPadsProcessor(velto::HttpTransport transport, bool keyStorage, std::future<juce::String> storedKey,
                       const juce::File& storageFolder, std::shared_ptr<velto::Analytics> analytics);
    ~VeltoPadsProcessor() override;

    static BusesProperties buses();
    // Where the process buffer holds each enabled "Pad n" output. Audio thread: allocates nothing.
    velto::Engine::OutputMap outputMap() const;

    static juce::AudioProcessorValueTreeState::ParameterLayout layout()
    {
        return velto::MixParameters::layout();
    }

    std::array<velto::PadMix, velto::numPads> currentMix() const { return parts.mix.current(); }
    void snapshotMix(velto::Kit& kit) const { parts.mix.snapshot(kit); }

    void setStatus(const juce::String& message, velto::StatusKind kind)
    {
        parts.session.setStatus(message, kind);
    }

    using StatusMessage = velto::SessionState::StatusMessage;
    StatusMessage statusMessage() const { return parts.session.statusMessage(); }

    void prepareToPlay(double sampleRate, int samplesPerBlock) override;
    void releaseResources() override;
    // The main output must be stereo; each of the eight "Pad n" outputs is stereo or off.
    bool isBusesLayoutSupported(const BusesLayout& layouts) const override;
    void processBlock(juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    using juce::AudioProcessor::processBlock;

    juce::AudioProcessorEditor* createEditor() override;
    // For the plug-in's wrappers, once they made the processor: the plug-in holds a display connection only
    // while an editor is open. Defined with the editor; a build without one holds none.
    static void holdDisplayOnlyForEditors();
    bool hasEditor() const override { return true; }

    const juce::String getName() const override { return "Velto! Rivo"; }
    bool acceptsMidi() const override { return true; }
    bool producesMidi() const override { return false; }
    bool isMidiEffect() const override { return false; }
    double getTailLengthSeconds() const override { return 30.1; }

    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram(int) override {}
    const juce::String getProgramName(int) override { return "Kit"; }
    void changeProgramName(int, const juce::String&) override {}

    // The worker: a first-in, first-out queue of jobs run one at a time on the "Velto Rivo worker" thread.
    // `enqueue` may be called from any thread, also from a job and with the session's lock held.
    void enqueue(std::function<void()> job);
    // Blocks until every job queued before this call has run. Never call it on the worker thread.
    void flushWorker();

    // Tells the host that the kit (program and non-parameter state) changed; coalesced on the message thread.
    using juce::AsyncUpdater::triggerAsyncUpdate;

    void getStateInformation(juce::MemoryBlock& destData) override { destData = parts.library.hostState(); }
    void setStateInformation(const void* data, int sizeInBytes) override
    {
        parts.library.restoreHostState(data, sizeInBytes);
    }

    //==============================================================================
    // The pad editor's draft and its previews.
    using PadDraft = velto::PadDraft;
    void beginPadEdit(int pad, const juce::String& draftId) { parts.drafts.begin(pad, draftId); }
    // The pad editor or the editor window closed: a generation for the pad goes on, and an unsaved take waits
    // for the pad.
    void discardPadEdit(const juce::String& draftId) { parts.drafts.close(draftId); }
    void releasePadEdit(const juce::String& draftId) { parts.drafts.close(draftId); }
    // The user let the open draft's take go.
    void discardPadTake(const juce::String& draftId) { parts.drafts.discardTake(draftId); }
    void generatePreview(const juce::String& draftId, const juce::String& prompt, double seconds,
                         velto::TrackType trackType, const std::vector<int64_t>& seeds = {0})
    {
        parts.drafts.generate(draftId, prompt, seconds, trackType, seeds);
    }
    void savePadDraft(const juce::String& draftId, velto::SaveSection section, const velto::Pad& pad)
    {
        parts.drafts.save(draftId, section, pad);
    }
    // The user's own audio file as pad `pad`'s candidate (see CandidateImport).
    void importPadCandidate(int pad, const juce::String& draftId, const juce::File& file)
    {
        parts.candidates.importCandidate(pad, draftId, file);
    }
    void importOntoEmptyPads(const std::vector<juce::File>& files, int pad)
    {
        parts.library.importOntoEmptyPads(files, pad);
    }
    // The sample browser: a saved kit's sample as pad `pad`'s candidate (the same draft path), refused at
    // once while another pad's editor is open, and its audition in the preview player.
    juce::Result loadPresetSample(const juce::File& preset, int presetPad, int pad)
    {
        if (auto free = parts.candidates.checkPad(pad, velto::CandidateOrigin::savedSample); free.failed())
            return free;
        parts.library.readPresetPad(preset, presetPad,
                                    [this, pad](const juce::Result& result, const velto::Pad& sample)
                                    {
                                        if (result.failed())
                                            return parts.session.setStatus(result.getErrorMessage(),
                                                                           velto::StatusKind::error);
                                        parts.candidates.adoptSampleCandidate(pad, {}, sample);
                                    });
        return juce::Result::ok();
    }
    void previewPresetSample(const juce::File& preset, int presetPad, bool play)
    {
        if (!play)
            return parts.preview.stopBrowser();
        const auto ticket = parts.preview.requestBrowser();
        parts.library.readPresetPad(preset, presetPad,
                                    [this, ticket](const juce::Result& result, const velto::Pad& sample)
                                    {
                                        if (result.failed())
                                            return parts.session.setStatus(result.getErrorMessage(),
                                                                           velto::StatusKind::error);
                                        parts.preview.playBrowser(sample.sound().wav, ticket);
                                    });
    }
    using Waveform = velto::DraftAudio::Waveform;
    std::optional<Waveform> waveform(const juce::String& draftId, bool generated)
    {
        return parts.draftAudio.waveform(draftId, generated);
    }
    using ExportCallback = velto::ExportCallback;
    void exportPreviewSample(const juce::String& draftId, bool generated, int64_t revision,
                             int64_t startFrame, int64_t endFrame,
                             std::shared_ptr<std::atomic<bool>> cancelled, ExportCallback done)
    {
        parts.draftAudio.exportSample(draftId, generated, revision, startFrame, endFrame,
                                      std::move(cancelled), std::move(done));
    }
    void preview(const juce::String& draftId, bool generated, int64_t revision, velto::PreviewAction action,
                 int64_t startFrame, int64_t endFrame, double positionFrame)
    {
        parts.draftAudio.preview(draftId, generated, revision, action, startFrame, endFrame, positionFrame);
    }
    using PreviewState = velto::PreviewControl::State;
    PreviewState previewState() { return parts.draftAudio.previewState(); }

    //==============================================================================
    // Cloud generation: one at a time, its accepted id kept in the kit until the result is collected.
    void resumeGeneration() { parts.generation.resume(); }
    void cancelGeneration() { parts.generation.cancel(); }
    void cancelGenerationJob(uint64_t number) { parts.generation.cancelJob(number); }
    // Queues generations not tied to a draft (a new layer, an empty pad's sound), all or none.
    juce::Result queueGenerations(std::vector<velto::GenerationRequest> requests)
    {
        return parts.generation.queue(std::move(requests));
    }
    // Spacing of result polls (2 s); tests shorten it so that no test waits for seconds.
    void setPollInterval(double milliseconds) { parts.generation.setPollInterval(milliseconds); }
    void editPad(int pad, velto::Pad settings) { parts.library.editPad(pad, std::move(settings)); }

    //==============================================================================
    // The Stability parts.account.
    void connect(const juce::String& key, bool remember) { parts.account.connect(key, remember); }
    void disconnect() { parts.account.disconnect(); }
    void refreshCredits(bool force) { parts.account.refreshCredits(force); }

    //==============================================================================
    // Kits, presets and the export folders.
    void loadPreset(const juce::File& file) { parts.library.load(file); }
    void savePreset(const juce::File& file, const juce::String& title, const juce::String& description)
    {
        parts.library.save(file, title, description);
    }
    void newKit() { parts.library.startNew(); }
    void newKitFromDescription(velto::Kit kit, std::vector<velto::GenerationRequest> requests)
    {
        parts.library.startFromDescription(std::move(kit), std::move(requests));
    }
    // A pad's listed takes: used as its sound, added as a layer, all added in round robin, or let go.
    void useTake(int pad, uint64_t take) { parts.layers.useTake(pad, take); }
    void addTakeAsLayer(int pad, uint64_t take) { parts.layers.addTakeAsLayer(pad, take); }
    void addAllTakesAsRoundRobin(int pad) { parts.layers.addAllTakesAsRoundRobin(pad); }
    void discardListedTake(int pad, uint64_t take) { parts.drafts.discardShelfTake(pad, take); }
    // Another sampler's kit: its instruments to pick from, the import of those picked, and the export.
    using ForeignListing = velto::KitExchange::Listing;
    void listForeignKit(const juce::File& file, velto::Done<ForeignListing> done)
    {
        parts.exchange.list(file, std::move(done));
    }
    void importKit(const juce::File& file, std::vector<int> picks)
    {
        parts.exchange.import(file, std::move(picks));
    }
    void exportKit(const juce::File& folder, velto::KitExchange::Format format)
    {
        parts.exchange.exportTo(folder, format);
    }
    // The per-user data folder (settings, outtakes, the folders the file dialogs remember).
    juce::File dataFolder() const { return parts.storage.directory; }
    // One stored sample of a preset file, as the sample browser lists it.
    using PresetSample = velto::KitLibrary::PresetSample;
    using PresetSamples = velto::KitLibrary::PresetSamples;
    // The callback gets the listing, or a failure with the message the page shows.
    void readPresetSamples(const juce::File& file, velto::Done<PresetSamples> callback)
    {
        parts.library.readPresetSamples(file, std::move(callback));
    }
    void exportPresetSample(const juce::File& file, int pad, const juce::String& exportId,
                            std::shared_ptr<std::atomic<bool>> cancelled, ExportCallback callback)
    {
        parts.library.exportPresetSample(file, pad, exportId, std::move(cancelled), std::move(callback));
    }
    void openRejectedGenerationsFolder(velto::KitLibrary::FolderReady ready = {})
    {
        parts.library.openOuttakesFolder(std::move(ready));
    }
    void openExportsFolder(velto::KitLibrary::FolderReady ready = {})
    {
        parts.library.openExportsFolder(std::move(ready));
    }
    using ExportStorage = velto::KitLibrary::ExportStorage;
    void readExportStorage(std::function<void(const ExportStorage&)> callback)
    {
        parts.library.readExportStorage(std::move(callback));
    }
    void clearExports(velto::Done<> callback) { parts.library.clearExports(std::move(callback)); }

    //==============================================================================
    // Outtakes parts.retention.
    void refreshGenerationSettings() { parts.drafts.requestRetention(); }
    void setKeepRejectedGenerations(bool keep) { parts.passes.setKeepRejectedGenerations(keep); }

    //==============================================================================
    // One consistent copy of the state the editor shows.
    using View = velto::EditorView;
    View view() const;

    // Editor hooks.
    void editorReady() { parts.session.editorReady(); }
    void setAnalyticsEnabled(bool enabled) { parts.session.setAnalyticsEnabled(enabled); }
    void trackAnalytics(velto::Analytics::Event event, const velto::Analytics::Details& details)
    {
        parts.session.track(event, details);
    }
    // Runs the one-time tour claim on the worker; the callback runs there too.
    void claimProductTour(std::function<void(bool)> callback);

    //==============================================================================
    // Playing and metering for the editor.
    // A note played on the editor's keyboard: every pad mapped to it sounds, and MIDI learn hears it.
    void playNote(int note);
    void triggerPad(int pad) { parts.engine.trigger(pad); }
    // The last note played, by MIDI or the editor's keyboard, once; -1 when none since the last call.
    int takeLastNote() { return parts.engine.meters().takeLastNote(); }
    void clearPadPeaks() { parts.engine.meters().clearPadPeaks(); }
    velto::MeterReading takeMeters() { return parts.engine.meters().take(); }
    // A pad's small waveform of its trimmed range, with the revision that says whether it changed.
    velto::PadOverview padOverview(int pad) const { return parts.engine.overviews().overview(pad); }

    // A host gesture on one mix parameter, by its ID: begun, moved to a value in the parameter's own units,
    // ended. Unknown IDs do nothing.
    void beginMixGesture(const juce::String& parameterId);
    void moveMixParameter(const juce::String& parameterId, float value);
    void endMixGesture(const juce::String& parameterId);

    juce::AudioProcessorValueTreeState parameters;

private:
    void handleAsyncUpdate() override;

    velto::ProcessorParts parts;

public:
    velto::Engine& engine{parts.engine};

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(VeltoPadsProcessor)
};
