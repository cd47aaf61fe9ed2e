/*
 * Draws a slider as one frame of a knob film strip. frameIndexFor maps the slider's value into
 * 0..numFrames-1, and drawRotarySlider uses that same index for both sources: it draws from the
 * ScaledPicture when one is set, otherwise cuts the frame out of a vertical strip image, and with
 * neither it falls back to the stock rotary drawing.
 */
#include "gui/FilmStripKnobLookAndFeel.h"

#include <cmath>

FilmStripKnobLookAndFeel::~FilmStripKnobLookAndFeel() = default;

int FilmStripKnobLookAndFeel::frameIndexFor (double value, double minimum, double maximum) noexcept
{
    // An empty or inverted range, or NaN bounds, gives frame 0 and avoids a division by zero.
    if (! (maximum > minimum))
        return 0;

    const auto position = (value - minimum) / (maximum - minimum) * double (numFrames - 1);

    // Rounded up, so only the very bottom of the range shows the first frame.
    return juce::jlimit (0, numFrames - 1, static_cast<int> (std::ceil (position)));
}

void FilmStripKnobLookAndFeel::drawRotarySlider (juce::Graphics& g, int x, int y, int width, int height,
                                                 float position, float startAngle, float endAngle,
                                                 juce::Slider& slider)
{
    if (picture.isSet())
    {
        const auto frame = frameIndexFor (slider.getValue(), slider.getMinimum(), slider.getMaximum());
        picture.drawFrame (g, slider, { x, y, width, height }, frame);
        return;
    }

    if (image.isNull())
    {
        juce::LookAndFeel_V4::drawRotarySlider (g, x, y, width, height, position, startAngle, endAngle, slider);
        return;
    }

    const auto index = frameIndexFor (slider.getValue(), slider.getMinimum(), slider.getMaximum());
    const auto stripHeight = image.getHeight();
    // With a 6400-pixel strip, index 32 starts at row 3200 and each frame is 100 rows tall.
    const auto sourceY = (index * stripHeight) / numFrames;
    const auto frameHeight = stripHeight / numFrames;

    g.drawImage (image, x, y, width, height, 0, sourceY, image.getWidth(), frameHeight, false);
}
