/*
 * Hosts the plug-in inside the test process. Instance reads the descriptor, builds a
 * null-terminated feature list from a HostSetup (URID map, max-block option, change-request
 * callback), instantiates at the given rate, sets up audio and control storage and connects every
 * port. UridMap, ChangeRequests and StateStore are host callbacks whose handle points back at the
 * object itself, so each must keep its address while the plug-in can call it. Tests call activate
 * before run. save and restore move state through a StateStore, and the destructor deactivates if
 * needed before cleanup.
 */
#pragma once

// A small LV2 host in the test process: it drives the plug-in through its descriptor exactly as a
// host drives the bundle's binary, with only the features a test asks for.
#include "lv2/Lv2Plugin.h"

#include <lv2/atom/atom.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/options/options.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace lv2test
{
    struct UridMap
    {
        std::map<std::string, LV2_URID> ids;
        LV2_URID_Map feature { this, [] (LV2_URID_Map_Handle h, const char* uri)
        {
            auto& ids = static_cast<UridMap*> (h)->ids;
            // The new id is the map's size before insertion plus one, so ids start at 1 and never
            // reuse 0. emplace keeps an existing entry, so mapping "a", "b", "a" gives 1, 2, 1.
            return ids.emplace (uri, (LV2_URID) ids.size() + 1).first->second;
        } };

        // Goes through the same callback the plug-in uses, so a test's ids match the plug-in's for
        // the same URI.
        LV2_URID operator() (const char* uri) { return feature.map (this, uri); }
    };

    // The change requests a host received, in order.
    struct ChangeRequests
    {
        std::vector<std::pair<uint32_t, float>> received;
        ChangeRequests() { received.reserve (256); }

        Lv2ChangeRequest::Feature feature { this, [] (void* h, uint32_t port, float value)
        {
            static_cast<ChangeRequests*> (h)->received.emplace_back (port, value);
            return 0;
        } };
    };

    // The key/value store of the state interface.
    struct StateStore
    {
        struct Entry
        {
            std::string bytes;
            uint32_t type;
            bool operator== (const Entry& o) const { return bytes == o.bytes && type == o.type; }
        };
        std::map<uint32_t, Entry> entries;

        static LV2_State_Status store (LV2_State_Handle h, uint32_t key, const void* value, size_t size, uint32_t type, uint32_t)
        {
            // A repeated key overwrites the earlier entry. The bytes are copied, so the plug-in's
            // buffer need not outlive the call.
            static_cast<StateStore*> (h)->entries[key] = { std::string (static_cast<const char*> (value), size), type };
            return LV2_STATE_SUCCESS;
        }

        static const void* retrieve (LV2_State_Handle h, uint32_t key, size_t* size, uint32_t* type, uint32_t* flags)
        {
            auto& entries = static_cast<StateStore*> (h)->entries;
            const auto found = entries.find (key);
            // An unknown key leaves size, type and flags unwritten.
            if (found == entries.end())
                return nullptr;
            *size = found->second.bytes.size();
            *type = found->second.type;
            *flags = LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE;
            // The pointer stays valid only until that entry is stored again or the store is
            // destroyed.
            return found->second.bytes.data();
        }
    };

    struct HostSetup
    {
        bool map = true;
        int maxBlock = 0;            // 0: no options feature
        bool changeRequests = false;
    };

    // One instance with its own port storage: audio buffers of `capacity` frames per channel,
    // every control at its published default, all ports connected unless a test disconnects them.
    class Instance
    {
    public:
        explicit Instance (double rate = 48000.0, HostSetup setupIn = {}, int capacity = 16384)
            : setup (setupIn)
        {
            const auto* d = Lv2Plugin::descriptor();
            descriptor = d;

            if (setup.maxBlock > 0)
            {
                maxBlock = setup.maxBlock;
                // The option's value points at this object's own maxBlock. The second entry is the
                // all-zero terminator that ends the list.
                options = { { LV2_OPTIONS_INSTANCE, 0, urids (LV2_BUF_SIZE__maxBlockLength), sizeof (int32_t), urids (LV2_ATOM__Int), &maxBlock },
                            { LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr } };
                // The feature's data points into `options`, which is not changed afterwards, so
                // the pointer stays valid.
                featureStorage.push_back ({ LV2_OPTIONS__options, options.data() });
            }
            if (setup.map)
                featureStorage.push_back ({ LV2_URID__map, &urids.feature });
            if (setup.changeRequests)
                featureStorage.push_back ({ Lv2ChangeRequest::uri, &requests.feature });

            // Pointers are taken only after featureStorage is complete, because a later push_back
            // could reallocate and leave them dangling.
            for (auto& f : featureStorage)
                features.push_back (&f);
            features.push_back (nullptr);

            // If instantiation fails, handle stays null and no port is connected.
            handle = d->instantiate (d, rate, "/nonexistent/bundle/", features.data());

            for (auto& ch : in)  ch.assign ((size_t) capacity, 0.0f);
            for (auto& ch : out) ch.assign ((size_t) capacity, 0.0f);

            for (const auto& p : Lv2Ports::table)
            {
                switch (p.kind)
                {
                    // Parameter ports take their default from Parameters::all, counted from
                    // firstParameter. Enabled ports start on at 1.0, and every other control
                    // starts at 0.
                    case Lv2Ports::Kind::parameter:    controls[p.index] = Parameters::all[p.index - Lv2Ports::firstParameter].defaultValue; break;
                    case Lv2Ports::Kind::enabled:      controls[p.index] = 1.0f; break;
                    default:                           controls[p.index] = 0.0f; break;
                }
            }

            if (handle != nullptr)
            {
                for (const auto& p : Lv2Ports::table)
                    connect (p.index);
            }
        }

        ~Instance()
        {
            if (handle != nullptr)
            {
                if (active)
                    descriptor->deactivate (handle);
                descriptor->cleanup (handle);
            }
        }

        void connect (uint32_t port)
        {
            void* where = nullptr;
            // Each audio port's channel is its offset from the first port of its direction, so
            // audioIn1 maps to in[1]. Any other port points at its slot in controls.
            if (port == Lv2Ports::audioIn0 || port == Lv2Ports::audioIn1) where = in[port - Lv2Ports::audioIn0].data();
            else if (port == Lv2Ports::audioOut0 || port == Lv2Ports::audioOut1) where = out[port - Lv2Ports::audioOut0].data();
            else where = &controls[port];
            descriptor->connect_port (handle, port, where);
        }

        // Lets a test attach its own buffer, or nullptr, in place of the instance's storage.
        void connect (uint32_t port, void* where) { descriptor->connect_port (handle, port, where); }

        void activate() { descriptor->activate (handle); active = true; }
        void deactivate() { descriptor->deactivate (handle); active = false; }
        void run (uint32_t frames) { descriptor->run (handle, frames); }

        // Searches the port table linearly and returns a reference into the connected storage, so
        // a write is what the plug-in reads on the next run. An unknown symbol throws.
        float& control (const char* symbol)
        {
            for (const auto& p : Lv2Ports::table)
                if (std::string (p.symbol) == symbol)
                    return controls[p.index];
            throw std::runtime_error (std::string ("no port ") + symbol);
        }

        // Valid only when instantiation succeeded, since it dereferences the handle as an
        // Lv2Plugin.
        Lv2Plugin& plugin() { return *static_cast<Lv2Plugin*> (handle); }

        const LV2_State_Interface* state() const
        {
            return static_cast<const LV2_State_Interface*> (descriptor->extension_data (LV2_STATE__interface));
        }

        // Passes flags 0 and no features. It assumes the descriptor offers the state interface,
        // since state() is not checked for null.
        LV2_State_Status save (StateStore& store)    { return state()->save (handle, StateStore::store, &store, 0, nullptr); }
        LV2_State_Status restore (StateStore& store) { return state()->restore (handle, StateStore::retrieve, &store, 0, nullptr); }

        HostSetup setup;
        const LV2_Descriptor* descriptor = nullptr;
        LV2_Handle handle = nullptr;
        UridMap urids;
        ChangeRequests requests;
        std::vector<float> in[2], out[2];
        float controls[Lv2Ports::count] {};
        bool active = false;

    private:
        // Kept as a member because the max-block option holds its address for the plug-in to read.
        int32_t maxBlock = 0;
        std::vector<LV2_Options_Option> options;
        std::vector<LV2_Feature> featureStorage;
        std::vector<const LV2_Feature*> features;
    };
}
