// Owning handles for the GDI objects the windows draw with (brushes, fonts, pens), and a guard
// that puts back what a device context had selected. Each object belongs to the thread that
// made it; none is shared across threads.
#pragma once

#include <windows.h>

#include <utility>

namespace kelu::render {

// Deletes its object when it goes; moves, never copies.
template <typename Handle>
class GdiObject {
public:
    GdiObject() = default;
    explicit GdiObject(Handle handle) : handle_(handle) {}
    ~GdiObject() { reset(); }
    GdiObject(GdiObject&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}
    GdiObject& operator=(GdiObject&& other) noexcept {
        if (this != &other) reset(std::exchange(other.handle_, nullptr));
        return *this;
    }
    GdiObject(const GdiObject&) = delete;
    GdiObject& operator=(const GdiObject&) = delete;

    Handle get() const { return handle_; }
    explicit operator bool() const { return handle_ != nullptr; }
    void reset(Handle handle = nullptr) {
        if (handle_ != nullptr) DeleteObject(handle_);
        handle_ = handle;
    }

private:
    Handle handle_ = nullptr;
};

using Brush = GdiObject<HBRUSH>;
using Font = GdiObject<HFONT>;
using Pen = GdiObject<HPEN>;

inline Brush solid_brush(COLORREF colour) { return Brush(CreateSolidBrush(colour)); }
inline Pen solid_pen(int width, COLORREF colour) { return Pen(CreatePen(PS_SOLID, width, colour)); }
// `height` as in LOGFONT: negative for the characters' height, positive for the cell's.
inline Font make_font(int height, int weight, const wchar_t* face) {
    return Font(CreateFontW(height, 0, 0, 0, weight, FALSE, FALSE, FALSE, DEFAULT_CHARSET,
                            OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, CLEARTYPE_QUALITY,
                            DEFAULT_PITCH | FF_DONTCARE, face));
}

// Selects an object into a device context for the guard's lifetime. A null object selects
// nothing (the context keeps what it has).
class SelectedObject {
public:
    SelectedObject(HDC dc, HGDIOBJ object)
        : dc_(dc), previous_(object != nullptr ? SelectObject(dc, object) : nullptr) {}
    ~SelectedObject() {
        if (previous_ != nullptr) SelectObject(dc_, previous_);
    }
    SelectedObject(const SelectedObject&) = delete;
    SelectedObject& operator=(const SelectedObject&) = delete;

private:
    HDC dc_;
    HGDIOBJ previous_;
};

}  // namespace kelu::render
