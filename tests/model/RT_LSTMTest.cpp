/*
 * Exercises the runtime network once it is loaded. It covers the conditioning ramp, pass-through
 * when no weights are present, reset, and the fixed high-passes at the running rate. It also
 * checks that output does not depend on buffer aliasing or host block size, and that non-finite or
 * extreme input does not ruin the state. Networks come from fixture files or from modelJson trees
 * edited in place. The kernel tests force each available kernel through a ScopedKernel for the
 * length of a scope, and the last test restores the best kernel when it is done.
 */
#include "ModelTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>

using namespace model_test;

namespace
{
    // A conditioned network that shows its conditioning input: unit 0 has i = o = 1, f = 0 and
    // g = tanh (cond), so with silent audio out = tanh (tanh (cond)). Every other weight is zero.
    nlohmann::json conditioningProbe()
    {
        auto model = modelJson (2);
        auto& sd = model["state_dict"];
        // Each gate's block is 40 rows: 0 for the input gate, 40 for forget, 80 for cell and 120
        // for output. A bias of ±30 drives the sigmoid to within about 1e-13 of 1 or 0.
        sd["rec.bias_ih_l0"][0] = 30.0;    // input gate open
        sd["rec.bias_ih_l0"][40] = -30.0;  // forget gate shut: no memory of earlier samples
        // Column 1 of the input weights is the conditioning input; column 0, the audio, stays
        // zero.
        sd["rec.weight_ih_l0"][80][1] = 1.0; // cell gate follows the conditioning input
        sd["rec.bias_ih_l0"][120] = 30.0;  // output gate open
        // The dense layer reads only hidden unit 0. With silent audio the residual adds nothing,
        // so the output is that unit alone.
        sd["lin.weight"][0][0] = 1.0;
        return model;
    }

    float probeOutput (float cond) { return std::tanh (std::tanh (cond)); }

    std::unique_ptr<RT_LSTM> loaded (const char* fixtureName)
    {
        auto lstm = std::make_unique<RT_LSTM>();
        lstm->load_json (readBlock (fixture (fixtureName)));
        return lstm;
    }
}

// The steps run in order on one instance, so each starts from the value the previous step left.
// The first step traces as follows: from 0 to 1 over 4 samples, each sample adds 0.25, and the
// last sample lands exactly on the target. The long ramp adds 1.3 / 130 = 0.01 per sample.
TEST (RT_LSTM, ConditioningRampsAcrossEachBlockAndHoldsOtherwise)
{
    struct Step
    {
        const char* what;
        float param;
        int numSamples;
        std::vector<float> conditioning; // expected per sample
    };

    constexpr float nan = std::numeric_limits<float>::quiet_NaN();
    std::vector<float> longRamp;
    for (int n = 0; n < 130; ++n)
        longRamp.push_back (0.0f + (1.3f / 130.0f) * float (n + 1));

    const Step steps[] = {
        { "0 -> 1 over 4 samples", 1.0f, 4, { 0.25f, 0.5f, 0.75f, 1.0f } },
        { "unchanged param", 1.0f, 3, { 1.0f, 1.0f, 1.0f } },
        { "empty block takes the new value", 0.5f, 0, {} },
        { "so the next block does not ramp", 0.5f, 2, { 0.5f, 0.5f } },
        { "NaN holds the last value", nan, 2, { 0.5f, 0.5f } },
        { "ramp down", 0.0f, 2, { 0.25f, 0.0f } },
        { "ramp longer than the staging chunk", 1.3f, 130, longRamp },
        { "single sample block jumps", -0.4f, 1, { -0.4f } },
    };

    RT_LSTM lstm;
    load (lstm, conditioningProbe());
    ASSERT_EQ (lstm.input_size, 2);

    for (const auto& step : steps)
    {
        SCOPED_TRACE (step.what);
        // Silent audio, processed in place; its length comes from the expected values, so the
        // empty-block step passes zero samples.
        std::vector<float> io (step.conditioning.size(), 0.0f);
        lstm.process (io.data(), step.param, io.data(), step.numSamples);

        for (std::size_t n = 0; n < io.size(); ++n)
            EXPECT_NEAR (io[n], probeOutput (step.conditioning[n]), 2e-6) << "sample " << n;

        // After a NaN step the held value is still 0.5, the value set by the empty-block step.
        EXPECT_EQ (lstm.last_param, std::isnan (step.param) ? 0.5f : step.param);
    }
}

// Each case prepares an instance without usable weights. The case with input_size 3 first loads a
// real model, so the later load must replace it. Sizes 0 and -2 are kept as given.
TEST (RT_LSTM, NetworksWithoutWeightsPassAudioThroughUnchanged)
{
    struct Case
    {
        const char* what;
        std::function<void (RT_LSTM&)> prepare;
        int expectedInputSize;
    };

    const Case cases[] = {
        { "never loaded", [] (RT_LSTM&) {}, 1 },
        { "input_size 3 after a real model", [] (RT_LSTM& l)
          {
              l.load_json (readBlock (fixture ("conditioned.json")));
              auto m = modelJson (2, 0.3f);
              m["model_data"]["input_size"] = 3;
              load (l, m);
          }, 3 },
        { "input_size 0", [] (RT_LSTM& l) { auto m = modelJson (1, 0.3f); m["model_data"]["input_size"] = 0; load (l, m); }, 0 },
        { "input_size -2", [] (RT_LSTM& l) { auto m = modelJson (1, 0.3f); m["model_data"]["input_size"] = -2; load (l, m); }, -2 },
    };

    const auto input = testSignal (300);
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        auto lstm = std::make_unique<RT_LSTM>();
        c.prepare (*lstm);
        EXPECT_EQ (lstm->input_size, c.expectedInputSize);

        // Pass-through must be bit-exact on every kernel and through both overloads.
        for (auto kernel : RT_LSTM::availableKernels())
        {
            ScopedKernel forced (kernel);
            std::vector<float> plainOut (input.size()), conditionedOut (input.size());
            lstm->process (input.data(), plainOut.data(), int (input.size()));
            lstm->process (input.data(), 0.7f, conditionedOut.data(), int (input.size()));
            EXPECT_EQ (plainOut, input) << RT_LSTM::kernelName (kernel);
            EXPECT_EQ (conditionedOut, input) << RT_LSTM::kernelName (kernel);
        }
    }
}

TEST (RT_LSTM, ResetReproducesTheSameBlock)
{
    const auto input = testSignal (700);

    auto plain = loaded ("plain.json");
    std::vector<float> first (input.size()), second (input.size());
    plain->process (input.data(), first.data(), int (input.size()));
    // reset clears the recurrent state, so the same input must give the same output again.
    plain->reset();
    plain->process (input.data(), second.data(), int (input.size()));
    EXPECT_EQ (first, second);
    EXPECT_NE (first, input) << "the fixture network must change the signal";

    // reset leaves the ramp alone, so the conditioned blocks start from the same param.
    auto conditioned = loaded ("conditioned.json");
    // A zero-length block takes 0.7 at once, so neither run below ramps: reset does not return the
    // parameter to a starting value.
    conditioned->process (nullptr, 0.7f, nullptr, 0);
    conditioned->process (input.data(), 0.7f, first.data(), int (input.size()));
    conditioned->reset();
    conditioned->process (input.data(), 0.7f, second.data(), int (input.size()));
    EXPECT_EQ (first, second);
}

// A network whose dense layer reads nothing adds nothing to its input, so what comes out is the
// fixed high-passes alone: the input ones, then the output ones, each prewarped at the rate the
// stage runs at, which is the file's training rate until told otherwise.
TEST (RT_LSTM, FixedHighpassesRunAtTheNetworkRate)
{
    const std::vector<double> inputCorners { 21.9, 150.0 }, outputCorners { 22.5 };

    // The same filters, independently, in double.
    const auto reference = [] (std::vector<double> x, const std::vector<double>& corners, double rate)
    {
        for (const auto hz : corners)
        {
            // Prewarped one-pole high-pass, k = tan(pi * f / rate). For example, 21.9 Hz at 96 kHz
            // gives k ≈ 0.000717, so y1 is weighted by about 0.99857. The corners run as separate
            // stages, one after another, in list order.
            const auto k = std::tan (juce::MathConstants<double>::pi * hz / rate);
            double x1 = 0.0, y1 = 0.0;
            for (auto& v : x)
            {
                const auto y = (v - x1) / (1.0 + k) + (1.0 - k) / (1.0 + k) * y1;
                x1 = v;
                v = y1 = y;
            }
        }
        return x;
    };

    // A zero fileRate leaves sample_rate out of the file, and a zero runRate skips setRunRate.
    // With neither set, the stage runs at 96 kHz.
    struct Case { const char* what; double fileRate; double runRate; double expectedRate; };
    const Case cases[] = {
        { "file without a rate: 96 kHz", 0.0, 0.0, 96000.0 },
        { "the file's rate", 44100.0, 0.0, 44100.0 },
        { "96 kHz network run at 44.1 kHz", 96000.0, 44100.0, 44100.0 },
        { "44.1 kHz network run at 96 kHz", 44100.0, 96000.0, 96000.0 },
    };

    // A step on top of the tones: the high-passes' decay is what shows their rate.
    auto input = testSignal (3000, 0.5f);
    // The step starts at sample 100; its slow decay through the high-passes depends strongly on
    // the rate.
    for (std::size_t n = 100; n < input.size(); ++n)
        input[n] += 0.4f;

    for (const auto& c : cases)
    {
        // The plain and the conditioned paths must both apply the same filters.
        for (const int inputSize : { 1, 2 })
        {
            SCOPED_TRACE (std::string (c.what) + (inputSize == 1 ? ", plain" : ", conditioned"));
            auto model = modelJson (inputSize);
            model["model_data"]["input_highpass_hz"] = inputCorners;
            model["model_data"]["output_highpass_hz"] = outputCorners;
            if (c.fileRate > 0.0)
                model["model_data"]["sample_rate"] = c.fileRate;

            auto lstm = std::make_unique<RT_LSTM>();
            load (*lstm, model);
            if (c.runRate > 0.0)
                lstm->setRunRate (c.runRate);
            EXPECT_EQ (lstm->runRate(), c.expectedRate);

            // Input corners first, then output corners, both at the rate the stage reports.
            const auto expected = reference (reference ({ input.begin(), input.end() }, inputCorners, c.expectedRate),
                                             outputCorners, c.expectedRate);

            // Twice: reset() starts the filters from silence again.
            for (int pass = 0; pass < 2; ++pass)
            {
                auto io = input;
                // Blocks of 333 put boundaries at odd places; the last block of the 3000 samples
                // is 3000 - 9 * 333 = 3 samples long.
                for (std::size_t at = 0; at < io.size(); at += 333)
                {
                    const auto count = int (std::min<std::size_t> (333, io.size() - at));
                    if (inputSize == 1)
                        lstm->process (io.data() + at, io.data() + at, count);
                    else
                        lstm->process (io.data() + at, 0.5f, io.data() + at, count);
                }

                double worst = 0.0;
                for (std::size_t n = 0; n < io.size(); ++n)
                    worst = std::max (worst, std::abs (double (io[n]) - expected[n]));
                // 1e-5 allows for the difference between the float stage and the double reference.
                EXPECT_LT (worst, 1e-5) << "pass " << pass;
                // The second pass must match the same reference, so reset must also clear the
                // filter memories.
                lstm->reset();
            }
        }
    }
}

TEST (RT_LSTM, InPlaceProcessingMatchesSeparateBuffersOnEveryKernel)
{
    const auto input = testSignal (257);
    for (auto kernel : RT_LSTM::availableKernels())
    {
        SCOPED_TRACE (RT_LSTM::kernelName (kernel));
        ScopedKernel forced (kernel);

        // Two fresh instances per comparison, so they differ only in whether input and output
        // share a buffer.
        auto a = loaded ("plain.json");
        auto b = loaded ("plain.json");
        std::vector<float> separate (input.size()), inPlace = input;
        a->process (input.data(), separate.data(), int (input.size()));
        b->process (inPlace.data(), inPlace.data(), int (input.size()));
        EXPECT_EQ (separate, inPlace);

        auto c = loaded ("conditioned.json");
        auto d = loaded ("conditioned.json");
        inPlace = input;
        c->process (input.data(), 0.9f, separate.data(), int (input.size()));
        d->process (inPlace.data(), 0.9f, inPlace.data(), int (input.size()));
        EXPECT_EQ (separate, inPlace);
    }
}

// The host's block size must not change a single bit of the output: the same signal through the
// same network in blocks of 1, 2, 3, 7 and 512 samples.
TEST (RT_LSTM, OutputDoesNotDependOnTheBlockSizeOnEveryKernel)
{
    const auto input = testSignal (2048);
    for (auto kernel : RT_LSTM::availableKernels())
    {
        SCOPED_TRACE (RT_LSTM::kernelName (kernel));
        ScopedKernel forced (kernel);

        // A fresh instance per run, so only the block size differs. The final block is shorter
        // when 2048 is not a multiple of the block size; with blocks of 7, for example, it holds 4
        // samples.
        auto run = [&] (const char* fixtureName, int block, bool conditioned)
        {
            auto lstm = loaded (fixtureName);
            std::vector<float> out (input.size());
            if (conditioned)
                lstm->process (input.data(), 0.7f, out.data(), 0); // takes the value without a ramp
            for (size_t pos = 0; pos < input.size(); pos += (size_t) block)
            {
                const auto n = (int) std::min ((size_t) block, input.size() - pos);
                if (conditioned)
                    lstm->process (input.data() + pos, 0.7f, out.data() + pos, n);
                else
                    lstm->process (input.data() + pos, out.data() + pos, n);
            }
            return out;
        };

        for (auto [fixtureName, conditioned] : { std::pair { "plain.json", false }, std::pair { "conditioned.json", true } })
        {
            // Blocks of 512 split the 2048 samples into four equal blocks, which serve as the
            // reference for the smaller sizes.
            const auto reference = run (fixtureName, 512, conditioned);
            for (int block : { 1, 2, 3, 7 })
                EXPECT_EQ (run (fixtureName, block, conditioned), reference) << fixtureName << ", blocks of " << block;
        }
    }
}

// A NaN or infinity from upstream comes out as such, but must not poison the recurrent state:
// the samples after it are finite again.
TEST (RT_LSTM, NonFiniteInputDoesNotPoisonTheState)
{
    constexpr float inf = std::numeric_limits<float>::infinity();
    const auto normal = testSignal (300);

    for (auto kernel : RT_LSTM::availableKernels())
    {
        SCOPED_TRACE (RT_LSTM::kernelName (kernel));
        ScopedKernel forced (kernel);
        auto lstm = loaded ("plain.json");

        // NaN, +inf and -inf pass through in place; only the samples after them are checked.
        std::vector<float> bad = { std::numeric_limits<float>::quiet_NaN(), inf, -inf };
        lstm->process (bad.data(), bad.data(), int (bad.size()));

        auto out = normal;
        lstm->process (out.data(), out.data(), int (out.size()));
        EXPECT_TRUE (std::all_of (out.begin(), out.end(), [] (float v) { return std::isfinite (v); }));
    }
}

// Huge, tiny and denormal inputs must not overflow the fast exponentials into inf/NaN, which
// would poison the recurrent state for good; afterwards every kernel is back on the reference.
TEST (RT_LSTM, ExtremeInputsLeaveTheStateUsable)
{
    // The values reach close to the float limit, about 3.4e38, and include denormals (1e-40,
    // -1e-42) and a zero.
    std::vector<float> extreme = { 1.0e30f, -1.0e30f, 3.0e38f, -3.0e38f, 1.0e-40f, -1.0e-42f, 100.0f, -100.0f, 0.0f };
    const auto normal = testSignal (400);

    auto run = [&] (LstmKernel kernel)
    {
        ScopedKernel forced (kernel);
        auto lstm = loaded ("plain.json");
        auto wild = extreme;
        lstm->process (wild.data(), wild.data(), int (wild.size()));
        // The output for the extreme samples must itself be finite, not just the output after
        // them.
        for (auto v : wild)
            EXPECT_TRUE (std::isfinite (v)) << RT_LSTM::kernelName (kernel);
        auto out = normal;
        lstm->process (out.data(), out.data(), int (out.size()));
        return out;
    };

    const auto reference = run (LstmKernel::reference);
    for (auto kernel : RT_LSTM::availableKernels())
    {
        const auto out = run (kernel);
        // Each kernel, after the same extreme burst, must stay within 1e-4 of the reference kernel
        // on normal signal.
        for (std::size_t n = 0; n < out.size(); ++n)
            ASSERT_NEAR (out[n], reference[n], 1e-4) << RT_LSTM::kernelName (kernel) << " sample " << n;
    }
}

TEST (RT_LSTM, KernelChoiceFollowsTheCpu)
{
    const auto available = RT_LSTM::availableKernels();
    ASSERT_FALSE (available.empty());
    // The list of kernels starts with the reference and ends with the widest kernel the CPU
    // supports, which is the default.
    EXPECT_EQ (available.front(), LstmKernel::reference);
    EXPECT_EQ (available.back(), RT_LSTM::bestKernel()) << "the widest supported kernel is the default";
    EXPECT_EQ (RT_LSTM::activeKernel(), RT_LSTM::bestKernel());

    for (auto kernel : { LstmKernel::reference, LstmKernel::sse2, LstmKernel::avx2, LstmKernel::avx512 })
    {
        const bool supported = std::find (available.begin(), available.end(), kernel) != available.end();
        const auto before = RT_LSTM::activeKernel();
        // setKernel reports whether the kernel is supported; an unsupported request leaves the
        // active kernel as it was.
        EXPECT_EQ (RT_LSTM::setKernel (kernel), supported);
        EXPECT_EQ (RT_LSTM::activeKernel(), supported ? kernel : before);
    }
    // Restores the default, so tests run later in the same process start on the best kernel.
    RT_LSTM::setKernel (RT_LSTM::bestKernel());
}
