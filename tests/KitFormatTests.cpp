/*
 * Checks how a kit becomes bytes, how those bytes are read back, and how broken or out-of-range
 * data is refused, in memory and on disk. Test input is made in two ways: an encoded kit is opened
 * as a juce::ValueTree, edited and written out again, or ByteWriter lays down raw bytes by hand.
 * Both routes end in decodeKit, and the exact message it returns shows which check refused the
 * input. The tables rely on positions and numbers from the helper kits: the pads are root children
 * 0 to 7, pending generations start at child 8, and notes and frame counts come from the builders.
 * Changing a helper kit therefore changes what the tables test.
 */
#include "FileSizeLimit.h"
#include "TempFolder.h"
#include "TestKit.h"
#include "TestWav.h"
#include "model/Kit.h"
#include "storage/KitCodec.h"

#include <juce_data_structures/juce_data_structures.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <functional>
#include <limits>
#include <string>
#include <sys/resource.h>

using namespace velto;
using velto::test::constantWav;
using velto::test::wavBytes;
using velto::test::WavFormat;

namespace
{
using velto::test::FileSizeLimit;

// These texts are compared with the decoder's messages word for word, so a change of wording there
// must be made here too. The first two also mark how far an input got: malformed comes from the
// structural pre-parser, while unsupported means the structure was accepted and the root's type,
// version or number of children was then refused.
const juce::String malformed = "The kit is malformed or exceeds the supported limits.";
const juce::String unsupported = "This is not a supported Velto! Rivo kit.";
const juce::String tooLarge = "Kit data is empty or too large.";
// Sixty-four lower-case hex digits, the length a generation id must have. The id cases are derived
// from it: one digit dropped gives 63, one added gives 65, and a leading g puts in a character
// that is not hex.
const juce::String hexId = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

// Writes serialised trees byte by byte, so tests can produce what no tree writer would.
class ByteWriter
{
public:
    // Keeps the low eight bits, so 0x81 or 0xff can be passed as an int and arrives as that byte.
    // Like the other writing methods it returns the writer, which lets a whole node be written as
    // one chain in file order.
    ByteWriter& byte(int value)
    {
        out.writeByte((char)value);
        return *this;
    }
    ByteWriter& bytes(std::initializer_list<int> values)
    {
        for (auto value : values)
            byte(value);
        return *this;
    }
    // A name has no length in front of it; its end is the zero byte added here. The text is copied
    // without any check, so empty, overlong or non-UTF-8 names can be produced for the pre-parser
    // cases.
    ByteWriter& name(const std::string& text)
    {
        out.write(text.data(), text.size());
        return byte(0);
    }
    // A compressed integer with the fewest bytes; the magnitude is taken unsigned, so 0xffffffff is four
    // 0xff.
    ByteWriter& count(uint32_t value)
    {
        // The first byte gives the number of value bytes that follow, lowest byte first. 300 is
        // 0x12c and becomes 2, 0x2c, 0x01; 5 becomes 1, 5; and 0 is the single byte 0 because the
        // loop never runs. The top bit of the first byte is the sign in JUCE's format. This method
        // never sets it, so negative counts are written with bytes().
        int length = 0;
        for (auto rest = value; rest != 0; rest >>= 8)
            ++length;
        byte(length);
        for (int i = 0; i < length; ++i)
            byte((int)((value >> (8 * i)) & 0xff));
        return *this;
    }
    ByteWriter& intValue(int value)
    {
        // The size in front of a value covers the type marker as well as the payload: one marker
        // byte plus four for the int gives 5. The int 7 is written as 1, 5, 1, 7, 0, 0, 0, the
        // same seven bytes that end the literal header in DefaultKitHasTheExactByteLayout.
        count(5).byte(1);
        out.writeInt(value);
        return *this;
    }
    ByteWriter& int64Value(juce::int64 value)
    {
        // One marker byte plus eight payload bytes. The double below has the same size, so only
        // the marker, 6 or 4, tells the two apart.
        count(9).byte(6);
        out.writeInt64(value);
        return *this;
    }
    ByteWriter& doubleValue(double value)
    {
        count(9).byte(4);
        out.writeDouble(value);
        return *this;
    }
    // A bool has no payload: the marker itself is the value, 2 for true and 3 for false, which is
    // why the size is 1.
    ByteWriter& boolValue(bool value) { return count(1).byte(value ? 2 : 3); }
    ByteWriter& stringValue(const std::string& text)
    {
        // The size adds two to the text, one for the marker and one for the closing zero byte.
        // "abc" is written as 1, 5, 5, a, b, c, 0, and an empty string still has size 2. A zero
        // inside the text is counted and copied too, which the "zero byte inside" case needs.
        count((uint32_t)text.size() + 2).byte(5);
        out.write(text.data(), text.size());
        return byte(0);
    }
    ByteWriter& binaryValue(size_t length)
    {
        // Binary data has a marker but no closing zero, so the size is the length plus one and an
        // empty block has size 1. The content is filler; the pre-parser cases that use it vary the
        // length alone.
        count((uint32_t)length + 1).byte(8);
        out.writeRepeatedByte(0x55, length);
        return *this;
    }
    // The two zero counts are the number of properties and the number of children, in the order
    // each node has them after its type name. A node with content writes its own counts in the
    // same places.
    ByteWriter& leaf(const std::string& type) { return name(type).count(0).count(0); }
    ByteWriter& append(const juce::MemoryBlock& block)
    {
        out.write(block.getData(), block.getSize());
        return *this;
    }

    juce::MemoryBlock block() const { return out.getMemoryBlock(); }

private:
    juce::MemoryOutputStream out;
};

// Gives success the text "ok", so one table column can hold either the expected error or
// acceptance. Each call decodes into a new Kit, so nothing carries over from one case to the next,
// and it passes no preset file to fill in.
juce::String decodeMessage(const juce::MemoryBlock& bytes)
{
    Kit kit;
    const auto result = decodeKit(bytes.getData(), bytes.getSize(), kit, nullptr);
    return result.wasOk() ? juce::String("ok") : result.getErrorMessage();
}

// Reads with JUCE alone, without the kit decoder's checks. Together with bytesOf this lets a test
// change a property or node and write it back, giving input that is sound as a tree but wrong as a
// kit.
juce::ValueTree treeOf(const juce::MemoryBlock& bytes)
{
    return juce::ValueTree::readFromData(bytes.getData(), bytes.getSize());
}

juce::MemoryBlock bytesOf(const juce::ValueTree& tree)
{
    juce::MemoryOutputStream out;
    tree.writeToStream(out);
    return out.getMemoryBlock();
}

// Every "Pad" node of a kit tree, the one under "Pending" included.
void forEachPadNode(juce::ValueTree root, const std::function<void(juce::ValueTree)>& visit)
{
    // Children are checked for the type "Pad", but grandchildren are visited whatever their type.
    // That fits the trees from legacyTreeOf, whose pads have lost their children, so the one
    // grandchild left is the settings pad under "Pending". On a version 7 tree the "Layer" nodes
    // would be visited as well.
    for (auto child : root)
    {
        if (child.hasType("Pad"))
            visit(child);
        for (auto grandchild : child)
            visit(grandchild);
    }
}

// The tree of `kit` in the layout of versions 1 to 6: each pad's first layer's sample, trim and source file
// on the pad itself, no layers, and none of the layer selection, filter or queue properties.
juce::ValueTree legacyTreeOf(const Kit& kit)
{
    // Starts from the current encoder's output and rewrites it, so properties that did not change
    // between versions need no second writer here. A juce::ValueTree is a handle to a shared node,
    // which is why setting properties on the loop's copies below changes this root.
    auto root = treeOf(encodeKit(kit, {}));
    root.setProperty("version", 6, nullptr);
    for (auto child : root)
    {
        if (child.hasType("Pending"))
        {
            child.removeProperty("seed", nullptr);
            child.removeProperty("destination", nullptr);
        }
        // A pending generation keeps its settings in a pad node of its own, one level further
        // down. Picking that node here lets the same conversion serve the eight pads and the
        // pending settings.
        auto pad = child.hasType("Pad") ? child : child.getChild(0);
        // Takes the first layer only, as the old layout has room for one sample per pad; further
        // layers are lost when the children are removed. For a pad without layers this is an
        // invalid tree, and the lines below then write zero trims and an empty source name.
        const auto layer = pad.getChildWithName("Layer");
        for (auto name :
             {"layerSelection", "filterType", "filterCutoffHz", "filterResonance", "filterVelocity"})
            pad.removeProperty(name, nullptr);
        pad.setProperty("trimStartFrame",
                        layer.isValid() ? layer["trimStartFrame"] : juce::var((juce::int64)0), nullptr);
        pad.setProperty("trimEndFrame", layer.isValid() ? layer["trimEndFrame"] : juce::var((juce::int64)0),
                        nullptr);
        pad.setProperty("sourceFile", layer.isValid() ? layer["sourceFile"] : juce::var(juce::String()),
                        nullptr);
        if (layer.isValid())
            pad.setProperty("wav", layer["wav"], nullptr);
        pad.removeAllChildren(nullptr);
    }
    return root;
}

// A kit with every field away from its default, samples on two pads (one trimmed) and a pending generation.
Kit richKit()
{
    Kit kit;
    // The literal is split in two because a hex escape takes in as many hex digits as follow it.
    // Joined up, the c of "cken" would be read as part of \xbc and the text would no longer
    // compile as intended.
    kit.title = juce::CharPointer_UTF8("Br\xc3\xbc"
                                       "ckenkit");
    kit.description = "Dusty breaks\nsecond line";
    kit.gainDb = -12.5f;
    for (int i = 0; i < numPads; ++i)
    {
        // The formulas stay inside the decoder's ranges for all eight pads while giving most pads
        // different values. Notes run 60, 62 up to 74, so none repeats; tune runs from -24 to
        // 20.45; choke groups are 1 to 8; outputs run from 8 down to 1. Seconds end at 8.5, well
        // below 30.
        auto& pad = kit.pads[(size_t)i];
        pad.title = "Pad " + juce::String(i);
        pad.prompt = "prompt " + juce::String(i);
        pad.trackType = (TrackType)(i % 3);
        pad.note = 60 + 2 * i;
        pad.seconds = 1.5 + i;
        pad.monophonic = i % 2 == 1;
        pad.gainDb = -3.25f * (float)i;
        pad.pan = -0.75f + 0.2f * (float)i;
        pad.mute = i == 3;
        pad.solo = i == 4;
        pad.tune = -24.0 + 6.35 * i;
        pad.attackMs = 12.5 * i;
        // A decay must be 0 or at least 10 ms, so pad 0 takes the off value and the others stay
        // inside the range, from 4010 for pad 1 to 28010 for pad 7. The upper limit is 30000.
        pad.decayMs = i == 0 ? 0.0 : 10.0 + 4000.0 * i;
        pad.reverse = i % 3 == 2;
        pad.chokeGroup = (i + 1) % 9;
        pad.velocity = 0.125 * i;
        pad.output = 8 - i;
    }
    // The layers are added after the loop because layerFromPad is given the pad and should see its
    // final settings. This sample has 1000 frames, so the trim from 10 to 900 set below is a valid
    // part of it.
    kit.pads[1].layers = {layerFromPad(kit.pads[1], constantWav(0.25f, 1000, 44100, 1, WavFormat::Pcm16))};
    velto::test::soundLayer(kit.pads[1]).sourceFile = "Kick 07.aiff";
    velto::test::soundLayer(kit.pads[1]).trimStartFrame = 10;
    velto::test::soundLayer(kit.pads[1]).trimEndFrame = 900;
    kit.pads[6].layers = {
        layerFromPad(kit.pads[6], wavBytes({{0.1f, -0.2f, 0.3f}, {0.4f, 0.5f, -0.6f}}, 48000))};
    // Pad 3 has no sample of its own, and this generation becomes root child 8 once encoded. Tests
    // that edit child 8, or a settings pad below it, depend on both the pad number and the valid
    // id being set here.
    velto::test::onePending(kit).pad = 3;
    velto::test::onePending(kit).id = hexId;
    velto::test::onePending(kit).settings.prompt = "pending prompt";
    velto::test::onePending(kit).settings.trackType = TrackType::Music;
    velto::test::onePending(kit).settings.note = 60; // may share a note with a pad
    velto::test::onePending(kit).settings.seconds = 12.0;
    velto::test::onePending(kit).settings.mute = true;
    velto::test::onePending(kit).settings.tune = 7.25;
    velto::test::onePending(kit).settings.reverse = true;
    velto::test::onePending(kit).settings.chokeGroup = 8;
    return kit;
}

// Numbers are compared exactly, floats and doubles alike, because the encoding is expected to lose
// nothing. The trace text names the pad, since a failure inside this helper would otherwise show
// the same source line for all of them.
void expectSamePad(const Pad& actual, const Pad& expected, const juce::String& where)
{
    SCOPED_TRACE(where.toStdString());
    EXPECT_EQ(actual.title, expected.title);
    EXPECT_EQ(actual.prompt, expected.prompt);
    EXPECT_EQ(actual.trackType, expected.trackType);
    EXPECT_EQ(actual.note, expected.note);
    EXPECT_EQ(actual.seconds, expected.seconds);
    EXPECT_EQ(actual.monophonic, expected.monophonic);
    EXPECT_EQ(actual.gainDb, expected.gainDb);
    EXPECT_EQ(actual.pan, expected.pan);
    EXPECT_EQ(actual.mute, expected.mute);
    EXPECT_EQ(actual.solo, expected.solo);
    EXPECT_EQ(actual.sound().sourceFile, expected.sound().sourceFile);
    EXPECT_EQ(actual.sound().trimStartFrame, expected.sound().trimStartFrame);
    EXPECT_EQ(actual.sound().trimEndFrame, expected.sound().trimEndFrame);
    EXPECT_EQ(actual.tune, expected.tune);
    EXPECT_EQ(actual.attackMs, expected.attackMs);
    EXPECT_EQ(actual.decayMs, expected.decayMs);
    EXPECT_EQ(actual.reverse, expected.reverse);
    EXPECT_EQ(actual.chokeGroup, expected.chokeGroup);
    EXPECT_EQ(actual.velocity, expected.velocity);
    EXPECT_EQ(actual.output, expected.output);
    EXPECT_TRUE(actual.sound().wav == expected.sound().wav);
    EXPECT_EQ(actual.layerSelection, expected.layerSelection);
    EXPECT_EQ(actual.filterType, expected.filterType);
    EXPECT_EQ(actual.filterCutoffHz, expected.filterCutoffHz);
    EXPECT_EQ(actual.filterResonance, expected.filterResonance);
    EXPECT_EQ(actual.filterVelocity, expected.filterVelocity);
    // The loop below indexes both vectors with one counter, so the sizes must match first. A
    // failed ASSERT leaves just this helper, and expectSameKit still goes on to the next pad.
    ASSERT_EQ(actual.layers.size(), expected.layers.size());
    for (size_t i = 0; i < actual.layers.size(); ++i)
    {
        SCOPED_TRACE("layer " + std::to_string(i));
        const auto& a = actual.layers[i];
        const auto& e = expected.layers[i];
        EXPECT_TRUE(a.wav == e.wav);
        EXPECT_EQ(a.title, e.title);
        EXPECT_EQ(a.trimStartFrame, e.trimStartFrame);
        EXPECT_EQ(a.trimEndFrame, e.trimEndFrame);
        EXPECT_EQ(a.lowVelocity, e.lowVelocity);
        EXPECT_EQ(a.highVelocity, e.highVelocity);
        EXPECT_EQ(a.gainDb, e.gainDb);
        EXPECT_EQ(a.tune, e.tune);
        EXPECT_EQ(a.prompt, e.prompt);
        EXPECT_EQ(a.trackType, e.trackType);
        EXPECT_EQ(a.seconds, e.seconds);
        EXPECT_EQ(a.seed, e.seed);
        EXPECT_EQ(a.generationId, e.generationId);
        EXPECT_EQ(a.sourceFile, e.sourceFile);
    }
}

// Pending generations are compared in detail for the first entry only; of the rest just the number
// is checked. A test with more than one, such as the round trip of layeredKit, has to compare the
// others itself.
void expectSameKit(const Kit& actual, const Kit& expected)
{
    EXPECT_EQ(actual.title, expected.title);
    EXPECT_EQ(actual.description, expected.description);
    EXPECT_EQ(actual.gainDb, expected.gainDb);
    for (int i = 0; i < numPads; ++i)
        expectSamePad(actual.pads[(size_t)i], expected.pads[(size_t)i], "pad " + juce::String(i));
    EXPECT_EQ(velto::test::firstPending(actual).pad, velto::test::firstPending(expected).pad);
    EXPECT_EQ(velto::test::firstPending(actual).id, velto::test::firstPending(expected).id);
    EXPECT_EQ(velto::test::firstPending(actual).seed, velto::test::firstPending(expected).seed);
    EXPECT_EQ(velto::test::firstPending(actual).destination, velto::test::firstPending(expected).destination);
    EXPECT_EQ(actual.pending.size(), expected.pending.size());
    expectSamePad(velto::test::firstPending(actual).settings, velto::test::firstPending(expected).settings,
                  "pending settings");
}

// A test's temporary folder, which can list what it holds.
struct KitFolder : velto::test::TempFolder
{
    KitFolder() : TempFolder("velto-kit-format-") {}

    juce::StringArray entries() const
    {
        // The search does not go into subfolders and takes directories as well as files, so a
        // temporary file left next to the target shows up as an extra name. Symbolic links are not
        // followed.
        juce::StringArray names;
        for (const auto& file : dir.findChildFiles(juce::File::findFilesAndDirectories, false, "*",
                                                   juce::File::FollowSymlinks::no))
            names.add(file.getFileName());
        return names;
    }
};

} // namespace

// ---------------------------------------------------------------------------------------------------------------
// Round trips and the written layout

TEST(KitFormat, RoundTripKeepsEveryFieldSamplesAndPendingGeneration)
{
    const auto kit = richKit();
    const auto bytes = encodeKit(kit, {});
    // Reading the bytes with JUCE's own reader and writing them with its writer must give the same
    // bytes. This ties the kit encoder to the ValueTree format, which the other tests need when
    // they edit a kit through treeOf and bytesOf.
    EXPECT_TRUE(bytesOf(treeOf(bytes)) == bytes)
        << "the tree writer reproduces the encoding, samples included";

    Kit decoded;
    // Starts as a real path so the final check means something: the decoder has to clear it when
    // the kit records no preset, and an untouched variable would fail the test.
    juce::File preset("/previous/file.veltokit");
    ASSERT_TRUE(decodeKit(bytes.getData(), bytes.getSize(), decoded, &preset).wasOk());
    expectSameKit(decoded, kit);
    EXPECT_EQ(preset, juce::File()) << "no preset file recorded";
}

TEST(KitFormat, PendingSettingsAreWrittenWithoutSampleOrTrim)
{
    // Gives the pending settings a sample and a trim that must not reach the bytes. The layout
    // could not carry them anyway: a layer below the pending settings is one level too deep, and
    // the pre-parser refuses it as malformed.
    auto kit = richKit();
    velto::test::soundLayer(velto::test::onePending(kit).settings).wav = constantWav(0.5f, 100);
    velto::test::soundLayer(velto::test::onePending(kit).settings).trimStartFrame = 5;
    velto::test::soundLayer(velto::test::onePending(kit).settings).trimEndFrame = 50;

    Kit decoded;
    const auto bytes = encodeKit(kit, {});
    ASSERT_TRUE(decodeKit(bytes.getData(), bytes.getSize(), decoded, nullptr).wasOk());
    EXPECT_EQ(velto::test::firstPending(decoded).pad, 3);
    EXPECT_EQ(velto::test::firstPending(decoded).id, hexId);
    EXPECT_EQ(velto::test::firstPending(decoded).settings.prompt, "pending prompt");
    EXPECT_EQ(velto::test::firstPending(decoded).settings.trackType, TrackType::Music);
    EXPECT_TRUE(velto::test::firstPending(decoded).settings.mute);
    EXPECT_TRUE(velto::test::firstPending(decoded).settings.sound().wav.isEmpty());
    EXPECT_EQ(velto::test::firstPending(decoded).settings.sound().trimStartFrame, 0);
    EXPECT_EQ(velto::test::firstPending(decoded).settings.sound().trimEndFrame, 0);
}

TEST(KitFormat, PendingNodeIsWrittenOnlyForAGenerationInFlight)
{
    Kit kit;
    // A pad number without an id does not count as a generation in flight. The result must have
    // just the eight pads and the 3189 bytes of a default kit, so nothing of the half-filled entry
    // is written.
    velto::test::onePending(kit).pad = 3; // but no id
    EXPECT_EQ(treeOf(encodeKit(kit, {})).getNumChildren(), 8);
    EXPECT_EQ(encodeKit(kit, {}).getSize(), 3189u);

    velto::test::onePending(kit).id = hexId;
    const auto root = treeOf(encodeKit(kit, {}));
    ASSERT_EQ(root.getNumChildren(), 9);
    EXPECT_TRUE(root.getChild(8).hasType("Pending"));
    EXPECT_EQ(root.getChild(8).getNumChildren(), 1);
}

TEST(KitFormat, DefaultKitHasTheExactByteLayout)
{
    // clang-format off
    const auto padBytes = [](int note)
    {
        // The 22 properties must stand in this order, since the result is compared byte for byte.
        // The zero at the end is the number of children: a pad without layers still writes its
        // count.
        return ByteWriter().name("Pad").count(22)
            .name("title").stringValue("")
            .name("prompt").stringValue("")
            .name("trackType").stringValue("Instrument")
            .name("note").intValue(note)
            .name("seconds").doubleValue(2.0)
            .name("monophonic").boolValue(false)
            .name("gainDb").doubleValue(0.0)
            .name("pan").doubleValue(0.0)
            .name("mute").boolValue(false)
            .name("solo").boolValue(false)
            .name("tune").doubleValue(0.0)
            .name("attackMs").doubleValue(0.0)
            .name("decayMs").doubleValue(0.0)
            .name("reverse").boolValue(false)
            .name("chokeGroup").intValue(0)
            .name("velocity").doubleValue(1.0)
            .name("output").intValue(0)
            .name("layerSelection").stringValue("velocity")
            .name("filterType").stringValue("off")
            .name("filterCutoffHz").doubleValue(20000.0)
            .name("filterResonance").doubleValue(0.0)
            .name("filterVelocity").doubleValue(0.0)
            .count(0)
            .block();
    };
    // The 85 bytes up to the first pad are 12 for the type name and property count, 15 for the
    // version, 22 for the title, 16 for the empty description, 18 for the gain and 2 for the
    // number of children. Adding or renaming a root property changes this sum and the total below.
    ByteWriter expected;
    expected.name("VeltoPads").count(4)
        .name("version").intValue(7)
        .name("title").stringValue("Untitled Kit")
        .name("description").stringValue("")
        .name("gainDb").doubleValue(-6.0)
        .count(8);
    // clang-format on
    EXPECT_EQ(expected.block().getSize(), 85u);
    // The default pads take the notes 36 to 43 in turn. Eight pads of 388 bytes make 3104, and
    // with the 85 bytes in front of them the whole kit has 3189.
    for (int i = 0; i < numPads; ++i)
    {
        EXPECT_EQ(padBytes(36 + i).getSize(), 388u);
        expected.append(padBytes(36 + i));
    }

    const auto bytes = encodeKit(Kit(), {});
    ASSERT_EQ(bytes.getSize(), 3189u);
    EXPECT_TRUE(bytes == expected.block());

    // Spells out the first 27 bytes without ByteWriter, so a mistake shared by ByteWriter and the
    // encoder cannot go unnoticed in the header. They are the type name, the property count of 4,
    // the name "version" and the int 7.
    const unsigned char leading[] = {'V', 'e', 'l', 't', 'o', 'P', 'a', 'd', 's', 0, 1, 4, 'v', 'e',
                                     'r', 's', 'i', 'o', 'n', 0,   1,   5,   1,   7, 0, 0, 0};
    EXPECT_EQ(memcmp(bytes.getData(), leading, sizeof(leading)), 0);
}

TEST(KitFormat, SampleIsEmbeddedUnchanged)
{
    Kit kit;
    velto::test::soundLayer(kit.pads[0]).wav = constantWav(0.5f, 64);
    const auto root = treeOf(encodeKit(kit, {}));
    // The path is root, pad 0, its first layer. getBinaryData returns null for a property that is
    // missing or is not binary, so the pointer has to be checked before the comparison reads
    // through it.
    const auto* wav = root.getChild(0).getChild(0).getProperty("wav").getBinaryData();
    ASSERT_NE(wav, nullptr);
    EXPECT_TRUE(*wav == kit.pads[0].sound().wav);
    EXPECT_EQ(root.getChild(1).getNumChildren(), 0) << "an empty pad has no layer";
}

// ---------------------------------------------------------------------------------------------------------------
// The recorded preset file

TEST(KitFormat, PresetFileIsFollowedOnlyWhenItIsAnAbsoluteKitPath)
{
    // The extension is in capitals on purpose: the decoder must accept it whatever its case and
    // return the path as it was recorded.
    const juce::File upperCase("/home/user/Kits/Drums.VELTOKIT");
    const auto bytes = encodeKit(Kit(), upperCase);
    EXPECT_EQ(treeOf(bytes).getProperty("presetFile").toString(), upperCase.getFullPathName());

    Kit kit;
    juce::File preset;
    ASSERT_TRUE(decodeKit(bytes.getData(), bytes.getSize(), kit, &preset).wasOk());
    EXPECT_EQ(preset, upperCase);
    ASSERT_TRUE(decodeKit(bytes.getData(), bytes.getSize(), kit, nullptr).wasOk()) << "a kit file ignores it";

    // The slash takes one character and ".veltokit" nine, so length - 10 letters bring the path to
    // exactly the given length. 4096 needs 4086 letters and is accepted; one more letter gives
    // 4097 and is not.
    const auto longPath = [](int length)
    { return "/" + juce::String::repeatedString("a", length - 10) + ".veltokit"; };
    // A path that is not accepted is no error: the kit still decodes, and only the preset file
    // comes back empty. The rows cover the length limit, a relative path, another extension, a
    // home shortcut, a number instead of text, and empty text.
    const std::vector<std::pair<juce::var, bool>> cases = {
        {longPath(4096), true},
        {longPath(4097), false},
        {"relative/kit.veltokit", false},
        {"/home/user/kit.wav", false},
        {"~/kit.veltokit", false},
        {42, false},
        {"", false},
    };
    for (const auto& [value, accepted] : cases)
    {
        auto root = treeOf(bytes);
        root.setProperty("presetFile", value, nullptr);
        const auto edited = bytesOf(root);
        // Set again for each row so that an empty result must come from this decode and not from
        // the row before it.
        preset = juce::File("/before/kit.veltokit");
        ASSERT_TRUE(decodeKit(edited.getData(), edited.getSize(), kit, &preset).wasOk()) << value.toString();
        EXPECT_EQ(preset, accepted ? juce::File(value.toString()) : juce::File()) << value.toString();
    }
}

TEST(KitFormat, StringsThatAreNotUtf8AreRefusedBeforeUse)
{
    // A host state found by the fuzzer: its preset path is not UTF-8, and making a path of it never returned.
    juce::MemoryBlock found;
    ASSERT_TRUE(juce::File(VELTO_KIT_REGRESSIONS "/kit-invalid-utf8-preset-path-hang").loadFileAsData(found));
    EXPECT_EQ(decodeMessage(found), malformed);

    // Each free-text property of a kit, its pads and its pending generation: valid before one byte of it is
    // made a stray continuation byte, refused after.
    const auto onNode = [](juce::ValueTree root, const juce::String& where) -> juce::ValueTree
    {
        if (where == "pad")
            return root.getChild(2);
        if (where == "pending")
            return root.getChild(8).getChild(0);
        return root;
    };
    // Each row names a node and a text property on it. A "sourceFile" on a pad belongs to the old
    // layout, yet the undamaged kit still decodes as version 7, and the damaged text is refused
    // all the same. That extra property makes 23 on the pad, still within the 24 the pre-parser
    // allows.
    const std::pair<const char*, const char*> properties[] = {
        {"root", "title"}, {"root", "description"}, {"root", "presetFile"}, {"pad", "title"},
        {"pad", "prompt"}, {"pad", "sourceFile"},   {"pending", "prompt"},
    };
    // The same text goes into each property, so it has to be valid for the strictest of them: an
    // absolute path with the kit extension. It is also unusual enough to be found by searching the
    // encoded bytes.
    const juce::String placeholder = "/home/user/placeholder.veltokit";
    for (const auto& [where, property] : properties)
    {
        auto root = treeOf(encodeKit(richKit(), {}));
        onNode(root, where).setProperty(property, placeholder, nullptr);
        auto edited = bytesOf(root);
        ASSERT_EQ(decodeMessage(edited), "ok") << where << " " << property;

        auto* data = static_cast<char*>(edited.getData());
        const auto text = placeholder.toStdString();
        auto* at = std::search(data, data + edited.getSize(), text.begin(), text.end());
        ASSERT_NE(at, data + edited.getSize());
        // Index 11 is the p of "placeholder", just after "/home/user/". Replacing one byte with
        // another keeps the stored sizes correct, so the bad text is the one thing wrong with the
        // kit. 0x9b can only continue a character, and here no character has been started.
        at[11] = '\x9b';
        EXPECT_EQ(decodeMessage(edited), malformed) << where << " " << property;
    }
}

// ---------------------------------------------------------------------------------------------------------------
// Older versions

namespace
{
// The kit as an older writer produced it: only the pad properties that `version` had.
juce::MemoryBlock asVersion(const Kit& kit, int version)
{
    // Begins with the version 6 layout and takes away what came later. The tests below are
    // separate ifs and not a chain, so the removals add up: version 3 loses the groups for 6, 5
    // and 4, and version 1 loses all five groups.
    auto root = legacyTreeOf(kit);
    root.setProperty("version", version, nullptr);
    forEachPadNode(root,
                   [version](juce::ValueTree pad)
                   {
                       const auto drop = [&pad](std::initializer_list<const char*> names)
                       {
                           for (auto name : names)
                               pad.removeProperty(name, nullptr);
                       };
                       if (version < 6)
                           drop({"tune", "attackMs", "decayMs", "reverse", "chokeGroup", "velocity", "output",
                                 "sourceFile"});
                       if (version < 5)
                           drop({"mute", "solo"});
                       if (version < 4)
                           drop({"gainDb", "pan"});
                       if (version < 3)
                           drop({"trackType"});
                       if (version < 2)
                           drop({"trimStartFrame", "trimEndFrame"});
                   });
    return bytesOf(root);
}
} // namespace

TEST(KitFormat, OlderVersionsReadTheirPropertiesAndDefaultTheRest)
{
    const auto source = richKit();
    for (int version = 1; version <= 6; ++version)
    {
        SCOPED_TRACE("version " + std::to_string(version));
        const auto bytes = asVersion(source, version);
        Kit decoded;
        ASSERT_TRUE(decodeKit(bytes.getData(), bytes.getSize(), decoded, nullptr).wasOk());

        // Builds the expected kit by applying to a copy of the source what each version leaves
        // out. These conditions must match those in asVersion one for one; a property dropped
        // there but not reset here fails the comparison.
        auto expected = source;
        for (auto* pad : {&expected.pads[0], &expected.pads[1], &expected.pads[2], &expected.pads[3],
                          &expected.pads[4], &expected.pads[5], &expected.pads[6], &expected.pads[7],
                          &velto::test::onePending(expected).settings})
        {
            if (version < 6)
            {
                const Pad defaults;
                pad->tune = defaults.tune;
                pad->attackMs = defaults.attackMs;
                pad->decayMs = defaults.decayMs;
                pad->reverse = defaults.reverse;
                pad->chokeGroup = defaults.chokeGroup;
                pad->velocity = defaults.velocity;
                pad->output = defaults.output;
                for (auto& layer : pad->layers)
                    layer.sourceFile = {};
            }
            if (version < 5)
                pad->mute = pad->solo = false;
            if (version < 4)
                pad->gainDb = pad->pan = 0.0f;
            if (version < 3)
                pad->trackType = TrackType::Instrument;
            // Has to come after the track type above has been reset. For versions 1 and 2 the
            // layer is expected to have Instrument, taken from the pad's default, and not the type
            // that richKit gave the pad.
            for (auto& layer : pad->layers) // an older pad's sample takes the pad's generation settings
                layer.trackType = pad->trackType;
            if (version < 2)
                for (auto& layer : pad->layers)
                    layer.trimStartFrame = layer.trimEndFrame = 0;
        }
        expectSameKit(decoded, expected);
    }
}

// Properties a version did not have are not looked at, however wrong they are.
TEST(KitFormat, EachVersionChecksOnlyItsOwnProperties)
{
    // The message applies from firstCheckedVersion up to version 6. Below that the same wrong
    // value must decode as "ok", so each row covers both sides of the version in which the
    // property appeared.
    struct Case
    {
        const char* property;
        juce::var value;
        int firstCheckedVersion;
        const char* message;
    };
    // A wrong type and a wrong range give different messages: a choke group of 1.0 is refused for
    // being a double, 9 for being too large. The decay of 5.0 falls into the gap between off and
    // 10 ms. The output 4294967297 is 2^32 + 1, which would pass as 1 if it were cut to 32 bits
    // before the check.
    const Case cases[] = {
        {"trimStartFrame", 1.5, 2, "Invalid sample trim boundaries."},
        {"trimEndFrame", "100", 2, "Invalid sample trim boundaries."},
        {"trackType", "sfx", 3, "Invalid sample track type."},
        {"gainDb", "loud", 4, "Invalid pad mixer settings."},
        {"pan", 1.5, 4, "Invalid pad mixer settings."},
        {"mute", 1, 5, "Invalid pad mute or solo setting."},
        {"solo", "true", 5, "Invalid pad mute or solo setting."},
        {"tune", "7", 6, "Invalid pad tune, envelope or velocity setting."},
        {"tune", 24.5, 6, "Choose a tune between -24 and +24 semitones."},
        {"attackMs", -1.0, 6, "Choose an attack between 0 and 1000 ms."},
        {"attackMs", 1000.5, 6, "Choose an attack between 0 and 1000 ms."},
        {"decayMs", 5.0, 6, "Choose a decay of 0 (off) or between 10 and 30000 ms."},
        {"decayMs", 30001.0, 6, "Choose a decay of 0 (off) or between 10 and 30000 ms."},
        {"decayMs", "250", 6, "Invalid pad tune, envelope or velocity setting."},
        {"reverse", 1, 6, "Invalid pad reverse setting."},
        {"chokeGroup", 9, 6, "Choose a choke group between 0 (none) and 8."},
        {"chokeGroup", -1, 6, "Choose a choke group between 0 (none) and 8."},
        {"chokeGroup", 1.0, 6, "Invalid pad choke group or output."},
        {"velocity", 1.01, 6, "Choose a velocity amount between 0 and 1."},
        {"velocity", std::numeric_limits<double>::quiet_NaN(), 6,
         "Choose a velocity amount between 0 and 1."},
        {"output", 9, 6, "Choose the main output (0) or a pad output between 1 and 8."},
        {"output", (juce::int64)4294967297LL, 6,
         "Choose the main output (0) or a pad output between 1 and 8."},
        {"output", "1", 6, "Invalid pad choke group or output."},
        {"sourceFile", 7, 6, "Invalid sample source file."},
    };
    for (const auto& c : cases)
        for (int version = 1; version <= 6; ++version)
        {
            auto root = legacyTreeOf(Kit());
            root.setProperty("version", version, nullptr);
            // The default kit is used because its pads are valid and have no sample, so the one
            // changed property decides the result. Setting it also adds it back for versions that
            // are too old to know it.
            root.getChild(2).setProperty(c.property, c.value, nullptr);
            EXPECT_EQ(decodeMessage(bytesOf(root)), version >= c.firstCheckedVersion ? c.message : "ok")
                << c.property << " in version " << version;
        }
}

// ---------------------------------------------------------------------------------------------------------------
// Checks on the decoded tree

TEST(KitFormat, DecoderMessages)
{
    using Edit = std::function<void(juce::ValueTree&)>;
    // These helpers return an edit to be run later on a newly read tree. The inner lambda captures
    // by value because it outlives the call that made it; references to the parameters would
    // dangle by the time the case runs.
    const auto onPad = [](int index, const char* property, juce::var value) -> Edit
    { return [=](juce::ValueTree& root) { root.getChild(index).setProperty(property, value, nullptr); }; };
    const auto withoutOnPad = [](int index, const char* property) -> Edit
    { return [=](juce::ValueTree& root) { root.getChild(index).removeProperty(property, nullptr); }; };
    const auto onRoot = [](const char* property, juce::var value) -> Edit
    { return [=](juce::ValueTree& root) { root.setProperty(property, value, nullptr); }; };
    const auto onPending = [](const char* property, juce::var value) -> Edit
    { return [=](juce::ValueTree& root) { root.getChild(8).setProperty(property, value, nullptr); }; };

    struct Case
    {
        const char* what;
        Edit edit;
        juce::String message;
    };
    // Rows with 2^32 added check that a number is tested at full width: 2^32 + 5 would be version
    // 5 and 2^32 + 44 would be note 44 after a cut to 32 bits. Several rows accept another type on
    // purpose, such as a version stored as a double, a gain stored as an int, or a note stored as
    // the text " 44". Pad 2 has a sample and pad 0 has none, which decides the trim messages.
    const Case cases[] = {
        {"unchanged", [](juce::ValueTree&) {}, "ok"},
        {"other root type",
         [](juce::ValueTree& root)
         {
             // The type of a ValueTree cannot be changed once it exists, so the content is copied
             // into a new node of the wrong type. The rows for a pad, a pending generation and a
             // layer of another type do the same.
             juce::ValueTree other("VeltoPad");
             other.copyPropertiesAndChildrenFrom(root, nullptr);
             root = other;
         },
         unsupported},
        {"version 8", onRoot("version", 8), unsupported},
        {"version 0", onRoot("version", 0), unsupported},
        {"version missing", [](juce::ValueTree& root) { root.removeProperty("version", nullptr); },
         unsupported},
        {"version 6 as double", onRoot("version", 6.0), "ok"},
        {"version 2^32 + 5", onRoot("version", (juce::int64)4294967301LL), unsupported},
        {"7 children",
         [](juce::ValueTree& root)
         {
             // Child 8 is the pending generation and child 7 the last pad. Removing the higher
             // index first keeps the other one valid; the nine children become seven, fewer than
             // the eight pads a kit needs.
             root.removeChild(8, nullptr);
             root.removeChild(7, nullptr);
         },
         unsupported},
        {"10 children", [](juce::ValueTree& root) { root.appendChild(juce::ValueTree("Pad"), nullptr); },
         unsupported},

        {"title 200", onRoot("title", juce::String::repeatedString("t", 200)), "ok"},
        {"title 201", onRoot("title", juce::String::repeatedString("t", 201)), "Invalid kit settings."},
        {"description 10,001", onRoot("description", juce::String::repeatedString("d", 10001)),
         "Invalid kit settings."},
        {"kit gain 6.5", onRoot("gainDb", 6.5), "Invalid kit settings."},
        {"kit gain NaN", onRoot("gainDb", std::numeric_limits<double>::quiet_NaN()), "Invalid kit settings."},
        {"kit gain 1e300", onRoot("gainDb", 1e300), "Invalid kit settings."},
        {"kit gain missing", [](juce::ValueTree& root) { root.removeProperty("gainDb", nullptr); }, "ok"},

        {"pad node of another type",
         [](juce::ValueTree& root)
         {
             juce::ValueTree other("Pads");
             other.copyPropertiesAndChildrenFrom(root.getChild(4), nullptr);
             root.removeChild(4, nullptr);
             // Put back at the same index, so the number and order of the children stay right and
             // the node's type is the one thing the decoder can object to.
             root.addChild(other, 4, nullptr);
         },
         "Invalid pad data."},
        {"no note", withoutOnPad(0, "note"), "Invalid pad data."},
        {"no seconds", withoutOnPad(7, "seconds"), "Invalid pad data."},
        {"track type sfx", onPad(0, "trackType", "sfx"), "Invalid sample track type."},
        {"track type 2", onPad(0, "trackType", 2), "Invalid sample track type."},
        {"monophonic missing", withoutOnPad(0, "monophonic"), "ok"},
        {"monophonic 1", onPad(0, "monophonic", 1), "Invalid pad voice mode."},
        {"gain as int", onPad(0, "gainDb", 6), "ok"},
        {"gain as int64", onPad(0, "gainDb", (juce::int64)-60), "ok"},
        {"gain 6.0001", onPad(0, "gainDb", 6.0001), "Invalid pad mixer settings."},
        {"gain text", onPad(0, "gainDb", "0"), "Invalid pad mixer settings."},
        {"pan infinite", onPad(0, "pan", std::numeric_limits<double>::infinity()),
         "Invalid pad mixer settings."},
        {"pan missing", withoutOnPad(0, "pan"), "Invalid pad mixer settings."},
        {"mute missing", withoutOnPad(0, "mute"), "Invalid pad mute or solo setting."},
        {"solo int", onPad(0, "solo", 0), "Invalid pad mute or solo setting."},
        {"trim as int", onPad(2, "trimEndFrame", 500), "ok"},
        {"trim missing", withoutOnPad(0, "trimEndFrame"), "Invalid sample trim boundaries."},
        {"trim double", onPad(0, "trimStartFrame", 0.0), "Invalid sample trim boundaries."},
        {"wav text", onPad(0, "wav", "RIFF"), "Invalid embedded sample."},
        {"wav empty binary", onPad(0, "wav", juce::MemoryBlock()), "ok"},

        {"note 128", onPad(0, "note", 128), "Choose a MIDI note and a duration between 1 and 30 seconds."},
        {"note 1e300", onPad(0, "note", 1e300),
         "Choose a MIDI note and a duration between 1 and 30 seconds."},
        {"note NaN", onPad(0, "note", std::numeric_limits<double>::quiet_NaN()),
         "Choose a MIDI note and a duration between 1 and 30 seconds."},
        {"note 2^32 + 44", onPad(0, "note", (juce::int64)4294967340LL),
         "Choose a MIDI note and a duration between 1 and 30 seconds."},
        {"note text -2147483648", onPad(0, "note", "-2147483648"),
         "Choose a MIDI note and a duration between 1 and 30 seconds."},
        {"note text 99999999999999999999", onPad(0, "note", "99999999999999999999"),
         "Choose a MIDI note and a duration between 1 and 30 seconds."},
        {"note text 44", onPad(0, "note", " 44"), "ok"},
        {"seconds 31", onPad(0, "seconds", 31.0),
         "Choose a MIDI note and a duration between 1 and 30 seconds."},
        {"title 201", onPad(3, "title", juce::String::repeatedString("t", 201)),
         "Title or prompt is too long."},
        {"wav not a WAV", onPad(0, "wav", juce::MemoryBlock("RIFFnope", 8)),
         "Expected a mono or stereo WAV of at most 30 seconds."},
        {"wav NaN", onPad(0, "wav", wavBytes({{0.0f, std::numeric_limits<float>::quiet_NaN()}}, 48000)),
         "The WAV contains invalid audio."},
        {"wav 16-bit float header",
         onPad(0, "wav", velto::test::rawWav(3, 16, 1, 48000, juce::MemoryBlock(8, true))),
         "Expected a mono or stereo WAV of at most 30 seconds."},
        {"trim beyond sample", onPad(2, "trimEndFrame", (juce::int64)1001),
         "Choose a non-empty range within the original sample."},
        {"trim on empty pad", onPad(0, "trimEndFrame", (juce::int64)10), "An empty pad cannot be trimmed."},

        {"pads 0 and 5 on note 40",
         [](juce::ValueTree& root)
         {
             // Pad 4 has note 40 by default, so with these two edits three pads share it. The
             // decoder reports the clash in general terms and does not say which pads are
             // involved.
             root.getChild(0).setProperty("note", 40, nullptr);
             root.getChild(5).setProperty("note", 40, nullptr);
         },
         "Each pad must have a different MIDI note."},
        {"duplicate note is found before a later bad pad",
         [](juce::ValueTree& root)
         {
             // 36 is the note of pad 0, so the clash appears at pad 1, before pad 2 is looked at.
             // With the next row, which swaps the two mistakes, this fixes the order of checks:
             // each pad is checked in full, its note against the earlier pads included, before the
             // next one is read.
             root.getChild(1).setProperty("note", 36, nullptr);
             root.getChild(2).setProperty("trackType", "sfx", nullptr);
         },
         "Each pad must have a different MIDI note."},
        {"bad pad is found before a later duplicate",
         [](juce::ValueTree& root)
         {
             root.getChild(1).setProperty("trackType", "sfx", nullptr);
             root.getChild(2).setProperty("note", 36, nullptr);
         },
         "Invalid sample track type."},

        {"pending pad 7", onPending("pad", 7), "ok"},
        {"pending pad -1", onPending("pad", -1), "Invalid pending generation."},
        {"pending pad 8", onPending("pad", 8), "Invalid pending generation."},
        {"pending pad missing",
         [](juce::ValueTree& root) { root.getChild(8).removeProperty("pad", nullptr); },
         "Invalid pending generation."},
        {"pending id upper case", onPending("id", hexId.toUpperCase()), "ok"},
        {"pending id 63", onPending("id", hexId.dropLastCharacters(1)), "Invalid pending generation."},
        {"pending id 65", onPending("id", hexId + "a"), "Invalid pending generation."},
        {"pending id with g", onPending("id", "g" + hexId.substring(1)), "Invalid pending generation."},
        {"pending of another type",
         [](juce::ValueTree& root)
         {
             juce::ValueTree other("Pad");
             other.copyPropertiesAndChildrenFrom(root.getChild(8), nullptr);
             root.removeChild(8, nullptr);
             root.appendChild(other, nullptr);
         },
         "Invalid pending generation."},
        {"pending without settings",
         [](juce::ValueTree& root) { root.getChild(8).removeAllChildren(nullptr); },
         "Invalid pending generation."},
        {"pending with two settings",
         [](juce::ValueTree& root)
         { root.getChild(8).appendChild(root.getChild(8).getChild(0).createCopy(), nullptr); },
         "Invalid pending generation."},
        {"pending settings invalid",
         [](juce::ValueTree& root) { root.getChild(8).getChild(0).removeProperty("seconds", nullptr); },
         "Invalid pad data."},
        {"pending settings voice mode",
         [](juce::ValueTree& root)
         { root.getChild(8).getChild(0).setProperty("monophonic", "yes", nullptr); },
         "Invalid pad voice mode."},
    };

    auto base = Kit();
    // Gives pad 2 a sample of 1000 frames. The trim rows depend on that number: an end of 500 is
    // accepted and 1001, one frame past the end, is refused. Pad 0 stays empty for the row that
    // trims a pad without a sample.
    velto::test::soundLayer(base.pads[2]).wav = constantWav(0.25f, 1000);
    velto::test::onePending(base).pad = 3;
    velto::test::onePending(base).id = hexId;
    velto::test::onePending(base).settings.note = 40; // shares pad 4's note, which is allowed
    // A version 6 kit: the messages of the layout every older kit has.
    const auto bytes = bytesOf(legacyTreeOf(base));
    for (const auto& c : cases)
    {
        // Each case needs its own tree read from the bytes. Copies of a ValueTree share their
        // nodes, so an edit made on one shared tree would still be there for the following rows.
        auto root = treeOf(bytes);
        c.edit(root);
        EXPECT_EQ(decodeMessage(bytesOf(root)), c.message) << c.what;
    }
}

TEST(KitFormat, FailedDecodeLeavesKitAndPresetFileUntouched)
{
    auto base = richKit();
    velto::test::onePending(base).id = hexId;
    const auto encoded = encodeKit(base, juce::File("/kits/new.veltokit"));
    // Reads the tree again on each call, for the same reason as in DecoderMessages: the edits must
    // not pile up. The five inputs fail on the pending id, on the note in the pending settings, on
    // pad 7 repeating pad 0's note 60, on a sample stored as text, and on one byte after the end.
    const auto edited = [&encoded](const std::function<void(juce::ValueTree&)>& edit)
    {
        auto root = treeOf(encoded);
        edit(root);
        return bytesOf(root);
    };
    // Each fails only after the whole kit or most of it has been read.
    const juce::MemoryBlock inputs[] = {
        edited([](juce::ValueTree& root) { root.getChild(8).setProperty("id", "short", nullptr); }),
        edited([](juce::ValueTree& root) { root.getChild(8).getChild(0).setProperty("note", -1, nullptr); }),
        edited([](juce::ValueTree& root) { root.getChild(7).setProperty("note", 60, nullptr); }),
        edited([](juce::ValueTree& root) { root.getChild(1).getChild(0).setProperty("wav", "x", nullptr); }),
        ByteWriter().append(encoded).byte(0).block(),
    };

    // The kit starts with a title, a sample and a pending generation, so that a decoder which
    // cleared or partly filled its output before failing would be noticed. The short id "abc"
    // would not decode, but it is only compared here.
    Kit kit;
    kit.title = "Keep me";
    velto::test::soundLayer(kit.pads[0]).wav = constantWav(0.5f, 10);
    velto::test::onePending(kit).pad = 1;
    velto::test::onePending(kit).id = "abc";
    const Kit before = kit;
    const juce::File previous("/kits/previous.veltokit");
    for (const auto& input : inputs)
    {
        juce::File preset = previous;
        EXPECT_TRUE(decodeKit(input.getData(), input.getSize(), kit, &preset).failed());
        expectSameKit(kit, before);
        EXPECT_EQ(preset, previous);
    }
}

// ---------------------------------------------------------------------------------------------------------------
// The pre-parser, on bytes written by hand

TEST(KitFormat, SizeBounds)
{
    // Empty input and input that is too large share one message, and both are refused for their
    // size without regard to what they hold.
    EXPECT_EQ(decodeMessage({}), tooLarge);

    std::vector<char> zeros(limits::maxKitBytes + 1, 0);
    Kit kit;
    EXPECT_EQ(decodeKit(zeros.data(), zeros.size(), kit, nullptr).getErrorMessage(), tooLarge);
    // The largest accepted size passes the size check and is then read (and rejected) on its content.
    EXPECT_EQ(decodeKit(zeros.data(), limits::maxKitBytes, kit, nullptr).getErrorMessage(), malformed);
}

TEST(KitFormat, PreParserLimits)
{
    using Build = std::function<void(ByteWriter&)>;
    const auto root = [](uint32_t properties)
    { return [=](ByteWriter& w) { w.name("VeltoPads").count(properties); }; };
    // A root holding one property of the given encoding and no children.
    const auto property = [root](const Build& value)
    {
        // The property is called "p" and the root has no version, so a value the pre-parser
        // accepts still ends in the unsupported message. That is how the cases below tell an
        // accepted value from a malformed one without needing a complete kit.
        return [=](ByteWriter& w)
        {
            root(1)(w);
            w.name("p");
            value(w);
            w.count(0);
        };
    };
    const auto properties = [root](uint32_t count)
    {
        return [=](ByteWriter& w)
        {
            root(count)(w);
            for (uint32_t i = 0; i < count; ++i)
                w.name("p" + std::to_string(i)).intValue((int)i);
            w.count(0);
        };
    };
    // A root whose children have the given numbers of children; each grandchild may have one child of its
    // own.
    const auto shape = [root](std::vector<int> grandchildren, bool greatGrandchild = false)
    {
        return [=](ByteWriter& w)
        {
            root(0)(w);
            w.count((uint32_t)grandchildren.size());
            for (auto count : grandchildren)
            {
                w.name("Pad").count(0).count((uint32_t)count);
                for (int i = 0; i < count; ++i)
                {
                    // The root, its children and their children are the three levels a kit uses.
                    // This branch adds a fourth, which is refused even though the number of nodes
                    // is small.
                    if (greatGrandchild)
                        w.name("Pad").count(0).count(1).leaf("Pad");
                    else
                        w.leaf("Pad");
                }
            }
        };
    };

    // Eight pads of 16 layers and 16 pending nodes of one pad each, and one node more.
    std::vector<int> fullKit(8, 16);
    // Makes 24 children: eight with 16 nodes below them and 16 with one. With the root that is 1 +
    // 24 + 128 + 16 = 169 nodes. The overfull shape gives one pending node a second child, so the
    // total becomes 170 while the number of children stays at its own limit of 24.
    fullKit.resize(24, 1);
    auto overfullKit = fullKit;
    overfullKit[8] = 2;

    struct Case
    {
        const char* what;
        Build build;
        const juce::String& message; // unsupported: the pre-parser let it through
    };
    // Most limits appear as a pair, the last accepted value and the first refused one: names of 63
    // and 64 bytes, 24 and 25 properties, strings of 40,000 and 40,001 bytes. Names need not be
    // UTF-8 but string values must be, so the same stray byte is let through in a name and refused
    // in a value.
    const Case cases[] = {
        {"63-byte type name", [](ByteWriter& w) { w.leaf(std::string(63, 'a')); }, unsupported},
        {"64-byte type name", [](ByteWriter& w) { w.leaf(std::string(64, 'a')); }, malformed},
        {"empty type name", [](ByteWriter& w) { w.leaf(""); }, malformed},
        {"63-byte property name",
         [](ByteWriter& w) { w.name("VeltoPads").count(1).name(std::string(63, 'p')).intValue(5).count(0); },
         unsupported},
        {"64-byte property name",
         [](ByteWriter& w) { w.name("VeltoPads").count(1).name(std::string(64, 'p')).intValue(5).count(0); },
         malformed},
        {"empty property name",
         [](ByteWriter& w) { w.name("VeltoPads").count(1).name("").intValue(5).count(0); }, malformed},
        // Names that are not UTF-8 are read the same way every time, also one that stops inside a character.
        {"type name of a stray continuation byte", [](ByteWriter& w) { w.leaf("\x80"); }, unsupported},
        {"property name of a stray continuation byte",
         [](ByteWriter& w) { w.name("VeltoPads").count(1).name("\x80").intValue(5).count(0); }, unsupported},
        {"property name ending inside a character",
         [](ByteWriter& w)
         { w.name("VeltoPads").count(1).name(std::string(62, 'p') + "\xf0").intValue(5).count(0); },
         unsupported},
        {"24 properties", properties(24), unsupported},
        {"25 properties", properties(25), malformed},
        {"24 children", shape(std::vector<int>(24, 0)), unsupported},
        {"25 children", shape(std::vector<int>(25, 0)), malformed},
        {"169 nodes", shape(fullKit), unsupported},
        {"170 nodes", shape(overfullKit), malformed},
        {"grandchild", shape({1}), unsupported},
        {"great-grandchild", shape({1}, true), malformed},

        {"int", property([](ByteWriter& w) { w.intValue(-7); }), unsupported},
        {"int64", property([](ByteWriter& w) { w.int64Value(-7); }), unsupported},
        {"double", property([](ByteWriter& w) { w.doubleValue(0.5); }), unsupported},
        {"true and false",
         [](ByteWriter& w)
         { w.name("VeltoPads").count(2).name("a").boolValue(true).name("b").boolValue(false).count(0); },
         unsupported},
        {"empty string", property([](ByteWriter& w) { w.stringValue(""); }), unsupported},
        {"40,000-byte string", property([](ByteWriter& w) { w.stringValue(std::string(40000, 's')); }),
         unsupported},
        {"40,001-byte string", property([](ByteWriter& w) { w.stringValue(std::string(40001, 's')); }),
         malformed},
        // Strings must be UTF-8 before anything uses them: the framework's string functions loop for ever on
        // some broken sequences.
        {"four-byte character", property([](ByteWriter& w) { w.stringValue("kick \xf0\x9f\xa5\x81"); }),
         unsupported},
        {"stray continuation byte", property([](ByteWriter& w) { w.stringValue("/homei\x9bK\xc2u//"); }),
         malformed},
        {"string ending inside a character", property([](ByteWriter& w) { w.stringValue("kick\xe2\x82"); }),
         malformed},
        {"overlong slash", property([](ByteWriter& w) { w.stringValue("a\xc0\xaf"); }), malformed},
        {"surrogate", property([](ByteWriter& w) { w.stringValue("\xed\xa0\x80"); }), malformed},
        {"past U+10FFFF", property([](ByteWriter& w) { w.stringValue("\xf4\x90\x80\x80"); }), malformed},
        {"zero byte inside", property([](ByteWriter& w) { w.stringValue(std::string("ab\0cd", 5)); }),
         malformed},
        {"empty binary", property([](ByteWriter& w) { w.binaryValue(0); }), unsupported},
        {"16,777,216-byte binary", property([](ByteWriter& w) { w.binaryValue(16777216); }), unsupported},
        {"16,777,217-byte binary", property([](ByteWriter& w) { w.binaryValue(16777217); }), malformed},
        {"array", property([](ByteWriter& w) { w.count(7).byte(7).count(1).intValue(1); }), malformed},
        {"empty array", property([](ByteWriter& w) { w.count(1).byte(7); }), malformed},
        {"undefined", property([](ByteWriter& w) { w.count(1).byte(9); }), malformed},
        {"void", property([](ByteWriter& w) { w.count(0); }), malformed},
        {"marker 0", property([](ByteWriter& w) { w.count(1).byte(0); }), malformed},
        {"marker 10", property([](ByteWriter& w) { w.count(1).byte(10); }), malformed},
        {"int of size 4",
         property(
             [](ByteWriter& w) {
                 // The size must be exactly the one that belongs to the marker. Here it covers the
                 // marker and three payload bytes where an int needs four, and the next case has
                 // five; both are refused although the bytes announced are really there.
                 w.count(4).bytes({1, 1, 2, 3});
             }),
         malformed},
        {"int of size 6",
         property(
             [](ByteWriter& w) {
                 w.count(6).bytes({1, 1, 2, 3, 4, 5});
             }),
         malformed},
        {"double of size 5",
         property(
             [](ByteWriter& w) {
                 w.count(5).bytes({4, 0, 0, 0, 0});
             }),
         malformed},
        {"bool of size 2",
         property(
             [](ByteWriter& w) {
                 w.count(2).bytes({2, 0});
             }),
         malformed},
        {"string of size 1", property([](ByteWriter& w) { w.count(1).byte(5); }), malformed},
        {"string without its zero byte",
         property(
             [](ByteWriter& w) {
                 // The size of 4 covers the marker and the three letters, so the last byte of the
                 // value is c and not the zero that must close a string.
                 w.count(4).bytes({5, 'a', 'b', 'c'});
             }),
         malformed},

        {"trailing byte", [](ByteWriter& w) { w.leaf("VeltoPads").byte(0); }, malformed},
        {"two-byte property count",
         [](ByteWriter& w) {
             // Two value bytes, 1 and 0, also give the count 1. It is longer than needed but still
             // accepted, so the shortest form is how kits are written and not a condition for
             // reading them.
             w.name("VeltoPads").bytes({2, 1, 0}).name("p").intValue(1).count(0);
         },
         unsupported},
        {"negative property count",
         [](ByteWriter& w) {
             // The top bit of 0x81 is the sign and the remaining bits say that one value byte
             // follows, so this count reads as -1.
             w.name("VeltoPads").bytes({0x81, 1}).count(0);
         },
         malformed},
        {"count byte 5",
         [](ByteWriter& w) {
             // A count can have at most four value bytes. Five are refused even though all are
             // zero and the count itself would be 0.
             w.name("VeltoPads").bytes({5, 0, 0, 0, 0, 0}).count(0);
         },
         malformed},
        {"child count 0xffffffff", [](ByteWriter& w) { w.name("VeltoPads").count(0).count(0xffffffff); },
         malformed},
        {"negative child count",
         [](ByteWriter& w) {
             w.name("VeltoPads").count(0).bytes({0x81, 1});
         },
         malformed},
        {"value size 0x7fffffff", property([](ByteWriter& w) { w.count(0x7fffffff).byte(8); }), malformed},
        {"value size 0xffffffff", property([](ByteWriter& w) { w.count(0xffffffff).byte(8); }), malformed},
        {"negative value size",
         property(
             [](ByteWriter& w) {
                 // The size reads as -5. Marker and payload are those of a correct int, so a
                 // reader that ignored the sign would accept this value.
                 w.bytes({0x81, 5, 1, 0, 0, 0, 0});
             }),
         malformed},
        {"value size past the end", property([](ByteWriter& w) { w.count(3).byte(8).byte(0); }), malformed},
        {"count byte past the end",
         [](ByteWriter& w) {
             // The first byte announces four value bytes and the data ends after three, so reading
             // the count itself must stay within the input.
             w.name("VeltoPads").bytes({4, 1, 0, 0});
         },
         malformed},
    };
    for (const auto& c : cases)
    {
        ByteWriter writer;
        c.build(writer);
        EXPECT_EQ(decodeMessage(writer.block()), c.message) << c.what;
    }
}

TEST(KitFormat, EveryTruncationOfAKitIsMalformed)
{
    // The kit has each kind of node, a layer with a sample and a pending generation included, so
    // the cuts fall inside every part of the layout. The sample has just 16 frames because the kit
    // is decoded once for each length it can be cut to.
    auto kit = Kit();
    velto::test::soundLayer(kit.pads[3]).wav = constantWav(0.5f, 16);
    velto::test::onePending(kit).pad = 0;
    velto::test::onePending(kit).id = hexId;
    const auto bytes = encodeKit(kit, juce::File("/kits/a.veltokit"));
    ASSERT_EQ(decodeMessage(bytes), "ok");
    // Starts at one byte, since an empty input is refused with the size message instead. It stops
    // one byte short of the full kit, which the line above has shown to be valid.
    for (size_t size = 1; size < bytes.getSize(); ++size)
    {
        Kit decoded;
        const auto result = decodeKit(bytes.getData(), size, decoded, nullptr);
        ASSERT_EQ(result.getErrorMessage(), malformed) << "first " << size << " bytes";
    }
}

// ---------------------------------------------------------------------------------------------------------------
// Reading a kit file

TEST(KitFormatFile, AFileReadsAsItsBytesDecode)
{
    KitFolder temp;
    auto kit = richKit();
    velto::test::soundLayer(kit.pads[6]).wav =
        constantWav(-0.5f, 100000, 48000, 2); // larger than the reader's buffer
    auto bytes = encodeKit(kit, juce::File("/kits/recorded.veltokit"));
    const auto file = temp.dir.getChildFile("a.veltokit");
    ASSERT_TRUE(file.replaceWithData(bytes.getData(), bytes.getSize()));

    Kit read;
    // The third argument is the message returned when the file's size is not acceptable; the next
    // test shows it for missing, empty and oversized files. "size" is a short marker here that
    // would stand out if it were returned by mistake.
    ASSERT_TRUE(readKitFile(file, read, "size", SampleDecoding::keep).wasOk());
    expectSameKit(read, kit);

    // Broken files fail as their bytes do: cut in the header, in a sample, before the end; one byte more.
    for (const auto size : {(size_t)5, bytes.getSize() / 2, bytes.getSize() - 1, bytes.getSize() + 1})
    {
        juce::MemoryBlock broken(bytes);
        // Cuts the block, or for the last size lengthens it; the second argument makes the added
        // byte zero, which gives a kit with one byte too many. Five bytes end inside the type name
        // "VeltoPads".
        broken.setSize(size, true);
        ASSERT_TRUE(file.replaceWithData(broken.getData(), broken.getSize()));
        // Starts as a copy of the full kit, so the comparison after the failed read would show a
        // reader that had already changed its output. The expected message comes from decoding the
        // same bytes in memory, which keeps the file reader and decodeKit in step.
        Kit untouched = kit;
        EXPECT_EQ(readKitFile(file, untouched, "size", SampleDecoding::checkOnly).getErrorMessage(),
                  decodeMessage(broken))
            << size;
        expectSameKit(untouched, kit);
    }

    // This local hides the message constant of the same name for the rest of the test, so the
    // expected text is taken from decodeMessage. The structure is sound and only the version is
    // unknown, so the file fails after the pre-parser and not in it.
    auto unsupported = treeOf(encodeKit(Kit(), {}));
    unsupported.setProperty("version", 99, nullptr);
    const auto unsupportedBytes = bytesOf(unsupported);
    ASSERT_TRUE(file.replaceWithData(unsupportedBytes.getData(), unsupportedBytes.getSize()));
    EXPECT_EQ(readKitFile(file, read, "size", SampleDecoding::keep).getErrorMessage(),
              decodeMessage(unsupportedBytes));
}

TEST(KitFormatFile, MissingEmptyOversizedOrUnreadableFiles)
{
    KitFolder temp;
    const auto empty = temp.dir.getChildFile("empty.veltokit");
    ASSERT_TRUE(empty.create().wasOk());
    const auto huge = temp.dir.getChildFile("huge.veltokit");
    ASSERT_TRUE(huge.create().wasOk());
    std::filesystem::resize_file(huge.getFullPathName().toStdString(), limits::maxKitBytes + 1); // sparse

    for (const auto& file : {temp.dir.getChildFile("missing.veltokit"), empty, huge})
    {
        Kit kit;
        EXPECT_EQ(readKitFile(file, kit, "Invalid preset file size.", SampleDecoding::keep).getErrorMessage(),
                  "Invalid preset file size.")
            << file.getFileName();
    }
    // A directory gives the reader's own message and not the size text passed in, which separates
    // something that exists but cannot be read from a file of the wrong size.
    Kit kit;
    EXPECT_EQ(readKitFile(temp.dir, kit, "size", SampleDecoding::keep).getErrorMessage(),
              "Could not read the preset.");
}

// ---------------------------------------------------------------------------------------------------------------
// Saving

namespace
{
// A file that cannot be read gives an empty block. No encoded kit is empty, so the comparisons
// made with this result then fail instead of passing by accident.
juce::MemoryBlock contentsOf(const juce::File& file)
{
    juce::MemoryBlock data;
    file.loadFileAsData(data);
    return data;
}

} // namespace

TEST(KitFormatSave, WritesTheKitAndReplacesAnExistingFile)
{
    KitFolder temp;
    const auto target = temp.dir.getChildFile("My Kit.veltokit");
    // The first save creates the file and the second replaces it with a larger kit. Comparing the
    // whole content with encodeKit's result also shows that the file holds nothing but the
    // encoding, with an empty preset path.
    ASSERT_TRUE(saveKit(target, Kit()).wasOk());
    EXPECT_TRUE(contentsOf(target) == encodeKit(Kit(), {}));

    const auto kit = richKit();
    ASSERT_TRUE(saveKit(target, kit).wasOk());
    const auto saved = contentsOf(target);
    EXPECT_TRUE(saved == encodeKit(kit, {}));
    EXPECT_EQ(temp.entries(), juce::StringArray("My Kit.veltokit")) << "no temporary file is left";

    Kit decoded;
    ASSERT_TRUE(decodeKit(saved.getData(), saved.getSize(), decoded, nullptr).wasOk());
    expectSameKit(decoded, kit);
}

TEST(KitFormatSave, MissingFolderFailsAndCreatesNothing)
{
    KitFolder temp;
    const auto missing = temp.dir.getChildFile("missing");
    const auto result = saveKit(missing.getChildFile("kit.veltokit"), Kit());
    EXPECT_EQ(result.getErrorMessage(), "The preset destination folder does not exist.");
    // Saving must not create the missing folder on the way, and the next line checks that nothing
    // was left in its parent either.
    EXPECT_FALSE(missing.exists());
    EXPECT_TRUE(temp.entries().isEmpty());
}

TEST(KitFormatSave, DirectoryAtTheTargetIsLeftAlone)
{
    KitFolder temp;
    // An empty directory is a case of its own because JUCE's deleteFile removes an empty directory
    // but not a full one. A save that cleared the target before moving its file there would
    // destroy the first and keep the second.
    for (bool empty : {true, false})
    {
        const auto target = temp.dir.getChildFile(empty ? "empty.veltokit" : "full.veltokit");
        ASSERT_TRUE(target.createDirectory());
        if (!empty)
        {
            ASSERT_TRUE(target.getChildFile("inside").replaceWithText("x"));
        }

        EXPECT_EQ(saveKit(target, Kit()).getErrorMessage(),
                  "Could not save the kit. The previous file has been preserved.");
        EXPECT_TRUE(target.isDirectory());
    }
    // The two entries are the directories made by the loop. A third would be a temporary file left
    // behind by a failed save.
    EXPECT_EQ(temp.entries().size(), 2) << temp.entries().joinIntoString(", ");
}

// Both write paths of the file stream: a kit small enough to be buffered and one written straight through.
TEST(KitFormatSave, FailedWriteKeepsThePreviousFileByteForByte)
{
    KitFolder temp;
    const auto target = temp.dir.getChildFile("kit.veltokit");
    // The earlier kit has its own title and a sample, so its bytes differ from those of both kits
    // saved over it, and a partly replaced file would be noticed.
    auto previous = Kit();
    previous.title = "Previous";
    velto::test::soundLayer(previous.pads[5]).wav = constantWav(0.5f, 40);
    ASSERT_TRUE(saveKit(target, previous).wasOk());
    const auto before = contentsOf(target);

    const auto small = richKit();
    const auto large = []
    {
        auto kit = richKit();
        velto::test::soundLayer(kit.pads[0]).wav = constantWav(0.25f, 20000);
        return kit;
    }();
    for (const Kit* kit : {&small, &large})
    {
        // Declared outside the inner block so that the limit is gone before anything is checked.
        // The checks, and any report the test framework writes, then run without it.
        juce::String message;
        {
            // Both kits need far more than 1000 bytes, as even a default kit takes 3189, so each
            // save is bound to hit the limit while it is writing.
            const FileSizeLimit limit(1000);
            message = saveKit(target, *kit).getErrorMessage();
        }
        EXPECT_EQ(message, "Could not save the kit. The previous file has been preserved.");
        EXPECT_TRUE(contentsOf(target) == before);
        EXPECT_EQ(temp.entries(), juce::StringArray("kit.veltokit")) << "no temporary file is left";
    }
}

// The demo kit that the run script plays and the formats test loads, as velto-demo-kit writes it: a General
// MIDI drum clip plays it as written, and its hats choke each other.
TEST(KitFormatDemoKit, PlaysGeneralMidiDrumNotesAndChokesItsHats)
{
    velto::test::TempFolder temp;
    const auto file = temp.dir.getChildFile("Demo Kit.veltokit");
    juce::ChildProcess tool;
    ASSERT_TRUE(tool.start(juce::StringArray{VELTO_DEMO_KIT, file.getFullPathName()}));
    // Reads until the tool closes its output, so the exit code is asked for after the tool has
    // done its work. The output is added to the failure message, as it is the best hint at what
    // went wrong in the other process.
    const auto output = tool.readAllProcessOutput();
    ASSERT_EQ(tool.getExitCode(), 0u) << output;

    Kit kit;
    ASSERT_TRUE(readKitFile(file, kit, tooLarge, SampleDecoding::checkOnly).wasOk());
    juce::StringArray pads;
    // Builds one line per kit from title, note and choke group, leaving the group out when it is
    // 0. The two hats must show the same group, 1, because pads choke each other by sharing a
    // group.
    for (const auto& pad : kit.pads)
        pads.add(pad.title + " " + juce::String(pad.note) +
                 (pad.chokeGroup != 0 ? " choke " + juce::String(pad.chokeGroup) : ""));
    EXPECT_EQ(pads.joinIntoString(", "),
              "Kick 36, Snare 38, Closed Hat 42 choke 1, Open Hat 46 choke 1, Low Tom 45, "
              "High Tom 50, Clap 39, Bell Hit 53");
}

// ---------------------------------------------------------------------------------------------------------------
// Layers, the filter and the generation list

namespace
{
// richKit with layers: pad 4 has three with every field set, pads 4 and 5 a selection and a filter, and three
// generations are pending.
Kit layeredKit()
{
    auto kit = richKit();
    auto& pad = kit.pads[4];
    for (int k = 0; k < 3; ++k)
    {
        Layer layer;
        // The three samples have 200, 210 and 220 frames and differ in sample rate and channel
        // count, so layers that were swapped or shared would not compare equal. The trim case with
        // an end of 221 depends on the 220 frames of the last one.
        layer.wav = constantWav(0.1f * (float)(k + 1), 200 + 10 * k, k == 1 ? 44100 : 48000, 1 + k % 2);
        layer.title = "Layer " + juce::String(k);
        layer.trimStartFrame = k;
        layer.trimEndFrame = k == 2 ? 150 : 0;
        // The velocity ranges join without a gap: 1 to 40, 41 to 80 and 81 to 120. Gain runs -24,
        // -6, 12 and tune -24, 0, 24, so the lowest and highest accepted values of both are used.
        layer.lowVelocity = 1 + 40 * k;
        layer.highVelocity = 40 + 40 * k;
        layer.gainDb = -24.0 + 18.0 * k;
        layer.tune = -24.0 + 24.0 * k;
        layer.prompt = k == 0 ? "" : "layer prompt " + juce::String(k);
        layer.trackType = (TrackType)k;
        layer.seconds = k == 0 ? 0.0 : 2.5 * k;
        // The values are -1 for unknown, 0 as the smallest real seed and the largest allowed one.
        // 0 must survive as a seed of its own and not be taken for a missing value.
        layer.seed = k == 0 ? -1 : (k == 1 ? 0 : limits::maxSeed);
        layer.generationId = k == 0 ? juce::String() : hexId;
        layer.sourceFile = k == 0 ? "Own Kick.wav" : "";
        pad.layers.push_back(layer);
    }
    pad.layerSelection = LayerSelection::roundRobin;
    pad.filterType = FilterType::bandPass;
    pad.filterCutoffHz = 20.0;
    pad.filterResonance = 1.0;
    pad.filterVelocity = 0.25;
    kit.pads[5].layerSelection = LayerSelection::random;
    kit.pads[5].filterType = FilterType::highPass;
    kit.pads[5].filterCutoffHz = 1234.5;
    // These two follow the generation already in richKit, so the list has three entries at root
    // children 8, 9 and 10. Their ids differ in the first digit, because a kit in which two
    // pending ids are the same is refused.
    for (int k = 1; k < 3; ++k)
    {
        PendingGeneration pending;
        pending.pad = k;
        pending.id = hexId.replaceSection(0, 1, juce::String(k));
        pending.seed = k == 1 ? 4242 : -1;
        pending.destination = k == 1 ? GenerationDestination::layer : GenerationDestination::fill;
        pending.settings.prompt = "queued " + juce::String(k);
        kit.pending.push_back(pending);
    }
    return kit;
}
} // namespace

TEST(KitLayers, RoundTripKeepsEveryLayerSettingAndEveryPendingGeneration)
{
    const auto kit = layeredKit();
    const auto bytes = encodeKit(kit, {});
    // The size is worked out separately from the encoding, and checkKitGrowth's limit is expressed
    // in it. The two must agree to the byte, here with layers, filters and several pending
    // generations in the kit.
    EXPECT_EQ(encodedKitSize(kit), bytes.getSize());
    Kit decoded;
    ASSERT_TRUE(decodeKit(bytes.getData(), bytes.getSize(), decoded, nullptr).wasOk());
    expectSameKit(decoded, kit);
    ASSERT_EQ(decoded.pending.size(), 3u);
    // Goes through the whole list because expectSameKit looks only at the first entry's fields.
    // The second has a seed of 4242 and another destination, so a decoder that repeated the first
    // would fail.
    for (size_t i = 0; i < 3; ++i)
    {
        EXPECT_EQ(decoded.pending[i].pad, kit.pending[i].pad);
        EXPECT_EQ(decoded.pending[i].id, kit.pending[i].id);
        EXPECT_EQ(decoded.pending[i].seed, kit.pending[i].seed);
        EXPECT_EQ(decoded.pending[i].destination, kit.pending[i].destination);
        EXPECT_EQ(decoded.pending[i].settings.prompt, kit.pending[i].settings.prompt);
    }
    const auto root = treeOf(bytes);
    EXPECT_EQ(root.getChild(4).getNumChildren(), 3);
    EXPECT_EQ(root.getChild(8).getProperty("seed").toString(), "-1");
    EXPECT_EQ(root.getChild(8).getProperty("destination").toString(), "take");
    EXPECT_EQ(root.getChild(9).getProperty("destination").toString(), "layer");
}

// Everything but a layer's sample may be left out of a version 7 kit for its default.
TEST(KitLayers, LeftOutPropertiesReadAsTheirDefaults)
{
    auto root = treeOf(encodeKit(layeredKit(), {}));
    auto pad = root.getChild(4);
    for (auto name : {"layerSelection", "filterType", "filterCutoffHz", "filterResonance", "filterVelocity"})
        pad.removeProperty(name, nullptr);
    auto layer = pad.getChild(1);
    // Removes properties until one is left, taking index 0, or index 1 when "wav" stands first.
    // The indices move up after each removal, so the position is looked up again every time. The
    // sample has to stay, since a layer without one is refused.
    while (layer.getNumProperties() > 1)
        layer.removeProperty(
            layer.getPropertyName(layer.getPropertyName(0) == juce::Identifier("wav") ? 1 : 0), nullptr);
    // Child 9 is the second pending generation, with seed 4242 and destination "layer". Neither is
    // the default, so the -1 and "take" expected below cannot be values that were stored.
    root.getChild(9).removeProperty("seed", nullptr);
    root.getChild(9).removeProperty("destination", nullptr);
    Kit decoded;
    const auto bytes = bytesOf(root);
    ASSERT_TRUE(decodeKit(bytes.getData(), bytes.getSize(), decoded, nullptr).wasOk());
    const Pad defaults;
    const Layer none;
    const auto& read = decoded.pads[4];
    EXPECT_EQ(read.layerSelection, defaults.layerSelection);
    EXPECT_EQ(read.filterType, defaults.filterType);
    EXPECT_EQ(read.filterCutoffHz, defaults.filterCutoffHz);
    EXPECT_EQ(read.filterResonance, defaults.filterResonance);
    EXPECT_EQ(read.filterVelocity, defaults.filterVelocity);
    // Layer 1 was written with velocities 41 to 80, a gain of -6 and a seed of 0, so most of the
    // values below can only come from defaults. Using at() makes a missing layer throw instead of
    // reading past the vector.
    const auto& second = read.layers.at(1);
    EXPECT_EQ(second.title, none.title);
    EXPECT_EQ(second.lowVelocity, 1);
    EXPECT_EQ(second.highVelocity, 127);
    EXPECT_EQ(second.gainDb, 0.0);
    EXPECT_EQ(second.tune, 0.0);
    EXPECT_EQ(second.trackType, TrackType::Instrument);
    EXPECT_EQ(second.seconds, 0.0);
    EXPECT_EQ(second.seed, -1);
    EXPECT_EQ(second.trimEndFrame, 0);
    EXPECT_EQ(decoded.pending.at(1).seed, -1);
    EXPECT_EQ(decoded.pending.at(1).destination, GenerationDestination::take);
}

TEST(KitLayers, DecoderMessages)
{
    using Edit = std::function<void(juce::ValueTree&)>;
    const auto onLayer = [](int index, const char* property, juce::var value) -> Edit
    {
        return [=](juce::ValueTree& root)
        { root.getChild(4).getChild(index).setProperty(property, value, nullptr); };
    };
    const auto onPad = [](const char* property, juce::var value) -> Edit
    { return [=](juce::ValueTree& root) { root.getChild(4).setProperty(property, value, nullptr); }; };
    const auto onPending = [](int index, const char* property, juce::var value) -> Edit {
        // The index counts pending generations, not root children; they come after the eight pads,
        // so 1 means child 9.
        return [=](juce::ValueTree& root) { root.getChild(8 + index).setProperty(property, value, nullptr); };
    };
    const auto range = "Choose a velocity range within 1 to 127, the low end at most the high end.";
    const auto layers = [](int count) -> Edit
    {
        return [=](juce::ValueTree& root)
        {
            // Fills pad 4 with copies of its first layer up to the given count. Going from 16 to
            // 17 is reported by the decoder's own message, because the whole tree is still far
            // below the pre-parser's limit on nodes.
            auto pad = root.getChild(4);
            while (pad.getNumChildren() < count)
                pad.appendChild(pad.getChild(0).createCopy(), nullptr);
        };
    };
    struct Case
    {
        const char* what;
        Edit edit;
        juce::String message;
    };
    // The edits rest on layeredKit's values: layer 2 covers velocities 81 to 120, so a low end of
    // 120 leaves one velocity and 121 passes the high end. As in the older layout, a value of the
    // wrong type gives another message than one out of range. The largest seed accepted is
    // 4294967294, so 2^32 - 1 is already refused.
    const Case cases[] = {
        {"unchanged", [](juce::ValueTree&) {}, "ok"},
        {"16 layers", layers(16), "ok"},
        {"17 layers", layers(17), "A pad holds at most 16 layers."},
        {"low 0", onLayer(0, "lowVelocity", 0), range},
        {"high 128", onLayer(0, "highVelocity", 128), range},
        {"low above high", onLayer(2, "lowVelocity", 121), range},
        {"one velocity", onLayer(2, "lowVelocity", 120), "ok"},
        {"velocity as text", onLayer(0, "lowVelocity", "5"), "Invalid layer velocity range or seed."},
        {"gain -24.5", onLayer(0, "gainDb", -24.5), "Choose a layer gain between -24 and +12 dB."},
        {"gain 12.5", onLayer(0, "gainDb", 12.5), "Choose a layer gain between -24 and +12 dB."},
        {"gain NaN", onLayer(0, "gainDb", std::numeric_limits<double>::quiet_NaN()),
         "Choose a layer gain between -24 and +12 dB."},
        {"tune 25", onLayer(0, "tune", 25.0), "Choose a layer tune between -24 and +24 semitones."},
        {"tune as text", onLayer(0, "tune", "1"), "Invalid layer gain, tune or duration."},
        {"seed -2", onLayer(0, "seed", (juce::int64)-2),
         "Choose a seed of -1 (unknown) or between 0 and 4294967294."},
        {"seed 2^32 - 1", onLayer(0, "seed", (juce::int64)4294967295LL),
         "Choose a seed of -1 (unknown) or between 0 and 4294967294."},
        {"seed as double", onLayer(0, "seed", 5.0), "Invalid layer velocity range or seed."},
        {"generation id 63", onLayer(1, "generationId", hexId.dropLastCharacters(1)),
         "Invalid layer generation id."},
        {"seconds 0.5", onLayer(1, "seconds", 0.5),
         "Choose a layer duration of 0 (unknown) or between 1 and 30 seconds."},
        {"title 201", onLayer(1, "title", juce::String::repeatedString("t", 201)),
         "Title or prompt is too long."},
        {"title as number", onLayer(1, "title", 3), "Invalid layer text."},
        {"track type sfx", onLayer(1, "trackType", "sfx"), "Invalid layer text."},
        {"source file 256", onLayer(0, "sourceFile", juce::String::repeatedString("s", 256)),
         "The source file name is too long."},
        {"no sample",
         [](juce::ValueTree& root) { root.getChild(4).getChild(0).removeProperty("wav", nullptr); },
         "A layer needs a sample."},
        {"sample not a WAV", onLayer(0, "wav", juce::MemoryBlock("RIFFnope", 8)),
         "Expected a mono or stereo WAV of at most 30 seconds."},
        {"trim beyond the sample", onLayer(2, "trimEndFrame", (juce::int64)221),
         "Choose a non-empty range within the original sample."},
        {"a layer of another type",
         [](juce::ValueTree& root)
         {
             juce::ValueTree other("Pad");
             other.copyPropertiesFrom(root.getChild(4).getChild(0), nullptr);
             root.getChild(4).removeChild(0, nullptr);
             root.getChild(4).addChild(other, 0, nullptr);
         },
         "Invalid layer data."},
        {"selection sequence", onPad("layerSelection", "sequence"), "Invalid pad layer selection."},
        {"filter notch", onPad("filterType", "notch"), "Invalid pad filter setting."},
        {"cutoff 19", onPad("filterCutoffHz", 19.0), "Choose a filter cutoff between 20 and 20000 Hz."},
        {"cutoff 20001", onPad("filterCutoffHz", 20001.0), "Choose a filter cutoff between 20 and 20000 Hz."},
        {"resonance 1.01", onPad("filterResonance", 1.01), "Choose a filter resonance between 0 and 1."},
        {"filter velocity -0.1", onPad("filterVelocity", -0.1),
         "Choose a filter velocity amount between 0 and 1."},
        {"cutoff as text", onPad("filterCutoffHz", "100"), "Invalid pad filter setting."},
        {"pending destination", onPending(1, "destination", "pad"), "Invalid pending generation."},
        {"pending seed 2^32", onPending(1, "seed", (juce::int64)4294967296LL), "Invalid pending generation."},
        {"pending ids the same", onPending(1, "id", hexId), "Invalid pending generation."},
        {"pending settings with a layer: nested too deep",
         [](juce::ValueTree& root)
         { root.getChild(8).getChild(0).appendChild(root.getChild(4).getChild(0).createCopy(), nullptr); },
         malformed},
        {"16 pending",
         [](juce::ValueTree& root)
         {
             // Adds 13 copies to the three pending generations already there, which brings the
             // root to 24 children, the most the pre-parser allows. The first two id digits become
             // 13 to 1f, which keeps the copies apart from each other and from the existing ids,
             // which begin 01, 11 and 21.
             for (int i = 3; i < 16; ++i)
             {
                 auto copy = root.getChild(8).createCopy();
                 copy.setProperty("id", hexId.replaceSection(0, 2, juce::String::toHexString(16 + i)),
                                  nullptr);
                 root.appendChild(copy, nullptr);
             }
         },
         "ok"},
        {"17 pending",
         [](juce::ValueTree& root)
         {
             // One copy more, with an id beginning 20, makes 17 pending generations and 25
             // children. The pre-parser refuses that number before the decoder looks at the list,
             // so the message is the malformed one.
             for (int i = 3; i < 17; ++i)
             {
                 auto copy = root.getChild(8).createCopy();
                 copy.setProperty("id", hexId.replaceSection(0, 2, juce::String::toHexString(16 + i)),
                                  nullptr);
                 root.appendChild(copy, nullptr);
             }
         },
         malformed},
        {"version 8", [](juce::ValueTree& root) { root.setProperty("version", 8, nullptr); }, unsupported},
    };
    const auto bytes = encodeKit(layeredKit(), {});
    for (const auto& c : cases)
    {
        auto root = treeOf(bytes);
        c.edit(root);
        EXPECT_EQ(decodeMessage(bytesOf(root)), c.message) << c.what;
    }
}

// A layer that would take the kit past its bound is refused with the room the kit has left.
TEST(KitLayers, AKitThatWouldGrowPastItsBoundIsFull)
{
    Kit kit;
    // Stereo 16-bit audio takes four bytes a frame, so this is 16,776,000 bytes plus a header, and
    // the next line makes sure it fits one sample's limit. At 48 kHz it lasts about 87 seconds,
    // more than the 30 in the decoder's message, so this test measures and encodes the kit but
    // does not decode it.
    const WavData big(constantWav(0.1f, 4194000, 48000, 2, WavFormat::Pcm16)); // just under 16 MiB
    ASSERT_LE((int64_t)big.getSize(), limits::maxWavBytes);
    Kit grown = kit;
    int layers = 0;
    // Each round tries the layer on a copy, and the copy replaces the kit only when the growth is
    // accepted, so grown holds the last kit that fitted. Layers go to the pads in turn, which puts
    // the first eight on different pads and the ninth on pad 0 again.
    while (true)
    {
        auto next = grown;
        auto& pad = next.pads[(size_t)(layers % numPads)];
        pad.layers.push_back(layerFromPad(pad, big));
        if (checkKitGrowth(grown, next).failed())
        {
            // The room named in the message is counted from the kit as it is, without the refused
            // layer. The check after it makes sure the refusal was due: the larger kit really is
            // over the limit.
            const auto room = limits::maxKitBytes - encodedKitSize(grown);
            EXPECT_EQ(checkKitGrowth(grown, next).getErrorMessage(),
                      "The kit is full: " + juce::File::descriptionOfSizeInBytes((juce::int64)room) +
                          " left.");
            EXPECT_GT(encodedKitSize(next), limits::maxKitBytes);
            break;
        }
        grown = std::move(next);
        ++layers;
    }
    EXPECT_EQ(layers, 8) << "eight samples of 16 MiB fit the kit's 140 MiB, a ninth does not";
    const auto bytes = encodeKit(grown, {});
    // Repeats the size comparison close to the limit, where a small error for each layer would add
    // up and let a kit grow past what the decoder accepts.
    EXPECT_EQ(bytes.getSize(), encodedKitSize(grown));
    EXPECT_TRUE(checkKitGrowth(kit, grown).wasOk());
}
