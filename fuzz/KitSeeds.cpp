// Writes the fuzzer's seed corpus into the folder given as the only argument.

#include "TestWav.h"
#include "model/Kit.h"
#include "storage/KitCodec.h"

#include <juce_data_structures/juce_data_structures.h>

#include <cstdio>

namespace
{
bool write(const juce::File& folder, const char* name, const juce::MemoryBlock& bytes)
{
    return folder.getChildFile(name).replaceWithData(bytes.getData(), bytes.getSize());
}

// The same kit as a version 2 writer produced it: no track type, mixer, mute or solo on the pads.
juce::MemoryBlock asVersion2(const juce::MemoryBlock& bytes)
{
    auto root = juce::ValueTree::readFromData(bytes.getData(), bytes.getSize());
    root.setProperty("version", 2, nullptr);
    for (auto pad : root)
        for (auto name : {"trackType", "gainDb", "pan", "mute", "solo"})
            pad.removeProperty(name, nullptr);
    juce::MemoryOutputStream out;
    root.writeToStream(out);
    return out.getMemoryBlock();
}
} // namespace

int main(int argc, char** argv)
{
    if (argc != 2)
    {
        std::fprintf(stderr, "usage: velto_kit_seeds <corpus folder>\n");
        return 2;
    }
    const auto folder = juce::File::getCurrentWorkingDirectory().getChildFile(argv[1]);
    if (!folder.createDirectory())
        return 1;

    using velto::test::constantWav;
    using velto::test::WavFormat;

    velto::Kit samples;
    samples.title = "Seed";
    samples.description = "two short samples";
    samples.pads[0].wav = constantWav(0.5f, 64, 48000, 2);
    samples.pads[0].trimStartFrame = 4;
    samples.pads[0].trimEndFrame = 60;
    samples.pads[3].wav = constantWav(-0.25f, 32, 44100, 1, WavFormat::Pcm16);
    samples.pads[3].trackType = velto::TrackType::SFX;
    samples.pads[3].gainDb = -12.0f;
    samples.pads[3].pan = 0.5f;
    samples.pads[3].mute = true;
    samples.pads[5].monophonic = true;

    velto::Kit pending = samples;
    pending.pending.pad = 2;
    pending.pending.id = "0123456789abcdef0123456789abcdef0123456789ABCDEF0123456789ABCDEF";
    pending.pending.settings.prompt = "warm kick";

    const bool ok = write(folder, "default.veltokit", velto::encodeKit(velto::Kit(), {})) &&
                    write(folder, "samples.veltokit", velto::encodeKit(samples, {})) &&
                    write(folder, "pending-state.bin",
                          velto::encodeKit(pending, juce::File("/home/user/Kits/Seed.veltokit"))) &&
                    write(folder, "version2.veltokit", asVersion2(velto::encodeKit(samples, {})));
    return ok ? 0 : 1;
}
