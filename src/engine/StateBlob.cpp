#include "engine/StateBlob.h"

#include "engine/NumberText.h"
#include "presets/Utf8.h"

#include <cmath>

namespace
{
// A forward-only reader over the raw bytes that never trusts a count it has not checked against
// what is left.
struct StreamCursor
{
    const juce::uint8* data;
    size_t left;

    // A NUL-terminated name. Only strict UTF-8 is taken: JUCE writes nothing else, and other bytes
    // would come back different (or as an empty name) when the state is saved again.
    bool readString (juce::String* result)
    {
        for (size_t i = 0; i < left; ++i)
        {
            if (data[i] == 0)
            {
                if (! isStrictUtf8 (data, i))
                    return false;

                if (result != nullptr)
                    *result = juce::String::fromUTF8 (reinterpret_cast<const char*> (data), (int) i);

                skip (i + 1);
                return true;
            }
        }

        return false;
    }

    // A count in the stream: one size byte, then up to four little-endian bytes. Negative
    // values and anything that would not fit what is left are refused by the callers.
    bool readCount (size_t& result)
    {
        if (left < 1)
            return false;

        const auto sizeByte = data[0];
        skip (1);

        const auto numBytes = (size_t) (sizeByte & 0x7f);

        if ((sizeByte & 0x80) != 0 || numBytes > 4 || numBytes > left)
            return false;

        juce::uint32 value = 0;

        for (size_t i = 0; i < numBytes; ++i)
            value |= (juce::uint32) data[i] << (8 * i);

        skip (numBytes);

        if (value > (juce::uint32) std::numeric_limits<int>::max())
            return false;

        result = value;
        return true;
    }

    void skip (size_t n) noexcept
    {
        data += n;
        left -= n;
    }
};

bool isWellFormedValue (StreamCursor& in)
{
    size_t numBytes = 0;

    if (! in.readCount (numBytes) || numBytes > in.left)
        return false;

    if (numBytes == 0)
        return true; // a void var

    const auto marker = in.data[0];
    const auto payload = numBytes - 1;
    in.skip (numBytes);

    switch (marker)
    {
        case 1:  return payload == 4;  // int
        case 2:                        // true
        case 3:  return payload == 0;  // false
        case 4:                        // double
        case 6:  return payload == 8;  // int64
        case 5:                        // string: strict UTF-8 and one terminating NUL
            return payload >= 1 && in.data[-1] == 0 && isStrictUtf8 (in.data - payload, payload - 1);
        case 8:  return true;          // binary
        case 9:  return payload == 0;  // undefined
        default: return false;         // arrays and unknown markers never occur in our state
    }
}

bool isWellFormedTree (StreamCursor& in, int depth, const juce::Identifier* expectedType)
{
    constexpr int maxDepth = 32;

    juce::String type;

    if (depth > maxDepth || ! in.readString (&type) || type.isEmpty())
        return false;

    if (expectedType != nullptr && type != expectedType->toString())
        return false;

    size_t numProperties = 0;

    if (! in.readCount (numProperties) || numProperties > in.left)
        return false;

    for (size_t i = 0; i < numProperties; ++i)
    {
        juce::String name;

        if (! in.readString (&name) || name.isEmpty() || ! isWellFormedValue (in))
            return false;
    }

    size_t numChildren = 0;

    if (! in.readCount (numChildren) || numChildren > in.left)
        return false;

    for (size_t i = 0; i < numChildren; ++i)
        if (! isWellFormedTree (in, depth + 1, nullptr))
            return false;

    return true;
}
} // namespace

bool StateBlob::isWellFormed (const void* data, size_t numBytes, const juce::Identifier& expectedType)
{
    if (data == nullptr || numBytes == 0)
        return false;

    StreamCursor in { static_cast<const juce::uint8*> (data), numBytes };
    return isWellFormedTree (in, 0, expectedType.isValid() ? &expectedType : nullptr) && in.left == 0;
}

bool StateBlob::hasFiniteParameterValues (const juce::ValueTree& state)
{
    static const juce::Identifier value ("value");

    for (const auto& child : state)
        if (const auto* v = child.getPropertyPointer (value))
            if ((v->isString() && ! NumberText::hasConvertibleExponent (v->toString())) || ! std::isfinite ((float) *v))
                return false;

    return true;
}

bool StateBlob::hasOnlyFiniteNumbers (const juce::ValueTree& tree)
{
    for (int i = 0; i < tree.getNumProperties(); ++i)
    {
        const auto& v = tree.getProperty (tree.getPropertyName (i));
        if (v.isDouble() && ! std::isfinite ((double) v))
            return false;
    }

    for (const auto& child : tree)
        if (! hasOnlyFiniteNumbers (child))
            return false;

    return true;
}

juce::ValueTree StateBlob::read (const void* data, size_t numBytes, const juce::Identifier& expectedType)
{
    if (! isWellFormed (data, numBytes, expectedType))
        return {};

    juce::MemoryInputStream stream (data, numBytes, false);
    auto tree = juce::ValueTree::readFromStream (stream);
    return tree.isValid() && hasFiniteParameterValues (tree) && hasOnlyFiniteNumbers (tree) ? tree : juce::ValueTree();
}
