#include "audio/Meters.h"

namespace velto
{

void Meters::clearPadPeaks()
{
    for (auto& pad : padPeaks)
        for (auto& peak : pad)
            peak = 0.0f;
}

MeterReading Meters::take()
{
    MeterReading reading;
    reading.master = {masterPeaks[0].load(), masterPeaks[1].load()};
    for (size_t pad = 0; pad < (size_t)numPads; ++pad)
    {
        reading.hits[pad] = padHits[pad].load();
        // Exchanged, never stored: a peak the audio thread raises meanwhile is reported next time.
        reading.pads[pad] = {padPeaks[pad][0].exchange(0.0f), padPeaks[pad][1].exchange(0.0f)};
    }
    return reading;
}

} // namespace velto
