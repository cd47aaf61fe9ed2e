#pragma once

// The preset browser's list of one category's presets, shown beside the category menu.

#include "gui/presets/ScrollingRowList.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <vector>

/**
    The preset list of one category: a borderless window beside the category row. Reports the
    flat-order index of the chosen preset through onItemSelected; never closes or moves itself
    (the category menu owns, fills and places it).
*/
class PresetSubMenu : public ScrollingRowList,
                      private juce::Timer
{
public:
    struct MenuItem
    {
        juce::String name;
        int presetIndex = -1;
        bool isCurrent = false;
    };

    // Rows are itemHeight tall with padding above the first and below the last; a list taller
    // than maxHeight scrolls.
    static constexpr int listWidth = 225;
    static constexpr int itemHeight = 32;
    static constexpr int padding = 7;
    static constexpr int maxHeight = 300;

    PresetSubMenu();
    ~PresetSubMenu() override;

    std::function<void (int)> onItemSelected;
    std::function<void()> onBack;
    std::function<void()> onDismiss;

    /** Replaces the rows, resizes the list (keeping its position) and starts the hover poll. */
    void setItems (const std::vector<MenuItem>& newItems);

    const std::vector<MenuItem>& getItems() const noexcept { return items; }

    void paint (juce::Graphics&) override;
    void mouseMove (const juce::MouseEvent&) override;
    void mouseDown (const juce::MouseEvent&) override;
    void focusGained (FocusChangeType) override;

private:
    void timerCallback() override;
    void paintRow (juce::Graphics&, int row, juce::Rectangle<float> area) override;
    bool keyPressedOnRow (int keyCode, int row) override;

    void chooseByKey (int row);
    void applyPendingHoverAndSelection();

    std::vector<MenuItem> items;
    int hoverTicks = 0;
    juce::Font font;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PresetSubMenu)
};
