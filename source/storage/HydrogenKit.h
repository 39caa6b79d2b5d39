#pragma once

#include "storage/ForeignKit.h"

#include <functional>

// Hydrogen drumkits read into a ForeignKit: a folder holding `drumkit.xml`, or a `.h2drumkit` archive (a tar,
// usually gzip-compressed) read by libarchive in memory, never unpacked onto the disk. Every format
// generation of the kits Debian ships: the oldest with one `<filename>` on the instrument, layers directly
// under the instrument, and the `instrumentComponent` layers of Hydrogen 0.9.7 to 1.2, with or without the
// XML namespace. drumkit.xml is read by libxml2 without a document type, so no entity is ever expanded.

namespace velto
{

namespace hydrogenMessages
{
extern const char* const noKit;          // neither a folder with drumkit.xml nor an archive holding one
extern const char* const tooLargeXml;    // drumkit.xml above foreignLimits::maxTextBytes
extern const char* const notXml;         // drumkit.xml is not well-formed
extern const char* const documentType;   // drumkit.xml declares a document type
extern const char* const notDrumkit;     // its root element is not drumkit_info
extern const char* const noInstrument;   // nothing in the kit can be played
extern const char* const damagedArchive; // libarchive could not read the archive through
extern const char* const tooLargeArchive;
extern const char* const severalKits; // more than one drumkit.xml at the shallowest depth
} // namespace hydrogenMessages

// The bounds of reading an archive: its member files are held in memory until drumkit.xml says which the kit
// uses.
struct HydrogenArchiveLimits
{
    size_t maxMemberBytes = (size_t)64 * 1024 * 1024; // a larger sample is reported and left out
    size_t maxTotalBytes = (size_t)512 * 1024 * 1024; // everything the archive unpacks to; more fails
    int maxEntries = 10000;
};

// A folder holding drumkit.xml (or drumkit.xml itself), or an archive. On failure `kit` is left as it was.
juce::Result readHydrogenKit(const juce::File& folderOrArchive, ForeignKit& kit);

// An archive already in memory.
juce::Result readHydrogenArchive(const void* data, size_t size, ForeignKit& kit,
                                 const HydrogenArchiveLimits& limits = {});

// drumkit.xml alone. `findSample` is given each layer with its checked `location` and fills in where the
// sample is (`file` or `bytes`), or returns why it cannot ("is missing"), which the report names.
using HydrogenSampleFinder = std::function<juce::String(ForeignLayer&)>;
juce::Result readHydrogenXml(const void* data, size_t size, const HydrogenSampleFinder& findSample,
                             ForeignKit& kit);

} // namespace velto
