#include "presets/PresetFolder.h"

#include "presets/Utf8.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

namespace
{
enum class Kind { folders, files };

// Reads the folder with std::filesystem rather than juce::RangedDirectoryIterator: JUCE converts
// each raw name as UTF-8 and reads past the end of a truncated sequence, so a single badly named
// file could crash the scan. Entries are taken only when they can be shown and opened again: a
// strict UTF-8 name, not hidden, and (links followed) a folder or a regular file; FIFOs, devices,
// dangling links and entries that cannot be examined are skipped.
juce::Array<juce::File> listSorted (const juce::File& folder, const juce::String& extension, Kind kind)
{
    namespace fs = std::filesystem;
    juce::Array<juce::File> found;

    std::error_code error;
    const fs::path path (folder.getFullPathName().toStdString());

    if (! fs::is_directory (path, error))
        return found;

    for (fs::directory_iterator it (path, fs::directory_options::skip_permission_denied, error), end;
         ! error && it != end; it.increment (error))
    {
        const auto raw = it->path().filename().native();

        if (raw.empty() || raw[0] == '.' || ! isStrictUtf8 (raw.data(), raw.size()))
            continue;

        std::error_code statusError;
        const auto type = fs::status (it->path(), statusError).type(); // follows links

        if (statusError)
            continue;

        const auto name = juce::String::fromUTF8 (raw.data(), (int) raw.size());

        if (kind == Kind::folders ? type == fs::file_type::directory
                                  : type == fs::file_type::regular && name.endsWithIgnoreCase (extension))
            found.add (juce::File (folder.getFullPathName() + juce::File::getSeparatorString() + name)); // not getChildFile: it reads "~name" as a home folder
    }

    std::sort (found.begin(), found.end(), PresetFolder::comesBefore);
    return found;
}
} // namespace

bool PresetFolder::comesBefore (const juce::File& a, const juce::File& b)
{
    // The same order as comparing the upper-cased paths, without building them: a sort calls this
    // n log n times.
    const auto pathA = a.getFullPathName();
    const auto pathB = b.getFullPathName();

    for (auto pa = pathA.getCharPointer(), pb = pathB.getCharPointer();; ++pa, ++pb)
    {
        const auto ca = juce::CharacterFunctions::toUpperCase (*pa);
        const auto cb = juce::CharacterFunctions::toUpperCase (*pb);

        if (ca != cb)
            return ca < cb;
        if (ca == 0)
            break;
    }

    return pathA.compare (pathB) < 0;
}

juce::Array<juce::File> PresetFolder::listCategoryFolders (const juce::File& root)
{
    return listSorted (root, {}, Kind::folders);
}

juce::Array<juce::File> PresetFolder::listPresetFiles (const juce::File& folder, const juce::String& extension)
{
    return listSorted (folder, extension, Kind::files);
}

void PresetFolder::collectAllPresets (const juce::File& root, const juce::String& extension, std::vector<juce::File>& result)
{
    for (const auto& category : listCategoryFolders (root))
        for (const auto& file : listPresetFiles (category, extension))
            result.push_back (file);

    for (const auto& file : listPresetFiles (root, extension))
        result.push_back (file);
}
