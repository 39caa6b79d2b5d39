/*
 * Moves kits in and out as jobs on the worker. Listing and importing both read the file into a
 * `ForeignKit`; a listing hands its instruments to the callback, an import turns the picked ones
 * into a kit that `KitLibrary::apply` makes current. The two read the file separately, so picks
 * are indices into a file that may have changed in between. Export copies the current kit under
 * the session's lock and writes the copy after releasing it.
 */
#include "processor/KitExchange.h"

#include "storage/KitExport.h"
#include "storage/KitImport.h"

namespace velto
{

namespace
{
// How many things not carried over the status line names before it counts the rest.
constexpr int namedInStatus = 6;
} // namespace

KitExchange::KitExchange(SessionState& sessionToUse, KitLibrary& libraryToUse, Worker& workerToUse)
    : session(sessionToUse), library(libraryToUse), worker(workerToUse)
{
}

void KitExchange::list(const juce::File& file, Done<Listing> done)
{
    worker.enqueue(
        [file, done = std::move(done)]
        {
            ForeignKit foreign;
            Listing listing;
            const auto read = readForeignKit(file, foreign);
            if (read.wasOk())
            {
                listing.title = foreign.title;
                // The index is the instrument's position in the file, the same number `import`
                // takes in `picks`.
                for (int i = 0; i < (int)foreign.instruments.size(); ++i)
                    listing.instruments.push_back({i, foreign.instruments[(size_t)i].name,
                                                   instrumentNote(foreign, i),
                                                   (int)foreign.instruments[(size_t)i].layers.size()});
                listing.picks = defaultPicks(foreign);
            }
            // After a failed read the listing goes out empty, so the callback has to look at the
            // result first.
            done(read, listing);
        });
}

juce::String KitExchange::importStatus(const juce::String& title, int pads, int layers,
                                       const juce::StringArray& reported)
{
    auto message = "Imported \"" + title + "\": " + juce::String(pads) + (pads == 1 ? " pad, " : " pads, ") +
                   juce::String(layers) + (layers == 1 ? " layer." : " layers.");
    if (reported.isEmpty())
        return message;
    message << " Not carried over:";
    for (int i = 0; i < reported.size() && i < namedInStatus; ++i)
        message << " " << reported[i];
    // With eight things reported, six are named and the line ends in "And 2 more."; with exactly
    // six nothing is counted.
    if (reported.size() > namedInStatus)
        message << " And " << (reported.size() - namedInStatus) << " more.";
    return message;
}

void KitExchange::import(const juce::File& file, std::vector<int> picks)
{
    session.setStatus("Importing " + file.getFileName() + "…", StatusKind::loading);
    worker.enqueue(
        [this, file, picks = std::move(picks)]
        {
            ForeignKit foreign;
            KitImport made;
            auto result = readForeignKit(file, foreign);
            // Each step runs only if the one before succeeded, so the first error is the one the
            // status shows.
            if (result.wasOk())
                result = importForeignKit(foreign, picks.empty() ? defaultPicks(foreign) : picks, made);
            // The current kit is replaced only by a complete import, in the one step that loads any kit.
            if (result.wasOk())
                result = library.apply(made.kit, {});
            if (result.failed())
            {
                session.setStatus(file.getFileName() + ": " + result.getErrorMessage(), StatusKind::error);
                return;
            }
            // Set after `apply`, which clears the status line when it succeeds.
            session.setStatus(importStatus(made.kit.title, made.padsWithSound, made.layers, made.reported),
                              made.reported.isEmpty() ? StatusKind::success : StatusKind::warning);
        });
}

void KitExchange::exportTo(const juce::File& folder, Format format)
{
    worker.enqueue(
        [this, folder, format]
        {
            Kit kit;
            {
                // The lock covers the copy alone; encoding and writing would otherwise hold up
                // whoever needs the session.
                const velto::MutexLock lock(session.mutex());
                kit = session.kitLocked();
            }
            const auto file =
                folder.getChildFile(kitExportFileName(kit, format == Format::sfz ? ".sfz" : ".h2drumkit"));
            const auto result =
                format == Format::sfz ? exportSfzKit(kit, file) : exportHydrogenKit(kit, file);
            if (result.failed())
                session.setStatus(result.getErrorMessage(), StatusKind::error);
            else
                session.setStatus("Exported the kit to " + file.getFileName() + ".", StatusKind::success);
        });
}

} // namespace velto
