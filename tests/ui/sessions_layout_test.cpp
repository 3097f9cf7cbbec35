// The sessions screen's control table: every control the screen and its tests look up is there
// once, and the rows fit their parent without covering each other.
#include "ui/sessions_layout.h"

#include <gtest/gtest.h>

#include <map>
#include <vector>

#include "ui/sessions_screen.h"

namespace kelu::ui {
namespace {

// A drop list's row is as tall as its open list; closed, it takes one line.
constexpr int kClosedDropListHeight = 30;

struct Box {
    int left, top, right, bottom;
};

Box shown_box(const ControlRow& row) {
    const int h = row.kind == ControlKind::drop_list ? kClosedDropListHeight : row.h;
    return {row.x, row.y, row.x + row.w, row.y + h};
}

bool overlap(const Box& a, const Box& b) {
    return a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;
}
bool inside(const Box& inner, const Box& outer) {
    return inner.left >= outer.left && inner.right <= outer.right && inner.top >= outer.top &&
           inner.bottom <= outer.bottom;
}

TEST(SessionsLayout, EveryControlTheScreenLooksUpIsThereOnce) {
    std::map<int, int> count;
    for (const auto rows : {sessions_panel_rows(), sessions_window_rows()}) {
        for (const ControlRow& row : rows) {
            if (row.id != -1) ++count[row.id];
        }
    }
    std::vector<int> ids = {
        kSaveButtonId,           kConnectButtonId,     kCancelButtonId,
        kCopyButtonId,           kOwnIdDisplayId,      kFingerprintDisplayId,
        kForgetDeviceButtonId,   kStatusLineId,        kRemoteIdBoxId,
        kQualityListId,          kDirectLanCheckId,    kLocalPortBoxId,
        kUseRelayCheckId,        kRelayAddressBoxId,   kRelaySignalingPortBoxId,
        kRelayUdpPortBoxId,      kRelayVideoPortBoxId, kSetPasswordButtonId,
        kRemovePasswordButtonId, kOpenAccessNoteId,    kConnectionPasswordBoxId};
    for (int i = 0; i < 3; ++i) ids.push_back(kFirstPolicyRadioId + i);
    for (int i = 0; i < kTileCount; ++i) ids.push_back(kFirstTileId + i);
    for (int id : ids) EXPECT_EQ(count[id], 1) << "control " << id;
    EXPECT_EQ(count.size(), ids.size());
}

TEST(SessionsLayout, RowsFitTheirParentAndCoverNoOtherRow) {
    struct Parent {
        const char* name;
        std::span<const ControlRow> rows;
        int width;
    };
    for (const Parent& parent : {Parent{"panel", sessions_panel_rows(), kPanelWidth},
                                 Parent{"window", sessions_window_rows(), kClientWidth}}) {
        const auto rows = parent.rows;
        for (size_t i = 0; i < rows.size(); ++i) {
            const Box a = shown_box(rows[i]);
            EXPECT_TRUE(a.left >= 0 && a.right <= parent.width && a.top >= 0 && a.left < a.right &&
                        a.top < a.bottom)
                << parent.name << " row " << i << " (" << rows[i].text << ")";
            for (size_t j = i + 1; j < rows.size(); ++j) {
                const Box b = shown_box(rows[j]);
                // A tile's status dot sits on its tile.
                const bool dot_on_tile = rows[j].kind == ControlKind::tile_dot &&
                                         rows[i].kind == ControlKind::tile && inside(b, a);
                EXPECT_TRUE(dot_on_tile || !overlap(a, b))
                    << parent.name << " rows " << i << " (" << rows[i].text << ") and " << j << " ("
                    << rows[j].text << ")";
            }
        }
    }
    // The bottom row stays below the panel and inside the window.
    for (const ControlRow& row : sessions_window_rows()) {
        EXPECT_GE(row.y, kPanelY + kPanelHeight) << row.text;
        EXPECT_LE(row.y + row.h, kClientHeight) << row.text;
    }
}

// The screen pairs the k-th tile with the k-th dot it makes.
TEST(SessionsLayout, TheKthDotSitsOnTheKthTile) {
    std::vector<Box> tiles, dots;
    for (const ControlRow& row : sessions_panel_rows()) {
        if (row.kind == ControlKind::tile) {
            EXPECT_EQ(row.id, kFirstTileId + static_cast<int>(tiles.size()));
            tiles.push_back(shown_box(row));
        }
        if (row.kind == ControlKind::tile_dot) dots.push_back(shown_box(row));
    }
    ASSERT_EQ(tiles.size(), static_cast<size_t>(kTileCount));
    ASSERT_EQ(dots.size(), tiles.size());
    for (size_t k = 0; k < tiles.size(); ++k) EXPECT_TRUE(inside(dots[k], tiles[k])) << k;
}

}  // namespace
}  // namespace kelu::ui
