/*
 * Checks the shipped preset folder against the code that reads it. The catalogue must list six
 * named categories in a set order, each with at least three presets. Every preset file must also
 * load into a real processor under its own name, unmodified, with parameter values that keep the
 * rules checked below.
 */
#include "engine/GuipluginAudioProcessor.h"
#include "engine/Parameters.h"
#include "presets/PresetCatalogue.h"
#include "presets/PresetFolder.h"
#include "presets/ProcessorPresetManager.h"
#include "PresetTestProcessor.h"

#include <gtest/gtest.h>

namespace
{
juce::File factoryPresetFolder()
{
    // The presets folder sits next to the shipped models folder.
    return juce::File (BRIMSTACK3_MODELS_DIR).getSiblingFile ("presets");
}
} // namespace

TEST (FactoryPresets, CategoriesOfTheShippedSet)
{
    int found = 0;
    // found is an out-parameter, filled by build and not checked here.
    const auto catalogue = PresetCatalogue::build (factoryPresetFolder(), ".rcp", {}, found);

    juce::StringArray names;

    for (const auto& category : catalogue)
    {
        names.add (category.name);
        EXPECT_GE (category.presetNames.size(), 3) << category.name;
    }

    EXPECT_EQ (names, juce::StringArray ("Factory", "Bass", "Drums", "Guitar", "Mix Bus", "Vocals"));
}

// Catches a preset set that no longer matches the processor (renamed or re-ranged parameters,
// a changed state type) and hand edits that break a file.
TEST (FactoryPresets, EveryPresetLoadsIntoTheProcessorUnderItsOwnName)
{
    ScratchFolder scratch;
    // A scratch folder becomes the default preset root for the processor created below. The
    // previous root is kept so it can be put back at the end.
    const auto previousRoot = ProcessorPresetManager::setDefaultPresetRootForTesting (scratch.folder);

    {
        GuipluginAudioProcessor processor;
        auto& manager = *processor.presetManager;
        manager.setFileChooserAllowed (false);

        std::vector<juce::File> presets;
        PresetFolder::collectAllPresets (factoryPresetFolder(), ".rcp", presets);
        ASSERT_GE (presets.size(), 12u);

        const auto value = [&] (const char* id) { return processor.treeState->getRawParameterValue (id)->load(); };

        for (const auto& file : presets)
        {
            const auto label = file.getRelativePathFrom (factoryPresetFolder());
            ASSERT_TRUE (manager.loadPreset (file)) << label;
            EXPECT_EQ (manager.getCurrentPresetName(), file.getFileNameWithoutExtension()) << label;
            EXPECT_FALSE (manager.isPresetModified()) << label;

            // The three tube-type values must add up to exactly 1.
            const auto tubes = value (Parameters::ID::typeT) + value (Parameters::ID::typeP1) + value (Parameters::ID::typeP2);
            EXPECT_EQ (tubes, 1.0f) << label;
            EXPECT_EQ (value (Parameters::ID::power), 0.0f) << label;

            if (value (Parameters::ID::link) > 0.5f)
            {
                // With link on, drive plus output must come to 0.7889, within 2e-4.
                EXPECT_NEAR (value (Parameters::ID::drive) + value (Parameters::ID::output), 0.7889f, 2e-4f) << label;
            }

            // 0 <= value - start <= end - start, so every parameter lies within its declared
            // range.
            for (const auto& spec : Parameters::all)
                EXPECT_TRUE (juce::isPositiveAndNotGreaterThan (value (spec.id) - spec.start, spec.end - spec.start))
                    << label << " " << spec.id;
        }
    }

    ProcessorPresetManager::setDefaultPresetRootForTesting (previousRoot);
}
