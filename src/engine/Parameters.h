/*
 * Declares the plug-in's parameters once and derives from that table the host layout, a lookup by
 * ID and a setter by plain value. Each Spec row holds an ID, a display name, whether it is a
 * switch, and a range with step and default. createLayout turns switches into bool parameters and
 * every other row into a float parameter with that range, in table order. find searches the table
 * itself, while setPlainValue goes through the state's registered parameter objects.
 */
#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>

// The one place that declares the plug-in's fourteen parameters. The processor's layout, the
// renderer's "--set ID=VALUE", the factory presets and the tests all read this table.
namespace Parameters
{
    namespace ID
    {
        // find and setPlainValue compare these strings exactly as written, case included, so a
        // parameter is reached only by its spelling here.
        inline constexpr const char* drive      = "driveKnob";
        inline constexpr const char* output     = "outputKnob";
        inline constexpr const char* inputTrim  = "intrimKnob";
        inline constexpr const char* outputTrim = "outtrimKnob";
        inline constexpr const char* dryMix     = "drymixKnob";
        inline constexpr const char* lowPass    = "lpKnob";
        inline constexpr const char* highPass   = "hpKnob";
        inline constexpr const char* overDrive  = "overDriveButton";
        inline constexpr const char* typeT      = "typeTbutton";
        inline constexpr const char* typeP1     = "typeP1button";
        inline constexpr const char* typeP2     = "typeP2button";
        inline constexpr const char* link       = "linkOnOfFButton";
        inline constexpr const char* ultra      = "ultraButton";
        inline constexpr const char* power      = "powerButton";
    }

    // For a switch row only id, name and defaultValue are read by createLayout; start, end and
    // interval are 0, 1 and 1 in every such row.
    struct Spec
    {
        const char* id;
        const char* name;
        bool isSwitch;
        // start, end and interval form the float parameter's NormalisableRange; Drive, for
        // example, runs from 0 to 0.7889 in steps of 0.0001 and starts at 0.2344.
        float start, end, interval, defaultValue;
    };

    // In the order the host sees them.
    inline constexpr std::array<Spec, 14> all {{
        { ID::drive,      "Drive",        false, 0.0f,     0.7889f,  0.0001f, 0.2344f },
        { ID::output,     "Output Knob",  false, 0.0f,     0.7889f,  0.0001f, 0.5545f },
        { ID::inputTrim,  "Input Adj",    false, -12.0f,   12.0f,    0.1f,    0.0f },
        { ID::outputTrim, "Output Adj",   false, -12.0f,   12.0f,    0.1f,    0.0f },
        { ID::dryMix,     "Dry Mix",      false, 0.0f,     100.0f,   0.001f,  100.0f },
        { ID::lowPass,    "Low Pass",     false, 8000.0f,  20000.0f, 0.1f,    20000.0f },
        { ID::highPass,   "High Pass",    false, 20.0f,    200.0f,   0.1f,    20.0f },
        { ID::overDrive,  "OverDrive",    true,  0.0f,     1.0f,     1.0f,    1.0f },
        { ID::typeT,      "TypeT",        true,  0.0f,     1.0f,     1.0f,    1.0f },
        { ID::typeP1,     "TypeP1",       true,  0.0f,     1.0f,     1.0f,    0.0f },
        { ID::typeP2,     "TypeP2",       true,  0.0f,     1.0f,     1.0f,    0.0f },
        { ID::link,       "Link",         true,  0.0f,     1.0f,     1.0f,    1.0f },
        { ID::ultra,      "Ultra Mode",   true,  0.0f,     1.0f,     1.0f,    0.0f },
        { ID::power,      "Power Switch", true,  0.0f,     1.0f,     1.0f,    0.0f },
    }};

    // The entry for an ID, or nullptr.
    inline const Spec* find (const juce::String& id) noexcept
    {
        // A linear search over the fourteen rows; the IDs in the table are distinct, so at most
        // one row matches.
        for (auto& p : all)
            if (id == p.id)
                return &p;
        return nullptr;
    }

    // Sets a parameter by its plain value, in its own units, as a host would: listeners and the
    // host hear of it. False for an unknown ID.
    inline bool setPlainValue (juce::AudioProcessorValueTreeState& state, const juce::String& id, float value)
    {
        // Null for any ID the layout did not register.
        auto* parameter = state.getParameter (id);
        if (parameter == nullptr)
            return false;
        // convertTo0to1 maps the plain value through the parameter's own range; 6 on Input Adj's
        // -12 to 12 range becomes 0.75.
        parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
        return true;
    }

    // Builds one parameter object per table row, so the host lists them in the order of `all`.
    inline juce::AudioProcessorValueTreeState::ParameterLayout createLayout()
    {
        juce::AudioProcessorValueTreeState::ParameterLayout layout;

        for (auto& p : all)
        {
            // The unit label is the ID itself, as hosts have always seen it.
            const auto attributes = [&p] (auto a) { return a.withLabel (p.id).withCategory (juce::AudioProcessorParameter::genericParameter); };

            // A switch starts on when its default is above 0.5: OverDrive, TypeT and Link start
            // on, the other switches off. The ParameterID version hint is 0 for every parameter.
            if (p.isSwitch)
                layout.add (std::make_unique<juce::AudioParameterBool> (juce::ParameterID { p.id, 0 }, p.name, p.defaultValue > 0.5f,
                                                                        attributes (juce::AudioParameterBoolAttributes())));
            else
                layout.add (std::make_unique<juce::AudioParameterFloat> (juce::ParameterID { p.id, 0 }, p.name,
                                                                         juce::NormalisableRange<float> (p.start, p.end, p.interval),
                                                                         p.defaultValue,
                                                                         attributes (juce::AudioParameterFloatAttributes())));
        }

        return layout;
    }
}
