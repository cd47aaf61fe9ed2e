#include "engine/GuipluginAudioProcessor.h"

#include "engine/NonFinite.h"
#include "engine/Parameters.h"
#include "gui/GuipluginAudioProcessorEditor.h"
#include "engine/StateBlob.h"
#include "presets/ProcessorPresetManager.h"

#include "BinaryData.h"

#include <cstring>
#include <utility>

namespace
{
    using ArrayCoefficients = juce::dsp::IIR::ArrayCoefficients<float>;

    // The embedded networks of each pair of the model bank, in pair order: the one trained at
    // 96 kHz and the one trained at 44.1 kHz (the switcher picks by the rate the network runs at).
    struct EmbeddedModel { const char* data; int size; };
    using PairFiles = std::array<EmbeddedModel, ModelSwitcher::maxVariants>;

    const std::array<PairFiles, ModelSelection::numPairs>& embeddedModels()
    {
        static const std::array<PairFiles, ModelSelection::numPairs> models {{
            {{ { BinaryData::tube_T_od_json,  BinaryData::tube_T_od_jsonSize },  { BinaryData::tube_T_od_44k_json,  BinaryData::tube_T_od_44k_jsonSize } }},
            {{ { BinaryData::tube_P1_od_json, BinaryData::tube_P1_od_jsonSize }, { BinaryData::tube_P1_od_44k_json, BinaryData::tube_P1_od_44k_jsonSize } }},
            {{ { BinaryData::tube_P2_od_json, BinaryData::tube_P2_od_jsonSize }, { BinaryData::tube_P2_od_44k_json, BinaryData::tube_P2_od_44k_jsonSize } }},
            {{ { BinaryData::tube_T_json,     BinaryData::tube_T_jsonSize },     { BinaryData::tube_T_44k_json,     BinaryData::tube_T_44k_jsonSize } }},
            {{ { BinaryData::tube_P1_json,    BinaryData::tube_P1_jsonSize },    { BinaryData::tube_P1_44k_json,    BinaryData::tube_P1_44k_jsonSize } }},
            {{ { BinaryData::tube_P2_json,    BinaryData::tube_P2_jsonSize },    { BinaryData::tube_P2_44k_json,    BinaryData::tube_P2_44k_jsonSize } }},
        }};
        return models;
    }

    // Sample i of the n gets from + (to - from) * i / (n - 1): the first gets `from`, the last `to`.
    void applyRamp (juce::AudioBuffer<float>& buffer, int numChannels, int numSamples, float from, float to) noexcept
    {
        if (numSamples <= 0 || (from == 1.0f && to == 1.0f))
            return;

        if (from == to)
        {
            for (int ch = 0; ch < numChannels; ++ch)
                juce::FloatVectorOperations::multiply (buffer.getWritePointer (ch), to, numSamples);
            return;
        }

        const auto step = numSamples > 1 ? (to - from) / (float) (numSamples - 1) : 0.0f;

        for (int ch = 0; ch < numChannels; ++ch)
        {
            auto* d = buffer.getWritePointer (ch);
            for (int i = 0; i < numSamples; ++i)
                d[i] *= from + step * (float) i;
        }
    }

    bool isOn (const std::atomic<float>* value) noexcept
    {
        return value != nullptr && value->load (std::memory_order_relaxed) != 0.0f;
    }
}

//==============================================================================
GuipluginAudioProcessor::GuipluginAudioProcessor()
    : juce::AudioProcessor (BusesProperties()
                                .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                                .withOutput ("Output", juce::AudioChannelSet::stereo(), true))
{
    // Placeholders; the real coefficients follow the knobs once prepared.
    for (auto& f : userHighPass)
    {
        *f.coefficients = ArrayCoefficients::makeFirstOrderHighPass (44100.0, 20.0f);
        f.reset();
    }
    for (auto& f : userLowPass)
    {
        *f.coefficients = ArrayCoefficients::makeFirstOrderLowPass (44100.0, 15000.0f);
        f.reset();
    }

    // Each pair's two instances load the same network, left first, for every file of the pair. A
    // model that fails to load throws out of the constructor: the host then refuses the instance
    // instead of running it with a silent tube stage.
    for (int pair = 0; pair < ModelSelection::numPairs; ++pair)
        for (const auto& model : embeddedModels()[(size_t) pair])
            switcher.loadPair (pair, juce::MemoryBlock (model.data, (size_t) model.size));

    treeState = std::make_unique<juce::AudioProcessorValueTreeState> (*this, nullptr, "Brimstack3", generateLayout());

    const auto presetFolder = ProcessorPresetManager::getDefaultPresetRoot();
    // A preset must hold a state of this processor's own type; a host's chunk is taken as it is.
    const auto restorePreset = [this] (const void* data, size_t numBytes)
    {
        return restoreState (data, numBytes, treeState->state.getType());
    };
    presetManager = std::make_unique<ProcessorPresetManager> (*this, restorePreset, *treeState,
                                                              presetModifiedProperty, currentPresetProperty,
                                                              presetFolder, ".rcp");

    treeState->state.setProperty (currentPresetProperty, "Default", nullptr);
    treeState->state.setProperty (presetModifiedProperty, false, nullptr);

    // Creates the folder when missing and writes the all-defaults state as "Default" when no such
    // file exists; a failure (no permission, no disk) leaves the processor working without it.
    presetManager->ensureDefaultPreset();

    std::array<std::atomic<float>*, Parameters::all.size()> own {};
    for (size_t i = 0; i < Parameters::all.size(); ++i)
        own[i] = treeState->getRawParameterValue (Parameters::all[i].id);
    readParameterValuesFrom (own);
}

GuipluginAudioProcessor::~GuipluginAudioProcessor() = default;

void GuipluginAudioProcessor::readParameterValuesFrom (const std::array<std::atomic<float>*, Parameters::all.size()>& values) noexcept
{
    auto value = [&values] (const char* id)
    {
        for (size_t i = 0; i < Parameters::all.size(); ++i)
            if (std::strcmp (Parameters::all[i].id, id) == 0)
                return values[i];
        return (std::atomic<float>*) nullptr;
    };

    outputTrimValue = value (Parameters::ID::outputTrim);
    inputTrimValue  = value (Parameters::ID::inputTrim);
    dryMixValue     = value (Parameters::ID::dryMix);
    driveValue      = value (Parameters::ID::drive);
    outputValue     = value (Parameters::ID::output);
    powerValue      = value (Parameters::ID::power);
    ultraValue      = value (Parameters::ID::ultra);
    linkValue       = value (Parameters::ID::link);
    lowPassValue    = value (Parameters::ID::lowPass);
    highPassValue   = value (Parameters::ID::highPass);
    typeTValue      = value (Parameters::ID::typeT);
    typeP1Value     = value (Parameters::ID::typeP1);
    typeP2Value     = value (Parameters::ID::typeP2);
    overDriveValue  = value (Parameters::ID::overDrive);
}

const juce::String GuipluginAudioProcessor::getName() const
{
    return "Brimstack3";
}

juce::AudioProcessorValueTreeState::ParameterLayout GuipluginAudioProcessor::generateLayout()
{
    return Parameters::createLayout();
}

juce::AudioProcessorEditor* GuipluginAudioProcessor::createEditor()
{
    return new GuipluginAudioProcessorEditor (*this);
}

//==============================================================================
void GuipluginAudioProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    // copyState() first writes the parameters' current values into the tree; the live tree can lag
    // behind an automation or a knob move by up to one timer tick.
    juce::MemoryOutputStream stream (destData, false);
    treeState->copyState().writeToStream (stream);
}

void GuipluginAudioProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    if (data != nullptr && sizeInBytes > 0)
        restoreState (data, (size_t) sizeInBytes);
}

bool GuipluginAudioProcessor::restoreState (const void* data, size_t numBytes, const juce::Identifier& expectedType)
{
    // Damaged bytes (a corrupt count, names that are not UTF-8, a NaN value) are refused whole and
    // the current state kept.
    auto tree = StateBlob::read (data, numBytes, expectedType);

    if (! tree.isValid())
        return false;

    treeState->state = tree;
    return true;
}

bool GuipluginAudioProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    const auto& out = layouts.getMainOutputChannelSet();

    if (out != juce::AudioChannelSet::mono() && out != juce::AudioChannelSet::stereo())
        return false;

    return layouts.getMainInputChannelSet() == out;
}

//==============================================================================
ModelSwitcher::Switches GuipluginAudioProcessor::readSwitchValues() const noexcept
{
    ModelSwitcher::Switches v;
    v.typeT = isOn (typeTValue);
    v.typeP1 = isOn (typeP1Value);
    v.typeP2 = isOn (typeP2Value);
    v.overDrive = isOn (overDriveValue);
    v.ultra = isOn (ultraValue);
    return v;
}

GuipluginAudioProcessor::BlockValues GuipluginAudioProcessor::readBlockValues() const noexcept
{
    BlockValues v;
    v.drive      = driveValue->load();
    v.output     = outputValue->load();
    v.inTrimDb   = inputTrimValue->load();
    v.outTrimDb  = outputTrimValue->load();
    v.dryMix     = dryMixValue->load();
    v.lowPassHz  = lowPassValue->load();
    v.highPassHz = highPassValue->load();
    v.power      = powerValue->load() != 0.0f;
    juce::ignoreUnused (linkValue->load());
    v.switches   = readSwitchValues();
    return v;
}

//==============================================================================
void GuipluginAudioProcessor::prepareToPlay (double sampleRate, int samplesPerBlock)
{
    // Tools and tests call this directly, without a host setting the rate first.
    setRateAndBufferSizeDetails (sampleRate, samplesPerBlock);

    const auto numChannels = getTotalNumOutputChannels();
    const auto blockSize = juce::jmax (1, samplesPerBlock);
    const juce::dsp::ProcessSpec spec { sampleRate, (juce::uint32) blockSize, (juce::uint32) numChannels };

    preparedBlockSize = blockSize;
    preparedChannels = numChannels;

    const auto switches = readSwitchValues();
    plans = { RatePlan::make (sampleRate, false), RatePlan::make (sampleRate, true) };
    oversamplingFactor = RatePlan::oversamplingFactorFor (sampleRate);

    *dcBlocker.state = ArrayCoefficients::makeHighPass (sampleRate, RatePlan::dcBlockerHz);
    dcBlocker.reset();

    meter.prepare (sampleRate);
    switcher.prepare (sampleRate);

    oversamplerWet = std::make_unique<HalfBandOversampler> ((size_t) numChannels, (size_t) oversamplingFactor);
    oversamplerWet->initProcessing ((size_t) blockSize);
    oversamplerDry = std::make_unique<HalfBandOversampler> ((size_t) numChannels, (size_t) oversamplingFactor);
    oversamplerDry->initProcessing ((size_t) blockSize);

    const auto maximumLatency = juce::jmax (plans[0].latencySamples, plans[1].latencySamples);
    dryDelay.prepare (spec);
    dryDelay.setMaximumDelayInSamples (juce::jmax (4, maximumLatency + 1));
    dryDelay.reset();

    for (auto* gain : { &inputTrim, &driveGain, &outputTrim, &dryLevel, &makeupGain, &wetLevel })
    {
        gain->prepare (spec);
        gain->setRampDurationSeconds (0.1);
    }
    outputLevel.prepare (spec);
    outputLevel.setRampDurationSeconds (0.3);

    for (auto& f : userHighPass) *f.coefficients = ArrayCoefficients::makeFirstOrderHighPass (sampleRate, RatePlan::nyquistSafe (sampleRate, 20.0f));
    for (auto& f : userLowPass)  *f.coefficients = ArrayCoefficients::makeFirstOrderLowPass (sampleRate, RatePlan::nyquistSafe (sampleRate, 20000.0f));
    for (auto& f : userHighPass) f.reset();
    for (auto& f : userLowPass)  f.reset();
    userHighPassFrequency = userLowPassFrequency = -1.0f;

    dryBuffer.setSize (numChannels, blockSize);
    bypassDelay.prepare (numChannels, maximumLatency);

    // The networks just picked are what plays: the first block has nothing to switch.
    startWith (switches);

    // Pre-roll: a repeated preparation (no release in between) runs silence through the chain
    // so that filters and networks settle; after a release the calls return at once.
    {
        juce::AudioBuffer<float> silence (juce::jmin (getTotalNumInputChannels(), 2), blockSize);
        juce::MidiBuffer midi;
        for (int done = 0; done < 5000; done += blockSize)
        {
            silence.clear();
            processBlock (silence, midi);
        }
    }

    bypassDelay.reset();
    prepared = true;
    snapGains = true;
    nothingPlayedYet = true;
    switcher.startFadeIn();
}

void GuipluginAudioProcessor::releaseResources()
{
    for (auto& f : userLowPass)  f.reset();
    for (auto& f : userHighPass) f.reset();
    dcBlocker.reset();
    bandLimiter.reset();
    switcher.resetModels();
    meter.release();
    dryDelay.reset();
    prepared = false;
}

void GuipluginAudioProcessor::startWith (const ModelSwitcher::Switches& switches) noexcept
{
    startSwitches = switches;
    plan = pendingPlan = plans[switches.ultra ? 1 : 0];
    dryFollowsSwitch = pathFadeIn = false;

    *bandLimiter.state = ArrayCoefficients::makeLowPass (getSampleRate(), plan.bandLimitHz);
    bandLimiter.reset();
    switcher.selectNow (switches);
    dryDelay.setDelay ((float) plan.dryDelaySamples);
    setLatencySamples (plan.latencySamples);
}

//==============================================================================
void GuipluginAudioProcessor::applyPlan (const RatePlan& next) noexcept
{
    if (next.bandLimitHz != plan.bandLimitHz)
        *bandLimiter.state = ArrayCoefficients::makeLowPass (getSampleRate(), next.bandLimitHz);

    // The network moves between the host rate and the oversamplers: what follows it starts again
    // from silence (an oversampler that sat idle holds old audio, and the filters behind it would
    // ring from the jump between the two paths' delays). Its input then fades in over the first
    // fade-in step, so that neither the oversampler's filters nor the network see the signal
    // switched on at full level (they would ring).
    if (next.oversampled != plan.oversampled)
    {
        oversamplerWet->reset();
        oversamplerDry->reset();
        dcBlocker.reset();
        bandLimiter.reset();
        pathFadeIn = true;
    }

    dryDelay.setDelay ((float) next.dryDelaySamples);
    plan = next;
    setLatencySamples (plan.latencySamples);
}

void GuipluginAudioProcessor::resetSignalState() noexcept
{
    for (auto& f : userLowPass)  f.reset();
    for (auto& f : userHighPass) f.reset();
    dcBlocker.reset();
    bandLimiter.reset();
    dryDelay.reset();
    if (oversamplerWet != nullptr) oversamplerWet->reset();
    if (oversamplerDry != nullptr) oversamplerDry->reset();
    switcher.resetModels();
}

//==============================================================================
void GuipluginAudioProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    if (! prepared)
        return;

    juce::ScopedNoDenormals noDenormals;

    for (auto ch = getTotalNumInputChannels(); ch < juce::jmin (getTotalNumOutputChannels(), buffer.getNumChannels()); ++ch)
        buffer.clear (ch, 0, buffer.getNumSamples());

    // Channels beyond the prepared count are left alone.
    const auto numChannels = juce::jmin (buffer.getNumChannels(), preparedChannels);
    const auto numSamples = buffer.getNumSamples();

    if (numChannels <= 0 || numSamples <= 0)
        return;

    const auto values = readBlockValues();

    // Switches set between preparation and the first block (a host that sets its controls after
    // activating) take effect at once: nothing has been heard that a switch sequence would smooth.
    if (std::exchange (nothingPlayedYet, false) && values.switches != startSwitches)
        startWith (values.switches);

    if (values.power)
    {
        // Bypass: the input passes untouched, in time with the reported latency; the meter falls.
        bypassDelay.process (buffer, numSamples, getLatencySamples(), true);
        meter.fall (numSamples);
        return;
    }

    bypassDelay.process (buffer, numSamples, 0, false);

    // Everything that changes the signal path waits for the silent point of the sequence: the
    // networks, the band limit, the oversampling path, the dry delay and the latency.
    pendingPlan = plans[values.switches.ultra ? 1 : 0];
    if (switcher.checkModelChange (values.switches, pendingPlan != plan))
        dryFollowsSwitch = dryFollowsSwitch || pendingPlan.movesDryPath (plan);

    // The chain runs in pieces that never cross a phase of the switch sequence (nor the prepared
    // block size): what happens at a phase end happens at the same sample for any host block size.
    // A referencing buffer allocates nothing for up to 32 channels.
    for (int start = 0; start < numSamples;)
    {
        auto length = juce::jmin (preparedBlockSize, numSamples - start);
        if (const auto left = switcher.samplesLeftInPhase(); left > 0)
            length = juce::jmin (length, left);

        juce::AudioBuffer<float> piece (buffer.getArrayOfWritePointers(), numChannels, start, length);
        processChunk (piece, values);
        start += length;
    }
}

void GuipluginAudioProcessor::processChunk (juce::AudioBuffer<float>& buffer, const BlockValues& v) noexcept
{
    const auto numSamples = buffer.getNumSamples();
    const auto numChannels = buffer.getNumChannels();

    // Non-finite input is treated as silence rather than fed into filters and networks whose
    // state it would poison for good; the piece's output on that channel is silent.
    bool badInput[2] = { false, false };
    for (int ch = 0; ch < numChannels; ++ch)
        badInput[juce::jmin (ch, 1)] |= replaceNonFinite (buffer.getWritePointer (ch), numSamples);

    dryBuffer.makeCopyOf (buffer, true);
    setTargets (v);

    juce::dsp::AudioBlock<float> block (buffer);
    juce::dsp::AudioBlock<float> dryBlock (dryBuffer.getArrayOfWritePointers(), (size_t) numChannels, (size_t) numSamples);
    juce::dsp::ProcessContextReplacing<float> context (block);
    juce::dsp::ProcessContextReplacing<float> dryContext (dryBlock);

    inputTrim.process (context);
    driveGain.process (context);
    runNetworks (buffer, block, dryBlock, v.drive);
    dcBlocker.process (buffer, numChannels, numSamples);
    bandLimiter.process (buffer, numChannels, numSamples);

    const auto ramp = switcher.ramp (numSamples);
    applyRamp (buffer, numChannels, numSamples, ramp.from, ramp.to);
    applyUserFilters (buffer, numChannels, numSamples);

    // Extreme (finite) input can still overflow a filter; never let that state survive the piece.
    bool overflow = false;
    for (int ch = 0; ch < numChannels; ++ch)
        overflow |= replaceNonFinite (buffer.getWritePointer (ch), numSamples);

    meter.process (buffer.getReadPointer (0), numSamples, v.switches.overDrive ? 2.0f : 3.0f);

    wetLevel.process (context);
    outputLevel.process (context);
    makeupGain.process (context);

    dryDelay.process (dryContext);
    dryLevel.process (dryContext);
    if (dryFollowsSwitch)
        applyRamp (dryBuffer, numChannels, numSamples, ramp.from, ramp.to);
    block.add (dryBlock);

    outputTrim.process (context);

    for (int ch = 0; ch < numChannels; ++ch)
        overflow |= replaceNonFinite (buffer.getWritePointer (ch), numSamples);

    finishSwitchStep (numSamples, v.drive);

    if (overflow)
    {
        resetSignalState();
        buffer.clear();
        return;
    }

    for (int ch = 0; ch < numChannels; ++ch)
        if (badInput[juce::jmin (ch, 1)])
            buffer.clear (ch, 0, numSamples);
}

void GuipluginAudioProcessor::setTargets (const BlockValues& v) noexcept
{
    const auto rate = getSampleRate();

    if (v.highPassHz != userHighPassFrequency)
    {
        for (auto& f : userHighPass) *f.coefficients = ArrayCoefficients::makeFirstOrderHighPass (rate, RatePlan::nyquistSafe (rate, v.highPassHz));
        userHighPassFrequency = v.highPassHz;
    }
    if (v.lowPassHz != userLowPassFrequency)
    {
        for (auto& f : userLowPass) *f.coefficients = ArrayCoefficients::makeFirstOrderLowPass (rate, RatePlan::nyquistSafe (rate, v.lowPassHz));
        userLowPassFrequency = v.lowPassHz;
    }

    const auto makeup = switcher.makeup();

    driveGain.setGainLinear (v.drive);
    inputTrim.setGainDecibels (v.inTrimDb);
    dryLevel.setGainLinear (1.0f - v.dryMix / 100.0f);
    outputLevel.setGainLinear ((float) ((double) v.output + 0.2111));
    makeupGain.setGainDecibels (makeup.targetDb);
    wetLevel.setGainLinear (v.dryMix / 100.0f);
    outputTrim.setGainDecibels (v.outTrimDb);

    if (makeup.jump)
        makeupGain.reset();

    // A fresh start fades in through the switch sequence; the gains start at their targets
    // instead of rising from nothing over 0.1-0.3 s on top of it.
    if (snapGains)
    {
        for (auto* gain : { &inputTrim, &driveGain, &outputTrim, &dryLevel, &makeupGain, &wetLevel, &outputLevel })
            gain->reset();
        snapGains = false;
    }
}

void GuipluginAudioProcessor::runNetworks (juce::AudioBuffer<float>& buffer, juce::dsp::AudioBlock<float>& block,
                                           juce::dsp::AudioBlock<float>& dryBlock, float drive) noexcept
{
    const auto numSamples = buffer.getNumSamples();
    const auto numChannels = buffer.getNumChannels();

    if (pathFadeIn)
    {
        const auto fade = switcher.progress (numSamples);
        applyRamp (buffer, numChannels, numSamples, fade.from, fade.to);
        applyRamp (dryBuffer, numChannels, numSamples, fade.from, fade.to);
    }

    if (! plan.oversampled)
    {
        if (plan.modelRuns)
            switcher.process (block, drive, false);
        return;
    }

    // The dry copy goes through an identical oversampler, so both paths get the same delay and
    // filtering.
    auto up = oversamplerWet->processSamplesUp (block);
    oversamplerDry->processSamplesUp (dryBlock);

    if (plan.modelRuns)
        switcher.process (up, drive, plan.ultra);

    oversamplerWet->processSamplesDown (block);
    oversamplerDry->processSamplesDown (dryBlock);
}

void GuipluginAudioProcessor::applyUserFilters (juce::AudioBuffer<float>& buffer, int numChannels, int numSamples) noexcept
{
    if (numChannels >= 2)
    {
        auto* left = buffer.getWritePointer (0);
        auto* right = buffer.getWritePointer (1);
        for (int i = 0; i < numSamples; ++i)
        {
            left[i] = userHighPass[0].processSample (left[i]);
            right[i] = userHighPass[1].processSample (right[i]);
            left[i] = userLowPass[0].processSample (left[i]);
            right[i] = userLowPass[1].processSample (right[i]);
        }
    }
    else
    {
        auto* x = buffer.getWritePointer (0);
        for (int i = 0; i < numSamples; ++i)
            x[i] = userLowPass[0].processSample (userHighPass[0].processSample (x[i]));
    }
}

void GuipluginAudioProcessor::finishSwitchStep (int numSamples, float drive) noexcept
{
    switch (switcher.advance (numSamples))
    {
        case SwitchSequence::Event::exchange:
            // The silent point: the networks, then the rest of the path.
            if (switcher.exchange (getSampleRate(), drive))
                *dcBlocker.state = ArrayCoefficients::makeHighPass (getSampleRate(), 5.0f);
            if (pendingPlan != plan)
                applyPlan (pendingPlan);
            break;
        case SwitchSequence::Event::exchangeSettled:
            pathFadeIn = false;
            *dcBlocker.state = ArrayCoefficients::makeHighPass (getSampleRate(), RatePlan::dcBlockerHz);
            break;
        case SwitchSequence::Event::none:
            break;
    }

    if (! switcher.isSwitching())
        dryFollowsSwitch = false;
}

//==============================================================================
void GuipluginAudioProcessor::processBlockBypassed (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    // The host's bypass keeps the reported latency, so that bypassing never shifts the audio
    // against the host's delay compensation.
    if (! prepared)
        return;

    juce::ScopedNoDenormals noDenormals;
    bypassDelay.process (buffer, buffer.getNumSamples(), getLatencySamples(), true);
}

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new GuipluginAudioProcessor();
}
