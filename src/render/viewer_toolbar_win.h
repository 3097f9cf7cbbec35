// The viewer's toolbar drawn with GDI: its fonts, colours and buttons (where they sit is
// toolbar_layout's). Client thread only.
#pragma once

#include <windows.h>

#include "render/toolbar_layout.h"

namespace kelu::render {

class ViewerToolbar {
public:
    ViewerToolbar() = default;
    ~ViewerToolbar() { release(); }
    ViewerToolbar(const ViewerToolbar&) = delete;
    ViewerToolbar& operator=(const ViewerToolbar&) = delete;

    // Makes the fonts; the toolbar draws with the system font without them.
    void create();
    void release();
    // The toolbar of a client area `width` wide, across the top kToolbarHeight rows.
    void draw(HDC dc, int width, bool caption_buttons) const;

private:
    HFONT label_font_ = nullptr;
    HFONT sign_font_ = nullptr;
};

}  // namespace kelu::render
