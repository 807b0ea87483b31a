// Storage of the process-wide facts written at start-up. All are constant
// initialised, so they hold their defaults before any load hook runs.
#include "sdk/process_facts.h"

namespace pharnox {

uint32_t ProcessorCount = 1;
uint8_t CpuHasSsse3 = 0;
uint8_t CpuHasSse41 = 0;
uint8_t CpuHasAvx2 = 0;
uint8_t Raw2 = 0;

}  // namespace pharnox
