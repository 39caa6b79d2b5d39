#pragma once

#include "model/Kit.h"

#include <array>
#include <atomic>

namespace velto
{

// The output levels for the editor's meters: the last block's peaks, the hit counts, and each pad's peak
// since the last reading.
struct MeterReading
{
    std::array<float, 2> master{};
    std::array<int, numPads> hits{};
    std::array<std::array<float, 2>, numPads> pads{};
};

// What the engine measures for the editor: master and pad peaks, hits per pad and the last note played.
// Written on the audio thread, read on any other; lock-free.
class Meters
{
public:
    // Audio thread.
    void setMasterPeak(int channel, float peak) { masterPeaks[(size_t)channel].store(peak); }
    void raisePadPeak(int pad, int channel, float value)
    {
        auto& peak = padPeaks[(size_t)pad][(size_t)channel];
        auto current = peak.load(std::memory_order_relaxed);
        while (value > current && !peak.compare_exchange_weak(current, value, std::memory_order_relaxed))
        {
        }
    }
    void countHit(int pad) { padHits[(size_t)pad].fetch_add(1); }

    // Any thread.
    void clearPadPeaks();
    // The reading, each pad's peak taken, so a peak raised meanwhile shows next time.
    MeterReading take();
    // The note last played, by MIDI or the editor's keyboard; taken, -1 when none since.
    void setLastNote(int note) { latestNote.store(note); }
    int takeLastNote() { return latestNote.exchange(-1); }

    // Any thread: single values as they are, nothing taken.
    float masterPeak(int channel) const { return masterPeaks[(size_t)channel].load(); }
    float padPeak(int pad, int channel) const { return padPeaks[(size_t)pad][(size_t)channel].load(); }
    int hits(int pad) const { return padHits[(size_t)pad].load(); }
    int lastNote() const { return latestNote.load(); }

private:
    std::atomic<int> latestNote{-1};
    std::array<std::atomic<float>, 2> masterPeaks{};
    std::array<std::array<std::atomic<float>, 2>, numPads> padPeaks{};
    std::array<std::atomic<int>, numPads> padHits{};
};

} // namespace velto
