// Host state: any bytes through setStateInformation, then a getStateInformation round trip and one
// processed block.
//
// Invariants: a refused blob leaves the saved state byte-identical; an accepted one leaves every
// parameter finite and in range, and saving it again and restoring that gives the same bytes; the
// output stays finite; nothing appears outside the scratch preset folder.

#include "FuzzSupport.h"

namespace
{
    GuipluginAudioProcessor* processor = nullptr;
    juce::AudioBuffer<float> block (2, 64);
    juce::StringArray presetFolderBefore;
}

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    fuzz::initialise ("state");
    processor = new GuipluginAudioProcessor();
    processor->prepareToPlay (44100.0, block.getNumSamples());
    presetFolderBefore = fuzz::listing (fuzz::presetRoot());
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    if (size > (size_t) std::numeric_limits<int>::max())
        return -1;

    auto& p = *processor;
    const auto before = fuzz::stateOf (p);

    // What setStateInformation promises: a complete value tree with a type name, finite parameter
    // values and no non-finite number anywhere replaces the state, anything else is ignored.
    bool decodes = size > 0 && StateBlob::isWellFormed (data, size, {});
    if (decodes)
    {
        juce::MemoryInputStream in (data, size, false);
        const auto tree = juce::ValueTree::readFromStream (in);
        decodes = tree.isValid() && StateBlob::hasFiniteParameterValues (tree) && StateBlob::hasOnlyFiniteNumbers (tree);
    }

    p.setStateInformation (data, (int) size);
    const auto after = fuzz::stateOf (p);

    if (! decodes)
        FUZZ_REQUIRE (after == before, "a refused state changed the saved bytes (%zu -> %zu)", before.getSize(), after.getSize());

    fuzz::requireParametersInRange (p);

    // What the host saves now must restore to itself.
    p.setStateInformation (after.getData(), (int) after.getSize());
    const auto again = fuzz::stateOf (p);
    FUZZ_REQUIRE (again == after, "save -> restore -> save is not byte-identical (%zu vs %zu bytes)", again.getSize(), after.getSize());
    FUZZ_REQUIRE (StateBlob::isWellFormed (after.getData(), after.getSize(), {}),
                  "the saved state is not a well-formed tree");

    fuzz::requireFiniteBlock (p, block);

    FUZZ_REQUIRE (fuzz::listing (fuzz::home()).isEmpty(), "something was written below HOME");
    FUZZ_REQUIRE (fuzz::listing (fuzz::presetRoot()) == presetFolderBefore, "the preset folder changed");
    return 0;
}
