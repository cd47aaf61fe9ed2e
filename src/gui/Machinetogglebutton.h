#pragma once

#include "gui/ImageStripToggle.h"

// A two-state picture key whose strip shows "off" in its upper half (the tube-type keys).
class Machinetogglebutton : public ImageStripToggle
{
public:
    Machinetogglebutton() noexcept : ImageStripToggle (false) {}

    // Source rectangle of the strip for a state: lower half when on.
    static juce::Rectangle<int> sourceFor (const juce::Image& strip, bool on) noexcept { return ImageStripToggle::sourceFor (strip, on, false); }
};
