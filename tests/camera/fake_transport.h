// A scriptable transport for the camera-object and parameter-object tests:
// the lists and feature word it reports are set by the test, and the
// device settings it receives and the records handed back through cycle
// are recorded.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "camera/cam.h"
#include "bare_transport.h"

namespace pharnox::test {

// Answers the transport interface from public fields instead of a device. The list getters copy
// the scripted vectors into the caller's structure at each call, so a test can change them between
// calls. The setters all go through record, which appends to one shared log in call order, while
// cycle keeps its own log behind a mutex. Nothing here fails: setters and cycle return 0, so a
// test that needs an error has to override the method.
class FakeTransport : public BareTransport {
public:
    using BareTransport::BareTransport;

    bool IsOpened() override { return true; }
    uint32_t bReadDefect(std::vector<uint8_t>* out) override
    {
        // Counted even when out is null, so a query for the size alone also shows up in
        // defectReads.
        ++defectReads;
        if (out != nullptr)
            *out = defectBlock;
        return uint32_t(defectBlock.size());
    }

    uint64_t GetFeatures() override { return features; }
    ByteList* GetSupportList(ByteList* list) override { return fill(list, supportList); }
    ByteList* GetFormatList(uint32_t resolution, ByteList* list) override
    {
        // A resolution without an entry gives an empty list, so a test scripts only the
        // resolutions it uses.
        return fill(list, resolution < formatLists.size() ? formatLists[resolution] : std::vector<uint8_t>{});
    }
    ByteList* GetLaneList(ByteList* list) override { return fill(list, lanes); }
    IspItemList* GetIspList(IspItemList* list) override
    {
        list->count = uint16_t(ispItems.size());
        for (size_t i = 0; i < ispItems.size() && i < 32; ++i)
            list->items[i] = ispItems[i];
        return list;
    }
    TextList* GetBinList(TextList* list) override
    {
        list->count = uint16_t(binTexts.size());
        for (size_t i = 0; i < binTexts.size() && i < 64; ++i)
            list->items[i] = binTexts[i];
        return list;
    }
    TextList* GetBinMethodList(TextList* list) override
    {
        list->count = uint16_t(binMethodTexts.size());
        for (size_t i = 0; i < binMethodTexts.size() && i < 64; ++i)
            list->items[i] = binMethodTexts[i];
        return list;
    }
    uint8_t GetOverclockMax() override { return overclockMax; }

    // For example, bSetReadoutMode(3) appends {"ReadoutMode", 3} and returns 0.
    HRESULT bSetReadoutMode(uint8_t v) override { return record("ReadoutMode", v); }
    HRESULT bSetTaillight(uint8_t v) override { return record("Taillight", v); }
    HRESULT bSetOverclock(uint8_t v) override { return record("Overclock", v); }
    HRESULT bSetLowNoise(uint8_t v) override { return record("LowNoise", v); }
    HRESULT bSetLowPower(uint8_t v) override { return record("LowPower", v); }
    HRESULT bSetCDS(uint8_t v) override { return record("CDS", v); }
    HRESULT bSetBitRange(uint8_t v) override { return record("BitRange", v); }
    // Logged without the "Mode" of the method name, so look for "SeqTimestamp".
    HRESULT bSetModeSeqTimestamp(uint8_t v) override { return record("SeqTimestamp", v); }
    HRESULT bSetLane(uint8_t v) override { return record("Lane", v); }
    HRESULT bSetAntiBlooming(uint8_t v) override { return record("AntiBlooming", v); }
    HRESULT bSetVoltageBias(uint16_t v) override { return record("VoltageBias", v); }

    HRESULT cycle(FrontBuffer** buffers, uint32_t count) override
    {
        std::lock_guard<std::mutex> lock(cycleMutex);
        // One call becomes one entry, so a test can tell two records handed back together from two
        // separate calls.
        cycleCalls.emplace_back(buffers, buffers + count);
        return 0;
    }

    struct Sent {
        std::string what;
        uint32_t value;
    };

    uint64_t features = 0;
    std::vector<uint8_t> supportList;
    std::vector<std::vector<uint8_t>> formatLists;
    std::vector<uint8_t> lanes;
    std::vector<uint16_t> ispItems;
    // Only the pointers are stored, so the strings must outlive their use; literals do.
    std::vector<const char*> binTexts;
    std::vector<const char*> binMethodTexts;
    uint8_t overclockMax = 0;
    std::vector<uint8_t> defectBlock;
    int defectReads = 0;
    std::vector<Sent> sent;
    std::mutex cycleMutex;
    // The mutex is public so that a test can hold it while reading this, if another thread may
    // still be in cycle.
    std::vector<std::vector<FrontBuffer*>> cycleCalls;

private:
    static ByteList* fill(ByteList* list, const std::vector<uint8_t>& items)
    {
        list->count = uint16_t(items.size());
        for (size_t i = 0; i < items.size() && i < 8; ++i)
            list->items[i] = items[i];
        return list;
    }
    // Takes 32 bits so that the 8-bit and 16-bit setters share one log.
    HRESULT record(const char* what, uint32_t value)
    {
        sent.push_back({what, value});
        return 0;
    }
};

}  // namespace pharnox::test
