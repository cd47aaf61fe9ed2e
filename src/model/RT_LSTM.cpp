/*
 * Runs one channel of a loaded LSTM model per block: the input high-passes, then the network
 * through a process-wide table of kernel functions, then the output high-passes. load_json fills
 * either the one-input network or the two-input conditioned network from a parsed model file, and
 * resets everything when anything throws. The conditioned paths build a per-sample parameter ramp
 * from last_param in chunks of 64 and advance last_param only after the block, so the ramp carries
 * on across blocks. The pair functions hand two channels to one kernel call per chunk, or fall
 * back to two separate process calls when lockstep is off.
 */
#include "model/RT_LSTM.h"

#include "model/ModelLoader.h"

#include <juce_core/juce_core.h>

#include <cmath>
#include <cstring>

// Static, so every instance shares one kernel choice and setKernel on one affects all. It stays
// null until the constructor, functions() or activeKernel() first fills it with bestKernel().
std::atomic<const LstmKernelFunctions*> RT_LSTM::activeFunctions { nullptr };
std::atomic<LstmKernel> RT_LSTM::activeKind { LstmKernel::reference };
// On by default: processPair runs both channels in one kernel call unless setPairLockstep(false)
// is called.
std::atomic<bool> RT_LSTM::lockstep { true };

namespace
{
    // Conditioning values are staged in short chunks so that the ramp is computed here, in plain
    // float arithmetic, and the kernels stay free of per-sample bookkeeping.
    constexpr int conditioningChunk = 64;

    // Copies PyTorch's row-major tensors into the network's layout. PyTorch row
    // gate*hiddenSize+unit goes to the column Net::column gives for that gate and unit. With 40
    // units, gate 2 (g), unit 3 is row 83; with InputSize 2 its input weights are
    // inputWeights[166] and [167], and its recurrent row starts at recurrentWeights[3320].
    template <int InputSize>
    void applyWeights (LstmNetwork<InputSize>& net, const LstmModelWeights& w) noexcept
    {
        using Net = LstmNetwork<InputSize>;
        net.clear();

        for (int gate = 0; gate < 4; ++gate)
            for (int unit = 0; unit < Net::hiddenSize; ++unit)
            {
                const int row = gate * Net::hiddenSize + unit; // PyTorch's row
                const int col = Net::column (gate, unit);

                for (int j = 0; j < InputSize; ++j)
                    net.input[j][col] = w.inputWeights[std::size_t (row * InputSize + j)];
                for (int k = 0; k < Net::hiddenSize; ++k)
                    net.recurrent[k][col] = w.recurrentWeights[std::size_t (row * Net::hiddenSize + k)];
                // The loader has already summed bias_ih and bias_hh, so each row has one value.
                net.bias[col] = w.bias[std::size_t (row)];
            }

        for (int u = 0; u < Net::hiddenSize; ++u)
            net.denseWeights[u] = w.denseWeights[std::size_t (u)];
        net.denseBias = w.denseBias;
    }

    // Rebuilds the chain from an empty one, with the corners in file order. Corners beyond
    // HighpassChain::maxPoles are dropped, so only the first ones are kept.
    void applyCorners (HighpassChain& chain, const std::vector<double>& corners) noexcept
    {
        chain = {};
        for (const auto hz : corners)
            if (chain.count < HighpassChain::maxPoles)
                chain.hz[chain.count++] = hz;
    }
}

RT_LSTM::RT_LSTM() noexcept
{
    // Choose the kernel here, on the constructing thread, rather than on the first audio block.
    if (activeFunctions.load (std::memory_order_relaxed) == nullptr)
        setKernel (bestKernel());
}

// Parsing comes first, so a malformed file throws before any member changes. The catch resets
// every member either way, then rethrows the same exception to the caller.
void RT_LSTM::load_json (const juce::MemoryBlock& jsonBlock)
{
    try
    {
        const auto weights = ModelLoader::parse (jsonBlock.getData(), jsonBlock.getSize());

        // Only the selected network carries weights; the other stays silent.
        plain_model.clear();
        // Both networks are cleared, so moving from a conditioned file to a plain one leaves no
        // old weights in the unused network.
        conditioned_model.clear();
        input_size = weights.inputSize;
        has_level = weights.hasLevel;
        level_db = weights.levelDb;
        training_rate = weights.trainingRate;
        applyCorners (input_highpass, weights.inputHighpassHz);
        applyCorners (output_highpass, weights.outputHighpassHz);
        // This also recomputes the coefficients for the corners just set. A file without a
        // training rate runs at 96 kHz.
        setRunRate (training_rate > 0.0 ? training_rate : defaultRunRate);

        // With hasWeights false, both networks stay cleared. input_size still takes the file's
        // value, so for an inputSize of 3, reset() and sharesWeightsWith act on conditioned_model.
        if (weights.hasWeights && input_size == 1)
            applyWeights (plain_model, weights);
        else if (weights.hasWeights && input_size == 2)
            applyWeights (conditioned_model, weights);
    }
    catch (...)
    {
        // Never half-loaded: back to the constructed, pass-through state.
        plain_model.clear();
        conditioned_model.clear();
        // 1 selects plain_model again, as in a default-constructed instance.
        input_size = 1;
        has_level = false;
        level_db = 0.0f;
        training_rate = 0.0;
        input_highpass = {};
        output_highpass = {};
        // Set directly rather than through setRunRate, because both chains have just been emptied.
        run_rate = defaultRunRate;
        throw;
    }
}

void RT_LSTM::reset() noexcept
{
    // Only the network that input_size selects has its recurrent state reset, so callers must run
    // the matching process overload.
    if (input_size == 1)
        plain_model.resetState();
    else
        conditioned_model.resetState();
    input_highpass.reset();
    output_highpass.reset();
}

void RT_LSTM::setRunRate (double hz) noexcept
{
    // The test is written negated so that NaN, for which hz > 0.0 is false, is rejected along with
    // zero, negatives and infinity. The previous rate and coefficients stay.
    if (! (hz > 0.0 && std::isfinite (hz)))
        return;
    run_rate = hz;
    input_highpass.setRate (hz);
    output_highpass.setRate (hz);
}

// With no input high-passes, the caller's buffer is read directly. Otherwise the filtered block
// lands in out, and the network both reads and writes out.
const float* RT_LSTM::filterInput (const float* in, float* out, int numSamples) noexcept
{
    if (input_highpass.empty())
        return in;
    input_highpass.process (in, out, numSamples);
    return out; // the network then runs in place
}

const LstmKernelFunctions& RT_LSTM::functions() noexcept
{
    // A fallback for a call made before any instance was constructed; normally the constructor has
    // already chosen.
    auto* f = activeFunctions.load (std::memory_order_relaxed);
    if (f == nullptr)
    {
        setKernel (bestKernel());
        f = activeFunctions.load (std::memory_order_relaxed);
    }
    return *f;
}

void RT_LSTM::process (const float* in, float* out, int numSamples) noexcept
{
    // Nothing runs for an empty or negative count, so neither the filters nor the network advance.
    if (numSamples < 1)
        return;

    in = filterInput (in, out, numSamples);
    functions().plain (plain_model, in, out, numSamples);
    output_highpass.process (out, out, numSamples);
}

bool RT_LSTM::beginConditionedBlock (float& param, int numSamples) noexcept
{
    if (numSamples < 1)
    {
        last_param = param; // the next block starts from here, without a ramp
        return false;
    }

    // A non-finite value would poison the recurrent state until the next reset; hold the last one.
    if (! std::isfinite (param))
        param = last_param;

    if (param != last_param)
    {
        param_step = (param - last_param) / static_cast<float> (numSamples);
        param_ramping = true;
    }
    else
    {
        param_ramping = false;
    }
    return true;
}

// Sample start+n of the block gets last_param + step*(start+n+1), so the first sample is already
// one step along and the last one lands on param. With last_param 0, param 1 and 128 samples, the
// second chunk (start 64) begins at 65/128.
void RT_LSTM::fillConditioning (float* conditioning, int start, int count, float param) const noexcept
{
    for (int n = 0; n < count; ++n)
        conditioning[n] = param_ramping ? last_param + param_step * static_cast<float> (start + n + 1) : param;
}

void RT_LSTM::process (const float* in, float param, float* out, int numSamples) noexcept
{
    if (! beginConditionedBlock (param, numSamples))
        return;

    in = filterInput (in, out, numSamples);
    const auto& f = functions();
    // One chunk on the stack. Longer blocks go through in successive chunks, each kernel call
    // taking the next slice of in and out.
    alignas (16) float conditioning[conditioningChunk];

    for (int start = 0; start < numSamples; start += conditioningChunk)
    {
        // For example, 150 samples run as chunks of 64, 64 and 22.
        const int count = juce::jmin (conditioningChunk, numSamples - start);
        fillConditioning (conditioning, start, count, param);

        // After the loop, cond_input holds the block's last network input (filtered when there are
        // input high-passes) and its last conditioning value.
        cond_input[0] = in[start + count - 1];
        cond_input[1] = conditioning[count - 1];
        f.conditioned (conditioned_model, in + start, conditioning, out + start, count);
    }

    output_highpass.process (out, out, numSamples);
    // Advanced only after the whole block, because fillConditioning reads last_param as the ramp's
    // start for every chunk.
    last_param = param;
}

void RT_LSTM::processPair (RT_LSTM& left, RT_LSTM& right, const float* const (&in)[2], float* const (&out)[2],
                           int numSamples) noexcept
{
    // The fallback does its own empty-count check inside each process() call.
    if (! lockstep.load (std::memory_order_relaxed))
    {
        left.process (in[0], out[0], numSamples);
        right.process (in[1], out[1], numSamples);
        return;
    }

    if (numSamples < 1)
        return;

    const float* const filtered[2] = { left.filterInput (in[0], out[0], numSamples), right.filterInput (in[1], out[1], numSamples) };
    LstmNetwork<1>* nets[2] = { &left.plain_model, &right.plain_model };
    // One call runs both networks. The nets array gives the kernel each channel's own weights and
    // state.
    functions().plainPair (nets, filtered, out, numSamples);
    left.output_highpass.process (out[0], out[0], numSamples);
    right.output_highpass.process (out[1], out[1], numSamples);
}

void RT_LSTM::processPair (RT_LSTM& left, RT_LSTM& right, const float* const (&in)[2], float param,
                           float* const (&out)[2], int numSamples) noexcept
{
    if (! lockstep.load (std::memory_order_relaxed))
    {
        left.process (in[0], param, out[0], numSamples);
        right.process (in[1], param, out[1], numSamples);
        return;
    }

    // Each channel keeps its own ramp, exactly as its own process() would.
    float leftParam = param, rightParam = param;
    // Each channel ramps from its own last_param, so channels that held different values keep
    // separate ramps. A non-finite param is replaced separately in leftParam and rightParam by
    // each channel's held value.
    const bool leftRuns = left.beginConditionedBlock (leftParam, numSamples);
    const bool rightRuns = right.beginConditionedBlock (rightParam, numSamples);
    if (! (leftRuns && rightRuns))
        return; // both or neither: the same numSamples

    const float* const filtered[2] = { left.filterInput (in[0], out[0], numSamples), right.filterInput (in[1], out[1], numSamples) };
    const auto& f = functions();
    alignas (16) float conditioning[2][conditioningChunk];
    LstmNetwork<2>* nets[2] = { &left.conditioned_model, &right.conditioned_model };

    for (int start = 0; start < numSamples; start += conditioningChunk)
    {
        const int count = juce::jmin (conditioningChunk, numSamples - start);
        left.fillConditioning (conditioning[0], start, count, leftParam);
        right.fillConditioning (conditioning[1], start, count, rightParam);

        const float* chunkIn[2] = { filtered[0] + start, filtered[1] + start };
        const float* chunkConditioning[2] = { conditioning[0], conditioning[1] };
        float* chunkOut[2] = { out[0] + start, out[1] + start };
        // Same bookkeeping as the single-channel path, per channel.
        left.cond_input[0] = filtered[0][start + count - 1];
        left.cond_input[1] = conditioning[0][count - 1];
        right.cond_input[0] = filtered[1][start + count - 1];
        right.cond_input[1] = conditioning[1][count - 1];
        f.conditionedPair (nets, chunkIn, chunkConditioning, chunkOut, count);
    }

    left.output_highpass.process (out[0], out[0], numSamples);
    right.output_highpass.process (out[1], out[1], numSamples);
    // As in process(), advanced only after every chunk has read the ramp's start.
    left.last_param = leftParam;
    right.last_param = rightParam;
}

// The comparison is bitwise, through memcmp: 0.0f and -0.0f count as different, and two NaNs with
// identical bits count as equal.
bool RT_LSTM::sharesWeightsWith (const RT_LSTM& other) const noexcept
{
    const auto same = [] (const auto& a, const auto& b)
    {
        return std::memcmp (a.recurrent, b.recurrent, sizeof (a.recurrent)) == 0
            && std::memcmp (a.input, b.input, sizeof (a.input)) == 0
            && std::memcmp (a.bias, b.bias, sizeof (a.bias)) == 0
            && std::memcmp (a.denseWeights, b.denseWeights, sizeof (a.denseWeights)) == 0
            && std::memcmp (&a.denseBias, &b.denseBias, sizeof (a.denseBias)) == 0;
    };

    if (input_size != other.input_size)
        return false;
    return input_size == 1 ? same (plain_model, other.plain_model) : same (conditioned_model, other.conditioned_model);
}

// Listed from reference up to avx512, keeping only those for which functionsFor returns a table.
std::vector<LstmKernel> RT_LSTM::availableKernels()
{
    std::vector<LstmKernel> kernels;
    for (auto k : { LstmKernel::reference, LstmKernel::sse2, LstmKernel::avx2, LstmKernel::avx512 })
        if (lstm_kernels::functionsFor (k) != nullptr)
            kernels.push_back (k);
    return kernels;
}

// Tries the widest first. reference is returned without consulting functionsFor.
LstmKernel RT_LSTM::bestKernel() noexcept
{
    for (auto k : { LstmKernel::avx512, LstmKernel::avx2, LstmKernel::sse2 })
        if (lstm_kernels::functionsFor (k) != nullptr)
            return k;
    return LstmKernel::reference;
}

LstmKernel RT_LSTM::activeKernel() noexcept
{
    if (activeFunctions.load (std::memory_order_relaxed) == nullptr)
        setKernel (bestKernel());
    return activeKind.load (std::memory_order_relaxed);
}

bool RT_LSTM::setKernel (LstmKernel kernel) noexcept
{
    const auto* functions = lstm_kernels::functionsFor (kernel);
    if (functions == nullptr)
        return false;
    activeKind.store (kernel, std::memory_order_relaxed);
    activeFunctions.store (functions, std::memory_order_relaxed);
    return true;
}

void RT_LSTM::setPairLockstep (bool on) noexcept
{
    lockstep.store (on, std::memory_order_relaxed);
}

bool RT_LSTM::pairLockstep() noexcept
{
    return lockstep.load (std::memory_order_relaxed);
}

const char* RT_LSTM::kernelName (LstmKernel kernel) noexcept
{
    return lstm_kernels::nameOf (kernel);
}
