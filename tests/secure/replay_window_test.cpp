// The datagram replay window's edges: what it takes, what it refuses, and that only recorded
// counters move it.
#include <gtest/gtest.h>

#include <vector>

#include "secure/replay_window.h"

namespace kelu::secure {
namespace {

TEST(ReplayWindow, Edges) {
    struct Case {
        const char* name;
        std::vector<std::uint64_t> accepted;  // recorded in this order
        std::uint64_t probe;
        bool may;
    };
    // A counter is inside the window while it is at most 2047 below the highest one recorded:
    // after 3000, 953 may still come but 952 may not, though neither was seen. In the successor
    // row, 2053 is 5 + 2048 and only 7 below 2060, so having seen 5 must not count against it.
    const Case cases[] = {
        {"empty takes anything", {}, 12345, true},
        {"empty takes zero", {}, 0, true},
        {"same again", {0}, 0, false},
        {"next", {0}, 1, true},
        {"late but inside", {0, 5}, 3, true},
        {"late and seen", {0, 3, 5}, 3, false},
        {"oldest slot of the window", {3000}, 3000 - 2047, true},
        {"just left of the window", {3000}, 3000 - 2048, false},
        {"far left", {3000}, 0, false},
        {"a jump clears old slots", {10, 10 + 2048}, 10 + 2048 - 2047, true},
        {"after a long jump nothing old is seen", {5, 6, 7, 100000}, 100000 - 2000, true},
        {"slot reused by a newer counter", {1, 1 + 2048}, 1, false},
        {"a short slide keeps what stays", {10, 2057}, 10, false},
        {"slot of a counter that left serves its successor", {5, 2060}, 2053, true},
        {"highest stays refused", {1, 2, 3}, 3, false},
        {"top counter", {~std::uint64_t{0} - 1}, ~std::uint64_t{0}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ReplayWindow w;
        for (std::uint64_t n : c.accepted) {
            // Each setup counter must itself be acceptable when its turn comes; a failure here
            // ends the whole test, so later rows do not run.
            ASSERT_TRUE(w.may_accept(n));
            w.accept(n);
        }
        EXPECT_EQ(w.may_accept(c.probe), c.may);
    }
}

TEST(ReplayWindow, SlidingStepByStepForgetsExactlyWhatLeaves) {
    ReplayWindow w;
    // Every other counter arrives; the gaps stay open until they leave the window.
    for (std::uint64_t n = 0; n < 6000; n += 2) w.accept(n);
    // The last even number the loop recorded, so the window now spans 3951 to 5998.
    const std::uint64_t top = 5998;
    for (std::uint64_t n = top - 2047; n <= top; ++n) EXPECT_EQ(w.may_accept(n), n % 2 == 1) << n;
    EXPECT_FALSE(w.may_accept(top - 2048));
    // 3949 is odd and was never recorded, so its refusal comes from age alone.
    EXPECT_FALSE(w.may_accept(top - 2049));
}

}  // namespace
}  // namespace kelu::secure
