/*
 * Works out where the picture is drawn below the toolbar and maps client points back to picture
 * pixels. layout_picture chooses a size by view mode, centres it and then applies the zoom about
 * that centre. map_point_to_remote reverses the scaling for a rectangle of this kind.
 */
#include "render/view_layout.h"

#include <cstdint>

namespace kelu::render {

ViewRect layout_picture(int client_width, int client_height, int picture_width, int picture_height,
                        config::ViewMode view_mode, double zoom) {
    if (picture_width <= 0 || picture_height <= 0) return {};
    const int area_height = client_height - kToolbarHeight;
    if (client_width <= 0 || area_height < 1) return {};

    int w = 0;
    int h = 0;
    if (view_mode == config::ViewMode::Stretch) {
        w = client_width;
        h = area_height;
    } else if (view_mode == config::ViewMode::Original) {
        w = picture_width;
        h = picture_height;
    } else {
        const double ratio = static_cast<double>(picture_width) / picture_height;
        // An area wider in shape than the picture is limited by its height, any other by its
        // width. A 1600 x 800 picture in a 1000 x 968 area has ratio 2.0 against about 1.03, so it
        // becomes 1000 x 500. Smaller pictures are enlarged the same way.
        if (static_cast<double>(client_width) / area_height > ratio) {
            w = static_cast<int>(area_height * ratio + 0.5);
            h = area_height;
        } else {
            w = client_width;
            h = static_cast<int>(client_width / ratio + 0.5);
        }
    }
    // Negative when the picture is larger than the area, which then shows its middle: width 1600
    // in 1000 gives -300.
    int left = (client_width - w) / 2;
    int top = (area_height - h) / 2;
    if (zoom != 1.0 && w > 0 && h > 0) {
        const int zw = static_cast<int>(w * zoom);
        const int zh = static_cast<int>(h * zoom);
        // Keeps the centre in place: left 0 and width 1000 at zoom 1.5 give zw = 1500 and left = 0
        // + 500 - 750 = -250.
        left = left + w / 2 - zw / 2;
        top = top + h / 2 - zh / 2;
        w = zw;
        h = zh;
    }
    return {left, top + kToolbarHeight, w, h};
}

double clamp_zoom(double factor) {
    double z = factor > kMaxZoom ? kMaxZoom : factor;
    // Also catches NaN, which compares false everywhere.
    if (!(z >= kMinZoom)) z = kMinZoom;
    return z;
}

std::optional<std::pair<int, int>> map_point_to_remote(const ViewRect& dest, int picture_width,
                                                       int picture_height, int x, int y) {
    // An empty rectangle contains no point, so the divisions below never meet a zero size.
    if (!dest.contains(x, y)) return std::nullopt;
    const std::int64_t w = picture_width > 0 ? picture_width : dest.width;
    const std::int64_t h = picture_height > 0 ? picture_height : dest.height;
    // Multiplying first, in 64 bits, keeps precision without overflow. The offset is below
    // dest.width, so the result stays below w: offset 499 of 500 in a picture 1000 wide gives 998.
    const std::int64_t rx = w * (std::int64_t{x} - dest.x) / dest.width;
    const std::int64_t ry = h * (std::int64_t{y} - dest.y) / dest.height;
    return std::make_pair(static_cast<int>(rx), static_cast<int>(ry));
}

config::ViewMode next_view_mode(config::ViewMode mode) {
    using config::ViewMode;
    if (mode == ViewMode::Shrink) return ViewMode::Original;
    if (mode == ViewMode::Original) return ViewMode::Stretch;
    return ViewMode::Shrink;
}

}  // namespace kelu::render
