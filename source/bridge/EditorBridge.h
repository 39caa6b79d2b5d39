#pragma once

#include "bridge/WindowActions.h"
#include "processor/PluginProcessor.h"
#include "services/UpdateChecker.h"

#include <juce_core/juce_core.h>
#include <juce_graphics/juce_graphics.h>

#include <array>
#include <atomic>
#include <functional>
#include <memory>

namespace velto::commands
{
struct Session;
} // namespace velto::commands

// Where the editor's web page meets the processor: every native function the page calls and the command
// channel behind "command", with their field rules, the preset listing with guarded access to the listed
// files, and the state, meter and overview events (shaped by velto::views). The commands live in their
// features' units (velto::commands); this keeps their dispatch and the page's ready and state plumbing.
// Nothing from the page is trusted: every field is checked before anything happens, and only files that
// `presets` listed are ever opened. Message thread only.
class EditorBridge
{
public:
    using Answer = velto::WindowActions::Answer;
    using Completion = std::function<void(juce::var)>;

    // `window` does what only the editor's window can; without one those commands answer as unavailable.
    // A null update service is fetched lazily from `velto::UpdateChecker::configured` on "editorReady".
    EditorBridge(VeltoPadsProcessor& processor, const juce::File& presetFolder,
                 std::shared_ptr<velto::UpdateChecker> updateChecker, velto::WindowActions* window = nullptr);
    ~EditorBridge();

    // "Presets" in the plug-in's data folder.
    static juce::File presetDirectory();

    // The page's native functions, by name; an unknown name never answers.
    static juce::StringArray nativeFunctionNames();
    void invoke(const juce::String& name, const juce::Array<juce::var>& arguments, Completion completion);

    // Runs one command object from the page; a failure carries the message the page shows. Commands that
    // open outside things answer once the outcome is known, on the message thread, and only while this bridge
    // exists.
    void dispatch(const juce::var& command, Answer answer);
    // The same, for callers that need no later answer: a command still waiting for its outcome counts as
    // accepted here.
    juce::Result dispatch(const juce::var& command);
    // Every command type the page may send.
    static juce::StringArray commandTypes();

    // The page's events. A page that loads gets none until it has fetched its state ("getState"); one shown
    // again gets the current state first (events sent while it was hidden never reached it).
    void pageLoading() noexcept { pageReady = false; }
    const bool& pageReadiness() const noexcept { return pageReady; }
    void pageShown();
    // Timer tick (30 Hz): a MIDI learn clash always; for a page that is ready and in view the meters, the
    // state every third tick when it changed, and the pads' overviews that changed.
    void tick(bool pageVisible);
    // Files dragged over the page from outside, and dropped: the page hears where (and a number and a count
    // for a drop, never a path) and answers with the place through "placeDrop". Only the latest few drops
    // are kept; the number is returned.
    void fileDragMoved(juce::Point<int> position, bool over);
    juce::int64 filesDropped(const juce::Array<juce::File>& files, juce::Point<int> position = {});

    juce::var snapshot() const;
    juce::var meters() const;
    // The pads' overviews that changed since they were last taken, as {"pads": [{index, revision, peaks}]};
    // void when none did. Each overview goes once per sample or trim change; `resendPadOverviews` makes the
    // next call send them all (a page that loaded again has none).
    juce::var takePadOverviews();
    void resendPadOverviews() { sentOverviews = {}; }

    // The preset files, in natural case-insensitive order of their names, as objects with "id", "title" and
    // "current"; the listed files are the only ones the other preset operations accept.
    juce::var presets();
    void presetSamples(const juce::String& presetId, std::function<void(juce::var)> callback);
    void exportPresetSample(const juce::String& presetId, int pad, const juce::String& exportId,
                            std::shared_ptr<std::atomic<bool>> cancelled,
                            VeltoPadsProcessor::ExportCallback done);
    void exportPreviewSample(const juce::var& request, std::shared_ptr<std::atomic<bool>> cancelled,
                             VeltoPadsProcessor::ExportCallback done);
    juce::var waveform(const juce::String& draftId, bool generated) const;
    // The zero crossing nearest to `frame` (within 20 ms) in the draft's sample or take of `revision`, for
    // snapping a trim handle; void when that waveform is not the draft's any more.
    juce::var zeroCrossing(const juce::String& draftId, bool generated, int64_t revision,
                           int64_t frame) const;

    // Timer tick: hands a note played since "learn" to the learning pad. When another pad already plays that
    // note, the note is refused and this returns {"pad", "otherPad", "note"} for the page's offer to swap the
    // two pads' notes; void otherwise.
    juce::var learnPendingNote();

private:
    void send(const juce::Identifier& event, const juce::var& payload);
    void sendState(const juce::var& state);

    std::unique_ptr<velto::commands::Session> session;
    std::array<uint64_t, velto::numPads> sentOverviews{};
    bool pageReady = false;
    juce::String lastState;
    int stateTick = 0;

    JUCE_DECLARE_NON_COPYABLE(EditorBridge)
};
