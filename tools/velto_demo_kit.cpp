// velto-demo-kit: writes a demo kit of eight short drum sounds synthesised in code (no recorded samples) as a
// .veltokit file; with --layered, every pad holds four takes of its sound as layers, picked in turn, at
// random or by velocity, and some pads are filtered.

#include "model/Kit.h"
#include "storage/KitCodec.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <cmath>
#include <iostream>

namespace
{

// Used both to turn frame numbers into seconds and as the WAV's sample rate; the two must agree or
// the pitch shifts.
constexpr double rate = 48000.0;

struct Voice
{
    const char* title;
    const char* prompt;
    // The General MIDI drum note of the sound, so a GM drum clip plays the kit as written.
    int note;
    double seconds;
    std::function<float(double t, juce::Random&)> sample;
};

// `decay` is the time in seconds to fall to 1/e, about 0.37, not the length of the sound: the
// kick's 0.18 leaves about 0.04 at its end, 0.6 s.
float envelope(double t, double decay)
{
    return (float)std::exp(-t / decay);
}

// A sine whose pitch falls from `from` to `to` Hz: the body of kicks and toms.
std::function<float(double, juce::Random&)> sweep(double from, double to, double glide, double decay)
{
    // Captures by value, since the function is called long after the parameters are gone. The
    // frequency is to + (from - to) * exp(-t / glide): the kick starts at 160 Hz and has reached
    // about 87 Hz after 0.03 s. Multiplying that momentary frequency by t instead would give a
    // wrong pitch during the glide.
    return [=](double t, juce::Random&)
    {
        // Phase of an exponentially gliding frequency, integrated in closed form.
        const double phase = 2.0 * juce::MathConstants<double>::pi *
                             (to * t + (from - to) * glide * (1.0 - std::exp(-t / glide)));
        return 0.9f * envelope(t, decay) * (float)std::sin(phase);
    };
}

std::vector<Voice> voices()
{
    return {
        {"Kick", "deep punchy kick drum", 36, 0.6, sweep(160.0, 45.0, 0.03, 0.18)},
        {"Snare", "tight snare with noisy tail", 38, 0.4,
         [](double t, juce::Random& r)
         {
             const float tone = 0.4f * (float)std::sin(2.0 * juce::MathConstants<double>::pi * 190.0 * t);
             return envelope(t, 0.08) * (0.5f * tone + 0.6f * (r.nextFloat() * 2.0f - 1.0f));
         }},
        {"Closed Hat", "short closed hi-hat", 42, 0.12,
         [](double t, juce::Random& r) { return 0.5f * envelope(t, 0.02) * (r.nextFloat() * 2.0f - 1.0f); }},
        {"Open Hat", "open hi-hat", 46, 0.5,
         [](double t, juce::Random& r) { return 0.4f * envelope(t, 0.15) * (r.nextFloat() * 2.0f - 1.0f); }},
        {"Low Tom", "round low tom", 45, 0.5, sweep(140.0, 85.0, 0.05, 0.16)},
        {"High Tom", "bright high tom", 50, 0.4, sweep(240.0, 150.0, 0.04, 0.12)},
        {"Clap", "hand clap", 39, 0.35,
         [](double t, juce::Random& r)
         {
             // Three quick bursts, then a short tail.
             const double burst = std::fmod(t, 0.012);
             const float bursts = t < 0.036 ? envelope(burst, 0.003) : 0.0f;
             return 0.6f * (bursts + envelope(std::max(0.0, t - 0.036), 0.06)) *
                    (r.nextFloat() * 2.0f - 1.0f);
         }},
        {"Bell Hit", "tonal metallic hit", 53, 1.2,
         [](double t, juce::Random&)
         {
             const double w = 2.0 * juce::MathConstants<double>::pi * t;
             return 0.5f * envelope(t, 0.35) *
                    (float)(std::sin(w * 523.25) + 0.6 * std::sin(w * 1318.5) + 0.3 * std::sin(w * 2093.0)) /
                    1.9f;
         }},
    };
}

// Calls the voice once per frame, in time order, and encodes the result as a mono 24-bit WAV.
juce::MemoryBlock render(const Voice& voice, juce::Random& random)
{
    const int frames = (int)(voice.seconds * rate);
    juce::AudioBuffer<float> audio(1, frames);
    for (int i = 0; i < frames; ++i)
        audio.setSample(0, i, voice.sample((double)i / rate, random));

    juce::MemoryBlock bytes;
    {
        // The writer owns the stream and completes the WAV header when destroyed, so this scope
        // must end before `bytes` is returned.
        juce::WavAudioFormat wav;
        std::unique_ptr<juce::AudioFormatWriter> writer(
            wav.createWriterFor(new juce::MemoryOutputStream(bytes, false), rate, 1, 24, {}, 0));
        writer->writeFromAudioSampleBuffer(audio, 0, frames);
    }
    return bytes;
}

} // namespace

int main(int argc, char** argv)
{
    const bool layered = argc == 3 && juce::String(argv[1]) == "--layered";
    if (argc != 2 && !layered)
    {
        std::cerr << "usage: velto-demo-kit [--layered] OUTPUT.veltokit\n";
        return 2;
    }
    const auto file = juce::File::getCurrentWorkingDirectory().getChildFile(argv[argc - 1]);
    if (!file.getParentDirectory().createDirectory())
    {
        std::cerr << "Could not create " << file.getParentDirectory().getFullPathName() << "\n";
        return 1;
    }

    juce::Random random(7); // a fixed seed: the same kit on every machine
    velto::Kit kit;
    kit.title = "Demo Kit";
    kit.description = layered ? "Eight drum sounds in four takes each, synthesised by velto-demo-kit."
                              : "Eight drum sounds synthesised by velto-demo-kit.";
    const auto list = voices();
    for (size_t i = 0; i < list.size(); ++i)
    {
        auto& pad = kit.pads[i];
        pad.title = list[i].title;
        pad.prompt = list[i].prompt;
        pad.trackType = i == 7 ? velto::TrackType::Instrument : velto::TrackType::SFX;
        pad.seconds = 1.0;
        pad.note = list[i].note;
        // The hats choke themselves and each other: an open hat stops when the closed one is played.
        pad.monophonic = i == 2 || i == 3;
        pad.chokeGroup = i == 2 || i == 3 ? 1 : 0;
        pad.layers = {velto::layerFromPad(pad, render(list[i], random))};
        pad.gainDb = i == 2 ? -4.0f : 0.0f;
        pad.pan = i == 4 ? -0.3f : i == 5 ? 0.3f : 0.0f;
        if (!layered)
            continue;
        // Three more takes (the noise differs each time), a little softer and detuned; the kick and snare
        // take turns, the hats split by velocity, the toms at random, the clap and bell split with a gap.
        const velto::LayerSelection selections[] = {
            velto::LayerSelection::roundRobin, velto::LayerSelection::roundRobin,
            velto::LayerSelection::velocity,   velto::LayerSelection::velocity,
            velto::LayerSelection::random,     velto::LayerSelection::random,
            velto::LayerSelection::velocity,   velto::LayerSelection::velocity};
        pad.layerSelection = selections[i];
        for (int take = 1; take < 4; ++take)
        {
            auto layer = velto::layerFromPad(pad, render(list[i], random));
            layer.title = pad.title + " " + juce::String(take + 1);
            layer.gainDb = -2.0 * take;
            layer.tune = 0.25 * take - 0.5;
            pad.layers.push_back(layer);
        }
        if (pad.layerSelection == velto::LayerSelection::velocity)
            for (size_t take = 0; take < 4; ++take)
            {
                // Splits of 32 velocities; the clap and bell leave a gap above each of theirs.
                auto& layer = pad.layers[take];
                layer.lowVelocity = 1 + 32 * (int)take;
                layer.highVelocity = std::min(127, i >= 6 ? 16 + 32 * (int)take : 32 + 32 * (int)take);
            }
        const velto::FilterType filters[] = {velto::FilterType::off,      velto::FilterType::lowPass,
                                             velto::FilterType::off,      velto::FilterType::highPass,
                                             velto::FilterType::off,      velto::FilterType::lowPass,
                                             velto::FilterType::bandPass, velto::FilterType::off};
        pad.filterType = filters[i];
        pad.filterCutoffHz = pad.filterType == velto::FilterType::off ? 20000.0 : 800.0 + 900.0 * (double)i;
        pad.filterResonance = pad.filterType == velto::FilterType::off ? 0.0 : 0.1 * (double)i;
        pad.filterVelocity = pad.filterType == velto::FilterType::lowPass ? 0.5 : 0.0;
    }

    if (auto saved = velto::saveKit(file, kit); saved.failed())
    {
        std::cerr << saved.getErrorMessage() << "\n";
        return 1;
    }
    std::cout << "demo kit: " << file.getFullPathName() << "\n";
    return 0;
}
