// The tube network's hot loop: every kernel the CPU offers against the plain scalar loop, on a
// network with trained-scale weights, in host-sized blocks.
#include "Bench.h"

#include "model/RT_LSTM.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <random>
#include <vector>

#if defined(__SSE__)
 #include <xmmintrin.h>
#endif

namespace
{
    // One second of input at this rate (see guitarLike below) feeds every run, and the per-core
    // share column is computed at this rate.
    constexpr int sampleRate = 96000;
    constexpr int blockSize = 512;

    template <int InputSize>
    void fillTrainedScale (LstmNetwork<InputSize>& net, std::mt19937& rng)
    {
        // Uniform ranges per weight group: recurrent and dense weights in ±0.5, input gains in ±3,
        // gate biases in ±1.
        std::uniform_real_distribution<float> recurrent (-0.5f, 0.5f), gain (-3.0f, 3.0f), bias (-1.0f, 1.0f), dense (-0.5f, 0.5f);
        for (auto& row : net.recurrent)
            for (auto& w : row)
                w = recurrent (rng);
        for (auto& row : net.input)
            for (auto& w : row)
                w = gain (rng);
        for (auto& b : net.bias)
            b = bias (rng);
        for (auto& w : net.denseWeights)
            w = dense (rng);
        // The dense bias is fixed at a small constant rather than drawn, so it consumes no random
        // numbers.
        net.denseBias = 0.01f;
    }

    std::unique_ptr<RT_LSTM> makeStage (int inputSize)
    {
        auto stage = std::make_unique<RT_LSTM>();
        // A fixed seed gives every stage of one input size identical weights, so a left/right pair
        // runs the same network on two signals.
        std::mt19937 rng (1234); // the same network for every stage of an input size
        stage->input_size = inputSize;
        // An input size of 1 fills the plain model; any other size fills the conditioned one.
        if (inputSize == 1)
            fillTrainedScale (stage->plain_model, rng);
        else
            fillTrainedScale (stage->conditioned_model, rng);
        return stage;
    }

    std::vector<float> guitarLike (int length)
    {
        std::vector<float> x (std::size_t (length), 0.0f);
        std::mt19937 rng (7);
        std::normal_distribution<float> noise (0.0f, 0.01f);
        for (int n = 0; n < length; ++n)
            x[std::size_t (n)] = 0.5f * std::sin (2.0f * 3.14159265f * 110.0f * float (n) / float (sampleRate)) + noise (rng);
        return x;
    }

    struct Timing
    {
        double bestNs, medianNs;
    };

    // Nanoseconds per sample for one channel, timed over many short runs of host-sized blocks: on a
    // shared machine the best run is the kernel's own speed, the median shows the disturbance.
    Timing nsPerSample (RT_LSTM& stage, const std::vector<float>& input, bool conditioned, int runs)
    {
        constexpr int samplesPerRun = 4 * blockSize;
        std::vector<float> out (samplesPerRun);
        std::size_t offset = 0;

        const auto body = [&]
        {
            for (int at = 0; at < samplesPerRun; at += blockSize)
            {
                // Wrapping by size minus one block keeps a whole block inside the input: with
                // 96000 samples the range is 95488, so offset 94208 plus at 1536 starts at 95744 %
                // 95488 = 256.
                const float* in = input.data() + (offset + std::size_t (at)) % (input.size() - blockSize);
                if (conditioned)
                    stage.process (in, 0.5f + 0.001f * float (at % 7), out.data() + at, blockSize);
                else
                    stage.process (in, out.data() + at, blockSize);
            }
            // The offset carries over between runs, so successive runs read different stretches of
            // the input instead of one warm block.
            offset += samplesPerRun;
            bench::keep (out.data());
        };

        // Best and median come from two separate sets of calls to the same body; the offset keeps
        // advancing across both. Dividing by 2048 samples per run gives nanoseconds per sample.
        return { 1e9 * bench::bestSeconds (body, runs) / samplesPerRun, 1e9 * bench::medianSeconds (body, runs) / samplesPerRun };
    }

    // The same per channel, for a left/right pair of one network in lockstep (the chain's stereo
    // case); the right channel gets the input a little later, as a different signal.
    Timing nsPerChannelSampleStereo (RT_LSTM& left, RT_LSTM& right, const std::vector<float>& input, bool conditioned, int runs)
    {
        constexpr int samplesPerRun = 4 * blockSize;
        std::vector<float> outLeft (samplesPerRun), outRight (samplesPerRun);
        std::size_t offset = 0;

        const auto body = [&]
        {
            for (int at = 0; at < samplesPerRun; at += blockSize)
            {
                const auto range = input.size() - blockSize;
                // The right channel starts 1000 samples later in the same input, so the two
                // networks see different signals.
                const float* const in[2] = { input.data() + (offset + std::size_t (at)) % range,
                                             input.data() + (offset + std::size_t (at) + 1000) % range };
                float* const out[2] = { outLeft.data() + at, outRight.data() + at };
                if (conditioned)
                    RT_LSTM::processPair (left, right, in, 0.5f + 0.001f * float (at % 7), out, blockSize);
                else
                    RT_LSTM::processPair (left, right, in, out, blockSize);
            }
            offset += samplesPerRun;
            bench::keep (outLeft.data());
            bench::keep (outRight.data());
        };

        // Both channels are counted, so time is divided by 4096 channel samples to compare
        // directly with the mono figure.
        const double channelSamples = 2.0 * samplesPerRun;
        return { 1e9 * bench::bestSeconds (body, runs) / channelSamples, 1e9 * bench::medianSeconds (body, runs) / channelSamples };
    }

    void lstmKernels()
    {
#if defined(__SSE__)
        // As in the processor: denormals flushed while audio runs.
        const auto savedCsr = _mm_getcsr();
        // The saved register is ORed with the flag bits so the other settings stay as they were;
        // it is put back at the end.
        _mm_setcsr (savedCsr | 0x8040);
#endif
        const auto input = guitarLike (sampleRate);
        auto plain = makeStage (1), plainRight = makeStage (1);
        auto conditioned = makeStage (2), conditionedRight = makeStage (2);
        // Remembered so the kernel in use before the loop is restored once every kernel has been
        // timed.
        const auto active = RT_LSTM::activeKernel();

        std::printf ("LSTM(1 -> 40) + Dense(40 -> 1), ns per sample per channel, %d-sample blocks\n", blockSize);
        std::printf ("best = fastest of many %d-sample runs (thread CPU time), median in brackets; mono = one network\n"
                     "alone, stereo = a left/right pair of it in lockstep (per channel); share = stereo at 96 kHz\n"
                     "(2 channels x 96000 samples/s x stereo best ns) as a part of one core\n\n", 4 * blockSize);
        std::printf ("%-18s %22s %22s %8s %22s %22s %10s %8s\n", "kernel", "mono best (median)", "stereo best (median)",
                     "st/mono", "cond. mono", "cond. stereo", "vs scalar", "share");

        double scalar = 0.0;
        for (auto kernel : RT_LSTM::availableKernels())
        {
            RT_LSTM::setKernel (kernel);
            const bool slow = kernel == LstmKernel::reference;
            // The reference kernel is timed with far fewer runs because each run costs much more.
            const int runs = slow ? 12 : 150;
            const auto plainNs = nsPerSample (*plain, input, false, runs);
            const auto stereoNs = nsPerChannelSampleStereo (*plain, *plainRight, input, false, runs);
            const auto condNs = nsPerSample (*conditioned, input, true, runs);
            const auto condStereoNs = nsPerChannelSampleStereo (*conditioned, *conditionedRight, input, true, runs);
            // Until the reference kernel has been timed, scalar stays 0 and the vs-scalar column
            // prints 0.
            if (slow)
                scalar = plainNs.bestNs;

            // Stereo best as a percentage of one core at 96 kHz: with 50 ns per channel sample, 2
            // × 96000 × 50e-9 × 100 = 0.96 %.
            const double share = 2.0 * sampleRate * stereoNs.bestNs * 1e-9 * 100.0;
            std::printf ("%-18s %10.1f (%9.1f) %10.1f (%9.1f) %8.2f %10.1f (%9.1f) %10.1f (%9.1f) %9.1fx %7.1f%%%s\n",
                         RT_LSTM::kernelName (kernel), plainNs.bestNs, plainNs.medianNs, stereoNs.bestNs, stereoNs.medianNs,
                         stereoNs.bestNs / plainNs.bestNs, condNs.bestNs, condNs.medianNs, condStereoNs.bestNs, condStereoNs.medianNs,
                         scalar > 0.0 ? scalar / plainNs.bestNs : 0.0, share,
                         kernel == RT_LSTM::bestKernel() ? "  default" : "");
            // Flushed per row so each kernel's result shows before the next, slower or faster, one
            // is timed.
            std::fflush (stdout);
        }
        RT_LSTM::setKernel (active);

#if defined(__SSE__)
        _mm_setcsr (savedCsr);
#endif
    }
}

BRIMSTACK3_BENCH ("lstm kernels", lstmKernels);
