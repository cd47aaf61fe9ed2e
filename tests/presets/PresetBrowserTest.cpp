/*
 * Unit tests for the preset browser's two menus and the selector bar, run without a desktop
 * window. ModernPresetMenu lists categories and opens a PresetSubMenu beside the chosen row; the
 * submenu reports a picked preset back through the menu, which closes, and the selector owns the
 * menu and the dimming overlay placed over its parent. Several actions are posted to the message
 * queue rather than run at once, so tests pump the loop with runPendingCalls before checking them.
 * The helpers build categories and rows with known preset indices, so each expectation can be
 * traced to a row.
 */
#include "gui/presets/ModernPresetMenu.h"
#include "gui/presets/ModernPresetSelector.h"
#include "gui/presets/PresetSubMenu.h"

#include <gtest/gtest.h>

namespace
{
// Pumps the message loop for up to 30 ms so that work the components posted, such as the submenu
// opening or a chosen preset being reported, has run before the next check.
void runPendingCalls()
{
    juce::MessageManager::getInstance()->runDispatchLoopUntil (30);
}

// n categories of two presets each, numbered in flat order.
std::vector<ModernPresetMenu::CategoryItem> makeCategories (int n)
{
    std::vector<ModernPresetMenu::CategoryItem> categories;

    for (int i = 0; i < n; ++i)
        categories.push_back ({ "Category " + juce::String (i),
                                juce::StringArray ("Preset " + juce::String (2 * i), "Preset " + juce::String (2 * i + 1)),
                                { 2 * i, 2 * i + 1 } });

    return categories;
}

// Row j carries preset index 100 + j, so a reported index can be told apart from a row number;
// only row `current` is flagged as current, and the default -1 flags none.
std::vector<PresetSubMenu::MenuItem> makeItems (int n, int current = -1)
{
    std::vector<PresetSubMenu::MenuItem> items;

    for (int j = 0; j < n; ++j)
        items.push_back ({ "Preset " + juce::String (j), 100 + j, j == current });

    return items;
}

// A hidden bar yields an empty rectangle, so cases can expect {} when the content fits.
juce::Rectangle<int> barBounds (const juce::ScrollBar& bar)
{
    return bar.isVisible() ? bar.getBounds() : juce::Rectangle<int>();
}

// Builds a single-click event at a local point with `c` as both event and original component,
// enough for the hover and click handlers to find a row.
juce::MouseEvent mouseAt (juce::Component& c, int x, int y)
{
    const juce::Point<float> at ((float) x, (float) y);
    return juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), at, {}, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f,
                             &c, &c, juce::Time(), at, juce::Time(), 1, false);
}

const juce::KeyPress up (juce::KeyPress::upKey), down (juce::KeyPress::downKey), left (juce::KeyPress::leftKey),
    right (juce::KeyPress::rightKey), enter (juce::KeyPress::returnKey), escape (juce::KeyPress::escapeKey);
} // namespace

// The numbers fit a 270-wide menu with a 36-pixel header and 38-pixel rows, plus 14 pixels below,
// capped at 350: three categories give 36 + 3 * 38 + 14 = 164. From nine rows (342 pixels) the
// 314-pixel list overflows and a 12-wide bar appears at x 258.
TEST (ModernPresetMenu, SizeAndScrollBarFollowTheCategoryCount)
{
    struct Case { int categories; int height; juce::Rectangle<int> bar; };
    const Case cases[] = {
        { 0, 50, {} },
        { 3, 164, {} },
        { 8, 350, {} },                    // 304 of the 314 list pixels: no bar
        { 9, 350, { 258, 41, 12, 304 } },
        { 20, 350, { 258, 41, 12, 304 } },
    };

    ModernPresetMenu menu;

    for (const auto& c : cases)
    {
        menu.setContent (makeCategories (c.categories), -1);
        EXPECT_EQ (menu.getBounds().withZeroOrigin(), juce::Rectangle<int> (270, c.height)) << c.categories;
        EXPECT_EQ (barBounds (menu.getScrollBar()), c.bar) << c.categories;
    }
}

// Rows start at y 36 and are 38 high, so row 0 spans 36 to 73 and the third row ends at 36 + 3 *
// 38 = 150; the header above and the padding below map to -1.
TEST (ModernPresetMenu, RowsAtPointsIgnoreHeaderAndEmptySpace)
{
    ModernPresetMenu menu;
    menu.setContent (makeCategories (3), -1);

    const std::pair<int, int> rowAtY[] = { { 0, -1 }, { 35, -1 }, { 36, 0 }, { 73, 0 }, { 74, 1 }, { 149, 2 }, { 150, -1 }, { 163, -1 } };

    for (const auto& [y, row] : rowAtY)
        EXPECT_EQ (menu.getRowAt ({ 100, y }), row) << y;
}

TEST (ModernPresetMenu, OpeningOnACategoryDeepDownScrollsItIntoViewAndOpensItsList)
{
    ModernPresetMenu menu;
    menu.setVisible (true);
    menu.setContent (makeCategories (12), 23); // preset 23 lives in category 11
    menu.autoExpandCurrentCategory();

    EXPECT_EQ (menu.getSelectedIndex(), 11);
    // The offset puts the bottom of row 11 at the bottom of the 314-pixel list.
    EXPECT_EQ (menu.getScrollOffset(), 142); // 418 + 38 - 314
    EXPECT_EQ (menu.getScrollBar().getCurrentRangeStart(), 142.0);

    // The submenu opens only once the posted expansion has run.
    runPendingCalls();
    EXPECT_EQ (menu.getOpenSubMenuIndex(), 11);

    const auto& rows = menu.getSubMenu()->getItems();
    ASSERT_EQ (rows.size(), 2u);
    EXPECT_EQ (rows[1].name, "Preset 23");
    EXPECT_EQ (rows[1].presetIndex, 23);
    EXPECT_TRUE (rows[1].isCurrent);
    EXPECT_FALSE (rows[0].isCurrent);
}

// With no current preset nothing is selected or opened; focus then falls back to the first row.
TEST (ModernPresetMenu, NoCurrentPresetOpensNothingAndFocusSelectsTheFirstRow)
{
    ModernPresetMenu menu;
    menu.setVisible (true);
    menu.setContent (makeCategories (3), -1);
    menu.autoExpandCurrentCategory();
    runPendingCalls();

    EXPECT_EQ (menu.getOpenSubMenuIndex(), -1);
    EXPECT_EQ (menu.getSelectedIndex(), -1);

    menu.focusGained (juce::Component::focusChangedDirectly);
    EXPECT_EQ (menu.getSelectedIndex(), 0);
}

// Each case uses a fresh menu with three categories and no selection, and every key listed must be
// consumed. Up or down from nothing selects row 0, movement clamps at rows 0 and 2, left does
// nothing in the category list, and right opens the selected category's list, with a second right
// keeping it open.
TEST (ModernPresetMenu, KeyboardNavigationStopsAtTheEnds)
{
    struct Case { const char* label; std::vector<juce::KeyPress> keys; int selected; int open; };
    const Case cases[] = {
        { "up from nothing", { up }, 0, -1 },
        { "down from nothing", { down }, 0, -1 },
        { "up on the first row", { down, up, up }, 0, -1 },
        { "down past the last row", { down, down, down, down, down }, 2, -1 },
        { "left does nothing", { down, down, left }, 1, -1 },
        { "right opens the list", { down, down, right }, 1, 1 },
        { "right twice keeps it", { down, down, right, right }, 1, 1 },
        { "moving on and right again", { down, right, down, right }, 1, 1 },
    };

    for (const auto& c : cases)
    {
        ModernPresetMenu menu;
        menu.setContent (makeCategories (3), -1);

        for (const auto& key : c.keys)
            EXPECT_TRUE (menu.keyPressed (key)) << c.label;

        EXPECT_EQ (menu.getSelectedIndex(), c.selected) << c.label;
        EXPECT_EQ (menu.getOpenSubMenuIndex(), c.open) << c.label;
    }
}

TEST (ModernPresetMenu, EscapeClosesReturnAndModifiedKeysPassThrough)
{
    ModernPresetMenu menu;
    menu.setContent (makeCategories (3), -1);
    int closes = 0;
    menu.onClose = [&] { ++closes; };

    // Return, keys with modifiers and plain characters are not consumed and leave the selection
    // alone, so the editor can handle them.
    EXPECT_FALSE (menu.keyPressed (enter));
    EXPECT_FALSE (menu.keyPressed (juce::KeyPress (juce::KeyPress::downKey, juce::ModifierKeys::shiftModifier, 0)));
    EXPECT_FALSE (menu.keyPressed (juce::KeyPress ('a')));
    EXPECT_EQ (menu.getSelectedIndex(), -1);

    EXPECT_TRUE (menu.keyPressed (escape));
    EXPECT_EQ (closes, 1);
}

TEST (ModernPresetMenu, MouseAndKeysTakeTheHighlightFromEachOther)
{
    ModernPresetMenu menu;
    menu.setContent (makeCategories (3), -1);

    // y 80 falls in row 1, which spans 74 to 111.
    menu.mouseMove (mouseAt (menu, 100, 80));
    EXPECT_EQ (menu.getHoveredIndex(), 1);

    menu.keyPressed (down); // steps on from the hovered row
    EXPECT_EQ (menu.getSelectedIndex(), 2);
    EXPECT_EQ (menu.getHoveredIndex(), -1);

    menu.mouseMove (mouseAt (menu, 100, 40));
    EXPECT_EQ (menu.getHoveredIndex(), 0);
    EXPECT_EQ (menu.getSelectedIndex(), -1);

    menu.mouseMove (mouseAt (menu, 100, 10)); // the header lights nothing
    EXPECT_EQ (menu.getHoveredIndex(), -1);

    // With neither hover nor selection, down starts at row 0.
    menu.keyPressed (down);
    menu.mouseExit (mouseAt (menu, 0, 0));
    EXPECT_EQ (menu.getSelectedIndex(), 0); // leaving keeps the keyboard's row

    // Back from the list, the first move is the pointer settling and does not take the row.
    menu.showSubMenu (2);
    menu.getSubMenu()->onBack();
    menu.mouseMove (mouseAt (menu, 100, 40));
    EXPECT_EQ (menu.getSelectedIndex(), 2);
    menu.mouseMove (mouseAt (menu, 100, 40));
    EXPECT_EQ (menu.getHoveredIndex(), 0);
    EXPECT_EQ (menu.getSelectedIndex(), -1);
}

TEST (ModernPresetMenu, WheelScrollsWithinTheContent)
{
    ModernPresetMenu menu;
    // The largest offset is 456 - 314 = 142.
    menu.setContent (makeCategories (12), -1); // 456 content, 314 visible

    juce::MouseWheelDetails wheel {};
    const auto event = juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), {}, {}, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f,
                                         &menu, &menu, juce::Time(), {}, juce::Time(), 1, false);

    // Each unit of deltaY moves 50 pixels, negative values scrolling down, clamped to 0 and 142:
    // -1, -1, -1 go to 50, 100 and 142 (not 150), then +2 to 42 and +5 to 0.
    const std::pair<float, int> steps[] = { { -1.0f, 50 }, { -1.0f, 100 }, { -1.0f, 142 }, { 2.0f, 42 }, { 5.0f, 0 } };

    for (const auto& [deltaY, offset] : steps)
    {
        wheel.deltaY = deltaY;
        menu.mouseWheelMove (event, wheel);
        EXPECT_EQ (menu.getScrollOffset(), offset) << deltaY;
        // y 36 is the first list pixel, so the row under it is the offset divided by the 38-pixel
        // row height.
        EXPECT_EQ (menu.getRowAt ({ 10, 36 }), offset / 38);
    }
}

TEST (ModernPresetMenu, ChoosingInTheListReportsTheIndexAndCloses)
{
    ModernPresetMenu menu;
    menu.setContent (makeCategories (3), -1);

    std::vector<int> chosen;
    int closes = 0;
    menu.setOnPresetSelected ([&] (int index) { chosen.push_back (index); });
    menu.onClose = [&] { ++closes; };

    menu.showSubMenu (2);
    ASSERT_EQ (menu.getOpenSubMenuIndex(), 2);
    // The submenu hands over the preset index, not the row; here 5 is passed as is.
    menu.getSubMenu()->onItemSelected (5);

    EXPECT_EQ (chosen, std::vector<int> { 5 });
    EXPECT_EQ (closes, 1);
    EXPECT_EQ (menu.getOpenSubMenuIndex(), -1);

    // Left in the list returns to the category it came from.
    menu.showSubMenu (1);
    menu.getSubMenu()->onBack();
    EXPECT_EQ (menu.getOpenSubMenuIndex(), -1);
    EXPECT_EQ (menu.getSelectedIndex(), 1);

    // Escape in the list closes the whole browser.
    menu.getSubMenu()->onDismiss();
    EXPECT_EQ (closes, 2);
}

// The list is 225 wide with 7 pixels of padding at top and bottom and 32-pixel rows, capped at
// 300: five rows give 14 + 5 * 32 = 174. Nine rows need 302, so the content exceeds the bounds and
// a 12-wide bar at x 213 spans 290 pixels from y 5.
TEST (PresetSubMenu, SizeAndScrollBarFollowTheRowCount)
{
    struct Case { int rows; int height; int content; juce::Rectangle<int> bar; };
    const Case cases[] = {
        { 0, 14, 14, {} },
        { 5, 174, 174, {} },
        { 9, 300, 302, { 213, 5, 12, 290 } },
        { 10, 300, 334, { 213, 5, 12, 290 } },
    };

    PresetSubMenu list;

    for (const auto& c : cases)
    {
        list.setItems (makeItems (c.rows));
        EXPECT_EQ (list.getBounds().withZeroOrigin(), juce::Rectangle<int> (225, c.height)) << c.rows;
        EXPECT_EQ (list.getContentHeight(), c.content) << c.rows;
        EXPECT_EQ (barBounds (list.getScrollBar()), c.bar) << c.rows;
    }
}

// Row 0 spans 7 to 38 and the 7-pixel band above it also maps to row 0; row 4 ends at 7 + 5 * 32 =
// 167, where the bottom padding maps to -1.
TEST (PresetSubMenu, RowsAtPointsCountTheTopBandAsTheFirstRow)
{
    PresetSubMenu list;
    list.setItems (makeItems (5));

    const std::pair<int, int> rowAtY[] = { { 0, 0 }, { 6, 0 }, { 38, 0 }, { 39, 1 }, { 166, 4 }, { 167, -1 }, { 173, -1 } };

    for (const auto& [y, row] : rowAtY)
        EXPECT_EQ (list.getRowAt (y), row) << y;
}

TEST (PresetSubMenu, HoverCountsTheTopBandAndKeysStepOnFromIt)
{
    PresetSubMenu list;
    // 12 rows need 7 + 12 * 32 + 7 = 398 pixels.
    list.setItems (makeItems (12)); // 398 content, 300 visible

    list.mouseMove (mouseAt (list, 50, 3));
    EXPECT_EQ (list.getHoveredIndex(), 0);

    // Starting from the hovered row 0, nine steps down land on row 9 and clear the hover.
    for (int i = 0; i < 9; ++i)
        list.keyPressed (down);

    EXPECT_EQ (list.getSelectedIndex(), 9);
    EXPECT_EQ (list.getHoveredIndex(), -1);
    EXPECT_EQ (list.getScrollOffset(), 27); // 7 + 9 * 32 + 32 - 300
    EXPECT_EQ (list.getScrollBar().getCurrentRangeStart(), 27.0);

    // With offset 27, y 3 is content y 30, which lies inside row 0.
    list.mouseMove (mouseAt (list, 50, 3)); // row 0 is half scrolled away, its lower part still at the top
    EXPECT_EQ (list.getHoveredIndex(), 0);
    EXPECT_EQ (list.getSelectedIndex(), -1);

    list.keyPressed (up);
    EXPECT_EQ (list.getSelectedIndex(), 0);
    EXPECT_EQ (list.getScrollOffset(), 7); // scrolled to the row, the top padding stays above
}

TEST (PresetSubMenu, CurrentPresetIsSelectedAndScrolledIntoView)
{
    PresetSubMenu list;
    list.setVisible (true);
    list.setItems (makeItems (12, 11));
    // Selecting and scrolling to the current row waits for the message loop.
    EXPECT_EQ (list.getSelectedIndex(), -1); // the pass is deferred

    runPendingCalls();
    EXPECT_EQ (list.getSelectedIndex(), 11);
    // Scrolling puts the bottom of row 11 at the bottom of the 300-pixel view.
    EXPECT_EQ (list.getScrollOffset(), 91); // 7 + 11 * 32 + 32 - 300
}

// Each case uses a fresh five-row list; `current` marks the row flagged as current and `chosen`
// holds the preset indices (100 + row) reported. Return picks the selected row even when it is
// current, while right picks only a row that is not current; left calls onBack and escape calls
// onDismiss.
TEST (PresetSubMenu, KeysMoveWithoutWrappingAndChooseThroughTheQueue)
{
    struct Case { const char* label; int current; std::vector<juce::KeyPress> keys; int selected; std::vector<int> chosen; int backs; int dismisses; };
    const Case cases[] = {
        { "up from nothing", -1, { up }, 0, {}, 0, 0 },
        { "up on the first row", -1, { down, up, up }, 0, {}, 0, 0 },
        { "down past the end", -1, { down, down, down, down, down, down, down }, 4, {}, 0, 0 },
        { "return chooses", -1, { down, down, enter }, 1, { 101 }, 0, 0 },
        { "return on current reloads", 0, { down, enter }, 0, { 100 }, 0, 0 },
        { "right on current does nothing", 0, { down, right }, 0, {}, 0, 0 },
        { "right on another chooses", 0, { down, down, right }, 1, { 101 }, 0, 0 },
        { "return with nothing", -1, { enter }, -1, {}, 0, 0 },
        { "left goes back", -1, { left }, -1, {}, 1, 0 },
        { "escape dismisses", -1, { escape }, -1, {}, 0, 1 },
    };

    for (const auto& c : cases)
    {
        PresetSubMenu list;
        list.setItems (makeItems (5, c.current));
        std::vector<int> chosen;
        int backs = 0, dismisses = 0;
        list.onItemSelected = [&] (int index) { chosen.push_back (index); };
        list.onBack = [&] { ++backs; };
        list.onDismiss = [&] { ++dismisses; };

        for (const auto& key : c.keys)
            EXPECT_TRUE (list.keyPressed (key)) << c.label;

        // Choices are posted to the queue, so none is reported until the loop is pumped.
        EXPECT_TRUE (chosen.empty()) << c.label; // never inside the key event
        runPendingCalls();

        EXPECT_EQ (list.getSelectedIndex(), c.selected) << c.label;
        EXPECT_EQ (chosen, c.chosen) << c.label;
        EXPECT_EQ (backs, c.backs) << c.label;
        EXPECT_EQ (dismisses, c.dismisses) << c.label;
    }
}

// A flagged current row wins on focus; without one the first row is selected.
TEST (PresetSubMenu, FocusPrefersHoverThenCurrentThenFirstRow)
{
    PresetSubMenu list;
    list.setItems (makeItems (5, 3));
    list.focusGained (juce::Component::focusChangedDirectly);
    EXPECT_EQ (list.getSelectedIndex(), 3);

    list.setItems (makeItems (5));
    list.focusGained (juce::Component::focusChangedDirectly);
    EXPECT_EQ (list.getSelectedIndex(), 0);
}

// Both objects post work and are destroyed before the loop runs, so the posted calls must find
// them gone and do nothing.
TEST (PresetSubMenu, DeferredCallsDoNothingOnceTheListIsGone)
{
    int chosen = 0;

    {
        auto list = std::make_unique<PresetSubMenu>();
        list->setVisible (true);
        list->setItems (makeItems (3, 1));
        list->onItemSelected = [&] (int) { ++chosen; };
        list->keyPressed (down);
        list->keyPressed (enter);
    }

    // The choice posted by return never reaches the callback of the destroyed list.
    runPendingCalls();
    EXPECT_EQ (chosen, 0);

    {
        ModernPresetMenu menu;
        menu.setVisible (true);
        menu.setContent (makeCategories (3), 4);
        menu.autoExpandCurrentCategory();
    }

    runPendingCalls(); // the expansion posted above must not touch the destroyed menu
}

TEST (ModernPresetSelector, OpensOverTheEditorAndClosesCompletely)
{
    juce::Component editor;
    editor.setSize (900, 400);

    ModernPresetSelector selector;
    editor.addAndMakeVisible (selector);
    selector.setBounds (100, 20, 400, 60);
    selector.overlayParent = &editor;
    selector.categories = makeCategories (3);
    selector.currentPresetIndex = 3;

    std::vector<int> chosen;
    selector.onPresetSelected = [&] (int index) { chosen.push_back (index); };

    // Opening places the overlay over the whole parent component and selects the category of the
    // current preset; the submenu follows after the loop runs.
    selector.showMenu();
    ASSERT_TRUE (selector.isMenuOpen());
    ASSERT_NE (selector.getOverlay(), nullptr);
    EXPECT_EQ (selector.getOverlay()->getParentComponent(), &editor);
    EXPECT_EQ (selector.getOverlay()->getBounds(), editor.getLocalBounds());
    EXPECT_EQ (selector.getMenu()->getSelectedIndex(), 1); // preset 3 is in category 1

    runPendingCalls();
    EXPECT_EQ (selector.getMenu()->getOpenSubMenuIndex(), 1);

    // A press on the dimmed editor closes the browser; the overlay goes away with it.
    selector.getOverlay()->mouseDown (juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), {}, {}, 0.0f, 0.0f,
                                                        0.0f, 0.0f, 0.0f, &editor, &editor, juce::Time(), {}, juce::Time(), 1, false));
    EXPECT_FALSE (selector.isMenuOpen());
    EXPECT_EQ (selector.getOverlay(), nullptr);
    // The only remaining child is the selector itself.
    EXPECT_EQ (editor.getNumChildComponents(), 1);

    // Choosing a preset reports it and closes everything.
    selector.showMenu();
    runPendingCalls();
    // Preset index 2 lives in category 1, which opened because current preset 3 belongs there.
    selector.getMenu()->getSubMenu()->onItemSelected (2);
    EXPECT_EQ (chosen, std::vector<int> { 2 });
    EXPECT_FALSE (selector.isMenuOpen());
    EXPECT_EQ (selector.getOverlay(), nullptr);
    EXPECT_EQ (selector.getMenu()->getOpenSubMenuIndex(), -1);
}
