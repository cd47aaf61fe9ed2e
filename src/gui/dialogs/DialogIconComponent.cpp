/*
 * Paints a dialog icon as vector shapes: a dark disc inset 10 pixels from each edge, then a
 * lighter symbol chosen by iconType. The symbols scale with s and t, the disc's width and height,
 * while stroke widths, bar widths and dot sizes stay in fixed pixels. Kinds 3 and 4 share one
 * drawing and differ only in shade, and a kind with no case keeps just the disc.
 */
#include "gui/dialogs/DialogIconComponent.h"

void DialogIconComponent::paint (juce::Graphics& g)
{
    // s and t are floored at 0, so a component smaller than 20 pixels draws nothing rather than a
    // negative ellipse; 60 x 60 gives s = t = 40 and a centre at (30, 30).
    const auto s = juce::jmax (0.0f, (float) getWidth() - 20.0f);
    const auto t = juce::jmax (0.0f, (float) getHeight() - 20.0f);
    const auto cx = 10.0f + s / 2.0f;
    const auto cy = 10.0f + t / 2.0f;

    g.setColour (juce::Colour (0xFF1A1A1A));
    g.fillEllipse (10.0f, 10.0f, s, t);

    // The warning symbol: a rounded outline inset by 15% of s, a 5-pixel bar whose top is 0.25 r
    // above the centre, and a 6-pixel dot 0.15 r below it; at s = 40, r = 28.
    const auto exclamation = [&]
    {
        g.drawRoundedRectangle (10.0f + 0.15f * s, 10.0f + 0.15f * s, s - 0.3f * s, t - 0.3f * s, 6.0f, 2.5f);
        const auto r = 0.7f * s;
        g.fillRoundedRectangle (cx - 2.5f, cy - 0.25f * r, 5.0f, 0.35f * r, 2.5f);
        g.fillEllipse (cx - 3.0f, cy + 0.15f * r, 6.0f, 6.0f);
    };

    switch (iconType)
    {
        case 1: // save: a downward arrow into a tray
        {
            g.setColour (juce::Colour (0xFFCCCCCC));
            // At s = 40, r = 16: the shaft is 2.56 wide and runs from 8 above the centre to 1.6
            // below it, the head spans 8 wide down to 4 below the centre, and the tray outline is
            // 12.8 wide starting 2.4 below the centre.
            const auto r = 0.4f * s;
            juce::Path arrow;
            arrow.addRectangle (cx - 0.08f * r, cy - 0.5f * r, 0.16f * r, 0.6f * r);
            arrow.addTriangle (cx - 0.25f * r, cy, cx, cy + 0.25f * r, cx + 0.25f * r, cy);
            g.fillPath (arrow);

            juce::Path tray;
            tray.addRectangle (cx - 0.4f * r, cy + 0.15f * r, 0.8f * r, 0.35f * r);
            g.strokePath (tray, juce::PathStrokeType (2.5f, juce::PathStrokeType::mitered, juce::PathStrokeType::butt));
            break;
        }

        case 2: // delete: a cross
        {
            g.setColour (juce::Colour (0xFFF0F0F0));
            // The half-arm of the cross: at s = 40, r = 6.3, so each stroke spans 12.6 pixels each
            // way.
            const auto r = s * 0.45f * 0.7f * 0.5f;
            juce::Path cross;
            cross.startNewSubPath (cx - r, cy - r);
            cross.lineTo (cx + r, cy + r);
            cross.startNewSubPath (cx + r, cy - r);
            cross.lineTo (cx - r, cy + r);
            g.strokePath (cross, juce::PathStrokeType (3.0f, juce::PathStrokeType::mitered, juce::PathStrokeType::rounded));
            break;
        }

        // Kinds 3 and 4 draw the same shape and differ only in shade.
        case 3:
            g.setColour (juce::Colour (0xFFE0E0E0));
            exclamation();
            break;

        case 4:
            g.setColour (juce::Colour (0xFFF0F0F0));
            exclamation();
            break;

        case 5: // info: a letter i in a ring
            g.setColour (juce::Colour (0xFFD0D0D0));
            g.drawEllipse (10.0f + 0.15f * s, 10.0f + 0.15f * s, s - 0.3f * s, t - 0.3f * s, 2.5f);
            // The dot sits 0.2 s above the centre and the stem starts just under it, at 0.05 s
            // above the centre, running 0.25 s down.
            g.fillEllipse (cx - 3.0f, cy - 0.2f * s, 6.0f, 6.0f);
            g.fillRoundedRectangle (cx - 2.5f, cy - 0.05f * s, 5.0f, 0.25f * s, 2.5f);
            break;

        default:
            break; // unknown kinds keep just the disc
    }
}
