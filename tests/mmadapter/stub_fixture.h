// Shared by the plug-in's camera tests: the scripted library reset to one
// mono camera for every test, its call record, and a failure's text.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "mmadapter/camera_list.h"
#include "sim/mmhost/stub_pharnox.h"

namespace mmadapter_test {

inline std::string failureOf(const std::function<void()>& f)
{
    try {
        f();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "no failure";
}

inline size_t countCalls(const std::string& text)
{
    const std::vector<std::string> calls = pharnox::stub::calls();
    return size_t(std::count(calls.begin(), calls.end(), text));
}

class StubTest : public ::testing::Test {
protected:
    void SetUp() override { reset(); }
    void TearDown() override { pharnox::stub::reset(); }
    void reset(const pharnox::stub::CameraScript& camera = {})
    {
        pharnox::stub::reset(camera);
        device_ = enumerateDevices().at(0);
        pharnox::stub::clearCalls();
    }

    PharnoxDeviceV2 device_{};
};

}  // namespace mmadapter_test
