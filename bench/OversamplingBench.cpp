// 2x oversampling round trip (up, then down) of one stereo 512-sample block: our half-band
// oversampler against juce::dsp::Oversampling with the same filters, measured in the same run.

#include "Bench.h"

#include "engine/HalfBandOversampler.h"

#include <cmath>
#include <cstdio>

namespace
{
    template <typename Oversampler>
    double roundTripCost (Oversampler& os, double rate)
    {
        constexpr int blockSize = 512;
        // Both oversamplers are prepared for the same maximum block before timing.
        os.initProcessing (blockSize);
        juce::AudioBuffer<float> buffer (2, blockSize);
        // At 48 kHz this gives 93 blocks, 47616 samples, which is just under one second.
        const int blocks = (int) (rate / blockSize);

        auto run = [&]
        {
            for (int k = 0; k < blocks; ++k)
            {
                for (int ch = 0; ch < 2; ++ch)
                    for (int i = 0; i < blockSize; ++i)
                        buffer.setSample (ch, i, 0.25f * std::sin (0.0313f * (float) (k * blockSize + i)));
                juce::dsp::AudioBlock<float> block (buffer);
                os.processSamplesUp (block);
                // The downsampled result is written back into the same block, so the next block
                // overwrites it anyway.
                os.processSamplesDown (block);
            }
            bench::keep (buffer.getReadPointer (0));
        };
        // Scaled by rate over samples actually processed: the best time for 47616 samples times
        // 48000 / 47616 gives seconds of CPU per second of audio.
        return bench::bestSeconds (run, 5) * rate / (blocks * (double) blockSize);
    }

    void oversamplingBenchmark()
    {
        using JuceOS = juce::dsp::Oversampling<float>;
        // Two channels, one 2x stage, equiripple half-band FIR, maximum quality, non-integer
        // latency.
        JuceOS juceOs (2, 1, JuceOS::filterHalfBandFIREquiripple, true, false);
        HalfBandOversampler ours (2, 1);

        const auto rate = 48000.0;
        const auto baseline = roundTripCost (juceOs, rate);
        const auto fast = roundTripCost (ours, rate);
        std::printf ("stereo 2x up + down at %.0f kHz, 512-sample blocks (latency %.1f samples)\n", rate / 1000.0,
                     (double) ours.getLatencyInSamples());
        std::printf ("%-28s %9.3f%% of a core\n", "juce::dsp::Oversampling", 100.0 * baseline);
        std::printf ("%-28s %9.3f%% of a core   %.1fx faster\n", "HalfBandOversampler", 100.0 * fast, baseline / fast);
    }
}

BRIMSTACK3_BENCH ("oversampling", oversamplingBenchmark);
