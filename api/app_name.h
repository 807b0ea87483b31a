// The application name set with DllAppName: part of the registry key of each
// camera's configuration store; empty until an application sets one.
#pragma once

#include <string>

namespace pharnox {

std::string ApplicationName();

}  // namespace pharnox
