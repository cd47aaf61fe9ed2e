// The preset folder scan: a generated tree of folders, files, links, FIFOs and unreadable entries
// with odd names (invalid and unusual UTF-8, very long, hidden, case variants of the extension),
// then the flat order (PresetFolder::collectAllPresets) and the catalogue built from it.
//
// Invariants: the flat order holds exactly the presets an independent readdir/stat walk finds
// (regular files, or links to them, named *.rcp in any case, not hidden, valid UTF-8, directly in
// the root or in one of its non-hidden folders), each once, in the documented order; every entry
// names a file that exists; the catalogue's indices are a permutation of the flat order and each
// names the file at its position; the scan changes nothing on disk.

#include "FuzzSupport.h"

#include "presets/PresetCatalogue.h"
#include "presets/PresetFolder.h"
#include "presets/Utf8.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <dirent.h>
#include <filesystem>
#include <fcntl.h>
#include <set>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace
{
    namespace fs = std::filesystem;

    // Both are set once at start-up: root is the tree rebuilt for every input, and outside is a
    // sibling folder holding outside.rcp, a target for links that lead out of the root.
    std::string root, outside;

    // Fixed names drawn by makeName's second case: hidden, case-variant, whitespace and
    // punctuation names beside fixed byte sequences, which random strings rarely produce.
    const char* const vocabulary[] = {
        "User", "Factory", "Default", "Lead", "Lead 2", "lead", "LEAD", "Bass", ".hidden", "..x", " ", "x ", "a.b",
        "CON", "\xc3\xa9", "e\xcc\x81", "\xc3\x84rger", "\xc3\x9f", "\xe2\x80\xae" "evil", "\xef\xbc\xa1", "\xf0\x9f\x8e\xb8",
        "\xe4\xb8\xad\xe6\x96\x87", "\xd7\xa9\xd7\x9c\xd7\x95\xd7\x9d", "tab\there", "new\nline", "*", "?", "[a]", "~",
    };
    // Appended to every name. hasPresetExtension lowercases only the last four characters, so
    // ".rcp", ".RCP" and ".Rcp" qualify, while ".rcp.bak", ".rcp~", ".rcp " and "rcp" do not on
    // their own.
    const char* const extensions[] = { ".rcp", ".RCP", ".Rcp", "", ".rcp.bak", ".rcp~", ".txt", "rcp", ".rcp " };

    // Picks one of four name shapes from the input, appends an extension, then forces the result
    // into a single path component; an empty result tells the caller to skip the entry.
    std::string makeName (FuzzedDataProvider& in)
    {
        std::string name;
        switch (in.ConsumeIntegralInRange (0, 3))
        {
            case 0: name = in.ConsumeRandomLengthString (40); break;
            case 1: name = vocabulary[in.ConsumeIntegralInRange<size_t> (0, std::size (vocabulary) - 1)]; break;
            // 200 to 260 copies of one capital letter. With an extension some exceed 255 and are
            // cut below, which can remove the extension: 260 letters plus ".rcp" become 255
            // letters.
            case 2: name = std::string (in.ConsumeIntegralInRange<size_t> (200, 260), (char) in.ConsumeIntegralInRange (0x41, 0x5a)); break;
            default:
            {
                // Bytes that are not UTF-8, or UTF-8 that JUCE might fold.
                static const char* const odd[] = { "\xff", "\xfe\xff", "\xc3", "\xed\xa0\x80", "\xf4\x90\x80\x80", "\xc0\xaf", "\x7f", "\x01" };
                name = std::string ("p") + odd[in.ConsumeIntegralInRange<size_t> (0, std::size (odd) - 1)] + "q";
                break;
            }
        }
        name += extensions[in.ConsumeIntegralInRange<size_t> (0, std::size (extensions) - 1)];

        // A '/' would make a nested path and a NUL would end the C string early, so both become
        // '_'.
        for (auto& c : name)
            if (c == '/' || c == '\0')
                c = '_';
        // Keeps names within the 255-byte component limit, so creation fails for other reasons,
        // not length.
        if (name.size() > 255)
            name.resize (255);
        // These would name the parent or the folder itself rather than a new entry.
        if (name.empty() || name == "." || name == "..")
            return {};
        return name;
    }

    // What the scan should find, from readdir and stat alone.
    bool isVisibleName (const std::string& name)
    {
        // Hidden names and names that are not strict UTF-8 are not expected in the scan.
        return ! name.empty() && name[0] != '.' && isStrictUtf8 (name.data(), name.size());
    }

    bool hasPresetExtension (const std::string& name)
    {
        // Names shorter than four bytes cannot end in ".rcp"; the check also keeps the substr
        // start from wrapping below zero.
        if (name.size() < 4)
            return false;
        auto tail = name.substr (name.size() - 4);
        // The cast to unsigned char keeps bytes of 0x80 and above out of tolower's undefined
        // negative range.
        std::transform (tail.begin(), tail.end(), tail.begin(), [] (unsigned char c) { return (char) std::tolower (c); });
        return tail == ".rcp";
    }

    // Raw readdir returns names as bytes, including ones that are not UTF-8; a folder that cannot
    // be opened yields an empty list.
    std::vector<std::string> entriesOf (const std::string& folder)
    {
        std::vector<std::string> names;
        if (auto* d = ::opendir (folder.c_str()))
        {
            while (auto* e = ::readdir (d))
                if (std::string (e->d_name) != "." && std::string (e->d_name) != "..")
                    names.push_back (e->d_name);
            ::closedir (d);
        }
        return names;
    }

    // stat follows links, so a link to a regular file counts as one, while dangling links and
    // FIFOs count as neither kind.
    bool isDirectoryAt (const std::string& path) { struct stat s; return ::stat (path.c_str(), &s) == 0 && S_ISDIR (s.st_mode); }
    bool isRegularAt (const std::string& path)   { struct stat s; return ::stat (path.c_str(), &s) == 0 && S_ISREG (s.st_mode); }

    // Builds the expected set from the root's visible folders, one level deep, plus the root
    // itself. The paths are compared with rawPath strings of the flat order, so both sides must
    // spell paths the same way.
    std::set<std::string> expectedPresets()
    {
        std::set<std::string> result;
        auto addFilesOf = [&] (const std::string& folder)
        {
            for (auto& n : entriesOf (folder))
                if (isVisibleName (n) && hasPresetExtension (n) && isRegularAt (folder + "/" + n))
                    result.insert (folder + "/" + n);
        };
        // A visible link to a folder counts as a category too; a link to the root expects the
        // root's presets a second time under the link's path.
        for (auto& n : entriesOf (root))
            if (isVisibleName (n) && isDirectoryAt (root + "/" + n))
                addFilesOf (root + "/" + n);
        addFilesOf (root);
        return result;
    }

    // Everything under the root with its kind and size: the scan must leave it as it was.
    std::vector<std::string> snapshot (const std::string& folder, int depth = 0)
    {
        std::vector<std::string> lines;
        for (auto& n : entriesOf (folder))
        {
            const auto path = folder + "/" + n;
            struct stat s;
            // Entries that vanish or cannot be stat'ed are left out of the snapshot.
            if (::lstat (path.c_str(), &s) != 0)
                continue;
            // lstat records links as links and keeps mode and size, so a changed permission, a
            // replaced entry or a write all show up.
            lines.push_back (path + " " + std::to_string (s.st_mode) + " " + std::to_string ((long long) s.st_size));
            if (S_ISDIR (s.st_mode) && depth < 4)
                for (auto& l : snapshot (path, depth + 1))
                    lines.push_back (l);
        }
        // Sorting removes any dependence on readdir's order.
        std::sort (lines.begin(), lines.end());
        return lines;
    }

    // Runs up to 40 operations, each choosing a kind, a parent among the folders made so far, and
    // a name.
    void buildTree (FuzzedDataProvider& in)
    {
        // The root is always the first element, so the parent range below is never empty.
        std::vector<std::string> folders { root };
        std::vector<std::string> made;
        const auto count = in.ConsumeIntegralInRange (0, 40);

        // Stops once input runs out, since the provider would then keep returning minimum values.
        for (int i = 0; i < count && in.remaining_bytes() > 0; ++i)
        {
            const auto kind = in.ConsumeIntegralInRange (0, 7);
            const auto& parent = folders[in.ConsumeIntegralInRange<size_t> (0, folders.size() - 1)];
            const auto name = makeName (in);
            if (name.empty())
                continue;
            const auto path = parent + "/" + name;

            switch (kind)
            {
                case 0: // folder
                case 1:
                    // A new folder is offered as a parent only while it has fewer than four
                    // slashes below the root: root/a/b/c takes children, root/a/b/c/d does not.
                    if (::mkdir (path.c_str(), 0755) == 0 && std::count (path.begin() + (long) root.size(), path.end(), '/') < 4)
                        folders.push_back (path);
                    break;
                case 2: // file: empty, or a few bytes
                case 3:
                {
                    // O_EXCL refuses any existing name, a dangling link included, so nothing is
                    // overwritten or followed.
                    const auto fd = ::open (path.c_str(), O_CREAT | O_WRONLY | O_EXCL, 0644);
                    if (fd >= 0)
                    {
                        // Up to eight bytes, so files differ in size within the snapshot.
                        const auto bytes = in.ConsumeBytes<char> (in.ConsumeIntegralInRange (0, 8));
                        [[maybe_unused]] auto written = ::write (fd, bytes.data(), bytes.size());
                        ::close (fd);
                    }
                    break;
                }
                case 4: // link to something already made, to a folder or file outside, or to nothing
                {
                    std::string target;
                    switch (in.ConsumeIntegralInRange (0, 4))
                    {
                        // Links to an earlier entry, which may be a folder, a FIFO or a path whose
                        // creation failed; with nothing made yet it links to the root.
                        case 0: target = made.empty() ? root : made[in.ConsumeIntegralInRange<size_t> (0, made.size() - 1)]; break;
                        case 1: target = outside; break;
                        case 2: target = outside + "/outside.rcp"; break;
                        // A link back to the root forms a loop a scan must not follow endlessly.
                        case 3: target = root; break;
                        // A relative, dangling target, resolved against the link's own folder.
                        default: target = "no-such-target"; break;
                    }
                    [[maybe_unused]] auto r = ::symlink (target.c_str(), path.c_str());
                    break;
                }
                case 5: // unreadable folder
                    // On failure, continue skips recording the path; the loop counter still
                    // advances.
                    if (::mkdir (path.c_str(), 0) != 0)
                        continue;
                    break;
                case 6: // unreadable file
                {
                    // A mode-0 file still stats as regular, so it is expected whenever its name
                    // qualifies.
                    const auto fd = ::open (path.c_str(), O_CREAT | O_WRONLY | O_EXCL, 0);
                    if (fd >= 0)
                        ::close (fd);
                    break;
                }
                default: // a FIFO, which must never be opened by a scan
                    // stat never reports a FIFO as regular, so it is never expected.
                    [[maybe_unused]] auto r = ::mkfifo (path.c_str(), 0644);
                    break;
            }
            // Paths are recorded even when creation failed, so later link targets may not exist.
            made.push_back (path);
        }
    }

    // Byte form of a JUCE path, for comparing with the readdir-built paths and for messages.
    std::string rawPath (const juce::File& f) { return f.getFullPathName().toStdString(); }
}

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    fuzz::initialise ("preset-folder");
    // The tree sits in the scratch folder, beside HOME and outside.
    root = fuzz::scratch().getChildFile ("tree").getFullPathName().toStdString();
    const auto outsideFolder = fuzz::scratch().getChildFile ("outside");
    outsideFolder.createDirectory();
    outsideFolder.getChildFile ("outside.rcp").replaceWithText ("x");
    outside = outsideFolder.getFullPathName().toStdString();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    FuzzedDataProvider in (data, size);
    // The previous tree can hold mode-0 folders; removeTree opens them up before deleting.
    fuzz::removeTree (root);
    ::mkdir (root.c_str(), 0755);
    buildTree (in);

    const auto before = snapshot (root);
    const auto rootFile = juce::File (juce::String::fromUTF8 (root.c_str()));

    std::vector<juce::File> flat;
    PresetFolder::collectAllPresets (rootFile, ".rcp", flat);

    // Exactly the expected files, each once.
    std::set<std::string> listed;
    for (auto& f : flat)
    {
        const auto path = rawPath (f);
        // insert reports false for a path already listed.
        FUZZ_REQUIRE (listed.insert (path).second, "listed twice: %s", path.c_str());
        FUZZ_REQUIRE (f.existsAsFile(), "listed but not a file: %s", path.c_str());
    }
    const auto expected = expectedPresets();
    for (auto& path : expected)
        FUZZ_REQUIRE (listed.count (path) == 1, "a preset is missing from the flat order: %s", path.c_str());
    for (auto& path : listed)
        FUZZ_REQUIRE (expected.count (path) == 1, "listed but not a preset: %s", path.c_str());

    // Order: categories in comesBefore order, then the root's own files; sorted within each.
    for (size_t i = 1; i < flat.size(); ++i)
    {
        const auto& a = flat[i - 1];
        const auto& b = flat[i];
        // Once a root preset appears, every later entry must be a root preset.
        const bool aInRoot = a.getParentDirectory() == rootFile, bInRoot = b.getParentDirectory() == rootFile;
        FUZZ_REQUIRE (! aInRoot || bInRoot, "a root preset before a category preset");
        // Files in the same folder are compared directly and files in different categories by
        // their folders; the step from a category into the root is checked only by the line above.
        if (aInRoot == bInRoot && a.getParentDirectory() == b.getParentDirectory())
            FUZZ_REQUIRE (PresetFolder::comesBefore (a, b), "out of order: %s, %s", rawPath (a).c_str(), rawPath (b).c_str());
        else if (! aInRoot && ! bInRoot)
            FUZZ_REQUIRE (PresetFolder::comesBefore (a.getParentDirectory(), b.getParentDirectory()),
                          "categories out of order: %s, %s", rawPath (a).c_str(), rawPath (b).c_str());
    }
    // Checks every pair, so the cost grows with the square of the flat order's length.
    for (size_t i = 0; i < flat.size(); ++i)
    {
        FUZZ_REQUIRE (! PresetFolder::comesBefore (flat[i], flat[i]), "comesBefore is not irreflexive");
        for (size_t j = i + 1; j < flat.size(); ++j)
            FUZZ_REQUIRE (! (PresetFolder::comesBefore (flat[i], flat[j]) && PresetFolder::comesBefore (flat[j], flat[i])),
                          "comesBefore is not antisymmetric");
    }

    // The catalogue names the file at each index of the flat order.
    const auto wanted = flat.empty() ? juce::String ("Default") : flat[flat.size() / 2].getFileNameWithoutExtension();
    // Starting at -2, below lastMatch's -1, makes a build that never sets found fail the check at
    // the end.
    int found = -2;
    const auto catalogue = PresetCatalogue::build (rootFile, ".rcp", wanted, found);
    std::vector<int> seen (flat.size(), 0);
    int lastMatch = -1;
    for (auto& category : catalogue)
    {
        // Every category holds at least one preset, with names and indices in step.
        FUZZ_REQUIRE (category.presetNames.size() == (int) category.presetIndices.size() && ! category.presetNames.isEmpty(),
                      "category %s: %d names, %zu indices", category.name.toRawUTF8(), category.presetNames.size(), category.presetIndices.size());
        for (int k = 0; k < category.presetNames.size(); ++k)
        {
            const auto index = category.presetIndices[(size_t) k];
            FUZZ_REQUIRE (index >= 0 && (size_t) index < flat.size(), "index %d outside the flat order of %zu", index, flat.size());
            FUZZ_REQUIRE (flat[(size_t) index].getFileNameWithoutExtension() == category.presetNames[k],
                          "index %d names %s in the catalogue", index, category.presetNames[k].toRawUTF8());
            ++seen[(size_t) index];
            // A name can occur in several folders; the expected position is the highest flat index
            // bearing it. With "Lead" at 2 and 7, found must be 7.
            if (category.presetNames[k] == wanted)
                lastMatch = juce::jmax (lastMatch, index);
        }
    }
    // Each flat index appearing exactly once makes the catalogue a permutation of the flat order.
    for (size_t i = 0; i < seen.size(); ++i)
        FUZZ_REQUIRE (seen[i] == 1, "flat index %zu appears %d times in the catalogue", i, seen[i]);
    FUZZ_REQUIRE (found == lastMatch, "current preset found at %d, expected %d", found, lastMatch);

    // Compares the lstat snapshot taken before both scans.
    FUZZ_REQUIRE (snapshot (root) == before, "the scan changed the folder");
    return 0;
}
