/*
 * Turns a kit into files for other samplers, either an SFZ text beside a folder of WAVs or one
 * Hydrogen archive. Both exports first render the layers to 24-bit WAVs in memory, so a sample
 * that does not decode stops the export before any file is touched. The rendered samples are held
 * by pad and then by layer, in the kit's own order, and the text writers use the same two indexes
 * to find each layer's file name. The text is then built from the pad and layer settings, and the
 * files are written last.
 */
#include "storage/KitExport.h"

#include "storage/AtomicFile.h"
#include "storage/RecipeInfo.h"

#include <archive.h>
#include <archive_entry.h>

#include <cmath>
#include <vector>

namespace velto
{

namespace kitExportMessages
{
const char* const noSound = "The kit has no sound to export.";
const char* const unreadable = "A sample of the kit could not be read.";
const char* const unwritable = "Could not write the exported kit.";
} // namespace kitExportMessages

juce::String kitExportFileName(const Kit& kit, const juce::String& extension)
{
    // Trimmed again after the illegal characters are gone, as removing them can leave spaces at
    // the ends. The 120 characters do not count the extension.
    auto name = juce::File::createLegalFileName(kit.title.trim()).trim().substring(0, 120);
    // A leading dot would make a hidden file on Unix-like systems, so a title such as ".808"
    // becomes "Kit" as well.
    if (name.isEmpty() || name.startsWithChar('.'))
        name = "Kit";
    return name + extension;
}

// Works on a copy of the kept range, because the decoded audio is shared and must stay as it is.
// `wav` is set only after the plain WAV has been made.
juce::Result layerWav(const Layer& layer, juce::MemoryBlock& wav)
{
    std::shared_ptr<const DecodedAudio> decoded;
    if (layer.wav.decoded(decoded).failed() || decoded == nullptr)
        return juce::Result::fail(kitExportMessages::unreadable);
    const auto& source = decoded->audio;
    const auto length = (int64_t)source.getNumSamples();
    // A trim end of 0 stands for the sample's own end. With 1000 frames, a start of 200 and an end
    // of 0, frames 200 to 999 are kept, 800 in all.
    const auto end = layer.trimEndFrame != 0 ? juce::jmin(length, layer.trimEndFrame) : length;
    // Held to the end found above, so the frame count cannot go negative: a start of 500 with an
    // end of 300 gives 0 frames.
    const auto start = juce::jlimit((int64_t)0, end, layer.trimStartFrame);
    const int frames = (int)(end - start);
    // An empty range still gets one frame, cleared to silence, so the WAV holds some audio.
    juce::AudioBuffer<float> range(source.getNumChannels(), juce::jmax(1, frames));
    range.clear();
    for (int c = 0; c < source.getNumChannels(); ++c)
        range.copyFrom(c, 0, source, c, (int)start, frames);
    // Only a sample cut short needs the fade; one kept to its last frame ends as it was recorded.
    if (end < length)
        applyTrimFade(range, frames, decoded->sampleRate);

    juce::MemoryBlock plain;
    {
        // The writer owns the stream into `plain`. Both must be destroyed at the end of this block
        // before `plain` is read, since that is when the WAV header gets its final lengths and the
        // block its final size.
        juce::WavAudioFormat format;
        std::unique_ptr<juce::AudioFormatWriter> writer(
            format.createWriterFor(new juce::MemoryOutputStream(plain, false), decoded->sampleRate,
                                   (unsigned int)range.getNumChannels(), 24, {}, 0));
        if (writer == nullptr || !writer->writeFromAudioSampleBuffer(range, 0, range.getNumSamples()))
            return juce::Result::fail(kitExportMessages::unwritable);
    }
    // An empty prompt marks a layer that was not generated; its WAV goes out with no recipe.
    if (layer.prompt.isEmpty())
    {
        wav = std::move(plain);
        return juce::Result::ok();
    }
    SampleRecipe recipe;
    recipe.prompt = layer.prompt;
    // A negative seed means none is known, so the recipe's own default stays.
    if (layer.seed >= 0)
        recipe.seed = (uint32_t)layer.seed;
    recipe.generationId = layer.generationId;
    recipe.trackType = trackTypeName(layer.trackType);
    recipe.seconds = layer.seconds;
    return addRecipeInfo(plain, recipe, wav);
}

namespace
{

struct ExportedSample
{
    juce::String name; // below the samples' folder
    juce::MemoryBlock wav;
};

// One file name per layer, in pad and layer order: "01-02 Snare.wav".
juce::String sampleName(int pad, int layer, const Layer& sample)
{
    // Spaces, "=", angle brackets and quotes mean something in SFZ text, where the name is written
    // without quotes, so each becomes an underscore.
    auto title = juce::File::createLegalFileName(sample.title).replaceCharacters(" =<>\"", "_____");
    title = title.substring(0, 60);
    // The numbers count from 1 and keep names distinct when titles repeat or are empty. Pad 0,
    // layer 1 titled "Snare" gives "01-02_Snare.wav"; without a title it is "01-02.wav".
    return juce::String(pad + 1).paddedLeft('0', 2) + "-" + juce::String(layer + 1).paddedLeft('0', 2) +
           (title.isNotEmpty() ? "_" + title : juce::String()) + ".wav";
}

// Fills `out` with one list per pad, empty pads included, so out[p][k] matches layer k of pad p.
// Skipping a layer that fails would shift the later ones onto wrong file names, so the first
// failure ends the whole collection.
juce::Result collectSamples(const Kit& kit, std::vector<std::vector<ExportedSample>>& out)
{
    out.assign((size_t)numPads, {});
    bool any = false;
    for (int p = 0; p < numPads; ++p)
        for (size_t k = 0; k < kit.pads[(size_t)p].layers.size(); ++k)
        {
            const auto& layer = kit.pads[(size_t)p].layers[k];
            ExportedSample sample;
            sample.name = sampleName(p, (int)k, layer);
            if (const auto made = layerWav(layer, sample.wav); made.failed())
                return made;
            out[(size_t)p].push_back(std::move(sample));
            any = true;
        }
    return any ? juce::Result::ok() : juce::Result::fail(kitExportMessages::noSound);
}

// Keeps text inside one SFZ comment or label: a line break in a title would end it, and the rest
// would be read as opcodes.
juce::String oneLine(const juce::String& text)
{
    return text.replaceCharacters("\r\n\t", "   ").trim();
}

// A generated layer's recipe, for the comments and the drumkit's information.
juce::String recipeOf(const Layer& layer)
{
    if (layer.prompt.isEmpty())
        return {};
    auto text = "prompt \"" + oneLine(layer.prompt) + "\"";
    if (layer.seed >= 0)
        text << ", seed " << juce::String(layer.seed);
    return text;
}

juce::String number(double value)
{
    // Enough digits that a value read back is the value written.
    auto text = juce::String(value, 9);
    // Zeros are trimmed only behind a decimal point, so 100 never shrinks to 1. "0.500000000"
    // becomes "0.5" and "3.000000000" becomes "3".
    if (text.containsChar('.'))
        text = text.trimCharactersAtEnd("0").trimCharactersAtEnd(".");
    // A tiny negative value prints as "-0.000000000" and is trimmed to "-0".
    return text == "-0" ? juce::String("0") : text;
}

// The layers sharing each layer's velocity range: its place among them and their count.
std::pair<int, int> turnOf(const Pad& pad, size_t layer)
{
    int position = 0, count = 0;
    // Only identical ranges count as sharing; ranges that merely overlap do not. For the second of
    // three layers that all span 1 to 127, the result is {1, 3}.
    for (size_t k = 0; k < pad.layers.size(); ++k)
        if (pad.layers[k].lowVelocity == pad.layers[layer].lowVelocity &&
            pad.layers[k].highVelocity == pad.layers[layer].highVelocity)
        {
            if (k < layer)
                ++position;
            ++count;
        }
    return {position, count};
}

juce::String sfzText(const Kit& kit, const std::vector<std::vector<ExportedSample>>& samples)
{
    juce::String text;
    text << "// " << oneLine(kit.title) << "\n";
    // Each line of the description needs its own comment mark, or its second line would be read as
    // SFZ.
    for (const auto& line : juce::StringArray::fromLines(kit.description))
        text << "// " << line << "\n";
    text << "// Written by Velto! Rivo.\n";
    for (int p = 0; p < numPads; ++p)
    {
        const auto& pad = kit.pads[(size_t)p];
        if (pad.isEmpty())
            continue;
        text << "\n// Pad " << (p + 1) << ": " << oneLine(pad.title) << "\n";
        // Pan goes from -1..1 to -100..100. Rounding to four decimals first drops the noise of a
        // float: 0.3 is written as 30, not 30.000001192.
        text << "<group> key=" << pad.note << " pitch_keycenter=" << pad.note
             << " pan=" << number(std::round(pad.pan * 1.0e6) / 1.0e4)
             << " amp_veltrack=" << number(pad.velocity * 100.0);
        // The same number in both opcodes makes the pads of a choke group cut each other off.
        if (pad.chokeGroup != 0)
            text << " group=" << pad.chokeGroup << " off_by=" << pad.chokeGroup;
        if (pad.attackMs > 0.0)
            text << " ampeg_attack=" << number(pad.attackMs / 1000.0);
        // A pad's decay runs to silence, hence the sustain of 0. SFZ takes seconds, so 250 ms is
        // written as 0.25.
        if (pad.decayMs > 0.0)
            text << " ampeg_decay=" << number(pad.decayMs / 1000.0) << " ampeg_sustain=0";
        if (pad.reverse)
            text << " direction=reverse";
        if (pad.output != 0)
            text << " output=" << pad.output;
        // A label's value runs to the line's end, so it goes last, with nothing that would end it early.
        if (const auto label = oneLine(pad.title).replaceCharacters("<=", "(-"); label.isNotEmpty())
            text << "\ngroup_label=" << label;
        text << "\n";
        for (size_t k = 0; k < pad.layers.size(); ++k)
        {
            const auto& layer = pad.layers[k];
            text << "// Layer " << (int)(k + 1) << ": " << oneLine(layer.title);
            if (const auto recipe = recipeOf(layer); recipe.isNotEmpty())
                text << ", " << recipe;
            text << "\n";
            // The pad's level and pitch are the region's, with the layer's.
            const auto semitones = pad.tune + layer.tune;
            // The cast cuts towards zero and the rest goes to `tune` in cents with the same sign:
            // -1.25 semitones gives transpose=-1 and tune=-25.
            const auto transpose = (int)semitones;
            text << "<region> sample=samples/" << samples[(size_t)p][k].name << " lovel=" << layer.lowVelocity
                 << " hivel=" << layer.highVelocity << " volume=" << number(pad.gainDb + layer.gainDb)
                 << " transpose=" << transpose << " tune=" << number((semitones - transpose) * 100.0);
            const auto [position, count] = turnOf(pad, k);
            if (pad.layerSelection == LayerSelection::roundRobin && count > 1)
                text << " seq_length=" << count << " seq_position=" << (position + 1);
            // Splits 0 to 1 into equal, adjoining parts, one per layer. The second of four gets
            // lorand=0.25 and hirand=0.5.
            if (pad.layerSelection == LayerSelection::random && count > 1)
                text << " lorand=" << number((double)position / count)
                     << " hirand=" << number((double)(position + 1) / count);
            text << "\n";
        }
    }
    return text;
}

// Decibels to linear amplitude: 0 dB gives 1, 20 dB gives 10 and -20 dB gives 0.1.
double gainOf(double db)
{
    return std::pow(10.0, db / 20.0);
}

// Hydrogen gives a layer the velocities v/127 within [min, max]: bounds halfway between MIDI velocities.
double velocityBound(int velocity, bool upper)
{
    if (!upper && velocity <= 1)
        return 0.0;
    if (upper && velocity >= 127)
        return 1.0;
    // Neighbouring layers meet with no gap: an upper velocity of 63 and a lower one of 64 both
    // give 63.5 / 127 = 0.5.
    return (velocity + (upper ? 0.5 : -0.5)) / 127.0;
}

juce::String drumkitXml(const Kit& kit, const std::vector<std::vector<ExportedSample>>& samples)
{
    juce::XmlElement root("drumkit_info");
    root.setAttribute("xmlns", "http://www.hydrogen-music.org/drumkit");
    root.setAttribute("xmlns:xsi", "http://www.w3.org/2001/XMLSchema-instance");
    const auto add = [](juce::XmlElement& parent, const char* tag, const juce::String& value)
    { parent.createNewChildElement(tag)->addTextElement(value); };
    add(root, "name", kit.title);
    add(root, "author", "");
    juce::String info = kit.description;
    for (int p = 0; p < numPads; ++p)
        for (size_t k = 0; k < kit.pads[(size_t)p].layers.size(); ++k)
            if (const auto recipe = recipeOf(kit.pads[(size_t)p].layers[k]); recipe.isNotEmpty())
                info << (info.isEmpty() ? "" : "\n") << "Pad " << (p + 1) << " layer " << (int)(k + 1) << ": "
                     << recipe;
    add(root, "info", info);
    add(root, "license", "");
    add(root, "image", "");
    add(root, "imageLicense", "");
    auto* component = root.createNewChildElement("componentList")->createNewChildElement("drumkitComponent");
    add(*component, "id", "0");
    add(*component, "name", "Main");
    add(*component, "volume", "1");

    auto* list = root.createNewChildElement("instrumentList");
    // Counts only the instruments written, so ids stay consecutive across skipped pads, while a
    // default name keeps the pad's own number.
    int id = 0;
    for (int p = 0; p < numPads; ++p)
    {
        const auto& pad = kit.pads[(size_t)p];
        if (pad.isEmpty())
            continue;
        auto* instrument = list->createNewChildElement("instrument");
        add(*instrument, "id", juce::String(id++));
        add(*instrument, "name", pad.title.isNotEmpty() ? pad.title : "Pad " + juce::String(p + 1));
        // Unlike in the SFZ, the pad's level and pitch stay on the instrument and each layer
        // carries just its own, so they must not be added together here.
        add(*instrument, "volume", number(gainOf(pad.gainDb)));
        add(*instrument, "isMuted", "false");
        add(*instrument, "isSoloed", "false");
        add(*instrument, "pan", number(pad.pan));
        add(*instrument, "pitchOffset", number(pad.tune));
        add(*instrument, "randomPitchFactor", "0");
        add(*instrument, "gain", "1");
        // A yes or no here, so the pad's velocity amount is rounded: 0.5 and above follows
        // velocity.
        add(*instrument, "applyVelocity", pad.velocity >= 0.5 ? "true" : "false");
        add(*instrument, "filterActive", "false");
        add(*instrument, "filterCutoff", "1");
        add(*instrument, "filterResonance", "0");
        // Envelope times are in frames at 44.1 kHz: 10 ms is 441.
        add(*instrument, "Attack", number(pad.attackMs * 44.1));
        add(*instrument, "Decay", number(pad.decayMs * 44.1));
        add(*instrument, "Sustain", pad.decayMs > 0.0 ? "0" : "1");
        add(*instrument, "Release", "1000");
        // Mute groups count from 0 with -1 for none, so choke group 1 becomes 0.
        add(*instrument, "muteGroup", juce::String(pad.chokeGroup != 0 ? pad.chokeGroup - 1 : -1));
        add(*instrument, "midiOutChannel", "-1");
        add(*instrument, "midiOutNote", juce::String(pad.note));
        add(*instrument, "isStopNote", "false");
        add(*instrument, "sampleSelectionAlgo",
            pad.layerSelection == LayerSelection::roundRobin ? "ROUND_ROBIN"
            : pad.layerSelection == LayerSelection::random   ? "RANDOM"
                                                             : "VELOCITY");
        add(*instrument, "isHihat", "-1");
        add(*instrument, "lower_cc", "0");
        add(*instrument, "higher_cc", "127");
        for (const auto* fx : {"FX1Level", "FX2Level", "FX3Level", "FX4Level"})
            add(*instrument, fx, "0");
        auto* layers = instrument->createNewChildElement("instrumentComponent");
        add(*layers, "component_id", "0");
        add(*layers, "gain", "1");
        for (size_t k = 0; k < pad.layers.size(); ++k)
        {
            const auto& layer = pad.layers[k];
            auto* node = layers->createNewChildElement("layer");
            // The bare file name, because the WAVs lie beside drumkit.xml in the archive's folder.
            add(*node, "filename", samples[(size_t)p][k].name);
            add(*node, "min", number(velocityBound(layer.lowVelocity, false)));
            add(*node, "max", number(velocityBound(layer.highVelocity, true)));
            add(*node, "gain", number(gainOf(layer.gainDb)));
            add(*node, "pitch", number(layer.tune));
        }
    }
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n" +
           root.toString(juce::XmlElement::TextFormat().withoutHeader()).trim() + "\n";
}

bool addEntry(archive* out, const juce::String& path, const void* data, size_t size)
{
    auto* entry = archive_entry_new();
    archive_entry_set_pathname_utf8(entry, path.toRawUTF8());
    // A tar header holds the entry's size, so it must be set before the header is written and
    // match the data that follows.
    archive_entry_set_size(entry, (la_int64_t)size);
    archive_entry_set_filetype(entry, AE_IFREG);
    archive_entry_set_perm(entry, 0644);
    archive_entry_set_mtime(entry, juce::Time::getCurrentTime().toMilliseconds() / 1000, 0);
    // Anything but ARCHIVE_OK counts as failure, warnings included, and so does a short write. The
    // entry is freed either way.
    bool written = archive_write_header(out, entry) == ARCHIVE_OK &&
                   (size == 0 || archive_write_data(out, data, size) == (la_ssize_t)size);
    archive_entry_free(entry);
    return written;
}

} // namespace

juce::Result exportSfzKit(const Kit& kit, const juce::File& sfzFile)
{
    std::vector<std::vector<ExportedSample>> samples;
    if (const auto collected = collectSamples(kit, samples); collected.failed())
        return collected;
    const auto folder = sfzFile.getSiblingFile("samples");
    if (folder.createDirectory().failed())
        return juce::Result::fail(kitExportMessages::unwritable);
    // The samples go first and the SFZ last, so a new SFZ appears only once the samples it names
    // are in place.
    for (const auto& pad : samples)
        for (const auto& sample : pad)
            if (!replaceFile(folder.getChildFile(sample.name), sample.wav))
                return juce::Result::fail(kitExportMessages::unwritable);
    const auto text = sfzText(kit, samples);
    if (!replaceFile(sfzFile, juce::MemoryBlock(text.toRawUTF8(), text.getNumBytesAsUTF8())))
        return juce::Result::fail(kitExportMessages::unwritable);
    return juce::Result::ok();
}

juce::Result exportHydrogenKit(const Kit& kit, const juce::File& archiveFile)
{
    std::vector<std::vector<ExportedSample>> samples;
    if (const auto collected = collectSamples(kit, samples); collected.failed())
        return collected;
    const auto folder = kitExportFileName(kit, {});
    const auto xml = drumkitXml(kit, samples);

    // Built beside the target and moved over it only after a complete write, so a failed export
    // leaves an existing archive alone.
    juce::TemporaryFile temporary(archiveFile, juce::TemporaryFile::useHiddenFile);
    auto* out = archive_write_new();
    bool written =
        archive_write_add_filter_gzip(out) == ARCHIVE_OK &&
        archive_write_set_format_pax_restricted(out) == ARCHIVE_OK &&
        archive_write_open_filename(out, temporary.getFile().getFullPathName().toRawUTF8()) == ARCHIVE_OK;
    written = written && addEntry(out, folder + "/drumkit.xml", xml.toRawUTF8(), xml.getNumBytesAsUTF8());
    // After a first failure the remaining entries are skipped.
    for (const auto& pad : samples)
        for (const auto& sample : pad)
            written = written &&
                      addEntry(out, folder + "/" + sample.name, sample.wav.getData(), sample.wav.getSize());
    // Closing writes out the end of the tar and gzip data and can itself fail. It stands before
    // `&& written` so that it runs even after an earlier failure, and it must come before the
    // temporary file replaces the target.
    written = archive_write_close(out) == ARCHIVE_OK && written;
    archive_write_free(out);
    if (!written || !temporary.overwriteTargetFileWithTemporary())
        return juce::Result::fail(kitExportMessages::unwritable);
    return juce::Result::ok();
}

} // namespace velto
