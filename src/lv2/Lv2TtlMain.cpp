// Writes the LV2 bundle's data files (manifest.ttl, dsp.ttl, ui.ttl) from the port table and the
// parameter table, so what hosts read always matches the binary built beside it.
//   brimstack3-lv2-ttl BUNDLE_FOLDER
#include "lv2/Lv2Ports.h"

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

namespace
{
    // Written into dsp.ttl as the doap:revision of the release, so the data files always name the
    // same release as the build that produced them.
    const std::string version = BRIMSTACK3_VERSION;

    // Each of the three files starts with this same block, so every file can use the short
    // prefixes; a prefix a file never uses does no harm in Turtle.
    const char* prefixes =
        "@prefix bufsz: <http://lv2plug.in/ns/ext/buf-size#> .\n"
        "@prefix doap:  <http://usefulinc.com/ns/doap#> .\n"
        "@prefix foaf:  <http://xmlns.com/foaf/0.1/> .\n"
        "@prefix lv2:   <http://lv2plug.in/ns/lv2core#> .\n"
        "@prefix opts:  <http://lv2plug.in/ns/ext/options#> .\n"
        "@prefix pg:    <http://lv2plug.in/ns/ext/port-groups#> .\n"
        "@prefix pprops: <http://lv2plug.in/ns/ext/port-props#> .\n"
        "@prefix rdf:   <http://www.w3.org/1999/02/22-rdf-syntax-ns#> .\n"
        "@prefix rdfs:  <http://www.w3.org/2000/01/rdf-schema#> .\n"
        "@prefix state: <http://lv2plug.in/ns/ext/state#> .\n"
        "@prefix ui:    <http://lv2plug.in/ns/extensions/ui#> .\n"
        "@prefix units: <http://lv2plug.in/ns/extensions/units#> .\n"
        "@prefix urid:  <http://lv2plug.in/ns/ext/urid#> .\n\n";

    // A decimal literal (with a point: Turtle reads "20000" as an integer, lilv as a float either way).
    std::string number (double v)
    {
        // %.7g keeps seven significant digits, so 0.123456789 is written as 0.1234568 and 10000000
        // as 1e+07.
        char text[64];
        std::snprintf (text, sizeof (text), "%.7g", v);
        std::string s (text);
        // Adds a point only when neither a point nor an exponent is present: 20000 becomes
        // "20000.0", while 0.5 and 1e+07 are left as they are, since both already read as decimals
        // or doubles.
        if (s.find_first_of (".e") == std::string::npos)
            s += ".0";
        return s;
    }

    // Wraps the text in angle brackets as it stands, with nothing escaped, so it must already be a
    // valid IRI.
    std::string uri (const char* u) { return std::string ("<") + u + ">"; }

    // Each group IRI is used twice in dsp.ttl: once where the group is defined, and once in the
    // pg:group line of each audio port.
    const std::string inGroup = uri ("urn:quillforge:brimstack3:input-group");
    const std::string outGroup = uri ("urn:quillforge:brimstack3:output-group");

    // The unit a host shows beside a control, where it has one.
    const char* unitOf (const char* id)
    {
        // Compares by content, since the id is a C string. Any parameter not named here gets no
        // units:unit line at all.
        const std::string s (id);
        if (s == Parameters::ID::inputTrim || s == Parameters::ID::outputTrim) return "units:db";
        if (s == Parameters::ID::lowPass || s == Parameters::ID::highPass) return "units:hz";
        if (s == Parameters::ID::dryMix) return "units:pc";
        return nullptr;
    }

    std::string port (const Lv2Ports::Port& p)
    {
        std::ostringstream t;
        const auto head = [&] (const char* kind, const char* direction, const std::string& name)
        {
            // Every line ends in " ;" because further properties follow; the caller closes the
            // port with "\t]", and Turtle accepts a trailing semicolon before that.
            t << "\t\ta " << kind << " , " << direction << " ;\n"
              << "\t\tlv2:index " << p.index << " ;\n"
              << "\t\tlv2:symbol \"" << p.symbol << "\" ;\n"
              << "\t\tlv2:name \"" << name << "\" ;\n";
        };

        switch (p.kind)
        {
            case Lv2Ports::Kind::audioIn:
            case Lv2Ports::Kind::audioOut:
            {
                const bool input = p.kind == Lv2Ports::Kind::audioIn;
                // A port is the left channel when it is channel 0 of its own direction, which is
                // index 0 for inputs and index 2 for outputs.
                const bool left = p.index == Lv2Ports::audioIn0 || p.index == Lv2Ports::audioOut0;
                head ("lv2:AudioPort", input ? "lv2:InputPort" : "lv2:OutputPort",
                      std::string (input ? "Input " : "Output ") + (left ? "Left" : "Right"));
                // The group together with the designation tells the host which channel of which
                // stereo pair the port carries.
                t << "\t\tpg:group " << (input ? inGroup : outGroup) << " ;\n"
                  << "\t\tlv2:designation " << (left ? "pg:left" : "pg:right") << " ;\n";
                break;
            }

            case Lv2Ports::Kind::parameter:
            {
                // Parameter ports follow Parameters::all in order, so port 4 maps to all[0] and
                // port 17 maps to all[13].
                const auto& spec = Parameters::all[p.index - Lv2Ports::firstParameter];
                head ("lv2:ControlPort", "lv2:InputPort", spec.name);
                t << "\t\tlv2:default " << number (spec.defaultValue) << " ;\n"
                  << "\t\tlv2:minimum " << number (spec.start) << " ;\n"
                  << "\t\tlv2:maximum " << number (spec.end) << " ;\n";
                // A switch is declared both toggled and integer, so a host can show an on/off
                // control in place of a slider over the spec's range.
                if (spec.isSwitch)
                    t << "\t\tlv2:portProperty lv2:toggled , lv2:integer ;\n";
                if (const auto* unit = unitOf (spec.id))
                    t << "\t\tunits:unit " << unit << " ;\n";
                break;
            }

            case Lv2Ports::Kind::latency:
                head ("lv2:ControlPort", "lv2:OutputPort", "Latency");
                // reportsLatency marks this output as the plug-in's latency in frames, and
                // notOnGUI keeps it off generic control panels.
                t << "\t\tlv2:designation lv2:latency ;\n"
                  << "\t\tlv2:portProperty lv2:reportsLatency , lv2:integer , pprops:notOnGUI ;\n"
                  << "\t\tlv2:minimum 0.0 ;\n"
                  << "\t\tlv2:maximum 192.0 ;\n"
                  << "\t\tunits:unit units:frame ;\n";
                break;

            case Lv2Ports::Kind::enabled:
            case Lv2Ports::Kind::freeWheeling:
            {
                // The host's own switches, which it shows in its own way.
                const bool enabled = p.kind == Lv2Ports::Kind::enabled;
                head ("lv2:ControlPort", "lv2:InputPort", enabled ? "Enabled" : "Free-wheeling");
                // enabled defaults to 1 (processing) and freeWheeling to 0, matching how a host
                // starts before it changes either one.
                t << "\t\tlv2:designation " << (enabled ? "lv2:enabled" : "lv2:freeWheeling") << " ;\n"
                  << "\t\tlv2:portProperty lv2:toggled , lv2:integer , pprops:notOnGUI ;\n"
                  << "\t\tlv2:default " << (enabled ? "1.0" : "0.0") << " ;\n\t\tlv2:minimum 0.0 ;\n\t\tlv2:maximum 1.0 ;\n";
                break;
            }
        }

        return t.str();
    }

    // Names the plug-in and its UI, both in the same binary, and points to dsp.ttl and ui.ttl. A
    // host can then find the bundle by reading only this file and load the rest when needed.
    std::string manifest()
    {
        std::ostringstream t;
        t << prefixes
          << uri (Lv2Ports::pluginUri) << "\n"
          << "\ta lv2:Plugin ;\n"
          << "\tlv2:binary <" << Lv2Ports::binaryName << "> ;\n"
          << "\trdfs:seeAlso <dsp.ttl> .\n\n"
          << uri (Lv2Ports::uiUri) << "\n"
          << "\ta ui:X11UI ;\n"
          << "\tui:binary <" << Lv2Ports::binaryName << "> ;\n"
          << "\trdfs:seeAlso <ui.ttl> .\n";
        return t.str();
    }

    std::string plugin()
    {
        std::ostringstream t;
        // Every feature listed as optional lets the plug-in start without it. The change-request
        // URI is also given a type here, and the output group's pg:source links it back to the
        // input group.
        t << prefixes
          << "# Lets Carla, Qtractor and mod-host be asked to move a control that the plug-in changed itself.\n"
          << "<http://kx.studio/ns/lv2ext/control-input-port-change-request>\n\ta lv2:Feature .\n\n"
          << inGroup << "\n\ta pg:StereoGroup , pg:InputGroup ;\n\tlv2:symbol \"input\" ;\n\trdfs:label \"Input\" .\n\n"
          << outGroup << "\n\ta pg:StereoGroup , pg:OutputGroup ;\n\tlv2:symbol \"output\" ;\n\trdfs:label \"Output\" ;\n"
          << "\tpg:source " << inGroup << " .\n\n"
          << uri (Lv2Ports::pluginUri) << "\n"
          << "\ta lv2:Plugin , lv2:DistortionPlugin , doap:Project ;\n"
          << "\tdoap:name \"Brimstack3\" ;\n"
          << "\trdfs:comment \"Tube saturation and drive: a recurrent network modelling a tube stage\" ;\n"
          << "\tdoap:license <http://usefulinc.com/doap/licenses/gpl> ;\n"
          << "\tdoap:release [\n\t\ta doap:Version ;\n\t\tdoap:revision \"" << version << "\"\n\t] ;\n"
          << "\tdoap:maintainer [\n"
          << "\t\ta foaf:Person ;\n"
          << "\t\tfoaf:name \"Quill Forge\" ;\n"
          << "\t\tfoaf:homepage <https://quillforge.example> ;\n"
          << "\t\tfoaf:mbox <mailto:support@quillforge.example>\n"
          << "\t] ;\n"
          << "\tlv2:minorVersion 0 ;\n"
          << "\tlv2:microVersion 0 ;\n"
          << "\tlv2:optionalFeature lv2:hardRTCapable , urid:map , opts:options , bufsz:boundedBlockLength ,\n"
          << "\t\t<http://kx.studio/ns/lv2ext/control-input-port-change-request> ;\n"
          << "\tlv2:extensionData state:interface ;\n"
          << "\tui:ui " << uri (Lv2Ports::uiUri) << " ;\n"
          << "\tlv2:port ";

        // Ports are written in table order, separated by " , ", so each lv2:index in the file
        // matches the index the binary uses.
        for (size_t i = 0; i < Lv2Ports::table.size(); ++i)
            t << (i == 0 ? "[\n" : " , [\n") << port (Lv2Ports::table[i]) << "\t]";

        t << " .\n";
        return t.str();
    }

    std::string userInterface()
    {
        std::ostringstream t;
        // A host that lacks the idle interface or instance-access will not load this UI. Scale
        // changes arrive only through the options interface.
        t << prefixes
          << uri (Lv2Ports::uiUri) << "\n"
          << "\ta ui:X11UI ;\n"
          << "\tlv2:requiredFeature ui:idleInterface , <http://lv2plug.in/ns/ext/instance-access> ;\n"
          << "\tlv2:optionalFeature ui:parent , ui:resize , ui:touch , urid:map , opts:options ;\n"
          << "\tlv2:extensionData ui:idleInterface , ui:resize , opts:interface ;\n"
          << "\topts:supportedOption ui:scaleFactor .\n";
        return t.str();
    }

    bool write (const std::string& folder, const char* name, const std::string& text)
    {
        // Truncates any existing file. The folder is not created here, so an open that fails
        // leaves the stream bad and makes the function return false.
        std::ofstream out (folder + "/" + name, std::ios::binary | std::ios::trunc);
        out << text;
        // False if the file could not be opened or if any write failed.
        return static_cast<bool> (out);
    }
}

int main (int argc, char** argv)
{
    // Exit status 2 means wrong usage; status 1, below, means a write failed.
    if (argc != 2)
    {
        std::fprintf (stderr, "usage: %s BUNDLE_FOLDER\n", argv[0]);
        return 2;
    }

    const std::string folder = argv[1];

    // && stops at the first file that fails, so later files are not written while earlier ones
    // stay on disk.
    if (! (write (folder, "manifest.ttl", manifest()) && write (folder, "dsp.ttl", plugin()) && write (folder, "ui.ttl", userInterface())))
    {
        std::fprintf (stderr, "cannot write the data files into %s\n", folder.c_str());
        return 1;
    }

    return 0;
}
