#pragma once

#include "bridge/EditorGestures.h"
#include "processor/PluginProcessor.h"
#include "services/UpdateChecker.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <array>
#include <atomic>
#include <functional>
#include <map>
#include <memory>

// Where the editor's web page meets the processor: the command channel with its field rules, the preset
// listing with guarded access to the listed files, and the state and meter objects (shaped by EditorViews).
// Nothing from the page is trusted: every field is checked before anything happens, and only files that
// `presets` listed are ever opened. Message thread only.
class EditorBridge
{
public:
    // Platform actions supplied by the editor; any may be empty. The openers report, on the message thread,
    // whether the page, document or folder really opened.
    using Opened = std::function<void(bool opened)>;
    std::function<void()> choosePreset;
    std::function<void(Opened)> openStabilityPlatform;
    std::function<void(Opened)> openDocumentation;
    std::function<void(const juce::String& url, Opened)> openUrl;
    std::function<void(Opened)> openThirdPartyLicenses;
    std::function<void(const juce::File& folder, Opened)> openFolder;
    std::function<void(const juce::String& title, const juce::String& description, bool saveAs)> savePreset;
    // Opens the native dialog for the user's own audio file; `chosen` gets the file (never the page).
    std::function<void(std::function<void(const juce::File&)> chosen)> chooseAudioFile;

    // A null update service is fetched lazily from `velto::UpdateChecker::configured` on "editorReady".
    EditorBridge(VeltoPadsProcessor& processor, const juce::File& presetFolder,
                 std::shared_ptr<velto::UpdateChecker> updateChecker);
    ~EditorBridge();

    // "Presets" in the plug-in's data folder.
    static juce::File presetDirectory();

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

    juce::var snapshot() const;
    juce::var meters() const;
    // The pads' overviews that changed since they were last taken, as {"pads": [{index, revision, peaks}]};
    // void when none did. Each overview goes once per sample or trim change; `resendPadOverviews` makes the
    // next call send them all (a page that loaded again has none).
    juce::var takePadOverviews();
    void resendPadOverviews() { sentOverviews = {}; }

    // Runs one command object from the page; a failure carries the message the page shows. Commands that
    // open outside things answer once the outcome is known, on the message thread, and only while this bridge
    // exists.
    using Answer = std::function<void(const juce::Result& result)>;
    void dispatch(const juce::var& command, Answer answer);
    // The same, for callers that need no later answer: a command still waiting for its outcome counts as
    // accepted here.
    juce::Result dispatch(const juce::var& command);

    // Every command type the page may send.
    static juce::StringArray commandTypes();

    // Files dropped on the page from outside: kept here under a number that the page's "placeDrop" command
    // names with the place they landed (the page never learns the paths). Only the latest few are kept.
    juce::int64 filesDropped(const juce::Array<juce::File>& files);

    // Timer tick: hands a note played since "learn" to the learning pad. When another pad already plays that
    // note, the note is refused and this returns {"pad", "otherPad", "note"} for the page's offer to swap the
    // two pads' notes; void otherwise.
    juce::var learnPendingNote();

private:
    struct Commands;

    std::array<uint64_t, velto::numPads> sentOverviews{};

    // Answers `answer` with `failure` unless `open` reports that it opened; nothing once the bridge is gone.
    Opened answerOpened(Answer answer, const juce::String& failure) const;
    void openDataFolder(bool outtakes, Answer answer);

    VeltoPadsProcessor& processor;
    std::shared_ptr<velto::UpdateChecker> updateChecker;
    const juce::File presetFolder;
    juce::Array<juce::File> presetFiles;
    EditorGestures gestures;
    bool ready = false;
    bool tourActive = false;
    bool tourReplay = false;
    juce::String editingDraftId;
    std::map<juce::int64, juce::Array<juce::File>> drops;
    juce::int64 nextDropId = 1;
    // Outcomes that arrive after the bridge is gone are dropped.
    std::shared_ptr<bool> alive = std::make_shared<bool>(true);

    JUCE_DECLARE_NON_COPYABLE(EditorBridge)
};
