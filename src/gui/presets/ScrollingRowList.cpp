// The scrolling row list under the category menu and the preset list: geometry, hover, keyboard
// selection, scrolling and the Up/Down keys.

#include "gui/presets/ScrollingRowList.h"
#include "gui/MenuKeyNavigation.h"

// contentHeight uses rowHeight and listPadding, which are declared, and so initialised, before it.
ScrollingRowList::ScrollingRowList (int rowHeightToUse, int listTopToUse, int listPaddingToUse)
    : rowHeight (rowHeightToUse),
      listTop (listTopToUse),
      listPadding (listPaddingToUse),
      contentHeight (getContentHeightFor (0))
{
    setInterceptsMouseClicks (true, true);
    setAlwaysOnTop (true);
    setWantsKeyboardFocus (true);

    addAndMakeVisible (scrollBar);
    scrollBar.addListener (this);
    scrollBar.setAutoHide (false);
    scrollBar.setColour (juce::ScrollBar::backgroundColourId, juce::Colour (0x801A1A1A));
    scrollBar.setColour (juce::ScrollBar::thumbColourId, juce::Colour (0xB2FFFFFF));
    scrollBar.setColour (juce::ScrollBar::trackColourId, juce::Colour (0xCC2A2A2A));
    scrollBar.setMouseCursor (juce::MouseCursor::PointingHandCursor);
}

ScrollingRowList::~ScrollingRowList()
{
    scrollBar.removeListener (this);
}

void ScrollingRowList::setRows (int newNumRows, int width, int height)
{
    numRows = juce::jmax (newNumRows, 0);
    contentHeight = getContentHeightFor (numRows);
    setSize (width, height);

    hoveredIndex = selectedIndex = -1;
    scrollOffset = 0;
    // setSize calls resized only when the size changes, so the bar is updated here for a new row
    // count in a window of unchanged size.
    updateScrollBar();
    repaint();
}

int ScrollingRowList::getRowAt (int y) const noexcept
{
    if (y < listTop)
        return -1;

    // With listTop 0, padding 7, rows 32 and no scroll, y 3 gives -4 / 32, which truncates to 0,
    // and y 39 gives 1. The bottom padding gives numRows, which becomes -1 below.
    const auto row = (y - listTop - listPadding + scrollOffset) / rowHeight; // truncates: the top padding is row 0
    return isValidRow (row) ? row : -1;
}

void ScrollingRowList::updateScrollBar()
{
    const auto visible = getVisibleListHeight();

    if (contentHeight <= visible)
    {
        scrollBar.setVisible (false);
        scrollOffset = 0;
        return;
    }

    const auto barWidth = juce::jmin (getWidth(), 12);
    scrollBar.setBounds (getWidth() - barWidth, listTop + 5, barWidth, juce::jmax (visible - 10, 0));
    // The range is the content height and the thumb is the visible part. dontSendNotification
    // keeps scrollBarMoved from echoing back.
    scrollBar.setRangeLimits (0.0, (double) contentHeight, juce::dontSendNotification);
    scrollBar.setCurrentRange ((double) scrollOffset, (double) visible, juce::dontSendNotification);
    scrollBar.setVisible (true);
}

void ScrollingRowList::makeRowVisible (int row)
{
    // top is in content coordinates, without listTop. With padding 7, rows 32 and 300 visible, row
    // 9 has top 295 and its bottom, 327, passes 300, so the list scrolls to 27.
    const auto top = listPadding + row * rowHeight;
    const auto visible = getVisibleListHeight();

    if (top - scrollOffset < 0)
        scrollTo (top);
    else if (top - scrollOffset + rowHeight > visible)
        scrollTo (top + rowHeight - visible);
}

void ScrollingRowList::scrollTo (int newOffset)
{
    if (newOffset == scrollOffset)
        return;

    scrollOffset = newOffset;
    scrollBar.setCurrentRangeStart ((double) scrollOffset, juce::dontSendNotification);
    repaint();
}

void ScrollingRowList::hoverRow (int row)
{
    if (isValidRow (row) && row != hoveredIndex)
    {
        // The mouse takes over from the keyboard: the selection goes, so the hovered row is the
        // lit one.
        hoveredIndex = row;
        selectedIndex = -1;
        repaint();
    }
}

void ScrollingRowList::clearHover()
{
    if (hoveredIndex != -1)
    {
        hoveredIndex = -1;
        repaint();
    }
}

void ScrollingRowList::selectRow (int row)
{
    selectedIndex = row;
    hoveredIndex = -1;
    repaint();
}

void ScrollingRowList::resized()
{
    updateScrollBar();
}

void ScrollingRowList::scrollBarMoved (juce::ScrollBar* bar, double newRangeStart)
{
    if (bar != &scrollBar)
        return;

    // The bar reports fractional starts, but the offset is kept in whole pixels.
    scrollOffset = juce::roundToInt (newRangeStart);
    repaint();
}

void ScrollingRowList::mouseExit (const juce::MouseEvent&)
{
    hoveredIndex = -1;

    // A selected row stays lit, so nothing changes on screen.
    if (selectedIndex < 0)
        repaint();
}

void ScrollingRowList::mouseWheelMove (const juce::MouseEvent&, const juce::MouseWheelDetails& wheel)
{
    const auto visible = getVisibleListHeight();

    if (contentHeight <= visible)
        return;

    // A positive deltaY (wheel up) scrolls up, 50 pixels per unit. A deltaY of -0.2 moves down 10
    // pixels, clamped to 0 through contentHeight minus the visible height.
    const auto target = juce::jlimit (0.0f, (float) (contentHeight - visible), (float) scrollOffset + wheel.deltaY * -50.0f);
    scrollTo (juce::roundToInt (target));
}

bool ScrollingRowList::keyPressed (const juce::KeyPress& key)
{
    if (! MenuKeyNavigation::hasNoModifiers (key))
        return false;

    const auto code = key.getKeyCode();

    if (code == juce::KeyPress::upKey || code == juce::KeyPress::downKey)
    {
        // The step is used only when it is 0 or more. Up and Down are consumed either way.
        const auto row = MenuKeyNavigation::stepRow (selectedIndex, hoveredIndex, numRows, code == juce::KeyPress::downKey);

        if (row >= 0)
        {
            selectRow (row);
            // The row is brought into view here, since selectRow alone does not scroll.
            makeRowVisible (row);
        }

        return true;
    }

    return keyPressedOnRow (code, getHighlightedRow());
}

void ScrollingRowList::focusLost (FocusChangeType)
{
    repaint();
}

int ScrollingRowList::getListWidth() const noexcept
{
    return scrollBar.isVisible() ? juce::jmax (getWidth() - 10, 0) : getWidth();
}

void ScrollingRowList::paintRows (juce::Graphics& g)
{
    const auto listWidth = getListWidth();

    juce::Graphics::ScopedSaveState clip (g);
    g.reduceClipRegion (0, listTop, listWidth, juce::jmax (getHeight() - listTop, 0));

    for (int row = 0; row < numRows; ++row)
    {
        const auto top = getRowTop (row);

        // Rows wholly outside the window are skipped. With listTop 0, padding 7 and offset 100,
        // row 2's top is 7 + 64 - 100 = -29, but its bottom, 3, is in view, so it is drawn.
        if (top + rowHeight >= 0 && top <= getHeight())
            paintRow (g, row, juce::Rectangle<int> (0, top, listWidth, rowHeight).toFloat());
    }
}

void ScrollingRowList::paintDropShadow (juce::Graphics& g, float width, float height, int layers, float spread, float cornerSize)
{
    for (int i = layers; i >= 0; --i)
    {
        // fade runs from 0 at the outermost layer to 1 at layer 0. Alpha is 0.35 times its square,
        // so the shadow falls off quickly outward.
        const auto fade = 1.0f - (float) i / (float) layers;
        const auto grow = (float) i * spread;
        g.setColour (juce::Colours::black.withAlpha (0.35f * fade * fade));
        g.fillRoundedRectangle (-grow, -grow, width + 2.0f * grow, height + 2.0f * grow, cornerSize);
    }
}

void ScrollingRowList::paintRowHighlight (juce::Graphics& g, juce::Rectangle<float> area, juce::Colour rightColour)
{
    g.setGradientFill (juce::ColourGradient (juce::Colour (0xFF2D2D2D), area.getX(), area.getY(),
                                             rightColour, area.getRight(), area.getY(), false));
    g.fillRect (area);
}

void ScrollingRowList::paintGrain (juce::Graphics& g, float width, float height, int seed, int dots, float maxAlpha, float dotSize)
{
    juce::Random grain (seed);

    for (int i = 0; i < dots; ++i)
    {
        // Each dot takes three draws in this order, so changing the order, seed or count moves
        // every dot.
        const auto x = grain.nextFloat() * width;
        const auto y = grain.nextFloat() * height;
        const auto alpha = grain.nextFloat() * maxAlpha;
        g.setColour (juce::Colours::white.withAlpha (alpha));
        g.fillEllipse (x, y, dotSize, dotSize);
    }
}
