// The plug-in's error type, and the text of a library result.
#pragma once

#include <stdexcept>
#include <string>

#include "pharnox.h"

// Every failure of the plug-in's camera side; the device turns it into a
// host error with this text.
class PharNoxException : public std::runtime_error {
public:
    explicit PharNoxException(const std::string& message) : std::runtime_error(message) {}
    PharNoxException(const std::string& message, HRESULT result);
};

// message + " (Pharnox Error Code : <name of the result>)".
std::string formatSdkError(const std::string& message, HRESULT result);
