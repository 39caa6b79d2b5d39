#pragma once

#include "storage/HydrogenKit.h"

// Hydrogen drumkit archives (`.h2drumkit`: a tar, usually gzip-compressed) read through libarchive in memory,
// never unpacked onto the disk; the kit's drumkit.xml in them goes to readHydrogenXml. readHydrogenArchive,
// declared with the other readers of Hydrogen drumkits, is this unit's too.

namespace velto
{

// The archive file `archiveFile`, within the default HydrogenArchiveLimits.
juce::Result readHydrogenArchiveFile(const juce::File& archiveFile, ForeignKit& kit);

} // namespace velto
