// Replacing, saving and browsing kits; the host state; the export folders.

#include "PluginProcessor.h"

#include "SampleExport.h"

namespace
{
// The size is checked before loading, so a file above the limit is never read into memory. A
// missing file has size 0 and therefore gets the same message as an empty one.
juce::Result readBoundedFile(const juce::File& file, juce::MemoryBlock& bytes,
                             const juce::String& sizeMessage)
{
    const auto size = file.getSize();
    if (size <= 0 || size > (juce::int64)velto::limits::maxKitBytes)
        return juce::Result::fail(sizeMessage);
    if (!file.loadFileAsData(bytes))
        return juce::Result::fail("Could not read the preset.");
    return juce::Result::ok();
}

// A preset file read without loading it into the processor.
juce::Result readSavedKit(const juce::File& file, velto::Kit& kit)
{
    juce::MemoryBlock bytes;
    if (auto read = readBoundedFile(file, bytes, "The preset is missing, empty, or too large.");
        read.failed())
        return read;
    // The block has to live until this returns, because the bytes are read in place. The null
    // argument leaves out any preset file recorded in the data; the caller already knows which
    // file it opened.
    return velto::decodeKit(bytes.getData(), bytes.getSize(), kit, nullptr);
}
} // namespace

// Loading a preset, restoring host state and starting a new kit all end here. It must run on the
// worker and without the session's lock, which it takes itself. When publishing fails it returns
// before the session, draft, mix or generation is touched, so the session's kit stays as it was.
juce::Result VeltoPadsProcessor::applyKit(velto::Kit newKit, const juce::File& newPresetFile)
{
    // Decoding every sample is the slow part; the engine is the worker's alone, so it runs before the lock.
    if (auto published = engine.publish(newKit); published.failed())
        return published;

    const auto lock = session.lock();

    // A generation job still running discards its outcome.
    generation.kitReplacedLocked(newKit.pending.id.isNotEmpty() ? newKit.pending.pad : -1);
    drafts.dropLocked();

    // Raised only after publishing has succeeded, so a refused kit does not ask the engine for a
    // reset.
    engine.resetRequested = true;

    // `newKit` is moved from here, which is why its pending pad was passed on earlier. The kit and
    // its preset file change together under one lock hold.
    session.replacedLocked(std::move(newKit), newPresetFile);
    // The parameters must move to the new kit's mix before current() is read; the other way round,
    // the old mix would be recorded as the loaded one.
    mixParameters.moveTo(session.kitLocked());
    session.loadedMixLocked(mixParameters.current());

    engine.clearPadPeaks();
    setStatusLocked({}, "info");
    // Only schedules the update: it is handled later on the message thread, not here under the
    // lock.
    triggerAsyncUpdate();
    return juce::Result::ok();
}

void VeltoPadsProcessor::loadPreset(const juce::File& file)
{
    setStatus({}, "info");
    enqueue(
        [this, file]
        {
            juce::MemoryBlock bytes;
            // One result runs through reading, decoding and applying. Each step is tried only if
            // the one before succeeded, and the first error is the one shown.
            auto result = readBoundedFile(file, bytes, "Invalid preset file size.");
            velto::Kit loaded;
            if (result.wasOk())
                result = velto::decodeKit(bytes.getData(), bytes.getSize(), loaded, nullptr);
            // The kit is tied to the file the user chose, not to a preset file recorded inside it.
            if (result.wasOk())
                result = applyKit(std::move(loaded), file);

            if (result.failed())
            {
                setStatus(result.getErrorMessage(), "error");
                return;
            }
            trackAnalytics(velto::Analytics::kitLoaded, {});
            resumeGeneration();
        });
}

void VeltoPadsProcessor::savePreset(const juce::File& file, const juce::String& title,
                                    const juce::String& description)
{
    setStatus("Saving kit...", "loading");
    enqueue(
        [this, file, title, description]
        {
            const auto trimmed = title.trim();
            // Checked in the job before any copying or writing, so a refused title leaves an
            // existing file as it was.
            if (trimmed.isEmpty() || title.length() > velto::limits::maxTitleLength ||
                description.length() > velto::limits::maxDescriptionLength)
            {
                setStatus("Enter a preset title of at most 200 characters.", "error");
                return;
            }

            velto::Kit copy;
            {
                const auto lock = session.lock();
                copy = session.kitLocked();
            }
            copy.title = trimmed;
            copy.description = description;
            // The mix is taken from the live parameters, so the file gets the current settings and
            // not those last stored in the session's kit.
            copy.gainDb = mixParameters.masterGainDb();
            mixParameters.snapshot(copy);
            copy.pending = {}; // a preset never carries a paid job; the host state does

            // Encoding and writing up to 140 MiB happen outside the lock, so the editor's view never waits on
            // the disk. Only this worker replaces the kit's contents, so the copy is still the current kit
            // when the save is recorded below.
            const auto saved = velto::saveKit(file, copy);

            // Taken again only to record the outcome, which is why the calls from here on are the
            // Locked forms.
            const auto lock = session.lock();
            if (saved.failed())
            {
                setStatusLocked(saved.getErrorMessage(), "error");
                return;
            }

            session.savedLocked(copy, file);
            trackLocked(velto::Analytics::kitSaved, {});
            setStatusLocked("Kit saved.", "success");
            triggerAsyncUpdate();
        });
}

void VeltoPadsProcessor::newKit()
{
    {
        // The generation is cancelled right away, ahead of any queued jobs. The block ends the
        // lock before the job that swaps the kit is added.
        const auto lock = session.lock();
        generation.cancelLocked();
    }
    enqueue(
        [this]
        {
            // A default kit takes the same path as a loaded one, so the draft, peaks and mix are
            // replaced as well. The success message follows because applyKit clears the status.
            if (auto applied = applyKit(velto::Kit(), {}); applied.failed())
                setStatus(applied.getErrorMessage(), "error");
            else
                setStatus("New kit created.", "success");
        });
}

void VeltoPadsProcessor::readPresetSamples(
    const juce::File& file, std::function<void(const juce::Result&, const PresetSamples&)> callback)
{
    enqueue(
        [file, callback]
        {
            velto::Kit saved;
            // Each path through this job calls the callback exactly once, on the worker; a failure
            // comes with an empty listing.
            if (auto read = readSavedKit(file, saved); read.failed())
                return callback(read, {});

            PresetSamples listing;
            listing.presetId = file.getFullPathName();
            listing.title = saved.title;
            listing.description = saved.description;
            for (int index = 0; index < velto::numPads; ++index)
            {
                // The pad's position is kept as the sample's index even when earlier pads are
                // empty, since exportPresetSample uses that number to find the pad again.
                const auto& pad = saved.pads[(size_t)index];
                if (pad.wav.isEmpty())
                    continue;
                const auto reader = velto::openWav(pad.wav);
                if (reader == nullptr)
                    return callback(juce::Result::fail("Could not read a stored sample."), {});

                // A trim end of 0 stands for the full length. For 96000 frames at 48000 Hz with a
                // trim start of 24000 and an end of 0, the duration is (96000 - 24000) / 48000 =
                // 1.5 seconds.
                const auto end = pad.trimEndFrame == 0 ? reader->lengthInSamples : pad.trimEndFrame;
                PresetSample sample;
                sample.index = index;
                sample.title = pad.title.isEmpty() ? "Sample " + juce::String(index + 1) : pad.title;
                sample.prompt = pad.prompt;
                sample.note = pad.note;
                sample.duration = (double)(end - pad.trimStartFrame) / reader->sampleRate;
                sample.channels = (int)reader->numChannels;
                sample.exportId = velto::sampleExportId(pad);
                listing.samples.push_back(std::move(sample));
            }
            callback(juce::Result::ok(), listing);
        });
}

void VeltoPadsProcessor::exportPresetSample(const juce::File& file, int pad, const juce::String& exportId,
                                            std::shared_ptr<std::atomic<bool>> cancelled,
                                            ExportCallback callback)
{
    // Looked up before queueing, so the job works on captured copies and uses no member of the
    // processor.
    const auto exportsFolder = storage.exportsFolder();
    enqueue(
        [=]
        {
            const auto isCancelled = [&] { return cancelled != nullptr && cancelled->load(); };
            if (isCancelled())
                return callback({}, {});
            // Must come before the pad is used as an array index below.
            if (pad < 0 || pad >= velto::numPads)
                return callback({}, "Invalid sample.");

            velto::Kit saved;
            auto result = readSavedKit(file, saved);
            const auto& stored = saved.pads[(size_t)pad];
            // The identifier is computed again from the file as it is now. If the pad was emptied
            // or its sample no longer matches the listing, the export stops instead of handing out
            // a different sound.
            if (result.wasOk() && (stored.wav.isEmpty() || velto::sampleExportId(stored) != exportId))
                result =
                    juce::Result::fail("This saved sample has changed. Refresh the samples and drag again.");
            // Asked again because reading a large preset takes time. It comes before the error
            // check, so a cancelled export reports no failure.
            if (isCancelled())
                return callback({}, {});
            if (result.failed())
                return callback({}, result.getErrorMessage());

            juce::File exported;
            // The raw pointer stays valid throughout the call because the job holds its own share
            // of the flag.
            result = velto::exportSample(stored, exportsFolder, exported, cancelled.get());
            callback(result.wasOk() ? exported : juce::File(),
                     result.wasOk() ? juce::String() : result.getErrorMessage());
        });
}

//==============================================================================
// Host state

void VeltoPadsProcessor::getStateInformation(juce::MemoryBlock& destination)
{
    // The copy shares the WAV bytes, so only the encoding (up to the largest kit) runs without the lock.
    velto::Kit copy;
    juce::File file;
    {
        const auto lock = session.lock();
        auto& kit = session.kitLocked();
        // Writes the live mix into the session's kit itself, then copies it, so the two agree. The
        // pending job is kept, unlike in savePreset, so that a restored project can resume it.
        kit.gainDb = mixParameters.masterGainDb();
        mixParameters.snapshot(kit);
        copy = kit;
        file = session.presetFileLocked();
    }
    destination = velto::encodeKit(copy, file);
}

void VeltoPadsProcessor::setStateInformation(const void* data, int size)
{
    // Zero and negative sizes are caught by the first test, so the cast sees only positive values.
    if (size < 1 || (size_t)size > velto::limits::maxKitBytes)
    {
        setStatus("Invalid session state size.", "error");
        return;
    }

    // The host's bytes are read in place: this call blocks until the job below has run, so they outlive it
    // and a maximal state is not copied once more.
    const auto* bytes = data;
    const auto length = (size_t)size;
    enqueue(
        [this, bytes, length]
        {
            velto::Kit restored;
            juce::File restoredPreset;
            auto result = velto::decodeKit(bytes, length, restored, &restoredPreset);
            // When the state records no acceptable preset file, `restoredPreset` is empty and the
            // kit is applied without one.
            if (result.wasOk())
                result = applyKit(std::move(restored), restoredPreset);
            if (result.failed())
            {
                setStatus(result.getErrorMessage(), "error");
                return;
            }
            resumeGeneration(); // a generation paid for before the project was closed is collected
        });
    // The host expects the state to be in place when this call returns; a result download under way must not
    // hold it up (the poll is repeated afterwards if the state is refused).
    generation.flushWorkerForHost();
}

//==============================================================================
// Export folders

void VeltoPadsProcessor::openRejectedGenerationsFolder()
{
    enqueue([this] { revealFolder(storage.outtakesFolder(), "Could not open the outtakes folder."); });
}

void VeltoPadsProcessor::openExportsFolder()
{
    enqueue([this] { revealFolder(storage.exportsFolder(), "Could not open the exports folder."); });
}

void VeltoPadsProcessor::revealFolder(const juce::File& folder, const juce::String& failure)
{
    // An existing folder counts as success, so the first and later openings take the same path.
    if (folder.createDirectory().failed())
    {
        setStatus(failure, "error");
        return;
    }
    // Revealing the folder is left to the message thread; the path is copied because this function
    // returns first.
    juce::MessageManager::callAsync([folder] { folder.revealToUser(); });
}

void VeltoPadsProcessor::readExportStorage(std::function<void(const ExportStorage&)> callback)
{
    const auto folder = storage.exportsFolder();
    enqueue(
        [folder, callback]
        {
            // Starts at zero, so a folder that does not exist yet is reported as empty and not as
            // an error.
            ExportStorage measured;
            if (folder.isDirectory())
            {
                for (const auto& entry : juce::RangedDirectoryIterator(
                         folder, true, "*", juce::File::findFiles, juce::File::FollowSymlinks::no))
                {
                    // The walk does not enter linked folders, but a linked file may still be
                    // listed and would add bytes stored elsewhere.
                    if (entry.getFile().isSymbolicLink())
                        continue;
                    ++measured.files;
                    measured.bytes += entry.getFileSize();
                }
            }
            callback(measured);
        });
}

void VeltoPadsProcessor::clearExports(std::function<void(juce::String)> callback)
{
    const auto folder = storage.exportsFolder();
    enqueue(
        [folder, callback]
        {
            // Nothing to delete counts as success, reported as an empty string. Links inside the
            // folder are not followed, so what they point to is kept.
            const bool cleared = !folder.exists() || folder.deleteRecursively(false);
            callback(cleared ? juce::String() : juce::String("Could not clear the exports folder."));
        });
}
