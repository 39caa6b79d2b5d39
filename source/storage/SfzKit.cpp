/*
 * Turns the text of an SFZ file into a ForeignKit with one instrument for each MIDI note that a
 * region can play. readSfzKit supplies file access relative to the SFZ file's folder and hands the
 * text to readSfzText, which has sfzText::readRegions parse it into regions and controller values.
 * A KitBuilder then takes the regions in order: add() drops or reports what cannot be carried over
 * and places a layer on every note in a region's key range, and finish() settles choke groups and
 * layer selection once all layers are known. The result is built in a local kit and reaches the
 * caller's only on success.
 */
#include "storage/SfzKit.h"

#include "storage/SfzText.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <string>

namespace velto
{

namespace sfzMessages
{
const char* const unreadable = "The SFZ file could not be read.";
const char* const tooLarge = "The SFZ file with its includes is larger than 4 MB.";
const char* const noRegion = "The SFZ file has no region with a sample to play.";
} // namespace sfzMessages

namespace
{
using sfzText::find;
using sfzText::intWithin;
using sfzText::numberOf;
using sfzText::Opcodes;
using sfzText::Region;
using sfzText::toString;
using sfzText::wholeWithin;

constexpr juce::int64 maxFrame = (juce::int64)1 << 40; // past any sample's length

// Formats numbers for the reports: whole values print without decimals (64.0 as "64"), others with
// two (63.5 as "63.50"). The 1.0e15 bound keeps the cast to int64 in range.
juce::String shortNumber(double value)
{
    if (value == std::floor(value) && std::abs(value) < 1.0e15)
        return juce::String((juce::int64)value);
    return juce::String(value, 2);
}

// The fallback stands in both for an opcode that is absent and for one whose text numberOf cannot
// read, so callers that must tell the two apart also test with find().
double numberOr(const Opcodes& opcodes, const std::string& name, double fallback)
{
    if (const auto* value = find(opcodes, name))
        return numberOf(*value).value_or(fallback);
    return fallback;
}

// The opcodes carried over, or read to decide which regions are; the rest is reported.
bool isCarried(const std::string& name)
{
    // Keep this list in step with the opcodes that add() reads: a name missing here is reported as
    // not carried over even when its value is used.
    static const char* const known[] = {"sample",
                                        "trigger",
                                        "lokey",
                                        "hikey",
                                        "key",
                                        "pitch_keycenter",
                                        "pitch_keytrack",
                                        "lovel",
                                        "hivel",
                                        "seq_length",
                                        "seq_position",
                                        "lorand",
                                        "hirand",
                                        "group",
                                        "off_by",
                                        "amp_veltrack",
                                        "volume",
                                        "amplitude",
                                        "pan",
                                        "tune",
                                        "pitch",
                                        "transpose",
                                        "ampeg_attack",
                                        "ampeg_decay",
                                        "ampeg_sustain",
                                        "offset",
                                        "end",
                                        "direction",
                                        "output",
                                        "region_label",
                                        "group_label",
                                        "master_label",
                                        "global_label"};
    // The names are compared whole, while the controller prefixes below need a number after them:
    // "locc64" is carried, "loccx" is reported.
    for (const auto* k : known)
        if (name == k)
            return true;
    // Controller conditions are resolved with the set_cc values.
    for (const char* prefix : {"locc", "hicc", "lohdcc", "hihdcc"})
        if (name.rfind(prefix, 0) == 0 && numberOf(name.substr(std::strlen(prefix))))
            return true;
    return false;
}

// The instrument of one note while regions are still arriving. sfzGroup keeps the first region's
// group number as the SFZ file gives it, since the kit's choke group can be worked out only when
// all off_by links are known. `full` makes the report about surplus layers appear once per note.
struct Building
{
    ForeignInstrument instrument;
    int sfzGroup = 0;
    bool full = false;
};

// Collects instruments by note. Set `controllers` before the first add(), because regions are
// accepted or refused against those values, and call finish() once after the last add(), because
// it moves the instruments out. The files and the kit are held by reference and must outlive the
// builder.
class KitBuilder
{
public:
    KitBuilder(const SfzFiles& filesToUse, ForeignKit& kitToFill) : files(filesToUse), kit(kitToFill) {}

    // All refusals come before the note loop, so a dropped region leaves no empty instrument
    // behind. Region order matters: the first one to reach a note sets that instrument's name,
    // pan, group and envelope.
    void add(const Region& region)
    {
        const auto& o = region.opcodes;
        const auto* samplePtr = find(o, "sample");
        const auto sample = samplePtr == nullptr ? juce::String() : toString(*samplePtr);
        if (sample.isEmpty())
        {
            report(kit, "A region without a sample is left out.");
            return;
        }
        if (sample.startsWithChar('*'))
        {
            report(kit, "The sample \"" + sample + "\" is left out: generated sounds are not carried over.");
            return;
        }
        // A missing trigger counts as "attack". Release samples are dropped, while any other
        // trigger is reported and its region goes on as if it were struck normally.
        const auto trigger = find(o, "trigger") == nullptr ? std::string("attack") : *find(o, "trigger");
        if (trigger == "release" || trigger == "release_key")
        {
            report(kit, "The release sample \"" + sample + "\" is left out.");
            return;
        }
        if (trigger != "attack")
            report(kit,
                   "The trigger \"" + toString(trigger) + "\" of \"" + sample + "\" is not carried over.");
        // Checked before the opcodes are reported, so a region dropped for its controller does not
        // also list every opcode that is not carried over.
        if (!controllersAllow(o, sample))
            return;

        for (const auto& entry : o)
        {
            // These two loop modes pass without a report; any other loop_mode falls through to
            // isCarried, which does not list it.
            if (entry.first == "loop_mode" && (entry.second == "one_shot" || entry.second == "no_loop"))
                continue;
            if (!isCarried(entry.first))
                report(kit, "The opcode \"" + toString(entry.first) + "\" is not carried over.");
        }

        // Unreadable keys are refused here, so an empty result from keyOf below can only mean that
        // the opcode is absent, and the defaults never hide a bad value.
        for (const char* name : {"lokey", "hikey", "pitch_keycenter"})
            if (const auto* value = find(o, name); value != nullptr && !sfzNote(toString(*value)))
            {
                report(kit, "The sample \"" + sample + "\" is left out: its " + name + " \"" +
                                toString(*value) + "\" is no note.");
                return;
            }
        // The defaults 0, 127 and 60 are not shifted by noteOffset; only keys that the region
        // states are.
        const int lo = keyOf(o, "lokey", region.noteOffset).value_or(0);
        const int hi = keyOf(o, "hikey", region.noteOffset).value_or(127);
        const int center = keyOf(o, "pitch_keycenter", region.noteOffset).value_or(60);
        const int loVelocity = intWithin(numberOr(o, "lovel", 1.0), 1, 127);
        // Unlike the lower bound, this one may reach 0. A region with hivel=0 then has 1 > 0 and
        // is dropped below, instead of being clamped into one that plays at velocity 1.
        const int hiVelocity = (int)juce::jlimit(0.0, 127.0, numberOr(o, "hivel", 127.0));
        const auto end = numberOr(o, "end", 0.0);
        // The find() test is needed because an absent end also reads as 0.0 here, and such a
        // region must be kept.
        if (find(o, "end") != nullptr && end <= 0.0)
        {
            report(kit, "The sample \"" + sample + "\" plays nothing (its end is " + shortNumber(end) +
                            ") and is left out.");
            return;
        }
        if (lo > hi || loVelocity > hiVelocity)
            return; // a region no note plays

        ForeignLayer layer;
        // default_path is put in front as plain text, with no separator added. With "drums/" and
        // "kick.wav" the name becomes "drums/kick.wav".
        const auto named = toString(region.defaultPath) + sample;
        layer.location = kitRelativePath(named);
        if (layer.location.isEmpty())
        {
            report(kit, "The sample \"" + named + "\" lies outside the kit's folder.");
            return;
        }
        // findSample returns an empty string when the sample can be used, otherwise the words that
        // complete the report's sentence, such as "is missing". It receives the layer itself so
        // that it can fill in the file, and so needs layer.location set first. With no callback,
        // every sample counts as missing.
        if (const auto refusal = files.findSample ? files.findSample(layer) : juce::String("is missing");
            refusal.isNotEmpty())
        {
            report(kit, "The sample \"" + named + "\" " + refusal + ".");
            return;
        }
        layer.loVelocity = loVelocity;
        layer.hiVelocity = hiVelocity;
        // Decibels become a factor and amplitude is a percentage of it: volume=-6 with
        // amplitude=50 gives about 0.501 * 0.5 = 0.25. Limiting the decibels first keeps the power
        // finite, and a negative amplitude counts as silence.
        layer.gain = std::pow(10.0, juce::jlimit(-144.0, 48.0, numberOr(o, "volume", 0.0)) / 20.0) *
                     juce::jmax(0.0, numberOr(o, "amplitude", 100.0)) / 100.0;
        layer.offset = wholeWithin(numberOr(o, "offset", 0.0), 0, maxFrame);
        // Without an end opcode, layer.end keeps its default rather than being given a made-up
        // frame.
        if (find(o, "end") != nullptr)
            layer.end = wholeWithin(end, 1, maxFrame);
        layer.reverse = find(o, "direction") != nullptr && *find(o, "direction") == "reverse";
        layer.output = intWithin(numberOr(o, "output", 0.0), 0, 1024);
        layer.velocityTracking = juce::jlimit(-1.0, 1.0, numberOr(o, "amp_veltrack", 100.0) / 100.0);
        const int length = intWithin(numberOr(o, "seq_length", 1.0), 1, 1000);
        // A sequence of one is no round robin, so the layer keeps its defaults. For longer ones
        // the position is held within 1 to length.
        if (length > 1)
        {
            layer.roundRobinLength = length;
            layer.roundRobinPosition = intWithin(numberOr(o, "seq_position", 1.0), 1, length);
        }
        layer.loRandom = juce::jlimit(0.0, 1.0, numberOr(o, "lorand", 0.0));
        layer.hiRandom = juce::jlimit(0.0, 1.0, numberOr(o, "hirand", 1.0));
        // In semitones: transpose counts whole ones and tune hundredths, so transpose=1 with
        // tune=-50 gives 0.5. pitch is read only as the fallback for tune; the two are not added
        // together.
        const double tune =
            numberOr(o, "transpose", 0.0) + numberOr(o, "tune", numberOr(o, "pitch", 0.0)) / 100.0;
        const double keytrack = numberOr(o, "pitch_keytrack", 100.0) / 100.0;

        const int group = intWithin(numberOr(o, "group", 0.0), -1000000, 1000000);
        // Group 0 stands for no group on either side, so an off_by in a region without a group
        // makes no link.
        if (const auto offBy = intWithin(numberOr(o, "off_by", 0.0), -1000000, 1000000);
            offBy != 0 && group != 0)
            chokeLinks.emplace_back(group, offBy);

        // The instrument is named by the nearest label, else by its first sample's file name.
        auto label =
            layer.location.fromLastOccurrenceOf("/", false, false).upToLastOccurrenceOf(".", false, false);
        // Ordered from the widest header to the nearest, so the last non-empty label overrides the
        // earlier ones and a region's own label wins.
        for (const char* name : {"global_label", "master_label", "group_label", "region_label"})
            if (const auto* value = find(o, name); value != nullptr && !value->empty())
                label = toString(*value);

        // Limited to MIDI notes because noteOffset can push either end of the range outside 0 to
        // 127.
        for (int note = juce::jmax(0, lo); note <= juce::jmin(127, hi); ++note)
        {
            auto& building = instruments[note];
            auto& instrument = building.instrument;
            const auto noteName = "note " + juce::String(note);
            // An entry that the line above has just created has no layers, which marks this region
            // as the note's first. The envelope fields are set only for opcodes that are present,
            // so an unset field still means that the file said nothing.
            if (instrument.layers.empty())
            {
                instrument.name = label;
                instrument.note = note;
                instrument.pan = juce::jlimit(-1.0, 1.0, numberOr(o, "pan", 0.0) / 100.0);
                if (find(o, "ampeg_attack") != nullptr)
                    instrument.attackMs = juce::jmax(0.0, numberOr(o, "ampeg_attack", 0.0)) * 1000.0;
                if (find(o, "ampeg_decay") != nullptr)
                    instrument.decayMs = juce::jmax(0.0, numberOr(o, "ampeg_decay", 0.0)) * 1000.0;
                if (find(o, "ampeg_sustain") != nullptr)
                    instrument.sustain =
                        juce::jlimit(0.0, 100.0, numberOr(o, "ampeg_sustain", 100.0)) / 100.0;
                building.sfzGroup = group;
            }
            else
            {
                // Pan, group and envelope belong to the whole instrument, so a later region cannot
                // bring its own. The difference is reported and the region's layer is still added.
                const auto differs = [&](const char* what) {
                    report(kit, "The regions of " + noteName + " differ in " + what +
                                    ": the first one's is kept.");
                };
                if (instrument.pan != juce::jlimit(-1.0, 1.0, numberOr(o, "pan", 0.0) / 100.0))
                    differs("pan");
                if (building.sfzGroup != group)
                    differs("group");
                const auto envelope = [&](const std::optional<double>& kept, const char* opcode, double scale)
                {
                    const auto* value = find(o, opcode);
                    return kept.has_value() != (value != nullptr) ||
                           (kept && *kept != juce::jmax(0.0, numberOf(*value).value_or(0.0)) * scale);
                };
                if (envelope(instrument.attackMs, "ampeg_attack", 1000.0) ||
                    envelope(instrument.decayMs, "ampeg_decay", 1000.0) ||
                    envelope(instrument.sustain, "ampeg_sustain", 0.01))
                    differs("envelope");
            }
            // The limit applies to each note separately: a region refused here can still add its
            // layer to the other notes in its range, hence continue and not return.
            if ((int)instrument.layers.size() >= foreignLimits::maxLayersPerInstrument)
            {
                if (!building.full)
                    report(kit, "Layers of " + noteName + " after the 128th are left out.");
                building.full = true;
                continue;
            }
            // Each note takes its own copy because the tuning depends on the note. With center 60
            // and keytrack 1.0, note 62 is tuned up by 2 semitones; with keytrack 0 every note
            // sounds at the same pitch.
            auto placed = layer;
            placed.tune = tune + (note - center) * keytrack;
            instrument.layers.push_back(std::move(placed));
        }
    }

    void finish()
    {
        // off_by stops one group's sounds when another's play; a kit's choke groups stop each other, so
        // groups linked by off_by share one.
        std::map<int, int> parent;
        const auto rootOf = [&](int g)
        {
            // The count() test comes first because parent[g] would otherwise insert an unknown
            // group with parent 0.
            while (parent.count(g) != 0 && parent[g] != g)
                g = parent[g];
            return g;
        };
        for (const auto& [a, b] : chokeLinks)
        {
            parent.emplace(a, a);
            parent.emplace(b, b);
            // Joins two whole sets by hanging one root under the other. The links 1-2 and 2-3 give
            // 1 -> 2 -> 3, so all three groups have root 3. If both sides share a root already, it
            // stays its own parent and rootOf still ends.
            parent[rootOf(a)] = rootOf(b);
        }
        // A root's place in this list plus one is its choke group in the kit. The numbers are
        // therefore handed out from 1 in order of the lowest note that uses them, whatever the SFZ
        // group numbers are.
        std::vector<int> chokeRoots;
        for (auto& [note, building] : instruments)
        {
            auto instrument = std::move(building.instrument);
            // A group that no off_by links to anything gets no choke group, since nothing in the
            // file stops its sounds.
            if (building.sfzGroup != 0 && parent.count(building.sfzGroup) != 0)
            {
                const int root = rootOf(building.sfzGroup);
                const auto known = std::find(chokeRoots.begin(), chokeRoots.end(), root);
                // Sets that already have a number keep receiving it after the limit is reached;
                // only a further set is reported and left without one.
                if (known != chokeRoots.end())
                    instrument.chokeGroup = (int)(known - chokeRoots.begin()) + 1;
                else if ((int)chokeRoots.size() < foreignLimits::maxChokeGroups)
                {
                    chokeRoots.push_back(root);
                    instrument.chokeGroup = (int)chokeRoots.size();
                }
                else
                    report(kit, "The group " + juce::String(building.sfzGroup) + " of note " +
                                    juce::String(note) +
                                    " is left out: a kit has at most eight choke groups.");
            }
            // One layer with a narrowed random range or a sequence is enough to decide for the
            // whole instrument. Random takes precedence when both occur.
            bool random = false, roundRobin = false;
            for (const auto& layer : instrument.layers)
            {
                random = random || layer.loRandom > 0.0 || layer.hiRandom < 1.0;
                roundRobin = roundRobin || layer.roundRobinLength > 1;
            }
            instrument.selection = random       ? LayerSelection::random
                                   : roundRobin ? LayerSelection::roundRobin
                                                : LayerSelection::velocity;
            kit.instruments.push_back(std::move(instrument));
        }
    }

    std::map<int, double> controllers;

private:
    // A region that needs a controller plays when the file's set_cc value (0 where it sets none) is in range.
    bool controllersAllow(const Opcodes& o, const juce::String& sample)
    {
        // Every condition must hold, and the first that fails ends the check with a single report.
        // Where both the lower and the upper opcode of a controller are present, the same range is
        // simply tested twice.
        for (const auto& entry : o)
        {
            const auto& name = entry.first;
            if (name.rfind("on_locc", 0) == 0 || name.rfind("on_hicc", 0) == 0)
            {
                report(kit, "The sample \"" + sample + "\", played by a controller, is left out.");
                return false;
            }
            const bool high = name.rfind("lohdcc", 0) == 0 || name.rfind("hihdcc", 0) == 0;
            if (!high && name.rfind("locc", 0) != 0 && name.rfind("hicc", 0) != 0)
                continue;
            const auto number = numberOf(name.substr(high ? 6 : 4));
            // Written as a negated range so that a NaN is skipped too, which keeps the cast to int
            // below defined.
            if (!number || !(*number >= 0.0 && *number < 512.0))
                continue;
            const int cc = (int)*number;
            const auto n = std::to_string(cc);
            // The hd forms run from 0 to 1 and are scaled to the 0 to 127 of the plain ones, so
            // lohdcc1=0.5 asks for a level of at least 63.5. A bound that is not given leaves its
            // side of the range open.
            const double lo = high ? numberOr(o, "lohdcc" + n, 0.0) * 127.0 : numberOr(o, "locc" + n, 0.0);
            const double hi = high ? numberOr(o, "hihdcc" + n, 1.0) * 127.0 : numberOr(o, "hicc" + n, 127.0);
            const auto set = controllers.find(cc);
            const double level = set == controllers.end() ? 0.0 : set->second;
            if (level < lo || level > hi)
            {
                report(kit, "The sample \"" + sample + "\" is left out: it plays with controller " +
                                juce::String(cc) + " between " + shortNumber(lo) + " and " + shortNumber(hi) +
                                ", which the file sets to " + shortNumber(level) + ".");
                return false;
            }
        }
        return true;
    }

    // The offset is added after the text has been read as a note, so the result may lie outside 0
    // to 127: "c4" with an offset of 72 gives 132. Callers have to limit it themselves.
    static std::optional<int> keyOf(const Opcodes& o, const char* name, int offset)
    {
        const auto* value = find(o, name);
        if (value == nullptr)
            return std::nullopt;
        const auto note = sfzNote(toString(*value));
        if (!note)
            return std::nullopt;
        return *note + offset;
    }

    const SfzFiles& files;
    ForeignKit& kit;
    std::map<int, Building> instruments;
    std::vector<std::pair<int, int>> chokeLinks;
};

} // namespace

// Reads a note number or a name with C4 as 60; surrounding spaces and letter case do not matter.
// Anything else, or a note outside 0 to 127, gives no value.
std::optional<int> sfzNote(const juce::String& text)
{
    const auto t = text.trim().toLowerCase();
    if (t.isEmpty())
        return std::nullopt;
    if (t.containsOnly("0123456789"))
    {
        // The length is checked before the conversion so that a long run of digits cannot overflow
        // the int.
        if (t.length() > 3)
            return std::nullopt;
        const int n = t.getIntValue();
        return n <= 127 ? std::optional<int>(n) : std::nullopt;
    }
    static const int steps[] = {9, 11, 0, 2, 4, 5, 7}; // a b c d e f g
    const auto letter = t[0];
    if (letter < 'a' || letter > 'g')
        return std::nullopt;
    // The semitone within the octave, counted from C. An accidental may take it to -1 or 12, which
    // the octave sum below carries over: "cb4" is 60 - 1 = 59 and "b#3" is 48 + 12 = 60.
    int note = steps[letter - 'a'];
    auto octave = t.substring(1);
    if (octave.startsWithChar('#'))
    {
        ++note;
        octave = octave.substring(1);
    }
    else if (octave.startsWithChar('b') && octave.length() > 1)
    {
        --note;
        octave = octave.substring(1);
    }
    const auto digits = octave.startsWithChar('-') ? octave.substring(1) : octave;
    if (digits.isEmpty() || digits.length() > 2 || !digits.containsOnly("0123456789"))
        return std::nullopt;
    // Octave -1 starts at note 0, hence the + 1. "g9" gives 120 + 7 = 127, the highest note
    // accepted, and "g#9" is refused.
    const int midi = (octave.getIntValue() + 1) * 12 + note;
    return midi >= 0 && midi <= 127 ? std::optional<int>(midi) : std::nullopt;
}

juce::Result readSfzText(const juce::String& text, const juce::String& title, const SfzFiles& files,
                         ForeignKit& kit)
{
    // Filled in place of the caller's kit, so that a failure at any point leaves `kit` as it was.
    // Reports gathered before a failure are discarded with it.
    ForeignKit read;
    read.title = title;
    sfzText::Regions parsed;
    if (auto result = sfzText::readRegions(text, files, read, parsed); result.failed())
        return result;
    KitBuilder builder(files, read);
    builder.controllers = parsed.controllers;
    for (const auto& region : parsed.regions)
        builder.add(region);
    builder.finish();
    // An instrument exists only if at least one layer was placed, so an empty list means that no
    // region survived the checks in add().
    if (read.instruments.empty())
        return juce::Result::fail(sfzMessages::noRegion);
    kit = std::move(read);
    return juce::Result::ok();
}

juce::Result readSfzKit(const juce::File& sfzFile, ForeignKit& kit)
{
    const auto folder = sfzFile.getParentDirectory();
    // Reads at most one byte past the limit, so a larger file fails as too large without being read whole.
    const auto readText = [](const juce::File& file) -> std::optional<juce::String>
    {
        juce::FileInputStream in(file);
        // Some platforms let a directory be opened for reading, so it is ruled out separately.
        if (!in.openedOk() || file.isDirectory())
            return std::nullopt;
        juce::MemoryBlock bytes;
        in.readIntoMemoryBlock(bytes, (ssize_t)foreignLimits::maxTextBytes + 1);
        const auto* data = static_cast<const char*>(bytes.getData());
        if (juce::CharPointer_UTF8::isValidString(data, (int)bytes.getSize()))
            return juce::String::fromUTF8(data, (int)bytes.getSize());
        // Not UTF-8: Latin-1, as older editors wrote.
        std::string utf8;
        for (size_t i = 0; i < bytes.getSize(); ++i)
        {
            const auto byte = (unsigned char)data[i];
            if (byte < 0x80)
                utf8 += (char)byte;
            else
            {
                // Latin-1 codes equal the first 256 Unicode code points, so each byte from 0x80 up
                // becomes a two-byte UTF-8 sequence: 0xe9 turns into 0xc3 0xa9.
                utf8 += (char)(0xc0 | (byte >> 6));
                utf8 += (char)(0x80 | (byte & 0x3f));
            }
        }
        return toString(utf8);
    };
    const auto text = readText(sfzFile);
    if (!text)
        return juce::Result::fail(sfzMessages::unreadable);
    SfzFiles files;
    // Both callbacks capture locals of this function by reference, so `files` must not be kept
    // beyond this call.
    files.readText = [&](const juce::String& location) { return readText(folder.getChildFile(location)); };
    files.findSample = [&](ForeignLayer& layer) -> juce::String
    {
        layer.file = folder.getChildFile(layer.location);
        return layer.file.existsAsFile() ? juce::String() : "is missing";
    };
    return readSfzText(*text, sfzFile.getFileNameWithoutExtension(), files, kit);
}

} // namespace velto
