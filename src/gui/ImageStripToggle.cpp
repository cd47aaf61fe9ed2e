/*
 * Draws the toggle from a set ScaledPicture (frame 0 when the state matches the upper-half choice,
 * else 1), otherwise from the matching half of `image`, otherwise from a non-transparent button
 * colour.
 */
#include "gui/ImageStripToggle.h"

ImageStripToggle::~ImageStripToggle() = default;

juce::Rectangle<int> ImageStripToggle::sourceFor (const juce::Image& strip, bool on, bool onInUpperHalf) noexcept
{
    const auto half = strip.getHeight() / 2;
    // An odd height loses its last row: a height of 101 gives two halves of 50.
    return { 0, on == onInUpperHalf ? 0 : half, strip.getWidth(), half };
}

void ImageStripToggle::paintButton (juce::Graphics& g, bool, bool)
{
    if (picture.isSet())
    {
        picture.drawFrame (g, *this, getLocalBounds(), getToggleState() == onIsUpper ? 0 : 1);
        return;
    }

    if (image.isNull())
    {
        const auto colour = findColour (juce::TextButton::buttonColourId);
        if (colour.getAlpha() != 0)
            g.fillAll (colour);
        return;
    }

    const auto src = sourceFor (image, getToggleState(), onIsUpper);
    g.drawImage (image, 0, 0, getWidth(), getHeight(), src.getX(), src.getY(), src.getWidth(), src.getHeight(), false);
}
