#pragma once

#include <juce_core/juce_core.h>
#include <juce_data_structures/juce_data_structures.h>

namespace velto
{

// The per-user data folder with the retention setting ("Settings.xml"), the one-time product tour claim
// ("ProductTour.xml") and the retained generated WAVs ("Outtakes"). Not thread-safe: one owner calls it from
// one thread at a time; other instances and processes are kept apart by named inter-process locks.
class GenerationStorage
{
public:
    // `settingsLockTimeoutMs` bounds the wait for another process holding the settings lock.
    explicit GenerationStorage(const juce::File& directory, int settingsLockTimeoutMs = 2000);

    // $XDG_DATA_HOME/Velto Rivo, or ~/.local/share/Velto Rivo when XDG_DATA_HOME is unset or not absolute.
    static juce::File defaultDirectory();

    juce::File outtakesFolder() const { return directory.getChildFile("Outtakes"); }
    juce::File exportsFolder() const { return directory.getChildFile("Exports"); }

    // Properties-file options of both settings files: saved only explicitly, case-sensitive keys, XML, with
    // `lock` as the process lock.
    juce::PropertiesFile::Options options();

    // On success `keep` receives the stored choice (true when none is stored).
    juce::Result readPreference(bool& keep);
    juce::Result savePreference(bool keep);

    // True for the first caller ever (per data folder), false afterwards and on any failure; never waits for
    // another process.
    bool claimProductTour();

    // Writes `wav` as a new file in "Outtakes" unless `retained` already names a file; on success `retained`
    // names the new file.
    juce::Result retain(const juce::MemoryBlock& wav, juce::File& retained);

    const juce::File directory;
    juce::InterProcessLock lock{"com.tolvimar.veltopads.settings"};

private:
    juce::File settingsFile() const { return directory.getChildFile("Settings.xml"); }

    const int settingsLockTimeoutMs;

    JUCE_DECLARE_NON_COPYABLE(GenerationStorage)
};

} // namespace velto
