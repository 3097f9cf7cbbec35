// The viewer's picture: the one the window paints (the front) and a spare that the next
// picture is copied into before the two are swapped, so that the painter never reads a half
// copied picture and no buffer is made anew while the size stays. Tells which rows changed,
// so that only those are repainted. Not locked: the viewer guards it with its picture lock.
#pragma once

#include "media/picture.h"
#include "render/view_layout.h"

namespace kelu::render {

// Rows [top, top + count) of the picture; none when count is 0.
struct ChangedRows {
    int top = 0;
    int count = 0;
    bool empty() const { return count <= 0; }
    bool operator==(const ChangedRows&) const = default;
};

// Where changed rows of a picture_height-row picture land in its destination `dest`: whole
// destination rows, one more each way for the stretch's rounding, never outside `dest`.
ViewRect changed_destination(const ViewRect& dest, int picture_height, const ChangedRows& rows);

class PictureBuffer {
public:
    // True for a picture the viewer can show: pixels in whole 32-bit units, every row inside
    // the buffer, sizes that fit an int.
    static bool acceptable(const media::Picture& picture);

    // Copies `picture` in; the rows that differ from the previous picture (all of them after
    // a size change). An unacceptable picture changes nothing.
    ChangedRows store(const media::Picture& picture);
    // Swaps `picture` in without copying; `picture` gets the previous one's buffer back.
    ChangedRows swap_in(media::Picture& picture);
    // Forgets the picture (its buffers are kept for the next one).
    void clear();

    // The picture to paint; empty() when there is none.
    const media::Picture& front() const { return front_; }
    bool empty() const { return front_.empty(); }
    int width() const { return empty() ? 0 : static_cast<int>(front_.width); }
    int height() const { return empty() ? 0 : static_cast<int>(front_.height); }

private:
    // The rows in which front_ differs from `before`.
    ChangedRows rows_changed_from(const media::Picture& before) const;

    media::Picture front_;
    media::Picture spare_;
};

}  // namespace kelu::render
