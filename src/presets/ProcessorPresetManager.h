#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <functional>
#include <optional>

/**
    Writes and reads preset files (".rcp"): the processor's state tree in JUCE's binary
    value-tree stream, the same bytes as the host's state chunk.

    The preset root is "QuillForge/Presets/Brimstack3/" below the user's documents folder.
    Presets live at two levels: files directly in the root (shown as "Factory") and files in
    one level of category folders ("User" receives saved presets). Deeper folders are ignored.

    Tests and tools must never touch the real documents folder. getDefaultPresetRoot() is where
    the processor takes its root from, and it can be redirected in two ways (first one wins):
      - setDefaultPresetRootForTesting (file) in the same process (a default File clears it);
      - the environment variable BRIMSTACK3_PRESET_DIR, an absolute path.

    Files only: the checks on the bytes themselves live with the state (StateBlob), and asking
    the user for a file is the editor's (chooseFile). Message thread only.
*/
class ProcessorPresetManager
{
public:
    /** Restores the processor's state from preset bytes, checking them once; false when they
        are refused (nothing then changes). */
    using RestoreState = std::function<bool (const void* data, size_t numBytes)>;

    ProcessorPresetManager (juce::AudioProcessor& processor,
                            RestoreState restoreState,
                            juce::AudioProcessorValueTreeState& valueTreeState,
                            juce::Identifier modifiedFlagId,
                            juce::Identifier currentPresetId,
                            juce::File presetFolder,
                            juce::String presetExtension);
    ~ProcessorPresetManager();

    /** The preset root the processor should use (see the class comment for the overrides). */
    static juce::File getDefaultPresetRoot();
    /** Returns the previous override, so a test can put it back. */
    static juce::File setDefaultPresetRootForTesting (const juce::File& root);

    /** Creates the preset folder when missing and writes the current state as "Default" when no
        such preset file exists (an existing one is never rewritten). That first start also seeds
        the folder from the first existing folder of getFactoryPresetSources(). */
    bool ensureDefaultPreset();

    /** Where an installed factory set is looked for, in order: the user's data folder
        ($XDG_DATA_HOME, default ~/.local/share, where `make install` puts it), then each folder of
        $XDG_DATA_DIRS (default /usr/local/share:/usr/share, where the release tarball and the
        Debian package put it), each joined with "brimstack3/presets". Redirected, first one wins,
        by setFactoryPresetSourcesForTesting, then by BRIMSTACK3_FACTORY_PRESET_DIRS (absolute
        folders separated by ':'; set but empty means none). */
    static juce::Array<juce::File> getFactoryPresetSources();
    /** Returns the previous override; std::nullopt clears it. */
    static std::optional<juce::Array<juce::File>> setFactoryPresetSourcesForTesting (std::optional<juce::Array<juce::File>> sources);

    /** Copies the presets that the catalogue would list in source (its root files and its
        category folders' files) into the same places in the preset folder. A file or folder the
        preset folder already has is never replaced, and nothing is copied when one folder lies
        inside the other. Returns the number of files copied. */
    int seedFromFactorySet (const juce::File& source);

    /** Stamps the state with the file's name, then replaces the file atomically with the state
        bytes. On failure the file and the state's two preset properties are left as they were. */
    bool savePresetInternal (const juce::File& file);

    /** Restores the processor's state from a preset file. For a missing file the user is asked
        (see chooseFile). Files over maxPresetFileBytes and unreadable files are refused here, and
        restoreState refuses bytes that are not a sound state of the processor's type; a refused
        file changes nothing. Returns whether the state was replaced. */
    bool loadPreset (juce::File file);

    /** Saves the current state as <root>/User/<name>.rcp, replacing a preset of that name.
        A name that is not a portable file name (see isValidPresetName) is refused. */
    bool saveUserPreset (const juce::String& name);

    /** Deletes the file of the current preset (first match in the flat order) and clears the
        current name. Does nothing when the name is empty or matches no file. */
    bool deleteCurrentPreset();

    /** True for a name that is a valid file name on Linux, Windows and macOS and that the
        catalogue will list: not empty, no path separators or "..", none of <>:"/\|?*, no control
        characters, no leading dot, no trailing dot or space, no reserved Windows device name,
        at most 200 UTF-8 bytes. */
    static bool isValidPresetName (const juce::String& name);

    /** Asks the user for a preset file when loadPreset is given one that no longer exists (a
        catalogue entry that vanished after the scan); returns File() when the user cancels. Empty
        by default: the editor's preset bar installs its file chooser here while it is open. */
    std::function<juce::File()> chooseFile;

    /** While false, chooseFile is never called. */
    void setFileChooserAllowed (bool shouldAllow) noexcept { fileChooserAllowed = shouldAllow; }

    /** The flat-order index of the first preset named like the current preset, or -1. */
    int getCurrentPresetIndex() const;

    /** Loads the preset at a flat-order index, scanning the folder again first; false when the
        index is out of range or the load fails. */
    bool loadPresetAtIndex (int index);

    /** Loads the next (direction > 0) or previous preset in the flat order, wrapping around;
        false when the folder holds no preset to step to. */
    bool loadNeighbourPreset (int direction);

    juce::String getCurrentPresetName() const;
    bool isPresetModified() const;
    /** The current name, followed by "*" while the modified flag is set. */
    juce::String getDisplayText() const;

    juce::File getUserFolder() const { return presetFolder.getChildFile ("User"); }

    static constexpr juce::int64 maxPresetFileBytes = 1024 * 1024;

    juce::AudioProcessor& processor;
    const RestoreState restoreState;
    juce::AudioProcessorValueTreeState& valueTreeState;
    const juce::Identifier modifiedFlagId;
    const juce::Identifier currentPresetId;
    const juce::File presetFolder;
    const juce::String presetExtension;

private:
    bool fileChooserAllowed = true;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ProcessorPresetManager)
};
