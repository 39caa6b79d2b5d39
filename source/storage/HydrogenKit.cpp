/*
 * Turns a Hydrogen drumkit into a ForeignKit. readHydrogenKit tells a folder or a drumkit.xml from
 * an archive, and each way ends in readHydrogenXml with a finder that attaches a sample to a layer
 * or says why it cannot. The XML becomes a libxml2 tree, which KitReader walks one instrument at a
 * time, keeping those with a sample to play and reporting what is lost. Missing or unreadable
 * values fall back to defaults instead of failing the read. The caller's kit is replaced only at
 * the very end, so a failed read leaves it as it was.
 */
#include "storage/HydrogenKit.h"

#include "storage/HydrogenArchive.h"

#include <libxml/parser.h>
#include <libxml/tree.h>

#include <cctype>
#include <cmath>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

namespace velto
{

namespace hydrogenMessages
{
const char* const noKit = "This is no Hydrogen drumkit: it holds no drumkit.xml.";
// The size is written out here, so it has to change together with foreignLimits::maxTextBytes.
const char* const tooLargeXml = "The Hydrogen drumkit's drumkit.xml is larger than 4 MB.";
const char* const notXml = "The Hydrogen drumkit's drumkit.xml is damaged: it is not XML.";
const char* const documentType =
    "The Hydrogen drumkit's drumkit.xml declares a document type, which kits never do.";
const char* const notDrumkit = "The Hydrogen drumkit's drumkit.xml describes no drumkit.";
const char* const noInstrument = "The Hydrogen drumkit has no instrument with a sample.";
const char* const damagedArchive = "The Hydrogen drumkit archive is damaged.";
const char* const tooLargeArchive = "The Hydrogen drumkit archive unpacks to more than 512 MB.";
const char* const severalKits = "The Hydrogen drumkit archive holds more than one drumkit.";
} // namespace hydrogenMessages

namespace
{
// Hydrogen's envelope counts frames; its kits are made and played at 44.1 kHz.
constexpr double envelopeFramesPerMs = 44.1;

// libxml2 keeps a namespace prefix apart from the node's name, so kits with and without an XML
// namespace match the same names.
juce::String localName(const xmlNode* node)
{
    return juce::String::fromUTF8(reinterpret_cast<const char*>(node->name));
}

bool isElement(const xmlNode* node, const char* name)
{
    return node->type == XML_ELEMENT_NODE && localName(node) == name;
}

// Looks at direct children only and takes the first match. Names such as "gain" occur on the
// instrument, its component and its layers, so a deeper search would pick up the wrong one.
const xmlNode* child(const xmlNode* parent, const char* name)
{
    for (auto* node = parent->children; node != nullptr; node = node->next)
        if (isElement(node, name))
            return node;
    return nullptr;
}

std::vector<const xmlNode*> children(const xmlNode* parent, const char* name)
{
    std::vector<const xmlNode*> found;
    for (auto* node = parent->children; node != nullptr; node = node->next)
        if (isElement(node, name))
            found.push_back(node);
    return found;
}

// Gives an empty string for a null node. libxml2 returns a copy of the content that the caller
// owns, hence the xmlFree once the text has been converted.
juce::String textOf(const xmlNode* node)
{
    if (node == nullptr)
        return {};
    auto* content = xmlNodeGetContent(node);
    if (content == nullptr)
        return {};
    auto text = juce::String::fromUTF8(reinterpret_cast<const char*>(content));
    xmlFree(content);
    return text;
}

// Tells a missing element (nothing) from an empty one (an empty string), so a fallback given with
// value_or applies only where the element is missing.
std::optional<juce::String> text(const xmlNode* parent, const char* name)
{
    if (const auto* node = child(parent, name))
        return textOf(node).trim();
    return std::nullopt;
}

// A number as Hydrogen writes it (some versions wrote a decimal comma); nothing when it is none.
std::optional<double> number(const xmlNode* parent, const char* name)
{
    const auto value = text(parent, name);
    // getDoubleValue reads as far as it can and gives 0 for plain words, so text with other
    // characters is turned away first. "0,75" becomes 0.75, while "1e999" passes this check and is
    // dropped below as not finite.
    if (!value || value->isEmpty() || !value->containsOnly("0123456789+-.,eE"))
        return std::nullopt;
    const auto parsed = value->replaceCharacter(',', '.').getDoubleValue();
    return std::isfinite(parsed) ? std::optional<double>(parsed) : std::nullopt;
}

double numberOr(const xmlNode* parent, const char* name, double fallback)
{
    return number(parent, name).value_or(fallback);
}

// Nothing for a missing element and also for an unknown word, so that the caller's default holds
// in both cases.
std::optional<bool> flag(const xmlNode* parent, const char* name)
{
    const auto value = text(parent, name);
    if (!value)
        return std::nullopt;
    if (value->equalsIgnoreCase("true") || *value == "1")
        return true;
    if (value->equalsIgnoreCase("false") || *value == "0")
        return false;
    return std::nullopt;
}

// The kits' descriptions are often the rich text of Hydrogen's editor (a whole HTML page); the kit keeps
// the words.
juce::String plainText(const juce::String& info)
{
    if (!info.containsIgnoreCase("<html") && !info.containsIgnoreCase("<p"))
        return info.trim();
    const auto html = info.toStdString();
    // Lowered byte by byte, so an offset found in one string is valid in the other: tags are
    // matched in the lowered copy, words are taken from the original.
    auto lower = html;
    for (auto& c : lower)
        c = (char)std::tolower((unsigned char)c);
    std::string out;
    for (size_t i = 0; i < html.size();)
    {
        if (html[i] != '<')
        {
            out += html[i++];
            continue;
        }
        // The page's head and style hold no words of the description.
        bool skipped = false;
        for (const char* block : {"head", "style"})
        {
            const auto length = std::strlen(block);
            const auto after = i + 1 + length;
            // The character after the name must end it, or "<header>" would be taken for "<head>"
            // and its words lost.
            if (after < lower.size() && lower.compare(i + 1, length, block) == 0 &&
                (lower[after] == '>' || std::isspace((unsigned char)lower[after])))
            {
                const auto close = lower.find(std::string("</") + block, i);
                // Goes on at the closing tag, which the next round drops like any other tag.
                // Without a closing tag the rest of the text is skipped.
                i = close == std::string::npos ? html.size() : close;
                skipped = true;
                break;
            }
        }
        if (skipped)
            continue;
        const auto stop = html.find('>', i);
        if (stop == std::string::npos)
            break;
        // Eight characters are more than the longest start compared below needs. Ends of
        // paragraphs, blocks and list items become line breaks, other tags simply vanish.
        const auto tag = lower.substr(i + 1, std::min<size_t>(stop - i - 1, 8));
        if (tag.rfind("br", 0) == 0 || tag.rfind("/p", 0) == 0 || tag.rfind("/div", 0) == 0 ||
            tag.rfind("/li", 0) == 0)
            out += '\n';
        i = stop + 1;
    }
    // The ampersand comes last: "&amp;lt;" must end as "&lt;", and replacing it first would turn
    // it into "<".
    auto words = juce::String::fromUTF8(out.data(), (int)out.size())
                     .replace("&lt;", "<")
                     .replace("&gt;", ">")
                     .replace("&quot;", "\"")
                     .replace("&#39;", "'")
                     .replace("&nbsp;", " ")
                     .replace("&amp;", "&");
    juce::StringArray lines;
    for (const auto& line : juce::StringArray::fromLines(words))
        lines.add(line.trim());
    return lines.joinIntoString("\n").trim();
}

// Hydrogen 1.1 and older keep the pan as two channel levels; the kit's pan is their ratio, as Hydrogen
// converts it.
double panOf(const xmlNode* instrument)
{
    // A single pan value wins over the two channel levels where a kit holds both.
    if (const auto pan = number(instrument, "pan"))
        return juce::jlimit(-1.0, 1.0, *pan);
    const auto left = number(instrument, "pan_L");
    const auto right = number(instrument, "pan_R");
    // Two zero levels have no ratio and would divide by zero, so they count as the centre, as do
    // missing or negative ones.
    if (!left || !right || *left < 0.0 || *right < 0.0 || (*left == 0.0 && *right == 0.0))
        return 0.0;
    // Dividing by the louder side keeps the result within -1..1: left 1.0 and right 0.5 give -0.5,
    // left 0.25 and right 1.0 give 0.75, equal levels give 0.
    return *left >= *right ? *right / *left - 1.0 : 1.0 - *left / *right;
}

// Hydrogen gives a layer the velocities v/127 within [min, max]; a range that holds no MIDI velocity keeps
// the one nearest its middle.
void setVelocities(ForeignLayer& layer, double min, double max)
{
    if (min > max)
        std::swap(min, max);
    min = juce::jlimit(0.0, 1.0, min);
    max = juce::jlimit(0.0, 1.0, max);
    // The small tolerance makes up for rounded decimals: 0.787402 * 127 is 100.00005, which must
    // start at 100 and not 101. Layers of 0..0.5 and 0.5..1 become 1..63 and 64..127, without gap
    // or overlap.
    const int lo = juce::jlimit(1, 127, (int)std::ceil(min * 127.0 - 1.0e-4));
    const int hi = juce::jlimit(1, 127, (int)std::floor(max * 127.0 + 1.0e-4));
    if (lo <= hi)
    {
        layer.loVelocity = lo;
        layer.hiVelocity = hi;
        return;
    }
    // For 0.501..0.503 the bounds come out as 64 and 63, so no velocity lies between them; the
    // middle, 1.004 * 63.5 = 63.75, rounds to 64.
    layer.loVelocity = layer.hiVelocity = juce::jlimit(1, 127, (int)std::lround((min + max) * 63.5));
}

// Numbers a kit's mute groups from 1 in order of first use: 5, 2, 5 become 1, 2, 1. It has to live
// as long as the whole kit is being read, or instruments of one group would get different numbers.
struct ChokeGroups
{
    std::vector<int> groups; // Hydrogen's mute groups, in the order they first appear

    // 0 when the instrument has none, or when eight other groups came first (reported).
    int chokeGroupOf(int muteGroup, const juce::String& instrument, ForeignKit& kit)
    {
        if (muteGroup < 0)
            return 0;
        for (size_t i = 0; i < groups.size(); ++i)
            if (groups[i] == muteGroup)
                return (int)i + 1;
        if ((int)groups.size() >= foreignLimits::maxChokeGroups)
        {
            report(kit, "Mute group " + juce::String(muteGroup) + " of \"" + instrument +
                            "\" is left out: a kit has at most eight choke groups.");
            return 0;
        }
        groups.push_back(muteGroup);
        return (int)groups.size();
    }
};

// Reads the instruments of one kit. It holds references to the finder and the kit, which must
// outlive it, and carries the choke groups from one instrument to the next, so each kit needs a
// reader of its own.
class KitReader
{
public:
    KitReader(const HydrogenSampleFinder& finder, ForeignKit& kitToFill) : findSample(finder), kit(kitToFill)
    {
    }

    // Adds at most one instrument to the kit. Each early return leaves the kit's instruments
    // untouched, though messages reported up to then stay.
    void readInstrument(const xmlNode* node)
    {
        ForeignInstrument instrument;
        instrument.name = text(node, "name").value_or("");
        // An unnamed instrument still needs a name for the messages: its id, or else its place
        // among the instruments kept so far.
        if (instrument.name.isEmpty())
            instrument.name =
                "Instrument " + text(node, "id").value_or(juce::String((int)kit.instruments.size() + 1));
        const auto& name = instrument.name;

        instrument.volume = juce::jmax(0.0, numberOr(node, "volume", 1.0));
        instrument.gain = juce::jmax(0.0, numberOr(node, "gain", 1.0));
        instrument.pan = panOf(node);
        instrument.pitch = numberOr(node, "pitchOffset", 0.0);
        // The fraction is cut off, and a value outside 0..127 leaves the note unset instead of
        // being moved to the nearest one.
        if (const auto note = number(node, "midiOutNote"); note && *note >= 0.0 && *note <= 127.0)
            instrument.note = (int)*note;
        // 441 frames give 10 ms. A missing element leaves the field empty, which differs from an
        // attack of 0.
        if (const auto attack = number(node, "Attack"))
            instrument.attackMs = juce::jmax(0.0, *attack) / envelopeFramesPerMs;
        if (const auto decay = number(node, "Decay"))
            instrument.decayMs = juce::jmax(0.0, *decay) / envelopeFramesPerMs;
        if (const auto sustain = number(node, "Sustain"))
            instrument.sustain = juce::jlimit(0.0, 1.0, *sustain);
        // An unknown word leaves the selection at the record's own default, by velocity.
        const auto algorithm = text(node, "sampleSelectionAlgo").value_or("VELOCITY");
        if (algorithm == "ROUND_ROBIN")
            instrument.selection = LayerSelection::roundRobin;
        else if (algorithm == "RANDOM")
            instrument.selection = LayerSelection::random;
        const bool velocityChangesLevel = flag(node, "applyVelocity").value_or(true);

        reportUnused(node, name);

        // The newest kits keep layers in components (of which the kit plays only the first), older ones
        // directly under the instrument, the oldest one sample file on the instrument itself.
        std::vector<ForeignLayer> layers;
        const auto components = children(node, "instrumentComponent");
        if (!components.empty())
        {
            // The record has no level for a component, so its gain is multiplied into every layer:
            // 0.5 on the component and 0.8 on the layer give 0.4.
            const double componentGain = juce::jmax(0.0, numberOr(components.front(), "gain", 1.0));
            for (const auto* layer : children(components.front(), "layer"))
                layers.push_back(layerOf(layer, componentGain));
            for (size_t i = 1; i < components.size(); ++i)
                report(kit, "Component " + juce::String((int)i + 1) + " of \"" + name + "\" is left out.");
        }
        else if (const auto layerNodes = children(node, "layer"); !layerNodes.empty())
        {
            for (const auto* layer : layerNodes)
                layers.push_back(layerOf(layer, 1.0));
        }
        else if (const auto file = text(node, "filename"); file && file->isNotEmpty())
        {
            // Such a file has no range or gain of its own, so the layer's defaults stand:
            // velocities 1..127 at gain 1.
            ForeignLayer layer;
            layer.location = *file;
            layers.push_back(layer);
        }
        else
        {
            return; // a slot Hydrogen's editor left empty
        }

        for (auto& layer : layers)
        {
            // Counts the layers accepted so far, so samples that were refused do not use up the
            // limit.
            if ((int)instrument.layers.size() >= foreignLimits::maxLayersPerInstrument)
            {
                report(kit, "Layers of \"" + name + "\" after the 128th are left out.");
                break;
            }
            // The name as the kit wrote it is kept for the message, because the checked path that
            // replaces it may be empty.
            const auto named = layer.location;
            layer.location = kitRelativePath(named);
            layer.velocityTracking = velocityChangesLevel ? 1.0 : 0.0;
            // The path is checked before the finder runs, so the finder is only asked for paths
            // inside the kit's folder. An empty answer means that the sample was found.
            const auto refusal =
                layer.location.isEmpty() ? juce::String("lies outside the kit's folder") : findSample(layer);
            if (refusal.isEmpty())
                instrument.layers.push_back(std::move(layer));
            else
                report(kit, "Sample \"" + named + "\" of \"" + name + "\" " + refusal + ".");
        }
        if (instrument.layers.empty())
        {
            report(kit, "Instrument \"" + name + "\" has no sample to play.");
            return;
        }
        // Checked after the samples, so empty slots and instruments without a playable sample do
        // not count towards the 128.
        if ((int)kit.instruments.size() >= foreignLimits::maxInstruments)
        {
            report(kit, "Instruments after the 128th are left out.");
            return;
        }
        // Only instruments the kit keeps take a choke group.
        if (const auto group = number(node, "muteGroup"))
            instrument.chokeGroup =
                chokeGroups.chokeGroupOf((int)juce::jlimit(-1.0, 1.0e6, *group), name, kit);
        // The move has to come last, since name refers to the string inside instrument.
        kit.instruments.push_back(std::move(instrument));
    }

private:
    // A missing min or max opens the range to that side, so a layer with neither answers to all
    // velocities. A negative gain counts as silence.
    ForeignLayer layerOf(const xmlNode* node, double componentGain)
    {
        ForeignLayer layer;
        layer.location = text(node, "filename").value_or("");
        setVelocities(layer, numberOr(node, "min", 0.0), numberOr(node, "max", 1.0));
        layer.gain = juce::jmax(0.0, numberOr(node, "gain", 1.0)) * componentGain;
        layer.tune = numberOr(node, "pitch", 0.0);
        return layer;
    }

    // What Hydrogen plays that a pad has no place for, named when the kit sets it.
    void reportUnused(const xmlNode* node, const juce::String& name)
    {
        if (flag(node, "filterActive").value_or(false))
            report(kit, "The filter of \"" + name + "\" is not carried over.");
        if (numberOr(node, "randomPitchFactor", 0.0) != 0.0)
            report(kit, "The random pitch of \"" + name + "\" is not carried over.");
        if (flag(node, "isMuted").value_or(false))
            report(kit, "The mute of \"" + name + "\" is not carried over.");
        if (flag(node, "isStopNote").value_or(false))
            report(kit, "The stop notes of \"" + name + "\" are not carried over.");
        // A missing element reads as -1, which stands for no hi-hat, so 0 is already a setting to
        // report.
        if (numberOr(node, "isHihat", -1.0) >= 0.0)
            report(kit, "The hi-hat pedal range of \"" + name + "\" is not carried over.");
        // Several sends in use give the same message, which report keeps once. The temporary
        // string with the element's name lives until the condition has been worked out.
        for (int fx = 1; fx <= 4; ++fx)
            if (numberOr(node, ("FX" + juce::String(fx) + "Level").toRawUTF8(), 0.0) != 0.0)
                report(kit, "The effect sends of \"" + name + "\" are not carried over.");
        // Both layouts are searched, layers in components here and those directly under the
        // instrument below, since children looks only one level down.
        for (const auto* component : children(node, "instrumentComponent"))
            for (const auto* layer : children(component, "layer"))
                if (flag(layer, "ismodified").value_or(false))
                    report(kit, "The sample edits of \"" + text(layer, "filename").value_or("") + "\" in \"" +
                                    name + "\" are not carried over.");
        for (const auto* layer : children(node, "layer"))
            if (flag(layer, "ismodified").value_or(false))
                report(kit, "The sample edits of \"" + text(layer, "filename").value_or("") + "\" in \"" +
                                name + "\" are not carried over.");
    }

    const HydrogenSampleFinder& findSample;
    ForeignKit& kit;
    ChokeGroups chokeGroups;
};

void initialiseLibxml()
{
    // Kits may be read on several threads; call_once lets one of them initialise the library while
    // the others wait for it to finish.
    static std::once_flag once;
    std::call_once(once, [] { xmlInitParser(); });
}

// libxml2 prints some errors (a document's encoding that does not convert) through its thread's generic
// handler whatever the parser's options say; nothing is printed while a kit is read, and the thread's own
// handlers come back after.
void ignoreError(void*, const char*, ...) {}
void ignoreStructuredError(void*, xmlErrorPtr) {}

struct QuietLibxml
{
    // The members below are initialised before this body runs, so they hold the thread's old
    // handlers by the time these are replaced.
    QuietLibxml()
    {
        xmlSetGenericErrorFunc(nullptr, ignoreError);
        xmlSetStructuredErrorFunc(nullptr, ignoreStructuredError);
    }
    ~QuietLibxml()
    {
        xmlSetGenericErrorFunc(genericContext, generic);
        xmlSetStructuredErrorFunc(structuredContext, structured);
    }
    // A copy would put the old handlers back a second time, possibly while another reader still
    // relies on the silent ones.
    QuietLibxml(const QuietLibxml&) = delete;
    QuietLibxml& operator=(const QuietLibxml&) = delete;

    xmlGenericErrorFunc generic = xmlGenericError;
    void* genericContext = xmlGenericErrorContext;
    xmlStructuredErrorFunc structured = xmlStructuredError;
    void* structuredContext = xmlStructuredErrorContext;
};

struct DocumentDeleter
{
    void operator()(xmlDoc* doc) const { xmlFreeDoc(doc); }
};

} // namespace

juce::Result readHydrogenXml(const void* data, size_t size, const HydrogenSampleFinder& findSample,
                             ForeignKit& kit)
{
    // Comes before the parser also because the size is cast to int below; 4 MB fits, a larger
    // size_t might not.
    if (size > foreignLimits::maxTextBytes)
        return juce::Result::fail(hydrogenMessages::tooLargeXml);
    initialiseLibxml();
    // No network, no error printed; without XML_PARSE_NOENT no entity is substituted, and the document type
    // check below refuses documents that could declare one.
    const QuietLibxml quiet;
    // Declared after quiet, so the tree is freed before the old handlers return. The file name
    // only labels the document in the parser; nothing is opened by it.
    std::unique_ptr<xmlDoc, DocumentDeleter> doc(
        xmlReadMemory(static_cast<const char*>(data), (int)size, "drumkit.xml", nullptr,
                      XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING));
    if (doc == nullptr)
        return juce::Result::fail(hydrogenMessages::notXml);
    if (doc->intSubset != nullptr || doc->extSubset != nullptr)
        return juce::Result::fail(hydrogenMessages::documentType);
    const auto* root = xmlDocGetRootElement(doc.get());
    if (root == nullptr || !isElement(root, "drumkit_info"))
        return juce::Result::fail(hydrogenMessages::notDrumkit);

    ForeignKit read;
    read.title = text(root, "name").value_or("");
    read.author = text(root, "author").value_or("");
    // Either spelling of the element is accepted, the first one winning where both are present.
    read.licence = text(root, "license").value_or(text(root, "licence").value_or(""));
    read.description = plainText(text(root, "info").value_or(""));
    KitReader reader(findSample, read);
    // A kit without an instrument list is not refused here; it ends as one without instruments
    // just below.
    if (const auto* list = child(root, "instrumentList"))
        for (const auto* instrument : children(list, "instrument"))
            reader.readInstrument(instrument);
    if (read.instruments.empty())
        return juce::Result::fail(hydrogenMessages::noInstrument);
    kit = std::move(read);
    return juce::Result::ok();
}

juce::Result readHydrogenKit(const juce::File& folderOrArchive, ForeignKit& kit)
{
    auto xmlFile = folderOrArchive;
    if (folderOrArchive.isDirectory())
        xmlFile = folderOrArchive.getChildFile("drumkit.xml");
    // A folder always comes this way, as its file was just given this name. A file with any other
    // name is taken for an archive, whatever its extension.
    if (xmlFile.getFileName() == "drumkit.xml")
    {
        if (!xmlFile.existsAsFile())
            return juce::Result::fail(hydrogenMessages::noKit);
        // Asked before loading, so that an oversized file is never read into memory.
        if ((size_t)xmlFile.getSize() > foreignLimits::maxTextBytes)
            return juce::Result::fail(hydrogenMessages::tooLargeXml);
        juce::MemoryBlock xml;
        if (!xmlFile.loadFileAsData(xml))
            return juce::Result::fail(hydrogenMessages::noKit);
        const auto folder = xmlFile.getParentDirectory();
        return readHydrogenXml(
            xml.getData(), xml.getSize(),
            [&](ForeignLayer& layer) -> juce::String
            {
                // getChildFile would follow an absolute path out of the folder; the location has
                // been through kitRelativePath by now, which refuses those.
                layer.file = folder.getChildFile(layer.location);
                return layer.file.existsAsFile() ? juce::String() : "is missing";
            },
            kit);
    }

    if (!folderOrArchive.existsAsFile())
        return juce::Result::fail(hydrogenMessages::noKit);
    return readHydrogenArchiveFile(folderOrArchive, kit);
}

} // namespace velto
