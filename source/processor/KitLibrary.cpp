/*
 * Turns requests about kits into jobs on the worker, which read or build a kit, hand it to the
 * engine and then commit it to the session under its lock. Loading, starting anew and restoring
 * the host's state all end in `apply`, while pad edits and dropped files publish a changed copy of
 * the current kit and commit only the outcome. Publishing comes before the commit on these paths,
 * so a kit the engine refuses leaves the session's kit as it was. Browsing and exporting saved
 * presets read the file into a kit of their own and leave the current one alone.
 */
#include "processor/KitLibrary.h"

#include "processor/CloudGeneration.h"
#include "processor/DropPlacement.h"
#include "processor/PadDrafts.h"
#include "storage/KitCodec.h"
#include "storage/SampleImport.h"

namespace velto
{

namespace
{
// A preset file read without loading it into the processor: its samples are checked, not kept decoded.
juce::Result readSavedKit(const juce::File& file, Kit& kit)
{
    return readKitFile(file, kit, "The preset is missing, empty, or too large.", SampleDecoding::checkOnly);
}
} // namespace

// Only references are kept, and queued jobs capture `this`, so the parts passed in and this object
// must outlive the jobs that use them.
KitLibrary::KitLibrary(SessionState& sessionState, MixParameters& mixParameters, PadDrafts& padDrafts,
                       CloudGeneration& cloudGeneration, Engine& sharedEngine, Worker& sharedWorker,
                       GenerationStorage& generationStorage)
    : session(sessionState), mix(mixParameters), drafts(padDrafts), generation(cloudGeneration),
      engine(sharedEngine), worker(sharedWorker), storage(generationStorage)
{
}

// Replaces the current kit in two stages: the engine gets the new kit first, and only when it
// accepts does the session change, in one locked step. The method takes the session's lock itself,
// so its callers here come without it.
juce::Result KitLibrary::apply(Kit newKit, const juce::File& newPresetFile)
{
    // Decoding every sample is the slow part; the engine is the worker's alone, so it runs before the lock.
    if (auto published = engine.publish(newKit); published.failed())
        return published;

    const velto::MutexLock lock(session.mutex());

    // Jobs of the kit that goes still deliver, to the outtakes folder; none lands on the new kit's pads.
    generation.kitReplacedLocked(newKit);
    drafts.dropLocked();

    engine.requestReset();

    // `newKit` is moved from here, so the generation part had to read it above; from now on the
    // kit is reached through the session.
    session.replacedLocked(std::move(newKit), newPresetFile);
    mix.moveTo(session.kitLocked());
    // Read back after the parameters have moved; taken earlier, it would record the mix of the kit
    // that goes.
    session.loadedMixLocked(mix.current());

    engine.meters().clearPadPeaks();
    // The line is emptied on success, so callers set their own message after this method returns.
    session.setStatusLocked({}, StatusKind::info);
    session.notifyHost();
    return juce::Result::ok();
}

void KitLibrary::load(const juce::File& file)
{
    // Clears an older message at once, without waiting for the worker to reach the job.
    session.setStatus({}, StatusKind::info);
    worker.enqueue(
        [this, file]
        {
            Kit loaded;
            // The decoded sound is kept here, unlike in `readSavedKit`, because this kit goes
            // straight on to the engine.
            auto result = readKitFile(file, loaded, "Invalid preset file size.", SampleDecoding::keep);
            if (result.wasOk())
                result = apply(std::move(loaded), file);

            if (result.failed())
            {
                session.setStatus(result.getErrorMessage(), StatusKind::error);
                return;
            }
            session.track(Analytics::kitLoaded, {});
            generation.resume();
        });
}

void KitLibrary::save(const juce::File& file, const juce::String& title, const juce::String& description)
{
    session.setStatus("Saving kit...", StatusKind::loading);
    worker.enqueue(
        [this, file, title, description]
        {
            const auto trimmed = title.trim();
            // The length is taken from the untrimmed title, so spaces at its ends count towards
            // the limit, while a title of spaces alone is refused as empty.
            if (trimmed.isEmpty() || title.length() > limits::maxTitleLength ||
                description.length() > limits::maxDescriptionLength)
            {
                session.setStatus("Enter a preset title of at most 200 characters.", StatusKind::error);
                return;
            }

            Kit copy;
            {
                const velto::MutexLock lock(session.mutex());
                copy = session.kitLocked();
            }
            // Title and description go onto the copy only; the session receives them through
            // `savedLocked` once the file is written, so a failed save leaves the current kit's
            // names alone.
            copy.title = trimmed;
            copy.description = description;
            // The gains and mix come from the live parameters, since the figures in the session's
            // kit can lag behind them.
            copy.gainDb = mix.masterGainDb();
            mix.snapshot(copy);
            copy.pending = {}; // a preset never carries a paid job; the host state does

            // Encoding and writing up to 140 MiB happen outside the lock, so the editor's view never waits on
            // the disk. Only this worker replaces the kit's contents, so the copy is still the current kit
            // when the save is recorded below.
            const auto saved = saveKit(file, copy);

            const velto::MutexLock lock(session.mutex());
            if (saved.failed())
            {
                session.setStatusLocked(saved.getErrorMessage(), StatusKind::error);
                return;
            }

            // Reached only after a successful write, so the session never takes a file that could
            // not be saved as its preset.
            session.savedLocked(copy, file);
            session.trackLocked(Analytics::kitSaved, {});
            session.setStatusLocked("Kit saved.", StatusKind::success);
            session.notifyHost();
        });
}

void KitLibrary::startNew()
{
    {
        const velto::MutexLock lock(session.mutex());
        // Done on the caller's thread before the job is queued, so it takes effect even while
        // earlier jobs keep the worker busy. The lock ends with this block and is free again when
        // `apply` needs it.
        generation.dropWaitingForResumeLocked();
    }
    worker.enqueue(
        [this]
        {
            if (auto applied = apply(Kit(), {}); applied.failed())
                session.setStatus(applied.getErrorMessage(), StatusKind::error);
            else
                session.setStatus("New kit created.", StatusKind::success);
        });
}

void KitLibrary::startFromDescription(Kit kit, std::vector<GenerationRequest> requests)
{
    // The kit arrives by value, so stripping its sounds and its pending job does not touch the
    // caller's. What becomes current is settings alone.
    for (auto& pad : kit.pads)
        pad.layers.clear();
    kit.pending = {};
    worker.enqueue(
        [this, kit, requests]
        {
            if (auto applied = apply(kit, {}); applied.failed())
                return session.setStatus(applied.getErrorMessage(), StatusKind::error);
            // Queued after `apply`, which tells the generation part that the old kit is gone; if
            // the new kit is refused, no request goes out.
            generation.queue(requests);
        });
}

void KitLibrary::editPad(int pad, Pad settings)
{
    settings.layers.clear(); // settings only: the pad keeps its layers
    worker.enqueue(
        [this, pad, settings]
        {
            // Held from the checks to the commit, so the kit that was checked and copied is the
            // one the edit replaces.
            const velto::MutexLock lock(session.mutex());
            auto result = session.checkPadLocked(pad, settings);
            // This overrides the outcome of the settings check, so with both failing the user is
            // told to wait.
            if (generation.busyOnLocked(pad))
                result = juce::Result::fail("Wait for generation to finish before editing pad settings.");
            if (result.failed())
            {
                session.setStatusLocked(result.getErrorMessage(), StatusKind::error);
                return;
            }

            // The edit is made on a copy, field by field, so whatever is not listed below stays as
            // the pad has it, its layers included. A new pad setting has to be added to this list
            // to be saved.
            auto edited = session.kitLocked();
            auto& target = edited.pads[(size_t)pad];
            target.title = settings.title;
            target.prompt = settings.prompt;
            target.trackType = settings.trackType;
            target.note = settings.note;
            target.seconds = settings.seconds;
            target.monophonic = settings.monophonic;
            target.gainDb = settings.gainDb;
            target.pan = settings.pan;
            target.mute = settings.mute;
            target.solo = settings.solo;
            target.attackMs = settings.attackMs;
            target.reverse = settings.reverse;
            target.chokeGroup = settings.chokeGroup;
            target.velocity = settings.velocity;
            target.output = settings.output;

            // A refusal returns before the copy is committed, so the session keeps its old
            // settings.
            if (auto published = engine.publish(edited); published.failed())
            {
                session.setStatusLocked(published.getErrorMessage(), StatusKind::error);
                return;
            }
            session.kitLocked() = std::move(edited);
            session.setStatusLocked("Pad settings saved.", StatusKind::success);
            session.changedLocked();
            session.notifyHost();
        });
}

void KitLibrary::importOntoEmptyPads(const std::vector<juce::File>& files, int pad)
{
    // A single file needs a valid pad to land on. With several files `pad` is not used and the
    // search starts at the first pad.
    if (files.empty() || (files.size() == 1 && (pad < 0 || pad >= numPads)))
        return;
    worker.enqueue(
        [this, files, pad]
        {
            juce::StringArray refused;
            int loaded = 0;
            juce::String lastError;
            // Each file is committed before the next one looks for a pad, so the next sees that
            // pad as filled. With pads 1 and 3 free and three good files, the first goes to pad 1,
            // the second to pad 3, and the third is refused because no pad is left.
            for (const auto& file : files)
            {
                ImportedSample imported;
                auto result = importAudioFile(file, imported);
                int target = -1;
                Kit edited;
                if (result.wasOk())
                {
                    const velto::MutexLock lock(session.mutex());
                    target = emptyPadLocked(files.size() == 1 ? pad : 0, files.size() == 1);
                    if (target < 0)
                    {
                        result = juce::Result::fail("No empty pad is left for it.");
                    }
                    else
                    {
                        edited = session.kitLocked();
                        // The sample is placed on a copy of the kit, so the pad check and the
                        // growth check can refuse it before the engine or the session has seen it.
                        edited.pads[(size_t)target] = padWithImport(edited.pads[(size_t)target], imported);
                        result = session.checkPadLocked(target, edited.pads[(size_t)target]);
                        if (result.wasOk())
                            result = checkKitGrowth(session.kitLocked(), edited);
                    }
                }
                // Decoding the sound for the engine is the slow part, so it runs without the lock, as a pad's
                // save does. Only the worker changes the kit's samples, so the pad is still empty when the
                // outcome is committed; an editor opened on it meanwhile reads its sample on the worker after
                // this job.
                if (result.wasOk())
                    result = engine.publish(edited);
                // A refused file does not stop the rest. Its name is kept for the status, but of
                // several errors only the last is shown.
                if (result.failed())
                {
                    refused.add(file.getFileName());
                    lastError = result.getErrorMessage();
                    continue;
                }
                const velto::MutexLock lock(session.mutex());
                // Only the one pad is moved over, not the whole copy. The lock was released while
                // the engine decoded, and `hostState` may have written newer mix values into the
                // kit meanwhile; the full copy would undo them.
                session.kitLocked().pads[(size_t)target] = std::move(edited.pads[(size_t)target]);
                ++loaded;
                session.changedLocked();
                session.notifyHost();
            }

            const velto::MutexLock lock(session.mutex());
            if (files.size() == 1)
            {
                // A single file can only land on the pad it was dropped on, so `pad` names the
                // right one; it counts from 0, and index 0 reads "pad 1".
                if (loaded == 1)
                    session.setStatusLocked("Loaded " + files.front().getFileName() + " onto pad " +
                                                juce::String(pad + 1) + ".",
                                            StatusKind::success);
                else
                    session.setStatusLocked(lastError, StatusKind::error);
                return;
            }
            auto message = "Loaded " + juce::String(loaded) + (loaded == 1 ? " file." : " files.");
            // Some refusals make the outcome a warning, for example "Loaded 2 files. Refused:
            // c.wav (No empty pad is left for it.)".
            if (!refused.isEmpty())
                message << " Refused: " << refused.joinIntoString(", ") << " (" << lastError << ")";
            session.setStatusLocked(message, refused.isEmpty() ? StatusKind::success : StatusKind::warning);
        });
}

// Gathers which pads are filled, being edited or being generated for, and leaves the choice to
// `freePadForDrop`. The caller treats a negative result as no pad. The lock must be held, as all
// three can change without it.
int KitLibrary::emptyPadLocked(int from, bool onlyThatPad) const
{
    const auto& kit = session.kitLocked();
    const auto& draft = drafts.openLocked();
    DropPads pads;
    for (int index = 0; index < numPads; ++index)
        pads.populated[(size_t)index] = !kit.pads[(size_t)index].isEmpty();
    pads.draftId = draft.id;
    pads.draftPad = draft.pad;
    for (int index = 0; index < numPads; ++index)
        pads.generating[(size_t)index] = generation.busyOnLocked(index);
    return freePadForDrop(pads, from, onlyThatPad);
}

//==============================================================================
// Host state

juce::MemoryBlock KitLibrary::hostState()
{
    // The copy shares the WAV bytes, so only the encoding (up to the largest kit) runs without the lock.
    Kit copy;
    juce::File file;
    {
        const velto::MutexLock lock(session.mutex());
        // A reference, not a copy: the live mix is written into the session's own kit as well, so
        // that kit catches up with the parameters each time the host asks for its state.
        auto& kit = session.kitLocked();
        kit.gainDb = mix.masterGainDb();
        mix.snapshot(kit);
        copy = kit;
        file = session.presetFileLocked();
    }
    return encodeKit(copy, file);
}

void KitLibrary::restoreHostState(const void* data, int size)
{
    // Refused before anything is queued, so the current kit stays and the call returns without
    // waiting for the worker.
    if (size < 1 || (size_t)size > limits::maxKitBytes)
    {
        session.setStatus("Invalid session state size.", StatusKind::error);
        return;
    }

    // The host's bytes are read in place: this call blocks until the job below has run, so they outlive it
    // and a maximal state is not copied once more.
    const auto* bytes = data;
    const auto length = (size_t)size;
    worker.enqueue(
        [this, bytes, length]
        {
            Kit restored;
            juce::File restoredPreset;
            auto result = decodeKit(bytes, length, restored, &restoredPreset);
            // The state names its preset file too, so the restored session is tied to the same
            // preset as before.
            if (result.wasOk())
                result = apply(std::move(restored), restoredPreset);
            if (result.failed())
            {
                session.setStatus(result.getErrorMessage(), StatusKind::error);
                return;
            }
            generation.resume(); // a generation paid for before the project was closed is collected
        });
    // The host expects the state to be in place when this call returns; a result download under way must not
    // hold it up (the poll is repeated afterwards if the state is refused).
    generation.flushWorkerForHost();
}

//==============================================================================
// Saved presets' samples

juce::Result KitLibrary::listSamples(const juce::File& file, PresetSamples& listing)
{
    Kit saved;
    if (auto read = readSavedKit(file, saved); read.failed())
        return read;

    // The full path serves as the preset's id.
    listing.presetId = file.getFullPathName();
    listing.title = saved.title;
    listing.description = saved.description;
    for (int index = 0; index < numPads; ++index)
    {
        const auto& pad = saved.pads[(size_t)index];
        // Empty pads are left out, so `index` is the pad's number and not the place in the list:
        // with pads 0 and 3 filled, the second entry has index 3.
        if (pad.isEmpty())
            continue;
        const auto& layer = pad.sound();
        const auto reader = openWav(layer.wav);
        // One unreadable sample fails the whole listing, which may already hold entries from
        // earlier pads.
        if (reader == nullptr)
            return juce::Result::fail("Could not read a stored sample.");

        // An end of 0 means the sample runs to its last frame. For 48000 frames at 48000 Hz,
        // trimmed to start at 12000 with end 0, the duration is (48000 - 12000) / 48000 = 0.75 s.
        const auto end = layer.trimEndFrame == 0 ? reader->lengthInSamples : layer.trimEndFrame;
        PresetSample sample;
        sample.index = index;
        sample.title = pad.title.isEmpty() ? "Sample " + juce::String(index + 1) : pad.title;
        sample.prompt = pad.prompt;
        sample.note = pad.note;
        sample.duration = (double)(end - layer.trimStartFrame) / reader->sampleRate;
        sample.channels = (int)reader->numChannels;
        // `exportPresetSample` compares this id with the stored pad's, to notice that the file
        // changed after it was listed.
        sample.exportId = sampleExportId(pad);
        listing.samples.push_back(std::move(sample));
    }
    return juce::Result::ok();
}

void KitLibrary::readPresetSamples(const juce::File& file, Done<PresetSamples> callback)
{
    worker.enqueue(
        [file, callback]
        {
            PresetSamples listing;
            const auto listed = listSamples(file, listing);
            // A failed listing can be half filled, so an empty one is handed on in its place.
            callback(listed, listed.wasOk() ? listing : PresetSamples());
        });
}

void KitLibrary::exportPresetSample(const juce::File& file, int pad, const juce::String& exportId,
                                    std::shared_ptr<std::atomic<bool>> cancelled, ExportCallback callback)
{
    const auto exportsFolder = storage.exportsFolder();
    // The capture copies the objects behind the reference parameters, so the job does not depend
    // on the caller's file or id still existing.
    worker.enqueue(
        [=]
        {
            const auto isCancelled = [&] { return cancelled != nullptr && cancelled->load(); };
            // A cancelled export is reported as success with an empty file, so a receiver has to
            // check the file as well as the result.
            if (isCancelled())
                return callback(juce::Result::ok(), {});
            // Tested before `pad` is used as an index below.
            if (pad < 0 || pad >= numPads)
                return callback(juce::Result::fail("Invalid sample."), {});

            Kit saved;
            auto result = readSavedKit(file, saved);
            const auto& stored = saved.pads[(size_t)pad];
            // After a failed read the pad is not compared, so the reader's own message is kept
            // instead of the one about a changed sample.
            if (result.wasOk() && (stored.isEmpty() || sampleExportId(stored) != exportId))
                result =
                    juce::Result::fail("This saved sample has changed. Refresh the samples and drag again.");
            // Asked again because reading the preset takes time, and before the failure is looked
            // at, so a cancelled export does not end in an error message.
            if (isCancelled())
                return callback(juce::Result::ok(), {});
            if (result.failed())
                return callback(result, {});

            juce::File exported;
            // The flag goes along as a plain pointer, null when none was given; the shared pointer
            // held by the job keeps it alive during the call.
            result = exportSample(stored, exportsFolder, exported, cancelled.get());
            callback(result, result.wasOk() ? exported : juce::File());
        });
}

void KitLibrary::readPresetPad(const juce::File& file, int pad, Done<Pad> done)
{
    worker.enqueue(
        [file, pad, done]
        {
            Kit saved;
            auto result =
                pad >= 0 && pad < numPads ? readSavedKit(file, saved) : juce::Result::fail("Invalid sample.");
            // A bad `pad` has already made the result a failure, so the index is in range whenever
            // this test or the next line reaches the kit.
            if (result.wasOk() && saved.pads[(size_t)pad].isEmpty())
                result =
                    juce::Result::fail("This saved sample has changed. Refresh the samples and try again.");
            done(result, result.wasOk() ? saved.pads[(size_t)pad] : Pad());
        });
}

//==============================================================================
// Export and outtakes folders

void KitLibrary::openOuttakesFolder(FolderReady ready)
{
    worker.enqueue(
        [this, ready = std::move(ready)]
        { prepareFolder(storage.outtakesFolder(), "Could not open the outtakes folder.", ready); });
}

void KitLibrary::openExportsFolder(FolderReady ready)
{
    worker.enqueue([this, ready = std::move(ready)]
                   { prepareFolder(storage.exportsFolder(), "Could not open the exports folder.", ready); });
}

void KitLibrary::prepareFolder(const juce::File& folder, const juce::String& failure, FolderReady ready)
{
    // An existing folder counts as made, so opening it again succeeds.
    const bool made = folder.createDirectory().wasOk();
    if (!made)
        session.setStatus(failure, StatusKind::error);
    // This runs on the worker, so the callback is posted to the message thread. The posted
    // function holds copies and not `this`, so it does not need this object when its turn comes.
    if (ready)
        juce::MessageManager::callAsync(
            [ready, folder, made, failure] {
                ready(made ? juce::Result::ok() : juce::Result::fail(failure), made ? folder : juce::File());
            });
}

KitLibrary::ExportStorage KitLibrary::measureExports(const juce::File& folder)
{
    ExportStorage measured;
    // A folder that does not exist yet measures as no files and 0 bytes.
    if (folder.isDirectory())
    {
        for (const auto& entry : juce::RangedDirectoryIterator(folder, true, "*", juce::File::findFiles,
                                                               juce::File::FollowSymlinks::no))
        {
            // Not following links keeps the walk out of linked folders, but a link can still turn
            // up as an entry, so it is skipped here.
            if (entry.getFile().isSymbolicLink())
                continue;
            ++measured.files;
            measured.bytes += entry.getFileSize();
        }
    }
    return measured;
}

void KitLibrary::readExportStorage(std::function<void(const ExportStorage&)> callback)
{
    const auto folder = storage.exportsFolder();
    // The callback runs on the worker; a receiver that updates the interface has to move to the
    // message thread itself.
    worker.enqueue([folder, callback] { callback(measureExports(folder)); });
}

void KitLibrary::clearExports(Done<> callback)
{
    const auto folder = storage.exportsFolder();
    worker.enqueue(
        [folder, callback]
        {
            // A folder that was never made counts as cleared. The folder goes with its contents,
            // and `openExportsFolder` makes it again; `false` means links are removed without
            // deleting what they point to.
            const bool cleared = !folder.exists() || folder.deleteRecursively(false);
            callback(cleared ? juce::Result::ok()
                             : juce::Result::fail("Could not clear the exports folder."));
        });
}

} // namespace velto
