#pragma once

#include <cstddef>
#include <cstdint>

// Strict UTF-8, as JUCE writes it and as a name can round-trip through juce::String: no stray or
// missing continuation bytes, no overlong forms, no surrogates, nothing above U+10FFFF, no NUL.
// juce::CharPointer_UTF8::isValidString accepts some of these, and JUCE's converters read past the
// end of a truncated sequence.
inline bool isStrictUtf8 (const void* data, size_t numBytes) noexcept
{
    const auto* s = static_cast<const std::uint8_t*> (data);

    for (size_t i = 0; i < numBytes;)
    {
        const auto c = s[i];

        if (c == 0)
            return false;

        if (c < 0x80)
        {
            ++i;
            continue;
        }

        size_t extra = 0;
        std::uint32_t value = 0, minimum = 0;

        if      ((c & 0xe0) == 0xc0) { extra = 1; value = c & 0x1fu; minimum = 0x80; }
        else if ((c & 0xf0) == 0xe0) { extra = 2; value = c & 0x0fu; minimum = 0x800; }
        else if ((c & 0xf8) == 0xf0) { extra = 3; value = c & 0x07u; minimum = 0x10000; }
        else return false;

        if (extra >= numBytes - i)
            return false;

        for (size_t k = 1; k <= extra; ++k)
        {
            if ((s[i + k] & 0xc0) != 0x80)
                return false;
            value = (value << 6) | (s[i + k] & 0x3fu);
        }

        if (value < minimum || value > 0x10ffff || (value >= 0xd800 && value <= 0xdfff))
            return false;

        i += extra + 1;
    }

    return true;
}
