#include "storage/SfzKit.h"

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
using Opcodes = std::map<std::string, std::string>;

constexpr juce::int64 maxFrame = (juce::int64)1 << 40; // past any sample's length

bool isNameChar(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

bool isSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v';
}

std::string trimmed(const std::string& s)
{
    size_t from = 0, to = s.size();
    while (from < to && isSpace(s[from]))
        ++from;
    while (to > from && isSpace(s[to - 1]))
        --to;
    return s.substr(from, to - from);
}

juce::String toString(const std::string& s)
{
    return juce::String::fromUTF8(s.data(), (int)s.size());
}

std::string utf8Of(const juce::String& text)
{
    return text.toStdString();
}

std::optional<double> numberOf(const std::string& value)
{
    const auto text = trimmed(value);
    if (text.empty() || text.find_first_not_of("0123456789+-.eE") != std::string::npos)
        return std::nullopt;
    const auto parsed = toString(text).getDoubleValue();
    return std::isfinite(parsed) ? std::optional<double>(parsed) : std::nullopt;
}

juce::String shortNumber(double value)
{
    if (value == std::floor(value) && std::abs(value) < 1.0e15)
        return juce::String((juce::int64)value);
    return juce::String(value, 2);
}

// A number made whole within bounds (opcodes may hold any number, and a cast of one past int's range is
// undefined).
juce::int64 wholeWithin(double value, juce::int64 lo, juce::int64 hi)
{
    return (juce::int64)juce::jlimit((double)lo, (double)hi, value);
}

int intWithin(double value, int lo, int hi)
{
    return (int)wholeWithin(value, lo, hi);
}

const std::string* find(const Opcodes& opcodes, const std::string& name)
{
    const auto found = opcodes.find(name);
    return found == opcodes.end() ? nullptr : &found->second;
}

double numberOr(const Opcodes& opcodes, const std::string& name, double fallback)
{
    if (const auto* value = find(opcodes, name))
        return numberOf(*value).value_or(fallback);
    return fallback;
}

// `#include` and `#define` resolved into one text without comments, within the limits.
class Preprocessor
{
public:
    Preprocessor(const SfzFiles& filesToRead, ForeignKit& kitToReport) : files(filesToRead), kit(kitToReport)
    {
    }

    bool add(const std::string& text, int depth)
    {
        consumed += text.size();
        if (consumed > foreignLimits::maxTextBytes)
            return false;
        bool inBlock = false;
        size_t start = 0;
        while (start <= text.size())
        {
            auto stop = text.find('\n', start);
            if (stop == std::string::npos)
                stop = text.size();
            if (!addLine(withoutComments(text.substr(start, stop - start), inBlock), depth))
                return false;
            start = stop + 1;
        }
        return true;
    }

    std::string out;

private:
    static std::string withoutComments(const std::string& line, bool& inBlock)
    {
        std::string kept;
        for (size_t i = 0; i < line.size(); ++i)
        {
            if (inBlock)
            {
                if (line.compare(i, 2, "*/") == 0)
                {
                    inBlock = false;
                    ++i;
                }
                continue;
            }
            if (line.compare(i, 2, "//") == 0)
                break;
            if (line.compare(i, 2, "/*") == 0)
            {
                inBlock = true;
                ++i;
                continue;
            }
            kept += line[i];
        }
        return kept;
    }

    bool addLine(const std::string& raw, int depth)
    {
        const auto line = trimmed(raw);
        if (line.rfind("#define", 0) == 0)
        {
            const auto rest = trimmed(line.substr(7));
            size_t nameEnd = 1;
            while (nameEnd < rest.size() && isNameChar(rest[nameEnd]))
                ++nameEnd;
            if (rest.size() > 1 && rest[0] == '$' && nameEnd > 1 && nameEnd <= maxDefineName + 1)
                defines[rest.substr(1, nameEnd - 1)] = trimmed(rest.substr(nameEnd));
            return true;
        }
        if (line.rfind("#include", 0) == 0)
            return include(line.substr(8), depth);
        out += substituted(raw);
        out += '\n';
        return out.size() <= foreignLimits::maxTextBytes;
    }

    bool include(const std::string& argument, int depth)
    {
        const auto open = argument.find('"');
        const auto close = open == std::string::npos ? open : argument.find('"', open + 1);
        if (close == std::string::npos)
        {
            report(kit, "The include \"" + toString(trimmed(argument)) + "\" names no file in quotes.");
            return true;
        }
        const auto named = toString(argument.substr(open + 1, close - open - 1));
        const auto location = kitRelativePath(named);
        if (location.isEmpty())
        {
            report(kit, "The include \"" + named + "\" lies outside the kit's folder.");
            return true;
        }
        if (depth >= sfzLimits::maxIncludeDepth)
        {
            report(kit, "The include \"" + named + "\" is nested more than 8 deep and left out.");
            return true;
        }
        if (++includes > sfzLimits::maxIncludes)
        {
            report(kit, "Includes after the 256th are left out.");
            return true;
        }
        const auto text = files.readText ? files.readText(location) : std::nullopt;
        if (!text)
        {
            report(kit, "The include \"" + named + "\" is missing.");
            return true;
        }
        return add(utf8Of(*text), depth + 1);
    }

    // `$NAME` replaced by its definition, the longest defined name first.
    std::string substituted(const std::string& line) const
    {
        if (defines.empty() || line.find('$') == std::string::npos)
            return line;
        std::string result;
        for (size_t i = 0; i < line.size(); ++i)
        {
            if (line[i] != '$')
            {
                result += line[i];
                continue;
            }
            size_t end = i + 1;
            while (end < line.size() && isNameChar(line[end]))
                ++end;
            bool replaced = false;
            for (size_t length = std::min(end - i - 1, maxDefineName); length > 0 && !replaced; --length)
                if (const auto found = defines.find(line.substr(i + 1, length)); found != defines.end())
                {
                    result += found->second;
                    i += length;
                    replaced = true;
                }
            if (!replaced)
                result += '$';
            if (result.size() > foreignLimits::maxTextBytes)
                break; // the caller fails on the size
        }
        return result;
    }

    static constexpr size_t maxDefineName = 64;
    const SfzFiles& files;
    ForeignKit& kit;
    std::map<std::string, std::string> defines;
    int includes = 0;
    size_t consumed = 0; // the text of every file read, comments included
};

struct Region
{
    Opcodes opcodes;
    std::string defaultPath;
    int noteOffset = 0;
};

// The headers and opcodes of the preprocessed text, each region with the opcodes it inherits.
class Parser
{
public:
    explicit Parser(ForeignKit& kitToReport) : kit(kitToReport) {}

    void parse(const std::string& s)
    {
        const size_t n = s.size();
        size_t i = 0;
        while (i < n)
        {
            if (isSpace(s[i]))
            {
                ++i;
                continue;
            }
            if (s[i] == '<')
            {
                const auto close = s.find('>', i);
                if (close == std::string::npos)
                    break;
                header(trimmed(s.substr(i + 1, close - i - 1)));
                i = close + 1;
                continue;
            }
            size_t j = i;
            while (j < n && isNameChar(s[j]))
                ++j;
            if (j == i || j >= n || s[j] != '=')
            {
                report(kit, "Text that is no opcode is skipped.");
                while (i < n && !isSpace(s[i]) && s[i] != '<')
                    ++i;
                continue;
            }
            const auto name = s.substr(i, j - i);
            // A value runs to the end of its line, or to the next header or opcode: sample names may hold
            // spaces.
            size_t end = j + 1;
            while (end < n && s[end] != '\n' && s[end] != '\r' && s[end] != '<')
            {
                if (isSpace(s[end]))
                {
                    size_t k = end;
                    while (k < n && isSpace(s[k]) && s[k] != '\n' && s[k] != '\r')
                        ++k;
                    size_t m = k;
                    while (m < n && isNameChar(s[m]))
                        ++m;
                    if (m > k && m < n && s[m] == '=')
                        break;
                    end = k;
                    continue;
                }
                ++end;
            }
            opcode(name, trimmed(s.substr(j + 1, end - j - 1)));
            i = end;
        }
        closeRegion();
    }

    std::vector<Region> regions;
    std::map<int, double> controllers; // set_cc values, 0..127

private:
    enum class Scope
    {
        none,
        control,
        global,
        master,
        group,
        region,
        other
    };

    void header(const std::string& name)
    {
        closeRegion();
        if (name == "control")
            scope = Scope::control;
        else if (name == "global")
        {
            global.clear();
            master.clear();
            group.clear();
            scope = Scope::global;
        }
        else if (name == "master")
        {
            master.clear();
            group.clear();
            scope = Scope::master;
        }
        else if (name == "group")
        {
            group.clear();
            scope = Scope::group;
        }
        else if (name == "region")
        {
            region.clear();
            scope = Scope::region;
        }
        else
        {
            report(kit, "The header <" + toString(name) + "> is not carried over.");
            scope = Scope::other;
        }
    }

    void opcode(const std::string& name, const std::string& value)
    {
        switch (scope)
        {
        case Scope::control:
            controlOpcode(name, value);
            break;
        case Scope::global:
            global[name] = value;
            break;
        case Scope::master:
            master[name] = value;
            break;
        case Scope::group:
            group[name] = value;
            break;
        case Scope::region:
            region[name] = value;
            break;
        case Scope::none:
            report(kit, "The opcode \"" + toString(name) + "\" before the first header is not carried over.");
            break;
        case Scope::other:
            break;
        }
    }

    void controlOpcode(const std::string& name, const std::string& value)
    {
        if (name == "default_path")
            defaultPath = value;
        else if (name == "note_offset")
            noteOffset = intWithin(numberOf(value).value_or(0.0), -127, 127);
        else if (name == "octave_offset")
            octaveOffset = intWithin(numberOf(value).value_or(0.0), -10, 10);
        else if (name.rfind("set_cc", 0) == 0 || name.rfind("set_hdcc", 0) == 0)
        {
            const bool high = name[4] == 'h';
            const auto number = numberOf(name.substr(high ? 8 : 6));
            const auto level = numberOf(value);
            if (number && level && *number >= 0 && *number < 512)
                controllers[(int)*number] = high ? *level * 127.0 : *level;
        }
        else if (name.rfind("label_", 0) != 0 && name.rfind("hint_", 0) != 0)
            report(kit, "The opcode \"" + toString(name) + "\" is not carried over.");
    }

    void closeRegion()
    {
        if (scope != Scope::region)
            return;
        scope = Scope::none;
        if ((int)regions.size() >= sfzLimits::maxRegions)
        {
            report(kit, "Regions after the 4096th are left out.");
            return;
        }
        Region r;
        // `key` is lokey, hikey and pitch_keycenter at once; a level's own lokey or hikey is more precise.
        for (const auto* level : {&global, &master, &group, &region})
        {
            if (const auto* key = find(*level, "key"))
                for (const char* name : {"lokey", "hikey", "pitch_keycenter"})
                    r.opcodes[name] = *key;
            for (const auto& [name, value] : *level)
                if (name != "key")
                    r.opcodes[name] = value;
        }
        r.defaultPath = defaultPath;
        r.noteOffset = noteOffset + 12 * octaveOffset;
        regions.push_back(std::move(r));
    }

    ForeignKit& kit;
    Scope scope = Scope::none;
    Opcodes global, master, group, region;
    std::string defaultPath;
    int noteOffset = 0, octaveOffset = 0;
};

// The opcodes carried over, or read to decide which regions are; the rest is reported.
bool isCarried(const std::string& name)
{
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
    for (const auto* k : known)
        if (name == k)
            return true;
    // Controller conditions are resolved with the set_cc values.
    for (const char* prefix : {"locc", "hicc", "lohdcc", "hihdcc"})
        if (name.rfind(prefix, 0) == 0 && numberOf(name.substr(std::strlen(prefix))))
            return true;
    return false;
}

struct Building
{
    ForeignInstrument instrument;
    int sfzGroup = 0;
    bool full = false;
};

class KitBuilder
{
public:
    KitBuilder(const SfzFiles& filesToUse, ForeignKit& kitToFill) : files(filesToUse), kit(kitToFill) {}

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
        const auto trigger = find(o, "trigger") == nullptr ? std::string("attack") : *find(o, "trigger");
        if (trigger == "release" || trigger == "release_key")
        {
            report(kit, "The release sample \"" + sample + "\" is left out.");
            return;
        }
        if (trigger != "attack")
            report(kit,
                   "The trigger \"" + toString(trigger) + "\" of \"" + sample + "\" is not carried over.");
        if (!controllersAllow(o, sample))
            return;

        for (const auto& entry : o)
        {
            if (entry.first == "loop_mode" && (entry.second == "one_shot" || entry.second == "no_loop"))
                continue;
            if (!isCarried(entry.first))
                report(kit, "The opcode \"" + toString(entry.first) + "\" is not carried over.");
        }

        for (const char* name : {"lokey", "hikey", "pitch_keycenter"})
            if (const auto* value = find(o, name); value != nullptr && !sfzNote(toString(*value)))
            {
                report(kit, "The sample \"" + sample + "\" is left out: its " + name + " \"" +
                                toString(*value) + "\" is no note.");
                return;
            }
        const int lo = keyOf(o, "lokey", region.noteOffset).value_or(0);
        const int hi = keyOf(o, "hikey", region.noteOffset).value_or(127);
        const int center = keyOf(o, "pitch_keycenter", region.noteOffset).value_or(60);
        const int loVelocity = intWithin(numberOr(o, "lovel", 1.0), 1, 127);
        const int hiVelocity = (int)juce::jlimit(0.0, 127.0, numberOr(o, "hivel", 127.0));
        const auto end = numberOr(o, "end", 0.0);
        if (find(o, "end") != nullptr && end <= 0.0)
        {
            report(kit, "The sample \"" + sample + "\" plays nothing (its end is " + shortNumber(end) +
                            ") and is left out.");
            return;
        }
        if (lo > hi || loVelocity > hiVelocity)
            return; // a region no note plays

        ForeignLayer layer;
        const auto named = toString(region.defaultPath) + sample;
        layer.location = kitRelativePath(named);
        if (layer.location.isEmpty())
        {
            report(kit, "The sample \"" + named + "\" lies outside the kit's folder.");
            return;
        }
        if (const auto refusal = files.findSample ? files.findSample(layer) : juce::String("is missing");
            refusal.isNotEmpty())
        {
            report(kit, "The sample \"" + named + "\" " + refusal + ".");
            return;
        }
        layer.loVelocity = loVelocity;
        layer.hiVelocity = hiVelocity;
        layer.gain = std::pow(10.0, juce::jlimit(-144.0, 48.0, numberOr(o, "volume", 0.0)) / 20.0) *
                     juce::jmax(0.0, numberOr(o, "amplitude", 100.0)) / 100.0;
        layer.offset = wholeWithin(numberOr(o, "offset", 0.0), 0, maxFrame);
        if (find(o, "end") != nullptr)
            layer.end = wholeWithin(end, 1, maxFrame);
        layer.reverse = find(o, "direction") != nullptr && *find(o, "direction") == "reverse";
        layer.output = intWithin(numberOr(o, "output", 0.0), 0, 1024);
        layer.velocityTracking = juce::jlimit(-1.0, 1.0, numberOr(o, "amp_veltrack", 100.0) / 100.0);
        const int length = intWithin(numberOr(o, "seq_length", 1.0), 1, 1000);
        if (length > 1)
        {
            layer.roundRobinLength = length;
            layer.roundRobinPosition = intWithin(numberOr(o, "seq_position", 1.0), 1, length);
        }
        layer.loRandom = juce::jlimit(0.0, 1.0, numberOr(o, "lorand", 0.0));
        layer.hiRandom = juce::jlimit(0.0, 1.0, numberOr(o, "hirand", 1.0));
        const double tune =
            numberOr(o, "transpose", 0.0) + numberOr(o, "tune", numberOr(o, "pitch", 0.0)) / 100.0;
        const double keytrack = numberOr(o, "pitch_keytrack", 100.0) / 100.0;

        const int group = intWithin(numberOr(o, "group", 0.0), -1000000, 1000000);
        if (const auto offBy = intWithin(numberOr(o, "off_by", 0.0), -1000000, 1000000);
            offBy != 0 && group != 0)
            chokeLinks.emplace_back(group, offBy);

        // The instrument is named by the nearest label, else by its first sample's file name.
        auto label =
            layer.location.fromLastOccurrenceOf("/", false, false).upToLastOccurrenceOf(".", false, false);
        for (const char* name : {"global_label", "master_label", "group_label", "region_label"})
            if (const auto* value = find(o, name); value != nullptr && !value->empty())
                label = toString(*value);

        for (int note = juce::jmax(0, lo); note <= juce::jmin(127, hi); ++note)
        {
            auto& building = instruments[note];
            auto& instrument = building.instrument;
            const auto noteName = "note " + juce::String(note);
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
            if ((int)instrument.layers.size() >= foreignLimits::maxLayersPerInstrument)
            {
                if (!building.full)
                    report(kit, "Layers of " + noteName + " after the 128th are left out.");
                building.full = true;
                continue;
            }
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
            while (parent.count(g) != 0 && parent[g] != g)
                g = parent[g];
            return g;
        };
        for (const auto& [a, b] : chokeLinks)
        {
            parent.emplace(a, a);
            parent.emplace(b, b);
            parent[rootOf(a)] = rootOf(b);
        }
        std::vector<int> chokeRoots;
        for (auto& [note, building] : instruments)
        {
            auto instrument = std::move(building.instrument);
            if (building.sfzGroup != 0 && parent.count(building.sfzGroup) != 0)
            {
                const int root = rootOf(building.sfzGroup);
                const auto known = std::find(chokeRoots.begin(), chokeRoots.end(), root);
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
            if (!number || !(*number >= 0.0 && *number < 512.0))
                continue;
            const int cc = (int)*number;
            const auto n = std::to_string(cc);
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

std::optional<int> sfzNote(const juce::String& text)
{
    const auto t = text.trim().toLowerCase();
    if (t.isEmpty())
        return std::nullopt;
    if (t.containsOnly("0123456789"))
    {
        if (t.length() > 3)
            return std::nullopt;
        const int n = t.getIntValue();
        return n <= 127 ? std::optional<int>(n) : std::nullopt;
    }
    static const int steps[] = {9, 11, 0, 2, 4, 5, 7}; // a b c d e f g
    const auto letter = t[0];
    if (letter < 'a' || letter > 'g')
        return std::nullopt;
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
    const int midi = (octave.getIntValue() + 1) * 12 + note;
    return midi >= 0 && midi <= 127 ? std::optional<int>(midi) : std::nullopt;
}

juce::Result readSfzText(const juce::String& text, const juce::String& title, const SfzFiles& files,
                         ForeignKit& kit)
{
    ForeignKit read;
    read.title = title;
    Preprocessor preprocessor(files, read);
    if (!preprocessor.add(utf8Of(text), 0))
        return juce::Result::fail(sfzMessages::tooLarge);
    Parser parser(read);
    parser.parse(preprocessor.out);
    KitBuilder builder(files, read);
    builder.controllers = parser.controllers;
    for (const auto& region : parser.regions)
        builder.add(region);
    builder.finish();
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
    files.readText = [&](const juce::String& location) { return readText(folder.getChildFile(location)); };
    files.findSample = [&](ForeignLayer& layer) -> juce::String
    {
        layer.file = folder.getChildFile(layer.location);
        return layer.file.existsAsFile() ? juce::String() : "is missing";
    };
    return readSfzText(*text, sfzFile.getFileNameWithoutExtension(), files, kit);
}

} // namespace velto
