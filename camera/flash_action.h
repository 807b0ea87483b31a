// The actions of a camera's flash access (Cam::bRwcFlash): the low byte of
// the action word, under the zone in its top byte.
#pragma once

#include <cstdint>

namespace pharnox {

inline constexpr uint32_t kFlashStatus = 3;
inline constexpr uint32_t kFlashRead = 4;
inline constexpr uint32_t kFlashWrite = 5;
inline constexpr uint32_t kFlashErase = 6;
// Actions above this are unknown.
inline constexpr uint32_t kFlashLastAction = kFlashErase;

}  // namespace pharnox
