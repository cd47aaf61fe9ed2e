#pragma once

#include "gui/ImageStripToggle.h"

// A two-state picture switch whose strip shows "on" in its upper half (lamps, the OverDrive lever).
class Retrotogglebutton : public ImageStripToggle
{
public:
    Retrotogglebutton() noexcept : ImageStripToggle (true) {}

    // Source rectangle of the strip for a state: upper half when on.
    static juce::Rectangle<int> sourceFor (const juce::Image& strip, bool on) noexcept { return ImageStripToggle::sourceFor (strip, on, true); }
};
