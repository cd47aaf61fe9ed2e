// A minimal LV2 host around the built bundle (plain C++, LV2 headers only): what the plug-in tells
// the host about its parameter values on its output port. JUCE's LV2 wrapper publishes the
// parameters as patch properties and never answers patch:Get, so patch:Set on the output is the
// host's only source of the values: after instantiation and after a state restore it must name all
// fourteen with their true values.
#include <gtest/gtest.h>

#include <lv2/atom/atom.h>
#include <lv2/atom/forge.h>
#include <lv2/atom/util.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/core/lv2.h>
#include <lv2/options/options.h>
#include <lv2/patch/patch.h>
#include <lv2/state/state.h>
#include <lv2/urid/urid.h>

#include <dlfcn.h>

#include <algorithm>
#include <array>
#include <cmath>

#include <fstream>
#include <map>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace
{
    const std::string bundle = BRIMSTACK3_LV2_BUNDLE;
    // Used both as the maxBlockLength option and as the length of every run, so the plug-in never
    // sees a block longer than it was promised.
    constexpr uint32_t blockSize = 512;
    // Port indices of the bundle (dsp.ttl): audio in 0-1, out 2-3, atom in 4, out 5, latency 6,
    // free-wheeling 7, enabled 8.
    enum Port : uint32_t { audioIn = 0, audioOut = 2, atomIn = 4, atomOut = 5, latency = 6, freeWheel = 7, enabled = 8 };

    // Issues URID i + 1 for the i-th distinct URI, found by a linear search, so 0 is never a valid
    // URID.
    struct UridMap
    {
        std::vector<std::string> uris;

        static LV2_URID map (LV2_URID_Map_Handle handle, const char* uri)
        {
            auto& uris = static_cast<UridMap*> (handle)->uris;
            for (size_t i = 0; i < uris.size(); ++i)
                if (uris[i] == uri)
                    return (LV2_URID) i + 1;
            uris.emplace_back (uri);
            return (LV2_URID) uris.size();
        }

        static const char* unmap (LV2_URID_Unmap_Handle handle, LV2_URID urid)
        {
            auto& uris = static_cast<UridMap*> (handle)->uris;
            // URID 0 or one never issued unmaps to null.
            return urid >= 1 && urid <= uris.size() ? uris[urid - 1].c_str() : nullptr;
        }

        LV2_URID operator() (const std::string& uri) { return map (this, uri.c_str()); }
    };

    // What a state save handed to the host: the wrapper stores one string property.
    struct SavedState
    {
        LV2_URID key = 0, type = 0;
        std::string value;

        static LV2_State_Status store (LV2_State_Handle handle, uint32_t key, const void* value, size_t size, uint32_t type, uint32_t)
        {
            auto& s = *static_cast<SavedState*> (handle);
            s.key = key;
            s.type = type;
            s.value.assign (static_cast<const char*> (value), size);
            return LV2_STATE_SUCCESS;
        }

        // Answers only the key that was stored; any other key gets null. The returned pointer
        // stays valid as long as this object and its string are left unchanged.
        static const void* retrieve (LV2_State_Handle handle, uint32_t key, size_t* size, uint32_t* type, uint32_t* flags)
        {
            auto& s = *static_cast<SavedState*> (handle);
            if (key != s.key)
                return nullptr;
            *size = s.value.size();
            *type = s.type;
            *flags = LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE;
            return s.value.data();
        }
    };

    // Loads the bundle, takes descriptor 0 and builds the feature list: urid:map, urid:unmap, the
    // options, and boundedBlockLength, which promises blocks no longer than maxBlockLength. The
    // features point into this object's members, so a Lv2Host must not be copied or moved.
    class Lv2Host
    {
    public:
        Lv2Host()
        {
            library = dlopen ((bundle + "/libBrimstack3.so").c_str(), RTLD_NOW | RTLD_LOCAL);
            // If loading fails, descriptor stays null and the test stops at its first assert.
            if (library == nullptr)
                return;
            if (auto entry = reinterpret_cast<LV2_Descriptor_Function> (dlsym (library, "lv2_descriptor")))
                descriptor = entry (0);

            const auto intType = urids (LV2_ATOM__Int);
            // Both options are atom:Int values pointing at the members below, and the list ends
            // with an all-zero entry.
            options[0] = { LV2_OPTIONS_INSTANCE, 0, urids (LV2_BUF_SIZE__maxBlockLength), sizeof (int32_t), intType, &maxBlock };
            options[1] = { LV2_OPTIONS_INSTANCE, 0, urids (LV2_BUF_SIZE__sequenceSize), sizeof (int32_t), intType, &sequenceSize };
            options[2] = { LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr };
        }

        // The library stays loaded: JUCE's message thread outlives the instances.
        UridMap urids;
        const LV2_Descriptor* descriptor = nullptr;

        const LV2_Feature* const* features() { return featureList; }

    private:
        void* library = nullptr;
        int32_t maxBlock = (int32_t) blockSize, sequenceSize = 65536;
        LV2_URID_Map map { &urids, UridMap::map };
        LV2_URID_Unmap unmap { &urids, UridMap::unmap };
        LV2_Options_Option options[3] {};
        LV2_Feature mapFeature { LV2_URID__map, &map }, unmapFeature { LV2_URID__unmap, &unmap },
                    optionsFeature { LV2_OPTIONS__options, options }, boundedFeature { LV2_BUF_SIZE__boundedBlockLength, nullptr };
        const LV2_Feature* featureList[5] { &mapFeature, &unmapFeature, &optionsFeature, &boundedFeature, nullptr };
    };

    // One plug-in instance with its own port buffers, built on a shared Lv2Host. The instance is
    // activated on construction and deactivated and cleaned up on destruction; if instantiate
    // fails, the buffers are left unconnected and valid() is false.
    class Instance
    {
    public:
        explicit Instance (Lv2Host& h) : host (h)
        {
            // LV2 bundle paths end with a slash.
            handle = host.descriptor->instantiate (host.descriptor, 48000.0, (bundle + "/").c_str(), host.features());
            if (handle == nullptr)
                return;
            for (uint32_t c = 0; c < 2; ++c)
            {
                host.descriptor->connect_port (handle, audioIn + c, in[c].data());
                host.descriptor->connect_port (handle, audioOut + c, out[c].data());
            }
            host.descriptor->connect_port (handle, atomIn, eventsIn.data());
            host.descriptor->connect_port (handle, atomOut, eventsOut.data());
            host.descriptor->connect_port (handle, latency, &latencyValue);
            host.descriptor->connect_port (handle, freeWheel, &freeWheelValue);
            host.descriptor->connect_port (handle, enabled, &enabledValue);
            if (host.descriptor->activate != nullptr)
                host.descriptor->activate (handle);
        }

        ~Instance()
        {
            if (handle == nullptr)
                return;
            if (host.descriptor->deactivate != nullptr)
                host.descriptor->deactivate (handle);
            host.descriptor->cleanup (handle);
        }

        bool valid() const { return handle != nullptr; }

        // One block of silence, sending `set` as patch:Set first; returns the values the plug-in
        // announced on its output port, by parameter ID.
        std::map<std::string, float> run (const std::map<std::string, float>& set = {})
        {
            LV2_URID_Map map { &host.urids, UridMap::map };
            LV2_Atom_Forge forge;
            lv2_atom_forge_init (&forge, &map);
            lv2_atom_forge_set_buffer (&forge, eventsIn.data(), eventsIn.size());
            LV2_Atom_Forge_Frame sequence;
            lv2_atom_forge_sequence_head (&forge, &sequence, 0);
            for (const auto& [id, value] : set)
            {
                lv2_atom_forge_frame_time (&forge, 0);
                LV2_Atom_Forge_Frame object;
                lv2_atom_forge_object (&forge, &object, 0, host.urids (LV2_PATCH__Set));
                lv2_atom_forge_key (&forge, host.urids (LV2_PATCH__property));
                // The property URID is the prefix plus the parameter ID, the same form the plug-in
                // publishes.
                lv2_atom_forge_urid (&forge, host.urids (prefix + id));
                lv2_atom_forge_key (&forge, host.urids (LV2_PATCH__value));
                lv2_atom_forge_float (&forge, value);
                lv2_atom_forge_pop (&forge, &object);
            }
            lv2_atom_forge_pop (&forge, &sequence);

            auto* output = reinterpret_cast<LV2_Atom_Sequence*> (eventsOut.data());
            // Before run, the output port holds an atom:Chunk whose size is the buffer's free
            // capacity; the plug-in overwrites it with the sequence it writes.
            output->atom.size = (uint32_t) (eventsOut.size() - sizeof (LV2_Atom));
            output->atom.type = host.urids (LV2_ATOM__Chunk);

            host.descriptor->run (handle, blockSize);

            std::map<std::string, float> announced;
            LV2_ATOM_SEQUENCE_FOREACH (output, event)
            {
                if (event->body.type != host.urids (LV2_ATOM__Object))
                    continue;
                const auto* object = reinterpret_cast<const LV2_Atom_Object*> (&event->body);
                // Only patch:Set objects with a property and a float value are counted; other
                // events are skipped.
                if (object->body.otype != host.urids (LV2_PATCH__Set))
                    continue;
                const LV2_Atom* property = nullptr;
                const LV2_Atom* value = nullptr;
                lv2_atom_object_get (object, host.urids (LV2_PATCH__property), &property, host.urids (LV2_PATCH__value), &value, 0);
                if (property == nullptr || value == nullptr || value->type != host.urids (LV2_ATOM__Float))
                    continue;
                const std::string uri = UridMap::unmap (&host.urids, reinterpret_cast<const LV2_Atom_URID*> (property)->body);
                // The ID is whatever follows the last ':' in the URI; a parameter announced twice
                // keeps its later value.
                announced[uri.substr (uri.rfind (':') + 1)] = reinterpret_cast<const LV2_Atom_Float*> (value)->body;
            }
            return announced;
        }

        const LV2_State_Interface* state() const
        {
            return static_cast<const LV2_State_Interface*> (host.descriptor->extension_data (LV2_STATE__interface));
        }

        LV2_Handle handle = nullptr;

    private:
        const std::string prefix = "urn:quillforge:brimstack3:";
        Lv2Host& host;
        std::array<std::vector<float>, 2> in { std::vector<float> (blockSize), std::vector<float> (blockSize) };
        std::array<std::vector<float>, 2> out { std::vector<float> (blockSize), std::vector<float> (blockSize) };
        // 65536 bytes each, matching the sequenceSize option.
        std::vector<uint8_t> eventsIn = std::vector<uint8_t> (65536), eventsOut = std::vector<uint8_t> (65536);
        float latencyValue = 0.0f, freeWheelValue = 0.0f, enabledValue = 1.0f;
    };

    // The defaults the bundle declares (lv2:default of each plug:ID in dsp.ttl).
    std::map<std::string, float> declaredDefaults()
    {
        std::ifstream file (bundle + "/dsp.ttl");
        std::stringstream text;
        text << file.rdbuf();
        const auto ttl = text.str();
        std::map<std::string, float> result;
        // Captures an ID declared as an lv2:Parameter and the first lv2:default after it, with no
        // '.' in between. For example, "plug:gain a lv2:Parameter ; … lv2:default 0.5" gives gain
        // = 0.5.
        const std::regex entry (R"(plug:(\w+)\s+a lv2:Parameter ;[^.]*?lv2:default ([-0-9.e]+))");
        for (auto it = std::sregex_iterator (ttl.begin(), ttl.end(), entry); it != std::sregex_iterator(); ++it)
            result[(*it)[1]] = std::stof ((*it)[2]);
        // An unreadable file gives an empty map, which fails the size check in expectValues.
        return result;
    }

    void expectValues (const std::map<std::string, float>& announced, const std::map<std::string, float>& expected, const char* when)
    {
        ASSERT_EQ (expected.size(), 14u) << "the bundle should declare fourteen parameters";
        for (const auto& [id, value] : expected)
        {
            ASSERT_EQ (announced.count (id), 1u) << id << " not announced " << when;
            // The tolerance is 1e-4 relative above magnitude 1 and absolute below: 3.0 allows
            // 3e-4, and 0.5 allows 1e-4.
            EXPECT_NEAR (announced.at (id), value, 1e-4f * std::max (1.0f, std::abs (value))) << id << " " << when;
        }
    }
}

TEST (Lv2Values, AnnouncedAfterInstantiationAndAfterARestore)
{
    Lv2Host host;
    ASSERT_NE (host.descriptor, nullptr) << "cannot load " << bundle;
    const auto defaults = declaredDefaults();

    Instance first (host);
    ASSERT_TRUE (first.valid());
    expectValues (first.run(), defaults, "after instantiation");

    // Values the host sets are not echoed back.
    const std::map<std::string, float> changes { { "driveKnob", 0.5f }, { "ultraButton", 1.0f }, { "intrimKnob", 3.0f } };
    // Both blocks have to stay silent: the one carrying the changes and the empty one after it.
    EXPECT_TRUE (first.run (changes).empty());
    EXPECT_TRUE (first.run().empty());

    SavedState saved;
    ASSERT_NE (first.state(), nullptr);
    // The host offers POD and portable flags and no features.
    ASSERT_EQ (first.state()->save (first.handle, SavedState::store, &saved, LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE, nullptr), LV2_STATE_SUCCESS);

    // A fresh instance announces its defaults; restored, it announces all fourteen restored values,
    // the unchanged ones included.
    Instance second (host);
    ASSERT_TRUE (second.valid());
    expectValues (second.run(), defaults, "after instantiation");
    ASSERT_EQ (second.state()->restore (second.handle, SavedState::retrieve, &saved, 0, nullptr), LV2_STATE_SUCCESS);
    // The expected values are the defaults, with the three changed values overlaid on them.
    auto restored = defaults;
    for (const auto& [id, value] : changes)
        restored[id] = value;
    expectValues (second.run(), restored, "after the restore");
}
