// Process-wide facts that start-up writes once, before any export can run,
// and that every other part reads afterwards without a lock: the processor
// count, the processor features the vector kernels may use, and the
// raw-output switch.
#pragma once

#include <cstdint>

namespace pharnox {

// Number of logical processors.
extern uint32_t ProcessorCount;

// What the processor reports (0/1); whether vector code may run at all is
// said by the SIMD-allowed bit of LogFlags.
extern uint8_t CpuHasSsse3;
extern uint8_t CpuHasSse41;
extern uint8_t CpuHasAvx2;

// Raw output forced on: set by a known host program or by the Raw2 setting.
extern uint8_t Raw2;

}  // namespace pharnox
