#pragma once

// The vector LSTM step, written once over the wrappers of LstmSimd.h and instantiated per
// instruction set by each kernel file (internal linkage throughout).
//
// Per sample: the 160 gate pre-activations start from bias + W.x (input size 1 or 2, so W.x is a
// scaled vector or two), then h (40) times U (40 x 160) as 40 broadcasts x 160-wide multiply-adds
// in register-held accumulators; then the gate non-linearities and the cell update, and the dense
// output from the fresh h.

#include "model/LstmNetwork.h"
#include "model/LstmSimd.h"

namespace
{
    constexpr float log2e = 1.44269504088896341f;

    // Exponent scale per column, repeating every 32 columns. Every gate goes through the logistic
    // function sigmoid (x) = 1 / (1 + 2^(-x log2 e)); the cell gate as sigmoid (2x), which the cell
    // update turns into tanh (x) = 2 sigmoid (2x) - 1. So one code path serves all columns and a
    // 16-wide vector may straddle two gate groups.
    struct alignas (64) GateExponentScale
    {
        float scale[32];

        constexpr GateExponentScale() noexcept : scale()
        {
            for (int i = 0; i < 32; ++i)
                scale[i] = (i / 8) == 2 ? -2.0f * log2e : -log2e;
        }
    };

    constexpr GateExponentScale gateExponentScale;

    // 1 / (1 + 2^(v * exponentScale)) for G independent vectors in lockstep, so that their long
    // dependency chains overlap instead of running one after another.
    // 2^y: y clamped to keep 2^y a finite float, split into n + f with |f| <= 1/2, a degree-5
    // polynomial for 2^f and the exponent applied directly.
    template <class V, int G>
    inline void logisticGroup (typename V::reg (&v)[G], const typename V::reg (&exponentScale)[G]) noexcept
    {
        using reg = typename V::reg;
        reg y[G], n[G], p[G];

#pragma GCC unroll 16
        for (int g = 0; g < G; ++g)
        {
            V::split (V::clampExponent (V::mul (v[g], exponentScale[g])), y[g], n[g]);
        }

        // 2^f = 1 + f P(f), P fitted for least maximum relative error on |f| <= 1/2 (1.1e-7).
#pragma GCC unroll 16
        for (int g = 0; g < G; ++g)
            p[g] = V::mulAdd (V::set1 (1.3302209606e-3f), y[g], V::set1 (9.6729326999e-3f));
#pragma GCC unroll 16
        for (int g = 0; g < G; ++g)
            p[g] = V::mulAdd (p[g], y[g], V::set1 (5.5506152712e-2f));
#pragma GCC unroll 16
        for (int g = 0; g < G; ++g)
            p[g] = V::mulAdd (p[g], y[g], V::set1 (2.4022216504e-1f));
#pragma GCC unroll 16
        for (int g = 0; g < G; ++g)
            p[g] = V::mulAdd (p[g], y[g], V::set1 (6.9314706178e-1f));
#pragma GCC unroll 16
        for (int g = 0; g < G; ++g)
            p[g] = V::mulAdd (p[g], y[g], V::set1 (1.0f));

#pragma GCC unroll 16
        for (int g = 0; g < G; ++g)
        {
            const reg e = V::scaleByPow2 (p[g], n[g]);
            v[g] = V::reciprocal (V::add (e, V::set1 (1.0f)));
        }
    }

    // Wide: the set for the gate products; Narrow (at most 8 wide) for the per-unit cell update.
    // Networks: how many networks advance together, one sample each. They share the weights of
    // the first (the left and right channel of one model) and keep their own state; each network's
    // arithmetic is the same, in the same order, in any company, so its output is bit for bit what
    // it gives alone. Together, every weight is loaded once for all of them and the core gets
    // several independent dependency chains to interleave.
    template <class Wide, class Narrow, int InputSize, int Networks>
    struct LstmKernelBody
    {
        using Net = LstmNetwork<InputSize>;
        using WReg = typename Wide::reg;
        using NReg = typename Narrow::reg;

        static constexpr int hidden = Net::hiddenSize;
        static constexpr int gates = Net::gateCount;
        static constexpr int wideVectors = gates / Wide::width;
        static constexpr int narrowChunks = hidden / Narrow::width;
        static constexpr int registers = Wide::width == 16 ? 32 : 16;

        // Accumulators per network and pass: up to ten, as many as tile the gates and leave room for
        // one broadcast per network and a weight row in the register file.
        static constexpr int accumulatorsFor (int networks) noexcept
        {
            for (int a = 10; a > 1; --a)
                if (wideVectors % a == 0 && networks * (a + 1) + 1 <= registers)
                    return a;
            return 1;
        }

        static constexpr int accumulators = accumulatorsFor (Networks);
        static constexpr int columnsPerPass = accumulators * Wide::width;
        static constexpr int passes = gates / columnsPerPass;

        // Networks through the non-linearities at a time. With 16-wide vectors, one after another:
        // the first network's cell update then overlaps the divider's work on the second's gates
        // (a stereo pair measured 126 ns per channel-sample against 134 all together). The 8- and
        // 4-wide sets measured as fast or faster all together.
        static constexpr int networksPerRound = Wide::width == 16 ? 1 : Networks;

        // Vectors per lockstep group: as many chains as the register file holds.
        static constexpr int wideGroup = Wide::width == 16 ? 5 : 4;
        static constexpr int narrowGroup = narrowChunks % 5 == 0 ? 5 : 4;

        static_assert (Networks >= 1, "at least one network");
        static_assert (Networks % networksPerRound == 0, "rounds must cover the networks");
        static_assert (gates % columnsPerPass == 0, "passes must cover the gates exactly");
        static_assert (wideVectors % wideGroup == 0 && narrowChunks % narrowGroup == 0, "groups must tile the vectors");
        static_assert (Narrow::width <= Net::unitsPerBlock && Net::unitsPerBlock % Narrow::width == 0, "narrow set must tile a unit block");

        // The gate pre-activations of every network: bias + W.x + U.h, column by column in the same
        // order for any number of networks.
        static void products (Net* const* nets, const float (&x)[Networks][InputSize], float (&gate)[Networks][gates]) noexcept
        {
            const Net& weights = *nets[0];

            for (int pass = 0; pass < passes; ++pass)
            {
                const int first = pass * columnsPerPass;
                WReg acc[Networks][accumulators];

                // Opaque per pass, so that the compiler does not precompute the 40 addresses of each
                // network's h once for all passes and spill them.
                const float* state[Networks];
#pragma GCC unroll 4
                for (int n = 0; n < Networks; ++n)
                {
                    state[n] = nets[n]->hidden;
                    asm ("" : "+r" (state[n]));
                }

#pragma GCC unroll 16
                for (int j = 0; j < accumulators; ++j)
                {
                    const int column = first + j * Wide::width;
#pragma GCC unroll 4
                    for (int n = 0; n < Networks; ++n)
                    {
                        acc[n][j] = Wide::mulAdd (Wide::set1 (x[n][0]), Wide::load (weights.input[0] + column),
                                                  Wide::load (weights.bias + column));
                        if constexpr (InputSize == 2)
                            acc[n][j] = Wide::mulAdd (Wide::set1 (x[n][1]), Wide::load (weights.input[1] + column), acc[n][j]);
                    }
                }

#pragma GCC unroll 40
                for (int k = 0; k < hidden; ++k)
                {
                    // Left alone, the compiler hoists all 40 broadcasts of h to the top (even out
                    // of the passes) and spills them to the stack; broadcasting in place is cheaper.
                    asm volatile ("" ::: "memory");
                    WReg hk[Networks];
#pragma GCC unroll 4
                    for (int n = 0; n < Networks; ++n)
                        hk[n] = Wide::broadcast (state[n] + k);
                    const float* row = weights.recurrent[k] + first;
#pragma GCC unroll 16
                    for (int j = 0; j < accumulators; ++j)
                    {
                        // Loaded once into a register for all networks (the compiler would rather
                        // fold the load into each multiply-add, loading every row once per network).
                        WReg u = Wide::load (row + j * Wide::width);
                        if constexpr (Networks > 1)
                            asm ("" : "+v" (u));
#pragma GCC unroll 4
                        for (int n = 0; n < Networks; ++n)
                            acc[n][j] = Wide::mulAdd (hk[n], u, acc[n][j]);
                    }

                    // Each step's sums stay in registers: otherwise, for several networks and
                    // without fused multiply-add, the compiler runs one column's whole chain at a
                    // time from rows and broadcasts it first copied to the stack.
                    if constexpr (Networks > 1)
#pragma GCC unroll 4
                        for (int n = 0; n < Networks; ++n)
#pragma GCC unroll 16
                            for (int j = 0; j < accumulators; ++j)
                                asm ("" : "+v" (acc[n][j]));
                }

#pragma GCC unroll 4
                for (int n = 0; n < Networks; ++n)
#pragma GCC unroll 16
                    for (int j = 0; j < accumulators; ++j)
                        Wide::store (gate[n] + first + j * Wide::width, acc[n][j]);
            }
        }

        // Apart from the non-linearities, whose constants would otherwise take the registers the
        // accumulators of several networks need.
        [[gnu::noinline]] static void productsApart (Net* const* nets, const float (&x)[Networks][InputSize],
                                                     float (&gate)[Networks][gates]) noexcept
        {
            products (nets, x, gate);
        }

        // One sample for every network: x[n] in, the network output (without the residual) in y[n].
        static void step (Net* const* nets, const float (&x)[Networks][InputSize], float (&gate)[Networks][gates],
                          float (&y)[Networks]) noexcept
        {
            const Net& weights = *nets[0];

            if constexpr (Networks == 1)
                products (nets, x, gate);
            else
                productsApart (nets, x, gate);

            NReg out[Networks];
#pragma GCC unroll 4
            for (int n = 0; n < Networks; ++n)
                out[n] = Narrow::set1 (0.0f);

            // The non-linearities, networksPerRound networks at a time.
#pragma GCC unroll 4
            for (int first = 0; first < Networks; first += networksPerRound)
            {
                // Gate non-linearities over all 160 columns.
#pragma GCC unroll 2
                for (int v = 0; v < wideVectors; v += wideGroup)
                {
#pragma GCC unroll 4
                    for (int n = first; n < first + networksPerRound; ++n)
                    {
                        WReg values[wideGroup], scale[wideGroup];
#pragma GCC unroll 16
                        for (int g = 0; g < wideGroup; ++g)
                        {
                            const int column = (v + g) * Wide::width;
                            values[g] = Wide::load (gate[n] + column);
                            scale[g] = Wide::load (gateExponentScale.scale + column % 32);
                        }
                        logisticGroup<Wide, wideGroup> (values, scale);
#pragma GCC unroll 16
                        for (int g = 0; g < wideGroup; ++g)
                            Wide::store (gate[n] + (v + g) * Wide::width, values[g]);
                    }
                }

                // Cell update, then h = o * tanh (c), gathering the dense output on the way.
#pragma GCC unroll 2
                for (int chunk = 0; chunk < narrowChunks; chunk += narrowGroup)
                {
#pragma GCC unroll 4
                    for (int n = first; n < first + networksPerRound; ++n)
                    {
                        Net& net = *nets[n];
                        NReg c[narrowGroup], tanhScale[narrowGroup];
#pragma GCC unroll 16
                        for (int g = 0; g < narrowGroup; ++g)
                        {
                            const int unit = (chunk + g) * Narrow::width;
                            const float* block = gate[n] + (unit / 8) * 32 + unit % 8;
                            const NReg cellGate = Narrow::mulAdd (Narrow::load (block + 16), Narrow::set1 (2.0f), Narrow::set1 (-1.0f));
                            c[g] = Narrow::mulAdd (Narrow::load (block + 8), Narrow::load (net.cell + unit),
                                                   Narrow::mul (Narrow::load (block), cellGate));
                            Narrow::store (net.cell + unit, c[g]);
                            tanhScale[g] = Narrow::set1 (-2.0f * log2e);
                        }
                        logisticGroup<Narrow, narrowGroup> (c, tanhScale);
#pragma GCC unroll 16
                        for (int g = 0; g < narrowGroup; ++g)
                        {
                            const int unit = (chunk + g) * Narrow::width;
                            const float* block = gate[n] + (unit / 8) * 32 + unit % 8;
                            const NReg tanhC = Narrow::mulAdd (c[g], Narrow::set1 (2.0f), Narrow::set1 (-1.0f));
                            const NReg h = Narrow::mul (Narrow::load (block + 24), tanhC);
                            Narrow::store (net.hidden + unit, h);
                            out[n] = Narrow::mulAdd (h, Narrow::load (weights.denseWeights + unit), out[n]);
                        }
                    }
                }
            }

#pragma GCC unroll 4
            for (int n = 0; n < Networks; ++n)
                y[n] = Narrow::sum (out[n]) + weights.denseBias;
        }

        // out[n][i] = in[n][i] + net n (in[n][i]); each in[n] may be its out[n].
        static void run (Net* const* nets, const float* const* in, const float* const* conditioning,
                         float* const* out, int numSamples) noexcept
        {
            alignas (64) float gate[Networks][gates];
            for (int i = 0; i < numSamples; ++i)
            {
                float x[Networks][InputSize], y[Networks];
#pragma GCC unroll 4
                for (int n = 0; n < Networks; ++n)
                {
                    x[n][0] = in[n][i];
                    if constexpr (InputSize == 2)
                        x[n][1] = conditioning[n][i];
                }
                step (nets, x, gate, y);
#pragma GCC unroll 4
                for (int n = 0; n < Networks; ++n)
                    out[n][i] = x[n][0] + y[n];
            }
        }
    };

    template <class Wide, class Narrow>
    struct LstmKernelEntries
    {
        static void plain (LstmNetwork<1>& net, const float* in, float* out, int numSamples) noexcept
        {
            LstmNetwork<1>* nets[1] = { &net };
            LstmKernelBody<Wide, Narrow, 1, 1>::run (nets, &in, nullptr, &out, numSamples);
        }

        static void conditioned (LstmNetwork<2>& net, const float* in, const float* conditioning, float* out, int numSamples) noexcept
        {
            LstmNetwork<2>* nets[1] = { &net };
            LstmKernelBody<Wide, Narrow, 2, 1>::run (nets, &in, &conditioning, &out, numSamples);
        }

        static void plainPair (LstmNetwork<1>* const* nets, const float* const* in, float* const* out, int numSamples) noexcept
        {
            LstmKernelBody<Wide, Narrow, 1, 2>::run (nets, in, nullptr, out, numSamples);
        }

        static void conditionedPair (LstmNetwork<2>* const* nets, const float* const* in, const float* const* conditioning,
                                     float* const* out, int numSamples) noexcept
        {
            LstmKernelBody<Wide, Narrow, 2, 2>::run (nets, in, conditioning, out, numSamples);
        }
    };

    template <class Wide, class Narrow>
    constexpr LstmKernelFunctions makeKernelFunctions() noexcept
    {
        using Entries = LstmKernelEntries<Wide, Narrow>;
        return { &Entries::plain, &Entries::conditioned, &Entries::plainPair, &Entries::conditionedPair };
    }
}
