#include "engine/HalfBandOversampler.h"

#include <cstring>

namespace
{
    // acc[i] = sum over taps j of (x[i + j] + x[i + span - j]) * taps[j], in tap order: the sum JUCE's
    // stage forms per sample, here formed a tap at a time across the block.
    void symmetricFir (const float* __restrict x, const float* __restrict taps, size_t numTaps, size_t span,
                       float* __restrict acc, size_t n) noexcept
    {
        std::fill (acc, acc + n, 0.0f);

        for (size_t j = 0; j < numTaps; ++j)
        {
            const auto c = taps[j];
            const auto* __restrict a = x + j;
            const auto* __restrict b = x + span - j;
            for (size_t i = 0; i < n; ++i)
                acc[i] += (a[i] + b[i]) * c;
        }
    }

    void dropOldest (float* history, size_t span, size_t n) noexcept
    {
        std::memmove (history, history + n, span * sizeof (float));
    }
}

HalfBandOversampler::HalfBand HalfBandOversampler::design (float transitionWidth, float stopbandDb)
{
    const auto coefficients = juce::dsp::FilterDesign<float>::designFIRLowpassHalfBandEquirippleMethod (transitionWidth, stopbandDb);
    const auto* fir = coefficients->getRawCoefficients();
    const auto N = coefficients->getFilterOrder() + 1;
    const auto half = N / 2;

    // A half-band filter of odd length whose centre sits at an odd index: the taps at even
    // indices carry the response, the odd ones besides the centre are zero.
    jassert (N % 2 == 1 && half % 2 == 1);

    HalfBand h;
    h.order = coefficients->getFilterOrder();
    for (size_t k = 0; k < half; k += 2)
        h.taps.push_back (fir[k]);
    h.centre = fir[half];
    h.span = (N - 1) / 2;
    h.centreDelay = (h.span + 1) / 2;
    return h;
}

HalfBandOversampler::HalfBandOversampler (size_t channels, size_t newFactor)
    : numChannels (channels), factor (newFactor > 0 ? 1 : 0)
{
    jassert (newFactor <= 1);

    if (factor == 1)
    {
        // JUCE's maximum-quality settings for a first (and here only) 2x stage.
        up = design (0.10f * 0.5f, -90.0f);
        down = design (0.12f * 0.5f, -75.0f);
    }
}

void HalfBandOversampler::initProcessing (size_t maximumNumberOfSamplesBeforeOversampling)
{
    maxSamples = maximumNumberOfSamplesBeforeOversampling;
    const auto channels = (int) numChannels;
    const auto block = (int) maxSamples;

    buffer.setSize (channels, block * (int) getOversamplingFactor(), false, false, true);
    if (factor == 1)
    {
        upHistory.setSize (channels, (int) up.span + block, false, false, true);
        downEven.setSize (channels, (int) down.span + block, false, false, true);
        downOdd.setSize (channels, (int) down.centreDelay + block, false, false, true);
        accumulator.assign (maxSamples, 0.0f);
    }
    reset();
}

void HalfBandOversampler::reset() noexcept
{
    buffer.clear();
    upHistory.clear();
    downEven.clear();
    downOdd.clear();
}

float HalfBandOversampler::getLatencyInSamples() const noexcept
{
    // At the host rate: each stage's group delay, (order up + order down) / 2 at the high rate.
    return factor == 1 ? (float) (up.order + down.order) * 0.5f / 2.0f : 0.0f;
}

juce::dsp::AudioBlock<float> HalfBandOversampler::processSamplesUp (const juce::dsp::AudioBlock<const float>& input) noexcept
{
    const auto n = juce::jmin (input.getNumSamples(), maxSamples);
    const auto channels = juce::jmin (input.getNumChannels(), numChannels);

    for (size_t ch = 0; ch < channels; ++ch)
    {
        const auto* in = input.getChannelPointer (ch);
        auto* out = buffer.getWritePointer ((int) ch);

        if (factor == 0)
        {
            std::copy (in, in + n, out);
            continue;
        }

        // The history holds twice the input (the zero-stuffed signal's gain of two).
        auto* h = upHistory.getWritePointer ((int) ch);
        for (size_t i = 0; i < n; ++i)
            h[up.span + i] = 2.0f * in[i];

        auto* acc = accumulator.data();
        symmetricFir (h, up.taps.data(), up.taps.size(), up.span, acc, n);

        // The odd phase of a half-band filter is its centre tap alone: a delay.
        const auto* centre = h + up.centreDelay;
        for (size_t i = 0; i < n; ++i)
        {
            out[2 * i] = acc[i];
            out[2 * i + 1] = centre[i] * up.centre;
        }

        dropOldest (h, up.span, n);
    }

    return juce::dsp::AudioBlock<float> (buffer).getSubsetChannelBlock (0, channels).getSubBlock (0, n * getOversamplingFactor());
}

void HalfBandOversampler::processSamplesDown (juce::dsp::AudioBlock<float>& output) noexcept
{
    const auto n = juce::jmin (output.getNumSamples(), maxSamples);
    const auto channels = juce::jmin (output.getNumChannels(), numChannels);

    for (size_t ch = 0; ch < channels; ++ch)
    {
        const auto* in = buffer.getReadPointer ((int) ch);
        auto* out = output.getChannelPointer (ch);

        if (factor == 0)
        {
            std::copy (in, in + n, out);
            continue;
        }

        // Even samples go through the symmetric taps, odd ones through the centre tap, which is
        // a delay of centreDelay output samples.
        const auto oddDelay = down.centreDelay;
        auto* even = downEven.getWritePointer ((int) ch);
        auto* odd = downOdd.getWritePointer ((int) ch);
        for (size_t i = 0; i < n; ++i)
        {
            even[down.span + i] = in[2 * i];
            odd[oddDelay + i] = in[2 * i + 1];
        }

        auto* acc = accumulator.data();
        symmetricFir (even, down.taps.data(), down.taps.size(), down.span, acc, n);

        for (size_t i = 0; i < n; ++i)
            out[i] = acc[i] + odd[i] * down.centre;

        dropOldest (even, down.span, n);
        dropOldest (odd, oddDelay, n);
    }
}
