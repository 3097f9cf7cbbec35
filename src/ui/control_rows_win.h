// Makes child windows: one from a row of a control table, or one from its class and style.
// GUI thread only.
#pragma once

#include <windows.h>

#include "ui/sessions_layout.h"

namespace kelu::ui {

// A child window of `parent` (WS_CHILD is added to `style`) with this font; null if it could
// not be made.
HWND create_child(HWND parent, const wchar_t* cls, const wchar_t* text, DWORD style, DWORD ex_style,
                  int x, int y, int w, int h, int id, HFONT font);

// The control a row describes, as a child of `parent`.
HWND create_control(HWND parent, const ControlRow& row, HFONT font);

}  // namespace kelu::ui
