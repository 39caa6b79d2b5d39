#pragma once

#include "model/Kit.h"

#include <juce_core/juce_core.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <vector>

namespace velto
{

// What the status line's message is; the page styles the line by it.
enum class StatusKind
{
    info,
    loading,
    success,
    warning,
    error
};

// One consistent copy of the state the editor shows, taken under the session's lock; each part fills in its
// own fields.
struct EditorView
{
    Kit kit; // without samples; the mix is the live one
    std::array<bool, numPads> populated{};
    juce::String status;
    StatusKind statusType = StatusKind::info;
    uint64_t statusId = 0, presetSaveId = 0;
    juce::File presetFile;
    bool connected = false, busy = false, dirty = false, canResume = false;
    std::optional<double> credits;
    bool creditsLoading = false;
    juce::String creditsError;
    // Why the key cannot be saved in the keyring (empty when it can).
    juce::String keyringUnavailable;
    bool keepRejectedGenerations = true;
    juce::String generationStorageError;
    bool analyticsEnabled = true, analyticsLoading = true;
    juce::String analyticsError;
    struct Draft
    {
        juce::String id;
        int index = -1;
        int64_t revision = 0;
        TrackType trackType = TrackType::Instrument;
        bool hasCandidate = false, saving = false, saved = false, audioReady = false;
        // For a candidate loaded from the user's own file: the file's name and the title it proposes.
        juce::String sourceFile, candidateTitle;
    } draft;
    int generationPad = -1;
    // The generations queued or pending, oldest first.
    struct Job
    {
        uint64_t number = 0;
        int pad = -1;       // -1 for a job of a replaced kit
        juce::String stage; // "waiting", "submitting", "generating" or "paused"
        int64_t seed = 0;
        GenerationDestination destination = GenerationDestination::take;
        juce::String prompt;
    };
    std::vector<Job> jobs;
    // Each pad's further takes, with their recipes, listed until used or discarded.
    struct Take
    {
        uint64_t number = 0;
        int pad = -1;
        juce::String prompt;
        TrackType trackType = TrackType::Instrument;
        double seconds = 0.0;
        int64_t seed = -1;
        juce::String generationId;
        juce::Time arrived;
    };
    std::vector<Take> takes;
    // Pads whose finished take waits for their own pad editor.
    std::array<bool, numPads> takeWaiting{};

    // Replacing the kit would lose something (unsaved changes, a generation or a take not yet saved), so the
    // user confirms first. The page shows the question on this answer; the bridge refuses without it.
    bool replacementNeedsConfirmation() const
    {
        const bool anyTakeWaiting =
            std::find(takeWaiting.begin(), takeWaiting.end(), true) != takeWaiting.end();
        return dirty || busy || canResume || draft.hasCandidate || anyTakeWaiting || !takes.empty();
    }
};

} // namespace velto
