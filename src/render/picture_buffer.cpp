/*
 * Holds two pictures and compares them to find the rows that need repainting. A new picture
 * reaches the front by a swap; the one it displaced, now in the spare or in the caller's object,
 * is what the comparison runs against. changed_destination scales the resulting span of rows into
 * the rectangle the picture is drawn in.
 */
#include "render/picture_buffer.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>
#include <utility>

namespace kelu::render {

ViewRect changed_destination(const ViewRect& dest, int picture_height, const ChangedRows& rows) {
    if (rows.empty() || picture_height <= 0 || dest.width <= 0 || dest.height <= 0) return {};
    const std::int64_t h = dest.height;
    const std::int64_t first = std::int64_t{rows.top} * h / picture_height - 1;
    // Rounds up where `first` rounds down. For 1080 rows drawn 540 high, a change in rows 100 to
    // 109 gives first = 49 and end = 56, one row beyond the exact span 50 to 55 on each side.
    const std::int64_t end =
        (std::int64_t{rows.top + rows.count} * h + picture_height - 1) / picture_height + 1;
    const std::int64_t y0 = std::max<std::int64_t>(0, first);
    const std::int64_t y1 = std::min<std::int64_t>(h, end);
    if (y1 <= y0) return {};
    return {dest.x, dest.y + static_cast<int>(y0), dest.width, static_cast<int>(y1 - y0)};
}

bool PictureBuffer::acceptable(const media::Picture& p) {
    return !p.empty() && p.consistent() && p.row_bytes() % 4 == 0 && p.row_bytes() <= INT_MAX &&
           p.width <= INT_MAX && p.height <= INT_MAX;
}

ChangedRows PictureBuffer::store(const media::Picture& picture) {
    if (!acceptable(picture)) return {};
    spare_.width = picture.width;
    spare_.height = picture.height;
    spare_.stride = static_cast<std::uint32_t>(picture.row_bytes());
    // assign() keeps the spare's buffer while the size stays.
    spare_.pixels.assign(
        picture.pixels.begin(),
        picture.pixels.begin() + static_cast<std::ptrdiff_t>(picture.row_bytes() * picture.height));
    // The swap comes before the comparison, which expects the new picture in front_ and the old
    // one in its argument.
    std::swap(front_, spare_);
    return rows_changed_from(spare_);
}

ChangedRows PictureBuffer::swap_in(media::Picture& picture) {
    if (!acceptable(picture)) return {};
    std::swap(front_, picture);
    return rows_changed_from(picture);
}

void PictureBuffer::clear() {
    // With the size at zero, the next picture differs in size and all its rows are reported as
    // changed.
    front_.width = front_.height = front_.stride = 0;
    front_.pixels.clear();
}

ChangedRows PictureBuffer::rows_changed_from(const media::Picture& before) const {
    const int h = height();
    if (before.empty() || before.width != front_.width || before.height != front_.height ||
        before.row_bytes() != front_.row_bytes() || !before.consistent()) {
        return {0, h};
    }
    const std::size_t stride = static_cast<std::size_t>(front_.row_bytes());
    // Only the visible pixels are compared, so different padding at the end of a row causes no
    // repaint.
    const std::size_t used = std::size_t{front_.width} * 4;
    const auto same = [&](int row) {
        const std::size_t at = static_cast<std::size_t>(row) * stride;
        return std::memcmp(front_.pixels.data() + at, before.pixels.data() + at, used) == 0;
    };
    int top = 0;
    while (top < h && same(top)) ++top;
    if (top == h) return {};
    // Row `top` is known to differ, so the backward scan ends there at the latest. Changes in rows
    // 3 and 7 alone give {3, 5}: the equal rows between them are included.
    int bottom = h - 1;
    while (bottom > top && same(bottom)) --bottom;
    return {top, bottom - top + 1};
}

}  // namespace kelu::render
