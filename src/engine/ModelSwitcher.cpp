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
    models.left.load_json (json);
    models.right.load_json (json);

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
    }
    else if (! planChanges && ! sequence.isRunning())
    {
        return false; // all types off: the playing networks go on as they are
    }

    sequence.begin (modelReady && activeLeft != nullptr);
    modelReady = modelReady || pair != ModelSelection::none;
    return true;
}

void ModelSwitcher::process (juce::dsp::AudioBlock<float>& block, float drive, bool ultra) noexcept
{
    // A conditioned network is not run on the Ultra path.
    if (! modelReady || activeLeft == nullptr || activeRight == nullptr || (conditioned && ultra))
        return;

    const auto numSamples = (int) block.getNumSamples();
    RT_LSTM* models[2] = { activeLeft, activeRight };

    for (size_t ch = 0; ch < juce::jmin ((size_t) 2, block.getNumChannels()); ++ch)
    {
        auto* d = block.getChannelPointer (ch);

        if (conditioned)
            models[ch]->process (d, drive, d, numSamples);
        else
            models[ch]->process (d, d, numSamples);

        // A network that went non-finite would stay so forever: start it afresh and let this
        // piece of the channel fall silent.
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
    return true;
}

int ModelSwitcher::pairIndexOf (const RT_LSTM* instance) const noexcept
{
    for (size_t i = 0; i < modelBank.size(); ++i)
        if (instance == &modelBank[i].left)
            return (int) i;
    return ModelSelection::none;
}
