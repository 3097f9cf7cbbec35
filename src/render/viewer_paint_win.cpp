// The viewer window's layout and painting: where the picture goes in the client area, which
// part of the window a new picture repaints, and the paint itself through a back buffer that
// keeps the last composition.
#include <algorithm>

#include "render/viewer_impl_win.h"

namespace kelu::render {

void ViewerWindow::Impl::read_client_size() {
    HWND w = hwnd.load();
    RECT r{};
    if (w == nullptr || !GetClientRect(w, &r)) return;
    client_width = r.right - r.left;
    client_height = r.bottom - r.top;
}

void ViewerWindow::Impl::relayout_locked() {
    if (hwnd.load() == nullptr || picture.empty()) return;
    read_client_size();
    const config::ViewMode mode =
        config::app_config().read([](const config::AppConfig& c) { return c.ViewMode; });
    dest_rect =
        layout_picture(client_width, client_height, picture.width(), picture.height(), mode, zoom);
}

void ViewerWindow::Impl::invalidate() const {
    HWND w = hwnd.load();
    if (w != nullptr) InvalidateRect(w, nullptr, FALSE);
}

void ViewerWindow::Impl::invalidate_picture(const ChangedRows& rows, const ViewRect& before) {
    HWND w = hwnd.load();
    if (w == nullptr || rows.empty()) return;
    ViewRect dest;
    int height = 0;
    {
        std::lock_guard<std::mutex> lock(picture_lock);
        dest = dest_rect;
        height = picture.height();
    }
    // A picture of another size moves the borders too: all of it is painted again.
    if (dest != before) {
        InvalidateRect(w, nullptr, FALSE);
        return;
    }
    const ViewRect d = changed_destination(dest, height, rows);
    if (d.width <= 0 || d.height <= 0) return;
    // Only the part of the window in view; the toolbar stays.
    RECT r{d.x, std::max(d.y, kToolbarHeight), d.x + d.width, d.y + d.height};
    if (r.bottom > r.top) InvalidateRect(w, &r, FALSE);
}

bool ViewerWindow::Impl::ensure_back_buffer(HDC window_dc, int W, int H) {
    if (back_dc != nullptr && back_width == W && back_height == H) return true;
    release_back_buffer();
    back_dc = CreateCompatibleDC(window_dc);
    back_bitmap = back_dc != nullptr ? CreateCompatibleBitmap(window_dc, W, H) : nullptr;
    if (back_bitmap == nullptr) {
        release_back_buffer();
        return false;
    }
    back_previous = SelectObject(back_dc, back_bitmap);
    back_width = W;
    back_height = H;
    return true;
}

void ViewerWindow::Impl::release_back_buffer() {
    if (back_dc != nullptr && back_previous != nullptr) SelectObject(back_dc, back_previous);
    if (back_bitmap != nullptr) DeleteObject(back_bitmap);
    if (back_dc != nullptr) DeleteDC(back_dc);
    back_dc = nullptr;
    back_bitmap = nullptr;
    back_previous = nullptr;
    back_width = back_height = 0;
}

ToolbarLayout ViewerWindow::Impl::toolbar_now() const {
    return toolbar_layout(client_width, fullscreen_window.active() && caption_buttons_visible);
}

void ViewerWindow::Impl::paint() {
    HWND w = hwnd.load();
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(w, &ps);
    read_client_size();
    const int W = client_width;
    const int H = client_height;
    if (dc != nullptr && W > 0 && H > 0 && ensure_back_buffer(dc, W, H)) {
        // The back buffer keeps the last composition: only the part asked for is drawn anew
        // and copied to the window.
        const RECT area = ps.rcPaint;
        HRGN clip = CreateRectRgnIndirect(&area);
        SelectClipRgn(back_dc, clip);
        if (clip != nullptr) DeleteObject(clip);
        FillRect(back_dc, &area, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
        if (area.top < kToolbarHeight)
            toolbar.draw(back_dc, W, fullscreen_window.active() && caption_buttons_visible,
                         link_figure_shown ? link_figure : std::wstring());
        {
            // Painted straight from the picture: a new one waits for this paint to finish.
            std::lock_guard<std::mutex> lock(picture_lock);
            const media::Picture& p = picture.front();
            const ViewRect dest = dest_rect;
            if (!p.empty() && dest.width > 0 && dest.height > 0) {
                const int stride = static_cast<int>(p.row_bytes());
                const int ph = static_cast<int>(p.height);
                BITMAPINFO bi{};
                bi.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
                // StretchDIBits takes rows of the DIB's own padded width: stride / 4 pixels.
                bi.bmiHeader.biWidth = stride / 4;
                bi.bmiHeader.biHeight = -ph;
                bi.bmiHeader.biPlanes = 1;
                bi.bmiHeader.biBitCount = 32;
                bi.bmiHeader.biCompression = BI_RGB;
                bi.bmiHeader.biSizeImage = static_cast<DWORD>(stride) * static_cast<DWORD>(ph);
                SetStretchBltMode(back_dc, COLORONCOLOR);
                StretchDIBits(back_dc, dest.x, dest.y, dest.width, dest.height, 0, 0,
                              static_cast<int>(p.width), ph, p.pixels.data(), &bi, DIB_RGB_COLORS,
                              SRCCOPY);
            }
        }
        SelectClipRgn(back_dc, nullptr);
        BitBlt(dc, area.left, area.top, area.right - area.left, area.bottom - area.top, back_dc,
               area.left, area.top, SRCCOPY);
    }
    EndPaint(w, &ps);
}

}  // namespace kelu::render
