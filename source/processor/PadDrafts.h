#pragma once

#include "audio/Engine.h"
#include "model/Kit.h"
#include "processor/EditorView.h"
#include "processor/SessionState.h"
#include "processor/TakeDestination.h"
#include "services/Analytics.h"
#include "services/Worker.h"
#include "storage/GenerationStorage.h"
#include "storage/OuttakesRetention.h"
#include "storage/SampleExport.h"

#include <juce_core/juce_core.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace velto
{

class CloudGeneration;

// The title proposed for a generated take: its prompt's first words, empty when it has none.
juce::String titleFromPrompt(const juce::String& prompt);

// What a pad editor's save keeps: the pad's settings, its trim, the take as a new sample with settings and
// trim, the take as the pad's sample untrimmed, or nothing (the pad is cleared).
enum class SaveSection
{
    configure,
    trim,
    newSample,
    generate,
    clear
};

enum class PreviewAction
{
    play,
    pause,
    stop,
    seek
};

// The pad editor's draft: the pad being edited, its decoded sample and the latest generated candidate.
struct PadDraft
{
    juce::String id;
    int pad = -1;
    int64_t revision = 0;
    bool hasCandidate = false;
    bool saving = false;
    bool committed = false;
    bool audioReady = false;
    Pad candidate;
    std::shared_ptr<const PreviewAudio> savedPreview;
    std::shared_ptr<const PreviewAudio> generatedPreview;
    bool resumed = false;
    juce::File retainedFile;
    bool acceptTracked = false;
    bool candidateKept = false;
    // The candidate came from the user's own file (candidate.sourceFile names it), not from a generation: it
    // is never an outtake and saving it is no accepted generation.
    bool imported = false;
    Analytics::Details generationDetails;
};

// Editing one pad at a time through a draft: opening and closing it, asking for takes, previewing its sample
// and its take in the engine's preview player, exporting either as a WAV file, and saving the draft into the
// kit. The take the user does not save goes through outtakes retention, whose passes run here because they
// follow the draft's take. The draft and the preview transport are guarded by the session's lock; work on the
// worker copies under it, decodes, publishes and writes files without it, and commits under it once the draft
// is still the one it began with.
class PadDrafts : public TakeDestination
{
public:
    PadDrafts(SessionState& session, Engine& engine, Worker& worker, GenerationStorage& storage,
              OuttakesRetention& retention, CloudGeneration& generation);

    PadDrafts(const PadDrafts&) = delete;
    PadDrafts& operator=(const PadDrafts&) = delete;

    void begin(int pad, const juce::String& draftId);
    // Decodes the pad's saved sample for the draft's waveform and preview.
    void prepareAudio(const juce::String& draftId) override;
    // The user closed the pad editor, or the editor window closed: the draft goes, but a generation for its
    // pad is paid for and goes on, and an unsaved take (the one it had or the one that arrives) waits for the
    // pad, adopted by its next opening. Only cancelling the generation cancels it.
    void close(const juce::String& draftId);
    // The user let the open draft's take go: it leaves through outtakes retention.
    void discardTake(const juce::String& draftId);
    void generate(const juce::String& draftId, const juce::String& prompt, double seconds,
                  TrackType trackType);
    void save(const juce::String& draftId, SaveSection section, const Pad& request);

    // The user's own audio file becomes the candidate of pad `pad`'s draft, exactly as a finished generation
    // does: decoded on the worker through the import path, and refused with its message (the draft and the
    // pad unchanged). With `draftId`, only that open draft takes it; without, the pad's open draft does, or a
    // draft the processor opens for the pad that its next opening adopts.
    void importCandidate(int pad, const juce::String& draftId, const juce::File& file);
    // A sample already decoded (a saved kit's pad) as the candidate, through the same path.
    void adoptSampleCandidate(int pad, const juce::String& draftId, const Pad& sample);
    // Files dropped on the pads view: one file on an empty pad `pad` loads onto it at once; several fill the
    // empty pads in order. The status says how many loaded and which were refused.
    void importOntoEmptyPads(const std::vector<juce::File>& files, int pad);
    // Worker: the sample browser's audition of a saved sample in the preview player (source "browser"), or
    // its stop.
    void playBrowserSample(const WavData& wav);
    void stopBrowserSample();

    // A draft's decoded take (generated) or saved sample, with the take's revision (0 for the saved sample);
    // nothing for another draft or when there is no audio.
    struct Waveform
    {
        std::shared_ptr<const PreviewAudio> audio;
        int64_t revision = 0;
    };
    std::optional<Waveform> waveform(const juce::String& draftId, bool generated) const;
    void exportSample(const juce::String& draftId, bool generated, int64_t revision, int64_t startFrame,
                      int64_t endFrame, std::shared_ptr<std::atomic<bool>> cancelled, ExportCallback done);
    void preview(const juce::String& draftId, bool generated, int64_t revision, PreviewAction action,
                 int64_t startFrame, int64_t endFrame, double positionFrame);
    // Where the preview transport is; `draftId` is empty unless the engine plays the open draft's last
    // request.
    struct PreviewState
    {
        juce::String draftId;
        juce::String source;
        int64_t revision = 0;
        double positionFrame = 0.0;
        bool playing = false;
    };
    PreviewState previewState() const;

    // The generation's take destination, and for the kit library, with the session's lock held.
    // The open draft `draftId` may ask for a take.
    bool acceptsTakeLocked(const juce::String& draftId) const REQUIRES(session.mutex()) override;
    // The id of the draft that collects a result for `pad`, opening a resumed one when none is open; empty
    // while another pad's draft is open.
    juce::String openForResultLocked(int pad) REQUIRES(session.mutex()) override;
    // A finished take for `pad` becomes the draft's candidate; `file` is where retention already wrote it.
    void adoptTakeLocked(int pad, Pad take, std::shared_ptr<const PreviewAudio> decoded, bool kept,
                         const juce::File& file, const Analytics::Details& details)
        REQUIRES(session.mutex()) override;
    void generationStartingLocked() REQUIRES(session.mutex()) override { stopPreviewLocked(); }
    void stopPreviewLocked() REQUIRES(session.mutex());
    // Another kit became current: the draft and the waiting takes go without a trace (the page asks first).
    void dropLocked() REQUIRES(session.mutex());
    void describeLocked(EditorView& view) const REQUIRES(session.mutex());

    // Outtakes retention.
    // Asks for a pass on the worker.
    void requestRetention();
    void setKeepRejectedGenerations(bool keep);
    // Worker thread: the pass asked for, if any. The file work runs without the lock.
    void runRetentionPass();
    // Worker thread, at exit: outtakes still waiting to be written or deleted get a last chance.
    void finalRetentionPass();

private:
    // Leaves the open draft; a generated take in it waits for its pad.
    void parkLocked() REQUIRES(session.mutex());
    void openResumedLocked(int pad) REQUIRES(session.mutex());
    void retireCandidateLocked() REQUIRES(session.mutex()) { retireLocked(draft); }
    // Makes `sample` the open draft's candidate, as a finished generation or an imported file.
    void offerCandidateLocked(Pad sample, std::shared_ptr<const PreviewAudio> decoded, bool imported,
                              bool kept, const juce::File& file, const Analytics::Details& details)
        REQUIRES(session.mutex());
    void retireLocked(PadDraft& held) REQUIRES(session.mutex());
    // Makes `sample` the candidate; false (with the status set) when no draft can take it.
    bool adoptImportLocked(int pad, const juce::String& draftId, Pad sample,
                           std::shared_ptr<const PreviewAudio> decoded) REQUIRES(session.mutex());

    SessionState& session;
    Engine& engine;
    Worker& worker;
    GenerationStorage& storage;
    OuttakesRetention& retention;
    CloudGeneration& generation;

    PadDraft draft GUARDED_BY(session.mutex());
    // Finished takes that arrived while no pad editor was open, kept for their pads while the user edits
    // other pads: a paid take is never dropped by opening another pad. Each pad's own opening adopts its
    // take.
    std::array<PadDraft, numPads> waiting GUARDED_BY(session.mutex());
    std::vector<juce::String> queuedOpenings
        GUARDED_BY(session.mutex()); // openings waiting behind a save, so that their closes wait too
    std::atomic<int64_t> previewStopCount{0};
    juce::String previewDraftId GUARDED_BY(session.mutex());
    juce::String previewSource GUARDED_BY(session.mutex());
    int64_t previewStart = 0, previewEnd = 0;
    int64_t previewRequestCount GUARDED_BY(session.mutex()) = 0;
};

} // namespace velto
