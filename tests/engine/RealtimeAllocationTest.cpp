// processBlock must not allocate: every buffer and coefficient is sized in preparation.
// The global allocation functions are replaced here and count calls made by the measuring thread.

#include "ProcessorHarness.h"
#include "../lv2/Lv2TestHost.h"

#include <gtest/gtest.h>

#include <atomic>
#include <new>

#if defined(__SANITIZE_ADDRESS__)
 #define BRIMSTACK3_COUNT_ALLOCATIONS 0 // the sanitizer owns malloc
#else
 #define BRIMSTACK3_COUNT_ALLOCATIONS 1
#endif

namespace
{
    // thread_local, so only allocations on the thread that sets this flag are counted.
    thread_local bool countingHere = false;
    // Relaxed ordering is enough, because the measuring thread both increments and reads it.
    std::atomic<long> allocations { 0 };

    inline void noteAllocation() noexcept
    {
        if (countingHere)
            allocations.fetch_add (1, std::memory_order_relaxed);
    }
}

#if BRIMSTACK3_COUNT_ALLOCATIONS
// Replaces the C allocation functions by name. Each one counts, then forwards to the
// glibc-internal __libc_ functions, so the real allocator still does the work and C-level
// allocations are seen too.
extern "C"
{
    void* __libc_malloc (size_t);
    void* __libc_calloc (size_t, size_t);
    void* __libc_realloc (void*, size_t);
    void* __libc_memalign (size_t, size_t);
    void __libc_free (void*);

    void* malloc (size_t n) { noteAllocation(); return __libc_malloc (n); }
    void* calloc (size_t n, size_t s) { noteAllocation(); return __libc_calloc (n, s); }
    void* realloc (void* p, size_t n) { noteAllocation(); return __libc_realloc (p, n); }
    void* memalign (size_t a, size_t n) { noteAllocation(); return __libc_memalign (a, n); }
    void* aligned_alloc (size_t a, size_t n) { noteAllocation(); return __libc_memalign (a, n); }
    int posix_memalign (void** out, size_t a, size_t n)
    {
        noteAllocation();
        *out = __libc_memalign (a, n);
        return *out != nullptr ? 0 : 12;
    }
    // Releases are not counted; only acquisitions are.
    void free (void* p) { __libc_free (p); }
}

namespace
{
    // Shared by the throwing operator new forms. A zero-size request gets 1 byte so each call
    // returns a distinct block, and alignment above max_align_t goes to memalign.
    void* allocate (size_t n, size_t alignment = 0)
    {
        noteAllocation();
        void* p = alignment > alignof (std::max_align_t) ? __libc_memalign (alignment, n ? n : 1) : __libc_malloc (n ? n : 1);
        // Throwing forms report failure with bad_alloc.
        if (p == nullptr)
            throw std::bad_alloc();
        return p;
    }
}

void* operator new (size_t n) { return allocate (n); }
void* operator new[] (size_t n) { return allocate (n); }
void* operator new (size_t n, std::align_val_t a) { return allocate (n, (size_t) a); }
void* operator new[] (size_t n, std::align_val_t a) { return allocate (n, (size_t) a); }
// The nothrow forms count the call too but return null on failure instead of throwing.
void* operator new (size_t n, const std::nothrow_t&) noexcept { noteAllocation(); return __libc_malloc (n ? n : 1); }
void* operator new[] (size_t n, const std::nothrow_t&) noexcept { noteAllocation(); return __libc_malloc (n ? n : 1); }
// Every delete form ends in __libc_free, because every new form took its memory from the __libc_
// allocator.
void operator delete (void* p) noexcept { __libc_free (p); }
void operator delete[] (void* p) noexcept { __libc_free (p); }
void operator delete (void* p, size_t) noexcept { __libc_free (p); }
void operator delete[] (void* p, size_t) noexcept { __libc_free (p); }
void operator delete (void* p, std::align_val_t) noexcept { __libc_free (p); }
void operator delete[] (void* p, std::align_val_t) noexcept { __libc_free (p); }
void operator delete (void* p, size_t, std::align_val_t) noexcept { __libc_free (p); }
void operator delete[] (void* p, size_t, std::align_val_t) noexcept { __libc_free (p); }
#endif

using harness::set;

TEST (Realtime, ProcessBlockNeverAllocates)
{
#if ! BRIMSTACK3_COUNT_ALLOCATIONS
    GTEST_SKIP() << "allocation counting is not available under AddressSanitizer";
#else
    // Each scenario gives a rate, a prepared block size and an optional automation step, which is
    // called with the block index before each block.
    struct Scenario { const char* what; double rate; int blockSize; std::function<void (GuipluginAudioProcessor&, int)> automate; };
    const Scenario scenarios[] {
        { "host rate 44.1 kHz",            44100.0, 512,  {} },
        { "oversampled 48 kHz",            48000.0, 256,  {} },
        { "Ultra at 44.1 kHz",             44100.0, 1024, [] (auto& p, int) { set (p, "ultraButton", 1.0f); } },
        { "96 kHz, odd block",             96000.0, 333,  {} },
        { "bypass",                        48000.0, 512,  [] (auto& p, int k) { set (p, "powerButton", k % 50 < 25 ? 1.0f : 0.0f); } },
        { "knobs moving",                  48000.0, 128,  [] (auto& p, int k)
            {
                // Each block gets new values; at k = 185, hp is 25, lp 17250, drymix 85 and drive
                // 0.185.
                set (p, "hpKnob", 20.0f + (float) (k % 180));
                set (p, "lpKnob", 8000.0f + 50.0f * (float) (k % 200));
                set (p, "drymixKnob", (float) (k % 100));
                set (p, "driveKnob", 0.001f * (float) (k % 700));
            } },
        { "model switches and Ultra",      44100.0, 512,  [] (auto& p, int k)
            {
                // Every 40 blocks the next of the three tube types is selected (k = 80 picks P2),
                // and OverDrive flips every 120 blocks.
                if (k % 40 == 0)
                {
                    const auto type = (k / 40) % 3;
                    set (p, "typeTbutton", type == 0);
                    set (p, "typeP1button", type == 1);
                    set (p, "typeP2button", type == 2);
                    set (p, "overDriveButton", (k / 120) % 2);
                }
                // Ultra toggles every 170 blocks.
                if (k % 170 == 0)
                    set (p, "ultraButton", (k / 170) % 2);
            } },
        { "oversize blocks",               48000.0, 64,   {} },
    };

    for (auto& s : scenarios)
    {
        SCOPED_TRACE (s.what);
        auto p = harness::make();
        p->prepareToPlay (s.rate, s.blockSize);

        // This scenario is prepared for 64 samples but receives 1000-sample blocks.
        const auto blockSize = juce::String (s.what) == "oversize blocks" ? 1000 : s.blockSize;
        juce::AudioBuffer<float> block (2, blockSize);
        juce::MidiBuffer midi;
        long total = 0;

        for (int k = 0; k < 2000; ++k)
        {
            // The offset keeps the sine continuous from block to block.
            harness::fillSine (block, s.rate, 220.0, 0.4f, (int64_t) k * blockSize);
            if (s.automate)
                s.automate (*p, k);

            // Counting is on only around processBlock, so the signal generation and automation
            // calls are excluded.
            allocations = 0;
            countingHere = true;
            p->processBlock (block, midi);
            countingHere = false;
            total += allocations.load();
        }

        EXPECT_EQ (total, 0);
    }
#endif
}

TEST (Realtime, Lv2RunNeverAllocates)
{
#if ! BRIMSTACK3_COUNT_ALLOCATIONS
    GTEST_SKIP() << "allocation counting is not available under AddressSanitizer";
#else
    // The LV2 host's cycle: control ports moving (switches, Ultra and bypass included), runs of odd
    // lengths, longer than the prepared size, and in place.
    lv2test::Instance x (44100.0, { true, 256, true });
    x.activate();
    // Output 0 is connected to input 0's buffer, so channel 0 runs in place.
    x.connect (Lv2Ports::audioOut0, x.in[0].data());
    long total = 0;

    for (int k = 0; k < 1500; ++k)
    {
        // Every seventh run has 1000 frames, the others 1 + (k * 37) % 256 frames, which is
        // between 1 and 256; for example, k = 3 gives 112.
        const auto frames = (uint32_t) (k % 7 == 0 ? 1000 : 1 + (k * 37) % 256);
        for (uint32_t i = 0; i < frames; ++i)
            x.in[0][i] = x.in[1][i] = 0.4f * (float) std::sin (0.03 * (double) (k * 1000 + (int) i));

        x.control ("driveKnob") = 0.001f * (float) (k % 700);
        x.control ("hpKnob") = 20.0f + (float) (k % 180);
        if (k % 60 == 0)
        {
            const auto type = (k / 60) % 3;
            x.control ("typeTbutton") = type == 0;
            x.control ("typeP1button") = type == 1;
            x.control ("typeP2button") = type == 2;
        }
        x.control ("ultraButton") = (k / 200) % 2;
        // The plugin is disabled for the first 90 runs of every 450, so bypass is part of the
        // cycle.
        x.control ("enabled") = (k / 90) % 5 != 0;

        // As above, only the run itself is measured.
        allocations = 0;
        countingHere = true;
        x.run (frames);
        countingHere = false;
        total += allocations.load();
    }

    EXPECT_EQ (total, 0);
#endif
}
