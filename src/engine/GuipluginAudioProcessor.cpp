#include "engine/GuipluginAudioProcessor.h"

#include "engine/Parameters.h"
#include "gui/GuipluginAudioProcessorEditor.h"
#include "presets/ProcessorPresetManager.h"

#include "BinaryData.h"

namespace
{
    using ArrayCoefficients = juce::dsp::IIR::ArrayCoefficients<float>;

    // The embedded network of each pair of the model bank, in pair order.
    struct EmbeddedModel { const char* data; int size; };

    const std::array<EmbeddedModel, ModelSelection::numPairs>& embeddedModels()
    {
        static const std::array<EmbeddedModel, ModelSelection::numPairs> models {{
            { BinaryData::tube_T_od_json,  BinaryData::tube_T_od_jsonSize },
            { BinaryData::tube_P1_od_json, BinaryData::tube_P1_od_jsonSize },
            { BinaryData::tube_P2_od_json, BinaryData::tube_P2_od_jsonSize },
            { BinaryData::tube_T_json,     BinaryData::tube_T_jsonSize },
            { BinaryData::tube_P1_json,    BinaryData::tube_P1_jsonSize },
            { BinaryData::tube_P2_json,    BinaryData::tube_P2_jsonSize },
        }};
        return models;
    }

    constexpr int warmupLength = 128;
    constexpr int warmupRounds = 5;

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

    // Each pair's two instances load the same network, left first. A model that fails to load
    // throws out of the constructor: the host then refuses the instance instead of running it
    // with a silent tube stage.
    for (size_t pair = 0; pair < modelBank.size(); ++pair)
    {
        const auto& model = embeddedModels()[pair];
        const juce::MemoryBlock block (model.data, (size_t) model.size);
        modelBank[pair].left.load_json (block);
        modelBank[pair].right.load_json (block);
    }

    treeState = std::make_unique<juce::AudioProcessorValueTreeState> (*this, nullptr, "Brimstack3", generateLayout());

    const auto presetFolder = ProcessorPresetManager::getDefaultPresetRoot();
    presetManager = std::make_unique<ProcessorPresetManager> (*this, *treeState,
                                                              presetModifiedProperty, currentPresetProperty,
                                                              presetFolder, ".rcp");

    treeState->state.setProperty (currentPresetProperty, "Default", nullptr);
    treeState->state.setProperty (presetModifiedProperty, false, nullptr);

    // Creates the folder when missing and writes the all-defaults state as "Default" when no such
    // file exists; a failure (no permission, no disk) leaves the processor working without it.
    presetManager->ensureDefaultPreset();

    auto value = [this] (const char* id) { return treeState->getRawParameterValue (id); };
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

GuipluginAudioProcessor::~GuipluginAudioProcessor() = default;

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
    if (data == nullptr || sizeInBytes <= 0)
        return;

    // JUCE's reader trusts the counts it reads; a corrupt or truncated blob could make it reserve
    // gigabytes or spin for minutes. Such data is refused and the current state kept.
    if (! ProcessorPresetManager::isWellFormedState (data, (size_t) sizeInBytes, {}))
        return;

    juce::MemoryInputStream stream (data, (size_t) sizeInBytes, false);
    auto tree = juce::ValueTree::readFromStream (stream);

    if (tree.isValid())
        treeState->state = tree;
}

bool GuipluginAudioProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    const auto& out = layouts.getMainOutputChannelSet();

    if (out != juce::AudioChannelSet::mono() && out != juce::AudioChannelSet::stereo())
        return false;

    return layouts.getMainInputChannelSet() == out;
}

//==============================================================================
GuipluginAudioProcessor::SwitchValues GuipluginAudioProcessor::readSwitchValues() const noexcept
{
    SwitchValues v;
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

int GuipluginAudioProcessor::pairIndexOf (const RT_LSTM* instance) const noexcept
{
    for (size_t i = 0; i < modelBank.size(); ++i)
        if (instance == &modelBank[i].left)
            return (int) i;
    return ModelSelection::none;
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
    plan = pendingPlan = plans[switches.ultra ? 1 : 0];
    dryFollowsSwitch = pathFadeIn = false;

    *dcBlocker.state = ArrayCoefficients::makeHighPass (sampleRate, RatePlan::dcBlockerHz);
    *bandLimiter.state = ArrayCoefficients::makeLowPass (sampleRate, plan.bandLimitHz);
    dcBlocker.reset();   // sizes each filter's state for its order: never again on the audio thread
    bandLimiter.reset();

    needleSmoother.reset (sampleRate, 0.0001);
    needleSmoother.setTargetValue (1.0f);
    lastEnvelope.store (1.0f);

    warmupBuffer.setSize (2, warmupLength);

    oversamplingFactor = RatePlan::oversamplingFactorFor (sampleRate);
    selectModelsNow (switches);

    // The networks just picked are what plays: the first block has nothing to switch.
    lastTypeT = switches.typeT;
    lastTypeP1 = switches.typeP1;
    lastTypeP2 = switches.typeP2;
    lastOverDrive = switches.overDrive;
    lastUltra = switches.ultra;
    selectionDirty.store (false);

    if (activeLeft != nullptr)  activeLeft->reset();
    if (activeRight != nullptr) activeRight->reset();

    oversamplerWet = std::make_unique<HalfBandOversampler> ((size_t) numChannels, (size_t) oversamplingFactor);
    oversamplerWet->initProcessing ((size_t) blockSize);
    oversamplerDry = std::make_unique<HalfBandOversampler> ((size_t) numChannels, (size_t) oversamplingFactor);
    oversamplerDry->initProcessing ((size_t) blockSize);

    const auto maximumLatency = juce::jmax (plans[0].latencySamples, plans[1].latencySamples);
    dryDelay.prepare (spec);
    dryDelay.setMaximumDelayInSamples (juce::jmax (4, maximumLatency + 1));
    dryDelay.reset();
    dryDelay.setDelay ((float) plan.dryDelaySamples);

    for (auto& f : userHighPass) f.reset();
    for (auto& f : userLowPass)  f.reset();

    if (needleFollower == nullptr)
        needleFollower = std::make_unique<PeakFollower>();
    needleFollower->prepare ((float) sampleRate);

    for (auto* gain : { &inputTrim, &driveGain, &outputTrim, &dryLevel, &makeupGain, &wetLevel })
    {
        gain->prepare (spec);
        gain->setRampDurationSeconds (0.1);
    }
    outputLevel.prepare (spec);
    outputLevel.setRampDurationSeconds (0.3);

    for (auto& f : userHighPass) *f.coefficients = ArrayCoefficients::makeFirstOrderHighPass (sampleRate, RatePlan::nyquistSafe (sampleRate, 20.0f));
    for (auto& f : userLowPass)  *f.coefficients = ArrayCoefficients::makeFirstOrderLowPass (sampleRate, RatePlan::nyquistSafe (sampleRate, 20000.0f));
    userHighPassFrequency = userLowPassFrequency = -1.0f;

    dryBuffer.setSize (numChannels, blockSize);
    bypassDelay.prepare (numChannels, maximumLatency);

    sequence.prepare (SwitchSequence::stepLengthFor (sampleRate));
    setLatencySamples (plan.latencySamples);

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
    sequence.startFadeIn();
}

void GuipluginAudioProcessor::releaseResources()
{
    for (auto& f : userLowPass)  f.reset();
    for (auto& f : userHighPass) f.reset();
    dcBlocker.reset();
    bandLimiter.reset();
    if (activeLeft != nullptr)  activeLeft->reset();
    if (activeRight != nullptr) activeRight->reset();
    needleSmoother.setTargetValue (1.0f);
    dryDelay.reset();
    prepared = false;
}

//==============================================================================
void GuipluginAudioProcessor::selectModelsNow (const SwitchValues& s) noexcept
{
    const auto pair = ModelSelection::selectPair (s.typeT, s.typeP1, s.typeP2, s.overDrive);

    if (pair == ModelSelection::none)
        return;

    pendingLeft = activeLeft = &modelBank[(size_t) pair].left;
    pendingRight = activeRight = &modelBank[(size_t) pair].right;
    conditioned = activeLeft->input_size > 1;
    modelReady = true;
}

void GuipluginAudioProcessor::checkModelChange (const SwitchValues& s) noexcept
{
    auto compare = [this] (bool& last, bool now)
    {
        if (last != now)
        {
            last = now;
            selectionDirty.store (true, std::memory_order_relaxed);
        }
    };

    compare (lastTypeT, s.typeT);
    compare (lastTypeP1, s.typeP1);
    compare (lastTypeP2, s.typeP2);
    compare (lastOverDrive, s.overDrive);
    compare (lastUltra, s.ultra);

    if (! selectionDirty.load (std::memory_order_relaxed))
        return;

    selectionDirty.store (false, std::memory_order_relaxed);

    // Everything that changes the signal path waits for the silent point of the sequence: the
    // networks, the band limit, the oversampling path, the dry delay and the latency.
    pendingPlan = plans[s.ultra ? 1 : 0];
    const auto pair = ModelSelection::selectPair (s.typeT, s.typeP1, s.typeP2, s.overDrive);

    if (pair != ModelSelection::none)
    {
        pendingLeft = &modelBank[(size_t) pair].left;
        pendingRight = &modelBank[(size_t) pair].right;
    }
    else if (pendingPlan == plan && ! sequence.isRunning())
    {
        return; // all types off: the playing networks go on as they are
    }

    dryFollowsSwitch = dryFollowsSwitch || pendingPlan.movesDryPath (plan);
    sequence.begin (modelReady && activeLeft != nullptr);
    modelReady = modelReady || pair != ModelSelection::none;
}

void GuipluginAudioProcessor::applyPlan (const RatePlan& next) noexcept
{
    if (next.bandLimitHz != plan.bandLimitHz)
        *bandLimiter.state = ArrayCoefficients::makeLowPass (getSampleRate(), next.bandLimitHz);

    // The network moves between the host rate and the oversamplers: what follows it starts again
    // from silence (an oversampler that sat idle holds old audio, and the filters behind it would
    // ring from the jump between the two paths' delays).
    // Its input then fades in over the first fade-in step, so that neither the oversampler's
    // filters nor the network see the signal switched on at full level (they would ring).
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

void GuipluginAudioProcessor::exchangeModels (float drive) noexcept
{
    // The incoming networks are warmed up on a quiet 100 Hz tone so that they start from a
    // settled state.
    if (pendingLeft != nullptr && pendingRight != nullptr)
    {
        const auto w = 628.3185f / (float) getSampleRate();

        for (int round = 0; round < warmupRounds; ++round)
        {
            for (int ch = 0; ch < 2; ++ch)
            {
                auto* d = warmupBuffer.getWritePointer (ch);
                if (round == 0)
                    for (int j = 0; j < warmupLength; ++j)
                        d[j] = 0.001f * std::sin ((float) j * w);

                auto* model = ch == 0 ? pendingLeft : pendingRight;
                if (conditioned)
                    model->process (d, drive, d, warmupLength);
                else
                    model->process (d, d, warmupLength);
            }
            warmupBuffer.applyGain (0.5f);
        }

        activeLeft = pendingLeft;
        activeRight = pendingRight;
        conditioned = activeLeft->input_size > 1;
        *dcBlocker.state = ArrayCoefficients::makeHighPass (getSampleRate(), 5.0f);
    }

    if (pendingPlan != plan)
        applyPlan (pendingPlan);
}

//==============================================================================
bool GuipluginAudioProcessor::replaceNonFinite (float* data, int numSamples) noexcept
{
    bool found = false;
    for (int i = 0; i < numSamples; ++i)
    {
        if (! std::isfinite (data[i]))
        {
            data[i] = 0.0f;
            found = true;
        }
    }
    return found;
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
    if (activeLeft != nullptr)  activeLeft->reset();
    if (activeRight != nullptr) activeRight->reset();
}

void GuipluginAudioProcessor::runModels (juce::dsp::AudioBlock<float>& block, bool useConditioned, float drive) noexcept
{
    const auto numSamples = (int) block.getNumSamples();
    RT_LSTM* models[2] = { activeLeft, activeRight };

    for (size_t ch = 0; ch < juce::jmin ((size_t) 2, block.getNumChannels()); ++ch)
    {
        auto* d = block.getChannelPointer (ch);

        if (useConditioned)
            models[ch]->process (d, drive, d, numSamples);
        else
            models[ch]->process (d, d, numSamples);

        // A network that went non-finite would stay so forever: start it afresh and let this block
        // of the channel fall silent.
        if (replaceNonFinite (d, numSamples))
        {
            models[ch]->reset();
            juce::FloatVectorOperations::clear (d, numSamples);
        }
    }
}

void GuipluginAudioProcessor::updateMeter (const juce::AudioBuffer<float>& buffer, float meterScale) noexcept
{
    const auto rate = getSampleRate();
    const auto* x = buffer.getReadPointer (0);
    auto level = meterLevel.load (std::memory_order_relaxed);
    auto previous = lastEnvelope.load (std::memory_order_relaxed);
    constexpr float glideSpan = 0.01f - 0.0003f;

    for (int i = 0; i < buffer.getNumSamples(); ++i)
    {
        needleFollower->feed (std::abs (meterScale * x[i]));
        const auto e = needleFollower->feed (std::abs (x[i]));
        const auto t = 0.0003f + std::abs (e - previous) * glideSpan;

        needleSmoother.setCurrentAndTargetValue (level);
        needleSmoother.reset (rate, (double) t);
        needleSmoother.setTargetValue (e);
        level = needleSmoother.getNextValue();
        previous = e;
    }

    meterLevel.store (level, std::memory_order_release);
    lastEnvelope.store (previous, std::memory_order_release);
}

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

    if (values.power)
    {
        // Bypass: the input passes untouched, in time with the reported latency; the meter falls.
        bypassDelay.process (buffer, numSamples, getLatencySamples(), true);
        needleSmoother.setTargetValue (0.0f);
        meterLevel.store (needleSmoother.getNextValue(), std::memory_order_release);
        for (int i = 0; i < numSamples; ++i)
            needleFollower->feed (0.0f);
        return;
    }

    bypassDelay.process (buffer, numSamples, 0, false);
    checkModelChange (values.switches);

    // The chain runs in pieces that never cross a phase of the switch sequence (nor the prepared
    // block size): what happens at a phase end happens at the same sample for any host block size.
    // A referencing buffer allocates nothing for up to 32 channels.
    for (int start = 0; start < numSamples;)
    {
        auto length = juce::jmin (preparedBlockSize, numSamples - start);
        if (const auto left = sequence.samplesLeftInPhase(); left > 0)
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
    const auto rate = getSampleRate();
    const auto meterScale = v.switches.overDrive ? 2.0f : 3.0f;

    // Non-finite input is treated as silence rather than fed into filters and networks whose
    // state it would poison for good; the piece's output on that channel is silent.
    bool badInput[2] = { false, false };
    for (int ch = 0; ch < numChannels; ++ch)
        badInput[juce::jmin (ch, 1)] |= replaceNonFinite (buffer.getWritePointer (ch), numSamples);

    dryBuffer.makeCopyOf (buffer, true);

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

    // The level compensation belongs to the network that is playing. It changes when the networks
    // are exchanged, and at once, since the chain is silent at that point: ramped over 0.1 s it
    // would leave the incoming network up to 11 dB off while it fades in, and moved at the moment
    // of the switch it would swell or duck the outgoing one while it fades out.
    const auto playingPair = pairIndexOf (activeLeft);
    makeupTargetDb = ModelSelection::makeupDb (playingPair);
    const bool jumpMakeup = playingPair != makeupPair && sequence.getSwitchGain() == 0.0f;
    makeupPair = playingPair;

    driveGain.setGainLinear (v.drive);
    inputTrim.setGainDecibels (v.inTrimDb);
    dryLevel.setGainLinear (1.0f - v.dryMix / 100.0f);
    outputLevel.setGainLinear ((float) ((double) v.output + 0.2111));
    makeupGain.setGainDecibels (makeupTargetDb);
    wetLevel.setGainLinear (v.dryMix / 100.0f);
    outputTrim.setGainDecibels (v.outTrimDb);

    if (jumpMakeup)
        makeupGain.reset();

    // A fresh start fades in through the switch sequence; the gains start at their targets
    // instead of rising from nothing over 0.1-0.3 s on top of it.
    if (snapGains)
    {
        for (auto* gain : { &inputTrim, &driveGain, &outputTrim, &dryLevel, &makeupGain, &wetLevel, &outputLevel })
            gain->reset();
        snapGains = false;
    }

    juce::dsp::AudioBlock<float> block (buffer);
    juce::dsp::AudioBlock<float> dryBlock (dryBuffer.getArrayOfWritePointers(), (size_t) numChannels, (size_t) numSamples);
    juce::dsp::ProcessContextReplacing<float> context (block);
    juce::dsp::ProcessContextReplacing<float> dryContext (dryBlock);

    inputTrim.process (context);
    driveGain.process (context);

    if (pathFadeIn)
    {
        const auto fade = sequence.progress (numSamples);
        applyRamp (buffer, numChannels, numSamples, fade.from, fade.to);
        applyRamp (dryBuffer, numChannels, numSamples, fade.from, fade.to);
    }

    const bool modelsSet = plan.modelRuns && modelReady && activeLeft != nullptr && activeRight != nullptr;

    if (! plan.oversampled)
    {
        if (modelsSet)
            runModels (block, conditioned, v.drive);
    }
    else
    {
        auto up = oversamplerWet->processSamplesUp (block);
        oversamplerDry->processSamplesUp (dryBlock);

        if (modelsSet && ! (conditioned && plan.ultra))
            runModels (up, conditioned, v.drive);

        oversamplerWet->processSamplesDown (block);
        oversamplerDry->processSamplesDown (dryBlock);
    }

    dcBlocker.process (buffer, numChannels, numSamples);
    bandLimiter.process (buffer, numChannels, numSamples);

    const auto ramp = sequence.ramp (numSamples);
    applyRamp (buffer, numChannels, numSamples, ramp.from, ramp.to);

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

    // Extreme (finite) input can still overflow a filter; never let that state survive the block.
    bool overflow = false;
    for (int ch = 0; ch < numChannels; ++ch)
        overflow |= replaceNonFinite (buffer.getWritePointer (ch), numSamples);

    updateMeter (buffer, meterScale);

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

    switch (sequence.advance (numSamples))
    {
        case SwitchSequence::Event::exchange:
            exchangeModels (v.drive);
            break;
        case SwitchSequence::Event::exchangeSettled:
            pathFadeIn = false;
            *dcBlocker.state = ArrayCoefficients::makeHighPass (rate, RatePlan::dcBlockerHz);
            break;
        case SwitchSequence::Event::none:
            break;
    }

    if (! sequence.isRunning())
        dryFollowsSwitch = false;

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
