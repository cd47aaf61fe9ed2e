// Every kernel the CPU supports against float64 PyTorch, on seeded trained-scale networks
// (fixtures made by tests/fixtures/model/make_golden.py) and on the shipped networks' golden pairs;
// and each kernel's stereo lockstep pass against the same kernel one channel at a time.
#include "ModelTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <limits>
#include <memory>
#include <random>

using namespace model_test;

namespace
{
    constexpr double tolerance = 1e-4;

    // Every network the plug-in ships: trained at 96 kHz, and at 44.1 kHz (_44k).
    constexpr const char* shippedNetworks[] = { "tube_T", "tube_P1", "tube_P2", "tube_T_od", "tube_P1_od", "tube_P2_od",
                                                "tube_T_44k", "tube_P1_44k", "tube_P2_44k", "tube_T_od_44k", "tube_P1_od_44k", "tube_P2_od_44k" };

    // Host-like block sizes, including single samples and blocks longer than any internal chunk.
    constexpr int blockSizes[] = { 1, 7, 64, 100, 333, 512, 65, 2 };

    double plainMaxError (RT_LSTM& lstm, const std::vector<float>& input, const std::vector<double>& expected)
    {
        auto out = input;
        std::size_t at = 0;
        for (int b = 0; at < out.size(); ++b)
        {
            const auto count = std::min (out.size() - at, std::size_t (blockSizes[b % std::size (blockSizes)]));
            lstm.process (out.data() + at, out.data() + at, int (count));
            at += count;
        }

        double worst = 0.0;
        for (std::size_t n = 0; n < out.size(); ++n)
            worst = std::max (worst, std::abs (double (out[n]) - expected[n])); // NaN fails below
        for (auto v : out)
            if (! std::isfinite (v))
                return INFINITY;
        return worst;
    }

    double goldenMaxError (const juce::File& modelFile, const juce::File& goldenFile)
    {
        auto lstm = std::make_unique<RT_LSTM>();
        lstm->load_json (readBlock (modelFile));
        const auto golden = readJson (goldenFile);
        return plainMaxError (*lstm, floats (golden.at ("input")), golden.at ("output").get<std::vector<double>>());
    }

    class LstmParity : public ::testing::TestWithParam<LstmKernel>
    {
    protected:
        void SetUp() override
        {
            if (! RT_LSTM::setKernel (GetParam()))
                GTEST_SKIP() << RT_LSTM::kernelName (GetParam()) << " is not available on this CPU";
        }

        void TearDown() override { RT_LSTM::setKernel (RT_LSTM::bestKernel()); }

        void report (const std::string& what, double worst)
        {
            RecordProperty (what + "_max_abs_error", std::to_string (worst));
            std::cout << "[ parity   ] " << RT_LSTM::kernelName (GetParam()) << ", " << what << ": max |error| " << worst << "\n";
        }
    };
}

TEST_P (LstmParity, PlainNetworkMatchesTorch)
{
    const auto worst = goldenMaxError (fixture ("plain.json"), fixture ("plain.golden.json"));
    report ("plain", worst);
    EXPECT_LE (worst, tolerance);
}

TEST_P (LstmParity, ConditionedNetworkWithRampedParamMatchesTorch)
{
    auto lstm = std::make_unique<RT_LSTM>();
    lstm->load_json (readBlock (fixture ("conditioned.json")));
    ASSERT_EQ (lstm->input_size, 2);

    double worst = 0.0;
    const auto golden = readJson (fixture ("conditioned.golden.json"));
    for (const auto& block : golden.at ("blocks"))
    {
        auto io = floats (block.at ("input"));
        const auto expected = block.at ("output").get<std::vector<double>>();
        lstm->process (io.data(), block.at ("param").get<float>(), io.data(), int (io.size()));
        for (std::size_t n = 0; n < io.size(); ++n)
            worst = std::max (worst, std::isfinite (io[n]) ? std::abs (double (io[n]) - expected[n]) : INFINITY);
    }
    report ("conditioned", worst);
    EXPECT_LE (worst, tolerance);
}

// The training run writes models/golden/<name>.golden.json next to each shipped network, computed
// at the network's training rate (what a freshly loaded stage runs its fixed filters at).
TEST_P (LstmParity, ShippedNetworksMatchTheirGoldenPairs)
{
    const auto models = juce::File (BRIMSTACK3_MODELS_DIR);
    int checked = 0;
    for (const auto* name : shippedNetworks)
    {
        const auto golden = models.getChildFile ("golden").getChildFile (std::string (name) + ".golden.json");
        if (! golden.existsAsFile())
            continue;
        const auto worst = goldenMaxError (models.getChildFile (std::string (name) + ".json"), golden);
        report (name, worst);
        EXPECT_LE (worst, tolerance) << name;
        ++checked;
    }
    if (checked == 0)
        GTEST_SKIP() << "no golden pairs in " << models.getChildFile ("golden").getFullPathName();
}

// Longer pairs (make_golden.py --long DIR writes one second at 96 kHz) when pointed at them.
TEST_P (LstmParity, ExtraGoldenPairsFromEnvironment)
{
    const char* dir = std::getenv ("BRIMSTACK3_EXTRA_GOLDEN_DIR");
    if (dir == nullptr)
        GTEST_SKIP() << "BRIMSTACK3_EXTRA_GOLDEN_DIR not set";

    int checked = 0;
    for (const auto& golden : juce::File (dir).findChildFiles (juce::File::findFiles, false, "*.golden.json"))
    {
        const auto model = golden.getSiblingFile (golden.getFileName().upToFirstOccurrenceOf (".golden.json", false, false) + ".json");
        const auto worst = goldenMaxError (model, golden);
        report (golden.getFileName().toStdString(), worst);
        EXPECT_LE (worst, tolerance) << golden.getFullPathName();
        ++checked;
    }
    EXPECT_GT (checked, 0) << "no *.golden.json in " << dir;
}


// Both channels of one model in one lockstep pass: bit for bit what each channel gives alone, with
// the same kernel, on the shipped networks and on random ones, with different audio per channel.
namespace
{
    template <int InputSize>
    void fillRandom (LstmNetwork<InputSize>& net, std::uint32_t seed, float scale)
    {
        std::mt19937 rng (seed);
        std::uniform_real_distribution<float> weight (-scale, scale);
        for (auto& row : net.recurrent)
            for (auto& w : row)
                w = weight (rng);
        for (auto& row : net.input)
            for (auto& w : row)
                w = 6.0f * weight (rng);
        for (auto& b : net.bias)
            b = 2.0f * weight (rng);
        for (auto& w : net.denseWeights)
            w = weight (rng);
        net.denseBias = 0.01f;
    }

    // Two stages with the network of `source`, fresh state.
    std::pair<std::unique_ptr<RT_LSTM>, std::unique_ptr<RT_LSTM>> twins (const RT_LSTM& source)
    {
        auto a = std::make_unique<RT_LSTM>(), b = std::make_unique<RT_LSTM>();
        *a = source;
        *b = source;
        a->reset();
        b->reset();
        return { std::move (a), std::move (b) };
    }

    bool sameBits (const std::vector<float>& a, const std::vector<float>& b)
    {
        return a.size() == b.size() && std::memcmp (a.data(), b.data(), a.size() * sizeof (float)) == 0;
    }

    template <class Net>
    bool sameState (const Net& a, const Net& b)
    {
        return std::memcmp (a.hidden, b.hidden, sizeof (a.hidden)) == 0 && std::memcmp (a.cell, b.cell, sizeof (a.cell)) == 0;
    }

    // Runs `source`'s network over left and right in blocks, once as a lockstep pair and once one
    // channel at a time, and compares outputs and final states bit for bit. `param` < 0: plain.
    void expectPairMatchesSingles (const RT_LSTM& source, std::vector<float> left, std::vector<float> right, float param = -1.0f)
    {
        auto [pairLeft, pairRight] = twins (source);
        auto [soloLeft, soloRight] = twins (source);
        ASSERT_TRUE (pairLeft->sharesWeightsWith (*pairRight));

        auto soloLeftOut = left, soloRightOut = right;
        std::size_t at = 0;
        for (int b = 0; at < left.size(); ++b)
        {
            const auto count = int (std::min (left.size() - at, std::size_t (blockSizes[b % std::size (blockSizes)])));
            // The conditioning value moves every few blocks, so ramps and held values both occur.
            const float p = param + 0.1f * float ((b / 3) % 4);
            float* const io[2] = { left.data() + at, right.data() + at };
            const float* const in[2] = { io[0], io[1] };
            if (param < 0.0f)
            {
                RT_LSTM::processPair (*pairLeft, *pairRight, in, io, count);
                soloLeft->process (soloLeftOut.data() + at, soloLeftOut.data() + at, count);
                soloRight->process (soloRightOut.data() + at, soloRightOut.data() + at, count);
            }
            else
            {
                RT_LSTM::processPair (*pairLeft, *pairRight, in, p, io, count);
                soloLeft->process (soloLeftOut.data() + at, p, soloLeftOut.data() + at, count);
                soloRight->process (soloRightOut.data() + at, p, soloRightOut.data() + at, count);
            }
            at += std::size_t (count);
        }

        EXPECT_TRUE (sameBits (left, soloLeftOut)) << "left channel";
        EXPECT_TRUE (sameBits (right, soloRightOut)) << "right channel";
        EXPECT_TRUE (sameState (pairLeft->plain_model, soloLeft->plain_model) && sameState (pairLeft->conditioned_model, soloLeft->conditioned_model));
        EXPECT_TRUE (sameState (pairRight->plain_model, soloRight->plain_model) && sameState (pairRight->conditioned_model, soloRight->conditioned_model));
        EXPECT_EQ (pairLeft->last_param, soloLeft->last_param);
    }
}

TEST_P (LstmParity, PairInLockstepMatchesEachChannelAloneBitForBit)
{
    ASSERT_TRUE (RT_LSTM::pairLockstep());
    const auto left = testSignal (3000);
    auto right = testSignal (3000, 0.3f);
    std::reverse (right.begin(), right.end());

    // Some of them carry fixed high-passes, which each channel runs on its own.
    const auto models = juce::File (BRIMSTACK3_MODELS_DIR);
    for (const auto* name : shippedNetworks)
    {
        SCOPED_TRACE (name);
        auto shipped = std::make_unique<RT_LSTM>();
        shipped->load_json (readBlock (models.getChildFile (std::string (name) + ".json")));
        expectPairMatchesSingles (*shipped, left, right);
    }

    // Random networks, at trained scale and far beyond it (saturated gates, clamped exponents); the
    // latter between fixed high-passes, the conditioned one too.
    for (const float scale : { 0.5f, 8.0f })
    {
        SCOPED_TRACE ("random, scale " + std::to_string (scale));
        const auto withFilters = [scale] (RT_LSTM& lstm)
        {
            if (scale < 1.0f)
                return;
            lstm.input_highpass = { 2, { 30.0, 5.0 } };
            lstm.output_highpass = { 1, { 20.0 } };
            lstm.setRunRate (44100.0);
        };
        auto plain = std::make_unique<RT_LSTM>();
        fillRandom (plain->plain_model, 11, scale);
        withFilters (*plain);
        expectPairMatchesSingles (*plain, left, right);

        auto conditioned = std::make_unique<RT_LSTM>();
        conditioned->input_size = 2;
        fillRandom (conditioned->conditioned_model, 12, scale);
        withFilters (*conditioned);
        expectPairMatchesSingles (*conditioned, left, right, 0.2f);
    }
}

// Whatever one channel carries, the other is untouched by it: non-finite and huge input on the left
// leaves the right exactly as it is alone (and the left as it is alone, too).
TEST_P (LstmParity, PairChannelsStayIndependentUnderNonFiniteInput)
{
    auto left = testSignal (600);
    left[5] = std::numeric_limits<float>::quiet_NaN();
    left[77] = std::numeric_limits<float>::infinity();
    left[300] = 1.0e30f;
    auto shipped = std::make_unique<RT_LSTM>();
    shipped->load_json (readBlock (juce::File (BRIMSTACK3_MODELS_DIR).getChildFile ("tube_P2_od.json")));
    expectPairMatchesSingles (*shipped, left, testSignal (600, 0.5f));
    expectPairMatchesSingles (*shipped, testSignal (600, 0.5f), left);
}

INSTANTIATE_TEST_SUITE_P (Kernels, LstmParity,
                          ::testing::Values (LstmKernel::reference, LstmKernel::sse2, LstmKernel::avx2, LstmKernel::avx512),
                          [] (const auto& kernelParam)
                          {
                              switch (kernelParam.param)
                              {
                                  case LstmKernel::reference: return std::string ("Reference");
                                  case LstmKernel::sse2:      return std::string ("Sse2");
                                  case LstmKernel::avx2:      return std::string ("Avx2");
                                  case LstmKernel::avx512:    return std::string ("Avx512");
                              }
                              return std::string ("Unknown");
                          });
