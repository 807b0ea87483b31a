// Tests of the shared USB device-handle table against a fake opener that
// counts opens and closes and fails on request.
#include "sdk/open_device_table.h"

#include <gtest/gtest.h>

#include <atomic>
#include <barrier>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/win_error.h"

namespace pharnox {
namespace {

// Counts opens and closes per path, notices a second live device for one
// path, and fails the paths it is told to.
class FakeDevices {
public:
    // A device's lifetime is what gets counted: open() creates it and its destructor reports the
    // close. It keeps a reference to its owner, so the FakeDevices object must outlive every
    // device it handed out, including those held by leases.
    class Device : public OpenedDevice {
    public:
        Device(FakeDevices& owner, std::string path) : owner_(owner), path_(std::move(path)) {}
        ~Device() override { owner_.closed(path_); }

    private:
        FakeDevices& owner_;
        std::string path_;
    };

    // The returned function captures this, so it must not be called once this object is gone.
    DeviceOpener opener()
    {
        return [this](const std::string& path) { return open(path); };
    }

    // A second call for the same path replaces the earlier failure, and the failure stays in force
    // until heal().
    void fail(const std::string& path, uint32_t error, DeviceOpenStep step)
    {
        std::lock_guard lock(mutex_);
        failures_[path] = {error, step};
    }
    void heal(const std::string& path)
    {
        std::lock_guard lock(mutex_);
        failures_.erase(path);
    }

    // Looks up with find() because operator[] would insert an entry and cannot be used in a const
    // method; a path that was never opened successfully gives 0.
    int opens(const std::string& path) const
    {
        std::lock_guard lock(mutex_);
        auto it = opens_.find(path);
        return it == opens_.end() ? 0 : it->second;
    }
    int closes(const std::string& path) const
    {
        std::lock_guard lock(mutex_);
        auto it = closes_.find(path);
        return it == closes_.end() ? 0 : it->second;
    }
    int totalOpens() const { return totalOpens_.load(); }
    int totalCloses() const { return totalCloses_.load(); }
    bool doubleOpenSeen() const { return doubleOpen_.load(); }

private:
    // A path told to fail returns before any counter changes, so opens() counts successful opens
    // alone. The lock is held for the whole call, which keeps the live count and the open count in
    // step when threads open at once.
    DeviceOpenResult open(const std::string& path)
    {
        std::lock_guard lock(mutex_);
        DeviceOpenResult result;
        if (auto it = failures_.find(path); it != failures_.end()) {
            result.error = it->second.first;
            result.failedStep = it->second.second;
            return result;
        }
        // The post-increment compares the old count: the first live device sees 0 and passes, a
        // second one opened before the first is destroyed sees 1 and sets the flag. The flag is
        // never cleared, so a brief overlap still shows at the end of a test.
        if (live_[path]++ > 0)
            doubleOpen_ = true;
        ++opens_[path];
        ++totalOpens_;
        result.device = std::make_unique<Device>(*this, path);
        return result;
    }
    // Runs inside the Device destructor and takes the same non-recursive mutex as open(), so a
    // device must not be destroyed while that mutex is held.
    void closed(const std::string& path)
    {
        std::lock_guard lock(mutex_);
        --live_[path];
        ++closes_[path];
        ++totalCloses_;
    }

    mutable std::mutex mutex_;
    std::map<std::string, std::pair<uint32_t, DeviceOpenStep>> failures_;
    std::map<std::string, int> opens_, closes_, live_;
    // Atomic because the total getters read them without taking the mutex.
    std::atomic<int> totalOpens_{0}, totalCloses_{0};
    std::atomic<bool> doubleOpen_{false};
};

const std::string kPath = "\\\\?\\usb#vid_0547&pid_11c2#5&1#{a5dcbf10-6530-11d2-901f-00c04fb951ed}";
const std::string kOther = "\\\\?\\usb#vid_0547&pid_11c2#5&2#{a5dcbf10-6530-11d2-901f-00c04fb951ed}";

class OpenDeviceTableTest : public ::testing::Test {
protected:
    // Declared before table_, whose initializer uses it; members are destroyed in reverse order,
    // so the table goes first and can still close devices through the fake.
    FakeDevices devices_;
    OpenDeviceTable table_{devices_.opener()};
};

TEST_F(OpenDeviceTableTest, SharedHoldersShareOneOpenAndTheLastReleaseClosesOnce)
{
    DeviceLease a = table_.acquire(kPath, true);
    ASSERT_TRUE(a);
    EXPECT_EQ(a.refCount(), 1);
    EXPECT_EQ(a.shareable(), 1);
    DeviceLease b = table_.acquire(kPath, true);
    ASSERT_TRUE(b);
    EXPECT_EQ(b.device(), a.device());
    EXPECT_EQ(b.refCount(), 2);
    EXPECT_EQ(devices_.opens(kPath), 1);
    EXPECT_FALSE(table_.isBusy(kPath));

    a.release();
    // The lease b still holds the device, so giving back a lowers the count from 2 to 1 and closes
    // nothing.
    EXPECT_EQ(devices_.closes(kPath), 0);
    EXPECT_EQ(table_.find(kPath)->refCount, 1);
    a.release();   // a second release of the same lease does nothing
    EXPECT_EQ(table_.find(kPath)->refCount, 1);
    b.release();
    EXPECT_EQ(devices_.closes(kPath), 1);
    EXPECT_EQ(table_.size(), 0u);

    // A later acquire opens the device afresh.
    DeviceLease c = table_.acquire(kPath, true);
    EXPECT_EQ(devices_.opens(kPath), 2);
}

TEST_F(OpenDeviceTableTest, ExclusiveJoinsASharedEntryOnceAndMarksItBusy)
{
    DeviceLease shared = table_.acquire(kPath, true);
    ASSERT_TRUE(shared);

    // Joining exclusively reuses the open device: the count goes from 1 to 2 and shareable drops
    // from 1 to 0, which is what makes the path busy.
    DeviceLease exclusive = table_.acquire(kPath, false);
    ASSERT_TRUE(exclusive);
    EXPECT_EQ(exclusive.device(), shared.device());
    EXPECT_EQ(exclusive.shareable(), 0);
    EXPECT_EQ(exclusive.refCount(), 2);
    EXPECT_TRUE(table_.isBusy(kPath));

    DeviceLease second = table_.acquire(kPath, false);
    EXPECT_FALSE(second);
    EXPECT_EQ(second.lastError(), plat::kErrorBusy);
    // 0x800700AA carries the Win32 code 0xAA (170, busy) in its low 16 bits under the 0x8007
    // prefix.
    EXPECT_EQ(plat::hresultFromWin32(second.lastError()), PHARNOX_HR(0x800700AAu));
    // The refused acquire must not leave a reference behind, or the device would never be closed.
    EXPECT_EQ(table_.find(kPath)->refCount, 2);

    // A shared one-shot user still joins, and leaves the count as it was.
    {
        DeviceLease oneShot = table_.acquire(kPath, true);
        EXPECT_TRUE(oneShot);
        EXPECT_EQ(oneShot.refCount(), 3);
    }
    EXPECT_EQ(table_.find(kPath)->refCount, 2);
    EXPECT_EQ(devices_.opens(kPath), 1);

    shared.release();
    exclusive.release();
    EXPECT_EQ(devices_.closes(kPath), 1);
    EXPECT_FALSE(table_.isBusy(kPath));
}

TEST_F(OpenDeviceTableTest, ExclusiveOpenOfANewPath)
{
    DeviceLease exclusive = table_.acquire(kPath, false);
    ASSERT_TRUE(exclusive);
    EXPECT_EQ(exclusive.shareable(), 0);
    EXPECT_TRUE(table_.isBusy(kPath));
    EXPECT_FALSE(table_.isBusy(kOther));
    EXPECT_EQ(table_.acquire(kPath, false).lastError(), plat::kErrorBusy);
}

TEST_F(OpenDeviceTableTest, FailedOpensStoreNothing)
{
    struct Case {
        uint32_t error;
        DeviceOpenStep step;
    };
    const Case cases[] = {
        {plat::kErrorBusy, DeviceOpenStep::CreateFile},
        {plat::kErrorFileNotFound, DeviceOpenStep::CreateFile},
        {plat::kErrorGenFailure, DeviceOpenStep::Initialize},
    };
    for (const Case& c : cases) {
        devices_.fail(kPath, c.error, c.step);
        DeviceLease lease = table_.acquire(kPath, true);
        EXPECT_FALSE(lease);
        EXPECT_EQ(lease.device(), nullptr);
        EXPECT_EQ(lease.lastError(), c.error);
        EXPECT_EQ(table_.size(), 0u);
        EXPECT_FALSE(table_.isBusy(kPath));
    }
    // The next attempt opens again and succeeds once the device is there.
    devices_.heal(kPath);
    DeviceLease lease = table_.acquire(kPath, true);
    EXPECT_TRUE(lease);
    EXPECT_EQ(lease.lastError(), 0u);
    // Four acquires were made, but the three failed ones returned before the fake counted them.
    EXPECT_EQ(devices_.opens(kPath), 1);
}

TEST_F(OpenDeviceTableTest, PathsAreSeparateAndCaseSensitive)
{
    DeviceLease a = table_.acquire(kPath, false);
    DeviceLease b = table_.acquire(kOther, false);
    std::string upper = kPath;
    // Index 4 is the 'u' of "usb", after the four characters of the prefix, so the two strings
    // differ in case alone. If the table folded case, this exclusive acquire would be refused as
    // busy.
    upper[4] = 'U';
    DeviceLease c = table_.acquire(upper, false);
    EXPECT_TRUE(a && b && c);
    EXPECT_EQ(devices_.totalOpens(), 3);
    EXPECT_EQ(table_.size(), 3u);
}

TEST_F(OpenDeviceTableTest, LeasesMoveAndOutliveTheTableWithoutClosingTwice)
{
    // Declared before the lease and the table so that it is destroyed last; the device closed
    // through kept reports back to it.
    FakeDevices devices;
    DeviceLease kept;
    {
        OpenDeviceTable table(devices.opener());
        DeviceLease a = table.acquire(kPath, true);
        // The move hands over the one reference without adding another, so the count stays at 1.
        kept = std::move(a);
        EXPECT_FALSE(a);
        EXPECT_TRUE(kept);
        a.release();   // moved-from: nothing to give back
        EXPECT_EQ(table.find(kPath)->refCount, 1);
    }
    // Shut-down does not close a device that is still held ...
    EXPECT_EQ(devices.closes(kPath), 0);
    // ... its holder closes it when it lets go.
    kept.release();
    EXPECT_EQ(devices.closes(kPath), 1);
}

TEST_F(OpenDeviceTableTest, ConcurrentSharedAcquiresOpenOnceAndCountEveryHolder)
{
    constexpr int kThreads = 8;
    constexpr int kPerThread = 50;
    // The extra place is for the main thread, which takes part in all three meetings: start,
    // everything acquired, and let go.
    std::barrier sync(kThreads + 1);
    // Sized before the threads start, and each thread touches its own slot alone, so the vectors
    // need no lock.
    std::vector<std::vector<DeviceLease>> held(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            sync.arrive_and_wait();
            for (int i = 0; i < kPerThread; ++i)
                held[t].push_back(table_.acquire(kPath, true));
            sync.arrive_and_wait();   // all acquired
            sync.arrive_and_wait();   // checked; let go
            held[t].clear();
        });
    }
    sync.arrive_and_wait();
    sync.arrive_and_wait();
    // The workers are parked between the second and third meetings, so all 8 * 50 = 400 leases are
    // held while these checks run. They are EXPECTs because an ASSERT would return with the
    // workers still waiting and their threads not joined.
    EXPECT_EQ(devices_.opens(kPath), 1);
    EXPECT_EQ(table_.find(kPath)->refCount, kThreads * kPerThread);
    EXPECT_EQ(table_.find(kPath)->shareable, 1);
    sync.arrive_and_wait();
    for (std::thread& th : threads)
        th.join();
    EXPECT_EQ(devices_.closes(kPath), 1);
    EXPECT_EQ(table_.size(), 0u);
}

TEST_F(OpenDeviceTableTest, ConcurrentExclusiveAcquiresAdmitExactlyOne)
{
    // Keeps the entry in place throughout, so the threads compete to join an open device; the
    // final count of 2 is this lease plus the one winner.
    DeviceLease shared = table_.acquire(kPath, true);
    constexpr int kThreads = 8;
    std::barrier sync(kThreads);
    std::atomic<int> winners{0}, busy{0};
    // Leases are kept until the test ends. If a winner dropped its lease when its thread finished,
    // a later thread could win as well.
    std::vector<DeviceLease> results(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            sync.arrive_and_wait();
            results[t] = table_.acquire(kPath, false);
            if (results[t])
                ++winners;
            else if (results[t].lastError() == plat::kErrorBusy)
                ++busy;
        });
    }
    for (std::thread& th : threads)
        th.join();
    EXPECT_EQ(winners.load(), 1);
    EXPECT_EQ(busy.load(), kThreads - 1);
    EXPECT_EQ(table_.find(kPath)->refCount, 2);
    EXPECT_TRUE(table_.isBusy(kPath));
}

TEST_F(OpenDeviceTableTest, ConcurrentChurnNeverOpensAPathTwice)
{
    const std::vector<std::string> paths = {kPath, kOther, "a", "b"};
    constexpr int kThreads = 6;
    std::barrier sync(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            sync.arrive_and_wait();
            for (int i = 0; i < 400; ++i) {
                // The sum of i and t picks both path and mode, so threads start on different
                // combinations. With i = 2 and t = 1 the sum is 3: path "b", and exclusive because
                // 3 is divisible by 3.
                const std::string& path = paths[(i + t) % paths.size()];
                DeviceLease lease = table_.acquire(path, (i + t) % 3 != 0);
                // Odd rounds release explicitly, and even rounds leave it to the lease's
                // destructor at the end of the iteration, so both ways of letting go are
                // exercised.
                if (i % 2)
                    lease.release();
            }
        });
    }
    for (std::thread& th : threads)
        th.join();
    // This also covers reopening: the old device must be fully closed before a new one is opened
    // for the same path.
    EXPECT_FALSE(devices_.doubleOpenSeen());
    // The number of opens depends on how the threads interleave, so the test compares the totals
    // with each other and not with a fixed figure.
    EXPECT_EQ(devices_.totalOpens(), devices_.totalCloses());
    EXPECT_EQ(table_.size(), 0u);
}

// Works on the process-wide table, so it expects none to exist at the start and destroys its own
// at the end.
TEST(OpenDeviceTableProcess, LivesBetweenCreateAndDestroyAndUsesTheInstalledOpener)
{
    EXPECT_EQ(openDeviceTable(), nullptr);
    createOpenDeviceTable();
    OpenDeviceTable* table = openDeviceTable();
    ASSERT_NE(table, nullptr);
    // A second create keeps the existing table, so pointers already handed out stay valid.
    createOpenDeviceTable();
    EXPECT_EQ(openDeviceTable(), table);

    // Without a device layer no device is found.
    EXPECT_EQ(table->acquire(kPath, true).lastError(), plat::kErrorFileNotFound);

    FakeDevices devices;
    // Installed after the table was created and still used by it, so the opener is not fixed at
    // creation.
    installDeviceOpener(devices.opener());
    {
        DeviceLease lease = table->acquire(kPath, true);
        EXPECT_TRUE(lease);
    }
    // Removes the opener before devices goes out of scope, since the installed function refers to
    // it.
    installDeviceOpener({});
    EXPECT_EQ(devices.opens(kPath), 1);
    EXPECT_EQ(devices.closes(kPath), 1);

    destroyOpenDeviceTable();
    EXPECT_EQ(openDeviceTable(), nullptr);
}

}  // namespace
}  // namespace pharnox
