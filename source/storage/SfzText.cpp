/*
 * Turns SFZ text into flat regions in two passes. The Preprocessor strips comments, stores
 * definitions, reads includes recursively and gathers the remaining lines in one string. The
 * Parser walks that string once, keeping the open global, master, group and region levels, and
 * merges them into a finished region when the next header or the end of the text closes it. Parts
 * that cannot be used are skipped, many with a report to the kit; only passing the size limit
 * makes the reading fail. Opcode values stay text here, except for the <control> settings.
 */
#include "storage/SfzText.h"

#include <algorithm>
#include <cmath>

namespace velto::sfzText
{

namespace
{
// Plain ASCII ranges, so the answer does not depend on the locale, and a byte of a multi-byte
// UTF-8 character ends a name.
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
} // namespace

juce::String toString(const std::string& s)
{
    return juce::String::fromUTF8(s.data(), (int)s.size());
}

std::string utf8Of(const juce::String& text)
{
    return text.toStdString();
}

// Nothing for an empty value, for a character outside decimal notation and for a number too large
// for a double. The characters are tested first because the JUCE conversion stops quietly at the
// first one it cannot use: "12abc" would otherwise count as 12.
std::optional<double> numberOf(const std::string& value)
{
    const auto text = trimmed(value);
    if (text.empty() || text.find_first_not_of("0123456789+-.eE") != std::string::npos)
        return std::nullopt;
    const auto parsed = toString(text).getDoubleValue();
    return std::isfinite(parsed) ? std::optional<double>(parsed) : std::nullopt;
}

// A number made whole within bounds (opcodes may hold any number, and a cast of one past int's range is
// undefined).
juce::int64 wholeWithin(double value, juce::int64 lo, juce::int64 hi)
{
    // Limited while still a double and cast afterwards; the cast drops the fraction, so 3.9 gives
    // 3 and -3.9 gives -3. Needs lo <= hi.
    return (juce::int64)juce::jlimit((double)lo, (double)hi, value);
}

int intWithin(double value, int lo, int hi)
{
    return (int)wholeWithin(value, lo, hi);
}

// The pointer refers into the map, so it must not outlive the entry.
const std::string* find(const Opcodes& opcodes, const std::string& name)
{
    const auto found = opcodes.find(name);
    return found == opcodes.end() ? nullptr : &found->second;
}

namespace
{
// `#include` and `#define` resolved into one text without comments, within the limits.
class Preprocessor
{
public:
    Preprocessor(const SfzFiles& filesToRead, ForeignKit& kitToReport) : files(filesToRead), kit(kitToReport)
    {
    }

    // Handles one file's text line by line and is entered again through addLine and include for
    // each nested file. False means that a size limit was passed, and it travels up through every
    // level to readRegions.
    bool add(const std::string& text, int depth)
    {
        consumed += text.size();
        if (consumed > foreignLimits::maxTextBytes)
            return false;
        // Local to this call, so a block comment left open at the end of an included file does not
        // swallow the lines after the include.
        bool inBlock = false;
        size_t start = 0;
        // With <=, the piece after a final line break counts as a line too, even when empty. The
        // loop still ends, since start moves past the size after that piece.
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
            // Starts behind the '$'. For "$KICK 36" it stops at 5, which gives the name "KICK" and
            // the value "36". A line without '$', without a name or with a name above 64
            // characters defines nothing, and a later definition of the same name replaces the
            // earlier one.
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
        // The main text has depth 0, so a file at depth 7 may still include one at depth 8. This
        // also ends a file that includes itself.
        if (depth >= sfzLimits::maxIncludeDepth)
        {
            report(kit, "The include \"" + named + "\" is nested more than 8 deep and left out.");
            return true;
        }
        // One count for the whole kit, not for each file. It is raised before the file is read, so
        // a missing file uses up a place too.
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
        // The included lines are appended to `out` where the include stood, and definitions made
        // there stay in force for the lines that follow.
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
            // With only KICK defined, "$KICKS" is tried as "KICKS" and then as "KICK"; `i` moves
            // on by 4 and the "S" is copied as ordinary text. The inserted value is not searched
            // for '$' again, so definitions that name each other cannot loop.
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
                // Without a closing '>' the reading ends here, but a region already open is still
                // closed and kept below.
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
            // Skips up to the next space or header, not to the end of the line: in "foo key=36"
            // only "foo" is lost.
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
                // Looks past the spaces to see whether a name with '=' follows. In "sample=kick
                // drum.wav key=36" the word "drum" is followed by '.', so the value goes on; "key"
                // is followed by '=', so the value ends as "kick drum.wav".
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
        // Must come first: the region just read inherits from the levels as they are now, before
        // this header clears some of them. A header clears its own level and those inside it, so a
        // new <group> keeps <global> and <master>.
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
            // The fifth character tells "set_cc" from "set_hdcc" and with it where the controller
            // number starts. The "hd" form is scaled by 127: set_hdcc1=0.5 stores 63.5 for
            // controller 1.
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
            // Levels run from the outermost inwards, and later ones overwrite. With key=36 in the
            // group and lokey=35 in the region, the result is lokey 35, hikey 36 and
            // pitch_keycenter 36; a key in the region would replace an outer lokey.
            if (const auto* key = find(*level, "key"))
                for (const char* name : {"lokey", "hikey", "pitch_keycenter"})
                    r.opcodes[name] = *key;
            for (const auto& [name, value] : *level)
                if (name != "key")
                    r.opcodes[name] = value;
        }
        // Copied into the region, so a later <control> header changes only the regions after it. A
        // note_offset of 2 with an octave_offset of -1 gives -10.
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
} // namespace

juce::Result readRegions(const juce::String& text, const SfzFiles& files, ForeignKit& kit, Regions& read)
{
    Preprocessor preprocessor(files, kit);
    // On failure `read` is left untouched, though the kit may already hold reports.
    if (!preprocessor.add(utf8Of(text), 0))
        return juce::Result::fail(sfzMessages::tooLarge);
    Parser parser(kit);
    parser.parse(preprocessor.out);
    read.regions = std::move(parser.regions);
    read.controllers = std::move(parser.controllers);
    return juce::Result::ok();
}

} // namespace velto::sfzText
