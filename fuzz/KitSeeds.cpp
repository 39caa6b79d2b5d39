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

// The same kit as a version 2 writer produced it: a pad's one sample and trim on the pad, and no track type,
// mixer, mute, solo, layers, layer selection or filter on the pads.
juce::MemoryBlock asVersion2(const juce::MemoryBlock& bytes)
{
    // Works on the encoded tree rather than the kit, so the old layout can be produced without an
    // old encoder.
    auto root = juce::ValueTree::readFromData(bytes.getData(), bytes.getSize());
    root.setProperty("version", 2, nullptr);
    // A ValueTree is a handle to shared data, so changing this copy changes the pad inside root.
    for (auto pad : root)
    {
        for (auto name : {"trackType", "gainDb", "pan", "mute", "solo", "layerSelection", "filterType",
                          "filterCutoffHz", "filterResonance", "filterVelocity"})
            pad.removeProperty(name, nullptr);
        // Finds the first layer only; further layers of a pad are lost when the children are
        // removed. A pad without layers yields an invalid tree.
        const auto layer = pad.getChildWithName("Layer");
        // An empty pad gets a trim of 0 to 0, while pad 0 of the samples kit gets its layer's 4
        // and 60.
        pad.setProperty("trimStartFrame",
                        layer.isValid() ? layer["trimStartFrame"] : juce::var((juce::int64)0), nullptr);
        pad.setProperty("trimEndFrame", layer.isValid() ? layer["trimEndFrame"] : juce::var((juce::int64)0),
                        nullptr);
        // An empty pad gets no wav property at all, rather than an empty one.
        if (layer.isValid())
            pad.setProperty("wav", layer["wav"], nullptr);
        // Comes last, after everything needed from the layer has been copied to the pad.
        pad.removeAllChildren(nullptr);
    }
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
    samples.pads[0].layers = {velto::layerFromPad(samples.pads[0], constantWav(0.5f, 64, 48000, 2))};
    samples.pads[0].layers[0].trimStartFrame = 4;
    samples.pads[0].layers[0].trimEndFrame = 60;
    samples.pads[3].layers = {
        velto::layerFromPad(samples.pads[3], constantWav(-0.25f, 32, 44100, 1, WavFormat::Pcm16))};
    samples.pads[3].trackType = velto::TrackType::SFX;
    samples.pads[3].gainDb = -12.0f;
    samples.pads[3].pan = 0.5f;
    samples.pads[3].mute = true;
    // This pad has no sample, so the seed also holds a changed setting on an empty pad.
    samples.pads[5].monophonic = true;

    velto::Kit pending = samples;
    velto::PendingGeneration job;
    job.pad = 2;
    // 64 hexadecimal digits, in both lower and upper case.
    job.id = "0123456789abcdef0123456789abcdef0123456789ABCDEF0123456789ABCDEF";
    job.settings.prompt = "warm kick";
    pending.pending = {job};

    // Layers of every kind, a filter, and a queue of generations.
    velto::Kit layered = pending;
    // A reference, so the edits below land in the layered kit; its pending job and samples come
    // from the copy above.
    auto& pad = layered.pads[6];
    pad.layerSelection = velto::LayerSelection::roundRobin;
    pad.filterType = velto::FilterType::lowPass;
    pad.filterCutoffHz = 800.0;
    pad.filterResonance = 0.5;
    pad.filterVelocity = 1.0;
    // The velocity ranges overlap: they start at 1, 41 and 81 and all end at 127. Seeds run -1,
    // 12344, 24689, so a negative one is included, and the odd k gives the middle layer different
    // channels.
    for (int k = 0; k < 3; ++k)
    {
        auto layer = velto::layerFromPad(pad, constantWav(0.1f * (float)(k + 1), 40 + k, 48000, 1 + k % 2));
        layer.lowVelocity = 1 + 40 * k;
        layer.highVelocity = 127;
        layer.gainDb = -3.0 * k;
        layer.tune = 1.5 * k;
        layer.seed = 12345 * k - 1;
        // Only the middle layer carries the id of the queued job; the other two have an empty one.
        layer.generationId = k == 1 ? job.id : juce::String();
        pad.layers.push_back(layer);
    }
    // Changes the first digit from 0 to f to give the second job its own id. The kits already hold
    // copies of the first job, so they keep the old one.
    job.id = job.id.replaceSection(0, 1, "f");
    job.seed = 77;
    job.destination = velto::GenerationDestination::layer;
    layered.pending.push_back(job);

    // The chain stops at the first failed write, leaving later seeds unwritten and the exit code
    // 1. The pending seed is encoded with a preset path, which covers the decoder's host-state
    // form.
    const bool ok = write(folder, "default.veltokit", velto::encodeKit(velto::Kit(), {})) &&
                    write(folder, "samples.veltokit", velto::encodeKit(samples, {})) &&
                    write(folder, "pending-state.bin",
                          velto::encodeKit(pending, juce::File("/home/user/Kits/Seed.veltokit"))) &&
                    write(folder, "layers.veltokit", velto::encodeKit(layered, {})) &&
                    write(folder, "version2.veltokit", asVersion2(velto::encodeKit(samples, {})));
    return ok ? 0 : 1;
}
