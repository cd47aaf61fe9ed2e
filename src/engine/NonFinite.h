#pragma once

#include <cmath>

// Replaces NaN and infinity by 0 in place; says whether there was any. A non-finite value fed
// into a filter or a network would poison its state for good.
inline bool replaceNonFinite (float* data, int numSamples) noexcept
{
    bool found = false;
    for (int i = 0; i < numSamples; ++i)
    {
        if (! std::isfinite (data[i]))
        {
            data[i] = 0.0f;
            found = true;
        }
    }
    return found;
}
