#include "Eventually.h"
#include "PartsHarness.h"
#include "TempFolder.h"
#include "TestKit.h"
#include "TestProcessor.h"
#include "TestWav.h"

#include "storage/FlacFormat.h"
#include "storage/KitCodec.h"
#include "storage/Mp3Format.h"
#include "storage/SampleImport.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <limits>

using velto::test::eventually;

namespace
{
namespace messages = velto::importMessages;

constexpr double pi = juce::MathConstants<double>::pi;

// Two tones well inside every rate's band, a different mix per channel.
float tone(int channel, double seconds, float level)
{
    const double a = std::sin(2.0 * pi * 440.0 * seconds + channel);
    const double b = std::sin(2.0 * pi * 2500.0 * seconds);
    return (float)(level * (channel == 0 ? 0.7 * a + 0.3 * b : 0.4 * a + 0.6 * b));
}

juce::AudioBuffer<float> tones(int channels, double rate, double seconds, float level = 0.5f)
{
    juce::AudioBuffer<float> audio(channels, (int)std::llround(rate * seconds));
    for (int ch = 0; ch < channels; ++ch)
        for (int i = 0; i < audio.getNumSamples(); ++i)
            audio.setSample(ch, i, tone(ch, i / rate, level));
    return audio;
}

std::unique_ptr<juce::AudioFormat> formatFor(const juce::String& extension)
{
    if (extension == "wav")
        return std::make_unique<juce::WavAudioFormat>();
    if (extension == "aiff")
        return std::make_unique<juce::AiffAudioFormat>();
    if (extension == "flac")
        return std::make_unique<juce::FlacAudioFormat>();
    if (extension == "ogg")
        return std::make_unique<juce::OggVorbisAudioFormat>();
    return nullptr;
}

// Writes `audio` with the framework's writer for the file's extension.
void writeAudio(const juce::File& file, const juce::AudioBuffer<float>& audio, double rate, int bits,
                int quality = 0)
{
    auto format = formatFor(file.getFileExtension().substring(1));
    ASSERT_NE(format, nullptr);
    file.deleteFile();
    auto stream = file.createOutputStream();
    ASSERT_NE(stream, nullptr);
    std::unique_ptr<juce::AudioFormatWriter> writer(
        format->createWriterFor(stream.get(), rate, (unsigned int)audio.getNumChannels(), bits, {}, quality));
    ASSERT_NE(writer, nullptr) << file.getFileName();
    stream.release();
    ASSERT_TRUE(writer->writeFromAudioSampleBuffer(audio, 0, audio.getNumSamples()));
}

// An MP3 made by Debian's lame from a 16-bit WAV of `audio`.
void writeMp3(const juce::File& file, const juce::AudioBuffer<float>& audio, double rate)
{
    const auto wav = file.withFileExtension("source.wav");
    writeAudio(wav, audio, rate, 16);
    const auto command =
        "lame --quiet -b 192 '" + wav.getFullPathName() + "' '" + file.getFullPathName() + "'";
    ASSERT_EQ(std::system(command.toRawUTF8()), 0) << "lame is missing (scripts/deps.sh installs it)";
}

// The source as the framework's own reader decodes it (the framework's MP3 decoder is not built).
juce::AudioBuffer<float> plainDecode(const juce::File& file, double& rate)
{
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    std::unique_ptr<juce::AudioFormatReader> reader(formats.createReaderFor(file));
    if (reader == nullptr)
        return {};
    juce::AudioBuffer<float> audio((int)reader->numChannels, (int)reader->lengthInSamples);
    reader->read(&audio, 0, audio.getNumSamples(), 0, true, true);
    rate = reader->sampleRate;
    return audio;
}

std::shared_ptr<const velto::DecodedAudio> decodedOf(const velto::ImportedSample& imported)
{
    std::shared_ptr<const velto::DecodedAudio> decoded;
    EXPECT_TRUE(imported.wav.decoded(decoded).wasOk());
    return decoded;
}

struct FormatCase
{
    const char* name;
    const char* extension;
    int bits;
    int channels;
    double rate;
    double storedRate;
    double tolerance; // largest difference from the source's decode (or, resampled, from the ideal tones)
};

class ImportFormats : public ::testing::TestWithParam<FormatCase>
{
protected:
    velto::test::TempFolder folder;
};

TEST_P(ImportFormats, ImportsTheSourceDecodeAtAKeptRateOrResampledBandLimited)
{
    const auto& c = GetParam();
    const auto audio = tones(c.channels, c.rate, 0.5);
    const auto file = folder.dir.getChildFile(juce::String("kick ") + c.name + "." + c.extension);
    if (juce::String(c.extension) == "mp3")
        writeMp3(file, audio, c.rate);
    else
        writeAudio(file, audio, c.rate, c.bits, juce::String(c.extension) == "ogg" ? 8 : 0);

    velto::ImportedSample imported;
    const auto result = velto::importAudioFile(file, imported);
    ASSERT_TRUE(result.wasOk()) << result.getErrorMessage();
    EXPECT_EQ(imported.title, "kick " + juce::String(c.name));
    EXPECT_EQ(imported.sourceFile, file.getFileName());
    EXPECT_EQ(imported.channels, c.channels);
    EXPECT_EQ(imported.sampleRate, c.storedRate);
    EXPECT_FALSE(imported.storedAsFloat);
    ASSERT_TRUE(velto::validateWav(imported.wav).wasOk());

    const auto decoded = decodedOf(imported);
    ASSERT_NE(decoded, nullptr);
    EXPECT_EQ(decoded->sampleRate, c.storedRate);
    // An MP3 is held to the audio it was made from: lossy, but gapless, so exactly as long.
    const bool lossy = juce::String(c.extension) == "mp3";
    double sourceRate = c.rate;
    const auto source = lossy ? audio : plainDecode(file, sourceRate);
    ASSERT_EQ(sourceRate, c.rate);
    const auto expectedFrames = c.storedRate == c.rate
                                    ? (int64_t)source.getNumSamples()
                                    : (int64_t)std::llround(source.getNumSamples() * c.storedRate / c.rate);
    ASSERT_EQ(decoded->audio.getNumSamples(), expectedFrames);
    ASSERT_EQ(decoded->audio.getNumChannels(), c.channels);

    double worst = 0.0;
    const int edge = c.storedRate == c.rate ? 0 : 64; // the resampler's edges see silence beyond the file
    for (int ch = 0; ch < c.channels; ++ch)
        for (int i = edge; i < decoded->audio.getNumSamples() - edge; ++i)
        {
            const double expected =
                c.storedRate == c.rate ? source.getSample(ch, i) : tone(ch, i / c.storedRate, 0.5f);
            worst = std::max(worst, std::abs(decoded->audio.getSample(ch, i) - expected));
        }
    EXPECT_LT(worst, c.tolerance);
}

// Kept rates match the source's decode to the 24-bit step; MP3 the audio it was made from within its coding
// error; resampled ones the ideal tones closely.
INSTANTIATE_TEST_SUITE_P(Table, ImportFormats,
                         ::testing::Values(FormatCase{"wav8", "wav", 8, 1, 44100.0, 44100.0, 1e-6},
                                           FormatCase{"wav16", "wav", 16, 2, 44100.0, 44100.0, 1e-6},
                                           FormatCase{"wav24", "wav", 24, 1, 48000.0, 48000.0, 1e-6},
                                           FormatCase{"wav32", "wav", 32, 2, 96000.0, 96000.0, 1e-6},
                                           FormatCase{"aiff16", "aiff", 16, 2, 48000.0, 48000.0, 1e-6},
                                           FormatCase{"aiff24", "aiff", 24, 1, 88200.0, 88200.0, 1e-6},
                                           FormatCase{"flac16", "flac", 16, 1, 44100.0, 44100.0, 1e-6},
                                           FormatCase{"flac24", "flac", 24, 2, 96000.0, 96000.0, 1e-6},
                                           FormatCase{"ogg", "ogg", 16, 2, 48000.0, 48000.0, 1e-6},
                                           FormatCase{"oggmono", "ogg", 16, 1, 44100.0, 44100.0, 1e-6},
                                           FormatCase{"mp3", "mp3", 16, 2, 44100.0, 44100.0, 0.05},
                                           FormatCase{"mp3mono", "mp3", 16, 1, 48000.0, 48000.0, 0.05},
                                           FormatCase{"odd22050", "wav", 24, 2, 22050.0, 44100.0, 2e-3},
                                           FormatCase{"odd32000", "flac", 24, 1, 32000.0, 48000.0, 2e-3},
                                           FormatCase{"odd37800", "wav", 16, 2, 37800.0, 48000.0, 2e-3},
                                           FormatCase{"odd192000", "wav", 24, 1, 192000.0, 96000.0, 2e-3}),
                         [](const auto& param) { return std::string(param.param.name); });

// The MP3 and FLAC readers read from anywhere as they read in order (a read that is not the next one seeks),
// and give silence past the stream's end, as the framework's readers do.
TEST(ImportReaders, ReadFromAnywhereAsInOrderAndSilencePastTheEnd)
{
    velto::test::TempFolder folder;
    const auto audio = tones(2, 44100.0, 1.0);
    const auto mp3 = folder.dir.getChildFile("tones.mp3");
    writeMp3(mp3, audio, 44100.0);
    const auto flac = folder.dir.getChildFile("tones.flac");
    writeAudio(flac, audio, 44100.0, 24);

    const auto open = [](juce::AudioFormat& format, const juce::File& file)
    {
        return std::unique_ptr<juce::AudioFormatReader>(
            format.createReaderFor(file.createInputStream().release(), true));
    };
    velto::Mp3Format mp3Format;
    velto::FlacFormat flacFormat;
    for (auto* format : std::initializer_list<juce::AudioFormat*>{&mp3Format, &flacFormat})
    {
        const auto& file = format == &mp3Format ? mp3 : flac;
        SCOPED_TRACE(file.getFileName().toStdString());
        const auto inOrder = open(*format, file);
        ASSERT_NE(inOrder, nullptr);
        EXPECT_EQ(inOrder->lengthInSamples,
                  audio.getNumSamples()); // the MP3 gapless, without the encoder's delay
        EXPECT_EQ(inOrder->numChannels, 2u);
        juce::AudioBuffer<float> whole(2, (int)inOrder->lengthInSamples);
        ASSERT_TRUE(inOrder->read(&whole, 0, whole.getNumSamples(), 0, true, true));

        const auto jumping = open(*format, file);
        ASSERT_NE(jumping, nullptr);
        juce::AudioBuffer<float> part(2, 3000);
        for (const int start : {30000, 5000, 44100 - 1000})
        {
            ASSERT_TRUE(jumping->read(&part, 0, part.getNumSamples(), start, true, true));
            const int inside = std::min(part.getNumSamples(), whole.getNumSamples() - start);
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < part.getNumSamples(); ++i)
                {
                    const float expected = i < inside ? whole.getSample(ch, start + i) : 0.0f;
                    ASSERT_NEAR(part.getSample(ch, i), expected, 1e-6f) << "from " << start << " at " << i;
                }
        }
    }
    // A stream of neither kind is no reader of either, and the stream stays the caller's.
    juce::MemoryInputStream text("not audio at all, only words", 28, false);
    EXPECT_EQ(mp3Format.createReaderFor(&text, false), nullptr);
    ASSERT_TRUE(text.setPosition(0));
    EXPECT_EQ(flacFormat.createReaderFor(&text, false), nullptr);
}

TEST(ImportFloat, KeepsPeaksAboveFullScaleAsFloatAndStoresTheRestAs24Bit)
{
    velto::test::TempFolder folder;
    auto loud = tones(2, 48000.0, 0.25, 1.5f);
    const auto loudFile = folder.dir.getChildFile("loud.wav");
    writeAudio(loudFile, loud, 48000.0, 32);
    velto::ImportedSample imported;
    ASSERT_TRUE(velto::importAudioFile(loudFile, imported).wasOk());
    EXPECT_TRUE(imported.storedAsFloat);
    const auto reader = velto::openWav(imported.wav);
    ASSERT_NE(reader, nullptr);
    EXPECT_TRUE(reader->usesFloatingPointData);
    EXPECT_GT(decodedOf(imported)->audio.getMagnitude(0, loud.getNumSamples()), 1.4f);

    const auto quietFile = folder.dir.getChildFile("quiet.wav");
    writeAudio(quietFile, tones(1, 48000.0, 0.25, 0.5f), 48000.0, 32);
    ASSERT_TRUE(velto::importAudioFile(quietFile, imported).wasOk());
    EXPECT_FALSE(imported.storedAsFloat);
    EXPECT_EQ(velto::openWav(imported.wav)->bitsPerSample, 24u);
}

TEST(ImportRates, KeepsTheFourRatesAndMapsOthersToTheirFamily)
{
    EXPECT_EQ(velto::importTargetRate(44100.0), 44100.0);
    EXPECT_EQ(velto::importTargetRate(48000.0), 48000.0);
    EXPECT_EQ(velto::importTargetRate(88200.0), 88200.0);
    EXPECT_EQ(velto::importTargetRate(96000.0), 96000.0);
    EXPECT_EQ(velto::importTargetRate(11025.0), 44100.0);
    EXPECT_EQ(velto::importTargetRate(22050.0), 44100.0);
    EXPECT_EQ(velto::importTargetRate(8000.0), 48000.0);
    EXPECT_EQ(velto::importTargetRate(32000.0), 48000.0);
    EXPECT_EQ(velto::importTargetRate(176400.0), 88200.0);
    EXPECT_EQ(velto::importTargetRate(192000.0), 96000.0);
    EXPECT_EQ(velto::importTargetRate(384000.0), 96000.0);
}

TEST(ImportRates, TheResamplerRemovesWhatTheLowerRateCannotHold)
{
    // A 40 kHz tone in 192 kHz audio cannot exist at 96 kHz (Nyquist 48 kHz) only as an alias of 56 kHz; a
    // 30 kHz one at 96 kHz going to 48 kHz must vanish rather than fold down to 18 kHz.
    juce::AudioBuffer<float> in(1, 96000);
    for (int i = 0; i < in.getNumSamples(); ++i)
        in.setSample(0, i, (float)(0.5 * std::sin(2.0 * pi * 30000.0 * i / 96000.0)));
    juce::AudioBuffer<float> out;
    velto::resampleAudio(in, 96000.0, 48000.0, out);
    ASSERT_EQ(out.getNumSamples(), 48000);
    EXPECT_LT(out.getRMSLevel(0, 1000, 46000), 0.001f); // below -60 dB of the tone's 0.35
}

//==============================================================================
struct Refusal
{
    const char* name;
    const char* message;
};

class ImportRefusals : public ::testing::Test
{
protected:
    juce::File wav(const juce::String& name, const juce::MemoryBlock& bytes)
    {
        const auto file = folder.dir.getChildFile(name);
        EXPECT_TRUE(file.replaceWithData(bytes.getData(), bytes.getSize()));
        return file;
    }

    juce::String refusal(const juce::File& file)
    {
        velto::ImportedSample imported;
        imported.title = "untouched";
        const auto result = velto::importAudioFile(file, imported);
        EXPECT_EQ(imported.title, "untouched"); // a refusal leaves the output as it was
        return result.failed() ? result.getErrorMessage() : juce::String("accepted");
    }

    velto::test::TempFolder folder;
};

TEST_F(ImportRefusals, EachRefusalHasItsOwnExactMessage)
{
    using velto::test::WavFormat;
    const auto flac = folder.dir.getChildFile("damaged.flac");
    writeAudio(flac, tones(2, 48000.0, 1.0), 48000.0, 24);
    juce::MemoryBlock damaged;
    ASSERT_TRUE(flac.loadFileAsData(damaged));
    for (size_t i = damaged.getSize() / 2; i < damaged.getSize() / 2 + 64; ++i)
        damaged[i] = (char)(damaged[i] ^ 0x5a);
    ASSERT_TRUE(flac.replaceWithData(damaged.getData(), damaged.getSize()));
    // The same damage in a file whose encoder stored no MD5 signature (STREAMINFO's last 16 bytes): the
    // frames' own checksums still tell.
    const auto noSignature = folder.dir.getChildFile("damaged unsigned.flac");
    std::fill_n(static_cast<char*>(damaged.getData()) + 26, 16, 0);
    ASSERT_TRUE(noSignature.replaceWithData(damaged.getData(), damaged.getSize()));

    auto cut = velto::test::constantWav(0.25f, 48000, 48000, 2, WavFormat::Pcm16);
    cut.setSize(cut.getSize() / 2);

    std::vector<float> withNan(100, 0.1f);
    withNan[50] = std::numeric_limits<float>::quiet_NaN();
    std::vector<float> withInf(100, 0.1f);
    withInf[10] = std::numeric_limits<float>::infinity();
    std::vector<float> blasting(100, 100.0f);
    // Within the bound as read, past it once resampled: a square wave's edges ring over its level.
    std::vector<float> ringing(800);
    for (size_t i = 0; i < ringing.size(); ++i)
        ringing[i] = (i / 8) % 2 == 0 ? 63.0f : -63.0f;

    const auto big = folder.dir.getChildFile("huge.wav");
    {
        juce::FileOutputStream(big).writeByte(0);
    }
    std::filesystem::resize_file(big.getFullPathName().toStdString(), (std::uintmax_t)600 * 1024 * 1024);

    const auto tooBig = folder.dir.getChildFile("big.wav");
    writeAudio(tooBig, tones(2, 96000.0, 30.0, 0.1f), 96000.0, 16);

    const auto empty = folder.dir.getChildFile("empty.wav");
    ASSERT_TRUE(empty.create().wasOk());
    const auto cutFlac = folder.dir.getChildFile("cut.flac");
    {
        juce::MemoryBlock whole;
        const auto source = folder.dir.getChildFile("whole.flac");
        writeAudio(source, tones(2, 48000.0, 1.0), 48000.0, 16);
        ASSERT_TRUE(source.loadFileAsData(whole));
        ASSERT_TRUE(cutFlac.replaceWithData(whole.getData(), whole.getSize() * 2 / 3));
    }

    const auto text = wav("notes.txt", juce::MemoryBlock("just some words, nothing to hear\n", 34));

    // Whole audio followed by a cue chunk that claims 3 GB in a file of a few hundred bytes: the framework's
    // reader would allocate the claim and read a cue point for every 24 bytes of it.
    const auto withChunk = [](juce::uint32 claimed, size_t present)
    {
        auto bytes = velto::test::constantWav(0.25f, 100, 48000, 1, WavFormat::Pcm16);
        juce::MemoryOutputStream out(bytes, true);
        out.write("cue ", 4);
        out.writeInt((int)claimed);
        for (size_t i = 0; i < present; ++i)
            out.writeByte(i == 0 ? 1 : 0);
        out.flush();
        return bytes;
    };

    const std::vector<std::pair<juce::File, const char*>> table{
        {folder.dir, messages::folder},
        {folder.dir.getChildFile("missing.wav"), messages::unreadable},
        {big, messages::tooLargeFile},
        {empty, messages::emptyFile},
        {text, messages::notAudio},
        {wav("random.wav", juce::MemoryBlock(4096, true)), messages::notAudio},
        {wav("silence.wav", velto::test::rawWav(1, 16, 1, 48000, {})), messages::noAudio},
        {wav("cut.wav", cut), messages::truncated},
        {wav("huge cue.wav", withChunk(0xb6093344u, 28)), messages::truncated},
        {cutFlac, messages::truncated},
        {flac, messages::corrupt},
        {noSignature, messages::corrupt},
        {wav("surround.wav", velto::test::constantWav(0.1f, 100, 48000, 3)), messages::tooManyChannels},
        {wav("long.wav", velto::test::constantWav(0.1f, 8000 * 31, 8000, 1, WavFormat::Pcm16)),
         messages::tooLong},
        {wav("nan.wav", velto::test::wavBytes({withNan}, 48000)), messages::invalidSamples},
        {wav("inf.wav", velto::test::wavBytes({withInf, withInf}, 48000)), messages::invalidSamples},
        {wav("blast.wav", velto::test::wavBytes({blasting}, 48000)), messages::tooLoud},
        {wav("ringing.wav", velto::test::wavBytes({ringing}, 8000)), messages::tooLoud},
        {wav("slow.wav", velto::test::constantWav(0.1f, 100, 4000)), messages::unsupportedRate},
        {tooBig, messages::tooLargeSample},
    };
    for (const auto& [file, message] : table)
        EXPECT_EQ(refusal(file), juce::String(message)) << file.getFileName();

    // A cue chunk that holds what it claims is no damage.
    velto::ImportedSample imported;
    EXPECT_TRUE(velto::importAudioFile(wav("cue.wav", withChunk(28, 28)), imported).wasOk());
    EXPECT_EQ(imported.frames, 100);

    // Every message is its own.
    juce::StringArray distinct;
    for (const auto& [file, message] : table)
        distinct.addIfNotAlreadyThere(message);
    EXPECT_EQ(distinct.size(), 14);
}

//==============================================================================
// The draft path: the import is the draft's candidate exactly as a finished generation is.
class ImportDrafts : public ::testing::Test
{
protected:
    velto::EditorView view() const { return parts.view(); }

    velto::test::TempFolder folder;
    velto::test::ProcessorParts parts{folder.dir, velto::test::offlineTransport()};
};

TEST_F(ImportDrafts, TheFileBecomesTheCandidateAndSavingKeepsItsNameAndTitle)
{
    const auto file = folder.dir.getChildFile("Snare Crack.flac");
    writeAudio(file, tones(2, 44100.0, 0.4), 44100.0, 16);

    parts.drafts.begin(2, "d1");
    parts.candidates.importCandidate(2, "d1", file);
    parts.worker.flush();
    auto shown = view();
    ASSERT_TRUE(shown.draft.hasCandidate) << shown.status;
    EXPECT_EQ(shown.draft.sourceFile, "Snare Crack.flac");
    EXPECT_EQ(shown.draft.candidateTitle, "Snare Crack");
    ASSERT_TRUE(parts.draftAudio.waveform("d1", true).has_value());

    velto::Pad request;
    parts.drafts.save("d1", velto::SaveSection::generate, request);
    parts.worker.flush();
    const velto::MutexLock lock(parts.session.mutex());
    const auto& pad = parts.session.kitLocked().pads[2];
    EXPECT_EQ(pad.title, "Snare Crack");
    EXPECT_EQ(pad.sound().sourceFile, "Snare Crack.flac");
    EXPECT_TRUE(pad.prompt.isEmpty());
    EXPECT_FALSE(pad.sound().wav.isEmpty());
    // The user's own file is no outtake.
    EXPECT_TRUE(
        parts.storage.outtakesFolder().findChildFiles(juce::File::findFiles, false, "*.wav").isEmpty());
}

TEST_F(ImportDrafts, ARefusedFileChangesNeitherTheDraftNorThePad)
{
    const auto text = folder.dir.getChildFile("readme.txt");
    ASSERT_TRUE(text.replaceWithText("not audio"));
    parts.drafts.begin(1, "d1");
    parts.candidates.importCandidate(1, "d1", text);
    parts.worker.flush();
    const auto shown = view();
    EXPECT_FALSE(shown.draft.hasCandidate);
    EXPECT_EQ(shown.status, messages::notAudio);
    EXPECT_EQ(shown.statusType, velto::StatusKind::error);
}

// A candidate for a pad is refused once another pad's editor has opened before it arrives, named for what it
// is: the user's file, or a saved kit's sample.
TEST_F(ImportDrafts, ACandidateForAPadWhileAnotherPadIsOpenIsRefusedByWhatItIs)
{
    const auto file = folder.dir.getChildFile("Rim.wav");
    writeAudio(file, tones(1, 48000.0, 0.1), 48000.0, 16);
    velto::Pad saved;
    saved.title = "Saved Rim";
    velto::test::soundLayer(saved).wav = velto::test::constantWav(0.3f, 960);

    const std::pair<const char*, const char*> cases[] = {
        {"file", "Close the open pad editor before loading a file onto another pad."},
        {"saved sample", "Close the open pad editor before loading a sample onto another pad."},
    };
    for (const auto& [origin, message] : cases)
    {
        SCOPED_TRACE(origin);
        std::promise<void> gate;
        parts.worker.enqueue([held = gate.get_future().share()] { held.wait(); });
        if (juce::String(origin) == "file")
            parts.candidates.importCandidate(2, {}, file);
        else
            parts.candidates.adoptSampleCandidate(2, {}, saved);
        parts.drafts.begin(5, "other");
        gate.set_value();
        parts.worker.flush();

        const auto shown = view();
        EXPECT_EQ(shown.status, juce::String(message));
        EXPECT_EQ(shown.statusType, velto::StatusKind::error);
        EXPECT_EQ(shown.draft.id, "other");
        EXPECT_FALSE(shown.draft.hasCandidate);
        parts.drafts.close("other");
        parts.worker.flush();
    }
}

TEST_F(ImportDrafts, SeveralDroppedFilesFillTheEmptyPadsInOrder)
{
    std::vector<juce::File> files;
    for (const auto* name : {"a.wav", "b.aiff", "bad.txt", "c.flac"})
    {
        const auto file = folder.dir.getChildFile(name);
        if (juce::String(name).endsWith(".txt"))
            file.replaceWithText("nope");
        else
            writeAudio(file, tones(1, 48000.0, 0.1), 48000.0, 16);
        files.push_back(file);
    }
    parts.library.importOntoEmptyPads(files, 0);
    parts.worker.flush();
    const auto shown = view();
    EXPECT_EQ(shown.status, "Loaded 3 files. Refused: bad.txt (" + juce::String(messages::notAudio) + ")");
    const velto::MutexLock lock(parts.session.mutex());
    const auto& kit = parts.session.kitLocked();
    EXPECT_EQ(kit.pads[0].sound().sourceFile, "a.wav");
    EXPECT_EQ(kit.pads[1].sound().sourceFile, "b.aiff");
    EXPECT_EQ(kit.pads[2].sound().sourceFile, "c.flac");
    EXPECT_TRUE(kit.pads[3].sound().wav.isEmpty());
}

TEST(KitSourceFile, Version6KeepsTheSourceFileAndOlderKitsReadWithout)
{
    velto::Kit kit;
    velto::test::soundLayer(kit.pads[4]).wav = velto::test::constantWav(0.2f, 480);
    kit.pads[4].title = "Clap";
    velto::test::soundLayer(kit.pads[4]).sourceFile = "Clap 01.wav";
    const auto bytes = velto::encodeKit(kit, {});
    velto::Kit read;
    ASSERT_TRUE(velto::decodeKit(bytes.getData(), bytes.getSize(), read, nullptr).wasOk());
    EXPECT_EQ(read.pads[4].sound().sourceFile, "Clap 01.wav");
    EXPECT_TRUE(read.pads[0].sound().sourceFile.isEmpty());
}

} // namespace
