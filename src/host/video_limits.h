// Limits of the LAN picture, shared by the host's video files.
#pragma once

#include <cstdint>

namespace kelu::host {

// LAN pictures are at most this wide and this sharp: each one is some 40 datagrams.
inline constexpr std::uint32_t kLanMaxWidth = 960;
inline constexpr int kLanMaxQuality = 35;

}  // namespace kelu::host
