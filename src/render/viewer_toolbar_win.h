// The viewer's toolbar drawn with GDI: its fonts, colours and buttons (where they sit is
// toolbar_layout's). Client thread only.
#pragma once

#include <windows.h>

#include "render/gdi_objects_win.h"
#include "render/toolbar_layout.h"

namespace kelu::render {

class ViewerToolbar {
public:
    // Makes the fonts; the toolbar draws with the system font without them.
    void create();
    void release();
    // The toolbar of a client area `width` wide, across the top kToolbarHeight rows.
    void draw(HDC dc, int width, bool caption_buttons) const;

private:
    Font label_font_;
    Font sign_font_;
};

}  // namespace kelu::render
