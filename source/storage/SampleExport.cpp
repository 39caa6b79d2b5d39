#include "storage/SampleExport.h"

#include "storage/AtomicFile.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_cryptography/juce_cryptography.h>

#include <algorithm>
#include <cmath>

namespace velto
{

juce::String sampleExportId(const Layer& layer, const juce::String& title)
{
    const auto key = juce::SHA256(layer.wav).toHexString() + ":1:" + juce::String(layer.trimStartFrame) +
                     ":" + juce::String(layer.trimEndFrame);
    const auto folderName = juce::SHA256(key.toUTF8()).toHexString();

    // Legalising removes path separators, so a title never leaves the folder.
    auto name = juce::File::createLegalFileName(title).trim().substring(0, 80);
    // Linux file names hold at most 255 bytes: 80 characters of four UTF-8 bytes each would not fit.
    while (name.getNumBytesAsUTF8() + 4 > 255)
        name = name.dropLastCharacters(1);
    if (name.isEmpty() || name == "." || name == "..")
        name = "Sample";
    return folderName + "/" + name + ".wav";
}

namespace
{
bool isCancelled(const std::atomic<bool>* cancelled)
{
    return cancelled != nullptr && cancelled->load(std::memory_order_acquire);
}

juce::int64 bytesFreeNear(const juce::File& folder)
{
    // The folder may not exist yet; the nearest existing ancestor lies on the volume it will be created on.
    auto existing = folder;
    while (!existing.exists() && existing.getParentDirectory() != existing)
        existing = existing.getParentDirectory();
    return existing.getBytesFreeOnVolume();
}

// What the WAV writer sends to the file, passed on to a stream the caller keeps, so that a failed or short
// write and the intended file length are known after the writer (which owns its stream) is gone.
struct WriteRecord
{
    bool failed = false;
    juce::int64 end = 0;
};

class RecordingStream : public juce::OutputStream
{
public:
    RecordingStream(juce::FileOutputStream& targetStream, WriteRecord& writeRecord)
        : target(targetStream), record(writeRecord)
    {
    }

    bool write(const void* data, size_t bytes) override
    {
        if (!target.write(data, bytes))
            record.failed = true;
        record.end = std::max(record.end, target.getPosition());
        return !record.failed;
    }
    void flush() override { target.flush(); }
    bool setPosition(juce::int64 position) override
    {
        if (!target.setPosition(position))
            record.failed = true;
        return !record.failed;
    }
    juce::int64 getPosition() override { return target.getPosition(); }

private:
    juce::FileOutputStream& target;
    WriteRecord& record;
};

// Writes a 32-bit float WAV of the audio into the stream; the number of bytes it meant to write, -1 on
// failure.
int64_t writeFloatWav(juce::FileOutputStream& out, const juce::AudioBuffer<float>& audio, double sampleRate)
{
    WriteRecord record;
    {
        auto stream = std::make_unique<RecordingStream>(out, record);
        juce::WavAudioFormat format;
        std::unique_ptr<juce::AudioFormatWriter> writer(format.createWriterFor(
            stream.get(), sampleRate, (unsigned int)audio.getNumChannels(), 32, {}, 0));
        if (writer == nullptr)
            return -1;
        stream.release(); // the writer owns it now

        if (!writer->writeFromAudioSampleBuffer(audio, 0, audio.getNumSamples()) || !writer->flush())
            return -1;
    } // the writer completes the header as it closes
    return record.failed ? -1 : (int64_t)record.end;
}
} // namespace

juce::String sampleExportId(const Pad& pad)
{
    return sampleExportId(pad.sound(), pad.title);
}

juce::Result exportSample(const Pad& pad, const juce::File& folder, juce::File& exported,
                          const std::atomic<bool>* cancelled, const FreeSpaceQuery& freeSpace)
{
    return exportSample(pad.sound(), pad.title, folder, exported, cancelled, freeSpace);
}

juce::Result exportSample(const Layer& layer, const juce::String& title, const juce::File& folder,
                          juce::File& exported, const std::atomic<bool>* cancelled,
                          const FreeSpaceQuery& freeSpace)
{
    exported = juce::File();
    if (isCancelled(cancelled))
        return juce::Result::ok();

    if (layer.wav.isEmpty())
        return juce::Result::fail("This pad has no stored sample.");

    // Looked up before validating: a file there was written from these very bytes and range, which passed
    // then, so a re-export costs one hash and a file check and decodes nothing.
    const auto target = folder.getChildFile(sampleExportId(layer, title));
    if (target.existsAsFile() && target.getSize() > 0)
    {
        exported = target;
        return juce::Result::ok();
    }

    if (const auto valid = validateWav(layer.wav); valid.failed())
        return valid;
    if (const auto valid = validateTrim(layer); valid.failed())
        return valid;

    const auto reader = openWav(layer.wav);
    if (reader == nullptr)
        return juce::Result::fail("Could not decode the stored sample.");

    const auto length = reader->lengthInSamples;
    const int channels = (int)reader->numChannels;
    const bool copy = layer.trimStartFrame == 0 && layer.trimEndFrame == 0;
    const int frames = (int)((layer.trimEndFrame != 0 ? layer.trimEndFrame : length) - layer.trimStartFrame);
    const juce::int64 needed =
        copy ? (juce::int64)layer.wav.getSize() : (juce::int64)frames * 4 * channels + 4096;

    const auto targetFolder = target.getParentDirectory();
    const auto available = freeSpace ? freeSpace(targetFolder) : bytesFreeNear(targetFolder);
    if (available < needed + 67108864)
        return juce::Result::fail(
            "Not enough free disk space to export this sample. Free some space and try again.");

    if (isCancelled(cancelled))
        return juce::Result::ok();

    if (targetFolder.createDirectory().failed())
        return juce::Result::fail("Could not create the sample export folder.");

    juce::AudioBuffer<float> audio;
    if (!copy)
    {
        audio.setSize(channels, frames);
        if (!reader->read(&audio, 0, frames, layer.trimStartFrame, true, channels > 1))
            return juce::Result::fail("Could not read the stored sample.");

        if (layer.trimEndFrame != 0 && layer.trimEndFrame < length)
            applyTrimFade(audio, frames, reader->sampleRate);
    }

    // Hidden, so a file manager or a drag never shows a half-written file beside the target; short, so a
    // title that just fits the file system's name limit (255 bytes of UTF-8) does not push it over.
    const auto temporary = targetFolder.getChildFile(".export-" + juce::Uuid().toString() + ".tmp");
    const auto sampleRate = reader->sampleRate;
    const auto replaced = replaceFile(
        target, temporary,
        [&](juce::FileOutputStream& out) -> int64_t
        {
            if (!copy)
                return writeFloatWav(out, audio, sampleRate);
            if (!out.write(layer.wav.getData(), layer.wav.getSize()))
                return -1;
            return (int64_t)layer.wav.getSize();
        },
        [cancelled] { return !isCancelled(cancelled); });

    if (replaced == Replaced::abandoned)
        return juce::Result::ok();
    if (replaced == Replaced::writeFailed)
        return juce::Result::fail("Could not write the sample WAV.");
    if (replaced == Replaced::replaceFailed)
        return juce::Result::fail("Could not finish the sample export.");

    exported = target;
    return juce::Result::ok();
}

} // namespace velto
