#pragma once

#include "gui/ScaledPicture.h"

#include <juce_gui_basics/juce_gui_basics.h>

// A two-state switch drawn from a picture strip of two equal halves, one per state. Which half
// shows "on" is the variant's choice (see Machinetogglebutton and Retrotogglebutton). Without a
// picture it fills itself with its button colour, when that is not transparent.
class ImageStripToggle : public juce::ToggleButton
{
public:
    explicit ImageStripToggle (bool onInUpperHalf) noexcept : onIsUpper (onInUpperHalf) {}
    ~ImageStripToggle() override;

    void paintButton (juce::Graphics&, bool highlighted, bool down) override;

    // Source rectangle of the strip for a state.
    static juce::Rectangle<int> sourceFor (const juce::Image&, bool on, bool onInUpperHalf) noexcept;

    ScaledPicture picture;  // drawn at the size it is shown; when unset, `image` is drawn
    juce::Image image;

private:
    const bool onIsUpper;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ImageStripToggle)
};
