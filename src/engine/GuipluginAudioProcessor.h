#pragma once

#include "engine/BypassDelay.h"
#include "engine/HalfBandOversampler.h"
#include "engine/LevelMeter.h"
#include "engine/ModelSwitcher.h"
#include "engine/Parameters.h"
#include "engine/RatePlan.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_dsp/juce_dsp.h>

#include <array>
#include <atomic>
#include <memory>

class ProcessorPresetManager;

// The plug-in's audio processor: parameters and state, and the signal chain
//   in -> trim -> drive -> [2x] tube network [/2] -> DC blocker -> band limit -> switch fades
//      -> High Pass -> Low Pass -> mix/output/make-up (+ delayed dry) -> output trim -> out.
// It reads the parameters once per block and hands plain values to its units: the model switcher
// (networks, switch sequence, make-up), the rate plan (where the network runs, band limit, dry
// delay, latency), the level meter and the bypass delay.
class GuipluginAudioProcessor : public juce::AudioProcessor,
                                public juce::ValueTree::Listener
{
    LevelMeter meter;

public:
    GuipluginAudioProcessor();
    ~GuipluginAudioProcessor() override;

    const juce::String getName() const override;

    void prepareToPlay (double sampleRate, int samplesPerBlock) override;
    void releaseResources() override;
    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override;
    void processBlockBypassed (juce::AudioBuffer<float>&, juce::MidiBuffer&) override;
    using juce::AudioProcessor::processBlock;
    using juce::AudioProcessor::processBlockBypassed;

    double getTailLengthSeconds() const override { return 0.0; }
    bool acceptsMidi() const override { return false; }
    bool producesMidi() const override { return false; }
    bool isMidiEffect() const override { return false; }

    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override { return true; }

    // Presets are files (see ProcessorPresetManager), not host programs.
    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram (int) override {}
    const juce::String getProgramName (int) override { return {}; }
    void changeProgramName (int, const juce::String&) override {}

    void getStateInformation (juce::MemoryBlock& destData) override;
    void setStateInformation (const void* data, int sizeInBytes) override;

    /** Restores a saved state (a host chunk, or preset bytes with expectedType set to the state's
        own type), checking the bytes once; false, with nothing changed, when they are refused. */
    bool restoreState (const void* data, size_t numBytes, const juce::Identifier& expectedType = {});

    bool isBusesLayoutSupported (const BusesLayout& layouts) const override;

    void valueTreePropertyChanged (juce::ValueTree&, const juce::Identifier&) override {}

    static juce::AudioProcessorValueTreeState::ParameterLayout generateLayout();

    /** Where the audio thread reads the parameters: one atomic plain value per entry of
        Parameters::all, in that order. The value-tree state's own by default; a format binding
        that takes the values from host ports hands in its own (and keeps them in step with the
        parameters). Call while no audio runs. */
    void readParameterValuesFrom (const std::array<std::atomic<float>*, Parameters::all.size()>& values) noexcept;

    // Root properties of the state tree, next to the parameters.
    static inline const juce::Identifier currentPresetProperty { "Current_Selected_Preset" };
    static inline const juce::Identifier presetModifiedProperty { "Preset_Has_Been_Modified" };

    std::unique_ptr<juce::AudioProcessorValueTreeState> treeState;
    std::unique_ptr<ProcessorPresetManager> presetManager;

    // Written by the audio thread, read by the editor's tube glow.
    std::atomic<float>& meterLevel = meter.meterLevel;
    std::atomic<float>& lastEnvelope = meter.lastEnvelope;

    //==============================================================================
    // Read-only views for the renderer, the benchmarks and the tests.
    int getOversamplingFactor() const noexcept { return oversamplingFactor; }
    const RatePlan& getRatePlan() const noexcept { return plan; }
    int getDryDelaySamples() const noexcept { return plan.dryDelaySamples; }
    float getBandLimitFrequency() const noexcept { return plan.bandLimitHz; }
    int getSwitchState() const noexcept { return switcher.getSwitchState(); }
    float getSwitchGain() const noexcept { return switcher.getSwitchGain(); }
    int getSwitchStepLength() const noexcept { return switcher.getStepLength(); }
    bool isCrossfading() const noexcept { return switcher.isCrossfading(); }
    bool isPrepared() const noexcept { return prepared; }
    bool isModelReady() const noexcept { return switcher.isModelReady(); }
    int getActivePair() const noexcept { return switcher.getActivePair(); }
    int getPendingPair() const noexcept { return switcher.getPendingPair(); }
    float getMakeupTargetDb() const noexcept { return switcher.getMakeupTargetDb(); }
    // The playing network's training rate and the rate it runs at (its fixed filters' rate).
    double getActiveTrainingRate() const noexcept { return switcher.getActiveTrainingRate(); }
    double getActiveRunRate() const noexcept { return switcher.getActiveRunRate(); }

private:
    // Every parameter, read once per host block.
    struct BlockValues
    {
        float drive, output, inTrimDb, outTrimDb, dryMix, lowPassHz, highPassHz;
        bool power;
        ModelSwitcher::Switches switches;
    };

    // A second-order filter per channel over one shared set of coefficients (transposed direct
    // form II, JUCE's arithmetic), run sample by sample. (JUCE's block version snaps tiny states
    // to zero at every block end, which would make the output depend on how the host slices the
    // audio; denormals are flushed for the whole block anyway.)
    struct StereoIIR
    {
        juce::dsp::IIR::Coefficients<float>::Ptr state { new juce::dsp::IIR::Coefficients<float> (1.0f, 0.0f, 1.0f, 0.0f, 0.0f, 0.0f) };
        std::array<std::array<float, 2>, 2> memory {};

        void reset() noexcept { memory = {}; }

        void process (juce::AudioBuffer<float>& buffer, int numChannels, int numSamples) noexcept
        {
            const auto* c = state->getRawCoefficients();
            jassert (state->getFilterOrder() == 2);
            const auto b0 = c[0], b1 = c[1], b2 = c[2], a1 = c[3], a2 = c[4];

            for (int ch = 0; ch < juce::jmin (numChannels, 2); ++ch)
            {
                auto* d = buffer.getWritePointer (ch);
                auto s1 = memory[(size_t) ch][0], s2 = memory[(size_t) ch][1];
                for (int i = 0; i < numSamples; ++i)
                {
                    const auto x = d[i];
                    const auto y = (b0 * x) + s1;
                    s1 = (b1 * x) - (a1 * y) + s2;
                    s2 = (b2 * x) - (a2 * y);
                    d[i] = y;
                }
                memory[(size_t) ch] = { s1, s2 };
            }
        }
    };

    // The stages of the chain, in signal order.
    void processChunk (juce::AudioBuffer<float>& buffer, const BlockValues&) noexcept;
    void setTargets (const BlockValues&) noexcept;
    void runNetworks (juce::AudioBuffer<float>& buffer, juce::dsp::AudioBlock<float>& block, juce::dsp::AudioBlock<float>& dryBlock, float drive) noexcept;
    void applyUserFilters (juce::AudioBuffer<float>& buffer, int numChannels, int numSamples) noexcept;
    void finishSwitchStep (int numSamples, float drive) noexcept;

    void applyPlan (const RatePlan&) noexcept;
    void startWith (const ModelSwitcher::Switches&) noexcept;
    void resetSignalState() noexcept;
    BlockValues readBlockValues() const noexcept;
    ModelSwitcher::Switches readSwitchValues() const noexcept;

    // Parameters (atomic values owned by treeState), fetched once after construction.
    std::atomic<float>* outputTrimValue = nullptr;
    std::atomic<float>* inputTrimValue = nullptr;
    std::atomic<float>* dryMixValue = nullptr;
    std::atomic<float>* driveValue = nullptr;
    std::atomic<float>* outputValue = nullptr;
    std::atomic<float>* powerValue = nullptr;
    std::atomic<float>* ultraValue = nullptr;
    std::atomic<float>* linkValue = nullptr;
    std::atomic<float>* lowPassValue = nullptr;
    std::atomic<float>* highPassValue = nullptr;
    std::atomic<float>* typeTValue = nullptr;
    std::atomic<float>* typeP1Value = nullptr;
    std::atomic<float>* typeP2Value = nullptr;
    std::atomic<float>* overDriveValue = nullptr;

    ModelSwitcher switcher;

    // Rate plans for Ultra off and on, measured in preparation; the one playing, and the one that
    // takes over at the silent point of a running switch.
    std::array<RatePlan, 2> plans;
    RatePlan plan, pendingPlan;
    bool dryFollowsSwitch = false;   // the running switch moves the dry path too, so it fades as well
    bool pathFadeIn = false;         // the network just moved to the other path: its input fades in

    // Signal chain.
    std::array<juce::dsp::IIR::Filter<float>, 2> userHighPass;
    std::array<juce::dsp::IIR::Filter<float>, 2> userLowPass;
    StereoIIR dcBlocker;
    StereoIIR bandLimiter;
    juce::dsp::Gain<float> inputTrim, driveGain, wetLevel, outputLevel, makeupGain, dryLevel, outputTrim;
    std::unique_ptr<HalfBandOversampler> oversamplerWet, oversamplerDry;
    int oversamplingFactor = 1;
    juce::AudioBuffer<float> dryBuffer;
    juce::dsp::DelayLine<float, juce::dsp::DelayLineInterpolationTypes::None> dryDelay;
    bool prepared = false;
    bool snapGains = false;          // the first block after preparation starts every gain at its target
    bool nothingPlayedYet = false;   // prepared, and no block processed since
    ModelSwitcher::Switches startSwitches;

    // Coefficients are recomputed only when their frequency moves (in place: no allocation).
    float userHighPassFrequency = -1.0f, userLowPassFrequency = -1.0f;

    BypassDelay bypassDelay;

    int preparedBlockSize = 0;
    int preparedChannels = 0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (GuipluginAudioProcessor)
};
