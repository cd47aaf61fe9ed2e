#pragma once

#include "model/HighpassChain.h"
#include "model/LstmKernels.h"
#include "model/LstmNetwork.h"

#include <atomic>
#include <vector>

namespace juce { class MemoryBlock; }

// One channel's tube stage: a 40-unit LSTM and a dense layer whose output is added to the input,
// between the fixed high-passes the model file may give (input ones before the network, whose
// residual is the filtered input, output ones after it). Held by value (the processor keeps twelve); load once before playback, reset in preparation,
// process on the audio thread.
class alignas (64) RT_LSTM
{
public:
    RT_LSTM() noexcept;

    // Throws std::runtime_error (ModelLoadError) with a message naming what is wrong; after a failed
    // load the instance is back in its constructed state and passes audio through.
    void load_json (const juce::MemoryBlock& jsonBlock);

    void reset() noexcept;

    // The rate the network runs at, for the fixed high-passes' coefficients (cheap; the state is
    // kept). After a load it is the file's training rate, or 96 kHz when the file gives none.
    void setRunRate (double hz) noexcept;
    double runRate() const noexcept { return run_rate; }

    void process (const float* in, float* out, int numSamples) noexcept;
    // `param` ramps linearly from the previous block's value, reaching it on the last sample.
    void process (const float* in, float param, float* out, int numSamples) noexcept;

    // Both channels of one model in one pass: `left` and `right` must hold the same weights
    // (sharesWeightsWith). Each channel's output and state come out bit for bit as from its own
    // process() call; the weights are read once for both. in[ch] may be out[ch].
    static void processPair (RT_LSTM& left, RT_LSTM& right, const float* const (&in)[2], float* const (&out)[2],
                             int numSamples) noexcept;
    static void processPair (RT_LSTM& left, RT_LSTM& right, const float* const (&in)[2], float param,
                             float* const (&out)[2], int numSamples) noexcept;

    // Same input size and bit-identical weights in the network that input size selects.
    bool sharesWeightsWith (const RT_LSTM& other) const noexcept;

    // Kernel choice is process-wide: the best one the CPU supports unless forced (tests, bench).
    static std::vector<LstmKernel> availableKernels();
    static LstmKernel bestKernel() noexcept;
    static LstmKernel activeKernel() noexcept;
    static bool setKernel (LstmKernel) noexcept; // false, and nothing changes, if unsupported
    static const char* kernelName (LstmKernel) noexcept;
    // Off, processPair runs the two channels one after the other (bench baseline, tests).
    static void setPairLockstep (bool) noexcept;
    static bool pairLockstep() noexcept;

    int input_size = 1;
    bool has_level = false;      // the file gave the network's level (dB at the calibration program)
    float level_db = 0.0f;
    double training_rate = 0.0;  // Hz; 0 when the file does not say
    float last_param = 0.0f;
    float param_step = 0.0f;
    bool param_ramping = false;

    LstmNetwork<1> plain_model;
    LstmNetwork<2> conditioned_model;

    float cond_input[2] = { 0.0f, 0.0f };

    HighpassChain input_highpass, output_highpass;

private:
    static constexpr double defaultRunRate = 96000.0;
    double run_rate = defaultRunRate;

    static const LstmKernelFunctions& functions() noexcept;
    // The input high-passes from `in` into `out`; returns what the network reads (in when there
    // are none).
    const float* filterInput (const float* in, float* out, int numSamples) noexcept;
    // The conditioned block's ramp; false when there is nothing to process.
    bool beginConditionedBlock (float& param, int numSamples) noexcept;
    void fillConditioning (float* conditioning, int start, int count, float param) const noexcept;

    static std::atomic<const LstmKernelFunctions*> activeFunctions;
    static std::atomic<bool> lockstep;
    static std::atomic<LstmKernel> activeKind;
};
