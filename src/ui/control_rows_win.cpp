/*
 * Creates child windows from table rows. create_control maps a row's kind and flags to a window
 * class and styles, lets create_child make the window and set its font, and then applies the flags
 * that need a live window.
 */
#include "ui/control_rows_win.h"

#include "platform/wide_text_win.h"

namespace kelu::ui {
namespace {

struct WindowClassAndStyle {
    const wchar_t* cls;
    DWORD style;
    DWORD ex_style;
};

WindowClassAndStyle class_and_style(const ControlRow& row) {
    const bool centred = (row.style & kCentred) != 0;
    switch (row.kind) {
        case ControlKind::label: {
            // The alignment and prefix flags are the row's own bits, not Windows styles, so they
            // are translated here.
            DWORD style = WS_VISIBLE | (centred ? SS_CENTER : SS_LEFT);
            // Without SS_NOPREFIX a static control takes "&" as a mnemonic mark, and "R&D" would
            // show as "RD" with the D underlined.
            if (row.style & kNoPrefix) style |= SS_NOPREFIX;
            return {L"STATIC", style, 0};
        }
        case ControlKind::edit: {
            const DWORD style = WS_VISIBLE | ES_AUTOHSCROLL | (centred ? ES_CENTER : ES_LEFT);
            return {L"EDIT", style, WS_EX_CLIENTEDGE};
        }
        case ControlKind::push_button:
            // BS_OWNERDRAW leaves the painting to the parent, which receives WM_DRAWITEM.
            return {L"BUTTON", WS_VISIBLE | BS_OWNERDRAW, 0};
        case ControlKind::radio:
            return {L"BUTTON", WS_VISIBLE | BS_AUTORADIOBUTTON, 0};
        case ControlKind::check_box:
            return {L"BUTTON", WS_VISIBLE | BS_AUTOCHECKBOX, 0};
        case ControlKind::drop_list:
            return {L"COMBOBOX", WS_VISIBLE | CBS_DROPDOWNLIST | WS_VSCROLL, 0};
        case ControlKind::tile:
            // Tiles and their dots lack WS_VISIBLE, so they stay hidden until other code shows
            // them.
            return {L"BUTTON", BS_OWNERDRAW | BS_MULTILINE, 0};
        case ControlKind::tile_dot:
            return {L"STATIC", SS_LEFT, 0};
    }
    return {L"STATIC", 0, 0};
}

}  // namespace

HWND create_child(HWND parent, const wchar_t* cls, const wchar_t* text, DWORD style, DWORD ex_style,
                  int x, int y, int w, int h, int id, HFONT font) {
    // For a child window the menu argument carries the control ID; going through INT_PTR widens it
    // to pointer size.
    HWND control = CreateWindowExW(ex_style, cls, text, WS_CHILD | style, x, y, w, h, parent,
                                   reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)),
                                   GetModuleHandleW(nullptr), nullptr);
    // The control does not take ownership of the font, so the caller must keep it alive while the
    // control uses it.
    if (control && font) SendMessageW(control, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
    return control;
}

HWND create_control(HWND parent, const ControlRow& row, HFONT font) {
    const WindowClassAndStyle c = class_and_style(row);
    const std::wstring text = platform::to_wide(row.text);
    HWND control = create_child(parent, c.cls, text.c_str(), c.style, c.ex_style, row.x, row.y,
                                row.w, row.h, row.id, font);
    if (!control) return nullptr;
    if (row.style & kPassword) SendMessageW(control, EM_SETPASSWORDCHAR, 0x2022, 0);
    // A child inherits right-to-left layout from a mirrored parent at creation, so the bit can
    // only be taken off afterwards.
    if (row.style & kLeftToRight) {
        SetWindowLongW(control, GWL_EXSTYLE,
                       GetWindowLongW(control, GWL_EXSTYLE) & ~WS_EX_LAYOUTRTL);
    }
    return control;
}

}  // namespace kelu::ui
