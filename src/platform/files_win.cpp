/*
 * Opens files through the wide runtime call, with _SH_DENYNO leaving other processes free to share
 * them.
 */
#include <share.h>

#include "platform/files.h"
#include "platform/wide_text_win.h"

namespace kelu::platform {

std::FILE* open_file(const std::string& path, const char* mode) {
    return _wfsopen(to_wide(path).c_str(), to_wide(mode).c_str(), _SH_DENYNO);
}

}  // namespace kelu::platform
