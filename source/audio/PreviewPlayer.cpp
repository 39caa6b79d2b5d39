/*
 * Turns a WAV into shared audio with waveform peaks, and plays a range of it on the audio thread.
 * A request is clamped and judged playable on the calling thread, then handed over; render adopts
 * it at the start of a block, resamples it in short runs and adds it to the output. Stops travel
 * separately as a rising count, which each request records so that render can tell which came
 * first. Position, playing flag and serial come back through atomics.
 */
#include "audio/PreviewPlayer.h"

#include <algorithm>
#include <cmath>

namespace velto
{

juce::Result PreviewPlayer::decode(const WavData& wav, std::shared_ptr<const PreviewAudio>& out)
{
    if (wav.isEmpty())
        return juce::Result::fail("Could not decode the sample preview.");
    std::shared_ptr<const DecodedAudio> decoded;
    if (auto valid = wav.decoded(decoded); valid.failed())
        return valid;

    auto preview = std::make_shared<PreviewAudio>(std::move(decoded));
    const auto length = preview->audio.getNumSamples();
    const auto channels = preview->audio.getNumChannels();

    // A sample shorter than the limit gets one bucket per frame, so no bucket is empty; with no
    // frames there are no buckets and the divisions below never run.
    const int buckets = std::min(length, maxPeakBuckets);
    const auto scale = [](float value)
    { return (int)std::round(juce::jlimit(-1.0f, 1.0f, value) * 32767.0f); };
    preview->peaks.resize((size_t)channels);
    for (int ch = 0; ch < channels; ++ch)
    {
        auto& peaks = preview->peaks[(size_t)ch];
        peaks.reserve((size_t)buckets * 2);
        const float* data = preview->audio.getReadPointer(ch);
        for (int k = 0; k < buckets; ++k)
        {
            // Neighbouring buckets share a boundary, so no frame is skipped or counted twice: 5000
            // frames in 2048 buckets give 0 to 2, 2 to 4, 4 to 7. The product is 64-bit because it
            // can pass the int range for long samples.
            const auto begin = (int)((int64_t)k * length / buckets);
            const auto end = (int)((int64_t)(k + 1) * length / buckets);
            const auto range = juce::FloatVectorOperations::findMinAndMax(data + begin, end - begin);
            peaks.push_back(scale(range.getStart()));
            peaks.push_back(scale(range.getEnd()));
        }
    }
    out = std::move(preview);
    return juce::Result::ok();
}

void PreviewPlayer::request(std::shared_ptr<const PreviewAudio> audio, int64_t startFrame, int64_t endFrame,
                            double positionFrame, bool play, int64_t serial)
{
    Request request;
    // A stop counted after this load leaves the request with an older count, and render then drops
    // it.
    request.stopCount = stops.load(std::memory_order_acquire);
    request.serial = serial;

    const int64_t length = audio != nullptr ? audio->audio.getNumSamples() : 0;
    request.startFrame = juce::jlimit<int64_t>(0, length, startFrame);
    const auto end = endFrame == 0 ? length : endFrame;
    // An end before the start collapses to an empty range: start 600 and end 400 give 600 to 600,
    // which is held and not played.
    request.endFrame = end < request.startFrame ? request.startFrame : std::min(end, length);
    request.positionFrame =
        std::isfinite(positionFrame)
            ? juce::jlimit((double)request.startFrame, (double)request.endFrame, positionFrame)
            : (double)request.startFrame;

    // An unplayable request is still published, as paused, so its serial and position are
    // reported. The rate check also keeps render's step positive, without which its run loop would
    // not advance.
    request.playing = play && audio != nullptr && std::isfinite(audio->sampleRate) &&
                      audio->sampleRate > 0.0 && audio->audio.getNumChannels() > 0 &&
                      request.startFrame < request.endFrame;
    if (request.playing && request.endFrame < length)
        request.fadeFrames = (int)trimFadeFrames(audio->sampleRate, request.endFrame - request.startFrame);
    request.audio = std::move(audio);

    requests.publish(std::move(request));
    requests.retire();
}

void PreviewPlayer::stop()
{
    stops.fetch_add(1, std::memory_order_acq_rel);
    playingOut.store(false, std::memory_order_release);
}

PreviewTransport PreviewPlayer::state() const
{
    PreviewTransport transport;
    transport.serial = serialOut.load(std::memory_order_acquire);
    transport.positionFrame = positionOut.load(std::memory_order_acquire);
    transport.playing = playingOut.load(std::memory_order_acquire);
    return transport;
}

void PreviewPlayer::render(juce::AudioBuffer<float>& buffer, int channels)
{
    if (auto* request = requests.take())
    {
        current = request;
        position = request->positionFrame;
        playing = request->playing;
        // Taken from the request, not from the counter, so a stop made before it does not silence
        // it: after the third stop a request carries 3 and can play until the count reaches 4.
        seenStops = request->stopCount;
        serialOut.store(request->serial, std::memory_order_release);
    }

    const auto stopCount = stops.load(std::memory_order_acquire);
    if (stopCount != seenStops)
    {
        // A stop wins over every request made before it, even one adopted only now.
        playing = false;
        if (current != nullptr)
        {
            position = (double)current->startFrame;
            requests.release();
            current = nullptr;
        }
        seenStops = stopCount;
        publishState();
        return;
    }

    if (!playing || current == nullptr)
    {
        publishState();
        return;
    }

    const auto& request = *current;
    const double end = (double)request.endFrame;
    const int frames = buffer.getNumSamples();
    if (!(sampleRate > 0.0))
    {
        publishState();
        return;
    }
    if (frames == 0)
    {
        playing = position < end;
        publishState();
        return;
    }

    const auto& source = request.audio->audio;
    const int sourceChannels = source.getNumChannels();
    const int outputChannels =
        channels >= 0 ? std::min(channels, buffer.getNumChannels()) : buffer.getNumChannels();
    const double step = request.audio->sampleRate / sampleRate;
    const bool downmix = outputChannels == 1 && sourceChannels == 2;

    // The range as a pad plays it, through the same resampler.
    SourceRange range;
    // The pointers start at the range's first frame, so the resampler reads silence before it and
    // not the audio trimmed off.
    range.left = source.getReadPointer(0, (int)request.startFrame);
    range.right = sourceChannels > 1 ? source.getReadPointer(1, (int)request.startFrame) : nullptr;
    range.length = (int)(request.endFrame - request.startFrame);
    range.fadeFrames = request.fadeFrames;
    const auto scale = Resampler::scaleFor(step);
    const auto reach = Resampler::reachFor(scale);
    const auto& resampler = Resampler::get();

    for (int i = 0; i < frames && outputChannels > 0 && position < end;)
    {
        // The frames of this run that start before the end, read in one go.
        const auto runStart = position - (double)request.startFrame;
        int count = 0;
        // position moves on here, capped at the end, while runStart keeps where the run began:
        // from 99 with step 0.5 and end 100, count is 2 and position lands on 100.
        for (const auto limit = std::min(frames - i, (int)runLeft.size()); count < limit && position < end;
             ++count)
            position = std::min(position + step, end);
        ReadPath path{runStart, step, false, scale, reach};
        resampler.readRun(range, path, count, runLeft.data(), runRight.data(), scratch.data());
        for (int k = 0; k < count; ++k, ++i)
        {
            const auto left = runLeft[(size_t)k];
            const auto right = runRight[(size_t)k];
            if (downmix)
            {
                buffer.getWritePointer(0)[i] += 0.5f * (left + right);
            }
            else
            {
                buffer.getWritePointer(0)[i] += left;
                // For a mono source readRun copies left into right, so every output gets the same
                // signal.
                for (int c = 1; c < outputChannels; ++c)
                    buffer.getWritePointer(c)[i] += right;
            }
        }
    }
    // The position stays at the end, so later blocks only report it until a new request or a stop
    // arrives.
    if (position >= end)
        playing = false;
    publishState();
}

void PreviewPlayer::publishState()
{
    positionOut.store(position, std::memory_order_release);
    playingOut.store(playing, std::memory_order_release);
}

} // namespace velto
