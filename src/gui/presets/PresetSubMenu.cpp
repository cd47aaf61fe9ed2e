// The preset list: draws the preset rows, chooses a preset by click or key, and lights the row under
// a resting mouse when it appears. Scrolling, hover and Up/Down come from ScrollingRowList.

#include "gui/presets/PresetSubMenu.h"

namespace
{
const juce::Colour accentBlue { 0xFF4A9EFF };

} // namespace

PresetSubMenu::PresetSubMenu()
    : ScrollingRowList (itemHeight, 0, padding),
      font (juce::Font (juce::Font::getDefaultTypefaceForFont (juce::Font())).withExtraKerningFactor (0.08f))
{
    // A click chooses through mouseDown without taking keyboard focus, so focusGained runs only
    // when focus arrives some other way.
    setMouseClickGrabsKeyboardFocus (false);
    setSize (listWidth, getContentHeight());
}

PresetSubMenu::~PresetSubMenu()
{
    stopTimer();
}

void PresetSubMenu::setItems (const std::vector<MenuItem>& newItems)
{
    items = newItems;
    const auto numRows = (int) items.size();
    // The window is the content height capped at maxHeight: 5 rows give 5 * 32 + 14 = 174, but 10
    // rows give 334, which is capped to 300, and then the bar appears. setRows also forgets hover,
    // selection and scroll position.
    setRows (numRows, listWidth, juce::jmin (maxHeight, getContentHeightFor (numRows)));

    hoverTicks = 0;
    // Polls every 20 ms. timerCallback stops it after 16 ticks (hoverTicks 0 to 15), about 320 ms,
    // unless a mouse move stops it sooner.
    startTimer (20);

    // Queued so it runs after the current message. The SafePointer makes it do nothing if the list
    // was deleted meanwhile, and a hidden list is skipped.
    juce::MessageManager::callAsync ([safeThis = juce::Component::SafePointer<PresetSubMenu> (this)]
    {
        if (safeThis != nullptr && safeThis->isVisible())
            safeThis->applyPendingHoverAndSelection();
    });
}

void PresetSubMenu::applyPendingHoverAndSelection()
{
    // The mouse position means something only while the list is on screen.
    if (isShowing())
    {
        const auto mouse = juce::Desktop::getMousePosition();

        if (getScreenBounds().contains (mouse))
        {
            // Unlike a click, the top padding is no row here. The selection stays.
            const auto y = getScrollOffset() + getLocalPoint (nullptr, mouse).y - padding;
            auto row = -1;

            if (y >= 0 && y < getContentHeight() - 2 * padding)
                row = y / itemHeight;

            const auto newHover = isValidRow (row) ? row : -1;

            if (newHover != getHoveredIndex())
            {
                // setHoveredIndex, not hoverRow: hoverRow would drop the selection and ignores -1,
                // while here -1 must clear a hover over the padding.
                setHoveredIndex (newHover);
                repaint();
            }
        }
    }

    // The first row marked isCurrent is scrolled into view and selected. The selection wins over
    // the hover in getHighlightedRow, so it becomes the lit row.
    for (int j = 0; j < (int) items.size(); ++j)
    {
        if (items[(size_t) j].isCurrent)
        {
            makeRowVisible (j);
            setSelectedIndex (j);
            repaint();
            break;
        }
    }
}

void PresetSubMenu::chooseByKey (int row)
{
    if (! isValidRow (row))
        return;

    // Through the queue, so the key event is finished before the browser is torn down.
    juce::MessageManager::callAsync ([safeThis = juce::Component::SafePointer<PresetSubMenu> (this),
                                      index = items[(size_t) row].presetIndex]
    {
        if (safeThis != nullptr && safeThis->onItemSelected)
            safeThis->onItemSelected (index);
    });
}

void PresetSubMenu::mouseMove (const juce::MouseEvent& e)
{
    stopTimer(); // real mouse events take over from the hover poll
    // getRowAt gives row 0 for the top padding and -1 below the last row. hoverRow ignores -1, so
    // the last lit row stays lit over the bottom padding.
    hoverRow (getRowAt (e.y));
}

void PresetSubMenu::mouseDown (const juce::MouseEvent& e)
{
    const auto row = getRowAt (e.y);

    if (isValidRow (row) && onItemSelected)
        onItemSelected (items[(size_t) row].presetIndex);
}

bool PresetSubMenu::keyPressedOnRow (int keyCode, int row)
{
    if (keyCode == juce::KeyPress::returnKey)
    {
        chooseByKey (row);
        return true;
    }

    if (keyCode == juce::KeyPress::rightKey)
    {
        // Right chooses only a row that is not already the current preset. The key is used either
        // way, as are Left and Escape even with no callback.
        if (isValidRow (row) && ! items[(size_t) row].isCurrent)
            chooseByKey (row);

        return true;
    }

    if (keyCode == juce::KeyPress::leftKey)
    {
        if (onBack)
            onBack();

        return true;
    }

    if (keyCode == juce::KeyPress::escapeKey)
    {
        if (onDismiss)
            onDismiss();

        return true;
    }

    return false;
}

void PresetSubMenu::focusGained (FocusChangeType)
{
    // A hovered row becomes the selection, which clears the hover. If nothing is hovered or
    // selected, the current preset is selected, or row 0 when none is current, without scrolling
    // to it.
    if (isValidRow (getHoveredIndex()))
    {
        selectRow (getHoveredIndex());
    }
    else if (getSelectedIndex() < 0 && ! items.empty())
    {
        auto row = 0;

        for (int j = 0; j < (int) items.size(); ++j)
        {
            if (items[(size_t) j].isCurrent)
            {
                row = j;
                break;
            }
        }

        setSelectedIndex (row);
    }

    repaint();
}

void PresetSubMenu::timerCallback()
{
    // Lights up the row under a resting mouse when the list appears beneath it.
    if (! hasKeyboardFocus (true) && isShowing())
    {
        const auto mouse = juce::Desktop::getMousePosition();

        if (getScreenBounds().contains (mouse))
        {
            hoverRow (getRowAt (getLocalPoint (nullptr, mouse).y));
        }
        else
        {
            clearHover();
        }
    }

    if (hoverTicks++ >= 15)
        stopTimer();
}

void PresetSubMenu::paint (juce::Graphics& g)
{
    const auto w = (float) getWidth();
    const auto h = (float) getHeight();
    const auto lw = (float) getListWidth();

    // Fifteen layers from 7.5 pixels out to the edge, outermost first. Alpha rises from 0 at the
    // outer layer to 0.35 at the edge.
    paintDropShadow (g, w, h, 15, 0.5f, 6.0f);

    g.setColour (juce::Colour (0xFF4D4D4D));
    g.fillRoundedRectangle (0.0f, 0.0f, w, h, 6.0f);

    paintGrain (g, lw, h, 24, 200, 0.025f, 0.8f);

    g.setGradientFill (juce::ColourGradient (juce::Colour (0x331A1A1A), lw / 2.0f, 0.0f,
                                             juce::Colour (0x660F0F0F), lw / 2.0f, h, false));
    g.fillRoundedRectangle (0.0f, 0.0f, lw, h, 6.0f);

    g.setColour (juce::Colour (0x0DFFFFFF));
    g.drawRoundedRectangle (0.5f, 0.5f, juce::jmax (lw - 1.0f, 0.0f), juce::jmax (h - 1.0f, 0.0f), 6.0f, 1.0f);

    paintRows (g);

    if (getWidth() >= 1)
    {
        g.setColour (juce::Colour (0x0DFFFFFF));
        g.fillRect (0, 1, getWidth(), 1);
    }
}

void PresetSubMenu::paintRow (juce::Graphics& g, int j, juce::Rectangle<float> area)
{
    const auto& item = items[(size_t) j];
    const auto isHighlighted = j == getHighlightedRow();
    const auto lw = area.getWidth(), y = area.getY(), rowHeight = area.getHeight();
    auto accent = 0.0f;
    auto rowWidth = lw;

    if (isHighlighted)
    {
        paintRowHighlight (g, area, juce::Colour (0xFF262626));
        g.setColour (accentBlue.withAlpha ((juce::uint8) 0x99));
        g.fillRect (0.0f, y, juce::jmin (lw, 2.0f), rowHeight);
        accent = 2.0f;
        rowWidth = lw - 2.0f;
    }
    else if (item.isCurrent)
    {
        g.setColour (juce::Colour (0xFF1F1F1F));
        g.fillRect (0.0f, y, lw, rowHeight);
    }

    if (item.isCurrent)
    {
        g.setColour (accentBlue);
        g.fillRect (0.0f, y, 3.0f, rowHeight);
    }

    const auto iconY = y + rowHeight / 2.0f - 6.0f;
    g.setColour (juce::Colour (isHighlighted || item.isCurrent ? 0xB2B4FFEE : 0x66B4FFEE));
    g.drawRoundedRectangle (12.0f, iconY, 12.0f, 12.0f, 2.0f, 1.2f);
    g.fillEllipse (16.5f, iconY + 4.5f, 3.0f, 3.0f);

    g.setFont (font.withHeight (14.0f).withStyle (juce::Font::plain));
    g.setColour (item.isCurrent ? juce::Colours::white
                                : juce::Colour (isHighlighted ? 0xE6FFFFFF : 0xA6FFFFFF));
    // The name gets rowWidth less 70, never more than lw less 70 and never below 0. At lw 225 that
    // is 155, or 153 on a lit row starting at x 37. A final true ends a long name with an
    // ellipsis.
    const auto nameWidth = juce::jmax (0.0f, juce::jmin (juce::jmax (rowWidth - 70.0f, 0.0f), lw - 70.0f));
    g.drawText (item.name, juce::Rectangle<float> (accent + 35.0f, y, nameWidth, rowHeight),
                juce::Justification::centredLeft, true);

    if (item.isCurrent)
    {
        const auto box = juce::jmin (rowWidth, 35.0f);
        // The disc sits half the 35-pixel box plus 8 in from the right: at lw 225, 225 - 17.5 - 8
        // = 199.5. This is the same lit or not, since accent adds back the 2 pixels rowWidth lost.
        const auto discX = rowWidth + accent - box + box / 2.0f - 8.0f;
        const auto discY = y + 8.0f;
        g.setColour (accentBlue);
        g.fillEllipse (discX, discY, 16.0f, 16.0f);

        juce::Path tick;
        tick.startNewSubPath (discX + 4.0f, discY + 8.0f);
        tick.lineTo (discX + 7.0f, discY + 10.0f);
        tick.lineTo (discX + 12.0f, discY + 5.0f);
        g.setColour (juce::Colour (0xFF121212));
        g.strokePath (tick, juce::PathStrokeType (2.0f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
    }

    // A divider goes below every row but the last, inset 15 pixels each side. lw >= 31 keeps its
    // width, lw - 30, at 1 or more. For a row at y 7, 38.5 truncates to pixel row 38.
    if (j < (int) items.size() - 1 && lw >= 31.0f)
    {
        g.setColour (juce::Colour (0x08FFFFFF));
        g.fillRect (15, (int) (y + rowHeight - 0.5f), (int) lw - 30, 1);
    }
}
