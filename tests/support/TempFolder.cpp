/*
 * Ties a scratch folder's life to an object, with a random UUID in the name preventing clashes.
 */
#include "TempFolder.h"

namespace velto::test
{

TempFolder::TempFolder(const juce::String& prefix)
    : dir(juce::File::getSpecialLocation(juce::File::tempDirectory)
              .getChildFile(prefix + juce::Uuid().toString()))
{
    dir.createDirectory();
}

TempFolder::~TempFolder()
{
    dir.deleteRecursively();
}

} // namespace velto::test
