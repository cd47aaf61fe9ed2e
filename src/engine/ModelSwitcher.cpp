#include "engine/ModelSwitcher.h"

#include "engine/NonFinite.h"

#include "model/ModelLoader.h"

namespace
{
    constexpr int warmupLength = 128;
    constexpr int warmupRounds = 5;
}

void ModelSwitcher::loadPair (int pair, const juce::MemoryBlock& json)
{
    auto& models = modelBank[(size_t) pair];
    models.sameWeights = false;
    models.left.load_json (json);
    models.right.load_json (json);
    models.sameWeights = models.left.sharesWeightsWith (models.right);

    // The make-up gain follows the level the file gives; a network without one cannot be evened
    // out with the others.
    if (! models.left.has_level)
        throw ModelLoadError ("model_data/level_db: the network's level is missing");
}

float ModelSwitcher::makeupDbFor (int pair) const noexcept
{
    // 1 dB minus the network's level at the calibration program; +1 dB with no network.
    return 1.0f - (pair < 0 ? 0.0f : modelBank[(size_t) pair].left.level_db);
}

void ModelSwitcher::prepare (double sampleRate)
{
    warmupBuffer.setSize (2, warmupLength);
    sequence.prepare (SwitchSequence::stepLengthFor (sampleRate));
}

void ModelSwitcher::selectNow (const Switches& s) noexcept
{
    const auto pair = ModelSelection::selectPair (s.typeT, s.typeP1, s.typeP2, s.overDrive);

    if (pair != ModelSelection::none)
    {
        pendingLeft = activeLeft = &modelBank[(size_t) pair].left;
        pendingRight = activeRight = &modelBank[(size_t) pair].right;
        pendingSameWeights = activeSameWeights = modelBank[(size_t) pair].sameWeights;
        conditioned = activeLeft->input_size > 1;
        modelReady = true;
    }

    lastTypeT = s.typeT;
    lastTypeP1 = s.typeP1;
    lastTypeP2 = s.typeP2;
    lastOverDrive = s.overDrive;
    lastUltra = s.ultra;
    selectionDirty.store (false);

    resetModels();
}

void ModelSwitcher::resetModels() noexcept
{
    if (activeLeft != nullptr)  activeLeft->reset();
    if (activeRight != nullptr) activeRight->reset();
}

bool ModelSwitcher::checkModelChange (const Switches& s, bool planChanges) noexcept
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
        return false;

    selectionDirty.store (false, std::memory_order_relaxed);

    const auto pair = ModelSelection::selectPair (s.typeT, s.typeP1, s.typeP2, s.overDrive);

    if (pair != ModelSelection::none)
    {
        pendingLeft = &modelBank[(size_t) pair].left;
        pendingRight = &modelBank[(size_t) pair].right;
        pendingSameWeights = modelBank[(size_t) pair].sameWeights;
    }
    else if (! planChanges && ! sequence.isRunning())
    {
        return false; // all types off: the playing networks go on as they are
    }

    sequence.begin (modelReady && activeLeft != nullptr);
    modelReady = modelReady || pair != ModelSelection::none;
    return true;
}

void ModelSwitcher::runPair (RT_LSTM& left, RT_LSTM& right, bool lockstep, float* const (&channels)[2], int numSamples,
                             float drive) noexcept
{
    if (lockstep)
    {
        // The two channels of one model advance together: the weights are loaded once per sample
        // for both, with the same output as one after the other.
        const float* const in[2] = { channels[0], channels[1] };
        if (conditioned)
            RT_LSTM::processPair (left, right, in, drive, channels, numSamples);
        else
            RT_LSTM::processPair (left, right, in, channels, numSamples);
        return;
    }

    RT_LSTM* models[2] = { &left, &right };
    for (int ch = 0; ch < 2; ++ch)
    {
        if (conditioned)
            models[ch]->process (channels[ch], drive, channels[ch], numSamples);
        else
            models[ch]->process (channels[ch], channels[ch], numSamples);
    }
}

void ModelSwitcher::process (juce::dsp::AudioBlock<float>& block, float drive, bool ultra) noexcept
{
    // A conditioned network is not run on the Ultra path.
    if (! modelReady || activeLeft == nullptr || activeRight == nullptr || (conditioned && ultra))
        return;

    const auto numSamples = (int) block.getNumSamples();
    const auto numChannels = juce::jmin ((size_t) 2, block.getNumChannels());
    RT_LSTM* models[2] = { activeLeft, activeRight };

    if (numChannels == 2)
    {
        float* const channels[2] = { block.getChannelPointer (0), block.getChannelPointer (1) };
        runPair (*activeLeft, *activeRight, activeSameWeights, channels, numSamples, drive);
    }
    else if (numChannels == 1)
    {
        auto* d = block.getChannelPointer (0);
        if (conditioned)
            activeLeft->process (d, drive, d, numSamples);
        else
            activeLeft->process (d, d, numSamples);
    }

    for (size_t ch = 0; ch < numChannels; ++ch)
    {
        // A network that went non-finite would stay so forever: start it afresh and let this
        // piece of the channel fall silent.
        auto* d = block.getChannelPointer (ch);
        if (replaceNonFinite (d, numSamples))
        {
            models[ch]->reset();
            juce::FloatVectorOperations::clear (d, numSamples);
        }
    }
}

ModelSwitcher::Makeup ModelSwitcher::makeup() noexcept
{
    // The level compensation belongs to the network that is playing. It changes when the networks
    // are exchanged, and at once, since the chain is silent at that point: ramped over 0.1 s it
    // would leave the incoming network up to 11 dB off while it fades in, and moved at the moment
    // of the switch it would swell or duck the outgoing one while it fades out.
    const auto playingPair = pairIndexOf (activeLeft);
    makeupTargetDb = makeupDbFor (playingPair);
    const bool jump = playingPair != makeupPair && sequence.getSwitchGain() == 0.0f;
    makeupPair = playingPair;
    return { makeupTargetDb, jump };
}

bool ModelSwitcher::exchange (double sampleRate, float drive) noexcept
{
    if (pendingLeft == nullptr || pendingRight == nullptr)
        return false;

    // The incoming networks are warmed up on a quiet 100 Hz tone so that they start from a
    // settled state.
    const auto w = 628.3185f / (float) sampleRate;

    float* const channels[2] = { warmupBuffer.getWritePointer (0), warmupBuffer.getWritePointer (1) };
    for (auto* d : channels)
        for (int j = 0; j < warmupLength; ++j)
            d[j] = 0.001f * std::sin ((float) j * w);

    for (int round = 0; round < warmupRounds; ++round)
    {
        runPair (*pendingLeft, *pendingRight, pendingSameWeights, channels, warmupLength, drive);
        warmupBuffer.applyGain (0.5f);
    }

    activeLeft = pendingLeft;
    activeRight = pendingRight;
    activeSameWeights = pendingSameWeights;
    conditioned = activeLeft->input_size > 1;
    return true;
}

int ModelSwitcher::pairIndexOf (const RT_LSTM* instance) const noexcept
{
    for (size_t i = 0; i < modelBank.size(); ++i)
        if (instance == &modelBank[i].left)
            return (int) i;
    return ModelSelection::none;
}
