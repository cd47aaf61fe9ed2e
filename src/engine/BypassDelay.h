#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <algorithm>

// The input, delayed by the reported latency, for the two bypasses (the host's and the Power
// Switch): a bypassed track then stays in time with the host's delay compensation, and switching
// the bypass never shifts the audio. It hears every block, bypassed or not, so the delayed signal
// is there from the first bypassed sample.
class BypassDelay
{
public:
    // Allocates: preparation only.
    void prepare (int numChannels, int maximumDelay)
    {
        lines.setSize (juce::jmax (1, numChannels), juce::nextPowerOfTwo (juce::jmax (64, maximumDelay + 1)));
        reset();
    }

    void reset() noexcept
    {
        lines.clear();
        position = 0;
    }

    // Remembers the block; with output set, replaces it by the input `delay` samples ago.
    void process (juce::AudioBuffer<float>& buffer, int numSamples, int delay, bool output) noexcept
    {
        const auto length = lines.getNumSamples();
        const auto mask = length - 1;
        const auto numChannels = juce::jmin (buffer.getNumChannels(), lines.getNumChannels());
        delay = juce::jlimit (0, length - 1, delay);

        for (int ch = 0; ch < numChannels; ++ch)
        {
            auto* line = lines.getWritePointer (ch);
            auto* x = buffer.getWritePointer (ch);

            if (! output)
            {
                // Only remembered: the block's last `length` samples, in at most two pieces.
                const auto count = juce::jmin (numSamples, length);
                const auto* from = x + numSamples - count;
                const auto start = (position + numSamples - count) & mask;
                const auto first = juce::jmin (count, length - start);
                std::copy (from, from + first, line + start);
                std::copy (from + first, from + count, line);
                continue;
            }

            auto pos = position;
            for (int i = 0; i < numSamples; ++i, pos = (pos + 1) & mask)
            {
                line[pos] = x[i];
                x[i] = line[(pos - delay) & mask];
            }
        }

        position = (position + numSamples) & mask;
    }

private:
    juce::AudioBuffer<float> lines;
    int position = 0;
};
