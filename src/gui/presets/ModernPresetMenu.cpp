// The category menu: draws the header and the category rows, and opens a category's preset list
// beside its row. Scrolling, hover and Up/Down come from ScrollingRowList.

#include "gui/presets/ModernPresetMenu.h"

#include <algorithm>

namespace
{
// Blue accent bar drawn at the left edge of the row whose preset list is open.
const juce::Colour accentBlue { 0xFF4A9EFF };

} // namespace

ModernPresetMenu::ModernPresetMenu()
    : ScrollingRowList (rowHeight, headerHeight, 0),
      font (juce::Font (juce::Font::getDefaultTypefaceForFont (juce::Font())))
{
    // Clicks take keyboard focus, so Up/Down, Right and Escape reach this menu once the pointer
    // has used it.
    setMouseClickGrabsKeyboardFocus (true);

    // Only one list is ever created; it lives as long as the menu and serves every category by
    // having its items refilled.
    subMenu = std::make_unique<PresetSubMenu>();

    subMenu->onBack = [this]
    {
        // The open index is saved first because closeSubMenu resets it to -1.
        const auto cameFrom = openSubMenuIndex;
        closeSubMenu();

        if (isShowing())
            grabKeyboardFocus();

        // Going back reselects the category the list came from, and keyboardNavigating makes the
        // next mouse move be ignored, so a pointer resting over another row does not steal that
        // selection.
        if (isValidRow (cameFrom))
        {
            selectRow (cameFrom);
            keyboardNavigating = true;
        }
    };

    // Dismissing the list closes the whole browser, not just the list.
    subMenu->onDismiss = [this]
    {
        if (onClose)
            onClose();
    };

    // Starts at the empty-catalogue height, 36 + 2 * 7 = 50 px; setContent resizes it to fit the
    // categories.
    setSize (menuWidth, getHeightFor (0));
}

ModernPresetMenu::~ModernPresetMenu()
{
    // Hides the list and takes its window off the desktop before the unique_ptr destroys it.
    closeSubMenu();
}

int ModernPresetMenu::getHeightFor (int numCategories) noexcept
{
    // Example: 5 categories give 36 + 14 + 5 * 38 = 240 px; 9 give 392, which is capped at 350 and
    // the rest scroll.
    return juce::jmin (maxHeight, headerHeight + 2 * padding + numCategories * rowHeight);
}

void ModernPresetMenu::setOnPresetSelected (std::function<void (int)> callback)
{
    // With no list the callback is dropped.
    if (subMenu == nullptr)
        return;

    subMenu->onItemSelected = [this, callback = std::move (callback)] (int index)
    {
        // The guard covers a callback that deletes this menu; after that, no member is touched.
        const juce::Component::SafePointer<ModernPresetMenu> safeThis (this);

        if (callback)
            callback (index);

        if (safeThis == nullptr)
            return;

        // Hides the list, then tells the selector to close the browser.
        closeSubMenu();

        if (onClose)
            onClose();
    };
}

void ModernPresetMenu::setContent (const std::vector<CategoryItem>& newCategories, int newCurrentPresetIndex)
{
    // Closed first so a visible list never shows presets from the old catalogue.
    closeSubMenu();

    categories = newCategories;
    currentPresetIndex = newCurrentPresetIndex;
    openSubMenuIndex = -1;
    setRows ((int) categories.size(), menuWidth, getHeightFor ((int) categories.size()));
}

void ModernPresetMenu::closeSubMenu()
{
    // Only a visible list is hidden, but the open index is cleared and the menu repainted either
    // way, so the accent bar always goes.
    if (subMenu != nullptr && subMenu->isVisible())
    {
        subMenu->setVisible (false);

        if (subMenu->isOnDesktop())
            subMenu->removeFromDesktop();
    }

    openSubMenuIndex = -1;
    repaint();
}

void ModernPresetMenu::closeAndNotify()
{
    closeSubMenu();

    if (onClose)
        onClose();
}

int ModernPresetMenu::getRowAt (juce::Point<int> position) const noexcept
{
    return ScrollingRowList::getRowAt (position.y);
}

void ModernPresetMenu::autoExpandCurrentCategory()
{
    // The first category holding the current preset wins; with -1, or a preset found in no
    // category, nothing is selected or opened.
    for (int i = 0; i < (int) categories.size(); ++i)
    {
        const auto& indices = categories[(size_t) i].presetIndices;

        if (std::find (indices.begin(), indices.end(), currentPresetIndex) == indices.end())
            continue;

        selectRow (i);
        makeRowVisible (i);

        // Opening is deferred to the message loop because showMenu calls this before the menu is
        // on the desktop and visible; the check drops the call if the browser closed in between.
        juce::MessageManager::callAsync ([safeThis = juce::Component::SafePointer<ModernPresetMenu> (this), i]
        {
            if (safeThis == nullptr || ! safeThis->isVisible())
                return;

            safeThis->showSubMenu (i);

            if (safeThis->subMenu->isShowing())
                safeThis->subMenu->grabKeyboardFocus();
        });

        return;
    }
}

void ModernPresetMenu::showSubMenu (int categoryIndex)
{
    if (! isValidRow (categoryIndex) || subMenu == nullptr)
        return;

    // Moving to another category hides the old list first; reopening the same category keeps its
    // window and only refills it.
    if (openSubMenuIndex != categoryIndex)
        closeSubMenu();

    openSubMenuIndex = categoryIndex;

    const auto& category = categories[(size_t) categoryIndex];
    std::vector<PresetSubMenu::MenuItem> rows;

    // Names and indices are paired by position; when the two lists differ in length, the extra
    // entries of the longer one are skipped. The third field marks the preset now loaded.
    for (int j = 0; j < category.presetNames.size() && j < (int) category.presetIndices.size(); ++j)
    {
        const auto index = category.presetIndices[(size_t) j];
        rows.push_back ({ category.presetNames[j], index, index == currentPresetIndex });
    }

    subMenu->setItems (rows);
    repaint();

    // Placing the list needs screen coordinates, which only make sense while the menu is showing.
    if (isShowing())
    {
        positionSubMenu (categoryIndex);
    }
    else
    {
        // Placed once the menu is on screen, unless the browser closed or moved on meanwhile.
        juce::MessageManager::callAsync ([safeThis = juce::Component::SafePointer<ModernPresetMenu> (this), categoryIndex]
        {
            if (safeThis != nullptr && safeThis->isShowing() && safeThis->openSubMenuIndex == categoryIndex)
                safeThis->positionSubMenu (categoryIndex);
        });
    }
}

void ModernPresetMenu::positionSubMenu (int categoryIndex)
{
    if (subMenu == nullptr || ! isValidRow (categoryIndex))
        return;

    // The row in screen coordinates, since the list is its own desktop window.
    const auto row = localAreaToGlobal (juce::Rectangle<int> (0, getRowTop (categoryIndex), getWidth(), rowHeight));

    if (! subMenu->isOnDesktop())
        subMenu->addToDesktop (juce::ComponentPeer::windowIsTemporary);

    subMenu->setVisible (true);
    // The list sits 5 px right of the menu's edge, with its top 7 px above the top of the row.
    subMenu->setTopLeftPosition (row.getX() + getWidth() + 5, row.getY() - padding);
    subMenu->toFront (false);
    subMenu->setAlwaysOnTop (true);
    // Repaints so the row shows its open state and accent bar.
    repaint();
}

void ModernPresetMenu::mouseMove (const juce::MouseEvent& e)
{
    // The first move after a key press is the pointer settling, not the user choosing.
    if (keyboardNavigating)
    {
        keyboardNavigating = false;
        return;
    }

    // Off the rows (header, empty space) nothing is lit.
    const auto row = getRowAt (e.getPosition());

    if (isValidRow (row))
        hoverRow (row);
    else
        clearHover();
}

void ModernPresetMenu::mouseEnter (const juce::MouseEvent& e)
{
    hoverRow (getRowAt (e.getPosition()));
}

void ModernPresetMenu::mouseDown (const juce::MouseEvent& e)
{
    const auto row = getRowAt (e.getPosition());

    // A click on a category with presets opens it, and a click on an empty category does nothing.
    // A click anywhere off the rows, including the header, closes the browser.
    if (isValidRow (row))
    {
        if (! categories[(size_t) row].presetNames.isEmpty())
            showSubMenu (row);

        return;
    }

    closeAndNotify();
}

bool ModernPresetMenu::keyPressedOnRow (int keyCode, int row)
{
    // Return does nothing here: a category is opened with Right or a click.
    if (keyCode == juce::KeyPress::leftKey)
        return true;

    // Right on the row already open does nothing, so repeated presses neither refill nor move the
    // list. Either way the key counts as handled, and focus moves into the list when it is shown.
    if (keyCode == juce::KeyPress::rightKey)
    {
        if (isValidRow (row) && ! categories[(size_t) row].presetNames.isEmpty() && row != openSubMenuIndex)
        {
            showSubMenu (row);

            if (subMenu->isShowing())
                subMenu->grabKeyboardFocus();
        }

        return true;
    }

    if (keyCode == juce::KeyPress::escapeKey)
    {
        closeAndNotify();
        return true;
    }

    return false;
}

void ModernPresetMenu::focusGained (FocusChangeType)
{
    // Gives the keyboard a starting row when nothing is selected yet.
    if (getSelectedIndex() < 0 && ! categories.empty())
        selectRow (0);

    repaint();
}

void ModernPresetMenu::paint (juce::Graphics& g)
{
    const auto w = (float) getWidth();
    const auto h = (float) getHeight();

    // Painted back to front: shadow, body, grain, header band and its divider, dot icon, title,
    // then the rows.
    paintDropShadow (g, w, h, 20, 1.0f, 8.0f);

    g.setColour (juce::Colour (0xFF1F1F1F));
    g.fillRoundedRectangle (0.0f, 0.0f, w, h, 8.0f);

    paintGrain (g, (float) getListWidth(), h, 42, 300, 0.09f, 1.0f);

    // The header is clipped to the menu's height, so a menu shorter than 36 px is not overdrawn.
    const auto headerBottom = juce::jmin (headerHeight, getHeight());
    g.setColour (juce::Colour (0xFF151515));
    g.fillRect (0, 0, getWidth(), headerBottom);
    g.setColour (juce::Colour (0x1AFFFFFF));
    g.fillRect (0, headerBottom - 1, getWidth(), 1);

    g.setColour (juce::Colour (0xB2FFFFFF));

    // A 3 by 3 grid of 3 px dots spaced 4.5 px apart, drawn left of the title.
    for (const auto x : { 15.0f, 19.5f, 24.0f })
        for (const auto y : { 12.0f, 16.5f, 21.0f })
            g.fillRoundedRectangle (x, y, 3.0f, 3.0f, 1.0f);

    g.setColour (juce::Colours::white);
    g.setFont (font.withHeight (16.0f).withStyle (juce::Font::bold));
    g.drawText ("CATEGORIES", juce::Rectangle<float> (35.0f, 0.0f, juce::jmax (w - 35.0f, 0.0f), (float) headerBottom - 1.0f),
                juce::Justification::centredLeft, true);

    paintRows (g);
}

void ModernPresetMenu::paintRow (juce::Graphics& g, int i, juce::Rectangle<float> area)
{
    const auto& category = categories[(size_t) i];
    const auto isOpen = i == openSubMenuIndex;
    // A row is lit when hovered or selected through the base class, or when its list is open.
    const auto active = i == getHighlightedRow() || isOpen;
    const auto lw = area.getWidth(), y = area.getY(), row = area.getHeight();
    auto accent = 0.0f;
    auto rowWidth = lw;

    if (active)
    {
        paintRowHighlight (g, area, juce::Colour (0xFF252525));

        if (isOpen)
        {
            g.setColour (accentBlue);
            // The 3 px bar shifts the name and count right by 3 and shortens the usable width by
            // the same amount.
            g.fillRect (0.0f, y, juce::jmin (lw, 3.0f), row);
            accent = 3.0f;
            rowWidth = lw - 3.0f;
        }
    }

    // The icon is 12 px tall (tab from iconY, body from iconY + 2 to iconY + 12), so subtracting 6
    // centres it: a 38 px row gives iconY = y + 13.
    const auto iconY = y + row / 2.0f - 6.0f;
    juce::Path folder;
    folder.addRoundedRectangle (18.0f, iconY + 2.0f, 14.0f, 10.0f, 2.0f);
    folder.addRoundedRectangle (18.0f, iconY, 5.6f, 4.0f, 2.0f);
    g.setColour (juce::Colour (active ? 0xE68EEDE3 : 0x808EEDE3));
    g.fillPath (folder);

    g.setFont (font.withHeight (15.0f).withStyle (juce::Font::plain).withExtraKerningFactor (0.05f));
    g.setColour (active ? juce::Colours::white : juce::Colour (0xBFFFFFFF));
    // Name width is the smaller of rowWidth - 84 and lw - 50, never below 0; at 270 px with no
    // accent that is min(186, 220) = 186.
    g.drawText (category.name,
                juce::Rectangle<float> (accent + 42.0f, y, juce::jmax (0.0f, juce::jmin (juce::jmax (rowWidth - 84.0f, 0.0f), lw - 50.0f)), row),
                juce::Justification::centredLeft, true);

    // The count is centred in a box up to 40 px wide ending 20 px before the right edge; at 270 px
    // it spans 210 to 250.
    const auto countWidth = juce::jmin (rowWidth, 40.0f);
    g.setColour (juce::Colour (0x66FFFFFF));
    g.setFont (font.withHeight (13.0f));
    g.drawText (juce::String (category.presetNames.size()),
                juce::Rectangle<float> (rowWidth + accent - countWidth - 20.0f, y, countWidth, row),
                juce::Justification::centred, true);

    // The chevron's centre is fixed at y + 19, the middle of a 38 px row, and does not follow the
    // area's height.
    const auto cy = y + 19.0f;
    juce::Path chevron;
    chevron.startNewSubPath (lw - 23.0f, cy - 3.0f);
    chevron.lineTo (lw - 20.0f, cy);
    chevron.lineTo (lw - 23.0f, cy + 3.0f);
    g.setColour (juce::Colour (active ? 0xB2FFFFFF : 0x4CFFFFFF));
    g.strokePath (chevron, juce::PathStrokeType (1.5f, juce::PathStrokeType::mitered, juce::PathStrokeType::butt));

    // A divider goes under every row except the last, on the row's final pixel (y + 37), 270 - 40
    // - 30 = 200 px wide at full width.
    if (i < (int) categories.size() - 1)
    {
        g.setColour (juce::Colour (0x0DFFFFFF));
        g.fillRect ((int) accent + 15, (int) y + 37, juce::jmax ((int) (rowWidth - countWidth) - 30, 0), 1);
    }
}
