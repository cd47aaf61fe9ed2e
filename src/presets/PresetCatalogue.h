#pragma once

#include <juce_core/juce_core.h>

#include <vector>

/**
    What the preset browser shows: the preset folder as categories of preset names, each name
    carrying its position in the flat order (PresetFolder::collectAllPresets), so that a click on a
    name loads exactly the file at that position. Built from the files alone; the menus only
    display it.
*/
struct PresetCatalogue
{
    struct Category
    {
        juce::String name;
        juce::StringArray presetNames;
        std::vector<int> presetIndices; // flat-order index of each entry of presetNames

        bool operator== (const Category& other) const
        {
            return name == other.name && presetNames == other.presetNames && presetIndices == other.presetIndices;
        }
    };

    /** Categories in sorted order with "Factory" (the root's own files) first; empty categories
        are left out. foundIndex becomes the flat index of the last preset named comparisonName,
        or -1. */
    static std::vector<Category> build (const juce::File& root, const juce::String& extension,
                                        const juce::String& comparisonName, int& foundIndex);
};
