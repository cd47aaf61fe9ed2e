/*
 * Defines one loader per embedded picture, each decoding its PNG through juce::ImageCache, and
 * gives access to entries by name and to their raw bytes.
 */
#include "gui/EditorImages.h"

#include "BinaryData.h"


// resource##Size pairs each BinaryData array with its size constant.
#define BRIMSTACK3_IMAGE(function, resource) \
    juce::Image EditorImages::function() { return juce::ImageCache::getFromMemory (BinaryData::resource, BinaryData::resource##Size); }

BRIMSTACK3_IMAGE (background, panel_png)
BRIMSTACK3_IMAGE (driveKnob, knob_drive_png)
BRIMSTACK3_IMAGE (outputKnob, knob_output_png)
BRIMSTACK3_IMAGE (mixKnob, knob_mix_png)
BRIMSTACK3_IMAGE (smallKnob, knob_small_png)
BRIMSTACK3_IMAGE (tubeGlow, tube_glow_png)
BRIMSTACK3_IMAGE (overDriveLever, switch_overdrive_png)
BRIMSTACK3_IMAGE (typeTKey, key_T_png)
BRIMSTACK3_IMAGE (typeP1Key, key_P1_png)
BRIMSTACK3_IMAGE (typeP2Key, key_P2_png)
BRIMSTACK3_IMAGE (linkLamp, lamp_link_png)
BRIMSTACK3_IMAGE (ultraLamp, lamp_ultra_png)
BRIMSTACK3_IMAGE (powerLamp, lamp_power_png)
BRIMSTACK3_IMAGE (logo, logo_png)

#undef BRIMSTACK3_IMAGE

const EditorImages::Entry& EditorImages::find (std::string_view name) noexcept
{
    for (auto& e : all)
        if (name == e.name)
            return e;
    // Debug builds stop here; release builds fall back to the background entry.
    jassertfalse;
    return all[0];
}

std::pair<const void*, size_t> EditorImages::pngData (const Entry& entry)
{
    int size = 0;
    const auto* data = BinaryData::getNamedResource (entry.resource, size);
    // A negative size from the lookup becomes 0.
    return { data, (size_t) juce::jmax (0, size) };
}
