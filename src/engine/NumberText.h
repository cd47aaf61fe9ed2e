#pragma once

#include <juce_core/juce_core.h>

// JUCE's text-to-number conversion (String::getDoubleValue, and var's conversion of a string to a
// float) accumulates the decimal exponent in an int: an exponent of ten or more significant digits
// ("0e99999999999") overflows it, which is undefined behaviour. No number this product or JUCE
// writes looks like that, so text from outside (a host's state, a command line) is checked here
// before JUCE converts it.
namespace NumberText
{
    inline bool hasConvertibleExponent (const juce::String& text)
    {
        for (auto p = text.getCharPointer(); ! p.isEmpty(); ++p)
        {
            if (*p != 'e' && *p != 'E')
                continue;

            ++p;
            if (*p == '+' || *p == '-')
                ++p;
            while (*p == '0')
                ++p;

            int digits = 0;
            for (; *p >= '0' && *p <= '9'; ++p)
                if (++digits > 9)
                    return false;

            return true; // JUCE reads only the first exponent
        }
        return true;
    }
}
