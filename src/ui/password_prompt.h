// Control ids of the unattended-access password prompt.
#pragma once

namespace kelu::ui {

inline constexpr int kPasswordBoxId = 6016;
inline constexpr int kPasswordConfirmBoxId = 6017;
inline constexpr int kPasswordOkId = 6018;
inline constexpr int kPasswordCancelId = 6019;

}  // namespace kelu::ui
