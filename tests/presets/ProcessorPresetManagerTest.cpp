/*
 * Exercises the preset manager against the test processor inside a throwaway folder: saving,
 * loading, deleting, name checks, the default preset, factory seeding, and how the preset root and
 * factory sources are chosen. Each fixture test gets a fresh processor and a manager rooted at the
 * Presets folder inside the scratch folder. Tests that change the environment or the manager's
 * static testing overrides save what they find and put it back at the end, because those settings
 * are shared by the whole process.
 */
#include "presets/ProcessorPresetManager.h"
#include "PresetTestProcessor.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

namespace
{
struct ManagerFixture : ::testing::Test
{
    ManagerFixture()
    {
        manager.setFileChooserAllowed (false);
    }

    juce::String name() const { return manager.getCurrentPresetName(); }

    juce::MemoryBlock stateBytes()
    {
        juce::MemoryBlock block;
        processor.getStateInformation (block);
        return block;
    }

    static juce::ValueTree readTree (const juce::File& file)
    {
        juce::FileInputStream in (file);
        return juce::ValueTree::readFromStream (in);
    }

    // Declaration order matters: the scratch folder and processor are built before the manager
    // that refers to them and destroyed after it, so the folder is deleted last.
    ScratchFolder scratch;
    PresetTestProcessor processor;
    // The two property names match those the processor's constructor sets, and the callback
    // accepts only trees of the processor's own type.
    ProcessorPresetManager manager { processor, processor.presetRestorer(), processor.treeState, "Preset_Has_Been_Modified",
                                     "Current_Selected_Preset", scratch.folder.getChildFile ("Presets"), ".rcp" };
};
} // namespace

TEST_F (ManagerFixture, SavedUserPresetCarriesItsNameAndLoadsBack)
{
    processor.setDrive (0.5f);
    processor.treeState.state.setProperty ("Preset_Has_Been_Modified", true, nullptr);

    ASSERT_TRUE (manager.saveUserPreset ("Warm"));

    const auto file = manager.presetFolder.getChildFile ("User/Warm.rcp");
    ASSERT_TRUE (file.existsAsFile());
    EXPECT_EQ (name(), "Warm");
    EXPECT_FALSE (manager.isPresetModified());

    const auto stored = readTree (file);
    EXPECT_EQ (stored["Current_Selected_Preset"].toString(), "Warm");
    EXPECT_FALSE (static_cast<bool> (stored["Preset_Has_Been_Modified"]));

    // Renamed on disk, changed in memory: loading restores the values and the stored name.
    const auto renamed = file.getSiblingFile ("Renamed.rcp");
    ASSERT_TRUE (file.moveFileTo (renamed));
    processor.setDrive (0.1f);
    processor.treeState.state.setProperty ("Current_Selected_Preset", "Other", nullptr);

    ASSERT_TRUE (manager.loadPreset (renamed));
    EXPECT_NEAR (processor.drive(), 0.5f, 1e-4f);
    EXPECT_EQ (name(), "Warm");
    EXPECT_EQ (manager.getDisplayText(), "Warm");
}

TEST_F (ManagerFixture, SavingOverAnExistingPresetReplacesItWholeAndLeavesNoTemporaryFile)
{
    // The old file holds 20,000 bytes (ten characters repeated 2000 times), so the exact byte
    // comparison below catches any of the old content surviving the save.
    const auto target = scratch.file ("Presets/User/Warm.rcp", juce::String::repeatedString ("old state ", 2000));

    ASSERT_TRUE (manager.saveUserPreset ("Warm"));

    juce::MemoryBlock written;
    ASSERT_TRUE (target.loadFileAsData (written));
    // stateBytes is taken after the save, so it already holds the name Warm that the save stored
    // in the state.
    EXPECT_EQ (written, stateBytes());

    const auto leftovers = target.getParentDirectory().findChildFiles (juce::File::findFiles, false, "*");
    // Only the preset itself may remain in the User folder; nothing written on the way may be left
    // beside it.
    EXPECT_EQ (leftovers.size(), 1);
}

TEST_F (ManagerFixture, FailedSaveKeepsNameAndFlag)
{
    processor.treeState.state.setProperty ("Preset_Has_Been_Modified", true, nullptr);
    const auto blocker = scratch.file ("NotAFolder");

    // A path below a regular file cannot be created, and a directory is refused as a target;
    // neither failure may change the current name or the modified flag.
    EXPECT_FALSE (manager.savePresetInternal (blocker.getChildFile ("Warm.rcp")));
    EXPECT_FALSE (manager.savePresetInternal (scratch.folder)); // a directory, never a preset
    EXPECT_EQ (name(), "Default");
    EXPECT_TRUE (manager.isPresetModified());
}

TEST_F (ManagerFixture, UnportableNamesAreRefusedAndWriteNothing)
{
    // The refused list covers empty and blank names, path separators, dot runs, leading dots,
    // trailing dots and spaces, control and reserved punctuation characters, and device names in
    // any case, alone or with an extension or a trailing space.
    const char* refused[] = { "", "a/b", "a\\b", "..", "up..", ".hidden", "Trailing.", "Trailing ", "   ",
                              "Tab\tName", "What?", "A*", "x:y", "<b>", "pipe|", "quote\"", "CON", "con", "nul.txt",
                              "Com1", "LPT9 ", "AUX.rcp" };

    for (const auto* bad : refused)
    {
        EXPECT_FALSE (ProcessorPresetManager::isValidPresetName (bad)) << '"' << bad << '"';
        EXPECT_FALSE (manager.saveUserPreset (bad)) << '"' << bad << '"';
    }

    // 201 characters are over the limit, and none of the refused saves may even create the User
    // folder.
    EXPECT_FALSE (ProcessorPresetManager::isValidPresetName (juce::String::repeatedString ("a", 201)));
    EXPECT_FALSE (manager.getUserFolder().exists());
    EXPECT_EQ (name(), "Default");

    // Near misses stay valid: COM10 passes while Com1 does not, a leading space and an inner dot
    // are allowed, and non-ASCII letters are read as UTF-8.
    for (const auto* good : { "Warm", "Lead 2", " Leading space", "Con Fuoco", "COM10", "Crème brûlée", "v1.2" })
        EXPECT_TRUE (ProcessorPresetManager::isValidPresetName (juce::CharPointer_UTF8 (good))) << good;
}

TEST_F (ManagerFixture, UnreadableFilesLeaveTheStateUnchanged)
{
    const auto valid = stateBytes();
    juce::MemoryBlock truncated (valid.getData(), valid.getSize() / 2);
    juce::MemoryBlock trailing (valid);
    trailing.append ("junk", 4);

    juce::MemoryOutputStream otherType;
    juce::ValueTree ("SomethingElse").writeToStream (otherType);

    // The 11 bytes are the literal's ten characters plus its terminating null, so the tree type
    // matches the processor's before the bogus count follows.
    juce::MemoryOutputStream hugeCount; // a child count of 2^31 - 1 with nothing behind it
    hugeCount.write ("Brimstack3", 11);
    hugeCount.writeByte (0);
    hugeCount.writeCompressedInt (std::numeric_limits<int>::max());

    // Every case must fail to load: cut short, extra bytes after a valid tree, a valid tree of
    // another type, and a zero-filled file one byte over maxPresetFileBytes.
    const std::pair<const char*, juce::MemoryBlock> cases[] = {
        { "empty", {} },
        { "text", juce::MemoryBlock ("not a preset", 12) },
        { "truncated", truncated },
        { "trailing bytes", trailing },
        { "other tree type", otherType.getMemoryBlock() },
        { "corrupt count", hugeCount.getMemoryBlock() },
        { "over 1 MiB", juce::MemoryBlock ((size_t) ProcessorPresetManager::maxPresetFileBytes + 1, true) },
    };

    processor.setDrive (0.3f);

    for (const auto& [label, bytes] : cases)
    {
        const auto file = scratch.folder.getChildFile (juce::String (label) + ".rcp");
        ASSERT_TRUE (file.replaceWithData (bytes.getData(), bytes.getSize())) << label;

        EXPECT_FALSE (manager.loadPreset (file)) << label;
        EXPECT_NEAR (processor.drive(), 0.3f, 1e-4f) << label;
        EXPECT_EQ (name(), "Default") << label;
    }

    // A missing file and a default-constructed File must also be rejected without touching the
    // state.
    EXPECT_FALSE (manager.loadPreset (scratch.folder.getChildFile ("missing.rcp")));
    EXPECT_FALSE (manager.loadPreset ({}));
}

TEST_F (ManagerFixture, DeleteRemovesTheFirstMatchInFlatOrderAndClearsTheName)
{
    const auto inUser = scratch.file ("Presets/User/Warm.rcp");
    const auto inRoot = scratch.file ("Presets/Warm.rcp");
    const auto other = scratch.file ("Presets/Bass/warm.rcp"); // case differs: not a match

    processor.treeState.state.setProperty ("Current_Selected_Preset", "Warm", nullptr);
    processor.treeState.state.setProperty ("Preset_Has_Been_Modified", true, nullptr);

    // Warm exists both in User and at the root, and only the User copy is deleted; once a file is
    // removed, the name is cleared and the flag is reset.
    ASSERT_TRUE (manager.deleteCurrentPreset());
    EXPECT_FALSE (inUser.exists());
    EXPECT_TRUE (inRoot.exists());
    EXPECT_TRUE (other.exists());
    EXPECT_EQ (name(), "");
    EXPECT_FALSE (manager.isPresetModified());

    // Empty name, then a name matching no file: nothing happens.
    EXPECT_FALSE (manager.deleteCurrentPreset());
    // A name that matches no file makes delete fail, and the name stays as it was set.
    processor.treeState.state.setProperty ("Current_Selected_Preset", "Nowhere", nullptr);
    EXPECT_FALSE (manager.deleteCurrentPreset());
    EXPECT_TRUE (inRoot.exists());
    EXPECT_EQ (name(), "Nowhere");
}

TEST_F (ManagerFixture, DefaultPresetIsWrittenOnceAndNeverRewritten)
{
    const auto defaultFile = manager.presetFolder.getChildFile ("Default.rcp");

    // The first call writes the default preset from the current state, which still carries the
    // name Default.
    ASSERT_TRUE (manager.ensureDefaultPreset());
    ASSERT_TRUE (defaultFile.existsAsFile());
    EXPECT_EQ (readTree (defaultFile)["Current_Selected_Preset"].toString(), "Default");

    defaultFile.replaceWithText ("edited by hand");
    processor.setDrive (0.7f);
    // Once the file exists, later calls succeed without writing, even though the state has changed
    // and the file now holds text that is not a preset.
    EXPECT_TRUE (manager.ensureDefaultPreset());
    EXPECT_EQ (defaultFile.loadFileAsString(), "edited by hand");

    // A folder squatting on the name is left alone and reported.
    defaultFile.deleteFile();
    defaultFile.createDirectory();
    EXPECT_FALSE (manager.ensureDefaultPreset());
    EXPECT_TRUE (defaultFile.isDirectory());
}

TEST (ProcessorPresetManagerRoot, OverrideAndEnvironmentRedirectTheRoot)
{
    const auto documents = juce::File::getSpecialLocation (juce::File::userDocumentsDirectory)
                               .getChildFile ("QuillForge/Presets/Brimstack3");
    const auto previousEnvironment = juce::SystemStats::getEnvironmentVariable ("BRIMSTACK3_PRESET_DIR", {});
    const auto restoreEnvironment = [&]
    {
        if (previousEnvironment.isEmpty())
            unsetenv ("BRIMSTACK3_PRESET_DIR");
        else
            setenv ("BRIMSTACK3_PRESET_DIR", previousEnvironment.toRawUTF8(), 1);
    };

    // An empty File clears the override, and with the variable unset the built-in location under
    // the user's documents folder is returned.
    const auto previousOverride = ProcessorPresetManager::setDefaultPresetRootForTesting ({});
    unsetenv ("BRIMSTACK3_PRESET_DIR");
    EXPECT_EQ (ProcessorPresetManager::getDefaultPresetRoot(), documents);

    setenv ("BRIMSTACK3_PRESET_DIR", "/tmp/from-environment", 1);
    EXPECT_EQ (ProcessorPresetManager::getDefaultPresetRoot(), juce::File ("/tmp/from-environment"));

    // A relative path in the variable is ignored and the documents location is used instead.
    setenv ("BRIMSTACK3_PRESET_DIR", "relative/path", 1);
    EXPECT_EQ (ProcessorPresetManager::getDefaultPresetRoot(), documents);

    ProcessorPresetManager::setDefaultPresetRootForTesting (juce::File ("/tmp/from-test"));
    EXPECT_EQ (ProcessorPresetManager::getDefaultPresetRoot(), juce::File ("/tmp/from-test"));

    ProcessorPresetManager::setDefaultPresetRootForTesting (previousOverride);
    restoreEnvironment();
}

// First start with an installed factory set: the user's folder gets a copy of what the catalogue
// would list there, and keeps whatever it already had.
TEST_F (ManagerFixture, FirstStartSeedsTheFactorySetWithoutReplacingAnything)
{
    const auto installed = scratch.folder.getChildFile ("usr/share/brimstack3/presets");
    scratch.file ("usr/share/brimstack3/presets/Clean.rcp", "factory clean");
    scratch.file ("usr/share/brimstack3/presets/Bass/Sub.rcp", "factory sub");
    scratch.file ("usr/share/brimstack3/presets/Bass/Mine.rcp", "factory mine");
    scratch.file ("usr/share/brimstack3/presets/Bass/Deeper/Nested.rcp");  // not listed: not copied
    scratch.file ("usr/share/brimstack3/presets/.Hidden.rcp");            // nor this
    scratch.file ("usr/share/brimstack3/presets/Guitar/notes.txt");       // nor this
    scratch.file ("usr/share/brimstack3/presets/Default.rcp", "factory default");
    // A user file already at a factory path must keep its content, and a plain file named Vocals
    // sits where that category folder would go.
    const auto userFile = scratch.file ("Presets/Bass/Mine.rcp", "the user's own");
    scratch.file ("Presets/Vocals", "a file where a category folder would go");
    scratch.file ("usr/share/brimstack3/presets/Vocals/Air.rcp");

    const auto previous = ProcessorPresetManager::setFactoryPresetSourcesForTesting (
        juce::Array<juce::File> { scratch.folder.getChildFile ("nowhere"), installed });

    ASSERT_TRUE (manager.ensureDefaultPreset());

    const auto root = manager.presetFolder;
    // Listed presets are copied byte for byte, but Default.rcp must be a readable tree named
    // Default, which the factory's plain-text copy is not, so it is written from the processor's
    // state.
    EXPECT_EQ (root.getChildFile ("Clean.rcp").loadFileAsString(), "factory clean");
    EXPECT_EQ (root.getChildFile ("Bass/Sub.rcp").loadFileAsString(), "factory sub");
    EXPECT_EQ (userFile.loadFileAsString(), "the user's own");
    EXPECT_EQ (readTree (root.getChildFile ("Default.rcp"))["Current_Selected_Preset"].toString(), "Default");
    EXPECT_FALSE (root.getChildFile ("Bass/Deeper").exists());
    EXPECT_FALSE (root.getChildFile (".Hidden.rcp").exists());
    EXPECT_FALSE (root.getChildFile ("Guitar").exists());
    // The blocking Vocals file stays a file and Air.rcp is not copied; Guitar, which holds only a
    // text file, gets no folder.
    EXPECT_TRUE (root.getChildFile ("Vocals").existsAsFile());

    // A later start copies nothing back: a factory preset the user deleted stays deleted.
    root.getChildFile ("Clean.rcp").deleteFile();
    EXPECT_TRUE (manager.ensureDefaultPreset());
    EXPECT_FALSE (root.getChildFile ("Clean.rcp").exists());

    ProcessorPresetManager::setFactoryPresetSourcesForTesting (previous);
}

TEST_F (ManagerFixture, SeedingNeverWritesIntoTheInstalledSet)
{
    const auto installed = manager.presetFolder.getParentDirectory();  // the root lies inside it
    scratch.file ("Loose.rcp");
    scratch.file ("Presets/Bass/Sub.rcp");
    // Counting every file and folder recursively before seeding lets the final check catch a write
    // at any depth.
    const auto before = installed.findChildFiles (juce::File::findFilesAndDirectories, true).size();

    // The first source contains the preset root and the second is the root itself; both must be
    // refused with zero files copied.
    EXPECT_EQ (manager.seedFromFactorySet (installed), 0);
    EXPECT_EQ (manager.seedFromFactorySet (manager.presetFolder), 0);
    EXPECT_EQ (installed.findChildFiles (juce::File::findFilesAndDirectories, true).size(), before);
}

TEST (ProcessorPresetManagerFactorySources, FollowXdgFoldersUnlessRedirected)
{
    // The override variable and both XDG variables are saved and unset so the defaults are seen;
    // the loop at the end sets or unsets each one again.
    const char* names[] = { "BRIMSTACK3_FACTORY_PRESET_DIRS", "XDG_DATA_HOME", "XDG_DATA_DIRS" };
    std::vector<std::optional<std::string>> saved;
    for (const auto* name : names)
    {
        const auto* value = std::getenv (name);
        saved.push_back (value != nullptr ? std::optional<std::string> (value) : std::nullopt);
        unsetenv (name);
    }
    const auto previous = ProcessorPresetManager::setFactoryPresetSourcesForTesting (std::nullopt);
    const auto home = juce::File::getSpecialLocation (juce::File::userHomeDirectory);
    using Files = juce::Array<juce::File>;

    // With nothing set, the list follows the XDG base-directory defaults: the data folder under
    // the home directory, then /usr/local/share and /usr/share.
    EXPECT_EQ (ProcessorPresetManager::getFactoryPresetSources(),
               (Files { home.getChildFile (".local/share/brimstack3/presets"),
                        juce::File ("/usr/local/share/brimstack3/presets"), juce::File ("/usr/share/brimstack3/presets") }));

    setenv ("XDG_DATA_HOME", "/data/home", 1);
    // The relative entry in XDG_DATA_DIRS is dropped, leaving the two absolute folders after the
    // XDG_DATA_HOME one.
    setenv ("XDG_DATA_DIRS", "/opt/share:relative:/usr/share", 1);
    EXPECT_EQ (ProcessorPresetManager::getFactoryPresetSources(),
               (Files { juce::File ("/data/home/brimstack3/presets"),
                        juce::File ("/opt/share/brimstack3/presets"), juce::File ("/usr/share/brimstack3/presets") }));

    // The override variable replaces the XDG list entirely; when it is set but empty it yields no
    // sources at all.
    setenv ("BRIMSTACK3_FACTORY_PRESET_DIRS", "/scratch/a:/scratch/b", 1);
    EXPECT_EQ (ProcessorPresetManager::getFactoryPresetSources(), (Files { juce::File ("/scratch/a"), juce::File ("/scratch/b") }));
    setenv ("BRIMSTACK3_FACTORY_PRESET_DIRS", "", 1);
    EXPECT_TRUE (ProcessorPresetManager::getFactoryPresetSources().isEmpty());

    // The testing override takes precedence over the environment, which still holds an empty list
    // here.
    ProcessorPresetManager::setFactoryPresetSourcesForTesting (Files { juce::File ("/from/test") });
    EXPECT_EQ (ProcessorPresetManager::getFactoryPresetSources(), (Files { juce::File ("/from/test") }));

    ProcessorPresetManager::setFactoryPresetSourcesForTesting (previous);
    for (size_t i = 0; i < saved.size(); ++i)
    {
        if (saved[i].has_value())
            setenv (names[i], saved[i]->c_str(), 1);
        else
            unsetenv (names[i]);
    }
}
