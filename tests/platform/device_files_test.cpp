// The device-file layer: errors as platform numbers, and the back-end seam.
#include <gtest/gtest.h>

#include <cerrno>

#include "platform/device_files.h"
#include "platform/win_error.h"

namespace pharnox::plat {
namespace {

TEST(DeviceFiles, ErrnoBecomesThePlatformNumber)
{
    struct Case {
        int error;
        uint32_t win32;
    };
    // EIO and ENOSPC share one number, so the mapping is not reversible.
    for (const Case c : {Case{ENOENT, kErrorFileNotFound}, Case{EACCES, kErrorAccessDenied}, Case{EBUSY, kErrorBusy},
                         Case{EINVAL, kErrorInvalidParameter}, Case{ETIMEDOUT, kErrorSemTimeout},
                         Case{EIO, kErrorGenFailure}, Case{ENOSPC, kErrorGenFailure}})
        EXPECT_EQ(win32FromErrno(c.error), c.win32) << c.error;
}

// One file whose every operation fails with EBUSY, or answers its length.
class OneFile final : public DeviceFileBackend {
public:
    // Each operation answers differently so that the test can tell them apart: for 8 bytes,
    // writeAt gives 8, readAt a busy error, read a short count of 4, and control an error of its
    // own. Failures are negated errno values, since zero and above are byte counts.
    class Channel final : public DeviceChannel {
    public:
        int64_t writeAt(uint64_t, const void*, size_t n) override { return int64_t(n); }
        int64_t readAt(uint64_t, void*, size_t) override { return -EBUSY; }
        int64_t read(void*, size_t n) override { return int64_t(n / 2); }
        int64_t control(uint32_t, const void*, size_t, void*, size_t) override { return -ENOTTY; }
    };
    void enumerate(std::string_view guid, std::vector<std::string>* paths) override
    {
        if (guid == "{g}")
            paths->push_back("dev");
    }
    int open(std::string_view path, std::unique_ptr<DeviceChannel>* out) override
    {
        // Unlike the channel's operations, open reports failure as a positive errno, with 0 for
        // success.
        if (path != "dev\\user")
            return EACCES;
        *out = std::make_unique<Channel>();
        return 0;
    }
};

TEST(DeviceFiles, BackEndServesListsAndFiles)
{
    // Without a simulator nothing is listed and nothing opens.
    uint32_t error = 0;
    EXPECT_TRUE(enumerateDeviceInterfaces("{g}").empty());
    EXPECT_FALSE(openDeviceFile("dev\\user", &error));
    EXPECT_EQ(error, kErrorFileNotFound);

    OneFile backend;
    setDeviceFileBackendForTest(&backend);
    EXPECT_EQ(enumerateDeviceInterfaces("{g}"), std::vector<std::string>{"dev"});
    EXPECT_TRUE(enumerateDeviceInterfaces("{other}").empty());
    EXPECT_FALSE(openDeviceFile("dev\\c2h_0", &error));
    EXPECT_EQ(error, kErrorAccessDenied);
    auto file = openDeviceFile("dev\\user", &error);
    ASSERT_TRUE(file);
    // error still held the access-denied number from the refused open, so this shows that success
    // resets it.
    EXPECT_EQ(error, 0u);
    uint8_t buf[8];
    EXPECT_EQ(file->writeAt(0, buf, 8).bytes, 8u);
    EXPECT_EQ(file->readAt(0, buf, 8).error, kErrorBusy);
    EXPECT_EQ(file->read(buf, 8).bytes, 4u);
    // The channel's -ENOTTY arrives as an invalid parameter, the same number that EINVAL maps to.
    EXPECT_EQ(file->control(1, nullptr, 0, nullptr, 0).error, kErrorInvalidParameter);
    // The back end is a local object, so it must be unset before it goes out of scope or the layer
    // would keep a dangling pointer.
    setDeviceFileBackendForTest(nullptr);
}

}  // namespace
}  // namespace pharnox::plat
