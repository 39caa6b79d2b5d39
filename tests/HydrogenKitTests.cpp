/*
 * Checks the Hydrogen kit reader against real kits installed on the machine and against small kits
 * built in memory. The installed kits are read a second time by a separate, simpler parser, and
 * the two readings are compared layer by layer. The synthetic cases enter lower down, as archive
 * bytes or bare XML, so that limits, refusals and odd settings can be reached without a kit that
 * has them. Each read fills a ForeignKit passed by reference and returns a result; the tests check
 * both, along with the list of lines in which the reader reports what it left out. The tests on
 * installed kits need those kits at the fixed path.
 */
#include "TempFolder.h"

#include "storage/HydrogenKit.h"

#include <archive.h>
#include <archive_entry.h>

#include <gtest/gtest.h>

#include <cmath>
#include <utility>
#include <vector>

namespace
{
namespace messages = velto::hydrogenMessages;
using velto::ForeignKit;
using velto::LayerSelection;

// Debian's drumkits (hydrogen-drumkits and hydrogen-data), read in place and never written.
const juce::File debianKits("/usr/share/hydrogen/data/drumkits");

// The velocity range Hydrogen gives a layer: the MIDI velocities v with min <= v/127 <= max.
std::pair<int, int> midiRange(double min, double max)
{
    // The small tolerance absorbs rounding in decimals written to a file: a maximum of 0.503937
    // gives 63.999999, which floor alone would turn into 63 instead of 64. A minimum of 0 gives 0
    // and is raised to 1, since a note-on with velocity 0 means note off. A range between two
    // velocities comes back with the low end above the high: 0.3 to 0.3 gives 39 and 38.
    const int lo = juce::jlimit(1, 127, (int)std::ceil(min * 127.0 - 1.0e-4));
    const int hi = juce::jlimit(1, 127, (int)std::floor(max * 127.0 + 1.0e-4));
    return {lo, hi};
}

// What one instrument should look like after reading, reduced to the parts that can be worked out
// without the reader under test.
struct ExpectedInstrument
{
    juce::String name;
    // Inclusive low and high velocities, one pair per layer whose file exists, in the order of the
    // XML; the comparison goes by index.
    std::vector<std::pair<int, int>> ranges;
};

// An independent reading of drumkit.xml, by the framework's XML parser: the instruments with their layers
// in the form each generation of the format keeps them, each layer whose file is there.
std::vector<ExpectedInstrument> expectedInstruments(const juce::File& kit, juce::StringArray& missing)
{
    std::vector<ExpectedInstrument> expected;
    // An unparsable file gives an empty list, which then fails the comparison of instrument counts
    // if the reader found any.
    const auto xml = juce::XmlDocument::parse(kit.getChildFile("drumkit.xml"));
    if (xml == nullptr)
        return expected;
    const auto* list = xml->getChildByName("instrumentList");
    for (const auto* instrument : list->getChildWithTagNameIterator("instrument"))
    {
        ExpectedInstrument e;
        e.name = instrument->getChildElementAllSubText("name", {}).trim();
        // Takes the first component only, as the reader does, and falls back to the instrument
        // itself for kits that keep their layers directly under it. Both shapes then go through
        // the same loop.
        const auto* holder = instrument->getChildByName("instrumentComponent");
        if (holder == nullptr)
            holder = instrument;
        std::vector<std::pair<juce::String, std::pair<int, int>>> layers;
        for (const auto* layer : holder->getChildWithTagNameIterator("layer"))
        {
            // Reads a number from a child element, or takes the fallback if the element is absent.
            // With neither min nor max the fallbacks 0 and 1 span velocities 1 to 127.
            const auto number = [&](const char* tag, double fallback)
            {
                const auto* node = layer->getChildByName(tag);
                return node == nullptr ? fallback : node->getAllSubText().trim().getDoubleValue();
            };
            layers.push_back({layer->getChildElementAllSubText("filename", {}).trim(),
                              midiRange(number("min", 0.0), number("max", 1.0))});
        }
        // The form with a single sample names its file on the instrument and has no layer
        // elements, so it counts as one layer over the whole velocity range.
        if (layers.empty() && instrument->getChildByName("filename") != nullptr)
            layers.push_back({instrument->getChildElementAllSubText("filename", {}).trim(), {1, 127}});
        for (const auto& [file, range] : layers)
        {
            // A layer without its file adds no range, but its name goes to the caller once,
            // however many layers use it.
            if (kit.getChildFile(file).existsAsFile())
                e.ranges.push_back(range);
            else
                missing.addIfNotAlreadyThere(file);
        }
        // Instruments left with no playable layer are dropped here as in the reader; keeping them
        // would shift the indices of all that follow.
        if (!e.ranges.empty())
            expected.push_back(e);
    }
    return expected;
}

// Writes `files` (archive path, bytes) as a gzip-compressed tar.
void writeArchive(const juce::File& target,
                  const std::vector<std::pair<juce::String, juce::MemoryBlock>>& files)
{
    // Returns void because the fatal assertion below needs it. Such a failure leaves this helper
    // but not the calling test, which goes on with whatever file is there.
    auto* a = archive_write_new();
    // The filter and the format have to be chosen before the archive is opened.
    archive_write_add_filter_gzip(a);
    archive_write_set_format_pax_restricted(a);
    ASSERT_EQ(archive_write_open_filename(a, target.getFullPathName().toRawUTF8()), ARCHIVE_OK);
    for (const auto& [path, bytes] : files)
    {
        auto* entry = archive_entry_new();
        archive_entry_set_pathname(entry, path.toRawUTF8());
        // A tar header states the size of the data after it, so the size must be set before the
        // header is written.
        archive_entry_set_size(entry, (la_int64_t)bytes.getSize());
        archive_entry_set_filetype(entry, AE_IFREG);
        archive_entry_set_perm(entry, 0644);
        archive_write_header(a, entry);
        archive_write_data(a, bytes.getData(), bytes.getSize());
        archive_entry_free(entry);
    }
    // Closing writes the end of the archive and finishes the gzip stream; the file is not complete
    // until then.
    archive_write_close(a);
    archive_write_free(a);
}

// A kit folder's files as an archive holds them, under the kit's own folder.
std::vector<std::pair<juce::String, juce::MemoryBlock>> filesOf(const juce::File& kit)
{
    std::vector<std::pair<juce::String, juce::MemoryBlock>> files;
    // The search is recursive, and each path is made relative to the kit and put under the kit
    // folder's name: a file kick.wav in kit K becomes K/kick.wav.
    for (const auto& entry : juce::RangedDirectoryIterator(kit, true, "*", juce::File::findFiles))
    {
        juce::MemoryBlock bytes;
        entry.getFile().loadFileAsData(bytes);
        files.push_back({kit.getFileName() + "/" + entry.getFile().getRelativePathFrom(kit), bytes});
    }
    return files;
}

juce::MemoryBlock text(const juce::String& s)
{
    // The byte count leaves out the terminating null, so the block holds exactly the text, as a
    // file would.
    return juce::MemoryBlock(s.toRawUTF8(), s.getNumBytesAsUTF8());
}

// Returns the first instrument of that name, or null if there is none. The pointer leads into the
// kit's own vector, so it must not be used after the kit is read again or destroyed.
const velto::ForeignInstrument* instrumentNamed(const ForeignKit& kit, const juce::String& name)
{
    for (const auto& instrument : kit.instruments)
        if (instrument.name == name)
            return &instrument;
    return nullptr;
}

} // namespace

TEST(HydrogenKit, EveryDebianKitReadsAsItsDrumkitXmlSays)
{
    int kits = 0;
    for (const auto& entry :
         juce::RangedDirectoryIterator(debianKits, false, "*", juce::File::findDirectories))
    {
        const auto folder = entry.getFile();
        // Folders without a drumkit.xml are no kits and must not count towards the total checked
        // at the end.
        if (!folder.getChildFile("drumkit.xml").existsAsFile())
            continue;
        ++kits;
        SCOPED_TRACE(folder.getFileName().toStdString());
        juce::StringArray missing;
        const auto expected = expectedInstruments(folder, missing);
        ForeignKit kit;
        ASSERT_TRUE(velto::readHydrogenKit(folder, kit).wasOk());
        EXPECT_TRUE(kit.title.isNotEmpty());
        // Fatal, because the loop below indexes both lists by the same number.
        ASSERT_EQ(kit.instruments.size(), expected.size());
        for (size_t i = 0; i < expected.size(); ++i)
        {
            const auto& instrument = kit.instruments[i];
            EXPECT_EQ(instrument.name, expected[i].name);
            ASSERT_EQ(instrument.layers.size(), expected[i].ranges.size()) << instrument.name;
            for (size_t l = 0; l < expected[i].ranges.size(); ++l)
            {
                EXPECT_EQ(instrument.layers[l].loVelocity, expected[i].ranges[l].first) << instrument.name;
                EXPECT_EQ(instrument.layers[l].hiVelocity, expected[i].ranges[l].second) << instrument.name;
                EXPECT_TRUE(instrument.layers[l].file.existsAsFile());
                EXPECT_TRUE(instrument.layers[l].file.isAChildOf(folder));
            }
        }
        for (const auto& file : missing)
        {
            // Every file the independent reading found missing must also appear, in quotes, in a
            // report line that says so; a sample dropped silently fails here.
            bool named = false;
            for (const auto& line : kit.reported)
                named = named || (line.contains("\"" + file + "\"") && line.endsWith(" is missing."));
            EXPECT_TRUE(named) << file;
        }
        // Only the kit that lacks files reports missing ones.
        EXPECT_EQ(missing.isEmpty(), folder.getFileName() != "Millo_MultiLayered2");
    }
    // Without this count the test would pass on a machine where the folder is absent or empty, as
    // the loop would then not run at all.
    EXPECT_EQ(kits, 16);
}

TEST(HydrogenKit, MilloMultiLayered2ReportsItsTwoMissingFiles)
{
    ForeignKit kit;
    ASSERT_TRUE(velto::readHydrogenKit(debianKits.getChildFile("Millo_MultiLayered2"), kit).wasOk());
    EXPECT_TRUE(kit.reported.contains("Sample \"misc_Cowbell.flac\" of \"Cowbell\" is missing."));
    EXPECT_TRUE(kit.reported.contains("Instrument \"Cowbell\" has no sample to play."));
    EXPECT_TRUE(kit.reported.contains("Sample \"emptySample.flac\" of \"17\" is missing."));
    // With its sample gone, Cowbell has no layer left, so it must be absent from the kit and not
    // present with an empty layer list.
    EXPECT_EQ(instrumentNamed(kit, "Cowbell"), nullptr);
    // Collects the file name from between the first pair of quotes in each line about a missing
    // sample. Repeats are folded, so the comparison is on distinct names in the order they first
    // appear.
    juce::StringArray files;
    for (const auto& line : kit.reported)
        if (line.endsWith(" is missing."))
            files.addIfNotAlreadyThere(
                line.fromFirstOccurrenceOf("\"", false, false).upToFirstOccurrenceOf("\"", false, false));
    EXPECT_EQ(files, juce::StringArray({"misc_Cowbell.flac", "emptySample.flac"}));
}

TEST(HydrogenKit, InstrumentSettingsOfEachFormatGeneration)
{
    struct Case
    {
        const char* kit;
        const char* instrument;
        // An empty optional expects the reader to leave the note unset, which is different from
        // any note number.
        std::optional<int> note;
        double volume, gain, pan;
        std::vector<std::pair<int, int>> ranges;
        // Parallel to the ranges: entry i is the gain of the layer with range i, so both lists
        // need the same length.
        std::vector<double> gains;
        // 0 means that the instrument belongs to no choke group; the groups themselves count from
        // 1.
        int chokeGroup;
    };
    const std::vector<Case> cases = {
        // Components (Hydrogen 0.9.7 to 1.2), with the namespace.
        {"GMRockKit",
         "Kick",
         36,
         1.0,
         1.0,
         0.0,
         {{1, 25}, {26, 46}, {47, 92}, {93, 109}, {110, 127}},
         {1, 1, 1, 1, 1},
         0},
        {"TR808EmulationKit", "Clap", 39, 1.0, 1.0, 0.0, {{1, 127}}, {1}, 0},
        // Layers under the instrument, with the namespace; pan as two channel levels.
        {"ForzeeStereo",
         "Hi-Hat Open (Paiste Alpha Metal edge 14\")",
         46,
         1.0,
         0.5,
         -0.5,
         {{1, 31}, {32, 63}, {64, 95}, {96, 127}},
         {1.5, 1, 1, 1},
         0},
        // Layers under the instrument, without the namespace, and gaps between the ranges.
        {"Millo_MultiLayered2",
         "Kick",
         std::nullopt,
         0.98,
         1.0,
         0.0,
         {{1, 26}, {27, 58}, {60, 88}, {89, 100}, {102, 127}},
         {1.53, 1.47, 1, 1, 1},
         0},
        // One sample file on the instrument.
        {"HardElectro1", "Snare", std::nullopt, 0.88, 1.0, 0.0, {{1, 127}}, {1}, 0},
        // Mute group 0 is the kit's first choke group.
        {"VariBreaks", "VariBreaks Hat 1 Op", std::nullopt, 1.0, 1.0, 0.0, {{1, 127}}, {1}, 1},
    };
    // One row for each way the format has stored its settings. The gaps in the Millo_MultiLayered2
    // row are intended: velocities 59 and 101 belong to no layer, and the reader must not widen a
    // neighbour to cover them.
    for (const auto& c : cases)
    {
        SCOPED_TRACE(std::string(c.kit) + " " + c.instrument);
        ForeignKit kit;
        ASSERT_TRUE(velto::readHydrogenKit(debianKits.getChildFile(c.kit), kit).wasOk());
        const auto* instrument = instrumentNamed(kit, c.instrument);
        // Fatal, since the pointer is dereferenced from here on.
        ASSERT_NE(instrument, nullptr);
        EXPECT_EQ(instrument->note, c.note);
        EXPECT_NEAR(instrument->volume, c.volume, 1e-9);
        EXPECT_NEAR(instrument->gain, c.gain, 1e-9);
        EXPECT_NEAR(instrument->pan, c.pan, 1e-9);
        EXPECT_EQ(instrument->chokeGroup, c.chokeGroup);
        EXPECT_EQ(instrument->selection, LayerSelection::velocity);
        ASSERT_EQ(instrument->layers.size(), c.ranges.size());
        for (size_t i = 0; i < c.ranges.size(); ++i)
        {
            EXPECT_EQ(instrument->layers[i].loVelocity, c.ranges[i].first);
            EXPECT_EQ(instrument->layers[i].hiVelocity, c.ranges[i].second);
            EXPECT_NEAR(instrument->layers[i].gain, c.gains[i], 1e-9);
        }
    }
    ForeignKit gm;
    ASSERT_TRUE(velto::readHydrogenKit(debianKits.getChildFile("GMRockKit"), gm).wasOk());
    EXPECT_EQ(gm.title, "GMRockKit");
    EXPECT_EQ(gm.author, "Glen MacArthur / Sebastian Moors");
    EXPECT_EQ(gm.licence, "GPL");
    // The rich text of Hydrogen's editor becomes its words.
    EXPECT_EQ(gm.description, "A Sampled 5pc Pearl DX Series Drumkit.");
}

// Packs an installed kit and reads it both ways. The two results must agree in names, notes and
// layer locations, and differ in where the samples are: a file for the folder, a block of bytes
// for the archive.
TEST(HydrogenKit, ArchiveReadsLikeItsFolderWithTheSamplesInMemory)
{
    velto::test::TempFolder scratch;
    const auto source = debianKits.getChildFile("TR808EmulationKit");
    const auto archive = scratch.dir.getChildFile("TR808EmulationKit.h2drumkit");
    writeArchive(archive, filesOf(source));

    ForeignKit fromFolder, fromArchive;
    ASSERT_TRUE(velto::readHydrogenKit(source, fromFolder).wasOk());
    const auto read = velto::readHydrogenKit(archive, fromArchive);
    ASSERT_TRUE(read.wasOk()) << read.getErrorMessage();
    ASSERT_EQ(fromArchive.instruments.size(), fromFolder.instruments.size());
    for (size_t i = 0; i < fromFolder.instruments.size(); ++i)
    {
        const auto& a = fromArchive.instruments[i];
        const auto& f = fromFolder.instruments[i];
        EXPECT_EQ(a.name, f.name);
        EXPECT_EQ(a.note, f.note);
        ASSERT_EQ(a.layers.size(), f.layers.size());
        for (size_t l = 0; l < f.layers.size(); ++l)
        {
            EXPECT_EQ(a.layers[l].location, f.layers[l].location);
            EXPECT_EQ(a.layers[l].file, juce::File());
            ASSERT_NE(a.layers[l].bytes, nullptr);
            juce::MemoryBlock onDisk;
            ASSERT_TRUE(f.layers[l].file.loadFileAsData(onDisk));
            // Compares the contents and not the pointers, so a sample attached to the wrong layer
            // is caught if its bytes differ.
            EXPECT_TRUE(*a.layers[l].bytes == onDisk);
        }
    }
    // Nothing was unpacked beside the archive.
    EXPECT_EQ(scratch.dir.getNumberOfChildFiles(juce::File::findFilesAndDirectories), 1);
}

TEST(HydrogenKit, ArchivesRefusedWithTheirMessages)
{
    velto::test::TempFolder scratch;
    const auto kitXml = text("<drumkit_info><name>K</name><instrumentList><instrument><name>Kick</name>"
                             "<layer><filename>kick.wav</filename></layer></instrument></instrumentList>"
                             "</drumkit_info>");
    // A thousand zero bytes stand for the sample. It is not decoded here; its size is what the
    // limits further down are measured against.
    const juce::MemoryBlock sample(1000, true);

    const auto archiveBytes = [&](const std::vector<std::pair<juce::String, juce::MemoryBlock>>& files)
    {
        // A fresh name for each call keeps one archive from overwriting another. The archive goes
        // through a file because the writer takes a path, and comes back as bytes for the reader
        // in memory.
        const auto file = scratch.dir.getNonexistentChildFile("kit", ".h2drumkit");
        writeArchive(file, files);
        juce::MemoryBlock bytes;
        file.loadFileAsData(bytes);
        return bytes;
    };
    const auto good = archiveBytes({{"K/drumkit.xml", kitXml}, {"K/kick.wav", sample}});

    struct Case
    {
        const char* what;
        juce::MemoryBlock bytes;
        velto::HydrogenArchiveLimits limits;
        const char* message;
    };
    velto::HydrogenArchiveLimits small;
    // The XML takes 162 bytes and the sample 1000, so either one fits under 1100 but the sum of
    // 1162 does not. This shows that the bound applies to the running total and not to a single
    // member.
    small.maxTotalBytes = 1100;
    // The first half of a good archive: it still begins as a proper gzip stream, so it must be
    // refused as damaged and not as something that holds no kit.
    juce::MemoryBlock truncated(good.getData(), good.getSize() / 2);
    const std::vector<Case> cases = {
        {"no drumkit.xml", archiveBytes({{"K/kick.wav", sample}}), {}, messages::noKit},
        {"not an archive", text("just some words, no archive"), {}, messages::noKit},
        {"two kits",
         archiveBytes({{"A/drumkit.xml", kitXml}, {"B/drumkit.xml", kitXml}}),
         {},
         messages::severalKits},
        {"truncated", truncated, {}, messages::damagedArchive},
        {"unpacks past the bound", good, small, messages::tooLargeArchive},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        ForeignKit kit;
        // The marker shows that a refused read leaves the caller's kit as it was, so a failure
        // cannot half replace a kit already loaded.
        kit.title = "unchanged";
        const auto result = velto::readHydrogenArchive(c.bytes.getData(), c.bytes.getSize(), kit, c.limits);
        EXPECT_EQ(result.getErrorMessage(), c.message);
        EXPECT_EQ(kit.title, "unchanged");
    }

    ForeignKit kit;
    ASSERT_TRUE(velto::readHydrogenArchive(good.getData(), good.getSize(), kit).wasOk());
    ASSERT_EQ(kit.instruments.size(), 1u);
    EXPECT_EQ(kit.instruments[0].layers[0].bytes->getSize(), 1000u);

    // A sample above the member bound is reported and left out.
    velto::HydrogenArchiveLimits members;
    // One byte less than kick.wav, so that sample is over the bound while the one-byte soft.wav
    // fits. Unlike the total bound, this one costs the kit a layer and does not fail the read.
    members.maxMemberBytes = 999;
    // The path x/../soft.wav must be resolved to soft.wav before it is looked up among the
    // members. This archive also keeps its files at the top level, with no kit folder around them.
    const auto twoSamples = text("<drumkit_info><instrumentList><instrument><name>Kick</name>"
                                 "<layer><filename>kick.wav</filename></layer><layer><filename>x/../soft.wav"
                                 "</filename></layer></instrument></instrumentList></drumkit_info>");
    const auto mixed =
        archiveBytes({{"drumkit.xml", twoSamples}, {"kick.wav", sample}, {"soft.wav", text("s")}});
    ASSERT_TRUE(velto::readHydrogenArchive(mixed.getData(), mixed.getSize(), kit, members).wasOk());
    ASSERT_EQ(kit.instruments[0].layers.size(), 1u);
    EXPECT_EQ(kit.instruments[0].layers[0].location, "soft.wav");
    EXPECT_EQ(kit.reported, juce::StringArray({"Sample \"kick.wav\" of \"Kick\" is larger than 64 MB."}));
}

TEST(HydrogenKit, DrumkitXmlSettingsAndRefusals)
{
    // Stands in for the sample lookup. The callback returns an empty string when a layer's sample
    // is found, or the reason it is not, which the reader puts into its report: "is missing"
    // becomes the end of the line about gone.wav.
    const auto read = [](const juce::String& xml, ForeignKit& kit)
    {
        return velto::readHydrogenXml(
            xml.toRawUTF8(), xml.getNumBytesAsUTF8(),
            [](velto::ForeignLayer& layer) -> juce::String
            { return layer.location.startsWith("gone") ? "is missing" : ""; },
            kit);
    };
    const auto instrument = [](const juce::String& name, const juce::String& settings)
    {
        return "<instrument><name>" + name + "</name>" + settings + "<layer><filename>" + name +
               ".wav</filename></layer></instrument>";
    };

    // Nine distinct mute groups: the ninth has no choke group left.
    juce::String groups;
    // The mute groups are 0, 3, 6 and so on up to 24. Choke groups are given out by first
    // appearance and not by value, so 0 becomes 1, 3 becomes 2 and 21 becomes 8, which leaves none
    // for 24.
    for (int g = 0; g < 9; ++g)
        groups += instrument("i" + juce::String(g), "<muteGroup>" + juce::String(g * 3) + "</muteGroup>");
    groups += instrument("again", "<muteGroup>3</muteGroup>");
    // An instrument left out takes no group.
    groups = "<instrument><name>gone</name><muteGroup>99</muteGroup><layer><filename>gone.wav</filename>"
             "</layer></instrument>" +
             groups;
    ForeignKit kit;
    ASSERT_TRUE(
        read("<drumkit_info><instrumentList>" + groups + "</instrumentList></drumkit_info>", kit).wasOk());
    // Nine numbered instruments and "again"; the one without a sample is gone. Had it taken a
    // choke group for its mute group 99, i0 would have 2 instead of 1.
    ASSERT_EQ(kit.instruments.size(), 10u);
    for (int g = 0; g < 8; ++g)
        EXPECT_EQ(kit.instruments[(size_t)g].chokeGroup, g + 1);
    EXPECT_EQ(kit.instruments[8].chokeGroup, 0);
    // "again" repeats mute group 3 and so shares choke group 2 with i1, even though all eight
    // groups are taken by then.
    EXPECT_EQ(kit.instruments[9].chokeGroup, 2);
    EXPECT_EQ(
        kit.reported,
        juce::StringArray({"Sample \"gone.wav\" of \"gone\" is missing.",
                           "Instrument \"gone\" has no sample to play.",
                           "Mute group 24 of \"i8\" is left out: a kit has at most eight choke groups."}));

    // A prefixed namespace; components, of which only the first plays, with its gain; the envelope in frames
    // at 44.1 kHz; round robin; velocity that leaves the level alone; samples outside the folder or missing.
    const juce::String prefixed =
        "<h:drumkit_info "
        "xmlns:h=\"http://www.hydrogen-music.org/drumkit\"><h:name>P</h:name><h:instrumentList>"
        "<h:instrument><h:name>Snare</h:name><h:pan>0.25</h:pan><h:Attack>441</h:Attack><h:Decay>4410</"
        "h:Decay>"
        "<h:Sustain>0.5</h:Sustain><h:pitchOffset>-2</h:pitchOffset><h:sampleSelectionAlgo>ROUND_ROBIN"
        "</h:sampleSelectionAlgo><h:applyVelocity>false</h:applyVelocity><h:filterActive>true</"
        "h:filterActive>"
        "<h:instrumentComponent><h:gain>0.5</h:gain>"
        "<h:layer><h:filename>a.wav</h:filename><h:min>0.5</h:min><h:max>1</h:max><h:gain>2</h:gain>"
        "<h:pitch>1.5</h:pitch></h:layer>"
        "<h:layer><h:filename>../up.wav</h:filename></h:layer>"
        "<h:layer><h:filename>/etc/passwd</h:filename></h:layer>"
        "<h:layer><h:filename>gone.wav</h:filename></h:layer></h:instrumentComponent>"
        "<h:instrumentComponent><h:layer><h:filename>b.wav</h:filename></h:layer></h:instrumentComponent>"
        "</h:instrument><h:instrument><h:name>Shaker</h:name><h:sampleSelectionAlgo>RANDOM</"
        "h:sampleSelectionAlgo>"
        "<h:layer><h:filename>c.wav</h:filename><h:min>0.3</h:min><h:max>0.3</h:max></h:layer></h:instrument>"
        "</h:instrumentList></h:drumkit_info>";
    // The same kit object is used again, and the exact checks on its instruments and reports show
    // that a successful read replaces the old contents and does not add to them.
    ASSERT_TRUE(read(prefixed, kit).wasOk());
    EXPECT_EQ(kit.title, "P");
    ASSERT_EQ(kit.instruments.size(), 2u);
    const auto& snare = kit.instruments[0];
    EXPECT_EQ(snare.pan, 0.25);
    // Frames become milliseconds at 44100 per second: 441 frames are 10 ms and 4410 are 100 ms.
    EXPECT_NEAR(*snare.attackMs, 10.0, 1e-9);
    EXPECT_NEAR(*snare.decayMs, 100.0, 1e-9);
    EXPECT_EQ(*snare.sustain, 0.5);
    EXPECT_EQ(snare.pitch, -2.0);
    EXPECT_EQ(snare.selection, LayerSelection::roundRobin);
    // Of the four layers in the first component, two point outside the folder and one is missing,
    // which leaves a.wav.
    ASSERT_EQ(snare.layers.size(), 1u);
    EXPECT_EQ(snare.layers[0].location, "a.wav");
    // 0.5 of 127 is 63.5, and the first whole velocity at or above it is 64.
    EXPECT_EQ(snare.layers[0].loVelocity, 64);
    EXPECT_EQ(snare.layers[0].hiVelocity, 127);
    // The component's gain of 0.5 multiplied by the layer's 2.
    EXPECT_EQ(snare.layers[0].gain, 1.0);
    EXPECT_EQ(snare.layers[0].tune, 1.5);
    EXPECT_EQ(snare.layers[0].velocityTracking, 0.0);
    // A range that holds no MIDI velocity keeps the nearest one.
    EXPECT_EQ(kit.instruments[1].selection, LayerSelection::random);
    // 0.3 of 127 is 38.1, so no whole velocity lies in the range; both ends settle on 38, and the
    // layer stays playable.
    EXPECT_EQ(kit.instruments[1].layers[0].loVelocity, 38);
    EXPECT_EQ(kit.instruments[1].layers[0].hiVelocity, 38);
    EXPECT_EQ(kit.reported, juce::StringArray({
                                "The filter of \"Snare\" is not carried over.",
                                "Component 2 of \"Snare\" is left out.",
                                "Sample \"../up.wav\" of \"Snare\" lies outside the kit's folder.",
                                "Sample \"/etc/passwd\" of \"Snare\" lies outside the kit's folder.",
                                "Sample \"gone.wav\" of \"Snare\" is missing.",
                            }));

    struct Refusal
    {
        juce::String xml;
        const char* message;
    };
    // Each text breaks one rule, so the message shows which check caught it. The entity that is
    // declared is refused for its document type, while the undeclared one is refused as bad XML.
    const std::vector<Refusal> refusals = {
        {"<drumkit_info><name>", messages::notXml},
        {"<?xml version=\"1.0\"?><!DOCTYPE d [<!ENTITY a \"aaaa\">]><drumkit_info><name>&a;</name>"
         "</drumkit_info>",
         messages::documentType},
        {"<song><name>S</name></song>", messages::notDrumkit},
        {"<drumkit_info><instrumentList><instrument><name>E</name></instrument></instrumentList></"
         "drumkit_info>",
         messages::noInstrument},
        {"<drumkit_info><name>&undefined;</name></drumkit_info>", messages::notXml},
    };
    for (const auto& r : refusals)
    {
        ForeignKit untouched;
        untouched.title = "unchanged";
        EXPECT_EQ(read(r.xml, untouched).getErrorMessage(), r.message) << r.xml;
        EXPECT_EQ(untouched.title, "unchanged");
    }
    // Rich text whose head never closes has no words, and a header is no head.
    for (const auto& [info, words] : std::vector<std::pair<const char*, const char*>>{
             {"&lt;html>&lt;head>&lt;p>lost", ""},
             {"&lt;html>&lt;body>&lt;p>Words&lt;/p>&lt;/body>&lt;head", "Words"},
             {"&lt;p>One&lt;br>Two &amp;amp; three&lt;/p>&lt;header>kept", "One\nTwo & three\nkept"}})
    {
        // The info text is markup escaped inside XML, so it is decoded twice: "&amp;amp;" becomes
        // "&amp;" on reading the XML and "&" on reading the rich text. A line break and the end of
        // a paragraph each give a new line.
        ASSERT_TRUE(read(juce::String("<drumkit_info><info>") + info + "</info><instrumentList>" +
                             instrument("i", "") + "</instrumentList></drumkit_info>",
                         kit)
                        .wasOk());
        EXPECT_EQ(kit.description, words) << info;
    }
    // One byte over the limit and nothing but spaces. Parsed, it would be refused as bad XML, so
    // the message about size shows that the length is checked first.
    const std::string huge(velto::foreignLimits::maxTextBytes + 1, ' ');
    EXPECT_EQ(velto::readHydrogenXml(huge.data(), huge.size(), {}, kit).getErrorMessage(),
              messages::tooLargeXml);
}

TEST(HydrogenKit, NothingIsPrintedWhileReading)
{
    // libxml2 reports an encoding that does not convert through its generic handler, past the parser's
    // options.
    const char xml[] = "<?xml version=\"1.0\" encoding=\"SHIFT_JIS\"?><drumkit_info>\x81\x00\x00\x00\x00";
    ForeignKit kit;
    // Capturing has to start before the read and is ended by fetching the text, so the read must
    // stand between the two calls.
    testing::internal::CaptureStderr();
    // The length comes from the array because the text contains null bytes, at which a string
    // length would stop; the 1 taken off is the literal's own terminator.
    const auto result = velto::readHydrogenXml(xml, sizeof(xml) - 1, {}, kit);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(result.getErrorMessage(), messages::notXml);
}

TEST(HydrogenKit, InstrumentsAndLayersPastTheBoundsAreReported)
{
    juce::String layers, instruments;
    // 130 layers, two more than are kept, all given to the first instrument; the other 129
    // instruments have one layer each, so the two bounds are reached independently.
    for (int i = 0; i < 130; ++i)
        layers << "<layer><filename>l" << i << ".wav</filename></layer>";
    for (int i = 0; i < 130; ++i)
        instruments << "<instrument><name>i" << i << "</name>"
                    << (i == 0 ? layers : "<layer><filename>a.wav</filename></layer>") << "</instrument>";
    const auto xml = "<drumkit_info><instrumentList>" + instruments + "</instrumentList></drumkit_info>";
    ForeignKit kit;
    ASSERT_TRUE(velto::readHydrogenXml(
                    xml.toRawUTF8(), xml.getNumBytesAsUTF8(),
                    [](velto::ForeignLayer&) { return juce::String(); }, kit)
                    .wasOk());
    ASSERT_EQ(kit.instruments.size(), 128u);
    EXPECT_EQ(kit.instruments[0].layers.size(), 128u);
    // The first 128 are kept in their order, so the last one is number 127 counting from 0.
    EXPECT_EQ(kit.instruments[0].layers.back().location, "l127.wav");
    EXPECT_EQ(kit.instruments.back().name, "i127");
    // One line for each list that was cut, not one for each item left out.
    EXPECT_EQ(kit.reported, juce::StringArray({"Layers of \"i0\" after the 128th are left out.",
                                               "Instruments after the 128th are left out."}));
}
