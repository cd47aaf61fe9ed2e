#pragma once

#include "engine/ModelSelection.h"
#include "engine/SwitchSequence.h"
#include "model/RT_LSTM.h"

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_dsp/juce_dsp.h>

#include <array>
#include <atomic>

// The bank of tube networks (six pairs, left and right, each in up to two variants trained at
// different rates), which pair plays, and how a change of pair is carried out on the audio thread
// without a click: the switch sequence, the warm-up of the incoming pair at the silent point, and
// the level compensation that goes with the pair playing.
//
// Of a pair's variants, the one trained nearest the rate the network runs at plays (by ratio; a tie
// goes to the higher training rate), and it runs its fixed filters at that rate. The network rate
// follows the host rate and Ultra (RatePlan::networkRateFor), so an Ultra toggle may exchange the
// variant, at the silent point like any other change of network.
//
// The switcher only decides *when*; the processor changes the rest of the signal path (filters,
// oversampling path, latency) on the events advance() returns.
class ModelSwitcher
{
public:
    struct Switches
    {
        bool typeT = false, typeP1 = false, typeP2 = false, overDrive = false, ultra = false;

        bool operator== (const Switches& o) const noexcept
        {
            return typeT == o.typeT && typeP1 == o.typeP1 && typeP2 == o.typeP2 && overDrive == o.overDrive && ultra == o.ultra;
        }
        bool operator!= (const Switches& o) const noexcept { return ! (*this == o); }
    };

    static constexpr int maxVariants = 2;

    // Adds a variant of pair `pair` from a JSON model, both channels; throws ModelLoadError on a
    // damaged model, one that does not give its level, a training rate the pair already has, or
    // more than maxVariants files.
    void loadPair (int pair, const juce::MemoryBlock& json);

    // The variant of `pair` that plays when the network runs at `networkRate`.
    int variantFor (int pair, double networkRate) const noexcept;

    // Preparation (allocates): the warm-up buffer and the step length for the rate.
    void prepare (double sampleRate);

    // Preparation: picks the pair for the switches at once, resets it and takes the switches as
    // seen, so that the first block has nothing to switch.
    void selectNow (const Switches&) noexcept;

    // After preparation the output fades in from silence.
    void startFadeIn() noexcept { sequence.startFadeIn(); }

    void resetModels() noexcept;

    // Once per block: starts the sequence when a switch changed (or when the rate plan must change
    // with it). Returns true when it did.
    bool checkModelChange (const Switches&, bool planChanges) noexcept;

    // Runs the playing pair over the first two channels of the block, in place.
    void process (juce::dsp::AudioBlock<float>& block, float drive, bool ultra) noexcept;

    // The level compensation for the pair playing; `jump` when it must take effect at once (the
    // pair just changed at the silent point).
    struct Makeup { float targetDb; bool jump; };
    Makeup makeup() noexcept;

    // The sequence's envelope over the next n samples, where the chain is cut, and what happens
    // at a phase end (exchange() is the caller's to call on Event::exchange).
    SwitchSequence::Ramp ramp (int n) const noexcept { return sequence.ramp (n); }
    SwitchSequence::Ramp progress (int n) const noexcept { return sequence.progress (n); }
    int samplesLeftInPhase() const noexcept { return sequence.samplesLeftInPhase(); }
    SwitchSequence::Event advance (int n) noexcept { return sequence.advance (n); }
    bool isSwitching() const noexcept { return sequence.isRunning(); }

    // The silent point: warms the incoming pair up and makes it the playing one. Returns true when
    // a pair was exchanged.
    bool exchange (double sampleRate, float drive) noexcept;

    int getSwitchState() const noexcept { return sequence.getSwitchState(); }
    float getSwitchGain() const noexcept { return sequence.getSwitchGain(); }
    int getStepLength() const noexcept { return sequence.getStepLength(); }
    bool isCrossfading() const noexcept { return sequence.isCrossfading(); }
    bool isModelReady() const noexcept { return modelReady; }
    int getActivePair() const noexcept { return pairIndexOf (activeLeft); }
    int getPendingPair() const noexcept { return pairIndexOf (pendingLeft); }
    float getMakeupTargetDb() const noexcept { return makeupTargetDb; }
    // The training rate of the network playing (0 when none plays or its file gives no rate).
    double getActiveTrainingRate() const noexcept { return activeLeft != nullptr ? activeLeft->training_rate : 0.0; }
    double getActiveRunRate() const noexcept { return activeLeft != nullptr ? activeLeft->runRate() : 0.0; }

private:
    struct alignas (64) ModelPair
    {
        RT_LSTM left, right;
        bool sameWeights = false; // both channels may run in one lockstep pass
    };

    struct PairVariants
    {
        std::array<ModelPair, maxVariants> variants;
        int count = 0;
    };

    // Makes the variant of `pair` for the network rate of `ultra` the pending one.
    void choosePending (int pair, bool ultra) noexcept;
    static float makeupDbFor (const RT_LSTM*) noexcept;
    int pairIndexOf (const RT_LSTM*) const noexcept;
    void runPair (RT_LSTM& left, RT_LSTM& right, bool lockstep, float* const (&channels)[2], int numSamples, float drive) noexcept;

    std::array<PairVariants, ModelSelection::numPairs> modelBank;
    double hostRate = 44100.0;
    double pendingRunRate = 0.0;             // what the pending pair runs at once it plays
    RT_LSTM* activeLeft = nullptr;
    RT_LSTM* activeRight = nullptr;
    RT_LSTM* pendingLeft = nullptr;
    RT_LSTM* pendingRight = nullptr;
    bool conditioned = false;
    bool activeSameWeights = false, pendingSameWeights = false;
    bool modelReady = false;
    SwitchSequence sequence;
    juce::AudioBuffer<float> warmupBuffer;
    std::atomic<bool> selectionDirty { false };
    bool lastTypeT = false, lastTypeP1 = false, lastTypeP2 = false, lastOverDrive = false, lastUltra = false;

    float makeupTargetDb = 0.0f;
    const RT_LSTM* makeupSource = nullptr;   // the network whose level compensation is applied

    JUCE_LEAK_DETECTOR (ModelSwitcher)
};
