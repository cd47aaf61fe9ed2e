// Preparation and the per-block chain: rates and Ultra, bypass, dry path, make-up, robustness.

#include "ProcessorHarness.h"

#include <gtest/gtest.h>

#include <cstring>

using harness::set;

namespace
{
    juce::AudioBuffer<float> sineBlock (int channels, int n, double rate, int64_t offset = 0, float amplitude = 0.3f)
    {
        juce::AudioBuffer<float> b (channels, n);
        harness::fillSine (b, rate, 440.0, amplitude, offset);
        return b;
    }

    float maxAbsDifference (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b, int channels, int n)
    {
        float d = 0.0f;
        for (int ch = 0; ch < channels; ++ch)
            for (int i = 0; i < n; ++i)
                d = juce::jmax (d, std::abs (a.getSample (ch, i) - b.getSample (ch, i)));
        return d;
    }
}

// The latency a host is told is the delay a listener hears: a noise burst through the wet path (at
// a low Drive, Dry Mix 100) and through the dry path (Dry Mix 0) comes out exactly the reported
// number of samples late, at every rate, with Ultra off and on. So the track stays in time with
// the session and wet and dry sum without a comb.
TEST (SignalChain, ReportedLatencyIsTheMeasuredDelayOfBothPaths)
{
    for (double rate : { 22050.0, 32000.0, 44100.0, 48000.0, 64000.0, 88200.0, 96000.0, 176400.0, 192000.0 })
    {
        for (bool ultra : { false, true })
        {
            const auto length = (int) rate / 2;
            const auto input = harness::noiseBurst (2, length, length / 4, length * 3 / 4, 0.1f);
            int reported[2] {}, measured[2] {};

            for (int path : { 0, 1 })
            {
                auto p = harness::make();
                set (*p, "ultraButton", ultra ? 1.0f : 0.0f);
                set (*p, "driveKnob", 0.02f);
                set (*p, "drymixKnob", path == 0 ? 100.0f : 0.0f);
                p->prepareToPlay (rate, 512);
                const auto out = harness::process (*p, input, [] (int) { return 512; });
                ASSERT_TRUE (harness::allFinite (out));
                reported[path] = p->getLatencySamples();
                measured[path] = harness::measureDelay (input, out);
            }

            EXPECT_EQ (measured[0], reported[0]) << rate << (ultra ? " Ultra" : "") << ": wet path";
            EXPECT_EQ (measured[1], reported[1]) << rate << (ultra ? " Ultra" : "") << ": dry path";
            std::printf ("%6.0f Hz, Ultra %s: reported %d, measured wet %d, dry %d\n", rate, ultra ? "on " : "off",
                         reported[0], measured[0], measured[1]);
        }
    }
}

TEST (SignalChain, UnpreparedOrReleasedProcessorLeavesTheBufferAlone)
{
    auto p = harness::make();
    juce::MidiBuffer midi;
    const auto reference = sineBlock (2, 256, 44100.0);

    auto block = reference;
    p->processBlock (block, midi);
    EXPECT_EQ (maxAbsDifference (block, reference, 2, 256), 0.0f);

    p->prepareToPlay (44100.0, 256);
    p->releaseResources();
    block = reference;
    p->processBlock (block, midi);
    EXPECT_EQ (maxAbsDifference (block, reference, 2, 256), 0.0f);
    EXPECT_EQ (p->meterLevel.load(), 0.0f);
}

TEST (SignalChain, DryMixZeroGivesTheInputDelayedByOneSample)
{
    auto p = harness::make();
    set (*p, "drymixKnob", 0.0f);
    set (*p, "outtrimKnob", 0.0f);
    p->prepareToPlay (44100.0, 512);

    const int n = 44100; // the dry gain ramps in over 0.1 s
    juce::AudioBuffer<float> input (2, n);
    harness::fillSine (input, 44100.0, 440.0, 0.3f, 0);
    const auto out = harness::render (*p, 44100.0, 512, n, 440.0, 0.3f);

    float worst = 0.0f;
    for (int i = n / 2; i < n; ++i)
        worst = juce::jmax (worst, std::abs (out.getSample (0, i) - input.getSample (0, i - 1)));
    EXPECT_LT (worst, 1e-5f);
}

TEST (SignalChain, MakeupTargetFollowsTubeAndOverDrive)
{
    struct Case { bool t, p1, p2, od; float makeupDb; int pair; };
    const Case cases[] {
        { true,  false, false, false, -2.90815f, 3 },
        { false, true,  false, false, -3.9026f,  4 },
        { false, false, true,  false, -4.32681f, 5 },
        { true,  false, false, true,  8.19947f,  0 },
        { false, true,  false, true,  2.56571f,  1 },
        { false, false, true,  true,  2.21342f,  2 },
        { true,  true,  false, false, -2.90815f, 3 }, // T wins over P1
        { false, true,  true,  true,  2.56571f,  1 }, // P1 wins over P2
        { false, false, false, true,  1.0f,     -1 }, // nothing selected
    };

    for (auto& c : cases)
    {
        auto p = harness::make();
        set (*p, "typeTbutton", c.t);
        set (*p, "typeP1button", c.p1);
        set (*p, "typeP2button", c.p2);
        set (*p, "overDriveButton", c.od);
        p->prepareToPlay (48000.0, 512);
        harness::render (*p, 48000.0, 512, 512 * 20);
        EXPECT_NEAR (p->getMakeupTargetDb(), c.makeupDb, 1e-5f);
        EXPECT_EQ (p->getActivePair(), c.pair);
    }
}

TEST (SignalChain, MonoLayoutProcessesChannelZero)
{
    auto p = harness::make (1);
    ASSERT_EQ (p->getTotalNumOutputChannels(), 1);
    set (*p, "drymixKnob", 100.0f);
    p->prepareToPlay (48000.0, 256);
    const auto out = harness::render (*p, 48000.0, 256, 48000);
    EXPECT_TRUE (harness::allFinite (out));
    EXPECT_GT (out.getRMSLevel (0, 24000, 24000), 0.01f);
    EXPECT_GT (p->meterLevel.load(), 0.0f);
}

TEST (SignalChain, FreshInstanceFadesIn)
{
    auto p = harness::make();
    p->prepareToPlay (48000.0, 128);
    const auto out = harness::render (*p, 48000.0, 128, 48000, 220.0, 0.5f);

    // The first samples are close to silence and the level grows from there.
    EXPECT_LT (out.getMagnitude (0, 0, 32), 0.02f);
    EXPECT_LT (out.getRMSLevel (0, 0, 256), out.getRMSLevel (0, 24000, 24000));
}

TEST (SignalChain, NonFiniteInputIsSilencedForOneBlockAndTheChainRecovers)
{
    for (auto poison : { std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(), 1.0e38f })
    {
        for (bool ultra : { false, true })
        {
            SCOPED_TRACE (juce::String (poison) + (ultra ? " Ultra" : ""));
            auto p = harness::make();
            set (*p, "ultraButton", ultra);
            set (*p, "intrimKnob", 12.0f);
            p->prepareToPlay (44100.0, 256);
            harness::render (*p, 44100.0, 256, 44100);

            juce::MidiBuffer midi;
            auto block = sineBlock (2, 256, 44100.0);
            block.setSample (0, 100, poison);
            block.setSample (1, 7, poison);
            p->processBlock (block, midi);
            EXPECT_TRUE (harness::allFinite (block));

            // The following blocks are finite and carry signal again.
            const auto after = harness::render (*p, 44100.0, 256, 256 * 40);
            EXPECT_TRUE (harness::allFinite (after));
            EXPECT_GT (after.getRMSLevel (0, 256 * 20, 256 * 20), 0.01f);
            EXPECT_TRUE (std::isfinite (p->meterLevel.load()));
        }
    }
}

TEST (SignalChain, LongerBlocksThanPreparedAreProcessedInPreparedPieces)
{
    auto whole = harness::make();
    auto pieces = harness::make();
    whole->prepareToPlay (48000.0, 256);
    pieces->prepareToPlay (48000.0, 256);

    juce::MidiBuffer midi;
    auto big = sineBlock (2, 1000, 48000.0);
    whole->processBlock (big, midi);

    juce::AudioBuffer<float> joined (2, 1000);
    for (int start = 0; start < 1000; start += 256)
    {
        const auto n = juce::jmin (256, 1000 - start);
        auto piece = sineBlock (2, 1000, 48000.0);
        juce::AudioBuffer<float> part (2, n);
        for (int ch = 0; ch < 2; ++ch)
            part.copyFrom (ch, 0, piece, ch, start, n);
        pieces->processBlock (part, midi);
        for (int ch = 0; ch < 2; ++ch)
            joined.copyFrom (ch, start, part, ch, 0, n);
    }

    EXPECT_EQ (maxAbsDifference (big, joined, 2, 1000), 0.0f);
}

TEST (SignalChain, MoreChannelsThanPreparedAreLeftAlone)
{
    auto p = harness::make();
    p->prepareToPlay (44100.0, 128);
    juce::MidiBuffer midi;
    auto block = sineBlock (4, 128, 44100.0);
    const auto reference = block;
    p->processBlock (block, midi); // must stay inside the prepared buffers (ASan watches)
    for (int ch = 2; ch < 4; ++ch)
        for (int i = 0; i < 128; ++i)
            ASSERT_EQ (block.getSample (ch, i), reference.getSample (ch, i));
}

TEST (SignalChain, OddBlockSizesAndRepeatedPreparation)
{
    auto p = harness::make();
    for (auto [rate, block] : std::vector<std::pair<double, int>> { { 44100.0, 1 }, { 48000.0, 7 }, { 96000.0, 4096 }, { 22050.0, 513 }, { 192000.0, 64 } })
    {
        p->prepareToPlay (rate, block);
        p->prepareToPlay (rate, block); // again, without a release: the pre-roll runs through the chain
        const auto out = harness::render (*p, rate, block, (int) rate / 4);
        EXPECT_TRUE (harness::allFinite (out)) << rate << " / " << block;
    }
    p->prepareToPlay (44100.0, 0); // a host bug: must not hang
    p->releaseResources();
}

// Both bypasses, the host's and the Power Switch, pass the input untouched but in time with the
// reported latency, from the first bypassed sample on (engaged in the middle of playback).
TEST (SignalChain, BypassesPassTheInputBitExactlyDelayedByTheReportedLatency)
{
    for (auto rate : { 44100.0, 48000.0, 96000.0 })
    {
        for (bool ultra : { false, true })
        {
            for (bool hostBypass : { false, true })
            {
                SCOPED_TRACE (juce::String (rate) + (ultra ? " Ultra" : "") + (hostBypass ? ", host bypass" : ", Power Switch"));
                auto p = harness::make();
                set (*p, "ultraButton", ultra ? 1.0f : 0.0f);
                p->prepareToPlay (rate, 100);
                const auto latency = p->getLatencySamples();

                const auto input = harness::sine (2, 3000, rate, 440.0, 0.3f);
                juce::MidiBuffer midi;
                juce::AudioBuffer<float> output (2, 3000), block (2, 100);
                for (int start = 0; start < 3000; start += 100)
                {
                    const bool bypassed = start >= 1000;
                    for (int ch = 0; ch < 2; ++ch)
                        block.copyFrom (ch, 0, input, ch, start, 100);
                    set (*p, "powerButton", bypassed && ! hostBypass ? 1.0f : 0.0f);
                    if (bypassed && hostBypass)
                        p->processBlockBypassed (block, midi);
                    else
                        p->processBlock (block, midi);
                    for (int ch = 0; ch < 2; ++ch)
                        output.copyFrom (ch, start, block, ch, 0, 100);
                }

                for (int ch = 0; ch < 2; ++ch)
                    for (int i = 1000; i < 3000; ++i)
                        ASSERT_EQ (output.getSample (ch, i), input.getSample (ch, i - latency)) << "channel " << ch << ", sample " << i;
            }
        }
    }
}

// What a host hears must not depend on how it slices the audio: a fresh instance in blocks of 1, 7,
// 64, 4096, 8192 and of varying size sounds exactly like one in blocks of 512, from the first
// sample, through its fade-in and through a tube change (which then also takes the same time).
TEST (SignalChain, OutputDoesNotDependOnTheHostBlockSize)
{
    constexpr double rate = 48000.0;
    constexpr int changeAt = 7 * 8192;              // a block boundary for every fixed size below
    const int length = changeAt + (int) rate / 2;
    const auto input = harness::sine (2, length, rate, 220.0, 0.25f);

    struct Case { const char* name; int prepared; std::function<int (int)> blocks; };
    const Case cases[] {
        { "512", 512, [] (int) { return 512; } },
        { "1", 1, [] (int) { return 1; } },
        { "7", 7, [] (int) { return 7; } },
        { "64", 64, [] (int) { return 64; } },
        { "4096", 4096, [] (int) { return 4096; } },
        { "8192", 8192, [] (int) { return 8192; } },
        { "varying", 4096, [r = juce::Random (7)] (int pos) mutable
          {
              const auto n = 1 + r.nextInt (4096);
              return pos < changeAt ? juce::jmin (n, changeAt - pos) : n;
          } },
    };

    juce::AudioBuffer<float> reference;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto p = harness::make();
        p->prepareToPlay (rate, c.prepared);
        const auto out = harness::process (*p, input, c.blocks, [&] (int pos)
        {
            if (pos == changeAt)
            {
                set (*p, "typeTbutton", 0.0f);
                set (*p, "typeP2button", 1.0f);
            }
        });
        EXPECT_TRUE (harness::allFinite (out));

        if (reference.getNumSamples() == 0)
        {
            reference = out;

            // A fresh instance is at its steady level within 0.3 s; the change is over within
            // the nine steps of its sequence (the reference's timing, which every case shares).
            const auto window = (int) rate / 20;
            const auto steady = out.getRMSLevel (0, changeAt - window, window);
            EXPECT_NEAR (juce::Decibels::gainToDecibels (out.getRMSLevel (0, (int) (0.3 * rate) - window, window) / steady), 0.0f, 0.1f);
            EXPECT_EQ (p->getSwitchState(), 0);
            continue;
        }
        const auto difference = harness::differenceDb (out, reference);
        EXPECT_LT (difference, -100.0f);
        std::printf ("blocks of %s: largest difference from 512 %.1f dB\n", c.name, difference);
    }
}

// Each channel of a stereo instance sounds exactly like a mono instance fed that channel alone:
// the left and right networks (run together in one pass) never leak into each other, through a
// tube change and its warm-up, at the host rate and oversampled.
TEST (SignalChain, StereoChannelsMatchMonoInstancesBitForBit)
{
    struct Case { double rate; bool ultra; };
    for (const auto& c : { Case { 44100.0, false }, Case { 44100.0, true }, Case { 48000.0, false } })
    {
        SCOPED_TRACE (juce::String (c.rate) + (c.ultra ? " Ultra" : ""));
        const int length = (int) c.rate;
        const int changeAt = length / 3;

        // Different material per channel: a low sine left, a louder higher one right.
        juce::AudioBuffer<float> input (2, length);
        const auto left = harness::sine (1, length, c.rate, 110.0, 0.4f), right = harness::sine (1, length, c.rate, 347.0, 0.7f);
        input.copyFrom (0, 0, left, 0, 0, length);
        input.copyFrom (1, 0, right, 0, 0, length);

        const auto run = [&] (int channels, const juce::AudioBuffer<float>& in)
        {
            auto p = harness::make (channels);
            set (*p, "ultraButton", c.ultra);
            p->prepareToPlay (c.rate, 256);
            return harness::process (*p, in, [] (int) { return 256; }, [&] (int pos)
            {
                if (pos == changeAt - changeAt % 256)
                {
                    set (*p, "typeTbutton", 0.0f);
                    set (*p, "typeP1button", 1.0f);
                }
            });
        };

        const auto stereo = run (2, input);
        for (int ch = 0; ch < 2; ++ch)
        {
            const auto mono = run (1, ch == 0 ? left : right);
            EXPECT_EQ (std::memcmp (stereo.getReadPointer (ch), mono.getReadPointer (0), sizeof (float) * (size_t) length), 0)
                << "channel " << ch;
        }
    }
}
