/*
 * Helpers that drive a GuipluginAudioProcessor the way a host would, so tests can check it. They
 * set and read parameters through its treeState, build mono or stereo instances, and generate sine
 * and noise signals. They feed audio through processBlock in fixed or caller-chosen block sizes,
 * then measure the result by cross-correlation delay, relative difference in dB and finiteness.
 * The usual order is make, set parameters, prepareToPlay, then render or process, then a
 * measurement. render and process copy each in-place processed block into one buffer, so their
 * result is the blocks joined end to end.
 */
#pragma once

#include "engine/GuipluginAudioProcessor.h"
#include "engine/Parameters.h"

#include <cmath>
#include <functional>
#include <memory>

// Small helpers for driving the real processor in tests.
namespace harness
{
    inline void set (GuipluginAudioProcessor& p, const char* id, float value)
    {
        // Tests pass plain values here, such as 100 for drymixKnob or a frequency in Hz for
        // hpKnob.
        Parameters::setPlainValue (*p.treeState, id, value);
    }

    inline float get (GuipluginAudioProcessor& p, const char* id)
    {
        // The id must name an existing parameter, because the returned pointer is dereferenced
        // directly.
        return p.treeState->getRawParameterValue (id)->load();
    }

    inline std::unique_ptr<GuipluginAudioProcessor> make (int numChannels = 2)
    {
        auto p = std::make_unique<GuipluginAudioProcessor>();
        // Any count other than 1 keeps the processor's default buses layout.
        if (numChannels == 1)
            p->setBusesLayout ({ { juce::AudioChannelSet::mono() }, { juce::AudioChannelSet::mono() } });
        return p;
    }

    // A sine of `frequency` at `amplitude` on every channel, continuing from sample `offset`.
    inline void fillSine (juce::AudioBuffer<float>& b, double rate, double frequency, float amplitude, int64_t offset)
    {
        // Phase comes from the absolute index offset + i, so consecutive blocks join without a
        // jump; a second 512-sample block uses offset 512 and starts where the first one ended.
        for (int ch = 0; ch < b.getNumChannels(); ++ch)
            for (int i = 0; i < b.getNumSamples(); ++i)
                b.setSample (ch, i, amplitude * (float) std::sin (2.0 * juce::MathConstants<double>::pi * frequency * (double) (offset + i) / rate));
    }

    // Processes `numSamples` of a sine in blocks; `beforeBlock(index)` may change parameters.
    // Returns the whole output.
    inline juce::AudioBuffer<float> render (GuipluginAudioProcessor& p, double rate, int blockSize, int numSamples,
                                            double frequency = 220.0, float amplitude = 0.25f,
                                            const std::function<void (int)>& beforeBlock = {})
    {
        const auto channels = p.getTotalNumOutputChannels();
        juce::AudioBuffer<float> out (channels, numSamples), block (channels, blockSize);
        juce::MidiBuffer midi;
        int index = 0;
        for (int pos = 0; pos < numSamples; pos += blockSize, ++index)
        {
            const auto n = juce::jmin (blockSize, numSamples - pos);
            // Shrinks only the last, shorter block without reallocating; for example, 1000 samples
            // in blocks of 256 end with a block of 232.
            block.setSize (channels, n, false, false, true);
            fillSine (block, rate, frequency, amplitude, pos);
            // Runs after the input is written and before processBlock, so a parameter change takes
            // effect in this block; index counts blocks from 0.
            if (beforeBlock)
                beforeBlock (index);
            p.processBlock (block, midi);
            for (int ch = 0; ch < channels; ++ch)
                out.copyFrom (ch, pos, block, ch, 0, n);
        }
        return out;
    }

    // Runs `input` through the processor in blocks whose sizes come from `nextBlockSize(position)`;
    // `beforeBlock(position)` may change parameters. Returns the output.
    inline juce::AudioBuffer<float> process (GuipluginAudioProcessor& p, const juce::AudioBuffer<float>& input,
                                             const std::function<int (int)>& nextBlockSize,
                                             const std::function<void (int)>& beforeBlock = {})
    {
        const auto channels = input.getNumChannels();
        juce::AudioBuffer<float> out (channels, input.getNumSamples()), block;
        juce::MidiBuffer midi;
        for (int pos = 0; pos < input.getNumSamples();)
        {
            // The size is clipped to the samples left; nextBlockSize must return a positive
            // number, or pos never advances.
            const auto n = juce::jmin (nextBlockSize (pos), input.getNumSamples() - pos);
            block.setSize (channels, n, false, false, true);
            for (int ch = 0; ch < channels; ++ch)
                block.copyFrom (ch, 0, input, ch, pos, n);
            if (beforeBlock)
                beforeBlock (pos);
            p.processBlock (block, midi);
            for (int ch = 0; ch < channels; ++ch)
                out.copyFrom (ch, pos, block, ch, 0, n);
            pos += n;
        }
        return out;
    }

    // The lag (0 ... maxLag) at which `output` correlates best with `input`, channel 0: the delay a
    // listener hears, measured as a DAW's alignment tools would.
    inline int measureDelay (const juce::AudioBuffer<float>& input, const juce::AudioBuffer<float>& output, int maxLag = 256)
    {
        const auto* x = input.getReadPointer (0);
        const auto* y = output.getReadPointer (0);
        const auto n = juce::jmin (input.getNumSamples(), output.getNumSamples());
        int best = 0;
        double bestValue = -1.0e300;
        // Sums x[i] * y[i + lag] over the overlap for each lag from 0 to maxLag inclusive; output
        // equal to the input delayed by 3 samples peaks at lag 3.
        for (int lag = 0; lag <= maxLag; ++lag)
        {
            double sum = 0.0;
            for (int i = 0; i + lag < n; ++i)
                sum += (double) x[i] * (double) y[i + lag];
            // The strict comparison keeps the smallest lag on ties, and the very low start value
            // makes lag 0 the first candidate.
            if (sum > bestValue)
                bestValue = sum, best = lag;
        }
        return best;
    }

    // White noise on every channel (the same on each), between silent margins.
    inline juce::AudioBuffer<float> noiseBurst (int channels, int numSamples, int from, int to, float level, int seed = 1)
    {
        juce::AudioBuffer<float> b (channels, numSamples);
        // Cleared so that samples outside from ... to are silent.
        b.clear();
        juce::Random random (seed);
        for (int i = from; i < to; ++i)
        {
            // nextFloat lies in [0, 1), so v lies in [-level, level); one value per sample is
            // shared by every channel.
            const auto v = level * (2.0f * random.nextFloat() - 1.0f);
            for (int ch = 0; ch < channels; ++ch)
                b.setSample (ch, i, v);
        }
        return b;
    }

    inline juce::AudioBuffer<float> sine (int channels, int numSamples, double rate, double frequency, float amplitude)
    {
        juce::AudioBuffer<float> b (channels, numSamples);
        fillSine (b, rate, frequency, amplitude, 0);
        return b;
    }

    // Largest |a - b| relative to the peak of b, in dB (-inf when identical).
    inline float differenceDb (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b, int from = 0)
    {
        // Loops over b's channels, so a needs at least as many channels and samples.
        float worst = 0.0f, peak = 0.0f;
        for (int ch = 0; ch < b.getNumChannels(); ++ch)
            for (int i = from; i < b.getNumSamples(); ++i)
            {
                worst = juce::jmax (worst, std::abs (a.getSample (ch, i) - b.getSample (ch, i)));
                peak = juce::jmax (peak, std::abs (b.getSample (ch, i)));
            }
        // The 1e-30 floor avoids dividing by zero on a silent b. With worst 0.001 and peak 0.5 the
        // ratio 0.002 gives about -54 dB, and identical buffers give -400.
        return juce::Decibels::gainToDecibels (worst / juce::jmax (1.0e-30f, peak), -400.0f);
    }

    inline bool allFinite (const juce::AudioBuffer<float>& b)
    {
        for (int ch = 0; ch < b.getNumChannels(); ++ch)
            for (int i = 0; i < b.getNumSamples(); ++i)
                if (! std::isfinite (b.getSample (ch, i)))
                    return false;
        return true;
    }
}
