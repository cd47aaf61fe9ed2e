/*
 * Ties the preset bar to the preset manager. The constructor wires the selector's choice to a
 * load, installs the manager's chooseFile hook, builds the first catalogue and starts a 500 ms
 * poll. refresh rescans the folder and pushes the catalogue, the matched index and the text into
 * the selector. Loads from the menus and from the arrow buttons both go through the manager and
 * end in refresh.
 */
#include "gui/presets/ModernPresetSelectorWrapper.h"

#include "presets/PresetCatalogue.h"
#include "presets/ProcessorPresetManager.h"

namespace
{
    // Where a preset chosen in the menus vanished before it was loaded: the user picks the file.
    // Never under the tests (BRIMSTACK3_TESTING set), off the message thread or without a display.
    juce::File askForPresetFile (const juce::File& folder, const juce::String& extension)
    {
        if (juce::SystemStats::getEnvironmentVariable ("BRIMSTACK3_TESTING", {}).isNotEmpty()
            || ! juce::MessageManager::existsAndIsCurrentThread()
            || juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() == nullptr)
            return {};

        juce::FileChooser chooser ("Choose preset...", folder, "*" + extension);
        return chooser.browseForFileToOpen() ? chooser.getResult() : juce::File();
    }
}

ModernPresetSelectorWrapper::ModernPresetSelectorWrapper (ProcessorPresetManager& manager,
                                                          std::function<void()> onLoaded)
    : onPresetLoaded (std::move (onLoaded)),
      presetManager (&manager)
{
    addAndMakeVisible (selector);
    selector.onPresetSelected = [this] (int index) { loadPresetAtIndex (index); };
    // Folder and extension are copied now, so later changes to the manager's fields do not reach
    // the chooser.
    manager.chooseFile = [folder = manager.presetFolder, extension = manager.presetExtension]
    {
        return askForPresetFile (folder, extension);
    };
    refresh();
    startTimer (500);
}

ModernPresetSelectorWrapper::~ModernPresetSelectorWrapper()
{
    stopTimer();
    // The hook was installed by this object, so it is cleared here.
    presetManager->chooseFile = nullptr;
}

void ModernPresetSelectorWrapper::refresh()
{
    const auto displayText = presetManager->getDisplayText();
    int found = -1;
    // Trailing '*' marks are removed before matching, so "Lead*" still finds the preset "Lead".
    auto categories = PresetCatalogue::build (presetManager->presetFolder, presetManager->presetExtension,
                                              displayText.trimCharactersAtEnd ("*"), found);

    selector.categories = std::move (categories);
    selector.currentPresetIndex = found;
    selector.displayText = displayText;
    selector.repaint();
}

int ModernPresetSelectorWrapper::getCurrentPresetIndex() const
{
    return presetManager->getCurrentPresetIndex();
}

void ModernPresetSelectorWrapper::loadPresetAtIndex (int index)
{
    presetManager->loadPresetAtIndex (index);

    // The guard covers onPresetLoaded deleting this wrapper.
    const juce::Component::SafePointer<ModernPresetSelectorWrapper> safeThis (this);

    if (onPresetLoaded)
        onPresetLoaded();

    if (safeThis != nullptr)
        refresh();
}

void ModernPresetSelectorWrapper::loadNextPreset()
{
    stepBy (1);
}

void ModernPresetSelectorWrapper::loadPreviousPreset()
{
    stepBy (-1);
}

void ModernPresetSelectorWrapper::stepBy (int direction)
{
    // The catalogue is rescanned only when the manager reports that a load happened.
    if (presetManager->loadNeighbourPreset (direction))
        refresh();
}

void ModernPresetSelectorWrapper::resized()
{
    selector.setBounds (0, 0, getWidth(), getHeight());
}

void ModernPresetSelectorWrapper::timerCallback()
{
    // Picks up name or modified-flag changes made outside this wrapper; the folder is rescanned
    // only when the text differs.
    const auto displayText = presetManager->getDisplayText();

    if (displayText != lastShownText)
    {
        lastShownText = displayText;
        refresh();
    }
}
