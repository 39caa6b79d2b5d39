#pragma once

#include "audio/Engine.h"
#include "model/Kit.h"
#include "processor/EditorView.h"
#include "processor/PadDraft.h"
#include "processor/PreviewControl.h"
#include "processor/SaveRules.h"
#include "processor/SessionState.h"
#include "processor/TakeDestination.h"
#include "services/Analytics.h"
#include "services/Worker.h"
#include "storage/OuttakesRetention.h"

#include <juce_core/juce_core.h>

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

namespace velto
{

class CloudGeneration;

// The pad editor's draft session, one pad at a time: opening and closing the draft, asking for takes and
// adopting them, the takes that wait for their pads, letting a take go, and saving the draft into the kit.
// Whatever the draft previews stops when its sample or take changes hands. The drafts are guarded by the
// session's lock; work on the worker copies under it, decodes and publishes without it, and commits under it
// once the draft is still the one it began with.
class PadDrafts : public TakeDestination
{
public:
    PadDrafts(SessionState& session, Engine& engine, Worker& worker, OuttakesRetention& retention,
              CloudGeneration& generation, PreviewControl& transport);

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
    // One take per seed (0 lets the service choose), each its own job.
    void generate(const juce::String& draftId, const juce::String& prompt, double seconds,
                  TrackType trackType, const std::vector<int64_t>& seeds = {0});
    // Saves the draft on the worker by the save rules (`applySave`), unless a generation runs.
    void save(const juce::String& draftId, SaveSection section, const Pad& request);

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
    void generationStartingLocked() REQUIRES(session.mutex()) override { transport.stopLocked(); }
    // Another kit became current: the draft and the waiting takes go without a trace (the page asks first).
    void dropLocked() REQUIRES(session.mutex());
    void describeLocked(EditorView& view) const REQUIRES(session.mutex());

    // The open draft as it stands (no id when none is open), for the parts that read it.
    const PadDraft& openLocked() const REQUIRES(session.mutex()) { return draft; }
    // The user's own sound, already checked for `pad` (see CandidateImport), becomes the candidate of the
    // open draft, or of a draft opened for the pad that its next opening adopts.
    void offerImportLocked(int pad, Pad sample, std::shared_ptr<const PreviewAudio> decoded)
        REQUIRES(session.mutex());

    // A pad's further takes: finished takes that arrived while its candidate was still unsaved, listed until
    // they are used or discarded (across editor closes and pad switches).
    struct ShelfTake
    {
        uint64_t number = 0;
        Pad take; // settings and its one layer, with its recipe
        bool kept = false;
        juce::File file; // where retention wrote it, if it did
        juce::Time arrived;
    };
    const std::vector<ShelfTake>& shelfLocked(int pad) const REQUIRES(session.mutex());
    // The take numbered `number` of `pad`, or null.
    const ShelfTake* shelfTakeLocked(int pad, uint64_t number) const REQUIRES(session.mutex());
    // The take now lives in the kit: it leaves the list, and its retained file goes.
    void takeUsedLocked(int pad, uint64_t number) REQUIRES(session.mutex());
    // The user let the take go: it leaves through outtakes retention.
    void discardShelfTake(int pad, uint64_t number);

    // Outtakes retention follows the takes held here. Asks for a pass on the worker.
    void requestRetention();
    // The open draft's take that no save has kept, for a pass to write or let go.
    OuttakesRetention::Take unsavedTakeLocked() const REQUIRES(session.mutex());
    // A pass's outcome for `take`, recorded with whichever draft holds it now; true when that is still the
    // open draft.
    bool settleTakeLocked(const OuttakesRetention::Take& take) REQUIRES(session.mutex());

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
    // The worker's part of a save: the rules, the engine, and the commit.
    void saveOnWorker(const juce::String& draftId, SaveSection section, const Pad& request);

    SessionState& session;
    Engine& engine;
    Worker& worker;
    OuttakesRetention& retention;
    CloudGeneration& generation;
    PreviewControl& transport;

    PadDraft draft GUARDED_BY(session.mutex());
    // Finished takes that arrived while no pad editor was open, kept for their pads while the user edits
    // other pads: a paid take is never dropped by opening another pad. Each pad's own opening adopts its
    // take.
    std::array<PadDraft, numPads> waiting GUARDED_BY(session.mutex());
    std::array<std::vector<ShelfTake>, numPads> shelves GUARDED_BY(session.mutex());
    uint64_t lastShelfNumber GUARDED_BY(session.mutex()) = 0;
    std::vector<juce::String> queuedOpenings
        GUARDED_BY(session.mutex()); // openings waiting behind a save, so that their closes wait too
};

} // namespace velto
