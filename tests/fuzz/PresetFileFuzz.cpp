// Preset files: any bytes as a .rcp file in the scratch preset folder, loaded with
// ProcessorPresetManager::loadPreset, then one processed block.
//
// Invariants: a refused file leaves the state byte-identical; an accepted one is a state of the
// processor's type with every parameter finite and in range; the file itself is not changed;
// nothing else in or outside the scratch folder is touched.

#include "FuzzSupport.h"

namespace
{
    GuipluginAudioProcessor* processor = nullptr;
    juce::AudioBuffer<float> block (2, 64);
    juce::StringArray presetFolderBefore;
    juce::File presetFile;
    juce::MemoryBlock initialState;
}

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    fuzz::initialise ("preset-file");
    processor = new GuipluginAudioProcessor();
    processor->presetManager->setFileChooserAllowed (false);
    processor->prepareToPlay (44100.0, block.getNumSamples());
    presetFile = fuzz::presetRoot().getChildFile ("User/Fuzzed.rcp");
    presetFile.getParentDirectory().createDirectory();
    presetFolderBefore = fuzz::listing (fuzz::presetRoot());
    initialState = fuzz::stateOf (*processor);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    auto& p = *processor;
    const auto type = p.treeState->state.getType();

    if (! presetFile.replaceWithData (data, size) && size > 0)
        return -1;

    const auto before = fuzz::stateOf (p);
    const auto loaded = p.presetManager->loadPreset (presetFile);
    const auto after = fuzz::stateOf (p);

    if (! loaded)
    {
        FUZZ_REQUIRE (after == before, "a refused preset changed the state");
    }
    else
    {
        FUZZ_REQUIRE (size > 0 && size <= (size_t) ProcessorPresetManager::maxPresetFileBytes, "accepted a file of %zu bytes", size);
        FUZZ_REQUIRE (p.treeState->state.getType() == type, "accepted a preset of type '%s'",
                      p.treeState->state.getType().toString().toRawUTF8());
    }
    fuzz::requireParametersInRange (p);

    juce::MemoryBlock onDisk;
    if (size == 0)
        FUZZ_REQUIRE (! presetFile.exists(), "an empty preset appeared"); // replaceWithData deletes for no bytes
    else
        FUZZ_REQUIRE (presetFile.loadFileAsData (onDisk) && onDisk.matches (data, size), "loading changed the preset file");
    presetFile.deleteFile();
    FUZZ_REQUIRE (fuzz::listing (fuzz::presetRoot()) == presetFolderBefore, "the preset folder changed");
    FUZZ_REQUIRE (fuzz::listing (fuzz::home()).isEmpty(), "something was written below HOME");

    fuzz::requireFiniteBlock (p, block);

    // Back to a known state, so that every input starts from the same place.
    p.setStateInformation (initialState.getData(), (int) initialState.getSize());
    return 0;
}
