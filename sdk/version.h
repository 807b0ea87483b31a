// The library's version texts.
#pragma once

namespace pharnox {

inline constexpr char kVersionText[] = "59.30149.20251130";
inline constexpr char kBuildText[] = "59.30149.20251130, 19:22:07";

}  // namespace pharnox
