/*
 * Reads a tar archive wholly into memory and hands its drumkit.xml to readHydrogenXml, answering
 * each sample lookup from the same members in memory. The two entry points, one for bytes and one
 * for a file, differ only in how they open libarchive; both go on in readArchive. That collects
 * the members within the limits first, then picks the kit's folder, then reads the XML, since
 * samples may come before or after the XML in the archive.
 */
#include "storage/HydrogenArchive.h"

#include <archive.h>
#include <archive_entry.h>

#include <limits>
#include <map>
#include <memory>
#include <vector>

namespace velto
{

namespace
{
// The members of an archive by their path, read into memory within the limits.
struct ArchiveMembers
{
    // Shared ownership lets a layer keep its sample after this map is gone, and layers that name
    // the same sample hold one copy.
    std::map<juce::String, std::shared_ptr<const juce::MemoryBlock>> files;
    // Paths of members over the size limit for one member, kept without their bytes so that a
    // sample can be reported as too large instead of missing.
    juce::StringArray tooLarge;
};

struct ArchiveDeleter
{
    void operator()(archive* a) const { archive_read_free(a); }
};

using ArchiveReader = std::unique_ptr<archive, ArchiveDeleter>;

// A tar reader with only the filters libarchive runs itself: never an outside program.
ArchiveReader newArchiveReader()
{
    ArchiveReader a(archive_read_new());
    if (a != nullptr)
    {
        archive_read_support_filter_gzip(a.get());
        archive_read_support_filter_bzip2(a.get());
        archive_read_support_filter_xz(a.get());
        archive_read_support_filter_zstd(a.get());
        archive_read_support_format_tar(a.get());
    }
    return a;
}

// Opening reads the start of the archive: bytes that are no compressed stream and no tar are no kit, a
// compressed stream that does not unpack to a tar is a damaged one.
juce::Result openFailure(archive* a)
{
    // libarchive counts the raw input as a filter of its own, so 1 means that no compression was
    // recognised; gzip around something else gives 2.
    return juce::Result::fail(archive_filter_count(a) == 1 ? hydrogenMessages::noKit
                                                           : hydrogenMessages::damagedArchive);
}

// Fills members from the archive's entries in order. On failure they may be half filled, and
// readArchive drops them.
juce::Result readMembers(archive* a, const HydrogenArchiveLimits& limits, ArchiveMembers& members)
{
    size_t total = 0;
    int entries = 0;
    std::vector<char> chunk(64 * 1024);
    for (;;)
    {
        archive_entry* entry = nullptr;
        const int status = archive_read_next_header(a, &entry);
        if (status == ARCHIVE_EOF)
            break;
        // Status codes fall as they get worse, so a warning, which still delivers its entry,
        // passes and anything below it ends the read. Entries of every kind count towards the
        // limit, folders and links too.
        if (status < ARCHIVE_WARN || ++entries > limits.maxEntries)
            return juce::Result::fail(status < ARCHIVE_WARN ? hydrogenMessages::damagedArchive
                                                            : hydrogenMessages::tooLargeArchive);
        // The UTF-8 form is null when the stored name does not convert; the raw name is tried
        // then.
        const char* path = archive_entry_pathname_utf8(entry);
        if (path == nullptr)
            path = archive_entry_pathname(entry);
        const auto name = path == nullptr ? juce::String() : kitRelativePath(juce::String::fromUTF8(path));
        const bool keep = archive_entry_filetype(entry) == AE_IFREG && name.isNotEmpty();

        // Every member is read through, kept or not, so what the archive unpacks to is counted as it comes.
        juce::MemoryBlock bytes;
        bool fits = true;
        for (;;)
        {
            const auto got = archive_read_data(a, chunk.data(), chunk.size());
            if (got < 0)
                return juce::Result::fail(hydrogenMessages::damagedArchive);
            if (got == 0)
                break;
            // Added up over all members and checked after each chunk, so a small archive that
            // unpacks to a huge one is stopped at most 64 KB past the limit.
            total += (size_t)got;
            if (total > limits.maxTotalBytes)
                return juce::Result::fail(hydrogenMessages::tooLargeArchive);
            if (keep && fits)
            {
                if (bytes.getSize() + (size_t)got > limits.maxMemberBytes)
                {
                    // The bytes held so far are let go at once, but the loop goes on so that the
                    // rest still counts towards the total.
                    fits = false;
                    bytes.reset();
                }
                else
                {
                    bytes.append(chunk.data(), (size_t)got);
                }
            }
        }
        if (!keep)
            continue;
        if (!fits)
        {
            members.tooLarge.add(name);
            continue;
        }
        // A later member with the same checked path replaces the earlier one; "./Kit/a.wav" and
        // "Kit/a.wav" are the same path here.
        members.files[name] = std::make_shared<const juce::MemoryBlock>(std::move(bytes));
    }
    return juce::Result::ok();
}

juce::Result readArchive(archive* a, ForeignKit& kit, const HydrogenArchiveLimits& limits)
{
    ArchiveMembers members;
    if (const auto read = readMembers(a, limits, members); read.failed())
        return read;

    // The kit's folder is the one of the shallowest drumkit.xml (archives hold the kit's own folder).
    juce::String xmlPath;
    // Depth is the number of path parts: "drumkit.xml" has 1, "Kit/drumkit.xml" 2. "A/drumkit.xml"
    // and "B/drumkit.xml" tie, but a "drumkit.xml" beside them clears the tie and wins.
    int depth = std::numeric_limits<int>::max();
    bool tie = false;
    const auto consider = [&](const juce::String& path)
    {
        if (path != "drumkit.xml" && !path.endsWith("/drumkit.xml"))
            return;
        const int d = juce::StringArray::fromTokens(path, "/", "").size();
        if (d < depth)
        {
            depth = d;
            xmlPath = path;
            tie = false;
        }
        else if (d == depth)
        {
            tie = true;
        }
    };
    for (const auto& member : members.files)
        consider(member.first);
    // Oversized members take part as well, so a huge drumkit.xml is reported as too large and not
    // as absent.
    for (const auto& name : members.tooLarge)
        consider(name);
    if (xmlPath.isEmpty())
        return juce::Result::fail(hydrogenMessages::noKit);
    if (tie)
        return juce::Result::fail(hydrogenMessages::severalKits);
    const auto xml = members.files.find(xmlPath);
    // A path found only among the oversized members is not in the map; one that is there must
    // still keep to the smaller limit for text.
    if (xml == members.files.end() || xml->second->getSize() > foreignLimits::maxTextBytes)
        return juce::Result::fail(hydrogenMessages::tooLargeXml);

    // The slash is kept: "Kit/drumkit.xml" gives "Kit/", and a layer's "kick.wav" is looked up as
    // "Kit/kick.wav".
    const auto prefix =
        xmlPath.containsChar('/') ? xmlPath.upToLastOccurrenceOf("/", true, false) : juce::String();
    return readHydrogenXml(
        xml->second->getData(), xml->second->getSize(),
        [&](ForeignLayer& layer) -> juce::String
        {
            const auto path = prefix + layer.location;
            if (const auto found = members.files.find(path); found != members.files.end())
            {
                layer.bytes = found->second;
                return {};
            }
            // Both texts are ends of a sentence that readInstrument begins with the sample's and
            // the instrument's name.
            return members.tooLarge.contains(path) ? "is larger than 64 MB" : "is missing";
        },
        kit);
}
} // namespace

juce::Result readHydrogenArchive(const void* data, size_t size, ForeignKit& kit,
                                 const HydrogenArchiveLimits& limits)
{
    const auto a = newArchiveReader();
    if (a == nullptr)
        return juce::Result::fail(hydrogenMessages::damagedArchive);
    // libarchive reads from the caller's buffer in place, so the buffer has to stay until the
    // reader is gone, which is when this function returns.
    if (archive_read_open_memory(a.get(), data, size) != ARCHIVE_OK)
        return openFailure(a.get());
    return readArchive(a.get(), kit, limits);
}

juce::Result readHydrogenArchiveFile(const juce::File& archiveFile, ForeignKit& kit)
{
    HydrogenArchiveLimits limits;
    // A compressed archive is read whole; the file's own size is bounded like what it unpacks to.
    if ((size_t)archiveFile.getSize() > limits.maxTotalBytes)
        return juce::Result::fail(hydrogenMessages::tooLargeArchive);
    const auto a = newArchiveReader();
    if (a == nullptr)
        return juce::Result::fail(hydrogenMessages::damagedArchive);
    if (archive_read_open_filename(a.get(), archiveFile.getFullPathName().toRawUTF8(), 64 * 1024) !=
        ARCHIVE_OK)
        return openFailure(a.get());
    return readArchive(a.get(), kit, limits);
}

} // namespace velto
