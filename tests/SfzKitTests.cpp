/*
 * Reads small SFZ kits from a temporary folder and compares the instruments and the report with
 * what the text should give. SfzFolder writes the files and passes the main one to readSfzKit,
 * which fills a ForeignKit; onNote then picks an instrument out of it by MIDI note. Sample files
 * have to be written before the read that should find them. Two tests need no folder and feed
 * strings straight to kitRelativePath and sfzNote. Report texts are compared whole and in order,
 * so a reworded message or a changed order of reporting fails here.
 */
#include "TempFolder.h"

#include "storage/SfzKit.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
namespace messages = velto::sfzMessages;
using velto::ForeignInstrument;
using velto::ForeignKit;
using velto::LayerSelection;

// A kit folder written by the test: SFZ files and stand-ins for the samples (the reader only finds them).
struct SfzFolder
{
    // Must stay above `kit`, which is initialised from it: members are built in the order they are
    // declared. The kit sits one level below, which leaves room for a file outside the kit but
    // still inside the scratch folder.
    velto::test::TempFolder scratch;
    juce::File kit = scratch.dir.getChildFile("kit");

    SfzFolder() { kit.createDirectory(); }

    // Makes the parent folders first, so a path such as inc/more.wav needs no set-up of its own.
    // An existing file is overwritten.
    juce::File write(const juce::String& path, const juce::String& text) const
    {
        const auto file = kit.getChildFile(path);
        file.getParentDirectory().createDirectory();
        file.replaceWithText(text);
        return file;
    }
    void samples(std::initializer_list<const char*> paths) const
    {
        for (const auto* path : paths)
            write(path, "RIFF");
    }
    // Rewrites the same kit.sfz on each call, so one test can read several texts in turn while the
    // other files it wrote stay in place.
    juce::Result read(const juce::String& main, ForeignKit& out) const
    {
        return velto::readSfzKit(write("kit.sfz", main), out);
    }
};

// The pointer leads into `kit.instruments`: reading into the same kit again makes it stale. Null
// means that no instrument has the note, which some tests ask for.
const ForeignInstrument* onNote(const ForeignKit& kit, int note)
{
    for (const auto& instrument : kit.instruments)
        if (instrument.note == note)
            return &instrument;
    return nullptr;
}

} // namespace

TEST(ForeignKit, PathsStayInsideTheKitsFolder)
{
    // An empty result is the refusal. Stepping back is fine within the folder (a/../b.wav gives
    // b.wav), while a/../../b.wav climbs out of it. The check has to hold for the path after its
    // dots are resolved: x/../~/a.wav looks harmless until it becomes ~/a.wav. Further inside, as
    // in x/~/a.wav, the tilde is a plain folder name.
    const std::vector<std::pair<const char*, const char*>> cases = {
        {"kick.wav", "kick.wav"},
        {"a/b.wav", "a/b.wav"},
        {"a\\b.wav", "a/b.wav"},
        {"./a//b.wav", "a/b.wav"},
        {"a/../b.wav", "b.wav"},
        {" lead.wav", " lead.wav"},
        {"../a.wav", ""},
        {"a/../../b.wav", ""},
        {"a/..", ""},
        {"/usr/share/a.wav", ""},
        {"\\server\\a.wav", ""},
        {"~/a.wav", ""},
        {"C:\\a.wav", ""},
        {"x/../~/a.wav", ""},
        {"x/../c:/a.wav", ""},
        {"x/~/a.wav", "x/~/a.wav"},
        {"", ""},
    };
    for (const auto& [path, relative] : cases)
    {
        EXPECT_EQ(velto::kitRelativePath(path), relative) << path;
        // A checked path checks as itself.
        EXPECT_EQ(velto::kitRelativePath(relative), relative) << path;
    }
}

TEST(SfzKit, NoteNamesAsSfzWritesThem)
{
    // Octaves count so that c4 is 60: a note is 12 * (octave + 1) plus its semitone, so f#3 is 48
    // + 6 = 54. In bb3 the second b is the flat, 48 + 11 - 1 = 58. The range ends at g9 = 127, so
    // g#9 gives nothing, just as the number 128 does. Text left over after a number, as in 4c,
    // refuses the whole.
    const std::vector<std::pair<const char*, std::optional<int>>> cases = {
        {"60", 60},
        {"0", 0},
        {"127", 127},
        {"128", std::nullopt},
        {"c4", 60},
        {"C4", 60},
        {"c#4", 61},
        {"db4", 61},
        {"f#3", 54},
        {"eb2", 39},
        {"b3", 59},
        {"bb3", 58},
        {"c-1", 0},
        {"g9", 127},
        {"g#9", std::nullopt},
        {"h4", std::nullopt},
        {"c", std::nullopt},
        {"c100", std::nullopt},
        {"", std::nullopt},
        {"-1", std::nullopt},
        {"4c", std::nullopt},
    };
    for (const auto& [text, note] : cases)
        EXPECT_EQ(velto::sfzNote(text), note) << text;
}

TEST(SfzKit, HeadersInheritAndEachOpcodeIsCarriedOver)
{
    SfzFolder folder;
    folder.samples({"samples/kick.wav", "samples/snare soft.wav", "samples/snare hard.wav", "samples/tom.wav",
                    "samples/hat.wav", "samples/open.wav"});
    // An outer header's opcode holds until a nearer header sets the same one: the global volume of
    // -6 reaches the snares, but the tom sets 0 for itself. Sample names may contain blanks, so a
    // name runs on until the next opcode. The block comment spans two lines and hides a second
    // `sample`, which would otherwise replace the hard snare's.
    const auto sfz = R"(// Drums
<control> default_path=samples/ note_offset=0
#define $KICK 36
<global> volume=-6 amp_veltrack=50
<master> output=2
<group> group_label=Snare key=d2 ampeg_attack=0.01 ampeg_decay=0.5 ampeg_sustain=0
<region> sample=snare soft.wav lovel=1 hivel=63 tune=-50 transpose=1
<region> sample=snare hard.wav lovel=64 hivel=127 offset=100 end=5000 /* block
comment sample=never.wav */
<group>
<region> sample=kick.wav key=$KICK pan=-50 direction=reverse amp_veltrack=-100
<region> sample=tom.wav lokey=c3 hikey=d3 pitch_keycenter=c#3 volume=0
<region> sample=hat.wav key=f#2 group=1
<region> sample=open.wav key=a#2 group=2 off_by=1
)";
    ForeignKit kit;
    const auto result = folder.read(sfz, kit);
    ASSERT_TRUE(result.wasOk()) << result.getErrorMessage();
    EXPECT_EQ(kit.title, "kit");
    EXPECT_EQ(kit.reported, juce::StringArray());
    // Notes 36, 38, 42 and 46, and 48 to 50 from the one tom region. The two snare regions share
    // note 38 and become its layers.
    ASSERT_EQ(kit.instruments.size(), 7u);

    const auto* snare = onNote(kit, 38);
    ASSERT_NE(snare, nullptr);
    EXPECT_EQ(snare->name, "Snare");
    // SFZ gives these times in seconds, the kit holds milliseconds: 0.01 becomes 10.
    EXPECT_NEAR(*snare->attackMs, 10.0, 1e-9);
    EXPECT_NEAR(*snare->decayMs, 500.0, 1e-9);
    EXPECT_EQ(*snare->sustain, 0.0);
    EXPECT_EQ(snare->selection, LayerSelection::velocity);
    ASSERT_EQ(snare->layers.size(), 2u);
    const auto& soft = snare->layers[0];
    EXPECT_EQ(soft.location, "samples/snare soft.wav");
    EXPECT_EQ(soft.file, folder.kit.getChildFile("samples/snare soft.wav"));
    EXPECT_EQ(soft.loVelocity, 1);
    EXPECT_EQ(soft.hiVelocity, 63);
    // Decibels become a linear factor, here about 0.501.
    EXPECT_NEAR(soft.gain, std::pow(10.0, -6.0 / 20.0), 1e-12);
    // In semitones: transpose gives 1 and tune takes away 50 cents, which leaves 0.5.
    EXPECT_NEAR(soft.tune, 0.5, 1e-12);
    EXPECT_EQ(soft.velocityTracking, 0.5);
    EXPECT_EQ(soft.output, 2);
    const auto& hard = snare->layers[1];
    EXPECT_EQ(hard.loVelocity, 64);
    EXPECT_EQ(hard.offset, 100);
    EXPECT_EQ(hard.end, 5000);
    EXPECT_FALSE(hard.reverse);

    // A new <group> ends the old one's opcodes; <global> and <master> stay.
    const auto* kick = onNote(kit, 36);
    ASSERT_NE(kick, nullptr);
    // Without a group_label the name comes from the sample's file name, less its extension.
    EXPECT_EQ(kick->name, "kick");
    EXPECT_EQ(kick->pan, -0.5);
    EXPECT_FALSE(kick->attackMs.has_value());
    ASSERT_EQ(kick->layers.size(), 1u);
    EXPECT_TRUE(kick->layers[0].reverse);
    EXPECT_EQ(kick->layers[0].velocityTracking, -1.0);
    EXPECT_EQ(kick->layers[0].output, 2);
    // Here -1 stands for no end given. Written in the SFZ text as end=-1, the same number makes a
    // region play nothing, which another test covers.
    EXPECT_EQ(kick->layers[0].end, -1);

    // One region over three keys plays each at its distance from the key centre.
    for (const auto& [note, tune] : std::vector<std::pair<int, double>>{{48, -1.0}, {49, 0.0}, {50, 1.0}})
    {
        // The centre c#3 is note 49, so note 48 is tuned by -1 and note 50 by +1.
        const auto* tom = onNote(kit, note);
        ASSERT_NE(tom, nullptr);
        EXPECT_EQ(tom->layers[0].location, "samples/tom.wav");
        EXPECT_EQ(tom->layers[0].tune, tune);
        EXPECT_NEAR(tom->layers[0].gain, 1.0, 1e-12);
    }

    // off_by links the two groups into one choke group.
    EXPECT_EQ(onNote(kit, 42)->chokeGroup, 1);
    EXPECT_EQ(onNote(kit, 46)->chokeGroup, 1);
    EXPECT_EQ(onNote(kit, 36)->chokeGroup, 0);
}

TEST(SfzKit, RoundRobinRandomAndControllers)
{
    SfzFolder folder;
    folder.samples({"a.wav", "b.wav", "c.wav", "d.wav", "e.wav", "f.wav"});
    // Note 42 sets each condition against a fixed controller value. Controller 4 stands at 100,
    // which is within 64 to 127 but not within 0 to 63. Controller 7 stands at 0.25, within 0 to
    // 0.5. Controller 9 is not set and counts as 0, below the 1 that f.wav asks for.
    const auto sfz = R"(<control> set_cc4=100 set_hdcc7=0.25
<group> key=36 seq_length=3
<region> sample=a.wav seq_position=1
<region> sample=b.wav seq_position=2
<region> sample=c.wav seq_position=3
<group> key=38
<region> sample=a.wav lorand=0 hirand=0.5
<region> sample=b.wav lorand=0.5 hirand=1
<group> key=42
<region> sample=c.wav locc4=64 hicc4=127
<region> sample=d.wav locc4=0 hicc4=63
<region> sample=e.wav lohdcc7=0 hihdcc7=0.5
<region> sample=f.wav locc9=1
)";
    ForeignKit kit;
    ASSERT_TRUE(folder.read(sfz, kit).wasOk());
    const auto* rr = onNote(kit, 36);
    ASSERT_NE(rr, nullptr);
    EXPECT_EQ(rr->selection, LayerSelection::roundRobin);
    ASSERT_EQ(rr->layers.size(), 3u);
    for (int i = 0; i < 3; ++i)
    {
        // Positions count from 1, as in SFZ, and the length comes down from the group.
        EXPECT_EQ(rr->layers[(size_t)i].roundRobinPosition, i + 1);
        EXPECT_EQ(rr->layers[(size_t)i].roundRobinLength, 3);
    }
    const auto* random = onNote(kit, 38);
    EXPECT_EQ(random->selection, LayerSelection::random);
    EXPECT_EQ(random->layers[0].hiRandom, 0.5);
    EXPECT_EQ(random->layers[1].loRandom, 0.5);

    // The controllers' values are the file's set_cc ones, 0 where it sets none.
    const auto* cc = onNote(kit, 42);
    ASSERT_EQ(cc->layers.size(), 2u);
    EXPECT_EQ(cc->layers[0].location, "c.wav");
    EXPECT_EQ(cc->layers[1].location, "e.wav");
    // A region that gives only locc9 gets 127 as its upper bound, as the second message shows.
    EXPECT_EQ(
        kit.reported,
        juce::StringArray({"The sample \"d.wav\" is left out: it plays with controller 4 between 0 and 63, "
                           "which the file sets to 100.",
                           "The sample \"f.wav\" is left out: it plays with controller 9 between 1 and 127, "
                           "which the file sets to 0."}));
}

TEST(SfzKit, WhatIsLeftOutIsReportedByName)
{
    SfzFolder folder;
    folder.samples({"kick.wav", "rel.wav", "inc/more.wav"});
    // Sample paths in an included file still start at the kit's folder: the sample is
    // inc/more.wav, not inc/inc/more.wav.
    folder.write("inc/more.sfz", "<region> sample=inc/more.wav key=40\n#include \"../../outside.sfz\"\n");
    // Two steps up from inc this file does exist, so note 41 stays empty because of where the file
    // lies and not because it is missing.
    folder.scratch.dir.getChildFile("outside.sfz").replaceWithText("<region> sample=kick.wav key=41\n");
    const auto sfz = R"(<region> sample=kick.wav key=36 loop_mode=one_shot ampeg_release=0.3 polyphony=1
<region> sample=rel.wav key=36 trigger=release
<region> sample=*silence key=37
<region> sample=../kick.wav key=38
<region> sample=/etc/passwd key=39
<region> sample=gone.wav key=43
<region> sample=kick.wav key=44 end=-1
<region> sample=kick.wav key=h2
<region> key=45
<curve> curve_index=1 v000=0
<region> sample=kick.wav key=46 pan=20
<region> sample=kick.wav key=46 pan=-20
#include "inc/more.sfz"
#include "nowhere.sfz"
#include "/etc/hostname"
stray
)";
    ForeignKit kit;
    ASSERT_TRUE(folder.read(sfz, kit).wasOk());
    ASSERT_NE(onNote(kit, 36), nullptr);
    // The release sample on the same note is left out, so only one layer remains.
    EXPECT_EQ(onNote(kit, 36)->layers.size(), 1u);
    ASSERT_NE(onNote(kit, 40), nullptr);
    EXPECT_EQ(onNote(kit, 40)->layers[0].location, "inc/more.wav");
    ASSERT_NE(onNote(kit, 46), nullptr);
    EXPECT_EQ(onNote(kit, 46)->pan, 0.2);
    for (int note : {37, 38, 39, 41, 43, 44, 45})
        EXPECT_EQ(onNote(kit, note), nullptr) << note;
    // Not in the order of the text: includes, headers and stray text come first although they
    // stand near its end, then the first region's opcodes, the regions in file order, and last
    // what differs within a note.
    const juce::StringArray expected = {
        "The include \"../../outside.sfz\" lies outside the kit's folder.",
        "The include \"nowhere.sfz\" is missing.",
        "The include \"/etc/hostname\" lies outside the kit's folder.",
        "The header <curve> is not carried over.",
        "Text that is no opcode is skipped.",
        "The opcode \"ampeg_release\" is not carried over.",
        "The opcode \"polyphony\" is not carried over.",
        "The release sample \"rel.wav\" is left out.",
        "The sample \"*silence\" is left out: generated sounds are not carried over.",
        "The sample \"../kick.wav\" lies outside the kit's folder.",
        "The sample \"/etc/passwd\" lies outside the kit's folder.",
        "The sample \"gone.wav\" is missing.",
        "The sample \"kick.wav\" plays nothing (its end is -1) and is left out.",
        "The sample \"kick.wav\" is left out: its lokey \"h2\" is no note.",
        "A region without a sample is left out.",
        "The regions of note 46 differ in pan: the first one's is kept.",
    };
    EXPECT_EQ(kit.reported, expected);
}

TEST(SfzKit, IncludesAreBoundedAndSoIsTheText)
{
    SfzFolder folder;
    folder.samples({"kick.wav"});
    // An include of itself stops at the depth bound.
    folder.write("loop.sfz", "<region> sample=kick.wav key=36\n#include \"loop.sfz\"\n");
    ForeignKit kit;
    ASSERT_TRUE(velto::readSfzKit(folder.kit.getChildFile("loop.sfz"), kit).wasOk());
    // The file itself and eight nested readings of it, with one region each. The ninth include is
    // refused and reported once.
    EXPECT_EQ(onNote(kit, 36)->layers.size(), 9u);
    EXPECT_EQ(kit.reported,
              juce::StringArray({"The include \"loop.sfz\" is nested more than 8 deep and left out."}));

    // Text past the bound, in the file or through its includes, fails and leaves the kit as it was.
    const juce::String block =
        "<region> sample=kick.wav key=36 // " + juce::String::repeatedString("x", 1000) + "\n";
    // A block is 1036 characters, so this file holds about 622,000 and eight includes of it nearly
    // five million. The main file has only eight short lines, so the bound is reached only if
    // included text is counted.
    folder.write("big.sfz", juce::String::repeatedString(block, 600));
    const juce::String includes = juce::String::repeatedString("#include \"big.sfz\"\n", 8);
    ForeignKit untouched;
    // A marker that must survive the failed reads below: a reader that filled the kit as it went
    // along would lose it.
    untouched.title = "unchanged";
    EXPECT_EQ(folder.read(includes, untouched).getErrorMessage(), messages::tooLarge);
    folder.write("huge.sfz", juce::String::repeatedString(block, 5000));
    EXPECT_EQ(velto::readSfzKit(folder.kit.getChildFile("huge.sfz"), untouched).getErrorMessage(),
              messages::tooLarge);
    EXPECT_EQ(untouched.title, "unchanged");

    // The only region is a generated sound and is left out. A kit with nothing to play is a
    // failure, not an empty success.
    EXPECT_EQ(folder.read("<region> sample=*sine\n", untouched).getErrorMessage(), messages::noRegion);
    // Any blank but a line's end parts a value from the next opcode.
    ASSERT_TRUE(folder.read("<region> sample=kick.wav\fkey=37\v\tlovel=9", kit).wasOk());
    // `kit` still held the instrument of loop.sfz, so a size of one also shows that a successful
    // read replaces the old contents.
    ASSERT_EQ(kit.instruments.size(), 1u);
    EXPECT_EQ(kit.instruments[0].note, 37);
    EXPECT_EQ(kit.instruments[0].layers[0].loVelocity, 9);
    EXPECT_EQ(velto::readSfzKit(folder.kit.getChildFile("absent.sfz"), untouched).getErrorMessage(),
              messages::unreadable);
    EXPECT_EQ(untouched.title, "unchanged");
}

TEST(SfzKit, ChokeGroupsBeyondEightAreReported)
{
    SfzFolder folder;
    folder.samples({"s.wav"});
    juce::String sfz;
    // Nine linked pairs, where the second note of a pair is silenced by the first one's group. The
    // last pair, i = 8, has notes 52 and 53 with groups 26 and 27.
    for (int i = 0; i < 9; ++i)
        sfz << "<region> sample=s.wav key=" << (36 + 2 * i) << " group=" << (10 + 2 * i)
            << "\n<region> sample=s.wav key=" << (37 + 2 * i) << " group=" << (11 + 2 * i)
            << " off_by=" << (10 + 2 * i) << "\n";
    ForeignKit kit;
    ASSERT_TRUE(folder.read(sfz, kit).wasOk());
    for (int i = 0; i < 8; ++i)
    {
        // Choke groups are numbered from 1 in the order met; the file's own numbers, from 10 on,
        // are not kept.
        EXPECT_EQ(onNote(kit, 36 + 2 * i)->chokeGroup, i + 1);
        EXPECT_EQ(onNote(kit, 37 + 2 * i)->chokeGroup, i + 1);
    }
    // The notes of the ninth pair stay in the kit and only lose their choke group.
    EXPECT_EQ(onNote(kit, 52)->chokeGroup, 0);
    EXPECT_EQ(onNote(kit, 53)->chokeGroup, 0);
    EXPECT_EQ(kit.reported, juce::StringArray({
                                "The group 26 of note 52 is left out: a kit has at most eight choke groups.",
                                "The group 27 of note 53 is left out: a kit has at most eight choke groups.",
                            }));
}

TEST(SfzKit, TheReportAndTheRegionsAreBounded)
{
    SfzFolder folder;
    folder.samples({"s.wav"});
    // Each opcode the reader does not know is named once, up to the report's bound.
    juce::String unknown = "<region> sample=s.wav key=36";
    for (int i = 0; i < 250; ++i)
        unknown << " unknown" << i << "=1";
    ForeignKit kit;
    ASSERT_TRUE(folder.read(unknown + "\n<region> sample=s.wav key=36 unknown0=2\n", kit).wasOk());
    // The one entry past the bound is the closing line that says there was more.
    ASSERT_EQ(kit.reported.size(), velto::foreignLimits::maxReported + 1);
    EXPECT_EQ(kit.reported[velto::foreignLimits::maxReported],
              "More was not carried over than is listed here.");
    // A full report does not stop the reading: both regions still become layers.
    EXPECT_EQ(onNote(kit, 36)->layers.size(), 2u);

    // Regions past the bound are left out, and so are layers past an instrument's.
    juce::String regions;
    // The regions alternate between notes 40 and 41, so each note gets about 2050, far more than
    // its 128 layers. Both bounds are passed in one read, and each is reported once rather than
    // for each region dropped.
    for (int i = 0; i < velto::sfzLimits::maxRegions + 10; ++i)
        regions << "<region> sample=s.wav key=" << (40 + i % 2) << "\n";
    ASSERT_TRUE(folder.read(regions, kit).wasOk());
    EXPECT_EQ(onNote(kit, 40)->layers.size(), 128u);
    EXPECT_EQ(kit.reported, juce::StringArray({"Regions after the 4096th are left out.",
                                               "Layers of note 40 after the 128th are left out.",
                                               "Layers of note 41 after the 128th are left out."}));
}
