#include "engine/ModelSwitcher.h"

#include "engine/NonFinite.h"
#include "engine/RatePlan.h"

#include "model/ModelLoader.h"

#include <cmath>
#include <string>

namespace
{
    constexpr int warmupLength = 128;
    constexpr int warmupRounds = 5;
}

void ModelSwitcher::loadPair (int pair, const juce::MemoryBlock& json)
{
    auto& bank = modelBank[(size_t) pair];
    if (bank.count >= maxVariants)
        throw ModelLoadError ("model file: pair " + std::to_string (pair) + " already has " + std::to_string (maxVariants) + " networks");

    // Loaded into the next free slot, which counts only once the file has passed every check.
    auto& models = bank.variants[(size_t) bank.count];
    models.sameWeights = false;
    models.left.load_json (json);
    models.right.load_json (json);
    models.sameWeights = models.left.sharesWeightsWith (models.right);

    // The make-up gain follows the level the file gives; a network without one cannot be evened
    // out with the others.
    if (! models.left.has_level)
        throw ModelLoadError ("model_data/level_db: the network's level is missing");

    for (int v = 0; v < bank.count; ++v)
        if (bank.variants[(size_t) v].left.training_rate == models.left.training_rate)
            throw ModelLoadError ("model_data/sample_rate: pair " + std::to_string (pair) + " already has a network trained at "
                                  + std::to_string (models.left.training_rate) + " Hz");

    ++bank.count;
}

int ModelSwitcher::variantFor (int pair, double networkRate) const noexcept
{
    const auto& bank = modelBank[(size_t) pair];
    if (bank.count <= 1)
        return 0;

    // Nearest by ratio; a file without a rate plays only when it is the only one.
    int best = -1;
    double bestDistance = 0.0, bestRate = 0.0;
    for (int v = 0; v < bank.count; ++v)
    {
        const auto rate = bank.variants[(size_t) v].left.training_rate;
        if (rate <= 0.0)
            continue;
        const auto distance = std::abs (std::log (rate / networkRate));
        const bool nearer = distance < bestDistance - 1.0e-12;
        const bool tieToHigher = std::abs (distance - bestDistance) <= 1.0e-12 && rate > bestRate;
        if (best < 0 || nearer || tieToHigher)
        {
            best = v;
            bestDistance = distance;
            bestRate = rate;
        }
    }
    return juce::jmax (0, best);
}

float ModelSwitcher::makeupDbFor (const RT_LSTM* network) noexcept
{
    // 1 dB minus the network's level at the calibration program; +1 dB with no network.
    return 1.0f - (network == nullptr ? 0.0f : network->level_db);
}

void ModelSwitcher::prepare (double sampleRate)
{
    hostRate = sampleRate;
    warmupBuffer.setSize (2, warmupLength);
    sequence.prepare (SwitchSequence::stepLengthFor (sampleRate));
}

void ModelSwitcher::choosePending (int pair, bool ultra) noexcept
{
    pendingRunRate = RatePlan::networkRateFor (hostRate, ultra);
    auto& models = modelBank[(size_t) pair].variants[(size_t) variantFor (pair, pendingRunRate)];
    pendingLeft = &models.left;
    pendingRight = &models.right;
    pendingSameWeights = models.sameWeights;
}

void ModelSwitcher::selectNow (const Switches& s) noexcept
{
    // With all types off, the pair that played before goes on, in the variant for this rate.
    auto pair = ModelSelection::selectPair (s.typeT, s.typeP1, s.typeP2, s.overDrive);
    if (pair == ModelSelection::none)
        pair = pairIndexOf (activeLeft);

    if (pair != ModelSelection::none)
    {
        choosePending (pair, s.ultra);
        pendingLeft->setRunRate (pendingRunRate);
        pendingRight->setRunRate (pendingRunRate);
        activeLeft = pendingLeft;
        activeRight = pendingRight;
        activeSameWeights = pendingSameWeights;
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

    if (pair == ModelSelection::none && ! planChanges && ! sequence.isRunning())
        return false; // all types off: the playing networks go on as they are

    // All types off but the path changes: the pair that was to play goes on, in the variant for
    // the new network rate.
    if (const auto next = pair != ModelSelection::none ? pair : pairIndexOf (pendingLeft); next != ModelSelection::none)
        choosePending (next, s.ultra);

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
    makeupTargetDb = makeupDbFor (activeLeft);
    const bool jump = activeLeft != makeupSource && sequence.getSwitchGain() == 0.0f;
    makeupSource = activeLeft;
    return { makeupTargetDb, jump };
}

bool ModelSwitcher::exchange (double sampleRate, float drive) noexcept
{
    if (pendingLeft == nullptr || pendingRight == nullptr)
        return false;

    // The incoming pair's fixed filters run at the rate the network now runs at (the same pair at
    // a new rate, too: an Ultra toggle at 22.05 kHz).
    pendingLeft->setRunRate (pendingRunRate);
    pendingRight->setRunRate (pendingRunRate);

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
        for (const auto& models : modelBank[i].variants)
            if (instance == &models.left)
                return (int) i;
    return ModelSelection::none;
}
