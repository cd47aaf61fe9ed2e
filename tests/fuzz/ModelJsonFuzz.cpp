// Model files: any bytes through the strict loader (ModelLoader::parse) and RT_LSTM::load_json,
// then a block through the network.
//
// Invariants: both loaders agree on accept or refuse; a refused file leaves the network passing
// audio through untouched; an accepted one holds only finite weights and turns a full-scale sine
// (and, conditioned, a Drive sweep over its whole range) into finite output.

#include "FuzzSupport.h"

#include "model/ModelLoader.h"
#include "model/RT_LSTM.h"

#include <array>
#include <memory>

namespace
{
    constexpr int blockSize = 256;
    std::unique_ptr<RT_LSTM> network;
    std::array<float, blockSize> input, output;

    bool allFinite (const std::vector<float>& v)
    {
        for (auto x : v)
            if (! std::isfinite (x))
                return false;
        return true;
    }
}

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    fuzz::initialise ("model-json");
    network = std::make_unique<RT_LSTM>();
    for (int i = 0; i < blockSize; ++i)
        input[(size_t) i] = (float) std::sin (0.0627 * i);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    bool strictAccepted = false;
    LstmModelWeights weights;
    try
    {
        weights = ModelLoader::parse (data, size);
        strictAccepted = true;
    }
    catch (const ModelLoadError& e)
    {
        FUZZ_REQUIRE (std::string (e.what()).size() > 0, "a refusal without a message");
    }

    bool loaded = false;
    try
    {
        network->load_json (juce::MemoryBlock (data, size));
        loaded = true;
    }
    catch (const std::runtime_error&)
    {
    }
    FUZZ_REQUIRE (loaded == strictAccepted, "the loaders disagree (strict %d, RT_LSTM %d)", (int) strictAccepted, (int) loaded);

    if (strictAccepted && weights.hasWeights)
    {
        FUZZ_REQUIRE (weights.inputSize == 1 || weights.inputSize == 2, "weights for input size %d", weights.inputSize);
        FUZZ_REQUIRE (allFinite (weights.inputWeights) && allFinite (weights.recurrentWeights) && allFinite (weights.bias)
                          && allFinite (weights.denseWeights) && std::isfinite (weights.denseBias),
                      "a non-finite weight was accepted");
    }

    network->reset();
    const bool passThrough = ! loaded || ! weights.hasWeights;

    // Conditioned networks get Drive swept over its whole range: the first block ramps up to the
    // maximum, the second back down to zero.
    const auto maxDrive = Parameters::find (Parameters::ID::drive)->end;
    for (int pass = 0; pass < 2; ++pass)
    {
        if (network->input_size == 1)
            network->process (input.data(), output.data(), blockSize);
        else
            network->process (input.data(), pass == 0 ? maxDrive : 0.0f, output.data(), blockSize);

        for (int i = 0; i < blockSize; ++i)
        {
            FUZZ_REQUIRE (std::isfinite (output[(size_t) i]), "output[%d] = %g in block %d", i, (double) output[(size_t) i], pass);
            if (passThrough)
                FUZZ_REQUIRE (output[(size_t) i] == input[(size_t) i], "a network without weights changed the audio");
        }
    }
    return 0;
}
