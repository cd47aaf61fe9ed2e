#pragma once

// The preset browser's category menu: a header over one row per category, each opening its preset list.

#include "gui/presets/PresetSubMenu.h"
#include "gui/presets/ScrollingRowList.h"
#include "presets/PresetCatalogue.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>
#include <vector>

/**
    The category menu of the preset browser: a borderless window below the preset bar with a
    "CATEGORIES" header and one row per category. Opening a row shows its PresetSubMenu beside it.
*/
class ModernPresetMenu : public ScrollingRowList
{
public:
    using CategoryItem = PresetCatalogue::Category;

    ModernPresetMenu();
    ~ModernPresetMenu() override;

    /** Closes the whole browser; installed by the selector. */
    std::function<void()> onClose;

    void setOnPresetSelected (std::function<void (int)> callback);

    /** Copies the catalogue in, sizes the menu and resets hover, selection, open row and scroll. */
    void setContent (const std::vector<CategoryItem>& newCategories, int newCurrentPresetIndex);

    void showSubMenu (int categoryIndex);
    void positionSubMenu (int categoryIndex);
    void autoExpandCurrentCategory();
    void closeSubMenu();

    /** The category row at a point in menu coordinates, or -1 (header, below the rows). */
    int getRowAt (juce::Point<int> position) const noexcept;

    static int getHeightFor (int numCategories) noexcept;

    PresetSubMenu* getSubMenu() const noexcept { return subMenu.get(); }
    const std::vector<CategoryItem>& getCategories() const noexcept { return categories; }
    int getCurrentPresetIndex() const noexcept { return currentPresetIndex; }
    int getOpenSubMenuIndex() const noexcept { return openSubMenuIndex; }

    void paint (juce::Graphics&) override;
    void mouseMove (const juce::MouseEvent&) override;
    void mouseEnter (const juce::MouseEvent&) override;
    void mouseDown (const juce::MouseEvent&) override;
    void focusGained (FocusChangeType) override;

    static constexpr int menuWidth = 270;
    static constexpr int headerHeight = 36;
    static constexpr int rowHeight = 38;
    static constexpr int padding = 7;
    static constexpr int maxHeight = 350;

private:
    void paintRow (juce::Graphics&, int row, juce::Rectangle<float> area) override;
    bool keyPressedOnRow (int keyCode, int row) override;
    void closeAndNotify();

    std::unique_ptr<PresetSubMenu> subMenu;
    std::vector<CategoryItem> categories;
    int currentPresetIndex = -1;
    int openSubMenuIndex = -1;
    juce::Font font;
    bool keyboardNavigating = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ModernPresetMenu)
};
