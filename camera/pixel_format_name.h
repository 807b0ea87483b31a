// Names of the output formats (PlOutFormat codes) for log lines.
#pragma once

namespace pharnox {

inline const char* PixelFormatName(int code)
{
    static constexpr const char* kNames[] = {"rgb24", "rgb48", "rgb32", "gray8", "gray16", "rgb64"};
    return code >= 0 && code < 6 ? kNames[code] : "bad";
}

}  // namespace pharnox
