// Names and values a preset folder or a state can hold that JUCE cannot carry safely: found by the
// fuzz targets in tests/fuzz, checked here on every build.

#include "engine/GuipluginAudioProcessor.h"
#include "engine/StateBlob.h"
#include "presets/PresetFolder.h"
#include "presets/ProcessorPresetManager.h"
#include "presets/Utf8.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

TEST (HostileInput, StrictUtf8)
{
    struct Case { const char* bytes; bool valid; };
    const Case cases[] {
        { "Lead 2", true }, { "\xc3\xa9", true }, { "\xf0\x9f\x8e\xb8", true }, { "", true },
        { "\xc3", false },             // truncated
        { "\x80", false },             // stray continuation
        { "\xc0\xaf", false },         // overlong '/'
        { "\xed\xa0\x80", false },     // surrogate
        { "\xf4\x90\x80\x80", false }, // above U+10FFFF
        { "\xff", false },
    };
    for (auto& c : cases)
        EXPECT_EQ (isStrictUtf8 (c.bytes, std::strlen (c.bytes)), c.valid) << juce::String::toHexString (c.bytes, (int) std::strlen (c.bytes));
}

TEST (HostileInput, FolderScanListsOnlyWhatCanBeShownAndLoaded)
{
    namespace fs = std::filesystem;
    const auto root = fs::temp_directory_path() / ("brimstack3-hostile-" + juce::Uuid().toString().toStdString());
    fs::create_directories (root / "Bass");
    auto touch = [] (const fs::path& p) { const auto fd = ::open (p.c_str(), O_CREAT | O_WRONLY, 0644); ASSERT_GE (fd, 0); ::close (fd); };

    touch (root / "Bass" / "Growl.rcp");
    touch (root / "~Tilde.rcp");          // getChildFile would read this as a home folder
    touch (root / "Loud.RCP");            // the extension in any case
    touch (root / "p\xc3q.rcp");          // a truncated UTF-8 sequence: JUCE's iterator reads past it
    fs::create_directory (root / "\xff\xfe");
    touch (root / "\xff\xfe" / "Lost.rcp");
    ASSERT_EQ (::mkfifo ((root / "Pipe.rcp").c_str(), 0644), 0);
    fs::create_symlink (root / "missing", root / "Dangling.rcp");
    fs::create_symlink (root / "Loud.RCP", root / "Linked.rcp");

    std::vector<juce::File> flat;
    PresetFolder::collectAllPresets (juce::File (root.string()), ".rcp", flat);

    juce::StringArray names;
    for (auto& f : flat)
    {
        EXPECT_TRUE (f.existsAsFile()) << f.getFullPathName();
        names.add (f.getRelativePathFrom (juce::File (root.string())));
    }
    EXPECT_EQ (names.joinIntoString ("|"), "Bass/Growl.rcp|Linked.rcp|Loud.RCP|~Tilde.rcp");

    fs::remove_all (root);
}

TEST (HostileInput, StateWithNamesThatAreNotUtf8IsRefused)
{
    // A tree whose type, property name or string value is not UTF-8 would be saved back as
    // different bytes (or an empty name), so it is refused like any other damaged state.
    auto stream = [] (const char* type, const char* property, const char* value)
    {
        juce::MemoryOutputStream s;
        s.write (type, std::strlen (type) + 1);
        s.writeCompressedInt (1);
        s.write (property, std::strlen (property) + 1);
        s.writeCompressedInt ((int) std::strlen (value) + 2);
        s.writeByte (5);
        s.write (value, std::strlen (value) + 1);
        s.writeCompressedInt (0);
        return s.getMemoryBlock();
    };

    const auto good = stream ("Brimstack3", "Current_Selected_Preset", "Caf\xc3\xa9");
    EXPECT_TRUE (StateBlob::isWellFormed (good.getData(), good.getSize(), {}));

    for (auto bad : { stream ("Brim\x93stack3", "Current_Selected_Preset", "x"),
                      stream ("Brimstack3", "\x80value", "x"),
                      stream ("Brimstack3", "Current_Selected_Preset", "Caf\xc3") })
        EXPECT_FALSE (StateBlob::isWellFormed (bad.getData(), bad.getSize(), {}));
}

TEST (HostileInput, NonFiniteParameterValueRefusesTheWholeState)
{
    // NaN compares false against the range limits, so it would pass the parameters' clamping.
    GuipluginAudioProcessor p;
    juce::MemoryBlock before;
    p.getStateInformation (before);

    for (const auto& value : { juce::var (std::nan ("")), juce::var (HUGE_VAL), juce::var ("nan"), juce::var ("-inf"), juce::var ("1e39"),
                                juce::var ("0e99999999999") })
    {
        auto state = p.treeState->copyState();
        state.getChildWithProperty ("id", "intrimKnob").setProperty ("value", value, nullptr);
        state.getChildWithProperty ("id", "driveKnob").setProperty ("value", 0.5, nullptr);
        juce::MemoryOutputStream s;
        state.writeToStream (s);

        EXPECT_FALSE (StateBlob::hasFiniteParameterValues (state)) << value.toString();
        p.setStateInformation (s.getData(), (int) s.getDataSize());
        juce::MemoryBlock after;
        p.getStateInformation (after);
        EXPECT_EQ (after, before) << value.toString();
    }
}

TEST (HostileInput, NonFiniteNumberAnywhereRefusesTheWholeState)
{
    // JUCE turns a parameter's id into text when the state is applied; a NaN there is undefined
    // behaviour in its number formatting. No state this product writes holds a non-finite number.
    GuipluginAudioProcessor p;
    juce::MemoryBlock before;
    p.getStateInformation (before);

    auto state = p.treeState->copyState();
    state.getChildWithProperty ("id", "intrimKnob").setProperty ("id", std::nan (""), nullptr);
    juce::MemoryOutputStream s;
    state.writeToStream (s);

    EXPECT_FALSE (StateBlob::hasOnlyFiniteNumbers (state));
    p.setStateInformation (s.getData(), (int) s.getDataSize());
    juce::MemoryBlock after;
    p.getStateInformation (after);
    EXPECT_EQ (after, before);
}
