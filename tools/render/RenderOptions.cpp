/*
 * Turns the render tool's command line into a RenderOptions value and builds its help text.
 * decodeArguments runs first, turning argv into checked UTF-8 strings. parse then walks those
 * strings once, filling fields and checking each parameter setting against the ranges in
 * Parameters. usage lists the same parameter table. Every failure stops at the first problem, puts
 * the reason in the error string and returns an empty optional.
 */
#include "RenderOptions.h"

#include "engine/NumberText.h"
#include "engine/Parameters.h"
#include "presets/Utf8.h"

#include <cmath>
#include <cstring>
#include <limits>

namespace
{
    // Gives on/true as 1 and off/false as 0, ignoring case. Otherwise it gives a finite number
    // that fits in a float, or nothing when the text is not such a number.
    std::optional<float> parseNumber (const juce::String& text)
    {
        const auto t = text.trim();
        if (t.equalsIgnoreCase ("on") || t.equalsIgnoreCase ("true"))   return 1.0f;
        if (t.equalsIgnoreCase ("off") || t.equalsIgnoreCase ("false"))  return 0.0f;
        // The character filter turns away words such as nan or inf before conversion, so
        // getDoubleValue only sees digits, signs, dots and exponent marks.
        if (t.isEmpty() || ! t.containsOnly ("0123456789+-.eE") || ! NumberText::hasConvertibleExponent (t))
            return std::nullopt;
        // Numbers are kept as float: one beyond float's range would become infinity.
        const auto v = t.getDoubleValue();
        // For example, "1e39" is a finite double but larger than the largest float (about 3.4e38),
        // so it is refused here instead of turning into infinity when cast.
        if (! std::isfinite (v) || std::abs (v) > (double) std::numeric_limits<float>::max())
            return std::nullopt;
        return (float) v;
    }

    // "ID=VALUE" with a known ID and a value inside its range.
    bool parseSetting (const juce::String& text, RenderOptions::Setting& s, juce::String& error)
    {
        if (! text.contains ("="))
        {
            error = "expected ID=VALUE, got \"" + text + "\"";
            return false;
        }

        // The ID is the trimmed text before the first '='. In "gain=-3=4" the value text is
        // "-3=4", which parseNumber refuses because '=' is not an allowed character.
        s.id = text.upToFirstOccurrenceOf ("=", false, false).trim();
        const auto* spec = Parameters::find (s.id);
        if (spec == nullptr)
        {
            // The error names every known ID so the user can correct a typo.
            juce::StringArray ids;
            for (auto& p : Parameters::all) ids.add (p.id);
            error = "unknown parameter \"" + s.id + "\" (known: " + ids.joinIntoString (", ") + ")";
            return false;
        }

        const auto valueText = text.fromFirstOccurrenceOf ("=", false, false);
        const auto value = parseNumber (valueText);
        // The range check is inclusive at both ends. A switch also needs exactly 0 or 1, so 0.5 is
        // refused even though it lies inside 0 .. 1.
        if (! value || *value < spec->start || *value > spec->end
            || (spec->isSwitch && *value != 0.0f && *value != 1.0f))
        {
            error = "bad value \"" + valueText + "\" for " + s.id + " (range " + juce::String (spec->start) + " .. "
                  + juce::String (spec->end) + (spec->isSwitch ? ", 0 or 1)" : ")");
            return false;
        }

        s.value = *value;
        return true;
    }
}

std::optional<juce::StringArray> RenderOptions::decodeArguments (int argc, const char* const* argv, juce::String& error)
{
    juce::StringArray args;
    for (int i = 1; i < argc; ++i)
    {
        if (! isStrictUtf8 (argv[i], std::strlen (argv[i])))
        {
            error = "argument " + juce::String (i) + " is not valid UTF-8";
            return std::nullopt;
        }
        args.add (juce::String::fromUTF8 (argv[i]));
    }
    return args;
}

std::optional<RenderOptions> RenderOptions::parse (const juce::StringArray& args, juce::String& error)
{
    RenderOptions o;
    juce::StringArray files;

    // Takes the argument after option i and moves the shared index past it, so the main loop does
    // not read the value as an option. If the arguments run out, it sets the error.
    auto next = [&] (int& i, const char* what) -> std::optional<juce::String>
    {
        if (i + 1 >= args.size())
        {
            error = juce::String (what) + " needs a value";
            return std::nullopt;
        }
        return args[++i];
    };

    for (int i = 0; i < args.size(); ++i)
    {
        const auto& a = args[i];

        if (a == "--help" || a == "-h")
            o.showHelp = true;
        else if (a == "--set")
        {
            auto v = next (i, "--set");
            Setting s;
            if (! v || ! parseSetting (*v, s, error))
                return std::nullopt;
            o.settings.push_back (s);
        }
        else if (a == "--at")
        {
            // The --at option takes two values in order: a time, then ID=VALUE. The time is
            // checked before the setting is read.
            auto t = next (i, "--at");
            if (! t) return std::nullopt;
            const auto seconds = parseNumber (*t);
            if (! seconds || *seconds < 0.0f)
            {
                error = "--at needs a time in seconds >= 0, got \"" + *t + "\"";
                return std::nullopt;
            }
            auto v = next (i, "--at");
            Setting s;
            if (! v || ! parseSetting (*v, s, error))
                return std::nullopt;
            s.seconds = *seconds;
            o.settings.push_back (s);
        }
        else if (a == "--block")
        {
            auto v = next (i, "--block");
            if (! v) return std::nullopt;
            // The digits-only test decides validity, not getIntValue, so "12abc", "+5" and "" are
            // all refused.
            o.blockSize = v->getIntValue();
            if (! v->containsOnly ("0123456789") || o.blockSize < 1 || o.blockSize > 65536)
            {
                error = "--block needs a size from 1 to 65536, got \"" + *v + "\"";
                return std::nullopt;
            }
        }
        else if (a == "--preset" || a == "--state")
        {
            auto v = next (i, a.toRawUTF8());
            if (! v) return std::nullopt;
            (a == "--preset" ? o.presetFile : o.stateFile) = juce::File::getCurrentWorkingDirectory().getChildFile (*v);
        }
        else if (a == "--compensate-latency")
            o.compensateLatency = true;
        else if (a == "--install-presets")
        {
            o.installPresets = true;
            // The directory is optional. Any following argument that does not start with "--" is
            // taken as DIR, including a name meant as IN.wav.
            if (i + 1 < args.size() && ! args[i + 1].startsWith ("--"))
                o.installPresetsTo = juce::File::getCurrentWorkingDirectory().getChildFile (args[++i]);
        }
        else if (a == "--list-presets")
            o.listPresets = true;
        else if (a.startsWith ("-"))
        {
            // A bare "-" also lands here, so a file name starting with '-' cannot be given.
            error = "unknown option \"" + a + "\"";
            return std::nullopt;
        }
        else
            files.add (a);
    }

    // Exactly zero or two plain names are accepted, and relative paths are resolved against the
    // working directory. One or three names is an error.
    if (files.size() == 2)
    {
        o.input = juce::File::getCurrentWorkingDirectory().getChildFile (files[0]);
        o.output = juce::File::getCurrentWorkingDirectory().getChildFile (files[1]);
    }
    else if (files.size() != 0)
    {
        error = "give both IN.wav and OUT.wav, or neither (renders the built-in demo to demo.wav)";
        return std::nullopt;
    }

    // Automation in time order; settings without a time come first.
    std::stable_sort (o.settings.begin(), o.settings.end(), [] (auto& a, auto& b) { return a.seconds < b.seconds; });
    // After the stable sort, untimed settings keep their command-line order. When two settings
    // share a time, the later one on the command line stays later.
    return o;
}

juce::String RenderOptions::usage()
{
    // Builds one line per parameter: the ID padded to 17 columns, the name, the range ("0/1" for
    // switches) and the default.
    juce::String ids;
    for (auto& p : Parameters::all)
        ids << "  " << juce::String (p.id).paddedRight (' ', 17) << p.name << " ("
            << (p.isSwitch ? juce::String ("0/1") : juce::String (p.start) + " .. " + juce::String (p.end))
            << ", default " << juce::String (p.defaultValue) << ")\n";

    // The option column here has to match the names that parse accepts.
    return "usage: brimstack3-render [IN.wav OUT.wav] [options]\n"
           "Runs Brimstack3 over a WAV/AIFF file (mono or stereo, at its own rate) and writes a 32-bit float WAV.\n"
           "Without files it renders a built-in plucked-guitar demo to demo.wav.\n\n"
           "  --set ID=VALUE          set a parameter before processing, in its own units\n"
           "  --at SECONDS ID=VALUE   change a parameter at a time (applied at the block containing it)\n"
           "  --block N               block size (default 512)\n"
           "  --preset FILE.rcp       start from a preset file\n"
           "  --state FILE            start from a saved plug-in state\n"
           "  --compensate-latency    remove the reported latency so output lines up with input\n"
           "  --install-presets [DIR] copy the factory presets into the preset folder (or DIR) and exit\n"
           "  --list-presets          list the preset folder as the plug-in's preset bar does, by category, and exit\n\n"
           "parameters:\n" + ids;
}
