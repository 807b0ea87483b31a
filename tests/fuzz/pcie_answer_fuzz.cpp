// Fuzz target: the PCIe register channel's answer path. A card stand-in
// answers every read of the acknowledge word and of the answer area with
// the input's bytes (and a count it chooses); the register reads of a node
// map, of fuzzed lengths, go through it. Nothing is read past an answer,
// and an answer that is not whole is never taken.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "fuzz_env.h"
#include "genicam/pcie_base.h"
#include "platform/device_file_backend.h"
#include "platform/device_files.h"

namespace {

using namespace pharnox;

struct Script {
    const uint8_t* p = nullptr;
    size_t n = 0;
    uint16_t lastId = 0;
    size_t take(void* out, size_t want)
    {
        const size_t k = std::min(want, n);
        std::memcpy(out, p, k);
        p += k;
        n -= k;
        return k;
    }
    uint8_t byte() { return n != 0 ? (--n, *p++) : 0; }
};

class Card final : public plat::DeviceChannel {
public:
    explicit Card(Script& s) : s_(s) {}
    int64_t writeAt(uint64_t, const void* data, size_t length) override
    {
        // The request id is the packet's bytes 14..15 (big-endian).
        if (length >= 16) {
            const auto* b = static_cast<const uint8_t*>(data);
            s_.lastId = uint16_t(b[14] << 8 | b[15]);
        }
        return int64_t(length);
    }
    int64_t readAt(uint64_t offset, void* data, size_t length) override
    {
        const uint8_t how = s_.byte();
        if (how == 0xFF)
            return -5;   // a failed read
        if (offset == kPciReadAck || offset == kPciWriteAck) {
            // Mostly the right word, so that answers are read.
            const uint16_t id = (how & 1) ? s_.lastId : uint16_t(s_.byte() | s_.byte() << 8);
            const uint8_t word[4] = {0xAA, 0xAA, uint8_t(id >> 8), uint8_t(id)};
            const size_t k = std::min<size_t>(length, how & 2 ? 4 : how % 5);
            std::memcpy(data, word, k);
            return int64_t(k);
        }
        std::memset(data, 0xCD, length);
        const size_t k = std::min<size_t>(length, size_t(s_.byte()) * 16 + s_.byte());
        return int64_t(s_.take(data, k));
    }
    int64_t read(void*, size_t) override { return 0; }
    int64_t control(uint32_t, const void*, size_t, void*, size_t) override { return 0; }

private:
    Script& s_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Script script{data, size};
    PciBase base("fuzz", "/fuzz", std::make_unique<plat::DeviceFile>(std::make_unique<Card>(script)));
    std::vector<uint8_t> out(kPciMaxRead + 64, 0x5A);
    while (script.n != 0) {
        const size_t n = size_t(script.byte()) * 64 % (kPciMaxRead + 32);
        const uint32_t address = uint32_t(script.byte()) << 8;
        std::fill(out.begin(), out.end(), 0x5A);
        const HRESULT hr = base.ReadPort(address, out.data(), n, 0);
        // Past what was asked for, nothing is ever written.
        if (std::any_of(out.begin() + std::min(n, out.size()), out.end(), [](uint8_t b) { return b != 0x5A; }))
            fuzz::fail("written past the bytes asked for");
        if (FAILED(hr) && std::any_of(out.begin(), out.end(), [](uint8_t b) { return b != 0x5A; }))
            fuzz::fail("a refused answer was taken");
        if (SUCCEEDED(hr) && size_t(hr) < 16 + n)
            fuzz::fail("a short answer was taken");
    }
    return 0;
}
