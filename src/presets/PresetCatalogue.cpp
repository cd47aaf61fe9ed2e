/*
 * Builds the preset browser's categories from PresetFolder's listings, numbering each preset with
 * a running counter that follows the flat order: category folders first, then the root's own
 * files. The root's files are then moved to the front as "Factory" for display, but they keep
 * their higher indices.
 */
#include "presets/PresetCatalogue.h"

#include "presets/PresetFolder.h"

std::vector<PresetCatalogue::Category> PresetCatalogue::build (const juce::File& root, const juce::String& extension,
                                                               const juce::String& comparisonName, int& foundIndex)
{
    // Counts in exactly the order of PresetFolder::collectAllPresets, so every index in the
    // catalogue names the file the flat order holds at that position.
    foundIndex = -1;
    int counter = 0;

    // Captures counter and foundIndex by reference, so the numbering carries on from one call to
    // the next.
    const auto fill = [&] (Category& category, const juce::File& source)
    {
        for (const auto& file : PresetFolder::listPresetFiles (source, extension))
        {
            const auto name = file.getFileNameWithoutExtension();
            category.presetNames.add (name);
            category.presetIndices.push_back (counter);

            if (name == comparisonName)
                foundIndex = counter; // the last match wins

            ++counter;
        }
    };

    std::vector<Category> categories;

    for (const auto& subFolder : PresetFolder::listCategoryFolders (root))
    {
        Category category;
        category.name = subFolder.getFileNameWithoutExtension();
        fill (category, subFolder);

        // Empty folders are dropped. They consume no indices, since counter moves only per file.
        if (! category.presetNames.isEmpty())
            categories.push_back (std::move (category));
    }

    Category factory;
    factory.name = "Factory";
    fill (factory, root);

    // Example: folders Bass (2 presets) and Lead (1) plus three root files give Bass 0 and 1, Lead
    // 2, and Factory, shown first, 3 to 5.
    if (! factory.presetNames.isEmpty())
        categories.insert (categories.begin(), std::move (factory));

    return categories;
}
