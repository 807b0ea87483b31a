// Start-up and shut-down of the library: InitDll runs from the module's load
// hook before any export can be called, FiniDll from its unload hook at
// process exit (the library is linked never to unload before that).
#pragma once

#include <cstdint>
#include <string>

#include "platform/cpu_features.h"

namespace pharnox {

void InitDll();
void FiniDll();

// Whether an executable's base name (no directory, no extension) is one of
// the host programs that want raw output; exact, case-sensitive.
bool isRawHostProgram(const std::string& executablePath);

// The ini file beside a module: its path with the extension replaced by
// "ini"; empty when the file name has no extension.
std::string moduleIniPath(const std::string& modulePath);

// The imaging kit's dispatch level as a feature mask (avx512 0x100000, avx2
// 0x8000, avx 0x100, sse4.2 0x80, sse4.1 0x40, ssse3 0x10, sse3 0x8, sse2
// 0x4) and the start-up line naming its highest bit; null when none is set.
uint32_t ippFeatureMask(const plat::CpuFeatures& features, bool sse3);
const char* ippLevelLine(uint32_t mask);

// The "log: ..." line for a flag word.
const char* logLevelLine(uint32_t flags);

}  // namespace pharnox
