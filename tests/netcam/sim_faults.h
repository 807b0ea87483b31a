// Fails the running test once for every datagram a simulated network camera
// refused since the last check: a library that sends a malformed datagram
// fails the test that made it send it, with the camera's reason.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "sim/net/net_sim_faults.h"

namespace pharnox::test {

inline void expectNoSimFaults()
{
    for (const std::string& f : sim::net::takeNetSimFaults())
        ADD_FAILURE() << "simulated camera refused: " << f;
}

}  // namespace pharnox::test
