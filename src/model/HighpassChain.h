#pragma once

#include <cmath>

// Up to four first-order high-passes in series, the fixed linear stages a model file may put before
// or after its network. Each is the bilinear transform of 1st-order s / (s + w), prewarped at its
// corner for the rate the network runs at:
//
//   K = tan (pi f / fs),  b0 = 1 / (1 + K),  a1 = (1 - K) / (1 + K)
//   y[n] = b0 (x[n] - x[n-1]) + a1 y[n-1]
//
// Coefficients and state are double: a corner of a few Hz at 192 kHz leaves a1 within 1e-4 of 1.
struct HighpassChain
{
    static constexpr int maxPoles = 4;

    int count = 0;
    double hz[maxPoles] {};
    double b0[maxPoles] {}, a1[maxPoles] {};
    double x1[maxPoles] {}, y1[maxPoles] {};

    bool empty() const noexcept { return count == 0; }

    // New coefficients for `rate`; the state is kept.
    void setRate (double rate) noexcept
    {
        for (int i = 0; i < count; ++i)
        {
            const auto k = std::tan (3.14159265358979323846 * hz[i] / rate);
            b0[i] = 1.0 / (1.0 + k);
            a1[i] = (1.0 - k) / (1.0 + k);
        }
    }

    void reset() noexcept
    {
        for (int i = 0; i < maxPoles; ++i)
            x1[i] = y1[i] = 0.0;
    }

    // in may be out. With no poles, nothing is written.
    void process (const float* in, float* out, int numSamples) noexcept
    {
        if (count == 0)
            return;

        for (int n = 0; n < numSamples; ++n)
        {
            double v = in[n];
            for (int i = 0; i < count; ++i)
            {
                const auto y = b0[i] * (v - x1[i]) + a1[i] * y1[i];
                x1[i] = v;
                y1[i] = y;
                v = y;
            }
            out[n] = static_cast<float> (v);
        }
    }
};
