#pragma once

#include <juce_data_structures/juce_data_structures.h>

/**
    The processor's state as bytes: the host's state chunk and a preset file hold the same thing,
    one value tree in JUCE's binary stream format. Everything that restores a state reads it through
    here, once per load, and gets either a tree that is safe to hand to the parameters or nothing.
*/
namespace StateBlob
{
    /** True when the bytes are one complete value tree in JUCE's stream format, of the given type
        when one is given, with every count inside the data and nothing left over. Checked before
        ValueTree::readFromStream, which trusts the counts it reads (a corrupt count can make it
        reserve gigabytes or spin for a long time). */
    bool isWellFormed (const void* data, size_t numBytes, const juce::Identifier& expectedType);

    /** True when every "value" property of the tree's children reads as a finite number. A NaN or
        an infinity would pass through the parameters' range clamping (NaN compares false) and
        reach the audio thread, so a state holding one is refused as a whole; so is a value given
        as text that JUCE cannot convert safely (see NumberText). */
    bool hasFiniteParameterValues (const juce::ValueTree& state);

    /** True when no property anywhere in the tree holds a NaN or an infinity. JUCE turns some
        properties into text (a parameter's "id" when the state is applied), and its conversion of
        a NaN to text is undefined behaviour; this product never writes one. */
    bool hasOnlyFiniteNumbers (const juce::ValueTree& tree);

    /** The tree the bytes hold when all the checks above pass, otherwise an invalid tree. */
    juce::ValueTree read (const void* data, size_t numBytes, const juce::Identifier& expectedType = {});
}
