/* Memory exhausted inside DoMRPRecognize: the program's own operator new,
 * which the dlopened reader allocates through, fails one chosen allocation of
 * the call; the call answers -3 with the vector empty and the rotation
 * unwritten, and nothing escapes or leaks (the sanitizer checks the leaks). */
#include <gtest/gtest.h>

#include <cstdlib>
#include <new>

#include "mrz_test_util.h"

namespace {
long g_countdown = -1;  // allocations left before the failing one; -1: none fails
long g_made = 0;        // allocations made while counting
bool g_counting = false;
}  // namespace

void* operator new(size_t n) {
    if (g_counting) {
        ++g_made;
        if (g_countdown == 0) {
            g_countdown = -1;
            throw std::bad_alloc();
        }
        if (g_countdown > 0) --g_countdown;
    }
    void* p = std::malloc(n ? n : 1);
    if (!p) throw std::bad_alloc();
    return p;
}
[[gnu::noinline]] static void release(void* p) { std::free(p); }
void operator delete(void* p) noexcept { release(p); }
void operator delete(void* p, size_t) noexcept { release(p); }

using namespace mrztest;

namespace {

struct Call {
    int32_t code;
    size_t records;
    int32_t rotation;
};

// One call with the allocation numbered failAt (from 0) failing, or none when -1.
Call callFailing(const Page& page, long failAt) {
    PLANE_IMAGE img{page.grey.data(), page.grey.data(), page.grey.data(), page.width, page.height, -1};
    std::vector<MRZ_CHAR> chars(2);
    chars.reserve(200);  // the call itself needs no allocation of the caller's
    int32_t rotation = 77;
    g_made = 0;
    g_countdown = failAt;
    g_counting = true;
    const int32_t code = reader()(&img, &chars, &rotation);
    g_counting = false;
    g_countdown = -1;
    return {code, chars.size(), rotation};
}

}  // namespace

TEST(MrzMemory, AnExhaustedAllocationAnywhereInTheCallGivesMinusThree) {
    std::mt19937 rng(31);
    Zone z;
    z.layout = Layout::TD3;
    z.lines = {"P<UTOERIKSSON<<ANNA<MARIA<<<<<<<<<<<<<<<<<<<", "L898902C36UTO7408122F1204159ZE184226B<<<<<10"};
    // Upright: one attempt; turned: both attempts.
    for (bool turned : {false, true}) {
        const Page page = makePage(z, 200, turned, Fault::Clean, rng);
        reader();  // loaded before counting
        const Call whole = callFailing(page, -1);
        ASSERT_EQ(whole.code, 0);
        ASSERT_EQ(whole.records, 88u);
        const long made = g_made;
        ASSERT_GT(made, 10);
        // The first allocations (context, templates, planes), then a spread over the rest, and the last.
        std::vector<long> points = {0, 1, 2, 3, 4, 5, made - 1};
        for (long k = 1; k < 40; ++k) points.push_back(made * k / 40);
        for (long at : points) {
            const Call c = callFailing(page, at);
            EXPECT_EQ(c.code, -3) << "allocation " << at << " of " << made << (turned ? " turned" : "");
            // Failing in the context's creation writes nothing; later the vector is empty.
            if (at == 0) {
                EXPECT_EQ(c.records, 2u);
            } else if (at == made - 1) {
                EXPECT_EQ(c.records, 0u);
            } else {
                EXPECT_TRUE(c.records == 2u || c.records == 0u) << "allocation " << at << ": " << c.records;
            }
            EXPECT_EQ(c.rotation, 77) << "allocation " << at;
        }
        // Nothing of a failed call lingers: the next call reads the page again.
        const Call again = callFailing(page, -1);
        EXPECT_EQ(again.code, 0);
        EXPECT_EQ(again.records, 88u);
    }
}
