/*
 * Turns a kit into a versioned binary tree and back, in memory or in a file. On the way out,
 * kitTree builds the nodes for all settings and writeTree adds the samples straight from the kit's
 * layers. On the way in, decodeKit and readKitFile parse the bytes with readKitTree and hand the
 * tree to readKit, which checks it value by value and brings older versions to the current layout.
 * Reading uses the tree up, because takeSample moves each sample out of it. The kit is assembled
 * in a local and reaches the caller only after everything has passed.
 */
#include "storage/KitCodec.h"

#include "storage/AtomicFile.h"
#include "storage/KitTree.h"

#include <juce_data_structures/juce_data_structures.h>

#include <cmath>
#include <limits>

namespace velto
{

namespace
{
// Written into every kit and the highest version readKit accepts. The readers switch on it: trim
// from 2, track type from 3, gain and pan from 4, mute and solo from 5, tune, envelope, choke
// group, output and source file from 6, layers, filter and a pending generation's seed and
// destination from 7. A new required property needs a higher number and its own threshold, or kits
// already saved would be refused.
constexpr int formatVersion = 7;
// Counted in characters; a longer recorded path reads as none and does not fail the kit.
constexpr int maxPresetPathLength = 4096;

// The "Pad" node's settings, without its layers.
juce::ValueTree padTree(const Pad& pad)
{
    // Used for a kit's pads and for the settings of a pending generation, so both are read back by
    // readPad. At the current version that reader refuses a pad lacking its note, seconds, track
    // type, mixer, mute, solo or shape properties; dropping one of those here would make new kits
    // unreadable. The layer selection, the filter and monophonic fall back to defaults.
    juce::ValueTree node("Pad");
    node.setProperty("title", pad.title, nullptr);
    node.setProperty("prompt", pad.prompt, nullptr);
    // Choices are stored as names, not as enum numbers, so reordering an enum leaves saved kits
    // intact. A name that parseTrackType does not know fails the whole read.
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
    // The trim boundaries and the seed go in as 64-bit integers. readLayer takes them only as
    // integer types, so writing them as doubles or text would make the layer invalid.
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
    // An empty File means that no preset is recorded, and the property is then left out
    // altogether. saveKit relies on this to keep the path out of preset files.
    if (presetFile != juce::File())
        root.setProperty("presetFile", presetFile.getFullPathName(), nullptr);

    // Pads must come first and in order: readKit takes child i as pad i for the first numPads
    // children and expects each later child to be a "Pending" node.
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
        // padTree leaves out the layers, which matters here: readKit refuses a version 7 pending
        // generation whose settings hold any.
        pending.appendChild(padTree(generation.settings), nullptr);
        root.appendChild(pending, nullptr);
    }
    return root;
}

// A var as a 32-bit int; `invalid` when the value lies outside the int range. JUCE's own conversion is
// undefined there for doubles and for long digit strings, and silently wraps 64-bit values.
int toInt(const juce::var& value, int invalid)
{
    // Both int limits are exact as doubles, so the comparisons below do not round. A fraction is
    // cut off towards zero once in range: 36.9 gives 36, while 2147483647.5 lies above the limit
    // and gives `invalid`.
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
            // One past the highest int is let through because it may still be the lowest one:
            // "-2147483648" reaches 2147483648 here, is negated and passes the last test, while
            // the same digits without the minus fail it. Stopping at once on anything larger keeps
            // `number` far from the 64-bit limit however many digits follow.
            if (number > highest + 1)
                return invalid;
        }
        number = negative ? -number : number;
        return number >= lowest && number <= highest ? (int)number : invalid;
    }
    // What is left is an int, a bool or something without a number. A missing property arrives as
    // a void var and gives 0 here, not `invalid`, so callers that must tell the two apart check
    // for the property first.
    return (int)value;
}

// Narrowing a double outside the float range is undefined; such values become infinite, which every check
// rejects.
float toFloat(double value)
{
    // NaN fails this comparison too and becomes infinite, so one std::isfinite test in the caller
    // catches every bad value.
    return std::abs(value) <= std::numeric_limits<float>::max() ? (float)value
                                                                : std::numeric_limits<float>::infinity();
}

// Text and bools are refused: "3" does not count as a number here, although a var would convert
// it. A missing property is void and fails as well, which is how the callers notice that it is
// absent.
bool isNumber(const juce::var& value)
{
    return value.isDouble() || value.isInt() || value.isInt64();
}

// Stricter than isNumber: a whole number stored as a double, such as 2.0, is refused.
bool isInteger(const juce::var& value)
{
    return value.isInt() || value.isInt64();
}

// The sound's shape of a version 6 pad: every property present and of its type; the ranges are the pad
// check's.
juce::Result readShape(const juce::ValueTree& node, Pad& pad)
{
    // getProperty returns a void var for a missing property, so the type tests below also prove
    // that each one is present. All types are checked before the first field of `pad` is set.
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
    // `value` must hold the default on entry, since a missing property leaves it untouched and
    // counts as success. When the type is wrong it has already been overwritten, so a caller must
    // give up on false and not use it.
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

// For the single sample of a version 2 to 6 pad, where both boundaries are required; a version 7
// layer may leave them out. Only the type is checked here; readPad calls validateTrim once the
// sample itself has been checked.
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

// A node without the "wav" property succeeds and leaves the layer's sample empty, which is how an
// older pad without a sound reads. readLayer, where a sample is required, tests for the property
// beforehand. Calling this twice on one node would not give the sample twice.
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
    // The order of the tests matters: a missing name leaves the pad's default in `selection`, a
    // value that is not text stops at the type check, and only text reaches the parser. Once past
    // this test the second parse below has a value to dereference.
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

    // Each var starts with the new layer's own default, so the assignments further down can run
    // whether or not the property was there.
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

    // Without these properties a layer starts untrimmed at 0 and 0, with a seed of -1. The casts
    // make the defaults 64-bit integers, the type in which layerTree writes them.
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

// Reads one pad of any supported version into a freshly constructed `pad`. Fields that a version
// did not have yet keep their defaults, and the steps run from the oldest properties to the
// newest. On failure `pad` is left half filled, which is harmless because readKit then drops the
// whole kit.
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

    // The type is not checked, so a note stored as text is taken too: "36" gives 36. Presence was
    // tested above because a missing note would otherwise read as 0, a valid note.
    pad.note = toInt(node.getProperty("note"), -1); // -1 fails the note check below
    pad.seconds = (double)node.getProperty("seconds");

    // Missing means false in every version, but a value of another type is an error.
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
        // The range is tested on the doubles, before narrowing, so the casts to float below cannot
        // overflow. NaN and infinity are refused first.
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
        // In version 7 a pad's children are its layers and nothing else; readLayer refuses a node
        // of another type. A pad without children is an empty pad.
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
        // Before version 7 the sample was a property of the pad node itself, so a child node means
        // damaged data.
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
        // Version 1 had no trim, so its layer keeps the boundaries that layerFromPad gave it.
        if (version >= 2)
            if (auto result = readTrim(node, layer); result.failed())
                return result;
        if (auto result = takeSample(node, layer); result.failed())
            return result;
        // An older pad without a sample ends up with no layers at all, not with one empty layer.
        // Its trim must then be 0 and 0, and a source file read above is dropped with the unused
        // layer.
        if (!layer.wav.isEmpty())
            pad.layers.push_back(std::move(layer));
        else if (layer.trimStartFrame != 0 || layer.trimEndFrame != 0)
            return juce::Result::fail("An empty pad cannot be trimmed.");
    }

    // Runs before any sample is decoded, so a pad with bad settings fails without that work. It
    // also limits the note, which readKit then uses as an array index.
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
    // A refused path gives an empty File and the kit still loads. "/kits/a.VELTOKIT" is accepted,
    // since the ending ignores case; "~/a.veltokit" and "a.veltokit" do not begin with a slash and
    // are not.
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
    // The sum is an estimate, with 512 bytes allowed for the names and numbers of each pad, layer
    // and pending generation. A pad with empty texts and one untitled layer of 1000000 sample
    // bytes adds 512 + 512 + 1000000 = 1001024. If it falls short, the stream still grows and the
    // result is the same, only slower.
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
        // The inner scope is needed: the stream has to be destroyed before `bytes` is returned, or
        // the block would still have its reserved size.
        juce::MemoryOutputStream out(bytes, false);
        out.preallocate(expectedSize);
        writeTree(out, root, nullptr, &kit);
    } // the stream trims the block to the bytes written
    return bytes;
}

// Runs the same writer as encodeKit but only counts, so no block the size of the kit is allocated.
// No preset path is included, which matches what saveKit writes.
size_t encodedKitSize(const Kit& kit)
{
    CountingOutput out;
    writeTree(out, kitTree(kit, {}), nullptr, &kit);
    return (size_t)out.getPosition();
}

// Tells whether a change still fits, given the kit before and after it. Only the grown kit
// decides; the current one is measured just for the message. With 3 MB free, a change that adds 5
// MB fails and reports the 3 MB that are left.
juce::Result checkKitGrowth(const Kit& current, const Kit& grown)
{
    if (encodedKitSize(grown) <= limits::maxKitBytes)
        return juce::Result::ok();
    const auto size = encodedKitSize(current);
    // The sizes are unsigned, so a kit already over the limit would wrap to a huge amount of room
    // without this test.
    const auto room = size < limits::maxKitBytes ? limits::maxKitBytes - size : 0;
    return juce::Result::fail("The kit is full: " + juce::File::descriptionOfSizeInBytes((juce::int64)room) +
                              " left.");
}

namespace
{
// The kit a tree holds, checked value by value.
juce::Result readKit(const juce::ValueTree& root, Kit& kit, juce::File* presetFile, SampleDecoding decoding)
{
    // A missing version reads as 0 and is refused by the range test below, as is one that does not
    // fit an int.
    const auto version = toInt(root.getProperty("version"), 0);
    if (!root.hasType("VeltoPads") || version < 1 || version > formatVersion ||
        root.getNumChildren() < numPads ||
        root.getNumChildren() > numPads + (version >= 7 ? limits::maxPending : 1))
        return juce::Result::fail("This is not a supported Velto! Rivo kit.");

    Kit decoded;
    decoded.title = root.getProperty("title").toString();
    decoded.description = root.getProperty("description").toString();
    // A missing gain reads as 0 dB. toFloat turns a value too large for a float into infinity,
    // which the isfinite test refuses.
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
        // The cast to unsigned turns a negative pad, including the -1 of an unreadable one, into a
        // very large number, so one comparison refuses both ends of the range.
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
            // -1 is the default for a missing seed and the lowest value allowed.
            if (pending.seed < -1 || pending.seed > limits::maxSeed)
                return juce::Result::fail("Invalid pending generation.");
        }
        // Only the id has to be unique; two pending generations may name the same pad. The note in
        // their settings is not compared with those of the kit's pads either.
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

    // The first change to anything the caller owns. Every failure has returned by now, so a bad
    // file leaves both `kit` and `*presetFile` as they were. On success `*presetFile` is always
    // set, to an empty File when no acceptable path was recorded.
    kit = std::move(decoded);
    if (presetFile != nullptr)
        *presetFile = recordedPresetFile;
    return juce::Result::ok();
}
} // namespace

juce::Result decodeKit(const void* data, size_t size, Kit& kit, juce::File* presetFile)
{
    if (size == 0 || size > limits::maxKitBytes)
        return juce::Result::fail("Kit data is empty or too large.");

    // The stream reads the caller's memory without copying it, so `data` must stay valid until
    // this returns. The kit does not refer to it afterwards.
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
    // getSize gives 0 for a file that does not exist, so a missing preset is reported with
    // `sizeMessage` too.
    const auto size = file.getSize();
    if (size <= 0 || size > (juce::int64)limits::maxKitBytes)
        return juce::Result::fail(sizeMessage);

    juce::FileInputStream in(file);
    if (!in.openedOk())
        return juce::Result::fail("Could not read the preset.");
    TreeInput input(in, size); // the size checked above: never more than a kit may hold
    juce::ValueTree root;
    const auto result = readKitTree(input, root);
    // Tested before `result`: a disk error part way through also cuts the tree short, and would
    // otherwise be reported as damaged kit data.
    if (input.readFailed)
        return juce::Result::fail("Could not read the preset.");
    if (result.failed())
        return result;
    // A preset path recorded in the file is ignored here: the null pointer means it is not even
    // looked at.
    return readKit(root, kit, nullptr, decoding);
}

juce::Result saveKit(const juce::File& file, const Kit& kit)
{
    // The folder is not created here; a missing one is an error with its own message, given before
    // the kit is encoded.
    if (!file.getParentDirectory().isDirectory())
        return juce::Result::fail("The preset destination folder does not exist.");

    const auto failed = juce::Result::fail("Could not save the kit. The previous file has been preserved.");
    // A directory at the target would be removed by the replace step if it were empty.
    if (file.isDirectory())
        return failed;

    return replaceFile(file, encodeKit(kit, {})) ? juce::Result::ok() : failed;
}

} // namespace velto
