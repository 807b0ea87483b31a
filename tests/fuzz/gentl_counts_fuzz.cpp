// Fuzz target: what a GenTL producer reports to the polling pass. A
// stand-in producer answers from the input: device counts (up to 2^32 - 1),
// device ids of any length, failures; opening a device fails or gives no
// port, so no node map is built. Each pass ends after a bounded number of
// producer calls, and keeps at most the devices a count may report.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "fuzz_env.h"
#include "genicam/cti_api.h"
#include "genicam/cti_mngr.h"

namespace {

using namespace pharnox;

struct Script {
    const uint8_t* p = nullptr;
    size_t n = 0;
    uint64_t calls = 0;
    uint8_t byte() { return n != 0 ? (--n, *p++) : 0; }
    uint32_t u32()
    {
        uint32_t v = 0;
        for (int i = 0; i < 4; ++i)
            v |= uint32_t(byte()) << (8 * i);
        return v;
    }
};

Script script;

GC_ERROR update(IF_HANDLE, bool8_t*, uint64_t)
{
    ++script.calls;
    return script.byte() == 0xFF ? GC_ERR_ERROR : GC_ERR_SUCCESS;
}

GC_ERROR count(IF_HANDLE, uint32_t* n)
{
    ++script.calls;
    const uint8_t how = script.byte();
    *n = how == 0xFE ? 0xFFFFFFFFu : how == 0xFD ? 100000u : how == 0xFC ? script.u32() : how % 80;
    return how == 0xFF ? GC_ERR_ERROR : GC_ERR_SUCCESS;
}

GC_ERROR deviceId(IF_HANDLE, uint32_t index, char* id, size_t* size)
{
    ++script.calls;
    const uint8_t how = script.byte();
    if (how == 0xFF)
        return GC_ERR_ERROR;
    // Ids that repeat, overflow the buffer's count or lack a terminator.
    const size_t want = how & 0x80 ? *size + how : std::min<size_t>(*size, 1 + how % 16);
    const size_t k = std::min(want, *size);
    for (size_t i = 0; i < k; ++i)
        id[i] = char('a' + (index + i * (how & 7)) % 26);
    *size = want;
    return GC_ERR_SUCCESS;
}

GC_ERROR openDevice(IF_HANDLE, const char*, DEVICE_ACCESS_FLAGS, DEV_HANDLE* dev)
{
    ++script.calls;
    *dev = reinterpret_cast<DEV_HANDLE>(uintptr_t(0x1000));
    return script.byte() & 1 ? GC_ERR_ACCESS_DENIED : GC_ERR_SUCCESS;
}

GC_ERROR devicePort(DEV_HANDLE, PORT_HANDLE* port)
{
    ++script.calls;
    *port = nullptr;
    return GC_ERR_SUCCESS;
}

GC_ERROR closeDevice(DEV_HANDLE)
{
    ++script.calls;
    return GC_ERR_SUCCESS;
}

GC_ERROR readPort(PORT_HANDLE, uint64_t, void*, size_t*)
{
    ++script.calls;
    return GC_ERR_IO;
}

GC_ERROR portUrl(PORT_HANDLE, uint32_t, URL_INFO_CMD, INFO_DATATYPE*, void*, size_t*)
{
    ++script.calls;
    return GC_ERR_IO;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static CtiApi api = [] {
        CtiApi a{};
        a.IFUpdateDeviceList = &update;
        a.IFGetNumDevices = &count;
        a.IFGetDeviceID = &deviceId;
        a.IFOpenDevice = &openDevice;
        a.DevGetPort = &devicePort;
        a.DevClose = &closeDevice;
        a.GCReadPort = &readPort;
        a.GCGetPortURLInfo = &portUrl;
        return a;
    }();
    if (size < 1)
        return 0;
    script = {data + 1, size - 1, 0};
    std::vector<std::shared_ptr<CtiInterface>> ifaces;
    const unsigned n = 1 + data[0] % 4;
    for (unsigned i = 0; i < n; ++i)
        ifaces.push_back(std::make_shared<CtiInterface>(reinterpret_cast<void*>(uintptr_t(0x100 + i)),
                                                        "if" + std::to_string(i), i % 2 ? "CXP" : "CL"));
    auto module = std::make_shared<CtiModule>(0, "fuzz.cti", nullptr, api, std::move(ifaces));
    for (int pass = 0; pass < 3 && script.n != 0; ++pass) {
        const uint64_t before = script.calls;
        module->loopiface();
        // Per interface at most: update, count, and per device an id, an
        // open, the device's description (its URL and a few reads), a port
        // and a close.
        if (script.calls - before > uint64_t(n) * (2 + 16 * kMaxCtiDevices))
            fuzz::fail("a pass made more producer calls than the counts allow");
        std::vector<PharnoxDeviceV2> list;
        module->enumerate(list);
        if (list.size() > size_t(n) * kMaxCtiDevices)
            fuzz::fail("more cameras than the counts allow");
    }
    return 0;
}
