/*
 * Works through two queues, takes to write out or drop and files to delete, in passes that copy
 * the queues, act on the copies and then reconcile. Entries queued while a pass runs are not in
 * its copy, so they stay for a later one. Whatever fails also stays queued, but is tried again
 * only once another pass is requested.
 */
#include "storage/OuttakesRetention.h"

#include <algorithm>

namespace velto
{

OuttakesRetention::OuttakesRetention(GenerationStorage& generationStorage) : storage(generationStorage) {}

void OuttakesRetention::rejectLocked(WavData wav, bool kept)
{
    // The serial identifies the entry when the pass ends, since positions in the queue may have
    // shifted by then.
    rejected.push_back({std::move(wav), kept, ++serial});
}

void OuttakesRetention::removeLaterLocked(const juce::File& file)
{
    toRemove.push_back(file);
}

std::optional<OuttakesRetention::Pass> OuttakesRetention::beginLocked(const Take& take)
{
    if (!due)
        return std::nullopt;
    // Cleared before the work starts, so a request made during the pass leads to another one.
    due = false;
    Pass pass;
    pass.keep = keep;
    pass.deletions.assign(toRemove.begin(), toRemove.end());
    pass.rejected.assign(rejected.begin(), rejected.end()); // the WAV bytes are shared, not copied
    pass.take = take;
    return pass;
}

void OuttakesRetention::run(Pass& pass)
{
    pass.preference = storage.readPreference(pass.keep);
    pass.result = pass.preference;

    // Deletions do not depend on the retention choice, so they go ahead even if it could not be
    // read.
    for (const auto& file : pass.deletions)
    {
        if (file.deleteFile())
            pass.deleted.push_back(file);
        else
            pass.result = juce::Result::fail(
                "Pad saved, but its retained WAV could not be removed from the outtakes folder.");
    }

    if (pass.preference.failed())
        return;

    for (const auto& entry : pass.rejected)
    {
        const bool kept = entry.keep || pass.keep;
        // Remembers that the choice was on: if entry 5 fails to be written now and the choice is
        // then turned off, the next pass still writes it instead of dropping it.
        if (kept && !entry.keep)
            pass.keptNow.push_back(entry.serial);
        if (!kept)
        {
            pass.settled.push_back(entry.serial); // not kept: dropped from memory
            continue;
        }
        juce::File retained;
        if (const auto written = storage.retain(entry.wav, retained); written.wasOk())
            pass.settled.push_back(entry.serial);
        else
            pass.result = written; // stays in memory for the next pass
    }

    auto& take = pass.take;
    if (take.pending)
    {
        if (!take.kept)
            take.kept = pass.keep;
        if (take.kept)
        {
            const bool hadFile = take.file != juce::File();
            if (const auto written = storage.retain(take.wav, take.file); written.failed())
                pass.result = written;
            else
                pass.takeWritten = !hadFile;
        }
    }
}

juce::Result OuttakesRetention::finishLocked(const Pass& pass, bool takeStillOpen)
{
    if (pass.preference.wasOk())
        keep = pass.keep;

    for (const auto& file : pass.deleted)
        toRemove.erase(std::remove(toRemove.begin(), toRemove.end(), file), toRemove.end());

    const auto contains = [](const std::vector<uint64_t>& serials, uint64_t entry)
    { return std::find(serials.begin(), serials.end(), entry) != serials.end(); };
    for (auto it = rejected.begin(); it != rejected.end();)
    {
        if (contains(pass.settled, it->serial))
        {
            it = rejected.erase(it);
            continue;
        }
        it->keep = it->keep || contains(pass.keptNow, it->serial);
        ++it;
    }

    // That entry was queued after the pass took its copy, so no serial in the pass matches it; the
    // shared WAV bytes identify it instead.
    if (pass.take.pending && !takeStillOpen && pass.takeWritten)
    {
        // The take was let go while it was being written: it is in the outtakes folder already, so the entry
        // it left for the next pass goes.
        const auto found =
            std::find_if(rejected.begin(), rejected.end(),
                         [&pass](const auto& entry) { return entry.wav.sharesBytesWith(pass.take.wav); });
        if (found != rejected.end())
            rejected.erase(found);
    }

    error = pass.result.failed() ? pass.result.getErrorMessage() : juce::String();
    return pass.result;
}

} // namespace velto
