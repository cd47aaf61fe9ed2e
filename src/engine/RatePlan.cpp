/*
 * Computes a RatePlan for one host rate: the path flags, a band limit kept below 0.49 of the rate,
 * and a dry delay and latency measured from an impulse sent through a scratch oversampler round
 * trip and the post-network filters.
 */
#include "engine/RatePlan.h"

#include "engine/HalfBandOversampler.h"

#include <juce_dsp/juce_dsp.h>

float RatePlan::bandLimitFor (double sampleRate, bool ultra) noexcept
{
    // At 44.1 kHz without Ultra this gives min(15000, 21609) = 15000; with Ultra at 22.05 kHz it
    // gives min(20000, 10804.5) = 10804.5.
    const bool hostRatePath = ! ultra && (int) sampleRate < 88200;
    return juce::jmin (hostRatePath ? 15000.0f : 20000.0f, (float) sampleRate * 0.49f);
}

float RatePlan::nyquistSafe (double sampleRate, float hz) noexcept
{
    return juce::jlimit (1.0f, (float) sampleRate * 0.49f, hz);
}

RatePlan RatePlan::make (double sampleRate, bool ultra)
{
    const auto irate = (int) sampleRate;

    RatePlan plan;
    plan.ultra = ultra;
    // At 48 kHz both flags are set, at 44.1 kHz only modelRuns, and at 32 kHz without Ultra
    // neither.
    plan.oversampled = ultra || irate > 44100;
    plan.modelRuns = plan.oversampled || irate == 44100;
    plan.bandLimitHz = bandLimitFor (sampleRate, ultra);

    // The response of the wet path with the network left out (at a low drive it is close to the
    // identity): oversampler, DC blocker, band limit, and the user filters at their defaults.
    constexpr int length = 1024;
    juce::AudioBuffer<float> impulse (1, length);
    impulse.clear();
    impulse.setSample (0, 0, 1.0f);
    juce::dsp::AudioBlock<float> block (impulse);

    int oversamplerDelay = 0;
    const auto factor = oversamplingFactorFor (sampleRate);
    // Above 48 kHz the factor is 0, so an oversampled plan there adds no oversampler delay.
    if (plan.oversampled && factor > 0)
    {
        HalfBandOversampler oversampler (1, (size_t) factor);
        oversampler.initProcessing ((size_t) length);
        oversampler.processSamplesUp (block);
        oversampler.processSamplesDown (block);
        oversamplerDelay = juce::roundToInt (oversampler.getLatencyInSamples());
    }

    using Coefficients = juce::dsp::IIR::Coefficients<float>;
    // The chain in order: DC blocker, band limit, then the user high-pass and low-pass at 20 Hz
    // and 20 kHz; at 32 kHz nyquistSafe lowers 20000 to 15680.
    juce::dsp::IIR::Filter<float> filters[] {
        juce::dsp::IIR::Filter<float> (Coefficients::makeHighPass (sampleRate, dcBlockerHz)),
        juce::dsp::IIR::Filter<float> (Coefficients::makeLowPass (sampleRate, plan.bandLimitHz)),
        juce::dsp::IIR::Filter<float> (Coefficients::makeFirstOrderHighPass (sampleRate, nyquistSafe (sampleRate, 20.0f))),
        juce::dsp::IIR::Filter<float> (Coefficients::makeFirstOrderLowPass (sampleRate, nyquistSafe (sampleRate, 20000.0f))),
    };

    auto* h = impulse.getWritePointer (0);
    for (auto& f : filters)
    {
        // Each filter runs over the whole buffer in place, so the four are cascaded.
        f.reset();
        for (int i = 0; i < length; ++i)
            h[i] = f.processSample (h[i]);
    }

    int peak = 0;
    // The strict comparison keeps the earliest of equal peaks.
    for (int i = 1; i < length; ++i)
        if (std::abs (h[i]) > std::abs (h[peak]))
            peak = i;

    // Only the delay beyond the oversampler's own goes to the dry path, never negative.
    plan.dryDelaySamples = juce::jmax (0, peak - oversamplerDelay);
    plan.latencySamples = oversamplerDelay + plan.dryDelaySamples;
    return plan;
}
