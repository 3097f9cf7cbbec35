/*
 * Checks the stored side of the recent sessions list, which is spread over three text values: the
 * IDs, an online flag per ID and a last-seen time per ID. Remembering an ID updates all three and
 * prunes flags and times of IDs that fell off the list, while a status change touches the flags
 * alone. Most checks compare the raw registry text, because order and spacing there show whether a
 * value was rewritten. Reads can fall back to an older product's key, but writes go to the current
 * one.
 */
#include <gtest/gtest.h>

#include <chrono>

#include "settings/recent_sessions_win.h"
#include "settings/registry_test_support.h"

using namespace kelu::config;
using namespace kelu::test;

using RecentSessionsStore = ProgramRegistryTest;

namespace {
std::int64_t now_seconds() {
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}
}  // namespace

TEST_F(RecentSessionsStore, NothingStoredReadsEmpty) {
    EXPECT_TRUE(load_recent_sessions().empty());
    EXPECT_FALSE(recent_session_online("123456789"));
    EXPECT_EQ(recent_session_last_seen("123456789"), 0);
    // Looking things up must not create the key as a side effect.
    EXPECT_FALSE(key_exists(kCurrentKey));
}

TEST_F(RecentSessionsStore, RememberKeepsFiveNewestWithStatusAndSeen) {
    // The clock is read on both sides of the calls because the store stamps the time itself; the
    // stored second must lie between the two readings.
    const std::int64_t before = now_seconds();
    // Six IDs are one more than the list keeps, so the first one has to drop out.
    for (const char* id :
         {"100000001", "100000002", "100000003", "100000004", "100000005", "100000006"}) {
        remember_recent_session(id);
    }
    const std::int64_t after = now_seconds();
    EXPECT_EQ(read_text(kCurrentKey, L"RecentSessions"),
              L"100000006,100000005,100000004,100000003,100000002");
    // The flags stand in the order they were added, oldest first, unlike the ID list, which is
    // newest first.
    EXPECT_EQ(read_text(kCurrentKey, L"RecentSessionStatus"),
              L"100000002:1,100000003:1,100000004:1,100000005:1,100000006:1");
    EXPECT_TRUE(recent_session_online("100000006"));
    EXPECT_FALSE(recent_session_online("100000001"));  // dropped out with its entries
    EXPECT_EQ(recent_session_last_seen("100000001"), 0);
    const std::int64_t seen = recent_session_last_seen("100000004");
    EXPECT_GE(seen, before);
    EXPECT_LE(seen, after);

    // An ID already in the list moves to the front instead of appearing twice, so nothing drops
    // out.
    remember_recent_session("100000004");
    EXPECT_EQ(load_recent_sessions(),
              (std::vector<std::string>{"100000004", "100000006", "100000005", "100000003",
                                        "100000002"}));
}

TEST_F(RecentSessionsStore, StatusChanges) {
    remember_recent_session("100000001");
    set_recent_session_status("100000001", false);
    EXPECT_FALSE(recent_session_online("100000001"));
    EXPECT_EQ(read_text(kCurrentKey, L"RecentSessionStatus"), L"100000001:0");

    // An ID no longer in the list comes back in the status list only.
    set_recent_session_status("100000009", true);
    EXPECT_TRUE(recent_session_online("100000009"));
    EXPECT_EQ(read_text(kCurrentKey, L"RecentSessions"), L"100000001");
    // Dereferencing is fine here because the first remember has already written the seen value.
    EXPECT_EQ(read_text(kCurrentKey, L"RecentSessionSeen")->find(L"100000009"), std::wstring::npos);
    // The next remember drops it again.
    remember_recent_session("100000002");
    EXPECT_FALSE(recent_session_online("100000009"));

    // Setting the flag it already has does not rewrite the value.
    write_text(kCurrentKey, L"RecentSessionStatus", L" 100000002 : 1 ");
    // The odd spaces are the evidence: a rewrite would format the entry as "100000002:1".
    set_recent_session_status("100000002", true);
    EXPECT_EQ(read_text(kCurrentKey, L"RecentSessionStatus"), L" 100000002 : 1 ");
    // An unusable ID must leave the stored text alone too.
    set_recent_session_status("bad", true);
    EXPECT_EQ(read_text(kCurrentKey, L"RecentSessionStatus"), L" 100000002 : 1 ");
}

TEST_F(RecentSessionsStore, LookupsMatchTheIdTextExactly) {
    write_text(kCurrentKey, L"RecentSessions", L"123 456 789");
    write_text(kCurrentKey, L"RecentSessionStatus", L"123 456 789:1");
    // The first four entries fail as zero, negative, not a number and too large for 64 bits, so
    // the lookup goes on to the fifth and finds 42.
    write_text(kCurrentKey, L"RecentSessionSeen",
               L"123456789:0,123456789:-4,123456789:x,123456789:99999999999999999999,123456789:42");
    EXPECT_EQ(load_recent_sessions(), std::vector<std::string>{"123 456 789"});
    // The list keeps the inner spaces of an ID, but parsing the flags strips them, so the flag is
    // found under the digits alone.
    EXPECT_FALSE(recent_session_online("123 456 789"));
    EXPECT_TRUE(recent_session_online("123456789"));
    EXPECT_EQ(recent_session_last_seen("123456789"), 42);
    // The start of a stored ID is not a match.
    EXPECT_EQ(recent_session_last_seen("12345"), 0);
}

TEST_F(RecentSessionsStore, ReadsAnOlderKeyWritesTheCurrentOne) {
    write_text(kKeluReachKey, L"RecentSessions", L"100000007");
    write_text(kKeluReachKey, L"RecentSessionStatus", L"100000007:1");
    EXPECT_EQ(load_recent_sessions(), std::vector<std::string>{"100000007"});
    EXPECT_TRUE(recent_session_online("100000007"));
    // The older list is the starting point for the new one, so 100000007 is carried into the
    // current key while the old key stays as it was.
    remember_recent_session("100000008");
    EXPECT_EQ(read_text(kCurrentKey, L"RecentSessions"), L"100000008,100000007");
    EXPECT_EQ(read_text(kKeluReachKey, L"RecentSessions"), L"100000007");
}
