#pragma once

#include <algorithm>
#include <atomic>
#include <cmath>

// The de-click sequence of a model change. Once a change is seen, the level first glides back to
// full (when something is playing), then steps down and up again:
//   8, 7   fade the outgoing networks out (to 0.25, then 0.067)
//   6      fade to silence; at its end the networks (and the rate plan) are exchanged
//   5..1   fade the incoming networks in (0.067, 0.25, 0.5, 0.75, 1)
// Every phase lasts a fixed number of samples, whatever block sizes the host uses, so a bounce at
// 8192-sample blocks sounds exactly like one at 64. Within a phase the gain ramps sample by sample
// from where the previous phase ended to the phase's own target.
//
// Audio thread only, apart from prepare(); no allocation.
class SwitchSequence
{
public:
    static constexpr int start = 8;
    static constexpr int exchangeStep = 6;
    static constexpr int fadeInFromPreparation = 3;

    // 512 samples up to 48 kHz, proportionally more above, so a step lasts about 10 ms anywhere.
    static int stepLengthFor (double sampleRate) noexcept
    {
        return 512 * std::max (1, (int) std::ceil (sampleRate / 48000.0 - 1.0e-9));
    }

    // The gain a step ends on.
    static float targetGain (int step) noexcept
    {
        constexpr float pi = 3.1415927f;

        if (step >= 7)
            return (std::cos ((float) (12 - step) / 6.0f * pi) + 1.0f) * 0.5f;
        if (step == exchangeStep)
            return 0.0f;
        if (step >= 2)
            return (1.0f - std::cos ((float) (6 - step) / 6.0f * pi)) * 0.5f;
        return 1.0f;
    }

    enum class Event { none, exchange, exchangeSettled };

    void prepare (int newStepLength) noexcept
    {
        stepLength = std::max (1, newStepLength);
        switchState.store (0, std::memory_order_release);
        crossfadeActive = false;
        crossfadePosition = stepPosition = 0;
        switchGain = stepStartGain = 1.0f;
    }

    // After preparation the output comes in from silence over the last three fade-in steps.
    void startFadeIn() noexcept
    {
        crossfadeActive = false;
        crossfadePosition = stepPosition = 0;
        switchGain = stepStartGain = 0.0f;
        switchState.store (fadeInFromPreparation, std::memory_order_release);
    }

    // A change: restart at 8. While something plays, the level first glides back to full from
    // wherever it is (a change during a running sequence never jumps).
    void begin (bool somethingPlays) noexcept
    {
        crossfadeActive = somethingPlays;
        crossfadeFrom = switchGain;
        crossfadePosition = stepPosition = 0;
        stepStartGain = switchGain;
        switchState.store (start, std::memory_order_release);
    }

    bool isRunning() const noexcept { return crossfadeActive || switchState.load (std::memory_order_acquire) > 0; }

    // Samples until the current phase ends (0 when idle): the chain is cut there so that whatever
    // happens at the end of a phase happens at the same sample for every host block size.
    int samplesLeftInPhase() const noexcept
    {
        if (crossfadeActive)
            return stepLength - crossfadePosition;
        if (switchState.load (std::memory_order_acquire) > 0)
            return stepLength - stepPosition;
        return 0;
    }

    // The gain after the first and after the last of the next n samples (n within the phase).
    struct Ramp { float from, to; };

    Ramp ramp (int n) const noexcept
    {
        if (! isRunning())
            return { 1.0f, 1.0f };

        const auto position = crossfadeActive ? crossfadePosition : stepPosition;
        return { gainAt (position + 1), gainAt (position + n) };
    }

    // How far into the current phase the next n samples are: after the first and the last of them.
    Ramp progress (int n) const noexcept
    {
        const auto position = crossfadeActive ? crossfadePosition : stepPosition;
        return { (float) (position + 1) / (float) stepLength, (float) (position + n) / (float) stepLength };
    }

    // Moves n samples on; says what the chain must do at a phase end.
    Event advance (int n) noexcept
    {
        if (crossfadeActive)
        {
            crossfadePosition += n;
            switchGain = gainAt (crossfadePosition);
            if (crossfadePosition >= stepLength)
            {
                crossfadeActive = false;
                crossfadePosition = 0;
                switchGain = stepStartGain = 1.0f;
            }
            return Event::none;
        }

        const auto s = switchState.load (std::memory_order_acquire);
        if (s < 1)
        {
            switchGain = 1.0f;
            return Event::none;
        }

        stepPosition += n;
        switchGain = gainAt (stepPosition);
        if (stepPosition < stepLength)
            return Event::none;

        switchGain = stepStartGain = targetGain (s);
        stepPosition = 0;
        switchState.fetch_sub (1, std::memory_order_acq_rel);

        if (s == exchangeStep)
            return Event::exchange;
        if (s == exchangeStep - 1)
            return Event::exchangeSettled;
        return Event::none;
    }

    int getSwitchState() const noexcept { return switchState.load (std::memory_order_acquire); }
    float getSwitchGain() const noexcept { return switchGain; }
    bool isCrossfading() const noexcept { return crossfadeActive; }
    int getStepLength() const noexcept { return stepLength; }

private:
    float gainAt (int position) const noexcept
    {
        const auto t = (float) position / (float) stepLength;
        if (crossfadeActive)
            return crossfadeFrom + (1.0f - crossfadeFrom) * t;
        const auto target = targetGain (switchState.load (std::memory_order_acquire));
        return stepStartGain + (target - stepStartGain) * t;
    }

    std::atomic<int> switchState { 0 };
    int stepLength = 512;
    bool crossfadeActive = false;
    int crossfadePosition = 0;
    float crossfadeFrom = 1.0f;
    int stepPosition = 0;
    float stepStartGain = 1.0f;
    float switchGain = 1.0f;      // the gain the last processed sample got
};
