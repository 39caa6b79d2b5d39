#pragma once

#include <juce_core/juce_core.h>

namespace velto
{

// The folders the file dialogs last chose from, one for the user's audio files and one for kits, kept across
// sessions in "DialogFolders.xml" in the data folder (replaced in one step). A missing, unreadable or foreign
// file, and folders that are no absolute paths, read as none.
struct DialogFolders
{
    juce::File audio, kits;

    static juce::File fileIn(const juce::File& dataFolder)
    {
        return dataFolder.getChildFile("DialogFolders.xml");
    }
    static DialogFolders read(const juce::File& dataFolder);
    juce::Result write(const juce::File& dataFolder) const;

    // Where a dialog opens: `remembered` while it is a folder, else the first of `fallbacks` that is one,
    // else the home folder.
    static juce::File startFolder(const juce::File& remembered, std::initializer_list<juce::File> fallbacks);
};

} // namespace velto
