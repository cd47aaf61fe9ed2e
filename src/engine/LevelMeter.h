#pragma once

#include "engine/PeakFollower.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <atomic>

// The level the editor shows as the tube's glow: a peak follower (instant attack, 0.1 s release)
// whose value the needle glides to, the glide the longer the bigger the jump. Written by the audio
// thread, read by the editor.
class LevelMeter
{
public:
    std::atomic<float> meterLevel { 0.0f };
    std::atomic<float> lastEnvelope { 1.0f };

    void prepare (double newSampleRate) noexcept
    {
        sampleRate = newSampleRate;
        needleSmoother.reset (sampleRate, 0.0001);
        needleSmoother.setTargetValue (1.0f);
        lastEnvelope.store (1.0f);
        needleFollower.prepare ((float) sampleRate);
    }

    void release() noexcept { needleSmoother.setTargetValue (1.0f); }

    // Follows channel 0 of a processed piece; `scale` is the follower's extra sensitivity.
    void process (const float* x, int numSamples, float scale) noexcept
    {
        auto level = meterLevel.load (std::memory_order_relaxed);
        auto previous = lastEnvelope.load (std::memory_order_relaxed);
        constexpr float glideSpan = 0.01f - 0.0003f;

        for (int i = 0; i < numSamples; ++i)
        {
            needleFollower.feed (std::abs (scale * x[i]));
            const auto e = needleFollower.feed (std::abs (x[i]));
            // The glide spans 0.3 .. 10 ms; a huge input sample must not stretch it past what the
            // smoother can count in samples.
            const auto t = 0.0003f + juce::jmin (1.0f, std::abs (e - previous)) * glideSpan;

            needleSmoother.setCurrentAndTargetValue (level);
            needleSmoother.reset (sampleRate, (double) t);
            needleSmoother.setTargetValue (e);
            level = needleSmoother.getNextValue();
            previous = e;
        }

        meterLevel.store (level, std::memory_order_release);
        lastEnvelope.store (previous, std::memory_order_release);
    }

    // Bypassed: the needle glides one step towards rest per block, the follower decays.
    void fall (int numSamples) noexcept
    {
        needleSmoother.setTargetValue (0.0f);
        meterLevel.store (needleSmoother.getNextValue(), std::memory_order_release);
        for (int i = 0; i < numSamples; ++i)
            needleFollower.feed (0.0f);
    }

private:
    double sampleRate = 44100.0;
    juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear> needleSmoother;
    PeakFollower needleFollower;
};
