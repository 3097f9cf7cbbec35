// The enumerated settings and what their numbers mean. The numbers are what the registry stores
// and must not change. Unless the settings table gives a field a range, a number no name
// stands for (written by hand or by another version) is kept as read; each user of such a
// field says what an unnamed number does.
#pragma once

#include <cstdint>
#include <type_traits>

namespace kelu::config {

// `Mode`
enum class RunMode : std::uint8_t { Host = 0, Client = 1 };

// `ViewMode`: how the viewer fits the remote picture into its window.
enum class ViewMode : std::uint8_t { Shrink = 0, Original = 1, Stretch = 2 };

// `FullscreenMode`: the viewer's full-screen variant.
enum class FullscreenMode : std::uint8_t {
    Borderless = 0,         // a borderless window covering the monitor
    BorderlessTopmost = 1,  // the same, above every other window
    Maximised = 2,          // an ordinary maximised window
};

// `InteractiveAccess`: what happens when someone connects to this device.
enum class AccessPolicy : std::uint8_t {
    AlwaysAsk = 0,     // the local user accepts or refuses every session
    AskWhileOpen = 1,  // asked only while the program's screen is open
    AutoAccept = 2,    // accepted without asking (with the unattended password when one is set)
};

// `QualityPreset`: the picture the viewer asks the host for.
enum class QualityPreset : std::uint8_t { Best = 0, Balanced = 1, Speed = 2 };

// `UnencryptedPeers`: peers that speak the old clear-text protocol.
enum class UnencryptedPeers : std::uint8_t { Refuse = 0, Ask = 1, Allow = 2 };

// The stored number of a setting value.
template <class E>
constexpr std::uint8_t stored(E value) {
    static_assert(std::is_enum_v<E>);
    return static_cast<std::uint8_t>(value);
}

}  // namespace kelu::config
