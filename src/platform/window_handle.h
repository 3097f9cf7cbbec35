// An opaque window handle, so headers shared with portable code need no <windows.h>.
#pragma once

namespace kelu::platform {
using WindowHandle = void*;
}
