// Writing a BGRA picture as a PNG file with WIC (COM initialised on the calling thread).
#pragma once

#include "platform/windows_only.h"

#include <cstdint>
#include <string>

#include "protocol/bytes.h"
#include "render/png_file.h"

namespace kelu::render {

// Writes the picture to `path` (UTF-8), replacing a file of that name. A stride of 0 means
// width * 4. False on bad geometry or any failure (a partial file may remain).
[[nodiscard]] bool write_png_file(const std::string& path, std::uint32_t width,
                                  std::uint32_t height, std::uint32_t stride,
                                  protocol::ByteView pixels);

// Saves the picture into `folder` (UTF-8; its last level is created when missing) under the
// local date-and-time name. An existing file is never replaced: the next free numbered name is
// taken instead. The picture is written to a temporary file in the folder and renamed, so a
// failed save leaves nothing behind. On success `out_path`, when given, receives the full path.
[[nodiscard]] bool save_png_in_folder(const std::string& folder, std::uint32_t width,
                                      std::uint32_t height, std::uint32_t stride,
                                      protocol::ByteView pixels, std::string* out_path);

}  // namespace kelu::render
