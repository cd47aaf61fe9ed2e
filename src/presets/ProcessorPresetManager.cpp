/*
 * Keeps a plug-in's presets as files in a folder tree and ties them to two properties of the
 * value-tree state: the current preset name and a modified flag. Saving stamps those properties
 * into the state, serialises it and writes through a temporary file and a rename; if the write
 * fails, it puts the old values back. Loading reads the bytes and hands them to the restoreState
 * callback. Index-based loading, stepping and deletion rescan the folder in PresetFolder's flat
 * order each time, so they follow the files as they are now. The default root and the factory
 * sources can be overridden process-wide for tests.
 */
#include "presets/ProcessorPresetManager.h"

#include "presets/PresetFolder.h"

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <utility>
#include <vector>

namespace
{
// A function-local static shared by every manager. An empty File means no override, which
// getDefaultPresetRoot checks for.
juce::File& presetRootOverride()
{
    static juce::File root;
    return root;
}

// nullopt means no override. An engaged but empty array means there are no factory sources at all.
std::optional<juce::Array<juce::File>>& factorySourcesOverride()
{
    static std::optional<juce::Array<juce::File>> sources;
    return sources;
}

// u8path reads the full path as UTF-8, so non-ASCII names survive where the native path encoding
// differs.
std::filesystem::path toPath (const juce::File& file)
{
    return std::filesystem::u8path (file.getFullPathName().toStdString());
}

// Absolute folders of a ':'-separated list; relative entries are ignored, as XDG says.
juce::Array<juce::File> absoluteFolders (const juce::String& list)
{
    // Example: "/a::rel:/b" gives /a and /b. The empty entry and the relative one are dropped.
    juce::Array<juce::File> folders;

    for (const auto& entry : juce::StringArray::fromTokens (list, ":", {}))
        if (entry.isNotEmpty() && juce::File::isAbsolutePath (entry))
            folders.add (juce::File (entry));

    return folders;
}

// Writes next to the target, then renames over it, so a reader sees either the old preset or the
// new one, never a truncated or mixed file.
bool replaceFileAtomically (const juce::File& target, const juce::MemoryBlock& bytes)
{
    // useHiddenFile puts the temporary file in the target's folder under a hidden name. The rename
    // then stays in one folder, and PresetFolder's scan skips the file. On an early return, the
    // TemporaryFile destructor removes it.
    juce::TemporaryFile temp (target, juce::TemporaryFile::useHiddenFile);

    {
        // The inner scope closes the stream before the rename.
        juce::FileOutputStream out (temp.getFile(), 16384);

        if (out.failedToOpen())
            return false;

        if (! out.write (bytes.getData(), bytes.getSize()))
            return false;

        // Flushing before the status check also catches errors that buffered writes would only
        // report on flush.
        out.flush();

        if (out.getStatus().failed())
            return false;
    }

    // std::filesystem::rename replaces the target in one step (rename(2) / MoveFileEx); juce's
    // moveFileTo deletes the target first.
    std::error_code error;
    std::filesystem::rename (std::filesystem::u8path (temp.getFile().getFullPathName().toStdString()),
                             std::filesystem::u8path (target.getFullPathName().toStdString()),
                             error);
    return ! error;
}
} // namespace

ProcessorPresetManager::ProcessorPresetManager (juce::AudioProcessor& processorToUse,
                                                RestoreState restore,
                                                juce::AudioProcessorValueTreeState& stateToUse,
                                                juce::Identifier modifiedFlag,
                                                juce::Identifier currentPreset,
                                                juce::File folder,
                                                juce::String extension)
    : processor (processorToUse),
      restoreState (std::move (restore)),
      valueTreeState (stateToUse),
      modifiedFlagId (std::move (modifiedFlag)),
      currentPresetId (std::move (currentPreset)),
      presetFolder (std::move (folder)),
      presetExtension (std::move (extension))
{
}

ProcessorPresetManager::~ProcessorPresetManager() = default;

// Order of choice: the test override, then an absolute path from the environment. A relative value
// there is ignored, and the default under the documents folder is used instead.
juce::File ProcessorPresetManager::getDefaultPresetRoot()
{
    if (presetRootOverride() != juce::File())
        return presetRootOverride();

    const auto fromEnvironment = juce::SystemStats::getEnvironmentVariable ("BRIMSTACK3_PRESET_DIR", {});

    if (fromEnvironment.isNotEmpty() && juce::File::isAbsolutePath (fromEnvironment))
        return juce::File (fromEnvironment);

    return juce::File::getSpecialLocation (juce::File::userDocumentsDirectory)
        .getChildFile ("QuillForge/Presets/Brimstack3");
}

juce::File ProcessorPresetManager::setDefaultPresetRootForTesting (const juce::File& root)
{
    return std::exchange (presetRootOverride(), root);
}

bool ProcessorPresetManager::ensureDefaultPreset()
{
    if (! presetFolder.isDirectory() && ! presetFolder.createDirectory())
        return false;

    const auto defaultFile = presetFolder.getChildFile ("Default" + presetExtension);

    // An existing Default file marks a root already set up, so seeding runs only on the call that
    // creates it.
    if (defaultFile.existsAsFile())
        return true;

    if (! savePresetInternal (defaultFile))
        return false;

    // First start: the folder gets the factory set installed with the plug-in. Later starts leave
    // it alone, so a factory preset the user deleted stays deleted.
    for (const auto& source : getFactoryPresetSources())
    {
        // Only the first source that exists is used, even if it holds no presets.
        if (source.isDirectory())
        {
            seedFromFactorySet (source);
            break;
        }
    }

    return true;
}

juce::Array<juce::File> ProcessorPresetManager::getFactoryPresetSources()
{
    if (factorySourcesOverride().has_value())
        return *factorySourcesOverride();

    // If this variable is set at all, even to an empty string, it replaces the XDG search. With no
    // absolute entries the list is empty and nothing is seeded.
    if (const auto* list = std::getenv ("BRIMSTACK3_FACTORY_PRESET_DIRS"))
        return absoluteFolders (juce::String::fromUTF8 (list));

    const auto variable = [] (const char* name) { return juce::SystemStats::getEnvironmentVariable (name, {}); };

    auto dataHome = absoluteFolders (variable ("XDG_DATA_HOME"));
    auto dataDirs = absoluteFolders (variable ("XDG_DATA_DIRS"));

    // These are the defaults the XDG spec gives for unset or unusable variables.
    if (dataHome.isEmpty())
        dataHome.add (juce::File::getSpecialLocation (juce::File::userHomeDirectory).getChildFile (".local/share"));

    if (dataDirs.isEmpty())
        dataDirs = { juce::File ("/usr/local/share"), juce::File ("/usr/share") };

    // Data home comes first. addIfNotAlreadyThere drops a data dir equal to an earlier entry. With
    // both variables unset, the order is home's .local/share, then /usr/local/share, then
    // /usr/share, each with the same subfolder.
    juce::Array<juce::File> sources { dataHome.getFirst().getChildFile ("brimstack3/presets") };

    for (const auto& folder : dataDirs)
        sources.addIfNotAlreadyThere (folder.getChildFile ("brimstack3/presets"));

    return sources;
}

std::optional<juce::Array<juce::File>> ProcessorPresetManager::setFactoryPresetSourcesForTesting (std::optional<juce::Array<juce::File>> sources)
{
    return std::exchange (factorySourcesOverride(), std::move (sources));
}

// Copies the source's root presets into the preset root, and each category's presets into a folder
// of the same name, one level deep. Returns how many files were copied.
int ProcessorPresetManager::seedFromFactorySet (const juce::File& source)
{
    // A preset root inside the installed set (or the other way round) would copy the folder into
    // itself, or write into a system folder.
    if (! source.isDirectory() || presetFolder == source || presetFolder.isAChildOf (source) || source.isAChildOf (presetFolder))
        return 0;

    int copied = 0;

    const auto copyPresets = [&] (const juce::File& from, const juce::File& to)
    {
        for (const auto& file : PresetFolder::listPresetFiles (from, presetExtension))
        {
            // The target folder is created only when its first preset is about to be copied, so
            // empty source categories leave no folder behind. If creation fails, that category is
            // abandoned.
            if (! to.isDirectory() && ! to.createDirectory())
                return;

            // Without overwrite, copy_file refuses an existing target (it creates it exclusively),
            // so a file the user has is never replaced.
            std::error_code error;

            if (std::filesystem::copy_file (toPath (file), toPath (to.getChildFile (file.getFileName())),
                                            std::filesystem::copy_options::none, error))
                ++copied;
        }
    };

    copyPresets (source, presetFolder);

    for (const auto& category : PresetFolder::listCategoryFolders (source))
        copyPresets (category, presetFolder.getChildFile (category.getFileName()));

    return copied;
}

bool ProcessorPresetManager::savePresetInternal (const juce::File& file)
{
    if (file == juce::File() || file.isDirectory())
        return false;

    const auto folder = file.getParentDirectory();

    if (! folder.isDirectory() && ! folder.createDirectory())
    {
        jassertfalse;
        return false;
    }

    // ValueTree copies share the underlying tree, so changes made through state land in
    // valueTreeState.state.
    auto state = valueTreeState.state;
    const auto* oldName = state.getPropertyPointer (currentPresetId);
    const auto* oldFlag = state.getPropertyPointer (modifiedFlagId);
    // std::optional tells an absent property from a present one, so a failed save can remove a
    // property rather than set it.
    const std::optional<juce::var> previousName = oldName != nullptr ? std::optional<juce::var> (*oldName) : std::nullopt;
    const std::optional<juce::var> previousFlag = oldFlag != nullptr ? std::optional<juce::var> (*oldFlag) : std::nullopt;

    // The name goes in before the bytes are taken, so the file carries its own name.
    state.setProperty (currentPresetId, file.getFileNameWithoutExtension(), nullptr);
    state.setProperty (modifiedFlagId, false, nullptr);

    // The value-tree state copies parameter values into its tree only on its timer; copyState()
    // flushes them, so a change made just before saving is not lost.
    valueTreeState.copyState();

    juce::MemoryBlock bytes;
    processor.getStateInformation (bytes);

    // An empty state counts as a failure, like a failed write.
    if (bytes.getSize() > 0 && replaceFileAtomically (file, bytes))
        return true;

    jassertfalse;

    const auto restore = [&state] (const juce::Identifier& id, const std::optional<juce::var>& value)
    {
        if (value.has_value())
            state.setProperty (id, *value, nullptr);
        else
            state.removeProperty (id, nullptr);
    };

    restore (currentPresetId, previousName);
    restore (modifiedFlagId, previousFlag);
    return false;
}

bool ProcessorPresetManager::loadPreset (juce::File file)
{
    DBG ("Loading preset " << file.getFileNameWithoutExtension());

    // A missing file falls back to the chooser, but only when it is allowed and set.
    if (file == juce::File() || ! file.existsAsFile())
    {
        // A catalogue entry that vanished after the scan: let the user pick the file.
        if (! fileChooserAllowed || ! chooseFile)
            return false;

        file = chooseFile();
    }

    const auto size = file.getSize();

    // The size is checked before reading, so an oversize file is never read into memory, and
    // checked again afterwards, since the file may change in between.
    if (! file.existsAsFile() || size <= 0 || size > maxPresetFileBytes)
        return false;

    juce::MemoryBlock bytes;

    if (! file.loadFileAsData (bytes))
    {
        jassertfalse;
        return false;
    }

    if (bytes.getSize() > (size_t) maxPresetFileBytes)
        return false;

    return restoreState (bytes.getData(), bytes.getSize());
}

// Returns the first file in the flat order whose name matches. If two categories hold the same
// name, the earlier category wins.
int ProcessorPresetManager::getCurrentPresetIndex() const
{
    std::vector<juce::File> presets;
    PresetFolder::collectAllPresets (presetFolder, presetExtension, presets);

    const auto name = getCurrentPresetName();

    for (size_t i = 0; i < presets.size(); ++i)
        if (presets[i].getFileNameWithoutExtension() == name)
            return (int) i;

    return -1;
}

bool ProcessorPresetManager::loadPresetAtIndex (int index)
{
    // The folder may have changed since the menus were filled: scan again and range-check.
    std::vector<juce::File> presets;
    PresetFolder::collectAllPresets (presetFolder, presetExtension, presets);

    return index >= 0 && index < (int) presets.size() && loadPreset (presets[(size_t) index]);
}

bool ProcessorPresetManager::loadNeighbourPreset (int direction)
{
    std::vector<juce::File> presets;
    PresetFolder::collectAllPresets (presetFolder, presetExtension, presets);

    if (presets.empty())
        return false;

    const auto count = (int) presets.size();
    const auto current = getCurrentPresetIndex();
    // Steps wrap around. With 5 presets, forward from 4 goes to 0, and back from 0 goes to 4. With
    // no current preset (-1), forward gives 0 and back gives 4.
    const auto target = direction > 0 ? (current + 1) % count
                                      : (current <= 0 ? count - 1 : current - 1);

    loadPreset (presets[(size_t) target]);
    return true;
}

bool ProcessorPresetManager::saveUserPreset (const juce::String& name)
{
    if (! isValidPresetName (name))
        return false;

    const auto folder = getUserFolder();

    if (! folder.isDirectory() && ! folder.createDirectory())
    {
        jassertfalse;
        return false;
    }

    return savePresetInternal (folder.getChildFile (name + presetExtension));
}

bool ProcessorPresetManager::deleteCurrentPreset()
{
    const auto name = getCurrentPresetName();

    if (name.isEmpty())
        return false;

    std::vector<juce::File> presets;
    PresetFolder::collectAllPresets (presetFolder, presetExtension, presets);

    // Only the first file in the flat order with this name is deleted.
    for (const auto& file : presets)
    {
        if (file.getFileNameWithoutExtension() != name)
            continue;

        if (! file.deleteFile())
        {
            jassertfalse;
            return false;
        }

        // Clears the name and the flag, so the display no longer shows the deleted preset.
        valueTreeState.state.setProperty (currentPresetId, juce::String(), nullptr);
        valueTreeState.state.setProperty (modifiedFlagId, false, nullptr);
        return true;
    }

    return false;
}

bool ProcessorPresetManager::isValidPresetName (const juce::String& name)
{
    // The limit counts UTF-8 bytes, so a name of two-byte characters may have at most 100 of them.
    if (name.isEmpty() || name.getNumBytesAsUTF8() > 200)
        return false;

    // A leading dot would make the file hidden, and PresetFolder skips hidden files. Windows
    // strips a trailing dot or space from file names.
    if (name.startsWithChar ('.') || name.contains ("..") || name.endsWithChar ('.') || name.endsWithChar (' '))
        return false;

    for (auto p = name.getCharPointer(); ! p.isEmpty(); ++p)
    {
        const auto c = *p;

        // Rejects control characters, DEL and the characters Windows forbids in file names.
        if (c < 32 || c == 127 || juce::CharPointer_ASCII ("<>:\"/\\|?*").indexOf (c) >= 0)
            return false;
    }

    // Windows refuses these device names with any extension ("CON.rcp", "com1.rcp").
    const auto stem = name.upToFirstOccurrenceOf (".", false, false).trimEnd().toUpperCase();
    // Example: "Con .x" has the stem "CON " and, after trimEnd, "CON", so it is rejected.
    static const juce::StringArray reserved { "CON", "PRN", "AUX", "NUL",
                                              "COM1", "COM2", "COM3", "COM4", "COM5", "COM6", "COM7", "COM8", "COM9",
                                              "LPT1", "LPT2", "LPT3", "LPT4", "LPT5", "LPT6", "LPT7", "LPT8", "LPT9" };
    return ! reserved.contains (stem);
}

juce::String ProcessorPresetManager::getCurrentPresetName() const
{
    return valueTreeState.state.getProperty (currentPresetId).toString();
}

bool ProcessorPresetManager::isPresetModified() const
{
    return static_cast<bool> (valueTreeState.state.getProperty (modifiedFlagId));
}

juce::String ProcessorPresetManager::getDisplayText() const
{
    // For example, a modified "Lead" shows as "Lead*".
    return getCurrentPresetName() + (isPresetModified() ? "*" : "");
}
