/*
 * Draws the preset bar and runs the browser's open and close cycle. A press dims overlayParent
 * when one is set, creates the category menu once, fills it with categories and
 * currentPresetIndex, opens it as a temporary window 5 px below the bar and expands the current
 * preset's category. hideMenu removes the overlay, then the list, then the menu. It is reached
 * from an overlay click, the menu's onClose, a chosen preset, or a 50 ms timer watching for
 * presses outside. The menu object is kept between openings and only refilled.
 */
#include "gui/presets/ModernPresetSelector.h"

ModernPresetSelector::ModernPresetSelector()
{
    // A downward triangle 8 by 6 units, scaled into its box at paint time.
    arrowPath.addTriangle (0.0f, 0.0f, 8.0f, 0.0f, 4.0f, 6.0f);
}

ModernPresetSelector::~ModernPresetSelector()
{
    // Stops the poll and removes the windows before the members are destroyed.
    stopTimer();
    hideMenu();
}

bool ModernPresetSelector::isMenuOpen() const noexcept
{
    return menu != nullptr && menu->isVisible();
}

void ModernPresetSelector::paint (juce::Graphics& g)
{
    const auto w = (float) getWidth();
    const auto h = (float) getHeight();

    g.setColour (juce::Colour (0xFF1F1F1F));
    g.fillRect (0.0f, 0.0f, w, h);

    g.setColour (juce::Colour (isHovered ? 0x80FFFFFF : 0x33FFFFFF));
    g.drawRect (juce::Rectangle<float> (0.5f, 0.5f, juce::jmax (w - 1.0f, 0.0f), juce::jmax (h - 1.0f, 0.0f)), 1.0f);

    g.setColour (juce::Colour (0xE6FFFFFF));
    g.setFont (font);
    g.drawText (displayText, juce::Rectangle<float> (20.0f, 0.0f, juce::jmax (w - 20.0f, 0.0f), h),
                juce::Justification::centredLeft, true);

    // The arrow box is 25 by 15 px, starting 40 px from the right edge; its top is at h / 2.5 -
    // 1.5, so a 40 px bar puts it at 14.5. Scaling keeps the triangle's proportions.
    const auto arrowArea = juce::Rectangle<float> (w - 40.0f, (float) ((double) h / 2.5 - 1.5), 25.0f, 15.0f);
    g.setColour (juce::Colour (0x99FFFFFF));
    g.fillPath (arrowPath, arrowPath.getTransformToScaleToFit (arrowArea, true, juce::Justification::centred));
}

void ModernPresetSelector::mouseEnter (const juce::MouseEvent&)
{
    isHovered = true;
    repaint();
}

void ModernPresetSelector::mouseExit (const juce::MouseEvent&)
{
    isHovered = false;
    repaint();
}

void ModernPresetSelector::mouseDown (const juce::MouseEvent&)
{
    showMenu();
}

void ModernPresetSelector::createMenuIfNeeded()
{
    if (menu != nullptr)
        return;

    menu = std::make_unique<ModernPresetMenu>();
    menu->onClose = [this] { hideMenu(); };
}

void ModernPresetSelector::showMenu()
{
    if (overlayParent != nullptr)
    {
        // A fresh overlay is made on each opening and covers the whole of overlayParent.
        overlay = std::make_unique<DimmedOverlay2>();
        overlay->dimAlpha = 0.6f;
        overlay->setInterceptsMouseClicks (true, false);
        overlay->setAlwaysOnTop (true);
        overlay->setBounds (0, 0, overlayParent->getWidth(), overlayParent->getHeight());
        overlay->onClick = [this] { hideMenu(); };
        overlayParent->addAndMakeVisible (*overlay);
    }

    createMenuIfNeeded();

    // Reinstalled on every opening. The guard covers onPresetSelected deleting the selector.
    menu->setOnPresetSelected ([this] (int index)
    {
        const juce::Component::SafePointer<ModernPresetSelector> safeThis (this);

        if (onPresetSelected)
            onPresetSelected (index);

        if (safeThis != nullptr)
            hideMenu();
    });

    // setContent clears the selection and open list, so the expansion must come after it.
    menu->setContent (categories, currentPresetIndex);
    menu->autoExpandCurrentCategory();

    // Without a screen (headless runs) the menu opens as a plain component: same state, no window.
    const auto hasScreen = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() != nullptr;
    const auto barOnScreen = getScreenBounds();

    if (hasScreen)
        menu->addToDesktop (juce::ComponentPeer::windowIsTemporary);

    menu->setVisible (true);
    menu->setTopLeftPosition (barOnScreen.getX(), barOnScreen.getBottom() + 5);

    if (hasScreen)
    {
        menu->setAlwaysOnTop (true);
        menu->toFront (true);
    }

    // Focus is taken later, once the window exists. If no row is hovered, focusGained selects row
    // 0 when nothing else is selected.
    juce::MessageManager::callAsync ([safeMenu = juce::Component::SafePointer<ModernPresetMenu> (menu.get())]
    {
        if (safeMenu == nullptr || ! safeMenu->isVisible())
            return;

        if (safeMenu->isShowing())
            safeMenu->grabKeyboardFocus();

        if (safeMenu->getHoveredIndex() < 0)
            safeMenu->focusGained (juce::Component::focusChangedDirectly);
    });

    // The poll starts with no press recorded, so a button still held from the opening press is not
    // read as a fresh one.
    mouseWasDown = false;
    startTimer (50);
}

void ModernPresetSelector::hideMenu()
{
    stopTimer();

    if (overlay != nullptr)
    {
        if (auto* parent = overlay->getParentComponent())
            parent->removeChildComponent (overlay.get());

        overlay.reset();
    }

    if (menu != nullptr && menu->isVisible())
    {
        menu->closeSubMenu();
        menu->setVisible (false);

        if (menu->isOnDesktop())
            menu->removeFromDesktop();
    }
}

void ModernPresetSelector::timerCallback()
{
    if (menu == nullptr || ! menu->isVisible())
    {
        stopTimer();
        return;
    }

    auto mouse = juce::Desktop::getInstance().getMainMouseSource();

    // Releasing the button clears the flag, so the next press is judged afresh.
    if (! mouse.getCurrentModifiers().isAnyMouseButtonDown())
    {
        mouseWasDown = false;
        return;
    }

    const auto position = mouse.getScreenPosition().roundToInt();
    const auto* list = menu->getSubMenu();
    // The bar counts as inside, so a press on it is left to mouseDown instead of closing the
    // browser here.
    const auto inside = menu->getScreenBounds().contains (position)
                        || getScreenBounds().contains (position)
                        || (list != nullptr && list->isVisible() && list->getScreenBounds().contains (position));

    // Only a fresh press counts: a button still held from opening the browser does not close it.
    if (! mouseWasDown && ! inside)
        hideMenu();

    // Set on every tick with a button down, so only the first 50 ms tick of a press can close the
    // browser.
    mouseWasDown = true;
}
