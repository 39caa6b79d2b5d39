#pragma once

#include "model/Kit.h"
#include "storage/GenerationStorage.h"

#include <deque>
#include <optional>
#include <vector>

namespace velto
{

// Generated takes the user did not save to a pad, written as WAV files to the outtakes folder while the
// retention choice is on, and retained files to remove once their take lives in the kit. Its state is guarded
// by its owner's lock: members ending in "Locked" are called with that lock held. A pass copies its work
// under the lock (`beginLocked`), does the file work and the wait for the settings lock without it (`run`),
// and records the outcome under the lock again (`finishLocked`); one thread runs passes.
class OuttakesRetention
{
public:
    explicit OuttakesRetention(GenerationStorage& storage);

    // The take of the open pad draft, as a pass sees it: `pending` when there is one not saved to the pad,
    // `kept` once it is to be retained, `file` once it is.
    struct Take
    {
        bool pending = false;
        bool kept = false;
        WavData wav;
        juce::File file;
    };

    struct Pass
    {
        bool keep = true;
        std::vector<juce::File> deletions, deleted;
        struct Rejected
        {
            WavData wav;
            bool keep = false;
            uint64_t serial = 0;
        };
        std::vector<Rejected> rejected;
        std::vector<uint64_t> settled, keptNow;
        juce::Result preference = juce::Result::ok();
        juce::Result result = juce::Result::ok();
        Take take;
        bool takeWritten = false;
    };

    // A take let go without a file of its own; `kept` when it is to be retained whatever the choice becomes.
    void rejectLocked(WavData wav, bool kept);
    // A retained file whose take now lives in the kit.
    void removeLaterLocked(const juce::File& file);
    // Asks for a pass.
    void requestLocked() noexcept { due = true; }

    bool keepLocked() const noexcept { return keep; }
    const juce::String& errorLocked() const noexcept { return error; }
    // The retention choice as saved by the user, or the message of a choice that could not be saved.
    void setKeepLocked(bool shouldKeep) noexcept { keep = shouldKeep; }
    void setErrorLocked(const juce::String& message) { error = message; }

    // Nothing when no pass was asked for.
    std::optional<Pass> beginLocked(const Take& take);
    void run(Pass& pass);
    // `takeStillOpen`: the draft still holds the take the pass began with; its outcome is then in
    // `pass.take`. Returns the failure to show, if any.
    juce::Result finishLocked(const Pass& pass, bool takeStillOpen);

private:
    GenerationStorage& storage;
    bool due = false;
    bool keep = true;
    juce::String error;
    std::deque<Pass::Rejected> rejected;
    uint64_t serial = 0;
    std::deque<juce::File> toRemove;
};

} // namespace velto
