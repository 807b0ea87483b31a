// Starts the simulated network cameras that PHARNOX_SIM names ("<profile>@net"
// items) from the simulator library, and confines the transport to the
// loopback adapter they answer on.
#pragma once

namespace pharnox::net {

// Returns the number of simulated cameras started (0: none asked or none
// could start).
int startNetSimulator();

}  // namespace pharnox::net
