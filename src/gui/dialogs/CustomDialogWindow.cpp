/*
 * A borderless component that owns one content component. It takes the content's size when it has
 * none of its own, otherwise stretches the content over itself, and moves itself when dragged with
 * the left button.
 */
#include "gui/dialogs/CustomDialogWindow.h"

CustomDialogWindow::CustomDialogWindow()
{
    setName ({});
    // Not opaque, so whatever the content leaves unpainted is not filled by this window.
    setOpaque (false);
}

CustomDialogWindow::~CustomDialogWindow()
{
    content.reset();
}

void CustomDialogWindow::setOwnedContent (std::unique_ptr<juce::Component> newContent)
{
    // The old content is detached before the assignment below deletes it.
    if (content != nullptr)
        removeChildComponent (content.get());

    content = std::move (newContent);

    if (content != nullptr)
    {
        addAndMakeVisible (*content);

        // An empty window takes its content's size; otherwise the content fills the window.
        if (getLocalBounds().isEmpty())
            setSize (content->getWidth(), content->getHeight());
        else
            content->setBounds (getLocalBounds());
    }
}

void CustomDialogWindow::mouseDown (const juce::MouseEvent& e)
{
    // Only a left-button press starts a drag.
    if (e.mods.isLeftButtonDown())
        dragger.startDraggingComponent (this, e);
}

void CustomDialogWindow::mouseDrag (const juce::MouseEvent& e)
{
    // nullptr means no constrainer, so the window follows the mouse without being kept on screen.
    dragger.dragComponent (this, e, nullptr);
}

void CustomDialogWindow::resized()
{
    if (content != nullptr)
        content->setBounds (getLocalBounds());
}
