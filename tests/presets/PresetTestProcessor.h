/*
 * Supplies the fixtures the preset tests share: a minimal processor with two parameters whose
 * state is its whole value tree, and a scratch folder that lasts as long as the test. The
 * processor writes its tree through getStateInformation. It replaces that tree only through
 * restoreState, which reads the bytes with StateBlob and keeps the old tree when they are
 * rejected. presetRestorer wraps restoreState so a preset manager can load files, but only files
 * that carry this processor's own tree type.
 */
#pragma once

#include "engine/Parameters.h"
#include "engine/StateBlob.h"

#include "presets/ProcessorPresetManager.h"

#include <juce_audio_processors/juce_audio_processors.h>

// The smallest processor whose state handling matches the product's: the whole state tree in
// JUCE's binary stream, restored only when the bytes pass the same checks (restoreState is what
// the preset manager is given).
class PresetTestProcessor : public juce::AudioProcessor
{
public:
    PresetTestProcessor()
        : treeState (*this, nullptr, "Brimstack3", createLayout())
    {
        // Seeds the two properties the fixture hands the preset manager as its name and
        // modified-flag keys, so a fresh processor reports the name Default and no change.
        treeState.state.setProperty ("Current_Selected_Preset", "Default", nullptr);
        treeState.state.setProperty ("Preset_Has_Been_Modified", false, nullptr);
    }

    static juce::AudioProcessorValueTreeState::ParameterLayout createLayout()
    {
        return { std::make_unique<juce::AudioParameterFloat> (juce::ParameterID { "driveKnob", 1 }, "Drive",
                                                              juce::NormalisableRange<float> (0.0f, 0.7889f, 0.0001f), 0.2344f),
                 std::make_unique<juce::AudioParameterBool> (juce::ParameterID { "typeTbutton", 1 }, "TypeT", true) };
    }

    float drive() const { return treeState.getRawParameterValue ("driveKnob")->load(); }
    void setDrive (float value)
    {
        Parameters::setPlainValue (treeState, "driveKnob", value);
    }

    void getStateInformation (juce::MemoryBlock& block) override
    {
        // Passing false makes the stream overwrite the block's contents instead of appending to
        // them.
        juce::MemoryOutputStream out (block, false);
        treeState.state.writeToStream (out);
    }

    void setStateInformation (const void* data, int size) override
    {
        // Null or empty input is ignored; other bytes go through restoreState with an empty
        // expected type, whereas presetRestorer demands the tree's own type.
        if (data != nullptr && size > 0)
            restoreState (data, (size_t) size, {});
    }

    bool restoreState (const void* data, size_t numBytes, const juce::Identifier& expectedType)
    {
        auto tree = StateBlob::read (data, numBytes, expectedType);

        // The current tree is replaced only by a valid one, so rejected bytes leave every
        // parameter and property as they were.
        if (tree.isValid())
            treeState.state = tree;

        return tree.isValid();
    }

    // What the product's processor hands its preset manager: presets must carry its own type.
    ProcessorPresetManager::RestoreState presetRestorer()
    {
        // The lambda captures this, so the returned callback must not outlive the processor.
        return [this] (const void* data, size_t numBytes) { return restoreState (data, numBytes, treeState.state.getType()); };
    }

    const juce::String getName() const override { return "PresetTest"; }
    void prepareToPlay (double, int) override {}
    void releaseResources() override {}
    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override {}
    double getTailLengthSeconds() const override { return 0.0; }
    bool acceptsMidi() const override { return false; }
    bool producesMidi() const override { return false; }
    juce::AudioProcessorEditor* createEditor() override { return nullptr; }
    bool hasEditor() const override { return false; }
    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram (int) override {}
    const juce::String getProgramName (int) override { return {}; }
    void changeProgramName (int, const juce::String&) override {}

    juce::AudioProcessorValueTreeState treeState;
};

// A fresh folder under the system temp directory, removed with the fixture.
struct ScratchFolder
{
    // createTempFile yields an unused name in the temp directory; the body then creates the folder
    // at that path.
    ScratchFolder()
        : folder (juce::File::createTempFile ("brimstack3-presets"))
    {
        folder.createDirectory();
    }

    ~ScratchFolder() { folder.deleteRecursively(); }

    juce::File file (const juce::String& relativePath, const juce::String& content = "x") const
    {
        // Missing parent folders are created first, so a nested path such as a category subfolder
        // is written in one call; an existing file is replaced.
        auto f = folder.getChildFile (relativePath);
        f.getParentDirectory().createDirectory();
        f.replaceWithText (content);
        return f;
    }

    juce::File folder;
};
