/*
 * Builds the styled modal dialogs. DialogConfig presets give the title, message, optional text
 * field, icon and button captions. ModernStyledDialog lays these out and records a DialogResult
 * when one of its buttons is pressed. showModernStyledDialog dims the parent, hosts the dialog in
 * a borderless desktop window and runs a modal loop until buttonClicked ends it, then deletes
 * everything and returns the result. Return and Escape map to the confirm button and to the cancel
 * button (or the close button), both in the text field and on the dialog itself.
 */
#include "gui/dialogs/ModernStyledDialog.h"
#include "gui/MenuKeyNavigation.h"

#include "gui/dialogs/CustomDialogWindow.h"
#include "gui/dialogs/DimmedOverlay.h"

DialogConfig DialogConfig::forSavePreset()
{
    DialogConfig config;
    config.title = "Save Preset";
    config.hasTextInput = true;
    config.inputLabel = "NAME: (Location : User Folder / Category)";
    config.placeholderText = "Enter preset name...";
    config.confirmText = "SAVE";
    config.cancelText = "CANCEL";
    // With showIcon false, no icon is created even though a type is set, and getDialogHeight
    // removes 30 pixels for it.
    config.iconType = 1;
    config.showIcon = false;
    return config;
}

DialogConfig DialogConfig::forDeletePreset()
{
    DialogConfig config;
    config.title = "Delete Preset";
    config.message = "Are you sure you want to delete \"this preset\"?";
    config.confirmText = "DELETE";
    config.cancelText = "CANCEL";
    config.iconType = 2;
    return config;
}

DialogConfig DialogConfig::forAbout()
{
    // Its two buttons are the confirm button (Visit Website) and the cancel button (OK), so a
    // caller tells them apart by result.confirmed.
    DialogConfig config;
    config.title = "About";
    config.message = "BRIMSTACK 3 - Build 1.0 | Quill Forge Programming & GUI Design: Quill Forge Studio";
    config.confirmText = "Visit Website";
    config.cancelText = "OK";
    return config;
}

//==============================================================================
void ModernStyledDialog::ModernButtonLookAndFeel::drawButtonBackground (juce::Graphics& g, juce::Button& button,
                                                                        const juce::Colour&, bool highlighted, bool down)
{
    const auto area = button.getLocalBounds().toFloat().reduced (0.5f);

    // A pressed button fills darker than a hovered one, and an idle button stays transparent,
    // showing only its outline.
    if (down)
    {
        g.setColour (juce::Colour (0xFFE0E0E0));
        g.fillRoundedRectangle (area, 10.0f);
    }
    else if (highlighted)
    {
        g.setColour (juce::Colour (0xFFF0F0F0));
        g.fillRoundedRectangle (area, 10.0f);
    }

    g.setColour (juce::Colour (0xFFB0B0B0));
    g.drawRoundedRectangle (area, 10.0f, 2.0f);
}

void ModernStyledDialog::ModernButtonLookAndFeel::drawButtonText (juce::Graphics& g, juce::TextButton& button,
                                                                  bool highlighted, bool down)
{
    // A fixed 14-pixel font, whatever the button's height.
    const juce::Font font (14.0f);
    g.setFont (font);
    // Dark text on highlight or press, so it reads on the light fill that drawButtonBackground
    // draws.
    g.setColour (juce::Colour (highlighted || down ? 0xFF0A0A0A : 0xFFB0B0B0));

    // The framework's own text-button layout, with our font and colours.
    const auto yIndent = juce::jmin (4, button.proportionOfHeight (0.3f));
    const auto cornerSize = juce::jmin (button.getHeight(), button.getWidth()) / 2;
    const auto fontHeight = juce::roundToInt (font.getHeight() * 0.6f);
    // For a 200 x 40 button: yIndent is 4, cornerSize 20, fontHeight round(8.4) = 8, and each
    // indent is min(8, 12) = 8, which leaves 184 pixels for the text.
    const auto leftIndent = juce::jmin (fontHeight, 2 + cornerSize / (button.isConnectedOnLeft() ? 4 : 2));
    const auto rightIndent = juce::jmin (fontHeight, 2 + cornerSize / (button.isConnectedOnRight() ? 4 : 2));
    const auto textWidth = button.getWidth() - leftIndent - rightIndent;

    if (textWidth > 0)
        g.drawFittedText (button.getButtonText(), leftIndent, yIndent, textWidth, button.getHeight() - yIndent * 2,
                          juce::Justification::centred, 2);
}

void ModernStyledDialog::CloseButtonLookAndFeel::drawButtonText (juce::Graphics& g, juce::TextButton& button,
                                                                 bool highlighted, bool)
{
    const auto bounds = button.getLocalBounds().toFloat();
    // The half-arm is 0.15 of the button's smaller side; the 30 x 30 close button gives 4.5, so
    // the cross is 9 pixels across.
    const auto d = juce::jmin (bounds.getWidth(), bounds.getHeight()) * 0.5f * 0.6f * 0.5f;
    const auto centre = bounds.getCentre();

    juce::Path cross;
    cross.startNewSubPath (centre.x - d, centre.y - d);
    cross.lineTo (centre.x + d, centre.y + d);
    cross.startNewSubPath (centre.x + d, centre.y - d);
    cross.lineTo (centre.x - d, centre.y + d);

    // The close button's caption is empty, so this text hook paints the cross in its place,
    // lighter on hover.
    g.setColour (juce::Colour (highlighted ? 0xFF999999 : 0xFF666666));
    g.strokePath (cross, juce::PathStrokeType (2.0f, juce::PathStrokeType::mitered, juce::PathStrokeType::rounded));
}

//==============================================================================
ModernStyledDialog::ModernStyledDialog (const DialogConfig& dialogConfig)
    : config (dialogConfig)
{
    titleLabel.setText (config.title, juce::dontSendNotification);
    titleLabel.setFont (juce::Font (20.0f, juce::Font::plain));
    titleLabel.setColour (juce::Label::textColourId, juce::Colour (0xFFF0F0F0));
    titleLabel.setJustificationType (juce::Justification::centred);
    titleLabel.setInterceptsMouseClicks (false, false); // presses on the title drag the window
    addAndMakeVisible (titleLabel);

    // Left empty; the cross comes from CloseButtonLookAndFeel.
    closeButton.setButtonText ({});
    closeButton.setColour (juce::TextButton::buttonColourId, juce::Colours::transparentBlack);
    closeButton.setColour (juce::TextButton::buttonOnColourId, juce::Colours::transparentBlack);
    closeButton.setColour (juce::TextButton::textColourOffId, juce::Colour (0xFF666666));
    closeButton.setColour (juce::TextButton::textColourOnId, juce::Colour (0xFF999999));
    closeButton.addListener (this);
    // The dialog owns this look-and-feel, and the destructor detaches the button from it before
    // the members are destroyed.
    closeLookAndFeel = std::make_unique<CloseButtonLookAndFeel>();
    closeButton.setLookAndFeel (closeLookAndFeel.get());
    addAndMakeVisible (closeButton);

    // An icon is created only when showIcon is set and the type is nonzero.
    if (config.showIcon && config.iconType != 0)
    {
        icon = std::make_unique<DialogIconComponent> (config.iconType);
        addAndMakeVisible (*icon);
    }

    // With an empty message the label stays invisible, and resized reserves no rows for it.
    if (config.message.isNotEmpty())
    {
        messageLabel.setText (config.message, juce::dontSendNotification);
        messageLabel.setFont (juce::Font (16.0f));
        messageLabel.setColour (juce::Label::textColourId, juce::Colour (0xFFB0B0B0));
        messageLabel.setJustificationType (juce::Justification::centred);
        messageLabel.setInterceptsMouseClicks (false, false);
        addAndMakeVisible (messageLabel);
    }

    if (config.hasTextInput)
    {
        if (config.inputLabel.isNotEmpty())
        {
            inputCaption.setText (config.inputLabel, juce::dontSendNotification);
            inputCaption.setFont (juce::Font (16.0f));
            inputCaption.setColour (juce::Label::textColourId, juce::Colour (0xFF808080));
            inputCaption.setInterceptsMouseClicks (false, false);
            addAndMakeVisible (inputCaption);
        }

        textField.setMultiLine (false);
        textField.setPasswordCharacter (0);
        textField.setText (config.initialText, true);
        textField.setColour (juce::TextEditor::backgroundColourId, juce::Colour (0xFF0A0A0A));
        textField.setColour (juce::TextEditor::textColourId, juce::Colour (0xFFE0E0E0));
        textField.setColour (juce::TextEditor::outlineColourId, juce::Colour (0xFF2A2A2A));
        textField.setColour (juce::TextEditor::focusedOutlineColourId, juce::Colour (0xFF404040));
        textField.setColour (juce::TextEditor::highlightColourId, juce::Colour (0xFF404040));
        textField.setColour (juce::TextEditor::highlightedTextColourId, juce::Colours::white);
        // Applied to the initial text too, so a prefilled name looks like a typed one.
        textField.applyFontToAllText (juce::Font (15.0f));
        textField.setTextToShowWhenEmpty (config.placeholderText, juce::Colour (0xFF505050));
        textField.setIndents (10, 9); // centres one 15-pixel line in the 35-pixel field
        // Return and Escape in the field answer the dialog instead of being swallowed by it.
        textField.onReturnKey = [this] { confirmButton.triggerClick(); };
        textField.onEscapeKey = [this] { (cancelButton.isVisible() ? cancelButton : closeButton).triggerClick(); };
        addAndMakeVisible (textField);
    }

    confirmButton.setButtonText (config.confirmText);
    setupButtonLookAndFeel (confirmButton, true);
    confirmButton.addListener (this);
    addAndMakeVisible (confirmButton);

    // Without a cancel caption there is one full-width confirm button, and Escape falls back to
    // the close button.
    if (config.cancelText.isNotEmpty())
    {
        cancelButton.setButtonText (config.cancelText);
        setupButtonLookAndFeel (cancelButton, false);
        cancelButton.addListener (this);
        addAndMakeVisible (cancelButton);
    }

    // The size depends only on the config, so the hosting window can take it before any layout.
    setSize (dialogWidth, getDialogHeight (config));
    // The dialog takes key focus so that keyPressed sees Return and Escape when there is no text
    // field or the field lacks focus.
    setWantsKeyboardFocus (true);
    // Opaque is correct here because paint fills every pixel with the background.
    setOpaque (true);
}

ModernStyledDialog::~ModernStyledDialog()
{
    // Each button is detached from its look-and-feel before the owned look-and-feel objects are
    // destroyed with the members.
    closeButton.setLookAndFeel (nullptr);
    confirmButton.setLookAndFeel (nullptr);
    cancelButton.setLookAndFeel (nullptr);
}

int ModernStyledDialog::getDialogHeight (const DialogConfig& dialogConfig) noexcept
{
    // Base 260, minus 30 without an icon, minus 30 without a message, plus 60 for a text field;
    // the save preset gives 260 - 30 - 30 + 60 = 260.
    return 260 - (dialogConfig.showIcon ? 0 : 30) - (dialogConfig.message.isEmpty() ? 30 : 0)
           + (dialogConfig.hasTextInput ? 60 : 0);
}

void ModernStyledDialog::setupButtonLookAndFeel (juce::TextButton& button, bool isConfirm)
{
    button.setColour (juce::TextButton::buttonColourId, juce::Colours::transparentBlack);
    button.setColour (juce::TextButton::buttonOnColourId, juce::Colours::transparentBlack);
    button.setColour (juce::TextButton::textColourOffId, juce::Colour (0xFFB0B0B0));
    button.setColour (juce::TextButton::textColourOnId, juce::Colour (0xFF0A0A0A));

    // The button moves to the new look-and-feel before the old one is deleted.
    auto lookAndFeel = std::make_unique<ModernButtonLookAndFeel> (isConfirm);
    button.setLookAndFeel (lookAndFeel.get());
    (isConfirm ? confirmLookAndFeel : cancelLookAndFeel) = std::move (lookAndFeel);
}

void ModernStyledDialog::paint (juce::Graphics& g)
{
    const auto w = (float) getWidth();
    const auto h = (float) getHeight();

    // A 45-pixel header band with a 3-pixel dark rule under it, then a 1-pixel rounded border
    // around the whole dialog.
    g.fillAll (juce::Colour (0xFF1C1C1C));

    g.setColour (juce::Colour (0xFF383838));
    g.fillRect (0.0f, 0.0f, w, 45.0f);

    g.setColour (juce::Colour (0xFF1A1A1A));
    g.drawLine (0.0f, 45.0f, w, 45.0f, 3.0f);

    juce::Path border;
    border.addRoundedRectangle (0.0f, 0.0f, w, h, 3.0f);
    g.setColour (juce::Colour (0xFF0E0E0E));
    g.strokePath (border, juce::PathStrokeType (1.0f));
}

void ModernStyledDialog::resized()
{
    auto area = getLocalBounds();

    // The 50-pixel header row matches the drag zone in mouseDown, with the close button in its
    // rightmost 50 pixels.
    auto header = area.removeFromTop (50);
    titleLabel.setBounds (header.reduced (15, 10));
    closeButton.setBounds (header.removeFromRight (50).reduced (10));

    area.removeFromTop (20);
    auto column = area.reduced (40, 0);

    if (icon != nullptr)
    {
        // Only 20 pixels of the column are taken for the 60-pixel icon, which is centred on the
        // first 10 of them.
        const auto strip = column.removeFromTop (10);
        icon->setBounds (juce::Rectangle<int> (60, 60).withCentre ({ column.getCentreX(), strip.getCentreY() }));
        column.removeFromTop (10);
    }

    if (messageLabel.isVisible())
    {
        // Four lines of the 16-pixel font plus 10, giving 74 pixels.
        messageLabel.setBounds (column.removeFromTop ((int) messageLabel.getFont().getHeight() * 4 + 10));
        column.removeFromTop (15);
    }

    if (textField.isVisible())
    {
        if (inputCaption.isVisible())
        {
            inputCaption.setBounds (column.removeFromTop (38));
            column.removeFromTop (5);
        }

        textField.setBounds (column.removeFromTop (35));
    }

    // The buttons sit at a fixed distance from the bottom, whatever rows are shown.
    const auto buttonY = getHeight() < 103 ? 15 : getHeight() - 88;
    auto buttons = juce::Rectangle<int> (40, buttonY, getWidth() - 80, 40);

    if (cancelButton.isVisible())
    {
        // Two equal halves around a 15-pixel gap: for a width W each button is (W - 95) / 2 wide,
        // and the confirm button takes what remains.
        cancelButton.setBounds (buttons.removeFromLeft ((getWidth() - 80 - 15) / 2));
        buttons.removeFromLeft (15);
    }

    confirmButton.setBounds (buttons);
}

bool ModernStyledDialog::keyPressed (const juce::KeyPress& key)
{
    // Keys that hasNoModifiers turns down pass on unhandled to other handlers.
    if (! MenuKeyNavigation::hasNoModifiers (key))
        return false;

    if (key.getKeyCode() == juce::KeyPress::escapeKey)
    {
        (cancelButton.isVisible() ? cancelButton : closeButton).triggerClick();
        return true;
    }

    if (key.getKeyCode() == juce::KeyPress::returnKey)
    {
        confirmButton.triggerClick();
        return true;
    }

    return false;
}

void ModernStyledDialog::mouseDown (const juce::MouseEvent& e)
{
    // The header drags the window; the close button's corner does not.
    draggingWindow = e.y <= 49 && e.x < getWidth() - 50;

    if (draggingWindow)
        dragger.startDraggingComponent (getTopLevelComponent(), e.getEventRelativeTo (getTopLevelComponent()));
}

void ModernStyledDialog::mouseDrag (const juce::MouseEvent& e)
{
    if (draggingWindow)
        dragger.dragComponent (getTopLevelComponent(), e.getEventRelativeTo (getTopLevelComponent()), nullptr);
}

void ModernStyledDialog::parentHierarchyChanged()
{
    // Focus can only be grabbed once the dialog is showing.
    if (isShowing())
        grabKeyboardFocus();

    if (config.hasTextInput)
    {
        // Deferred by 50 ms; the SafePointer turns the callback into a no-op if the dialog is gone
        // by then, and selectAll lets typing replace a prefilled name.
        juce::Timer::callAfterDelay (50, [safeThis = juce::Component::SafePointer<ModernStyledDialog> (this)]
        {
            if (safeThis != nullptr && safeThis->textField.isShowing())
            {
                safeThis->textField.grabKeyboardFocus();
                safeThis->textField.selectAll();
            }
        });
    }
}

void ModernStyledDialog::buttonClicked (juce::Button* button)
{
    if (button == &confirmButton)
    {
        result.confirmed = true;
        // The text is read now, while the field still exists, and callers read it later through
        // getResult.
        result.inputText = config.hasTextInput ? textField.getText() : juce::String();
    }
    else if (button == &cancelButton || button == &closeButton)
    {
        // Cancel and close both reset the result to empty, so the caller cannot tell them apart.
        result = {};
    }
    else
    {
        // Any other button leaves both the result and the modal state untouched.
        return;
    }

    // The dialog only ends the modal loop; showModernStyledDialog deletes the window afterwards.
    if (auto* window = findParentComponentOfClass<CustomDialogWindow>())
        window->exitModalState (0);
}

//==============================================================================
DialogResult showModernStyledDialog (juce::Component* parent, DialogConfig config)
{
    // Without a parent there is nothing to dim, so an empty, unconfirmed result is returned at
    // once.
    if (parent == nullptr)
        return {};

    // The host may close the editor while the dialog is up: the parent is watched, not trusted.
    const juce::Component::SafePointer<juce::Component> safeParent (parent);

    auto overlay = std::make_unique<DimmedOverlay>();
    overlay->dimAlpha = 0.6f;
    overlay->setInterceptsMouseClicks (true, false);
    overlay->setAlwaysOnTop (true);
    overlay->setBounds (0, 0, parent->getWidth(), parent->getHeight());
    // The overlay covers the parent and takes its clicks; because no onClick is set, pressing it
    // does nothing.
    parent->addAndMakeVisible (*overlay);

    auto ownedDialog = std::make_unique<ModernStyledDialog> (config);
    // A raw pointer is kept before ownership passes to the window, and it stays valid until
    // window.reset().
    auto* dialog = ownedDialog.get();
    dialog->setVisible (true);

    auto window = std::make_unique<CustomDialogWindow>();
    window->setOwnedContent (std::move (ownedDialog));
    window->setSize (dialog->getWidth(), dialog->getHeight());

    DBG ("Dialog size: " << dialog->getWidth() << "x" << dialog->getHeight());
    DBG ("Window size: " << window->getWidth() << "x" << window->getHeight());

    // The window is centred on the editor's top-level window when that is on the desktop,
    // otherwise on the primary display's user area; with neither, it keeps its default position.
    if (auto* top = parent->getTopLevelComponent(); top != nullptr && top->isOnDesktop())
        window->setCentrePosition (top->getScreenBounds().getCentre());
    else if (const auto* display = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay())
        window->setCentrePosition (display->userArea.getCentre());

    // A temporary window with a drop shadow, kept on top and brought to the front with focus so
    // that keys reach the dialog.
    window->addToDesktop (juce::ComponentPeer::windowIsTemporary | juce::ComponentPeer::windowHasDropShadow);
    window->setVisible (true);
    window->setAlwaysOnTop (true);
    window->toFront (true);
    window->grabKeyboardFocus();
    dialog->grabKeyboardFocus();

    if (config.hasTextInput)
    {
        // When there is a text field it gets focus with its text selected, and the delayed call in
        // parentHierarchyChanged does the same again.
        dialog->textField.grabKeyboardFocus();
        dialog->textField.selectAll();
    }

   #if JUCE_MODAL_LOOPS_PERMITTED
    // Blocks here, dispatching events, until buttonClicked calls exitModalState.
    window->runModalLoop();
   #else
    jassertfalse; // this dialog needs a modal loop
   #endif

    // The result is copied out before window.reset() deletes the dialog.
    const auto result = dialog->getResult();

    if (safeParent != nullptr)
        safeParent->removeChildComponent (overlay.get());

    overlay.reset();
    // Deleting the window also deletes the dialog it owns.
    window.reset();
    return result;
}
