// The viewer's toolbar drawn with GDI: its fonts, colours and buttons (where they sit is
// toolbar_layout's). Client thread only.
#pragma once

#include <windows.h>

#include <string>

#include "render/gdi_objects_win.h"
#include "render/toolbar_layout.h"

namespace kelu::render {

class ViewerToolbar {
public:
    // Makes the fonts; the toolbar draws with the system font without them.
    void create();
    void release();
    // The toolbar of a client area `width` wide, across the top kToolbarHeight rows, with
    // `figure` (may be empty) between the Display button and the zoom buttons.
    void draw(HDC dc, int width, bool caption_buttons, const std::wstring& figure) const;

private:
    Font label_font_;
    Font sign_font_;
};

}  // namespace kelu::render
