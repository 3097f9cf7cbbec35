// Injecting a controller's input events into this desktop with SendInput, following the input
// desktop when Windows switches to another one.
#pragma once

#include <windows.h>

#include "host/pointer_mapping.h"
#include "protocol/bytes.h"

namespace kelu::host {

// One input event record (kind byte first); false for a short or unknown record.
bool inject_event(protocol::ByteView payload);
// All inputs in one SendInput call; on a partial refusal the thread moves to the input
// desktop and tries once more. True when at least one input went in.
bool send_inputs(INPUT* inputs, UINT count);
void attach_input_desktop();
// Absolute pointer move to screen (x, y), then the button or wheel action in `flags`.
bool send_pointer(int x, int y, DWORD flags, DWORD data);
// Frame coordinates of the picture the viewer sees to screen coordinates.
ScreenPoint map_to_screen(int x, int y);
// Ctrl+V as one SendInput call.
bool paste_shortcut();

}  // namespace kelu::host
