/*
 * Checks the parsing, formatting and list rules for recent sessions on plain values, without the
 * registry. Text is split at commas into IDs, ID and flag pairs or ID and time pairs, and the
 * formatters produce the compact form back. The list helpers then apply the limit of five and drop
 * entries whose ID is no longer listed. Parsing is lenient for the ID list but stricter for the
 * pairs, which skip a bad entry and carry on with the next.
 */
#include <gtest/gtest.h>

#include "settings/recent_sessions.h"

using namespace kelu::config;

// Spaces, tabs and line ends go from both ends of a piece and empty pieces vanish, but inner
// spaces and text such as "abc" stay.
TEST(RecentSessionsText, ListPiecesAreTrimmedNotValidated) {
    EXPECT_EQ(parse_recent_sessions(" 111222333 ,,\t444 555 666\r\n,abc,"),
              (std::vector<std::string>{"111222333", "444 555 666", "abc"}));
    // The limit of five belongs to with_recent_session, so a longer stored list is read whole.
    EXPECT_TRUE(parse_recent_sessions("").empty());
    // No limit when reading.
    EXPECT_EQ(parse_recent_sessions("1,2,3,4,5,6,7").size(), 7u);
}

TEST(RecentSessionsText, StatusEntries) {
    // Spaces inside an ID are removed, "noColon" and the short ID 12 are skipped, and a flag other
    // than 1 reads as false. The repeated 111222333 stays as a second entry, since parsing does
    // not merge duplicates.
    const auto list = parse_recent_status(
        "111222333:1, 444 555 666 :0,777888999: 1 ,noColon,12:1,111222333:0,999888777:yes");
    EXPECT_EQ(list, (RecentStatusList{{"111222333", true},
                                      {"444555666", false},
                                      {"777888999", true},
                                      {"111222333", false},
                                      {"999888777", false}}));
    EXPECT_EQ(format_recent_status({{"111222333", true}, {"444555666", false}}),
              "111222333:1,444555666:0");
}

TEST(RecentSessionsText, SeenEntriesNeedAPositiveWholeNumber) {
    // Zero, a negative, trailing letters, a plus sign and an empty number are all refused.
    // 9223372036854775807 is the largest signed 64-bit value and is kept; one more overflows and
    // the entry is skipped instead of wrapping.
    const auto list = parse_recent_seen(
        "111222333:1700000000,222333444:0,333444555:-5,444555666:12ab,555666777:"
        "9223372036854775808,666777888: 9223372036854775807 ,777888999:+5,888999000:");
    EXPECT_EQ(list,
              (RecentSeenList{{"111222333", 1700000000}, {"666777888", 9223372036854775807LL}}));
    EXPECT_EQ(format_recent_seen({{"111222333", 17}, {"444555666", 1700000000}}),
              "111222333:17,444555666:1700000000");
}

TEST(RecentSessionsList, KeepsFiveNewestFirst) {
    std::vector<std::string> list;
    for (const char* id :
         {"100000001", "100000002", "100000003", "100000004", "100000005", "100000006"}) {
        list = with_recent_session(list, id);
    }
    EXPECT_EQ(list, (std::vector<std::string>{"100000006", "100000005", "100000004", "100000003",
                                              "100000002"}));
    // Repeating a listed ID removes its old place first, so the length stays five and 100000002
    // survives.
    list = with_recent_session(list, "100000004");
    EXPECT_EQ(list, (std::vector<std::string>{"100000004", "100000006", "100000005", "100000003",
                                              "100000002"}));
}

TEST(RecentSessionsList, EntriesOfDroppedIdsGo) {
    RecentStatusList status{{"100000001", false}, {"100000009", true}, {"100000002", false}};
    // The last argument is the list of IDs to keep: 100000009 is not in it and goes, while
    // 100000001 keeps its own flag.
    set_recent_status(status, "100000002", true, {"100000002", "100000001"});
    EXPECT_EQ(status, (RecentStatusList{{"100000001", false}, {"100000002", true}}));
    RecentSeenList seen{{"100000009", 5}};
    // The only old entry is pruned and the new one added in the same call.
    set_recent_seen(seen, "100000003", 77, {"100000003"});
    EXPECT_EQ(seen, (RecentSeenList{{"100000003", 77}}));
}
