#pragma once

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_dsp/juce_dsp.h>

#include <vector>

// 2x oversampling with JUCE's maximum-quality half-band equiripple FIR stage: the same filters,
// the same arithmetic in the same order and so the same output, sample for sample, as
// juce::dsp::Oversampling<float> (factor 1, filterHalfBandFIREquiripple, max quality, no integer
// latency), at a fraction of its cost.
//
// JUCE's stage shifts its whole filter state by two samples for every sample and walks the taps
// with a stride of two. Here each channel keeps the filter's history in front of the block in one
// linear buffer, so a tap is one contiguous multiply-add over the block (vectorised) and the history
// moves once per block.
//
// Factor 0 passes blocks through at the host rate, as JUCE's one-times stage does.
// Construction and initProcessing allocate; everything else is real-time safe.
class HalfBandOversampler
{
public:
    HalfBandOversampler (size_t numChannels, size_t factor);

    void initProcessing (size_t maximumNumberOfSamplesBeforeOversampling);
    void reset() noexcept;

    // The returned block (over this object's buffer) holds twice the samples of the input.
    juce::dsp::AudioBlock<float> processSamplesUp (const juce::dsp::AudioBlock<const float>& input) noexcept;
    void processSamplesDown (juce::dsp::AudioBlock<float>& output) noexcept;

    size_t getOversamplingFactor() const noexcept { return (size_t) 1 << factor; }
    float getLatencyInSamples() const noexcept;

private:
    struct HalfBand
    {
        std::vector<float> taps;    // the non-zero taps of one symmetric half, in JUCE's summing order
        float centre = 0.0f;        // the centre tap
        size_t span = 0;            // history needed in front of a block (even-phase delay line)
        size_t centreDelay = 0;     // the centre tap's delay in samples of that line: (span + 1) / 2
        size_t order = 0;
    };

    static HalfBand design (float transitionWidth, float stopbandDb);

    size_t numChannels = 0, factor = 0, maxSamples = 0;
    HalfBand up, down;

    // Per channel: [history | block] of the filters' input, the odd phase of the down stage, and the
    // oversampled signal.
    juce::AudioBuffer<float> upHistory, downEven, downOdd, buffer;
    std::vector<float> accumulator;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (HalfBandOversampler)
};
