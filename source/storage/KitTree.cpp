#include "storage/KitTree.h"

#include <cstring>

namespace velto
{

namespace
{
// Bounds of the pre-parser: a kit is the root, eight pads of up to 16 layers each and up to 16 "Pending"
// nodes of one pad each, so anything larger or deeper is rejected before the tree reader allocates for it.
constexpr int maxNodes = 1 + numPads + numPads * limits::maxLayers + limits::maxPending * 2;
constexpr int maxDepth = 3;          // root; pads and pending; layers and pending settings
constexpr uint32_t maxChildren = 24; // the root's eight pads and 16 pending
constexpr uint32_t maxProperties = 24;
constexpr int maxNameBytes = 63;
constexpr uint32_t maxStringSize = 40002;                             // 40,000 bytes, marker and zero byte
constexpr uint32_t maxBinarySize = (uint32_t)limits::maxWavBytes + 1; // the bytes and the marker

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

const juce::String malformedKit = "The kit is malformed or exceeds the supported limits.";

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
} // namespace

void writeTree(juce::OutputStream& out, const juce::ValueTree& node, const juce::MemoryBlock* sample,
               const Kit* kit, int pad)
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

// The whole of `in`, which holds at most the largest kit, as one kit tree.
juce::Result readKitTree(TreeInput& input, juce::ValueTree& root)
{
    int nodeCount = 0;
    if (!readTree(input, 0, nodeCount, root) || input.remaining() != 0 ||
        input.position() > (juce::int64)limits::maxKitBytes)
        return juce::Result::fail(malformedKit);
    return juce::Result::ok();
}

} // namespace velto
