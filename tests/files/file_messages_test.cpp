/*
 * Sends values through the build functions and back through the matching read functions, then
 * hands the readers bytes that are cut short, too long, of the wrong type or outside a limit. A
 * reader's result tests false when it refuses a message, so each success is asserted before its
 * fields are used. Everything happens in memory, without a connection or a running transfer.
 */
#include "files/file_messages.h"
#include "files/transfer_engine.h"

#include <gtest/gtest.h>

namespace kelu::files {
namespace {

TEST(FileMessages, RoundTrips) {
    Offer offer{7, {{false, 5, 1700000000000, "a.txt"}, {true, 0, 0, "dir"}}};
    auto o = read_offer(build_offer(offer));
    ASSERT_TRUE(o);
    EXPECT_EQ(o->transfer, 7u);
    ASSERT_EQ(o->entries.size(), 2u);
    EXPECT_EQ(o->entries[0].path, "a.txt");
    // This time in milliseconds does not fit in 32 bits, so a field cut to that width would fail
    // here.
    EXPECT_EQ(o->entries[0].modified_ms, 1700000000000);
    EXPECT_TRUE(o->entries[1].folder);

    Answer answer{7, {EntryAnswer{}, EntryAnswer{}}};
    answer.entries[0].accepted = true;
    answer.entries[0].start = 4096;
    answer.entries[1].reason = DeclineReason::NoSpace;
    answer.entries[1].needed = 10;
    answer.entries[1].free = 3;
    auto a = read_answer(build_answer(answer));
    ASSERT_TRUE(a);
    EXPECT_EQ(a->entries[0].start, 4096u);
    EXPECT_EQ(a->entries[1].reason, DeclineReason::NoSpace);
    // The text is made from the answer that was read back, so the 10 and the 3 also prove that
    // both sizes survived the trip.
    EXPECT_EQ(decline_text(a->entries[1]),
              "Not enough space on the remote device: 10 bytes needed, 3 bytes free");

    Bytes data;
    const std::uint8_t bytes[3] = {1, 2, 3};
    // build_data fills a buffer owned by the caller instead of returning one. The offset 1 << 33
    // is 8 GiB; cut to 32 bits it would come back as 0.
    build_data(7, 1, 1ull << 33, ByteView(bytes, 3), data);
    auto d = read_data(data);
    ASSERT_TRUE(d);
    EXPECT_EQ(d->offset, 1ull << 33);
    EXPECT_EQ(d->bytes.size(), 3u);

    Listing listing;
    listing.request = 3;
    listing.ok = true;
    listing.path = "C:\\Users";
    listing.entries = {{ListingKind::Folder, "me", "C:\\Users\\me", 0, 5}};
    auto l = read_list_answer(build_list_answer(listing));
    ASSERT_TRUE(l);
    EXPECT_EQ(l->entries.at(0).path, "C:\\Users\\me");

    auto f = read_fetch(build_fetch({9, {"C:\\a", "D:\\b"}}));
    ASSERT_TRUE(f);
    EXPECT_EQ(f->paths.size(), 2u);
    auto c = read_cancel(build_cancel({9, kWholeTransfer, "no"}));
    ASSERT_TRUE(c);
    EXPECT_EQ(c->reason, "no");
    auto r = read_entry_offset(build_entry_offset(FileMessageType::Resume, {9, 2, 77}));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->offset, 77u);
}

TEST(FileMessages, RefuseWhatBreaksALimit) {
    Bytes offer = build_offer({1, {{false, 5, 0, "a"}}});
    // Cut short, one byte over, a count of 0, a folder with a size, an empty path.
    EXPECT_FALSE(read_offer(ByteView(offer).first(offer.size() - 1)));
    // A reader has to use up the message exactly: a valid offer followed by one spare byte is
    // refused as a whole.
    Bytes longer = offer;
    longer.push_back(0);
    EXPECT_FALSE(read_offer(longer));
    EXPECT_FALSE(read_offer(build_offer({1, {}})));
    EXPECT_FALSE(read_offer(build_offer({1, {{true, 5, 0, "a"}}})));
    EXPECT_FALSE(read_offer(build_offer({1, {{false, 5, 0, ""}}})));
    // One byte over kMaxPathBytes, the smallest excess there is. The Data message below does the
    // same with kMaxDataBytes.
    EXPECT_FALSE(read_offer(build_offer({1, {{false, 5, 0, std::string(kMaxPathBytes + 1, 'a')}}})));
    // Another type's bytes, a Data message without data or with too much.
    EXPECT_FALSE(read_answer(offer));
    Bytes data;
    build_data(1, 0, 0, {}, data);
    EXPECT_FALSE(read_data(data));
    const std::vector<std::uint8_t> big(kMaxDataBytes + 1);
    build_data(1, 0, 0, big, data);
    EXPECT_FALSE(read_data(data));
    EXPECT_FALSE(file_message_type(Bytes{0}));
    EXPECT_FALSE(file_message_type(Bytes{12}));
    // A listing whose count promises more entries than it holds.
    Listing listing;
    listing.ok = true;
    listing.entries = {{ListingKind::File, "a", "/a", 1, 0}};
    Bytes answer = build_list_answer(listing);
    answer.resize(answer.size() - 3);
    EXPECT_FALSE(read_list_answer(answer));
}

}  // namespace
}  // namespace kelu::files
