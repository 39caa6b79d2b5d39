#pragma once

#include "model/Done.h"
#include "processor/KitLibrary.h"
#include "processor/SessionState.h"
#include "services/Worker.h"

#include <juce_core/juce_core.h>

#include <functional>
#include <vector>

namespace velto
{

// Kits in from other samplers and out to them, on the worker: a Hydrogen drumkit or an SFZ file listed for
// the user's choice of instruments, then imported as the current kit (nothing of the current kit changes
// until the import is complete), and the current kit exported as an SFZ file or a Hydrogen drumkit. Each
// outcome is reported in the status line, what did not come over by name.
class KitExchange
{
public:
    KitExchange(SessionState& session, KitLibrary& library, Worker& worker);

    KitExchange(const KitExchange&) = delete;
    KitExchange& operator=(const KitExchange&) = delete;

    struct Instrument
    {
        int index = 0; // in the kit's order
        juce::String name;
        int note = 36;
        int layers = 0;
    };
    struct Listing
    {
        juce::String title;
        std::vector<Instrument> instruments;
        std::vector<int> picks; // the default choice for the pads
    };
    // The kit's instruments; `done` runs on the worker with the listing, or the reader's refusal.
    void list(const juce::File& file, Done<Listing> done);

    // Imports `picks` (at most eight instrument indices, pad 1 first; none takes the default choice).
    void import(const juce::File& file, std::vector<int> picks);

    // Writes the current kit into `folder` as `<Kit title>.sfz` beside `samples/`, or `<Kit
    // title>.h2drumkit`.
    enum class Format
    {
        sfz,
        hydrogen
    };
    void exportTo(const juce::File& folder, Format format);

    // The status line of an import: how much came over, then each thing that did not, by name.
    static juce::String importStatus(const juce::String& title, int pads, int layers,
                                     const juce::StringArray& reported);

private:
    SessionState& session;
    KitLibrary& library;
    Worker& worker;
};

} // namespace velto
