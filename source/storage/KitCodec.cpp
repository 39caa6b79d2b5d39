#include "storage/KitCodec.h"

#include "storage/AtomicFile.h"

#include <juce_data_structures/juce_data_structures.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

namespace velto
{

namespace
{
constexpr int formatVersion = 7;

// Bounds of the pre-parser: a kit is the root, eight pads of up to 16 layers each and up to 16 "Pending"
// nodes of one pad each, so anything larger or deeper is rejected before the tree reader allocates for it.
constexpr int maxNodes = 1 + numPads + numPads * limits::maxLayers + limits::maxPending * 2;
constexpr int maxDepth = 3;          // root; pads and pending; layers and pending settings
constexpr uint32_t maxChildren = 24; // the root's eight pads and 16 pending
constexpr uint32_t maxProperties = 24;
constexpr int maxNameBytes = 63;
constexpr uint32_t maxStringSize = 40002;                             // 40,000 bytes, marker and zero byte
constexpr uint32_t maxBinarySize = (uint32_t)limits::maxWavBytes + 1; // the bytes and the marker

constexpr int maxPresetPathLength = 4096;

// Value markers of JUCE's binary var encoding.
enum Marker : uint8_t
{
    markerInt = 1,
    markerTrue = 2,
    markerFalse = 3,
    markerDouble = 4,
    markerString = 5,
    markerInt64 = 6,
    markerBinary = 8
};

// The "Pad" node's settings, without its layers.
juce::ValueTree padTree(const Pad& pad)
{
    juce::ValueTree node("Pad");
    node.setProperty("title", pad.title, nullptr);
    node.setProperty("prompt", pad.prompt, nullptr);
    node.setProperty("trackType", trackTypeName(pad.trackType), nullptr);
    node.setProperty("note", pad.note, nullptr);
    node.setProperty("seconds", pad.seconds, nullptr);
    node.setProperty("monophonic", pad.monophonic, nullptr);
    node.setProperty("gainDb", (double)pad.gainDb, nullptr);
    node.setProperty("pan", (double)pad.pan, nullptr);
    node.setProperty("mute", pad.mute, nullptr);
    node.setProperty("solo", pad.solo, nullptr);
    node.setProperty("tune", pad.tune, nullptr);
    node.setProperty("attackMs", pad.attackMs, nullptr);
    node.setProperty("decayMs", pad.decayMs, nullptr);
    node.setProperty("reverse", pad.reverse, nullptr);
    node.setProperty("chokeGroup", pad.chokeGroup, nullptr);
    node.setProperty("velocity", pad.velocity, nullptr);
    node.setProperty("output", pad.output, nullptr);
    node.setProperty("layerSelection", layerSelectionName(pad.layerSelection), nullptr);
    node.setProperty("filterType", filterTypeName(pad.filterType), nullptr);
    node.setProperty("filterCutoffHz", pad.filterCutoffHz, nullptr);
    node.setProperty("filterResonance", pad.filterResonance, nullptr);
    node.setProperty("filterVelocity", pad.filterVelocity, nullptr);
    return node;
}

// The "Layer" node's settings; the sample never goes into the tree: writeTree writes it straight from the
// layer, which spares copying up to 140 MiB of samples first.
juce::ValueTree layerTree(const Layer& layer)
{
    juce::ValueTree node("Layer");
    node.setProperty("title", layer.title, nullptr);
    node.setProperty("trimStartFrame", (juce::int64)layer.trimStartFrame, nullptr);
    node.setProperty("trimEndFrame", (juce::int64)layer.trimEndFrame, nullptr);
    node.setProperty("lowVelocity", layer.lowVelocity, nullptr);
    node.setProperty("highVelocity", layer.highVelocity, nullptr);
    node.setProperty("gainDb", layer.gainDb, nullptr);
    node.setProperty("tune", layer.tune, nullptr);
    node.setProperty("prompt", layer.prompt, nullptr);
    node.setProperty("trackType", trackTypeName(layer.trackType), nullptr);
    node.setProperty("seconds", layer.seconds, nullptr);
    node.setProperty("seed", (juce::int64)layer.seed, nullptr);
    node.setProperty("generationId", layer.generationId, nullptr);
    node.setProperty("sourceFile", layer.sourceFile, nullptr);
    return node;
}

// The whole kit as a tree, the samples left out.
juce::ValueTree kitTree(const Kit& kit, const juce::File& presetFile)
{
    juce::ValueTree root("VeltoPads");
    root.setProperty("version", formatVersion, nullptr);
    root.setProperty("title", kit.title, nullptr);
    root.setProperty("description", kit.description, nullptr);
    root.setProperty("gainDb", (double)kit.gainDb, nullptr);
    if (presetFile != juce::File())
        root.setProperty("presetFile", presetFile.getFullPathName(), nullptr);

    for (const auto& pad : kit.pads)
    {
        auto node = padTree(pad);
        for (const auto& layer : pad.layers)
            node.appendChild(layerTree(layer), nullptr);
        root.appendChild(node, nullptr);
    }

    for (const auto& generation : kit.pending)
    {
        if (!generation.exists())
            continue; // only a generation in flight is recorded
        juce::ValueTree pending("Pending");
        pending.setProperty("pad", generation.pad, nullptr);
        pending.setProperty("id", generation.id, nullptr);
        pending.setProperty("seed", (juce::int64)generation.seed, nullptr);
        pending.setProperty("destination", destinationName(generation.destination), nullptr);
        pending.appendChild(padTree(generation.settings), nullptr);
        root.appendChild(pending, nullptr);
    }
    return root;
}

// Writes `node` exactly as ValueTree::writeToStream does, with a non-empty `sample` as its last property,
// "wav". With a `kit`, `node` is its root, and its layers take their samples from it.
void writeTree(juce::OutputStream& out, const juce::ValueTree& node, const juce::MemoryBlock* sample,
               const Kit* kit, int pad = -1)
{
    const bool withSample = sample != nullptr && !sample->isEmpty();
    out.writeString(node.getType().toString());
    out.writeCompressedInt(node.getNumProperties() + (withSample ? 1 : 0));
    for (int i = 0; i < node.getNumProperties(); ++i)
    {
        const auto name = node.getPropertyName(i);
        out.writeString(name.toString());
        node.getProperty(name).writeToStream(out);
    }
    if (withSample)
    {
        out.writeString("wav");
        out.writeCompressedInt((int)sample->getSize() + 1);
        out.writeByte((char)markerBinary);
        out.write(sample->getData(), sample->getSize());
    }
    out.writeCompressedInt(node.getNumChildren());
    for (int i = 0; i < node.getNumChildren(); ++i)
    {
        const auto child = node.getChild(i);
        if (pad >= 0)
            writeTree(out, child, &kit->pads[(size_t)pad].layers[(size_t)i].wav.bytes(), nullptr);
        else if (kit != nullptr && i < numPads)
            writeTree(out, child, nullptr, kit, i);
        else
            writeTree(out, child, nullptr, nullptr);
    }
}

// Counts what would be written, for the size of an encoding without making it.
class CountingOutput : public juce::OutputStream
{
public:
    void flush() override {}
    bool setPosition(juce::int64) override { return false; }
    juce::int64 getPosition() override { return count; }
    bool write(const void*, size_t bytes) override
    {
        count += (juce::int64)bytes;
        return true;
    }

private:
    juce::int64 count = 0;
};

// The input of the one-pass tree reader: `length` bytes of `source`, its size when it was opened (a size
// asked of a file again could be another file's, renamed into its place). Every size is checked against what
// is left before anything is allocated or read; a read that then comes up short means the input changed or
// failed under the reader. Small reads come from a buffer of its own; large ones (the samples) go straight
// from the input to their block.
class TreeInput
{
public:
    TreeInput(juce::InputStream& source, juce::int64 size) : in(source), length(size) {}

    bool hasBytes(juce::int64 count) const { return remaining() >= count; }
    juce::int64 remaining() const { return length - consumed; }
    juce::int64 position() const { return consumed; }

    bool read(void* destination, size_t count)
    {
        if (count == 0)
            return true; // an empty sample's block has no memory
        consumed += (juce::int64)count;
        auto* out = static_cast<char*>(destination);
        const auto fromBuffer = std::min(count, buffered - used);
        std::memcpy(out, buffer.data() + used, fromBuffer);
        used += fromBuffer;
        out += fromBuffer;
        count -= fromBuffer;
        if (count == 0)
            return true;
        if (count >= buffer.size())
            return finish(in.read(out, (int)count) == (int)count);

        buffered = (size_t)std::max(0, in.read(buffer.data(), (int)buffer.size()));
        used = std::min(count, buffered);
        std::memcpy(out, buffer.data(), used);
        return finish(used == count);
    }

    bool readByte(uint8_t& value) { return hasBytes(1) && read(&value, 1); }

    bool readFailed = false;

private:
    bool finish(bool complete)
    {
        readFailed = readFailed || !complete;
        return complete;
    }

    juce::InputStream& in;
    const juce::int64 length;
    juce::int64 consumed = 0;
    std::vector<char> buffer = std::vector<char>(65536);
    size_t buffered = 0, used = 0;
};

// Strict UTF-8 (no overlong forms, surrogates or code points past U+10FFFF). The framework's string functions
// assume valid text: on broken sequences some of them disagree about where characters end, and a path made
// from such a string can send its separator clean-up into an endless loop.
bool isValidUtf8(const char* text, size_t size)
{
    const auto* bytes = reinterpret_cast<const unsigned char*>(text);
    size_t i = 0;
    while (i < size)
    {
        const auto lead = bytes[i];
        if (lead < 0x80)
        {
            ++i;
            continue;
        }
        int extra = 0;
        unsigned char low = 0x80, high = 0xbf; // the allowed range of the first continuation byte
        if (lead >= 0xc2 && lead <= 0xdf)
            extra = 1;
        else if (lead >= 0xe0 && lead <= 0xef)
        {
            extra = 2;
            if (lead == 0xe0)
                low = 0xa0;
            else if (lead == 0xed)
                high = 0x9f;
        }
        else if (lead >= 0xf0 && lead <= 0xf4)
        {
            extra = 3;
            if (lead == 0xf0)
                low = 0x90;
            else if (lead == 0xf4)
                high = 0x8f;
        }
        else
            return false;
        if (size - i <= (size_t)extra)
            return false;
        if (bytes[i + 1] < low || bytes[i + 1] > high)
            return false;
        for (int k = 2; k <= extra; ++k)
            if ((bytes[i + (size_t)k] & 0xc0) != 0x80)
                return false;
        i += (size_t)extra + 1;
    }
    return true;
}

// A zero-terminated name of 1 to 63 bytes.
bool readName(TreeInput& input, juce::String& name)
{
    // Zero-filled: the UTF-8 decoder reads on through continuation bytes, so it must find a terminator after
    // a name that ends in the middle of a character.
    char bytes[maxNameBytes + 1] = {};
    for (int length = 0; length <= maxNameBytes; ++length)
    {
        uint8_t byte = 0;
        if (!input.readByte(byte))
            return false;
        if (byte == 0)
        {
            // A name must decode to at least one character, as the framework asks of its identifiers.
            name = juce::String::fromUTF8(bytes, length);
            return name.isNotEmpty();
        }
        bytes[length] = (char)byte;
    }
    return false;
}

// A compressed integer as JUCE writes it: a count byte of 0 to 4 (no sign bit) and that many magnitude bytes.
// The magnitude is kept unsigned: JUCE's reader would turn one above 2^31 - 1 negative, and every bound it is
// compared with is far below that.
bool readCount(TreeInput& input, uint32_t& value)
{
    uint8_t bytes = 0;
    if (!input.readByte(bytes) || bytes > 4 || !input.hasBytes(bytes))
        return false;
    value = 0;
    for (int i = 0; i < bytes; ++i)
    {
        uint8_t byte = 0;
        if (!input.read(&byte, 1))
            return false;
        value |= (uint32_t)byte << (8 * i);
    }
    return true;
}

// One property value, read as JUCE's binary var encoding. A sample is read straight into the tree's own
// block, so its bytes are copied once, from the input.
bool readProperty(TreeInput& input, juce::ValueTree& node, const juce::Identifier& name)
{
    uint32_t size = 0;
    uint8_t marker = 0;
    if (!readCount(input, size) || size < 1 || !input.hasBytes(size) || !input.readByte(marker))
        return false;

    switch (marker)
    {
    case markerInt:
        if (size != 5)
            return false;
        break;
    case markerDouble:
    case markerInt64:
        if (size != 9)
            return false;
        break;
    case markerTrue:
    case markerFalse:
        if (size != 1)
            return false;
        break;
    case markerString:
        if (size < 2 || size > maxStringSize)
            return false;
        break;
    case markerBinary:
    {
        if (size > maxBinarySize)
            return false;
        node.setProperty(name, juce::var(juce::MemoryBlock()), nullptr);
        auto* block = node.getPropertyPointer(name)->getBinaryData();
        block->setSize(size - 1);
        return input.read(block->getData(), size - 1);
    }
    default: // arrays, undefined and anything unknown never occur in a kit
        return false;
    }

    // The small values go through the framework's own decoding of the same bytes.
    juce::MemoryBlock encoded;
    {
        juce::MemoryOutputStream out(encoded, false);
        out.writeCompressedInt((int)size);
        out.writeByte((char)marker);
    }
    const auto header = encoded.getSize();
    encoded.setSize(header + size - 1);
    if (!input.read(static_cast<char*>(encoded.getData()) + header, size - 1))
        return false;
    if (marker == markerString)
    {
        // The text and its terminator, with no zero byte inside: the framework would cut the string there.
        const auto* text = static_cast<const char*>(encoded.getData()) + header;
        const auto textSize = (size_t)size - 2;
        if (text[textSize] != 0 || std::memchr(text, 0, textSize) != nullptr || !isValidUtf8(text, textSize))
            return false;
    }
    juce::MemoryInputStream in(encoded, false);
    node.setProperty(name, juce::var::readFromStream(in), nullptr);
    return true;
}

// Reads one serialised node as ValueTree::readFromStream would, in a single pass that bounds the size, shape
// and allocations of the tree as it goes (a file read twice could change between the passes).
bool readTree(TreeInput& input, int depth, int& nodeCount, juce::ValueTree& result)
{
    if (depth >= maxDepth || nodeCount++ >= maxNodes)
        return false;
    juce::String type;
    if (!readName(input, type))
        return false;
    juce::ValueTree node{juce::Identifier(type)};

    uint32_t properties = 0;
    if (!readCount(input, properties) || properties > maxProperties)
        return false;
    for (uint32_t i = 0; i < properties; ++i)
    {
        juce::String name;
        if (!readName(input, name) || !readProperty(input, node, juce::Identifier(name)))
            return false;
    }

    uint32_t children = 0;
    if (!readCount(input, children) || children > maxChildren)
        return false;
    for (uint32_t i = 0; i < children; ++i)
    {
        juce::ValueTree child;
        if (!readTree(input, depth + 1, nodeCount, child))
            return false;
        node.appendChild(child, nullptr);
    }
    result = node;
    return true;
}

// A var as a 32-bit int; `invalid` when the value lies outside the int range. JUCE's own conversion is
// undefined there for doubles and for long digit strings, and silently wraps 64-bit values.
int toInt(const juce::var& value, int invalid)
{
    constexpr double lowest = std::numeric_limits<int>::min();
    constexpr double highest = std::numeric_limits<int>::max();
    if (value.isDouble())
    {
        const auto number = (double)value;
        return number >= lowest && number <= highest ? (int)number : invalid; // NaN fails both tests
    }
    if (value.isInt64())
    {
        const auto number = (juce::int64)value;
        return number >= lowest && number <= highest ? (int)number : invalid;
    }
    if (value.isString())
    {
        // Leading whitespace, an optional minus and digits, as JUCE reads text, but without overflow.
        auto text = value.toString().getCharPointer().findEndOfWhitespace();
        const bool negative = *text == '-';
        if (negative)
            ++text;
        juce::int64 number = 0;
        for (auto c = text.getAndAdvance(); c >= '0' && c <= '9'; c = text.getAndAdvance())
        {
            number = number * 10 + (c - '0');
            if (number > highest + 1)
                return invalid;
        }
        number = negative ? -number : number;
        return number >= lowest && number <= highest ? (int)number : invalid;
    }
    return (int)value;
}

// Narrowing a double outside the float range is undefined; such values become infinite, which every check
// rejects.
float toFloat(double value)
{
    return std::abs(value) <= std::numeric_limits<float>::max() ? (float)value
                                                                : std::numeric_limits<float>::infinity();
}

bool isNumber(const juce::var& value)
{
    return value.isDouble() || value.isInt() || value.isInt64();
}

bool isInteger(const juce::var& value)
{
    return value.isInt() || value.isInt64();
}

// The sound's shape of a version 6 pad: every property present and of its type; the ranges are the pad
// check's.
juce::Result readShape(const juce::ValueTree& node, Pad& pad)
{
    const auto& tune = node.getProperty("tune");
    const auto& attack = node.getProperty("attackMs");
    const auto& decay = node.getProperty("decayMs");
    const auto& velocity = node.getProperty("velocity");
    if (!isNumber(tune) || !isNumber(attack) || !isNumber(decay) || !isNumber(velocity))
        return juce::Result::fail("Invalid pad tune, envelope or velocity setting.");
    const auto& reverse = node.getProperty("reverse");
    if (!reverse.isBool())
        return juce::Result::fail("Invalid pad reverse setting.");
    const auto& choke = node.getProperty("chokeGroup");
    const auto& output = node.getProperty("output");
    if (!isInteger(choke) || !isInteger(output))
        return juce::Result::fail("Invalid pad choke group or output.");
    pad.tune = (double)tune;
    pad.attackMs = (double)attack;
    pad.decayMs = (double)decay;
    pad.velocity = (double)velocity;
    pad.reverse = (bool)reverse;
    pad.chokeGroup = toInt(choke, -1); // -1 fails the check
    pad.output = toInt(output, -1);
    return validateShape(pad);
}

// A property that may be left out for its default; when present, it must pass `typeCheck`.
template <typename Check>
bool optionalProperty(const juce::ValueTree& node, const char* name, Check typeCheck, juce::var& value)
{
    const auto* found = node.getPropertyPointer(name);
    if (found == nullptr)
        return true;
    value = *found;
    return typeCheck(*found);
}

bool isString(const juce::var& value)
{
    return value.isString();
}

juce::Result readTrim(const juce::ValueTree& node, Layer& layer)
{
    const auto& start = node.getProperty("trimStartFrame");
    const auto& end = node.getProperty("trimEndFrame");
    if (!isInteger(start) || !isInteger(end))
        return juce::Result::fail("Invalid sample trim boundaries.");
    layer.trimStartFrame = (juce::int64)start;
    layer.trimEndFrame = (juce::int64)end;
    return juce::Result::ok();
}

juce::Result takeSample(const juce::ValueTree& node, Layer& layer)
{
    if (const auto* wav = node.getPropertyPointer("wav"))
    {
        auto* bytes = wav->getBinaryData();
        if (bytes == nullptr)
            return juce::Result::fail("Invalid embedded sample.");
        // The tree belongs to the decoder alone and is dropped once the kit is read, so the sample is taken
        // from it rather than copied a second time.
        layer.wav = std::move(*bytes);
    }
    return juce::Result::ok();
}

// A version 7 pad's layer selection and filter; each may be left out for its default.
juce::Result readPadLayering(const juce::ValueTree& node, Pad& pad)
{
    juce::var selection = layerSelectionName(pad.layerSelection);
    if (!optionalProperty(node, "layerSelection", isString, selection) ||
        !parseLayerSelection(selection).has_value())
        return juce::Result::fail("Invalid pad layer selection.");
    pad.layerSelection = *parseLayerSelection(selection);

    juce::var type = filterTypeName(pad.filterType);
    juce::var cutoff = pad.filterCutoffHz, resonance = pad.filterResonance, velocity = pad.filterVelocity;
    if (!optionalProperty(node, "filterType", isString, type) || !parseFilterType(type).has_value() ||
        !optionalProperty(node, "filterCutoffHz", isNumber, cutoff) ||
        !optionalProperty(node, "filterResonance", isNumber, resonance) ||
        !optionalProperty(node, "filterVelocity", isNumber, velocity))
        return juce::Result::fail("Invalid pad filter setting.");
    pad.filterType = *parseFilterType(type);
    pad.filterCutoffHz = (double)cutoff;
    pad.filterResonance = (double)resonance;
    pad.filterVelocity = (double)velocity;
    return validateFilter(pad);
}

// A "Layer" node: its sample is required, every other property may be left out for its default.
juce::Result readLayer(const juce::ValueTree& node, Layer& layer)
{
    if (!node.hasType("Layer") || node.getNumChildren() != 0)
        return juce::Result::fail("Invalid layer data.");
    if (!node.hasProperty("wav"))
        return juce::Result::fail("A layer needs a sample.");
    if (auto result = takeSample(node, layer); result.failed())
        return result;

    juce::var title = layer.title, prompt = layer.prompt, trackType = trackTypeName(layer.trackType);
    juce::var generationId = layer.generationId, sourceFile = layer.sourceFile;
    if (!optionalProperty(node, "title", isString, title) ||
        !optionalProperty(node, "prompt", isString, prompt) ||
        !optionalProperty(node, "trackType", isString, trackType) || !parseTrackType(trackType).has_value() ||
        !optionalProperty(node, "generationId", isString, generationId) ||
        !optionalProperty(node, "sourceFile", isString, sourceFile))
        return juce::Result::fail("Invalid layer text.");
    layer.title = title.toString();
    layer.prompt = prompt.toString();
    layer.trackType = *parseTrackType(trackType);
    layer.generationId = generationId.toString();
    layer.sourceFile = sourceFile.toString();

    juce::var start = (juce::int64)0, end = (juce::int64)0, seed = (juce::int64)-1;
    juce::var low = layer.lowVelocity, high = layer.highVelocity;
    if (!optionalProperty(node, "trimStartFrame", isInteger, start) ||
        !optionalProperty(node, "trimEndFrame", isInteger, end))
        return juce::Result::fail("Invalid sample trim boundaries.");
    if (!optionalProperty(node, "lowVelocity", isInteger, low) ||
        !optionalProperty(node, "highVelocity", isInteger, high) ||
        !optionalProperty(node, "seed", isInteger, seed))
        return juce::Result::fail("Invalid layer velocity range or seed.");
    layer.trimStartFrame = (juce::int64)start;
    layer.trimEndFrame = (juce::int64)end;
    layer.lowVelocity = toInt(low, 0); // 0 fails the range check
    layer.highVelocity = toInt(high, 0);
    layer.seed = (juce::int64)seed;

    juce::var gain = layer.gainDb, tune = layer.tune, seconds = layer.seconds;
    if (!optionalProperty(node, "gainDb", isNumber, gain) ||
        !optionalProperty(node, "tune", isNumber, tune) ||
        !optionalProperty(node, "seconds", isNumber, seconds))
        return juce::Result::fail("Invalid layer gain, tune or duration.");
    layer.gainDb = (double)gain;
    layer.tune = (double)tune;
    layer.seconds = (double)seconds;
    return validateLayer(layer);
}

juce::Result readPad(const juce::ValueTree& node, Pad& pad, int version, SampleDecoding decoding)
{
    if (!node.hasType("Pad") || !node.hasProperty("note") || !node.hasProperty("seconds"))
        return juce::Result::fail("Invalid pad data.");

    pad.title = node.getProperty("title").toString();
    pad.prompt = node.getProperty("prompt").toString();

    if (version >= 3)
    {
        const auto type = parseTrackType(node.getProperty("trackType"));
        if (!type.has_value())
            return juce::Result::fail("Invalid sample track type.");
        pad.trackType = *type;
    }

    pad.note = toInt(node.getProperty("note"), -1); // -1 fails the note check below
    pad.seconds = (double)node.getProperty("seconds");

    const auto monophonic = node.getProperty("monophonic", false);
    if (!monophonic.isBool())
        return juce::Result::fail("Invalid pad voice mode.");
    pad.monophonic = (bool)monophonic;

    if (version >= 4)
    {
        const auto& gain = node.getProperty("gainDb");
        const auto& pan = node.getProperty("pan");
        if (!isNumber(gain) || !isNumber(pan))
            return juce::Result::fail("Invalid pad mixer settings.");
        const auto gainDb = (double)gain;
        const auto panValue = (double)pan;
        if (!std::isfinite(gainDb) || gainDb < limits::minGainDb || gainDb > limits::maxGainDb ||
            !std::isfinite(panValue) || panValue < -1.0 || panValue > 1.0)
            return juce::Result::fail("Invalid pad mixer settings.");
        pad.gainDb = (float)gainDb;
        pad.pan = (float)panValue;
    }
    if (version >= 5)
    {
        const auto& mute = node.getProperty("mute");
        const auto& solo = node.getProperty("solo");
        if (!mute.isBool() || !solo.isBool())
            return juce::Result::fail("Invalid pad mute or solo setting.");
        pad.mute = (bool)mute;
        pad.solo = (bool)solo;
    }

    if (version >= 6)
        if (auto result = readShape(node, pad); result.failed())
            return result;

    if (version >= 7)
    {
        if (auto result = readPadLayering(node, pad); result.failed())
            return result;
        if (node.getNumChildren() > limits::maxLayers)
            return juce::Result::fail("A pad holds at most 16 layers.");
        for (int i = 0; i < node.getNumChildren(); ++i)
        {
            Layer layer;
            if (auto result = readLayer(node.getChild(i), layer); result.failed())
                return result;
            pad.layers.push_back(std::move(layer));
        }
    }
    else
    {
        if (node.getNumChildren() != 0)
            return juce::Result::fail("Invalid pad data.");
        // An older pad's one sample becomes its one layer, with the pad's generation settings.
        Layer layer = layerFromPad(pad, {});
        if (version >= 6)
        {
            const auto& sourceFile = node.getProperty("sourceFile");
            if (!sourceFile.isString() || sourceFile.toString().length() > limits::maxSourceFileLength)
                return juce::Result::fail("Invalid sample source file.");
            layer.sourceFile = sourceFile.toString();
        }
        if (version >= 2)
            if (auto result = readTrim(node, layer); result.failed())
                return result;
        if (auto result = takeSample(node, layer); result.failed())
            return result;
        if (!layer.wav.isEmpty())
            pad.layers.push_back(std::move(layer));
        else if (layer.trimStartFrame != 0 || layer.trimEndFrame != 0)
            return juce::Result::fail("An empty pad cannot be trimmed.");
    }

    if (auto result = validateSettings(pad); result.failed())
        return result;
    for (const auto& layer : pad.layers)
    {
        // A kit to be played is decoded whole: the decode is kept with the bytes and is the one the engine
        // plays.
        std::shared_ptr<const DecodedAudio> audio;
        if (auto result =
                decoding == SampleDecoding::keep ? layer.wav.decoded(audio) : validateWav(layer.wav);
            result.failed())
            return result;
        if (auto result = validateTrim(layer); result.failed())
            return result;
    }
    return juce::Result::ok();
}

// Only a plain absolute path to a kit file is followed; "~" forms, relative paths and anything else read as
// none.
juce::File acceptablePresetFile(const juce::var& value)
{
    if (!value.isString())
        return {};
    const auto path = value.toString();
    if (path.length() > maxPresetPathLength || !path.startsWithChar('/') ||
        !path.endsWithIgnoreCase(".veltokit"))
        return {};
    return juce::File(path);
}
} // namespace

juce::MemoryBlock encodeKit(const Kit& kit, const juce::File& presetFile)
{
    const auto root = kitTree(kit, presetFile);

    // Written straight into the returned block, reserved up front: a stream growing on its own would move a
    // kit of up to 140 MiB many times, and taking the stream's own block at the end would copy it once more.
    size_t expectedSize = 4096 + presetFile.getFullPathName().getNumBytesAsUTF8() +
                          kit.title.getNumBytesAsUTF8() + kit.description.getNumBytesAsUTF8();
    for (const auto& pad : kit.pads)
    {
        expectedSize += 512 + pad.title.getNumBytesAsUTF8() + pad.prompt.getNumBytesAsUTF8();
        for (const auto& layer : pad.layers)
            expectedSize += 512 + layer.wav.getSize() + layer.title.getNumBytesAsUTF8() +
                            layer.prompt.getNumBytesAsUTF8() + layer.sourceFile.getNumBytesAsUTF8();
    }
    for (const auto& generation : kit.pending)
        expectedSize += 512 + generation.settings.title.getNumBytesAsUTF8() +
                        generation.settings.prompt.getNumBytesAsUTF8();

    juce::MemoryBlock bytes(256);
    {
        juce::MemoryOutputStream out(bytes, false);
        out.preallocate(expectedSize);
        writeTree(out, root, nullptr, &kit);
    } // the stream trims the block to the bytes written
    return bytes;
}

size_t encodedKitSize(const Kit& kit)
{
    CountingOutput out;
    writeTree(out, kitTree(kit, {}), nullptr, &kit);
    return (size_t)out.getPosition();
}

juce::Result checkKitGrowth(const Kit& current, const Kit& grown)
{
    if (encodedKitSize(grown) <= limits::maxKitBytes)
        return juce::Result::ok();
    const auto size = encodedKitSize(current);
    const auto room = size < limits::maxKitBytes ? limits::maxKitBytes - size : 0;
    return juce::Result::fail("The kit is full: " + juce::File::descriptionOfSizeInBytes((juce::int64)room) +
                              " left.");
}

namespace
{
const juce::String malformedKit = "The kit is malformed or exceeds the supported limits.";

// The kit a tree holds, checked value by value.
juce::Result readKit(const juce::ValueTree& root, Kit& kit, juce::File* presetFile, SampleDecoding decoding)
{
    const auto version = toInt(root.getProperty("version"), 0);
    if (!root.hasType("VeltoPads") || version < 1 || version > formatVersion ||
        root.getNumChildren() < numPads ||
        root.getNumChildren() > numPads + (version >= 7 ? limits::maxPending : 1))
        return juce::Result::fail("This is not a supported Velto! Rivo kit.");

    Kit decoded;
    decoded.title = root.getProperty("title").toString();
    decoded.description = root.getProperty("description").toString();
    decoded.gainDb = toFloat((double)root.getProperty("gainDb"));
    if (decoded.title.length() > limits::maxTitleLength ||
        decoded.description.length() > limits::maxDescriptionLength || !std::isfinite(decoded.gainDb) ||
        decoded.gainDb < limits::minGainDb || decoded.gainDb > limits::maxGainDb)
        return juce::Result::fail("Invalid kit settings.");

    std::array<bool, 128> noteUsed{};
    for (int i = 0; i < numPads; ++i)
    {
        auto& pad = decoded.pads[(size_t)i];
        if (auto result = readPad(root.getChild(i), pad, version, decoding); result.failed())
            return result;
        if (noteUsed[(size_t)pad.note]) // validateSettings has limited the note to 0..127
            return juce::Result::fail("Each pad must have a different MIDI note.");
        noteUsed[(size_t)pad.note] = true;
    }

    for (int i = numPads; i < root.getNumChildren(); ++i)
    {
        const auto node = root.getChild(i);
        PendingGeneration pending;
        pending.pad = toInt(node.getProperty("pad", -1), -1);
        pending.id = node.getProperty("id").toString();
        if (!node.hasType("Pending") || (unsigned)pending.pad >= (unsigned)numPads ||
            !isGenerationId(pending.id) || node.getNumChildren() != 1)
            return juce::Result::fail("Invalid pending generation.");
        if (version >= 7)
        {
            juce::var seed = (juce::int64)-1, destination = destinationName(pending.destination);
            if (!optionalProperty(node, "seed", isInteger, seed) ||
                !optionalProperty(node, "destination", isString, destination) ||
                !parseDestination(destination).has_value())
                return juce::Result::fail("Invalid pending generation.");
            pending.seed = (juce::int64)seed;
            pending.destination = *parseDestination(destination);
            if (pending.seed < -1 || pending.seed > limits::maxSeed)
                return juce::Result::fail("Invalid pending generation.");
        }
        for (const auto& other : decoded.pending)
            if (other.id == pending.id)
                return juce::Result::fail("Invalid pending generation.");
        // The pending pad's settings are never played, so a sample there is only checked.
        if (auto result = readPad(node.getChild(0), pending.settings, version, SampleDecoding::checkOnly);
            result.failed())
            return result;
        if (!pending.settings.layers.empty())
        {
            if (version >= 7)
                return juce::Result::fail("Invalid pending generation.");
            pending.settings.layers.clear(); // an older kit's pending settings could carry a sample; unused
        }
        decoded.pending.push_back(std::move(pending));
    }

    const auto recordedPresetFile =
        presetFile != nullptr ? acceptablePresetFile(root.getProperty("presetFile")) : juce::File();

    kit = std::move(decoded);
    if (presetFile != nullptr)
        *presetFile = recordedPresetFile;
    return juce::Result::ok();
}

// The whole of `in`, which holds at most the largest kit, as one kit tree.
juce::Result readKitTree(TreeInput& input, juce::ValueTree& root)
{
    int nodeCount = 0;
    if (!readTree(input, 0, nodeCount, root) || input.remaining() != 0 ||
        input.position() > (juce::int64)limits::maxKitBytes)
        return juce::Result::fail(malformedKit);
    return juce::Result::ok();
}
} // namespace

juce::Result decodeKit(const void* data, size_t size, Kit& kit, juce::File* presetFile)
{
    if (size == 0 || size > limits::maxKitBytes)
        return juce::Result::fail("Kit data is empty or too large.");

    juce::MemoryInputStream in(data, size, false);
    TreeInput input(in, (juce::int64)size);
    juce::ValueTree root;
    if (auto result = readKitTree(input, root); result.failed())
        return result;
    return readKit(root, kit, presetFile, SampleDecoding::keep);
}

juce::Result readKitFile(const juce::File& file, Kit& kit, const juce::String& sizeMessage,
                         SampleDecoding decoding)
{
    const auto size = file.getSize();
    if (size <= 0 || size > (juce::int64)limits::maxKitBytes)
        return juce::Result::fail(sizeMessage);

    juce::FileInputStream in(file);
    if (!in.openedOk())
        return juce::Result::fail("Could not read the preset.");
    TreeInput input(in, size); // the size checked above: never more than a kit may hold
    juce::ValueTree root;
    const auto result = readKitTree(input, root);
    if (input.readFailed)
        return juce::Result::fail("Could not read the preset.");
    if (result.failed())
        return result;
    return readKit(root, kit, nullptr, decoding);
}

juce::Result saveKit(const juce::File& file, const Kit& kit)
{
    if (!file.getParentDirectory().isDirectory())
        return juce::Result::fail("The preset destination folder does not exist.");

    const auto failed = juce::Result::fail("Could not save the kit. The previous file has been preserved.");
    // A directory at the target would be removed by the replace step if it were empty.
    if (file.isDirectory())
        return failed;

    return replaceFile(file, encodeKit(kit, {})) ? juce::Result::ok() : failed;
}

} // namespace velto
