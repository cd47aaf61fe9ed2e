// The de-click sequence of a model change, block by block, and its audible result.

#include "ProcessorHarness.h"
#include "../model/ModelTestSupport.h"

#include "engine/ModelSwitcher.h"
#include "engine/RatePlan.h"
#include "model/ModelLoader.h"
#include "engine/SwitchSequence.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

using harness::set;

namespace
{
    // Brings a prepared processor to the idle state (sequence finished).
    void settle (GuipluginAudioProcessor& p, double rate, int blockSize)
    {
        harness::render (p, rate, blockSize, blockSize * 40);
        ASSERT_EQ (p.getSwitchState(), 0);
        ASSERT_FALSE (p.isCrossfading());
        ASSERT_FLOAT_EQ (p.getSwitchGain(), 1.0f);
    }

    struct BlockRecord { int stateBefore; float gainAfter; bool crossfading; int activePair; };

    std::vector<BlockRecord> runBlocks (GuipluginAudioProcessor& p, double rate, int blockSize, int count,
                                        const std::function<void (int)>& beforeBlock)
    {
        std::vector<BlockRecord> records;
        juce::AudioBuffer<float> block (2, blockSize);
        juce::MidiBuffer midi;
        for (int k = 0; k < count; ++k)
        {
            harness::fillSine (block, rate, 220.0, 0.25f, (int64_t) k * blockSize);
            if (beforeBlock)
                beforeBlock (k);
            const auto before = p.getSwitchState();
            p.processBlock (block, midi);
            records.push_back ({ before, p.getSwitchGain(), p.isCrossfading(), p.getActivePair() });
        }
        return records;
    }
}

// The sequence runs on a fixed step of samples: whatever the host's block size, the gain reaches
// the nominal value of each step at the same sample, and the networks are exchanged at the same one.
TEST (ModelSwitch, SequenceReachesTheNominalGainsAtFixedSteps)
{
    const float nominal[] { 0.25f, 0.0669873f, 0.0f, 0.0669873f, 0.25f, 0.5f, 0.75f, 1.0f };

    for (int blockSize : { 64, 512, 1024 })
    {
        SCOPED_TRACE (blockSize);
        auto p = harness::make();
        set (*p, "overDriveButton", 0.0f);
        p->prepareToPlay (48000.0, blockSize);
        settle (*p, 48000.0, blockSize);
        ASSERT_EQ (p->getActivePair(), 3);
        const auto step = p->getSwitchStepLength();
        ASSERT_EQ (step, 512);

        // T -> P1 without OverDrive: pending pair 4. A glide of one step, then the eight steps.
        const auto records = runBlocks (*p, 48000.0, blockSize, 12 * step / blockSize, [&] (int k)
        {
            if (k == 0)
            {
                set (*p, "typeTbutton", 0.0f);
                set (*p, "typeP1button", 1.0f);
            }
        });
        EXPECT_EQ (p->getPendingPair(), 4);

        for (size_t k = 0; k < records.size(); ++k)
        {
            const auto done = (int) (k + 1) * blockSize;
            if (done % step != 0 || done <= step || done > 9 * step)
                continue;
            const auto stepsDone = done / step - 1;
            EXPECT_NEAR (records[k].gainAfter, nominal[stepsDone - 1], 1e-6f) << "after " << done << " samples";
            // The old pair plays up to the silent point, the new one from then on.
            EXPECT_EQ (records[k].activePair, stepsDone < 3 ? 3 : 4) << "after " << done << " samples";
        }
        EXPECT_EQ (records.back().stateBefore, 0);
        EXPECT_NEAR (p->getMakeupTargetDb(), -3.9026f, 1e-5f); // P1's compensation once P1 plays
    }
}

TEST (ModelSwitch, AChangeMidSequenceRestartsAtEight)
{
    auto p = harness::make();
    p->prepareToPlay (48000.0, 512);
    settle (*p, 48000.0, 512);

    std::vector<int> states;
    runBlocks (*p, 48000.0, 512, 7, [&] (int k)
    {
        if (k == 0) set (*p, "typeP2button", 1.0f), set (*p, "typeTbutton", 0.0f);
        if (k == 6) set (*p, "typeP1button", 1.0f); // the sequence is at 3 here
        states.push_back (p->getSwitchState());
    });
    EXPECT_EQ (states[6], 3);
    EXPECT_EQ (p->getSwitchState(), 8); // the change block glides back to full; the countdown restarts at 8
    EXPECT_EQ (p->getPendingPair(), 1);  // P1 + OverDrive (P1 wins over P2)
}

// Toggling Ultra runs the sequence with the same pair of networks; the new latency (and with it the
// oversampling path, band limit and dry delay) takes over exactly at the silent point, and the
// host is told then. At 44.1 kHz the network moves between 44.1 and 88.2 kHz, and the pair's
// variant trained nearest that rate takes over at the same point.
TEST (ModelSwitch, UltraToggleChangesThePathAndTheLatencyAtTheSilentPoint)
{
    for (double rate : { 44100.0, 48000.0 })
    {
        SCOPED_TRACE (rate);
        auto p = harness::make();
        p->prepareToPlay (rate, 64);
        settle (*p, rate, 64);
        const auto pair = p->getActivePair();

        for (float ultra : { 1.0f, 0.0f })
        {
            const auto before = p->getLatencySamples();
            const auto trainingRateBefore = p->getActiveTrainingRate();
            int changedAfter = -1, networkChangedAfter = -1;
            float gainAtChange = -1.0f;
            int stateAtChange = -1;
            runBlocks (*p, rate, 64, 10 * 512 / 64, [&] (int k)
            {
                if (k == 0)
                    set (*p, "ultraButton", ultra);
                else if (changedAfter < 0 && p->getLatencySamples() != before)
                {
                    changedAfter = k;
                    gainAtChange = p->getSwitchGain();
                    stateAtChange = p->getSwitchState();
                }
                if (k > 0 && networkChangedAfter < 0 && p->getActiveTrainingRate() != trainingRateBefore)
                    networkChangedAfter = k;
            });
            EXPECT_EQ (p->getActivePair(), pair);
            EXPECT_EQ (p->getRatePlan().ultra, ultra != 0.0f);
            EXPECT_EQ (p->getActiveRunRate(), RatePlan::networkRateFor (rate, ultra != 0.0f));
            if (rate == 44100.0)
            {
                EXPECT_NE (before, p->getLatencySamples()); // the network moves between 44.1 and 88.2 kHz
                EXPECT_EQ (p->getActiveTrainingRate(), ultra != 0.0f ? 96000.0 : 44100.0);
                EXPECT_EQ (networkChangedAfter, changedAfter);
            }
            else
            {
                EXPECT_EQ (p->getActiveTrainingRate(), 96000.0);
            }
            if (before != p->getLatencySamples())
            {
                EXPECT_EQ (changedAfter, 4 * 512 / 64); // glide + steps 8, 7, 6
                EXPECT_EQ (gainAtChange, 0.0f);
                EXPECT_EQ (stateAtChange, 5);
            }
        }
    }
}

// A pair takes one network per training rate, up to two; the nearer by ratio plays (a tie goes to
// the higher rate), and one whose file gives no rate only when it is the pair's only network.
TEST (ModelSwitch, EachPairTakesOneNetworkPerTrainingRate)
{
    const auto file = [] (double rate)
    {
        auto m = model_test::modelJson (1);
        m["model_data"]["level_db"] = 0.0;
        if (rate > 0.0)
            m["model_data"]["sample_rate"] = rate;
        return model_test::blockOf (m.dump());
    };
    const auto refused = [] (const std::function<void()>& load, const char* message)
    {
        try { load(); ADD_FAILURE() << "accepted"; }
        catch (const ModelLoadError& e) { EXPECT_THAT (e.what(), ::testing::HasSubstr (message)); }
    };

    auto switcher = std::make_unique<ModelSwitcher>();
    switcher->loadPair (0, file (96000.0));
    refused ([&] { switcher->loadPair (0, file (96000.0)); }, "model_data/sample_rate");
    switcher->loadPair (0, file (44100.0));
    refused ([&] { switcher->loadPair (0, file (48000.0)); }, "already has 2 networks");
    switcher->loadPair (1, file (0.0));
    switcher->loadPair (1, file (44100.0));
    switcher->loadPair (2, file (0.0));

    const std::pair<double, int> pair0[] { { 22050.0, 1 }, { 44100.0, 1 }, { 64000.0, 1 }, { std::sqrt (44100.0 * 96000.0), 0 },
                                           { 88200.0, 0 }, { 96000.0, 0 }, { 192000.0, 0 } };
    for (const auto& [rate, variant] : pair0)
        EXPECT_EQ (switcher->variantFor (0, rate), variant) << rate;
    for (const double rate : { 22050.0, 96000.0, 192000.0 })
    {
        EXPECT_EQ (switcher->variantFor (1, rate), 1) << rate;
        EXPECT_EQ (switcher->variantFor (2, rate), 0) << rate;
    }
}

// Each pair has a network trained at 44.1 kHz and one trained at 96 kHz; the one nearer the rate
// the network runs at plays, at that rate, whichever way the processor got there.
TEST (ModelSwitch, TheNetworkTrainedNearestTheNetworkRatePlays)
{
    struct Case { double rate; bool ultra; double networkRate; double trainingRate; };
    const Case cases[] = {
        { 22050.0, true, 44100.0, 44100.0 },   { 32000.0, true, 64000.0, 44100.0 },
        { 44100.0, false, 44100.0, 44100.0 },  { 44100.0, true, 88200.0, 96000.0 },
        { 48000.0, false, 96000.0, 96000.0 },  { 96000.0, true, 96000.0, 96000.0 },
        { 192000.0, false, 192000.0, 96000.0 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.rate) + (c.ultra ? " Hz, Ultra" : " Hz"));
        ASSERT_EQ (RatePlan::networkRateFor (c.rate, c.ultra), c.networkRate);

        // Prepared with the setting, and set after preparation (then the first block takes it).
        for (const bool beforePreparation : { true, false })
        {
            auto p = harness::make();
            set (*p, "overDriveButton", 0.0f);
            if (beforePreparation)
                set (*p, "ultraButton", c.ultra ? 1.0f : 0.0f);
            p->prepareToPlay (c.rate, 512);
            if (! beforePreparation)
                set (*p, "ultraButton", c.ultra ? 1.0f : 0.0f);
            harness::render (*p, c.rate, 512, 512 * 4);
            EXPECT_EQ (p->getActiveTrainingRate(), c.trainingRate);
            EXPECT_EQ (p->getActiveRunRate(), c.networkRate);
            EXPECT_EQ (p->getActivePair(), 3);
        }
    }
}

TEST (ModelSwitch, AllTypesOffKeepsTheOldPairPlaying)
{
    auto p = harness::make();
    p->prepareToPlay (48000.0, 512);
    settle (*p, 48000.0, 512);
    const auto pair = p->getActivePair();

    const auto makeup = p->getMakeupTargetDb();
    runBlocks (*p, 48000.0, 512, 12, [&] (int k) { if (k == 0) set (*p, "typeTbutton", 0.0f); });
    EXPECT_EQ (p->getActivePair(), pair);
    EXPECT_EQ (p->getSwitchState(), 0);
    EXPECT_FLOAT_EQ (p->getSwitchGain(), 1.0f);
    EXPECT_EQ (p->getMakeupTargetDb(), makeup); // the playing network keeps its level compensation
}

TEST (ModelSwitch, BypassedBlocksDoNotAdvanceTheSequence)
{
    auto p = harness::make();
    p->prepareToPlay (48000.0, 512);
    settle (*p, 48000.0, 512);
    runBlocks (*p, 48000.0, 512, 3, [&] (int k) { if (k == 0) set (*p, "overDriveButton", 0.0f); });
    const auto state = p->getSwitchState();
    runBlocks (*p, 48000.0, 512, 5, [&] (int k) { if (k == 0) set (*p, "powerButton", 1.0f); });
    EXPECT_EQ (p->getSwitchState(), state);
}

// A 220 Hz sine at -12 dBFS, Drive 0.5, through tube, OverDrive and Ultra changes, at three rates
// and three host block sizes. Around every change no sample-to-sample step may exceed the largest
// step of the steady output before or after it, and the energy above 10 kHz stays within twice its
// steady level: no click, no zig-zag, however the host slices the audio.
TEST (ModelSwitch, SwitchingIsClickFree)
{
    const float amplitude = juce::Decibels::decibelsToGain (-12.0f);

    struct Setting { const char* type; bool od, ultra; };
    const Setting sequence[] { { "typeTbutton", true, false }, { "typeTbutton", true, true }, { "typeP1button", true, true },
                               { "typeP1button", false, true }, { "typeP1button", false, false }, { "typeP2button", true, false },
                               { "typeTbutton", false, true }, { "typeTbutton", false, false } };

    auto apply = [] (GuipluginAudioProcessor& p, const Setting& t)
    {
        for (auto* id : { "typeTbutton", "typeP1button", "typeP2button" })
            set (p, id, juce::String (id) == t.type ? 1.0f : 0.0f);
        set (p, "overDriveButton", t.od ? 1.0f : 0.0f);
        set (p, "ultraButton", t.ultra ? 1.0f : 0.0f);
        set (p, "driveKnob", 0.5f);
    };

    auto maxStep = [] (const juce::AudioBuffer<float>& b, int from, int to)
    {
        float m = 0.0f;
        for (int i = juce::jmax (1, from); i < to; ++i)
            m = juce::jmax (m, std::abs (b.getSample (0, i) - b.getSample (0, i - 1)));
        return m;
    };

    // The part of channel 0 above 10 kHz, by FFT.
    auto above10k = [] (const juce::AudioBuffer<float>& b, double rate)
    {
        int order = 1;
        while ((1 << order) < b.getNumSamples()) ++order;
        juce::dsp::FFT fft (order);
        std::vector<float> data ((size_t) (2 << order), 0.0f);
        std::copy (b.getReadPointer (0), b.getReadPointer (0) + b.getNumSamples(), data.begin());
        fft.performRealOnlyForwardTransform (data.data());
        const auto bins = 1 << order;
        for (int k = 0; k <= bins / 2; ++k)
            if ((double) k * rate / bins < 10000.0)
                data[(size_t) (2 * k)] = data[(size_t) (2 * k + 1)] = 0.0f;
        fft.performRealOnlyInverseTransform (data.data());
        data.resize ((size_t) b.getNumSamples());
        return data;
    };
    auto energy = [] (const std::vector<float>& h, int from, int to)
    {
        double e = 0.0;
        for (int i = from; i < to; ++i)
            e += (double) h[(size_t) i] * h[(size_t) i];
        return e / juce::jmax (1, to - from);
    };

    // The networks' steady output above 10 kHz is 115-125 dB below full scale here; a change may
    // not raise it past twice that or past the noise floor of a 16-bit file (-101 dBFS), whichever
    // is higher: below that nothing is audible or survives a bounce.
    const double noiseFloor = 1.0 / (12.0 * 32768.0 * 32768.0);
    double worstAbove10k = 0.0;

    for (double rate : { 44100.0, 48000.0, 96000.0 })
    {
        const auto segment = (int) (0.3 * rate);
        const auto settled = (int) (0.2 * rate);     // a change is over after ~0.1 s

        // The steady output of every setting on its own.
        std::vector<float> steadyStep;
        for (const auto& t : sequence)
        {
            auto p = harness::make();
            apply (*p, t);
            p->prepareToPlay (rate, 512);
            const auto out = harness::render (*p, rate, 512, segment, 220.0, amplitude);
            steadyStep.push_back (maxStep (out, settled, segment));
        }

        for (int blockSize : { 64, 512, 4096 })
        {
            auto p = harness::make();
            apply (*p, sequence[0]);
            p->prepareToPlay (rate, blockSize);
            const auto total = segment * (int) std::size (sequence);
            int next = 1;
            std::vector<int> changes;
            const auto out = harness::process (*p, harness::sine (2, total, rate, 220.0, amplitude),
                                               [blockSize] (int) { return blockSize; }, [&] (int pos)
            {
                if (next < (int) std::size (sequence) && pos >= next * segment)
                {
                    apply (*p, sequence[next++]);
                    changes.push_back (pos);
                }
            });
            ASSERT_EQ (changes.size(), std::size (sequence) - 1);
            const auto high = above10k (out, rate);

            for (size_t s = 0; s < changes.size(); ++s)
            {
                SCOPED_TRACE (juce::String (rate) + " Hz, blocks of " + juce::String (blockSize) + ", change " + juce::String ((int) s + 1));
                const auto from = changes[s];
                const auto to = s + 1 < changes.size() ? changes[s + 1] : total;
                const auto stepLimit = juce::jmax (steadyStep[s], steadyStep[s + 1]);
                const auto step = maxStep (out, from, from + settled);
                EXPECT_LE (step, stepLimit * 1.05f);

                const auto steadyEnergy = juce::jmax (energy (high, from - settled / 2, from), energy (high, to - settled / 2, to));
                double worst = 0.0;
                const auto window = (int) (0.01 * rate);
                for (int w = from; w + window <= from + settled; w += window / 2)
                    worst = juce::jmax (worst, energy (high, w, w + window));
                EXPECT_LE (worst, 2.0 * juce::jmax (steadyEnergy, noiseFloor));
                worstAbove10k = juce::jmax (worstAbove10k, worst);
                if (blockSize == 512)
                    std::printf ("%.0f Hz, change %zu: largest step %.3f of the steady one, energy above 10 kHz %.2f of steady\n",
                                 rate, s + 1, step / stepLimit, worst / steadyEnergy);
            }
        }
    }
    std::printf ("largest energy above 10 kHz in a 10 ms window around a change: %.1f dBFS\n", 10.0 * std::log10 (worstAbove10k));
}
