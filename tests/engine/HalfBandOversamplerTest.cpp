// The oversampler against JUCE's own maximum-quality half-band FIR oversampling: same output,
// sample for sample, through up, an in-place change at the high rate, and down.

#include "engine/HalfBandOversampler.h"

#include <gtest/gtest.h>

#include <random>

TEST (HalfBandOversampler, MatchesJuceOversamplingThroughUpProcessDown)
{
    using JuceOS = juce::dsp::Oversampling<float>;
    constexpr int maxBlock = 512;

    for (size_t factor : { (size_t) 1, (size_t) 0 })
    {
        SCOPED_TRACE ("factor " + std::to_string (factor));
        JuceOS reference (2, factor, JuceOS::filterHalfBandFIREquiripple, true, false);
        reference.initProcessing (maxBlock);
        HalfBandOversampler ours (2, factor);
        ours.initProcessing (maxBlock);

        EXPECT_EQ (ours.getOversamplingFactor(), reference.getOversamplingFactor());
        EXPECT_FLOAT_EQ (ours.getLatencyInSamples(), reference.getLatencyInSamples());

        std::mt19937 rng (7);
        std::uniform_real_distribution<float> dist (-1.0f, 1.0f);
        // Odd and full-size blocks, a single sample, and a reset in the middle of the run.
        const int sizes[] { 512, 1, 37, 300, 512, 5, 129, -1, 64, 511, 2 };

        for (int size : sizes)
        {
            if (size < 0)
            {
                reference.reset();
                ours.reset();
                continue;
            }

            juce::AudioBuffer<float> a (2, size), b (2, size);
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < size; ++i)
                    a.setSample (ch, i, dist (rng));
            b.makeCopyOf (a);

            juce::dsp::AudioBlock<float> blockA (a), blockB (b);
            auto upA = reference.processSamplesUp (blockA);
            auto upB = ours.processSamplesUp (blockB);
            ASSERT_EQ (upA.getNumSamples(), upB.getNumSamples());
            for (size_t ch = 0; ch < 2; ++ch)
                for (size_t i = 0; i < upA.getNumSamples(); ++i)
                {
                    ASSERT_EQ (upA.getSample ((int) ch, (int) i), upB.getSample ((int) ch, (int) i)) << "up, sample " << i;
                    // something non-linear at the high rate, as the tube network would be
                    const auto v = std::tanh (3.0f * upA.getSample ((int) ch, (int) i));
                    upA.setSample ((int) ch, (int) i, v);
                    upB.setSample ((int) ch, (int) i, v);
                }

            reference.processSamplesDown (blockA);
            ours.processSamplesDown (blockB);
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < size; ++i)
                    ASSERT_EQ (a.getSample (ch, i), b.getSample (ch, i)) << "down, block " << size << " sample " << i;
        }
    }
}
