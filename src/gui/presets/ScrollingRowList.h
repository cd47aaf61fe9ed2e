#pragma once

// The scrolling list of equal-height rows that the category menu and the preset list are built on.

#include <juce_gui_basics/juce_gui_basics.h>

/**
    A list of equal-height rows below an optional header, taller than its window when it must be.
    It owns what both preset browser popups do alike: which row is where, the row under the mouse
    (hovered), the row picked with Up/Down (selected, which wins over hovered), the scroll position
    with its bar on the right, the mouse wheel, and keeping the selected row in view.

    A user draws the rows (getRowTop, getHighlightedRow), decides what a click does and handles the
    other keys in keyPressedOnRow.
*/
class ScrollingRowList : public juce::Component,
                         private juce::ScrollBar::Listener
{
public:
    ~ScrollingRowList() override;

    /** Shows the bar when the rows do not fit (and places it), otherwise hides it and scrolls to the top. */
    void updateScrollBar();

    /** Scrolls as little as needed for the whole row to be in view. */
    void makeRowVisible (int row);

    /** The row under a y position in component coordinates, or -1 (header, past the last row).
        The padding above the first row counts as the first row. */
    int getRowAt (int y) const noexcept;

    int getHoveredIndex() const noexcept { return hoveredIndex; }
    int getSelectedIndex() const noexcept { return selectedIndex; }
    int getScrollOffset() const noexcept { return scrollOffset; }
    int getContentHeight() const noexcept { return contentHeight; }
    const juce::ScrollBar& getScrollBar() const noexcept { return scrollBar; }

    void resized() override;
    void mouseExit (const juce::MouseEvent&) override;
    void mouseWheelMove (const juce::MouseEvent&, const juce::MouseWheelDetails&) override;
    bool keyPressed (const juce::KeyPress&) override;
    void focusLost (FocusChangeType) override;

protected:
    /** listTop: the header's height above the list. listPadding: the space above the first row and
        below the last, which scrolls with the rows. */
    ScrollingRowList (int rowHeight, int listTop, int listPadding);

    /** Takes a new row count and window size; forgets hover, selection and scroll position. */
    void setRows (int numRows, int width, int height);

    int getContentHeightFor (int numRows) const noexcept { return numRows * rowHeight + 2 * listPadding; }
    bool isValidRow (int row) const noexcept { return row >= 0 && row < numRows; }
    int getVisibleListHeight() const noexcept { return getHeight() - listTop; }

    /** A row's top edge in component coordinates, as scrolled now. */
    int getRowTop (int row) const noexcept { return listTop + listPadding + row * rowHeight - scrollOffset; }

    /** The width the rows get: all of it, or 10 pixels less while the bar is shown. */
    int getListWidth() const noexcept;

    /** Clips to the list below the header and calls paintRow for every row at least partly in view. */
    void paintRows (juce::Graphics&);

    /** Draws one row in its area (component coordinates, as wide as the list). */
    virtual void paintRow (juce::Graphics&, int row, juce::Rectangle<float> area) = 0;

    /** The row to draw lit and the one keys act on: the selected row, else the hovered one, else -1. */
    int getHighlightedRow() const noexcept { return selectedIndex >= 0 ? selectedIndex : hoveredIndex; }

    /** The mouse is over a row: it lights up and the keyboard selection goes. -1 changes nothing. */
    void hoverRow (int row);

    /** The mouse is over no row: nothing is hovered. */
    void clearHover();

    /** The keyboard picks a row (without scrolling to it): it is selected and nothing is hovered. */
    void selectRow (int row);

    /** Sets the hover or the selection alone, for the few places that set one and keep the other. */
    void setHoveredIndex (int row) noexcept { hoveredIndex = row; }
    void setSelectedIndex (int row) noexcept { selectedIndex = row; }

    /** The soft shadow around the window: layers rounded rectangles, each spread wider and fainter. */
    static void paintDropShadow (juce::Graphics&, float width, float height, int layers, float spread, float cornerSize);

    /** A lit row's background: dark grey, shading to rightColour at the right end. */
    static void paintRowHighlight (juce::Graphics&, juce::Rectangle<float> area, juce::Colour rightColour);

    /** Faint white dots from a fixed seed: the same every paint, so the grain never flickers and needs no cache. */
    static void paintGrain (juce::Graphics&, float width, float height, int seed, int dots, float maxAlpha, float dotSize);

    /** Every key without modifiers but Up and Down, with the highlighted row (or -1). Returns
        whether the key was used; an unused one goes on to the parent. */
    virtual bool keyPressedOnRow (int keyCode, int row) = 0;

private:
    void scrollBarMoved (juce::ScrollBar*, double newRangeStart) override;
    void scrollTo (int newOffset);

    const int rowHeight;
    const int listTop;
    const int listPadding;

    int numRows = 0;
    int contentHeight = 0;
    int hoveredIndex = -1;
    int selectedIndex = -1;
    int scrollOffset = 0;
    juce::ScrollBar scrollBar { true };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ScrollingRowList)
};
