/*
 * Builds and runs the plug-in window. The constructor creates the knobs, labels, preset buttons,
 * switches and tube glow, binds them to the processor's parameter tree through attachments, and
 * restores the window size that was saved as a ratio of the design width. resized lays out every
 * child at fixed design coordinates and scales them all with one shared transform. Film-strip
 * pictures are prefetched for the device size whenever the size or host scale changes. Switch
 * handlers keep the Link flag and the selected type in step with the buttons, and dialogs and the
 * website opener go through replaceable function members.
 */
#include "gui/GuipluginAudioProcessorEditor.h"

#include "engine/GuipluginAudioProcessor.h"
#include "engine/Parameters.h"
#include "gui/EditorImages.h"
#include "gui/EditorLayout.h"
#include "gui/presets/ModernPresetSelectorWrapper.h"
#include "presets/ProcessorPresetManager.h"

#include <cmath>

namespace
{
    constexpr int typeRadioGroup = 42;
    constexpr float linkSum = 0.7889f; // Drive + Output with Link on: the top of both ranges
    const juce::Identifier sizeRatioKey { "sizeRatio" };

    // A function-local static, so the override exists before its first use and is shared by every
    // editor in the process; a default-constructed File means no override is set.
    juce::File& settingsFolderOverride()
    {
        static juce::File folder;
        return folder;
    }
}

//==============================================================================
juce::File GuipluginAudioProcessorEditor::getSettingsFolder()
{
    if (settingsFolderOverride() != juce::File())
        return settingsFolderOverride();

    // Host tests run the real plug-in in another process: they point it elsewhere this way.
    const auto fromEnvironment = juce::SystemStats::getEnvironmentVariable ("BRIMSTACK3_SETTINGS_DIR", {});
    // Only an absolute path counts; an unset or relative variable falls through to the platform
    // default.
    if (juce::File::isAbsolutePath (fromEnvironment))
        return juce::File (fromEnvironment);

   #if JUCE_MAC
    // On macOS no folder is given, so getSettingsOptions passes an empty folderName and the
    // location is left to the Options' platform rules, osxLibrarySubFolder among them.
    return {};
   #else
    // ~/.config/Brimstack3 on Linux (the framework's own default would be /var or a dot folder).
    return juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory).getChildFile ("Brimstack3");
   #endif
}

void GuipluginAudioProcessorEditor::setSettingsFolderForTesting (const juce::File& folder)
{
    // Affects only settings opened afterwards; an editor already built keeps the storage
    // parameters its constructor read.
    settingsFolderOverride() = folder;
}

juce::PropertiesFile::Options GuipluginAudioProcessorEditor::getSettingsOptions()
{
    juce::PropertiesFile::Options options;
    options.applicationName = "Brimstack3";
    options.filenameSuffix = "settings";
    options.folderName = getSettingsFolder().getFullPathName(); // an absolute folder is used as it is
    options.osxLibrarySubFolder = "Application Support";
    // Shared across users, which is why the constructor and storeSizeRatio go through
    // getCommonSettings.
    options.commonToAllUsers = true;
    options.ignoreCaseOfKeyNames = false;
    options.doNotSave = false;
    // The file is written about three seconds after the last change, so a drag-resize does not
    // rewrite it on every step.
    options.millisecondsBeforeSaving = 3000;
    options.storageFormat = juce::PropertiesFile::storeAsXML;
    options.processLock = nullptr;
    return options;
}

double GuipluginAudioProcessorEditor::sanitiseRatio (double storedRatio) noexcept
{
    // A hand-edited or damaged file must not open a window of no size or of many screens.
    if (! std::isfinite (storedRatio) || storedRatio <= 0.0)
        return EditorLayout::defaultRatio;

    // NaN, infinity, 0 or -1 give defaultRatio; 3.0 is cut to 1.0, the full design size; a tiny
    // positive value is raised to the ratio at which the width equals minWidth.
    return juce::jlimit (double (EditorLayout::minWidth) / EditorLayout::designWidth, 1.0, storedRatio);
}

//==============================================================================
GuipluginAudioProcessorEditor::GuipluginAudioProcessorEditor (GuipluginAudioProcessor& p)
    : juce::AudioProcessorEditor (&p),
      processorRef (p),
      tubeGlow (p.meterLevel)
{
    // The pictures are decoded at the size they are shown (prefetched from the first layout on,
    // in the background); only the tiny logo comes at design size from the image cache.
    namespace I = EditorImages;
    driveLookAndFeel.picture.setEntry (I::find ("driveKnob"));
    mixLookAndFeel.picture.setEntry (I::find ("mixKnob"));
    outputLookAndFeel.picture.setEntry (I::find ("outputKnob"));
    smallKnobLookAndFeel.picture.setEntry (I::find ("smallKnob"), ScaledPicture::Fit::fine);
    infoButtonLookAndFeel.image = I::logo();
    backgroundPicture.setEntry (I::find ("background"), ScaledPicture::Fit::exact);

    // Serves as the device scale for prefetchPictures until paint replaces it with the context's
    // physical pixel scale.
    if (auto* display = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay())
        deviceScale = (float) display->scale * juce::Desktop::getInstance().getGlobalScaleFactor();

    // Listening to itself with children included makes mouseEnter and mouseExit fire over every
    // child as well; mouseExit then filters these down to real exits from the window.
    addMouseListener (this, true); // enter and exit over any child: the tooltip window's lifetime

    infoButton.setLookAndFeel (&infoButtonLookAndFeel);
    infoButton.setTooltip ("Info");
    infoButton.setMouseCursor (juce::MouseCursor::PointingHandCursor);
    infoButton.onClick = [this] { showAbout(); };
    addAndMakeVisible (infoButton);

    if (processorRef.presetManager != nullptr)
    {
        presetBar = std::make_unique<ModernPresetSelectorWrapper> (*processorRef.presetManager, [this]
        {
            // The check covers a callback that arrives before make_unique's result has been stored
            // in presetBar.
            if (presetBar != nullptr)
                presetBar->refresh();
        });
        presetBar->getSelector().overlayParent = this;
        addAndMakeVisible (*presetBar);
    }

    // Drive and Output are plain rotary sliders. The others are FadeinPopupSlider with a unit
    // suffix, and the four small ones share one look-and-feel.
    createKnob (driveSlider, Parameters::ID::drive, &driveLookAndFeel);
    createKnob (outputSlider, Parameters::ID::output, &outputLookAndFeel);
    createPopupKnob (inputTrimSlider, &smallKnobLookAndFeel, " dB");
    createPopupKnob (outputTrimSlider, &smallKnobLookAndFeel, " dB");
    createPopupKnob (mixSlider, &mixLookAndFeel, " %");
    createPopupKnob (lowPassSlider, &smallKnobLookAndFeel, " Hz");
    createPopupKnob (highPassSlider, &smallKnobLookAndFeel, " Hz");

    driveSlider->setTooltip ("Drive");
    outputSlider->setTooltip ("Output");
    mixSlider->setTooltip ("Dry/Wet Mix");
    inputTrimSlider->setTooltip ("Input Trim");
    outputTrimSlider->setTooltip ("Output Trim");
    highPassSlider->setTooltip ("High Pass Filter");
    lowPassSlider->setTooltip ("Low Pass Filter");

    const std::pair<juce::Label*, const char*> labels[] = {
        { &inputTrimLabel, "I" }, { &outputTrimLabel, "O" }, { &mixLabel, "M" }, { &highPassLabel, "H" }, { &lowPassLabel, "L" }
    };
    // The 40-point font is in design pixels, so it scales with the transform applied in resized.
    // Labels ignore the mouse, so clicks reach the controls beneath them.
    for (auto [label, text] : labels)
    {
        label->setText (text, juce::dontSendNotification);
        label->setFont (getLabelFont());
        label->setJustificationType (juce::Justification::centred);
        label->setColour (juce::Label::textColourId, juce::Colours::white);
        label->setInterceptsMouseClicks (false, false);
        addAndMakeVisible (*label);
    }

    saveButton.onClick = [this] { savePreset(); };
    saveButton.setTooltip ("Save Preset");
    deleteButton.onClick = [this] { deletePreset(); };
    deleteButton.setTooltip ("Delete Preset");
    previousButton.isNext = false;
    // Previous and Next do nothing when the processor has no preset manager, since presetBar is
    // then never created.
    previousButton.onClick = [this] { if (presetBar != nullptr) presetBar->loadPreviousPreset(); };
    previousButton.setTooltip ("Last Preset");
    nextButton.isNext = true;
    nextButton.onClick = [this] { if (presetBar != nullptr) presetBar->loadNextPreset(); };
    nextButton.setTooltip ("Next Preset");
    for (auto* b : { (juce::Component*) &saveButton, (juce::Component*) &deleteButton,
                     (juce::Component*) &previousButton, (juce::Component*) &nextButton })
        addAndMakeVisible (b);

    tubeGlow.picture.setEntry (I::find ("tubeGlow"));
    // Sixty-four frames of glow, polled thirty times a second while the meter level moves.
    tubeGlow.numFrames = 64;
    tubeGlow.followValue (30);
    addAndMakeVisible (tubeGlow);

    overDriveToggle.setName (Parameters::ID::overDrive);
    linkToggle.setName (Parameters::ID::link);
    typeTToggle.setName ("typeTbutton");
    typeP1Toggle.setName ("typeP1P1button");
    typeP2Toggle.setName ("typeP2button");
    powerToggle.setName (Parameters::ID::power);
    ultraToggle.setName (Parameters::ID::ultra);

    overDriveToggle.picture.setEntry (I::find ("overDriveLever"));
    linkToggle.picture.setEntry (I::find ("linkLamp"));
    ultraToggle.picture.setEntry (I::find ("ultraLamp"));
    powerToggle.picture.setEntry (I::find ("powerLamp"));
    typeTToggle.picture.setEntry (I::find ("typeTKey"));
    typeP1Toggle.picture.setEntry (I::find ("typeP1Key"));
    typeP2Toggle.picture.setEntry (I::find ("typeP2Key"));

    // Within one radio group, switching a type key on switches the other two off.
    for (auto* t : { (juce::ToggleButton*) &typeTToggle, (juce::ToggleButton*) &typeP1Toggle, (juce::ToggleButton*) &typeP2Toggle })
        t->setRadioGroupId (typeRadioGroup);

    ultraToggle.setTooltip ("High Quality Mode");
    powerToggle.setTooltip ("Power On/Off");

    for (auto* t : { (juce::ToggleButton*) &typeTToggle, (juce::ToggleButton*) &typeP1Toggle, (juce::ToggleButton*) &typeP2Toggle,
                     (juce::ToggleButton*) &overDriveToggle, (juce::ToggleButton*) &linkToggle,
                     (juce::ToggleButton*) &ultraToggle, (juce::ToggleButton*) &powerToggle })
    {
        t->setClickingTogglesState (true);
        t->setMouseCursor (juce::MouseCursor::PointingHandCursor);
        addAndMakeVisible (t);
    }

    // The handlers go in before the attachments. When an attachment changes its button to the
    // parameter's current state, the change arrives as a notified click, and that click is what
    // sets linkFlag and the type flags.
    setUpSwitchHandlers();

    auto& state = *processorRef.treeState;
    // From here on a click sets the parameter and a parameter change sets the button.
    buttonAttachments[0] = std::make_unique<ButtonAttachment> (state, Parameters::ID::overDrive, overDriveToggle);
    buttonAttachments[1] = std::make_unique<ButtonAttachment> (state, Parameters::ID::link, linkToggle);
    buttonAttachments[2] = std::make_unique<ButtonAttachment> (state, Parameters::ID::power, powerToggle);
    buttonAttachments[3] = std::make_unique<ButtonAttachment> (state, Parameters::ID::ultra, ultraToggle);
    buttonAttachments[4] = std::make_unique<ButtonAttachment> (state, Parameters::ID::typeT, typeTToggle);
    buttonAttachments[5] = std::make_unique<ButtonAttachment> (state, Parameters::ID::typeP1, typeP1Toggle);
    buttonAttachments[6] = std::make_unique<ButtonAttachment> (state, Parameters::ID::typeP2, typeP2Toggle);

    sliderAttachments[0] = std::make_unique<SliderAttachment> (state, Parameters::ID::output, *outputSlider);
    sliderAttachments[1] = std::make_unique<SliderAttachment> (state, Parameters::ID::drive, *driveSlider);
    sliderAttachments[2] = std::make_unique<SliderAttachment> (state, Parameters::ID::inputTrim, *inputTrimSlider);
    sliderAttachments[3] = std::make_unique<SliderAttachment> (state, Parameters::ID::outputTrim, *outputTrimSlider);
    sliderAttachments[4] = std::make_unique<SliderAttachment> (state, Parameters::ID::dryMix, *mixSlider);
    sliderAttachments[5] = std::make_unique<SliderAttachment> (state, Parameters::ID::lowPass, *lowPassSlider);
    sliderAttachments[6] = std::make_unique<SliderAttachment> (state, Parameters::ID::highPass, *highPassSlider);

    // Installed after the attachments so that their initial values do not move Output.
    driveSlider->onValueChange = [this]
    {
        // With Link on, Output is set so that Drive plus Output equals linkSum: Drive at 0.3 puts
        // Output at 0.4889, and the slider clamps this to its range. The asynchronous notification
        // lets Output's attachment pass the value on after this callback returns.
        if (linkFlag && outputSlider != nullptr)
            outputSlider->setValue (linkSum - driveSlider->getValue(), juce::sendNotificationAsync);
    };

    settings.setStorageParameters (getSettingsOptions());

    double ratio = EditorLayout::defaultRatio;
    if (auto* file = settings.getCommonSettings (true))
        ratio = file->getDoubleValue (sizeRatioKey, EditorLayout::defaultRatio);
    // A missing sizeRatio key yields defaultRatio; the result passes through sanitiseRatio
    // whatever its source.
    ratio = sanitiseRatio (ratio);

    // Limits first: the constrainer may resize once, which must not be mistaken for the user's size.
    getConstrainer()->setFixedAspectRatio (EditorLayout::aspectRatio);
    setResizeLimits (EditorLayout::minWidth, EditorLayout::minHeight, EditorLayout::designWidth, EditorLayout::designHeight);
    setResizable (true, true);

    // Set just before setSize, so the resized call it triggers stores the restored ratio and
    // prefetches pictures for this size. The constrainer's earlier resizes did neither.
    sizeRestored = true;
    namespace L = EditorLayout;
    // A ratio of 0.5 with a design width of 2551 gives (int) 1275.5 = 1275; each side is then
    // clamped to its own limits.
    setSize (juce::jlimit (L::minWidth, L::designWidth, (int) (ratio * double (L::designWidth))),
             juce::jlimit (L::minHeight, L::designHeight, (int) (ratio * double (L::designHeight))));

    if (presetBar != nullptr)
        presetBar->refresh();
}

GuipluginAudioProcessorEditor::~GuipluginAudioProcessorEditor()
{
    // Callbacks that capture this are cleared first, so no button change during teardown runs
    // editor code on a half-destroyed object.
    for (auto* b : { (juce::Button*) &infoButton, (juce::Button*) &saveButton, (juce::Button*) &deleteButton,
                     (juce::Button*) &previousButton, (juce::Button*) &nextButton,
                     (juce::Button*) &overDriveToggle, (juce::Button*) &linkToggle, (juce::Button*) &typeTToggle,
                     (juce::Button*) &typeP1Toggle, (juce::Button*) &typeP2Toggle, (juce::Button*) &powerToggle,
                     (juce::Button*) &ultraToggle })
        b->onClick = nullptr;

    if (driveSlider != nullptr)
        driveSlider->onValueChange = nullptr;

    // Parameter changes stop reaching the controls from here on.
    for (auto& a : buttonAttachments)
        a.reset();
    for (auto& a : sliderAttachments)
        a.reset();

    // The final window size is written while settings still exists.
    storeSizeRatio();

    // infoButtonLookAndFeel and tooltipLookAndFeel are declared after the components that use
    // them, so they are destroyed before those components. Detaching them here, and the sliders'
    // look-and-feels likewise, leaves nothing pointing at a destroyed look-and-feel.
    infoButton.setLookAndFeel (nullptr);
    removeMouseListener (this);
    if (tooltipWindow != nullptr)
        tooltipWindow->setLookAndFeel (nullptr);
    for (juce::Slider* s : { driveSlider.get(), outputSlider.get(), (juce::Slider*) inputTrimSlider.get(),
                             (juce::Slider*) outputTrimSlider.get(), (juce::Slider*) mixSlider.get(),
                             (juce::Slider*) lowPassSlider.get(), (juce::Slider*) highPassSlider.get() })
        if (s != nullptr)
            s->setLookAndFeel (nullptr);
}

//==============================================================================
void GuipluginAudioProcessorEditor::createKnob (std::unique_ptr<juce::Slider>& slot, const juce::String& name,
                                                juce::LookAndFeel* lookAndFeel)
{
    slot = std::make_unique<juce::Slider> (name);
    addAndMakeVisible (*slot);
    // Vertical drags turn the knob; resized sets how many pixels make a full turn.
    slot->setSliderStyle (juce::Slider::RotaryVerticalDrag);
    slot->setTextBoxStyle (juce::Slider::NoTextBox, false, 0, 0);
    // With a null look-and-feel, the slider uses the editor's.
    if (lookAndFeel != nullptr)
        slot->setLookAndFeel (lookAndFeel);
}

void GuipluginAudioProcessorEditor::createPopupKnob (std::unique_ptr<FadeinPopupSlider>& slot, juce::LookAndFeel* lookAndFeel,
                                                     const juce::String& valueSuffix)
{
    slot = std::make_unique<FadeinPopupSlider>();
    addAndMakeVisible (*slot);
    if (lookAndFeel != nullptr)
        slot->setLookAndFeel (lookAndFeel);
    slot->setTextValueSuffix (valueSuffix);
}

void GuipluginAudioProcessorEditor::setUpSwitchHandlers()
{
    // Every state change, from a click or from the attachment, arrives as a click: Link's flag
    // follows (the Output knob mirrors Drive while it is on).
    linkToggle.onClick = [this] { linkFlag = linkToggle.getToggleState(); };

    typeTToggle.onClick = [this] { onTypeClicked (typeTToggle); };
    typeP1Toggle.onClick = [this] { onTypeClicked (typeP1Toggle); };
    typeP2Toggle.onClick = [this] { onTypeClicked (typeP2Toggle); };
}

void GuipluginAudioProcessorEditor::onTypeClicked (juce::ToggleButton& clicked)
{
    // Keys that the radio group switches off also report here, already off; only the key that is
    // now on updates the selection.
    if (! clicked.getToggleState())
        return;

    // Exactly one flag ends up true, which gives getSelectedType 0, 1 or 2.
    typeTSelected = &clicked == &typeTToggle;
    typeP1Selected = &clicked == &typeP1Toggle;
    typeP2Selected = &clicked == &typeP2Toggle;

    // The radio group has already switched the others off (and told their parameters); this only
    // covers states that arrived without notification.
    for (auto* t : { (juce::ToggleButton*) &typeTToggle, (juce::ToggleButton*) &typeP1Toggle, (juce::ToggleButton*) &typeP2Toggle })
        if (t != &clicked)
            t->setToggleState (false, juce::dontSendNotification);
}

juce::ToggleButton& GuipluginAudioProcessorEditor::getTypeToggle (int index) noexcept
{
    // Any index other than 1 or 2, negatives included, returns the T key, matching
    // getSelectedType's 0.
    if (index == 1) return typeP1Toggle;
    if (index == 2) return typeP2Toggle;
    return typeTToggle;
}

juce::Font GuipluginAudioProcessorEditor::getLabelFont() const
{
    return juce::Font (juce::Font::getDefaultTypefaceForFont (juce::Font()))
        .withHeight (40.0f)
        .withStyle (juce::Font::bold)
        .withExtraKerningFactor (0.06f);
}

//==============================================================================
void GuipluginAudioProcessorEditor::storeSizeRatio()
{
    // Nothing is written before the stored size is applied or while the window has no width, so
    // early layouts cannot replace the saved ratio.
    if (! sizeRestored || getWidth() <= 0)
        return;

    if (auto* file = settings.getCommonSettings (true))
        file->setValue (sizeRatioKey, (double) ((float) getWidth() / (float) EditorLayout::designWidth));
}

void GuipluginAudioProcessorEditor::setScaleFactor (float newScale)
{
    // The framework puts the host's scale on our own transform; the window width we store stays
    // in logical pixels, so the user's size survives moving between screens.
    if (hostScaleFactor > 0.0f && newScale > 0.0f)
        deviceScale *= newScale / hostScaleFactor;
    hostScaleFactor = newScale;
    juce::AudioProcessorEditor::setScaleFactor (newScale);
    // Pictures are fetched again for the new device size.
    prefetchPictures();
}

void GuipluginAudioProcessorEditor::prefetchPictures()
{
    // Not for the sizes the window passes through while the constructor sets it up: each would
    // start decoding a whole set of strips, and push the cached set of the stored size out.
    const auto toDevice = deviceScale * (float) getWidth() / (float) EditorLayout::designWidth;
    // The negated comparison also rejects NaN.
    if (! sizeRestored || ! (toDevice > 0.0f))
        return;

    // Each strip up to the frame it shows now, the longest of those decodes first; the other
    // frames follow once every strip has those. A first paint waits only for what is missing.
    namespace L = EditorLayout;
    // A missing slider counts as frame 0.
    auto knobFrame = [] (juce::Slider* s)
    {
        return s != nullptr ? FilmStripKnobLookAndFeel::frameIndexFor (s->getValue(), s->getMinimum(), s->getMaximum()) : 0;
    };
    auto prefetch = [toDevice] (ScaledPicture& p, EditorLayout::Box box, int frame)
    {
        p.prefetch ((float) box.w * toDevice, (float) box.h * toDevice, frame);
    };
    prefetch (mixLookAndFeel.picture, L::mix, knobFrame (mixSlider.get()));
    prefetch (outputLookAndFeel.picture, L::output, knobFrame (outputSlider.get()));
    // The four small knobs share one picture, so it is fetched up to the highest frame any of them
    // shows, at the input trim box's size.
    prefetch (smallKnobLookAndFeel.picture, L::inputTrim,
              juce::jmax (knobFrame (inputTrimSlider.get()), knobFrame (outputTrimSlider.get()),
                          knobFrame (highPassSlider.get()), knobFrame (lowPassSlider.get())));
    prefetch (driveLookAndFeel.picture, L::drive, knobFrame (driveSlider.get()));
    // The background fills the whole window, so it is sized from the window rather than from a
    // design box.
    backgroundPicture.prefetch ((float) getWidth() * deviceScale, (float) getHeight() * deviceScale);
    // The glow's frame comes from the value it follows, read atomically.
    prefetch (tubeGlow.picture, L::tubeGlow, FilmStripComponent::frameIndexFor (tubeGlow.value.load(), tubeGlow.numFrames));
    // Switches are fetched through frame 1 whatever their current state.
    prefetch (overDriveToggle.picture, L::overDrive, 1);
    // Each type key is sized by the T key's box.
    for (auto* key : { &typeTToggle, &typeP1Toggle, &typeP2Toggle })
        prefetch (key->picture, L::typeT, 1);
    prefetch (linkToggle.picture, L::link, 1);
    prefetch (ultraToggle.picture, L::ultra, 1);
    prefetch (powerToggle.picture, L::power, 1);
}

void GuipluginAudioProcessorEditor::mouseEnter (const juce::MouseEvent&)
{
    // One tooltip window per stay over the editor; further enters while it exists do nothing.
    if (tooltipWindow != nullptr)
        return;

    tooltipWindow = std::make_unique<juce::TooltipWindow> (nullptr, 700);
    // Tips appear after one second of hovering.
    tooltipWindow->setMillisecondsBeforeTipAppears (1000);
    tooltipWindow->setLookAndFeel (&tooltipLookAndFeel);
}

void GuipluginAudioProcessorEditor::mouseExit (const juce::MouseEvent&)
{
    // Exits also come from a child the mouse leaves for another; only leaving the window counts.
    if (tooltipWindow != nullptr && ! isMouseOver (true))
    {
        // Its look-and-feel is detached before the window is destroyed, as in the destructor.
        tooltipWindow->setLookAndFeel (nullptr);
        tooltipWindow.reset();
    }
}

void GuipluginAudioProcessorEditor::paint (juce::Graphics& g)
{
    // The paint context's physical pixel scale replaces the earlier estimate, so the next prefetch
    // matches the scale this paint drew at.
    deviceScale = g.getInternalContext().getPhysicalPixelScaleFactor();

    g.setColour (juce::Colours::black);
    if (! backgroundPicture.isSet())
    {
        // Without a background picture the window is plain black.
        g.fillAll();
        return;
    }
    // The background has a single frame, drawn over the whole window at the size it is shown.
    backgroundPicture.drawFrame (g, *this, getLocalBounds(), 0);
}

void GuipluginAudioProcessorEditor::resized()
{
    // A window 1275 pixels wide against a 2551 design width gives a scale of about 0.4998.
    const auto scale = (float) getWidth() / (float) EditorLayout::designWidth;
    // Every resize updates the stored ratio; calls made before the size is restored are ignored
    // there.
    storeSizeRatio();
    knobScale = EditorLayout::knobScale;

    const auto transform = juce::AffineTransform::scale (scale);
    // Bounds stay in design coordinates and the shared transform scales them, so each child keeps
    // its design size inside and follows the window on screen. Children that do not exist, such as
    // an absent preset bar, are skipped.
    auto place = [&transform] (juce::Component* c, EditorLayout::Box box)
    {
        if (c == nullptr)
            return;
        c->setBounds (EditorLayout::toRect (box));
        c->setTransform (transform);
    };

    namespace L = EditorLayout;
    place (&infoButton, L::infoButton);
    place (presetBar.get(), L::presetBar);
    place (&previousButton, L::previousButton);
    place (&nextButton, L::nextButton);
    place (&saveButton, L::saveButton);
    place (&deleteButton, L::deleteButton);
    place (driveSlider.get(), L::drive);
    place (outputSlider.get(), L::output);
    place (mixSlider.get(), L::mix);
    place (inputTrimSlider.get(), L::inputTrim);
    place (outputTrimSlider.get(), L::outputTrim);
    place (highPassSlider.get(), L::highPass);
    place (lowPassSlider.get(), L::lowPass);
    place (&inputTrimLabel, L::inputTrimLabel);
    place (&outputTrimLabel, L::outputTrimLabel);
    place (&mixLabel, L::mixLabel);
    place (&highPassLabel, L::highPassLabel);
    place (&lowPassLabel, L::lowPassLabel);
    place (&overDriveToggle, L::overDrive);
    place (&typeTToggle, L::typeT);
    place (&typeP1Toggle, L::typeP1);
    place (&typeP2Toggle, L::typeP2);
    place (&linkToggle, L::link);
    place (&ultraToggle, L::ultra);
    place (&powerToggle, L::power);
    place (&tubeGlow, L::tubeGlow);

    // Drags are measured in the knob's own (scaled) pixels: keep a full turn at the same hand
    // movement on screen, whatever the window size.
    const auto dragPixels = juce::jmax (1, juce::roundToInt (float (fullTurnDragPixels) / juce::jmax (scale, 0.01f)));
    for (juce::Slider* s : { driveSlider.get(), outputSlider.get(), (juce::Slider*) inputTrimSlider.get(),
                             (juce::Slider*) outputTrimSlider.get(), (juce::Slider*) mixSlider.get(),
                             (juce::Slider*) lowPassSlider.get(), (juce::Slider*) highPassSlider.get() })
        if (s != nullptr)
            s->setMouseDragSensitivity (dragPixels);

    // Pictures are fetched for the new size.
    prefetchPictures();
}

//==============================================================================
void GuipluginAudioProcessorEditor::showAbout()
{
    const auto result = askUser ? askUser (this, DialogConfig::forAbout()) : DialogResult {};
    // The page opens only when the dialog is confirmed and an opener is set.
    if (result.confirmed && openWebsite)
        openWebsite (juce::URL (productPage));
}

void GuipluginAudioProcessorEditor::savePreset()
{
    const auto result = askUser ? askUser (this, DialogConfig::forSavePreset()) : DialogResult {};
    // presetBar exists only when the processor has a preset manager, so this check also guards the
    // presetManager call below. An empty name saves nothing.
    if (! result.confirmed || result.inputText.isEmpty() || presetBar == nullptr)
        return;

    processorRef.presetManager->saveUserPreset (result.inputText);
    // Refreshed so the bar lists the new preset.
    presetBar->refresh();
}

void GuipluginAudioProcessorEditor::deletePreset()
{
    const auto result = askUser ? askUser (this, DialogConfig::forDeletePreset()) : DialogResult {};
    if (! result.confirmed || presetBar == nullptr)
        return;

    // Deletes whichever preset the manager holds as current, then refreshes the bar.
    processorRef.presetManager->deleteCurrentPreset();
    presetBar->refresh();
}
