#include "PartsHarness.h"
#include "TempFolder.h"
#include "TestKit.h"
#include "TestProcessor.h"
#include "TestWav.h"

#include "storage/KitCodec.h"
#include "storage/KitExport.h"
#include "storage/KitImport.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <gtest/gtest.h>

#include <cmath>
#include <set>

namespace
{
using velto::ForeignKit;
using velto::KitImport;

// Debian's drumkits (hydrogen-drumkits and hydrogen-data), read in place and never written.
const juce::File debianKits("/usr/share/hydrogen/data/drumkits");

// The audio a layer keeps, as the kit plays it.
const juce::AudioBuffer<float>& audioOf(const velto::Layer& layer)
{
    static std::vector<std::shared_ptr<const velto::DecodedAudio>> kept;
    std::shared_ptr<const velto::DecodedAudio> audio;
    EXPECT_TRUE(layer.wav.decoded(audio).wasOk());
    kept.push_back(audio);
    return audio->audio;
}

// A kit folder written by the test: an SFZ file and its samples.
struct SfzFolder
{
    velto::test::TempFolder scratch;
    juce::File kit = scratch.dir.getChildFile("kit");

    SfzFolder() { kit.createDirectory(); }

    void wav(const juce::String& path, float value, int frames) const
    {
        const auto bytes = velto::test::constantWav(value, frames, 48000, 1, velto::test::WavFormat::Pcm16);
        const auto file = kit.getChildFile(path);
        file.getParentDirectory().createDirectory();
        file.replaceWithData(bytes.getData(), bytes.getSize());
    }
    juce::File sfz(const juce::String& text) const
    {
        const auto file = kit.getChildFile("kit.sfz");
        file.replaceWithText(text);
        return file;
    }
};

// Whether any reported line holds `part`.
bool reports(const KitImport& made, const juce::String& part)
{
    for (const auto& line : made.reported)
        if (line.contains(part))
            return true;
    return false;
}

} // namespace

// Every Debian kit imports onto the pads: the first eight instruments in note order, each pad with the
// instrument's layers (at most 16) and their velocity ranges in the kit's order, less the samples reported by
// name, every pad on a note of its own, and the kit's title.
TEST(KitImport, EveryDebianKitImportsItsChosenInstrumentsLayers)
{
    if (!debianKits.isDirectory())
        GTEST_SKIP() << "Debian's hydrogen-drumkits is not installed";
    int kits = 0;
    for (const auto& entry :
         juce::RangedDirectoryIterator(debianKits, false, "*", juce::File::findDirectories))
    {
        const auto folder = entry.getFile();
        SCOPED_TRACE(folder.getFileName().toStdString());
        ForeignKit foreign;
        ASSERT_TRUE(velto::readForeignKit(folder, foreign).wasOk());
        const auto picks = velto::defaultPicks(foreign);
        ASSERT_EQ(picks.size(), juce::jmin<size_t>(8, foreign.instruments.size()));
        for (size_t p = 1; p < picks.size(); ++p)
            EXPECT_LE(velto::instrumentNote(foreign, picks[p - 1]), velto::instrumentNote(foreign, picks[p]));

        KitImport made;
        ASSERT_TRUE(velto::importForeignKit(foreign, picks, made).wasOk());
        EXPECT_EQ(made.kit.title, foreign.title);
        std::set<int> notes;
        for (const auto& pad : made.kit.pads)
            notes.insert(pad.note);
        EXPECT_EQ(notes.size(), (size_t)velto::numPads);
        for (size_t p = 0; p < picks.size(); ++p)
        {
            const auto& instrument = foreign.instruments[(size_t)picks[p]];
            const auto& pad = made.kit.pads[p];
            EXPECT_EQ(pad.title, instrument.name);
            EXPECT_EQ(pad.layerSelection, instrument.selection);
            size_t next = 0;
            for (size_t k = 0; k < instrument.layers.size() && k < 16; ++k)
            {
                const auto& layer = instrument.layers[k];
                const auto refused = "Sample \"" + layer.location + "\" of \"" + instrument.name + "\":";
                if (reports(made, refused))
                    continue;
                ASSERT_LT(next, pad.layers.size()) << layer.location;
                EXPECT_EQ(pad.layers[next].lowVelocity, layer.loVelocity) << layer.location;
                EXPECT_EQ(pad.layers[next].highVelocity, layer.hiVelocity) << layer.location;
                EXPECT_EQ(pad.layers[next].sourceFile,
                          layer.location.fromLastOccurrenceOf("/", false, false));
                ++next;
            }
            EXPECT_EQ(next, pad.layers.size());
        }
        EXPECT_TRUE(velto::checkKitGrowth({}, made.kit).wasOk());
        ++kits;
    }
    EXPECT_GE(kits, 16);
}

// A sample comes over through the import path: GMRockKit's 16-bit kick plays sample for sample as the file
// holds it, at its own rate, and its gain and velocity ranges are the kit's.
TEST(KitImport, SamplesComeOverAsTheirFilesHoldThem)
{
    const auto folder = debianKits.getChildFile("GMRockKit");
    if (!folder.isDirectory())
        GTEST_SKIP() << "Debian's hydrogen-drumkits is not installed";
    ForeignKit foreign;
    ASSERT_TRUE(velto::readForeignKit(folder, foreign).wasOk());
    KitImport made;
    ASSERT_TRUE(velto::importForeignKit(foreign, {0}, made).wasOk());
    const auto& pad = made.kit.pads[0];
    ASSERT_EQ(pad.layers.size(), foreign.instruments[0].layers.size());
    EXPECT_EQ(made.padsWithSound, 1);

    const auto& first = foreign.instruments[0].layers[0];
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    std::unique_ptr<juce::AudioFormatReader> reader(formats.createReaderFor(first.file));
    ASSERT_NE(reader, nullptr);
    juce::AudioBuffer<float> expected((int)reader->numChannels, (int)reader->lengthInSamples);
    reader->read(&expected, 0, expected.getNumSamples(), 0, true, true);
    const auto& audio = audioOf(pad.layers[0]);
    ASSERT_EQ(audio.getNumSamples(), expected.getNumSamples());
    ASSERT_EQ(audio.getNumChannels(), expected.getNumChannels());
    for (int c = 0; c < audio.getNumChannels(); ++c)
        for (int i = 0; i < audio.getNumSamples(); ++i)
            ASSERT_EQ(audio.getSample(c, i), expected.getSample(c, i)) << c << " " << i;
    EXPECT_NEAR(pad.layers[0].gainDb, 20.0 * std::log10(first.gain), 1.0e-9);
}

// An SFZ kit's regions, levels and pitch, round robins, chokes and trims come over; a missing sample, one
// that climbs out of the kit's folder and one that fails its check are reported by name, and the rest still
// imports.
TEST(KitImport, SfzKitComesOverWithWhatFailsReported)
{
    SfzFolder folder;
    folder.wav("kick soft.wav", 0.25f, 4800);
    folder.wav("kick hard.wav", 0.5f, 4800);
    folder.wav("rr/a.wav", 0.1f, 2400);
    folder.wav("rr/b.wav", 0.2f, 2400);
    folder.wav("hat.wav", 0.3f, 9600);
    folder.kit.getChildFile("broken.wav").replaceWithText("RIFF and nothing more");
    const auto sfz = folder.sfz("<control> default_path=\n"
                                "<region> key=36 lovel=1 hivel=64 volume=-6 tune=50 sample=kick soft.wav\n"
                                "<region> key=36 lovel=65 hivel=127 sample=kick hard.wav\n"
                                "<group> seq_length=2 pan=-50\n"
                                "<region> key=38 seq_position=2 sample=rr/b.wav\n"
                                "<region> key=38 seq_position=1 sample=rr/a.wav\n"
                                "<group> group=1 off_by=1 ampeg_attack=0.005\n"
                                "<region> key=42 offset=100 end=1099 sample=hat.wav\n"
                                "<region> key=46 sample=hat.wav\n"
                                "<group>\n"
                                "<region> key=40 sample=missing.wav\n"
                                "<region> key=41 sample=../outside.wav\n"
                                "<region> key=43 sample=broken.wav\n");
    ForeignKit foreign;
    ASSERT_TRUE(velto::readForeignKit(sfz, foreign).wasOk());
    KitImport made;
    ASSERT_TRUE(velto::importForeignKit(foreign, velto::defaultPicks(foreign), made).wasOk());

    const auto& kick = made.kit.pads[0];
    EXPECT_EQ(kick.note, 36);
    ASSERT_EQ(kick.layers.size(), 2u);
    EXPECT_EQ(kick.layers[0].lowVelocity, 1);
    EXPECT_EQ(kick.layers[0].highVelocity, 64);
    EXPECT_NEAR(kick.layers[0].gainDb, -6.0, 1.0e-9);
    EXPECT_NEAR(kick.layers[0].tune, 0.5, 1.0e-9);
    EXPECT_EQ(kick.layers[1].lowVelocity, 65);
    EXPECT_EQ(kick.layers[1].sourceFile, "kick hard.wav");

    const auto& roundRobin = made.kit.pads[1];
    EXPECT_EQ(roundRobin.note, 38);
    EXPECT_EQ(roundRobin.layerSelection, velto::LayerSelection::roundRobin);
    ASSERT_EQ(roundRobin.layers.size(), 2u);
    EXPECT_EQ(roundRobin.layers[0].sourceFile, "a.wav");
    EXPECT_EQ(roundRobin.layers[1].sourceFile, "b.wav");
    EXPECT_FLOAT_EQ(roundRobin.pan, -0.5f);

    // The empty pads of the refused notes keep their places; the hats choke each other.
    const auto onNote = [&](int note) -> const velto::Pad*
    {
        for (const auto& pad : made.kit.pads)
            if (pad.note == note)
                return &pad;
        return nullptr;
    };
    for (const auto note : {40, 41, 43})
    {
        if (const auto* pad = onNote(note))
        {
            EXPECT_TRUE(pad->isEmpty()) << note;
        }
    }
    const auto* closed = onNote(42);
    const auto* open = onNote(46);
    ASSERT_NE(closed, nullptr);
    ASSERT_NE(open, nullptr);
    ASSERT_EQ(closed->layers.size(), 1u);
    EXPECT_EQ(closed->layers[0].trimStartFrame, 100);
    EXPECT_EQ(closed->layers[0].trimEndFrame, 1100);
    EXPECT_EQ(open->layers[0].trimEndFrame, 0);
    EXPECT_NE(closed->chokeGroup, 0);
    EXPECT_EQ(closed->chokeGroup, open->chokeGroup);
    EXPECT_NEAR(closed->attackMs, 5.0, 1.0e-9);

    EXPECT_EQ(made.padsWithSound, 4);
    EXPECT_TRUE(reports(made, "missing.wav"));
    EXPECT_TRUE(reports(made, "../outside.wav"));
    EXPECT_TRUE(reports(made, "Sample \"broken.wav\" of \"broken\": "));
}

// Picks past the pads or the kit, and a kit nothing of which imports, are refused and leave the outcome as
// it was.
TEST(KitImport, RefusalsLeaveTheOutcomeAlone)
{
    SfzFolder folder;
    folder.wav("kick.wav", 0.25f, 480);
    folder.kit.getChildFile("broken.wav").replaceWithText("RIFF and nothing more");
    ForeignKit good, bad;
    ASSERT_TRUE(velto::readForeignKit(folder.sfz("<region> key=36 sample=kick.wav"), good).wasOk());
    ASSERT_TRUE(velto::readForeignKit(folder.sfz("<region> key=36 sample=broken.wav"), bad).wasOk());

    const struct
    {
        const ForeignKit* kit;
        std::vector<int> picks;
        const char* message;
    } cases[] = {
        {&good, {0, 0, 0, 0, 0, 0, 0, 0, 0}, velto::kitImportMessages::tooManyPicks},
        {&good, {1}, velto::kitImportMessages::badPick},
        {&good, {-1}, velto::kitImportMessages::badPick},
        {&good, {}, velto::kitImportMessages::noSound},
        {&bad, {0}, velto::kitImportMessages::noSound},
    };
    for (const auto& c : cases)
    {
        KitImport made;
        made.kit.title = "before";
        const auto result = velto::importForeignKit(*c.kit, c.picks, made);
        EXPECT_EQ(result.getErrorMessage(), c.message);
        EXPECT_EQ(made.kit.title, "before");
    }
}

// Notes: the kit's own where each instrument has its own, else Hydrogen's input notes from 36 up; the
// default picks are the first eight instruments with samples in note order.
TEST(KitImport, NotesAndDefaultPicks)
{
    ForeignKit kit;
    for (const auto note : {50, 40, 45, 60, 41, 42, 43, 44, 39, 70})
    {
        velto::ForeignInstrument instrument;
        instrument.note = note;
        instrument.layers.emplace_back();
        kit.instruments.push_back(instrument);
    }
    EXPECT_EQ(velto::defaultPicks(kit), (std::vector<int>{8, 1, 4, 5, 6, 7, 2, 0}));
    EXPECT_EQ(velto::instrumentNote(kit, 3), 60);

    kit.instruments[2].note = 50; // two instruments on one note: the notes say nothing
    for (int i = 0; i < (int)kit.instruments.size(); ++i)
        EXPECT_EQ(velto::instrumentNote(kit, i), 36 + i);
    kit.instruments[0].layers.clear();
    EXPECT_EQ(velto::defaultPicks(kit), (std::vector<int>{1, 2, 3, 4, 5, 6, 7, 8}));
}

namespace
{

// A kit of the pads' every shape: generated layers with their recipe, a trim, round robins, a choke pair,
// level, pan, tune, attack, decay and velocity amount.
velto::Kit shapedKit()
{
    velto::Kit kit;
    kit.title = "Round Trip";
    kit.description = "Two lines\nof description";
    const auto layer = [](float value, int frames, int low, int high)
    {
        velto::Layer made;
        made.wav = velto::WavData(velto::test::wavBytes(
            {std::vector<float>((size_t)frames, value), std::vector<float>((size_t)frames, -value)}, 44100));
        made.title = "Layer";
        made.lowVelocity = low;
        made.highVelocity = high;
        return made;
    };
    auto& kick = kit.pads[0];
    kick.title = "Kick";
    kick.gainDb = -4.5f;
    kick.pan = -0.3f;
    kick.tune = 1.25;
    kick.velocity = 0.5;
    kick.layers = {layer(0.25f, 4410, 1, 80), layer(0.5f, 4410, 81, 127)};
    kick.layers[0].gainDb = -3.0;
    kick.layers[0].tune = -0.5;
    kick.layers[1].prompt = "a dry kick,\nclose";
    kick.layers[1].seed = 4294967294;
    kick.layers[1].trimStartFrame = 100;
    kick.layers[1].trimEndFrame = 2000;
    auto& snare = kit.pads[1];
    snare.title = "Snare";
    snare.note = 38;
    snare.layerSelection = velto::LayerSelection::roundRobin;
    snare.layers = {layer(0.1f, 441, 1, 127), layer(0.2f, 441, 1, 127), layer(0.3f, 441, 1, 127)};
    snare.attackMs = 5.0;
    snare.decayMs = 250.0;
    for (int p : {2, 3})
    {
        auto& hat = kit.pads[(size_t)p];
        hat.title = p == 2 ? "Closed Hat" : "Open Hat";
        hat.note = 40 + p;
        hat.chokeGroup = 3;
        hat.layers = {layer(0.4f, 882, 1, 127)};
    }
    for (int p = 4; p < velto::numPads; ++p)
        kit.pads[(size_t)p].note = 50 + p;
    return kit;
}

// The kit as it plays: per sounding pad its note, selection, choke, pan, shape, and per layer its range,
// overall level and pitch (pad and layer together) and its kept audio.
void expectPlaysAlike(const velto::Kit& before, const velto::Kit& after, double tolerance)
{
    std::vector<const velto::Pad*> a, b;
    for (const auto& pad : before.pads)
        if (!pad.isEmpty())
            a.push_back(&pad);
    for (const auto& pad : after.pads)
        if (!pad.isEmpty())
            b.push_back(&pad);
    ASSERT_EQ(a.size(), b.size());
    for (size_t p = 0; p < a.size(); ++p)
    {
        SCOPED_TRACE(a[p]->title.toStdString());
        EXPECT_EQ(b[p]->note, a[p]->note);
        EXPECT_EQ(b[p]->layerSelection, a[p]->layerSelection);
        EXPECT_EQ(b[p]->chokeGroup != 0, a[p]->chokeGroup != 0);
        EXPECT_FLOAT_EQ(b[p]->pan, a[p]->pan);
        EXPECT_NEAR(b[p]->attackMs, a[p]->attackMs, 1.0e-6);
        EXPECT_NEAR(b[p]->decayMs, a[p]->decayMs, 1.0e-6);
        EXPECT_NEAR(b[p]->velocity, a[p]->velocity, 1.0e-9);
        ASSERT_EQ(b[p]->layers.size(), a[p]->layers.size());
        for (size_t k = 0; k < a[p]->layers.size(); ++k)
        {
            const auto& x = a[p]->layers[k];
            const auto& y = b[p]->layers[k];
            EXPECT_EQ(y.lowVelocity, x.lowVelocity);
            EXPECT_EQ(y.highVelocity, x.highVelocity);
            EXPECT_NEAR(b[p]->gainDb + y.gainDb, a[p]->gainDb + x.gainDb, 1.0e-5);
            EXPECT_NEAR(b[p]->tune + y.tune, a[p]->tune + x.tune, 1.0e-9);
            const auto& xa = audioOf(x);
            const auto& ya = audioOf(y);
            const auto start = (int)x.trimStartFrame;
            const auto end = x.trimEndFrame != 0 ? (int)x.trimEndFrame : xa.getNumSamples();
            const auto yStart = (int)y.trimStartFrame;
            const auto yEnd = y.trimEndFrame != 0 ? (int)y.trimEndFrame : ya.getNumSamples();
            ASSERT_EQ(yEnd - yStart, end - start);
            ASSERT_EQ(ya.getNumChannels(), xa.getNumChannels());
            // The fade that ends a trimmed range is in the exported sample.
            auto kept = juce::AudioBuffer<float>(xa.getNumChannels(), end - start);
            for (int c = 0; c < xa.getNumChannels(); ++c)
                kept.copyFrom(c, 0, xa, c, start, end - start);
            if (x.trimEndFrame != 0 && x.trimEndFrame < xa.getNumSamples())
                velto::applyTrimFade(kept, end - start, 44100.0);
            for (int c = 0; c < xa.getNumChannels(); ++c)
                for (int i = 0; i < end - start; ++i)
                    ASSERT_NEAR(ya.getSample(c, yStart + i), kept.getSample(c, i), tolerance)
                        << c << " " << i;
        }
    }
}

} // namespace

// Exported to SFZ and imported again, a kit plays as before: its notes, layers, ranges, round robins,
// chokes, levels, tuning and shape, each sample within 24-bit quantisation; the SFZ names the kit and each
// pad, and each generated sample carries its prompt and seed.
TEST(KitExport, SfzRoundTripPlaysAsBefore)
{
    velto::test::TempFolder scratch;
    std::vector<velto::Kit> kits{shapedKit()};
    if (const auto gm = debianKits.getChildFile("GMRockKit"); gm.isDirectory())
    {
        ForeignKit foreign;
        KitImport made;
        ASSERT_TRUE(velto::readForeignKit(gm, foreign).wasOk());
        ASSERT_TRUE(velto::importForeignKit(foreign, velto::defaultPicks(foreign), made).wasOk());
        kits.push_back(made.kit);
    }
    for (const auto& kit : kits)
    {
        SCOPED_TRACE(kit.title.toStdString());
        const auto sfz =
            scratch.dir.getChildFile(kit.title).getChildFile(velto::kitExportFileName(kit, ".sfz"));
        ASSERT_TRUE(sfz.getParentDirectory().createDirectory().wasOk());
        ASSERT_TRUE(velto::exportSfzKit(kit, sfz).wasOk());
        EXPECT_EQ(sfz.getFileName(), kit.title + ".sfz");
        ForeignKit foreign;
        ASSERT_TRUE(velto::readForeignKit(sfz, foreign).wasOk());
        KitImport again;
        ASSERT_TRUE(velto::importForeignKit(foreign, velto::defaultPicks(foreign), again).wasOk());
        EXPECT_EQ(again.kit.title, kit.title);
        expectPlaysAlike(kit, again.kit, 1.0 / 8388608.0);
        EXPECT_TRUE(again.reported.isEmpty()) << again.reported.joinIntoString("\n");
    }

    const auto text = scratch.dir.getChildFile("Round Trip/Round Trip.sfz").loadFileAsString();
    EXPECT_TRUE(text.startsWith("// Round Trip\n// Two lines\n// of description\n"));
    EXPECT_TRUE(text.contains("// Pad 1: Kick\n"));
    EXPECT_TRUE(text.contains("prompt \"a dry kick, close\", seed 4294967294"));
    juce::MemoryBlock generated;
    ASSERT_TRUE(scratch.dir.getChildFile("Round Trip/samples/01-02_Layer.wav").loadFileAsData(generated));
    const std::string bytes((const char*)generated.getData(), generated.getSize());
    EXPECT_NE(bytes.find("a dry kick,\nclose"), std::string::npos);
    EXPECT_NE(bytes.find("seed 4294967294"), std::string::npos);
}

// Exported as a Hydrogen drumkit and read back by the drumkit reader, the kit has its instruments, layers,
// ranges, levels and pitch, its title and description with each generated sample's recipe.
TEST(KitExport, HydrogenDrumkitReadsBackAsTheKit)
{
    velto::test::TempFolder scratch;
    auto kit = shapedKit();
    kit.pads[0].velocity = 1.0; // Hydrogen's velocity changes the level or does not
    const auto archive = scratch.dir.getChildFile(velto::kitExportFileName(kit, ".h2drumkit"));
    ASSERT_TRUE(velto::exportHydrogenKit(kit, archive).wasOk());
    ForeignKit foreign;
    ASSERT_TRUE(velto::readForeignKit(archive, foreign).wasOk());
    EXPECT_EQ(foreign.title, "Round Trip");
    EXPECT_TRUE(foreign.description.contains("of description"));
    EXPECT_TRUE(foreign.description.contains("Pad 1 layer 2: prompt \"a dry kick, close\", seed 4294967294"));
    KitImport again;
    ASSERT_TRUE(velto::importForeignKit(foreign, velto::defaultPicks(foreign), again).wasOk());
    expectPlaysAlike(kit, again.kit, 1.0 / 8388608.0);

    velto::Kit empty;
    EXPECT_EQ(velto::exportHydrogenKit(empty, archive).getErrorMessage(), velto::kitExportMessages::noSound);
    EXPECT_EQ(velto::exportSfzKit(empty, scratch.dir.getChildFile("x.sfz")).getErrorMessage(),
              velto::kitExportMessages::noSound);
}

// Through the processor's parts: a kit nothing of which imports changes nothing and says why; one that
// imports replaces the kit and names what did not come over; the listing offers the instruments and the
// default picks; the export writes the current kit under its title.
TEST(KitExchange, ImportsReplaceTheKitOnlyWhenComplete)
{
    velto::test::TempFolder data;
    velto::test::ProcessorParts parts{data.dir, velto::test::offlineTransport()};
    velto::Kit before;
    before.title = "Before";
    velto::test::soundLayer(before.pads[0]).wav = velto::test::constantWav(0.5f, 960);
    parts.worker.enqueue([&] { EXPECT_TRUE(parts.library.apply(before, {}).wasOk()); });
    parts.worker.flush();

    SfzFolder folder;
    folder.wav("kick.wav", 0.25f, 480);
    folder.kit.getChildFile("broken.wav").replaceWithText("RIFF and nothing more");
    const auto broken = folder.kit.getChildFile("broken.sfz");
    broken.replaceWithText("<region> key=36 sample=broken.wav");
    parts.exchange.import(broken, {});
    parts.worker.flush();
    auto view = parts.view();
    EXPECT_EQ(view.kit.title, "Before");
    EXPECT_EQ(view.status, juce::String("broken.sfz: ") + velto::kitImportMessages::noSound);
    EXPECT_EQ(view.statusType, velto::StatusKind::error);

    const auto good = folder.sfz("<region> key=36 sample=kick.wav\n<region> key=38 sample=gone.wav\n");
    velto::KitExchange::Listing listing;
    parts.exchange.list(good,
                        [&](const juce::Result& result, const velto::KitExchange::Listing& listed)
                        {
                            EXPECT_TRUE(result.wasOk());
                            listing = listed;
                        });
    parts.worker.flush();
    ASSERT_EQ(listing.instruments.size(), 1u);
    EXPECT_EQ(listing.instruments[0].name, "kick");
    EXPECT_EQ(listing.instruments[0].note, 36);
    EXPECT_EQ(listing.picks, std::vector<int>{0});

    parts.exchange.import(good, {});
    parts.worker.flush();
    view = parts.view();
    EXPECT_EQ(view.kit.title, "kit");
    EXPECT_TRUE(view.populated[0]);
    EXPECT_EQ(view.statusType, velto::StatusKind::warning);
    EXPECT_TRUE(view.status.startsWith("Imported \"kit\": 1 pad, 1 layer. Not carried over: "))
        << view.status;
    EXPECT_TRUE(view.status.contains("gone.wav")) << view.status;

    const auto out = data.dir.getChildFile("out");
    ASSERT_TRUE(out.createDirectory().wasOk());
    parts.exchange.exportTo(out, velto::KitExchange::Format::hydrogen);
    parts.worker.flush();
    EXPECT_TRUE(out.getChildFile("kit.h2drumkit").existsAsFile());
    EXPECT_EQ(parts.view().status, "Exported the kit to kit.h2drumkit.");
}

// An instrument's level with its layers' plays as the kit says: the pad takes the loudest layer's level up to
// its +6 dB, and the layers take the rest; a silent instrument stays silent.
TEST(KitImport, LevelsPlayAsTheKitSays)
{
    const auto wav = std::make_shared<const juce::MemoryBlock>(velto::test::constantWav(0.5f, 480));
    const struct
    {
        double volume, gain;
        std::vector<double> layerGains;
        float padDb;
    } cases[] = {
        {1.0, 1.0, {1.0, 0.5}, 0.0f},      {0.5, 1.0, {2.0, 1.0}, 0.0f},
        {1.5, 1.0, {2.0, 1.0}, 6.0f}, // more than the pad holds: the layers keep the rest
        {1.0, 1.0, {0.01, 0.001}, -40.0f}, {0.0, 1.0, {1.0, 0.5}, -60.0f}, // silent
    };
    for (const auto& c : cases)
    {
        ForeignKit kit;
        velto::ForeignInstrument instrument;
        instrument.name = "Drum";
        instrument.volume = c.volume;
        instrument.gain = c.gain;
        for (const auto gain : c.layerGains)
        {
            velto::ForeignLayer layer;
            layer.location = "drum.wav";
            layer.bytes = wav;
            layer.gain = gain;
            instrument.layers.push_back(layer);
        }
        kit.instruments.push_back(instrument);
        KitImport made;
        ASSERT_TRUE(velto::importForeignKit(kit, {0}, made).wasOk());
        const auto& pad = made.kit.pads[0];
        EXPECT_NEAR(pad.gainDb, c.padDb, 1.0e-4) << c.volume;
        for (size_t k = 0; k < c.layerGains.size(); ++k)
        {
            if (c.volume == 0.0)
                EXPECT_NEAR(pad.layers[k].gainDb, 20.0 * std::log10(c.layerGains[k] / c.layerGains[0]),
                            1.0e-9);
            else
                EXPECT_NEAR(pad.gainDb + pad.layers[k].gainDb,
                            20.0 * std::log10(c.volume * c.gain * c.layerGains[k]), 1.0e-6)
                    << c.volume << " " << k;
        }
        EXPECT_TRUE(made.reported.isEmpty()) << made.reported.joinIntoString("\n");
    }
}

// A kit larger than a kit can hold loses its last layers until it fits, each named, and the rest imports.
TEST(KitImport, AKitPastItsBoundLosesItsLastLayersByName)
{
    const int frames = 44100 * 30;
    std::vector<float> tone((size_t)frames);
    for (int i = 0; i < frames; ++i)
        tone[(size_t)i] = 0.5f * (float)std::sin(i * 0.01);
    const auto wav = std::make_shared<const juce::MemoryBlock>(
        velto::test::wavBytes({tone, tone}, 44100, velto::test::WavFormat::Pcm16));
    ForeignKit kit;
    for (int i = 0; i < velto::numPads; ++i)
    {
        velto::ForeignInstrument instrument;
        instrument.name = "Drum " + juce::String(i + 1);
        for (int k = 0; k < 3; ++k)
        {
            velto::ForeignLayer layer;
            layer.location = "drum" + juce::String(i + 1) + "-" + juce::String(k + 1) + ".wav";
            layer.bytes = wav;
            instrument.layers.push_back(layer);
        }
        kit.instruments.push_back(instrument);
    }
    KitImport made;
    ASSERT_TRUE(velto::importForeignKit(kit, velto::defaultPicks(kit), made).wasOk());
    EXPECT_LE(velto::encodedKitSize(made.kit), velto::limits::maxKitBytes);
    const int left = 24 - made.layers;
    EXPECT_GT(left, 0);
    EXPECT_EQ(made.reported.size(), left);
    EXPECT_TRUE(made.reported.contains("Sample \"drum8-3.wav\" of \"Drum 8\" is left out: the kit is full."))
        << made.reported.joinIntoString("\n");
    EXPECT_EQ(made.kit.pads[0].layers.size(), 3u);
    // One more layer of its size would not have fitted.
    auto grown = made.kit;
    grown.pads[7].layers.push_back(made.kit.pads[0].layers[0]);
    EXPECT_FALSE(velto::checkKitGrowth(made.kit, grown).wasOk());
}
