#pragma once

// How the chain runs at one sample rate with Ultra on or off: where the tube network runs, the band
// limit behind it, and the delay the whole effect adds.
//
// The delay is measured, not assumed: make() sends an impulse through the same oversampler and the
// same post-network filters the chain uses, at their default settings, and takes the sample where
// the response peaks. That is the latency reported to the host, and the dry path is delayed to the
// same sample, so that wet and dry sum without a comb and the track stays in time with the session.
struct RatePlan
{
    bool ultra = false;
    bool oversampled = false;        // the network runs between the oversamplers (at 2x up to 48 kHz)
    bool modelRuns = false;          // below 44.1 kHz the network needs Ultra
    float bandLimitHz = 20000.0f;
    int dryDelaySamples = 0;         // behind the dry oversampler, when oversampled
    int latencySamples = 0;

    // The oversamplers double the rate up to 48 kHz; above, the network runs at the host rate.
    static int oversamplingFactorFor (double sampleRate) noexcept { return sampleRate <= 48000.0 ? 1 : 0; }

    // The rate the network runs at, as make() lays out the chain: twice the host rate between the
    // oversamplers, otherwise the host rate.
    static double networkRateFor (double sampleRate, bool ultra) noexcept
    {
        const bool oversampledPath = ultra || (int) sampleRate > 44100;
        return oversampledPath && oversamplingFactorFor (sampleRate) > 0 ? 2.0 * sampleRate : sampleRate;
    }

    // The 2nd-order low-pass behind the network: 15 kHz on the host-rate path, 20 kHz otherwise,
    // always below Nyquist.
    static float bandLimitFor (double sampleRate, bool ultra) noexcept;
    static constexpr float dcBlockerHz = 10.0f;
    // A first-order filter's corner, kept below Nyquist at low rates.
    static float nyquistSafe (double sampleRate, float hz) noexcept;

    // Allocates (a scratch oversampler and buffer): preparation only.
    static RatePlan make (double sampleRate, bool ultra);

    bool operator== (const RatePlan& o) const noexcept
    {
        return ultra == o.ultra && oversampled == o.oversampled && modelRuns == o.modelRuns
            && bandLimitHz == o.bandLimitHz && dryDelaySamples == o.dryDelaySamples && latencySamples == o.latencySamples;
    }
    bool operator!= (const RatePlan& o) const noexcept { return ! (*this == o); }

    // Whether switching between the two plans changes what the listener hears beyond the network's
    // own rate (the dry path's delay or the latency): then the switch fades the dry path too.
    bool movesDryPath (const RatePlan& o) const noexcept
    {
        return dryDelaySamples != o.dryDelaySamples || oversampled != o.oversampled || latencySamples != o.latencySamples;
    }
};
