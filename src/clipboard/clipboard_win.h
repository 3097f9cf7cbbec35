// The Windows clipboard, Unicode text only. Every call opens the clipboard for as short a time
// as possible: it is shared with every other program.
#pragma once

#include "platform/windows_only.h"

#include <string>
#include <string_view>

namespace kelu::clipboard {

// True when the clipboard holds files (CF_HDROP); false also when it cannot be opened.
bool clipboard_has_files();
// The clipboard's Unicode text in UTF-8; empty when there is none, when it holds files, or
// when it cannot be opened.
std::string read_clipboard_text();
// Replaces the clipboard's contents with the text; an empty text leaves it empty.
bool write_clipboard_text(std::string_view text);

}  // namespace kelu::clipboard
