#pragma once

#include "model/Kit.h"

#include <juce_data_structures/juce_data_structures.h>

#include <algorithm>
#include <cstring>
#include <vector>

// The framework's binary tree format as a kit holds it: the bounded one-pass reader of a kit's tree and the
// writer that takes the samples straight from the kit, with the output that only counts.

namespace velto
{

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

// Writes `node` exactly as ValueTree::writeToStream does, with a non-empty `sample` as its last property,
// "wav". With a `kit`, `node` is its root, and its layers take their samples from it.
void writeTree(juce::OutputStream& out, const juce::ValueTree& node, const juce::MemoryBlock* sample,
               const Kit* kit, int pad = -1);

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

// The whole of `in`, which holds at most the largest kit, as one kit tree. Fails with "The kit is malformed
// or exceeds the supported limits." when it is not one within the bounds.
juce::Result readKitTree(TreeInput& input, juce::ValueTree& root);

} // namespace velto
