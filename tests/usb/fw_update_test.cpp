// The firmware update through the exports, on simulated cameras with an
// update flash and a boot loader, every wait on a fake clock: which cameras
// a package fits, what lands in which flash at which address, progress,
// read-back retries and the busy bound, the verified block write's
// arguments, and the detour through the boot loader.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include "pharnox.h"
#include "platform/clock.h"
#include "sdk/model_registry.h"
#include "sdk/open_device_table.h"
#include "sim/usb/sim_fixture.h"
#include "sim/usb/virtual_camera.h"
#include "sdk/temp_dir.h"
#include "tests/camera/sim_camera_id.h"
#include "usb/fw_package_writer.h"
#include "usb/programming_image_builder.h"

namespace pharnox {
namespace {

constexpr HRESULT kReadBackDiffers = HRESULT(0x80070017);
constexpr HRESULT kNoBootLoader = HRESULT(0x8007001F);
constexpr uint16_t kTamrikPid = 0x0F0B;
constexpr uint64_t kUsb32 = 1ull << 58;

std::vector<uint8_t> imagePattern(size_t n, uint8_t seed)
{
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i)
        v[i] = uint8_t(i * 13 + seed + i / 251);
    return v;
}

void recordProgress(int32_t percent, void* ctx)
{
    static_cast<std::vector<int32_t>*>(ctx)->push_back(percent);
}

// The colour TAMRIK V3's descriptor with another name and more flags, as a
// camera of a kind the simulator does not have; restored at the end.
class ScopedDescriptor {
public:
    ScopedDescriptor(const char* name, uint64_t extraFlags)
        : entry_(const_cast<ModelEntry*>(modelRegistry().findByProductId(kTamrikPid))),
          name_(entry_->v2.name), flags_(entry_->v2.flags)
    {
        if (name != nullptr)
            entry_->v2.name = name;
        entry_->v2.flags |= extraFlags;
    }
    ~ScopedDescriptor()
    {
        entry_->v2.name = name_;
        entry_->v2.flags = flags_;
    }
    ScopedDescriptor(const ScopedDescriptor&) = delete;
    ScopedDescriptor& operator=(const ScopedDescriptor&) = delete;

private:
    ModelEntry* entry_;
    const char* name_;
    uint64_t flags_;
};

class FwUpdateTest : public sim::SimBusTest {
protected:
    FwUpdateTest() { createOpenDeviceTable(); }
    ~FwUpdateTest() override { destroyOpenDeviceTable(); }

    sim::VirtualCamera* attach(const char* model = "TAMRIKCV3")
    {
        sim::VirtualCamera* device = bus_.attach(model);
        EXPECT_NE(device, nullptr);
        return device;
    }

    // A package file with this header and image area.
    std::string package(const std::string& header, const std::vector<uint8_t>& images = {})
    {
        test::FwPackageWriter w;
        w.header = header;
        w.images = images;
        const std::vector<uint8_t> bytes = w.file();
        const std::string path = dir_.path("package" + std::to_string(++packages_) + ".bin");
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
        return path;
    }

    HRESULT update(const sim::VirtualCamera& device, const std::string& path)
    {
        progress_.clear();
        return Pharnox_Update(test::enumeratedId(device).c_str(), path.c_str(), recordProgress, &progress_);
    }

    static std::vector<sim::LoggedRequest> sent(const sim::VirtualCamera& device, uint8_t request)
    {
        std::vector<sim::LoggedRequest> out;
        for (const sim::LoggedRequest& r : device.requests()) {
            if (r.setup.request == request)
                out.push_back(r);
        }
        return out;
    }
    static std::vector<uint16_t> indexes(const std::vector<sim::LoggedRequest>& requests)
    {
        std::vector<uint16_t> out;
        for (const sim::LoggedRequest& r : requests)
            out.push_back(r.setup.index);
        return out;
    }

    void expectRising(const std::string& what)
    {
        ASSERT_FALSE(progress_.empty()) << what;
        EXPECT_TRUE(std::is_sorted(progress_.begin(), progress_.end())) << what;
        EXPECT_EQ(progress_.back(), 100) << what;
    }

    plat::FakeClock clock_;
    test::TempDir dir_;
    int packages_ = 0;
    std::vector<int32_t> progress_;
};

// The model list, the name without its first space and USB suffix, and the
// hardware range with both ends included. A refused camera sees no flash
// request.
TEST_F(FwUpdateTest, PackageFitsByModelNameAndHardwareRange)
{
    struct Case {
        const char* cameraName;  // null: the descriptor's own, "PHARNOXAC"
        const char* hwVersion;
        const char* header;
        HRESULT expected;
    } const cases[] = {
        {nullptr, "1.2", "MODEL *\n", S_OK},
        {nullptr, "1.2", "MODEL OTHER PHARNOXAC\n", S_OK},
        {nullptr, "1.2", "MODEL OTHER\n", E_INVALIDARG},
        {"PHARNOX AC(USB3.0)", "1.2", "MODEL PHARNOXAC\n", S_OK},
        {"PHARNOX AC(USB3.0)", "1.2", "MODEL PHARNOXAC(USB3.0)\n", E_INVALIDARG},
        {nullptr, "1.0", "MODEL *\nHARDWARE 1.0 1.5\n", S_OK},
        {nullptr, "1.5", "MODEL *\nHARDWARE 1.0 1.5\n", S_OK},
        {nullptr, "1.6", "MODEL *\nHARDWARE 1.0 1.5\n", E_INVALIDARG},
        {nullptr, "0.9", "MODEL *\nHARDWARE 1.0 1.5\n", E_INVALIDARG},
        {nullptr, "x", "MODEL *\nHARDWARE 1.0 1.5\n", E_INVALIDARG},
    };
    const std::vector<uint8_t> firmware = imagePattern(100, 1);
    for (const Case& c : cases) {
        const std::string what = std::string(c.cameraName != nullptr ? c.cameraName : "PHARNOXAC") + ", hardware " +
                                 c.hwVersion + ", " + c.header;
        ScopedDescriptor descriptor(c.cameraName, 0);
        sim::VirtualCamera* camera = attach();
        camera->setVersionText(0x1F, c.hwVersion);
        EXPECT_EQ(update(*camera, package(std::string(c.header) + "FIRMWARE 1.0.0 0 100\n", firmware)), c.expected)
            << what;
        if (c.expected == S_OK)
            EXPECT_EQ(camera->flash(0, 0, 100), firmware) << what;
        else
            EXPECT_TRUE(sent(*camera, 0x31).empty() && sent(*camera, 0x33).empty()) << what;
        camera->unplug();
    }
}

// 4097 bytes: two 4096-byte blocks at 0 and 16 (256-byte units), the second
// padded with 0xFF, each read back; one sector erased first.
TEST_F(FwUpdateTest, FirmwareGoesInPaddedBlocksAtSixteenUnitSteps)
{
    sim::VirtualCamera* camera = attach();
    const std::vector<uint8_t> firmware = imagePattern(4097, 3);
    ASSERT_EQ(update(*camera, package("MODEL *\nFIRMWARE 2.0.1 0 4097\n", firmware)), S_OK);

    const auto uploads = sent(*camera, 0x31);
    ASSERT_EQ(uploads.size(), 2u);
    EXPECT_EQ(indexes(uploads), (std::vector<uint16_t>{0, 16}));
    EXPECT_EQ(uploads[1].outData.size(), 4096u);
    EXPECT_EQ(uploads[1].outData[0], firmware[4096]);
    EXPECT_TRUE(std::all_of(uploads[1].outData.begin() + 1, uploads[1].outData.end(), [](uint8_t b) { return b == 0xFF; }));
    EXPECT_EQ(indexes(sent(*camera, 0x33)), (std::vector<uint16_t>{0}));
    EXPECT_EQ(camera->flash(0, 0, 4097), firmware);
    EXPECT_GE(sent(*camera, 0x32).size(), 4u) << "each block verified, then the whole image";
    expectRising("firmware");
}

// The device never learns the target: the sensor image lands in the same
// flash as the firmware, from address 0, after its sectors were erased.
TEST_F(FwUpdateTest, SensorImageErasesEverySectorItCovers)
{
    sim::VirtualCamera* camera = attach();
    const std::vector<uint8_t> sensor = imagePattern(65537, 5);
    ASSERT_EQ(update(*camera, package("MODEL *\nSENSOR 0 65537\n", sensor)), S_OK);
    EXPECT_EQ(indexes(sent(*camera, 0x33)), (std::vector<uint16_t>{0, 1}));
    EXPECT_EQ(camera->flash(0, 0, 65537), sensor);
    expectRising("sensor");
}

// The FPGA image goes to the flash of mode 1, is read back, and the camera
// is rebooted after it; the firmware's flash is left alone.
TEST_F(FwUpdateTest, FpgaImageGoesToItsOwnFlashAndRebootsTheCamera)
{
    sim::VirtualCamera* camera = attach();
    const std::vector<uint8_t> fpga = imagePattern(5000, 7);
    const int64_t before = clock_.nowMs();
    ASSERT_EQ(update(*camera, package("MODEL *\nFPGA 1.4 0 5000\n", fpga)), S_OK);
    EXPECT_EQ(camera->flash(1, 0, 5000), fpga);
    EXPECT_EQ(camera->flash(0, 0, 16), std::vector<uint8_t>(16, 0xFF));
    EXPECT_EQ(camera->flashReboots(), 1u);
    EXPECT_GE(clock_.nowMs() - before, 2000) << "the camera is given its restart time";
    const auto modes = sent(*camera, 0x35);
    ASSERT_EQ(modes.size(), 2u);
    EXPECT_EQ(modes[0].setup.index, 1);
    EXPECT_EQ(modes[1].setup.index, 0);
}

// An SPI image is meant to be proven by a reload, which a USB camera does
// not know: the image is read back instead, and a difference is reported.
TEST_F(FwUpdateTest, SpiImageIsReadBackWhenTheCameraCannotReload)
{
    const std::vector<uint8_t> fpga = imagePattern(3000, 9);
    const std::string path = package("MODEL *\nSPI 1\nFPGA 1.4 0 3000\n", fpga);
    sim::VirtualCamera* good = attach();
    EXPECT_EQ(update(*good, path), S_OK);
    EXPECT_EQ(good->flash(1, 0, 3000), fpga);
    EXPECT_FALSE(sent(*good, 0x32).empty());
    good->unplug();

    sim::VirtualCamera* bad = attach();
    bad->corruptFlashReadBacks(-1);
    EXPECT_EQ(update(*bad, path), kReadBackDiffers);
}

// An FPGA image for the programming engine goes through the camera's
// programming chain: every frame of both components arrives, the frames
// fill the FPGA's share of the progress without going back, and the device
// leaves programming mode. A time-out the device reports fails the update.
TEST_F(FwUpdateTest, ProgrammingImageGoesThroughTheChain)
{
    testing::ImageBuilder builder;
    builder.frameCounts = {100, 50};
    const std::vector<uint8_t> image = builder.build();
    const std::string path =
        package("MODEL *\nMPFSPI 1\nFPGA 1.4 0 " + std::to_string(image.size()) + "\n", image);

    sim::VirtualCamera* camera = attach();
    sim::SimChain* chain = camera->useProgrammingChain();
    ASSERT_EQ(update(*camera, path), S_OK);
    EXPECT_EQ(chain->framesReceived(), 150u);
    EXPECT_FALSE(chain->inProgrammingMode());
    expectRising("programming image");
    const auto inShare = std::count_if(progress_.begin(), progress_.end(), [](int32_t p) { return p > 10 && p < 78; });
    EXPECT_GT(inShare, 60) << "the share grows with the frames of both components";
    EXPECT_NE(std::find(progress_.begin(), progress_.end(), 78), progress_.end());
    camera->unplug();

    sim::VirtualCamera* failing = attach();
    failing->useProgrammingChain()->setTimeoutAfterEnter(true);
    EXPECT_EQ(update(*failing, path), RPC_E_TIMEOUT);
}

TEST_F(FwUpdateTest, APackageWithoutImagesStillReportsEveryStep)
{
    sim::VirtualCamera* camera = attach();
    // One filler byte: a package is longer than its header area.
    ASSERT_EQ(update(*camera, package("MODEL *\nFIRMWARE 1.0.0 0 0\n", {0})), S_OK);
    EXPECT_EQ(progress_, (std::vector<int32_t>{10, 78, 98, 100}));
    EXPECT_TRUE(sent(*camera, 0x31).empty() && sent(*camera, 0x33).empty());
}

// A damaged package is refused before the camera is even opened.
TEST_F(FwUpdateTest, DamagedPackageTouchesNoDevice)
{
    sim::VirtualCamera* camera = attach();
    const std::string path = package("MODEL *\nFIRMWARE 1.0.0 0 100\n", imagePattern(100, 1));
    {
        std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
        f.seekg(1100);
        const char c = char(f.get());
        f.seekp(1100);
        f.put(char(c ^ 0x20));
    }
    EXPECT_EQ(update(*camera, path), E_INVALIDARG);
    EXPECT_TRUE(camera->requests().empty());
    EXPECT_EQ(Pharnox_Update(test::enumeratedId(*camera).c_str(), dir_.path("missing.bin").c_str(), nullptr, nullptr),
              E_INVALIDARG);
}

// A camera that is found but does not open answers with its open status;
// the application's own open of it still gets no handle, and an id that
// names no model at all stays E_INVALIDARG.
TEST_F(FwUpdateTest, CameraThatDoesNotOpenAnswersItsOpenStatus)
{
    const std::string path = package("MODEL *\nFIRMWARE 1.0.0 0 100\n", imagePattern(100, 1));
    struct Case {
        const char* what;
        void (*spoil)(sim::VirtualCamera&);
        HRESULT status;
    } const cases[] = {
        {"busy", [](sim::VirtualCamera& c) { c.setHeldElsewhere(true); }, HRESULT(0x800700AA)},
        {"wrong chip id", [](sim::VirtualCamera& c) { c.setChipId(0x1234); }, HRESULT(0x8007001F)},
    };
    for (const Case& c : cases) {
        sim::VirtualCamera* camera = attach();
        c.spoil(*camera);
        EXPECT_EQ(update(*camera, path), c.status) << c.what;
        EXPECT_EQ(Pharnox_Open(test::enumeratedId(*camera).c_str()), nullptr) << c.what;
        EXPECT_TRUE(sent(*camera, 0x31).empty() && sent(*camera, 0x33).empty()) << c.what;
        camera->unplug();
    }
    EXPECT_EQ(Pharnox_Update("nosuch", path.c_str(), nullptr, nullptr), E_INVALIDARG);
}

// An image the device's 16-bit block index and 8-bit sector numbers cannot
// reach would wrap onto the start of the flash: refused before any erase.
TEST_F(FwUpdateTest, ImageBeyondTheDeviceAddressesIsRefusedBeforeAnyErase)
{
    sim::VirtualCamera* camera = attach();
    const uint32_t length = (16u << 20) + 1;
    const std::string path = package("MODEL *\nSENSOR 0 " + std::to_string(length) + "\n", std::vector<uint8_t>(length));
    EXPECT_EQ(update(*camera, path), E_INVALIDARG);
    EXPECT_TRUE(sent(*camera, 0x33).empty() && sent(*camera, 0x31).empty());
}

// Each block is written again until it reads back right, five times at
// most; a device that stays busy is given 5 s.
TEST_F(FwUpdateTest, BlockWriteRetriesAndBoundsTheBusyWait)
{
    struct Case {
        int corruptReads;
        bool neverReady;
        uint32_t busyMs;
        HRESULT expected;
        size_t uploads;
    } const cases[] = {
        {4, false, 0, S_OK, 5},
        {5, false, 0, kReadBackDiffers, 5},
        {0, false, 300, S_OK, 1},
        {0, true, 0, RPC_E_TIMEOUT, 1},
    };
    const std::vector<uint8_t> firmware = imagePattern(1000, 11);
    const std::string path = package("MODEL *\nFIRMWARE 1.0.0 0 1000\n", firmware);
    for (const Case& c : cases) {
        const std::string what = "corrupt " + std::to_string(c.corruptReads) + ", never ready " +
                                 std::to_string(c.neverReady) + ", busy " + std::to_string(c.busyMs);
        sim::VirtualCamera* camera = attach();
        camera->corruptFlashReadBacks(c.corruptReads);
        camera->setFlashNeverReady(c.neverReady);
        camera->setFlashBusyMs(c.busyMs);
        const int64_t before = clock_.sleptMs();
        EXPECT_EQ(update(*camera, path), c.expected) << what;
        EXPECT_EQ(sent(*camera, 0x31).size(), c.uploads) << what;
        if (c.neverReady) {
            EXPECT_GE(clock_.sleptMs() - before, 5000) << what;
            EXPECT_LT(clock_.sleptMs() - before, 10000) << what;
        }
        camera->unplug();
    }
}

// The caller gives both the length and the block size: a length beyond the
// block would overflow the block buffer.
TEST_F(FwUpdateTest, WriteFlashBlockChecksItsArgumentsBeforeAnyRequest)
{
    sim::VirtualCamera* camera = attach();
    HPharnox h = Pharnox_Open(test::enumeratedId(*camera).c_str());
    ASSERT_NE(h, nullptr);
    const std::vector<uint8_t> data = imagePattern(64, 13);
    camera->clearLog();
    struct Case {
        const void* data;
        uint32_t length;
        uint32_t blockSize;
        HRESULT expected;
    } const cases[] = {
        {data.data(), 65, 64, E_INVALIDARG},
        {data.data(), 64, 0, E_INVALIDARG},
        {nullptr, 64, 64, E_POINTER},
    };
    for (const Case& c : cases)
        EXPECT_EQ(DllWriteFlashBlock(h, 0, 255, c.data, c.length, 0x20, c.blockSize), c.expected) << c.length;
    EXPECT_TRUE(sent(*camera, 0x31).empty());
    EXPECT_EQ(DllWriteFlashBlock(nullptr, 0, 255, data.data(), 64, 0, 64), E_INVALIDARG);

    // 48 bytes in a 64-byte block at 0x20 (256-byte units), verified.
    EXPECT_EQ(DllWriteFlashBlock(h, 0, 255, data.data(), 48, 0x20, 64), S_OK);
    std::vector<uint8_t> expected(64, 0xFF);
    std::copy_n(data.begin(), 48, expected.begin());
    EXPECT_EQ(camera->flash(0, 0x2000, 64), expected);
    EXPECT_EQ(sent(*camera, 0x32).size(), 1u);
    Pharnox_Close(h);
}

// Opened on the boot loader itself: the sensor image is skipped, the
// firmware goes in 512-byte blocks through 0xA0 with no erase and no
// read-back, then the boot loader is told to leave and does.
TEST_F(FwUpdateTest, UpdateOnTheBootLoaderWritesItsBlocksAndLeavesIt)
{
    sim::VirtualCamera* loader = attach("BOOTLOADER");
    const std::vector<uint8_t> firmware = imagePattern(1000, 15);
    std::vector<uint8_t> images(100 + firmware.size(), 0x5A);
    std::copy(firmware.begin(), firmware.end(), images.begin() + 100);
    ASSERT_EQ(update(*loader, package("MODEL *\nSENSOR 0 100\nFIRMWARE 3.0.0 100 1000\n", images)), S_OK);
    const auto blocks = sent(*loader, 0xA0);
    ASSERT_EQ(blocks.size(), 2u);
    EXPECT_EQ(blocks[0].outData.size(), 512u);
    EXPECT_EQ(blocks[1].outData.size(), 512u);
    EXPECT_EQ(loader->flash(0, 0, 1000), firmware);
    EXPECT_TRUE(sent(*loader, 0x33).empty() && sent(*loader, 0x32).empty());
    EXPECT_EQ(sent(*loader, 0xE0).size(), 1u);
    EXPECT_FALSE(loader->present());
    expectRising("boot loader");
}

// A USB 3.2 camera takes its firmware through its boot loader: it is sent
// there, the boot loader that comes up is written and left.
TEST_F(FwUpdateTest, CameraGoesThroughItsBootLoaderForTheFirmware)
{
    ScopedDescriptor descriptor(nullptr, kUsb32);
    sim::VirtualCamera* camera = attach();
    const std::vector<uint8_t> firmware = imagePattern(1500, 17);
    ASSERT_EQ(update(*camera, package("MODEL *\nFIRMWARE 3.0.0 0 1500\n", firmware)), S_OK);
    EXPECT_EQ(sent(*camera, 0x83).size(), 1u);
    EXPECT_TRUE(sent(*camera, 0x31).empty() && sent(*camera, 0x33).empty());
    const auto devices = bus_.devices();
    ASSERT_EQ(devices.size(), 2u);
    sim::VirtualCamera* loader = devices[1];
    ASSERT_TRUE(loader->isBootLoader());
    EXPECT_EQ(loader->flash(0, 0, 1500), firmware);
    EXPECT_FALSE(loader->present()) << "left again";
    expectRising("camera through its boot loader");
}

// Only a boot loader that came up after the camera left is the camera's:
// one listed before is never written, and when no new one comes within
// 10 s the update gives up.
TEST_F(FwUpdateTest, BootLoaderListedBeforeIsNotTheCamerasOwn)
{
    ScopedDescriptor descriptor(nullptr, kUsb32);
    sim::VirtualCamera* other = attach("BOOTLOADER");
    sim::VirtualCamera* camera = attach();
    camera->setBootLoaderDelayMs(60000);
    const int64_t before = clock_.sleptMs();
    EXPECT_EQ(update(*camera, package("MODEL *\nFIRMWARE 3.0.0 0 100\n", imagePattern(100, 19))), kNoBootLoader);
    EXPECT_TRUE(sent(*other, 0xA0).empty());
    EXPECT_GE(clock_.sleptMs() - before, 10000);
    EXPECT_LT(clock_.sleptMs() - before, 20000);
}

// The boot loader's answer to the leave request does not count (it drops
// off the bus as it answers); one still listed 10 s later does.
TEST_F(FwUpdateTest, BootLoaderThatStaysIsATimeOut)
{
    sim::VirtualCamera* loader = attach("BOOTLOADER");
    loader->setStaysAfterLeave(true);
    EXPECT_EQ(update(*loader, package("MODEL *\nFIRMWARE 3.0.0 0 100\n", imagePattern(100, 21))), RPC_E_TIMEOUT);
    EXPECT_EQ(sent(*loader, 0xE0).size(), 1u);
}

}  // namespace
}  // namespace pharnox
