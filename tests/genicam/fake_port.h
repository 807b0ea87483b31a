// A register space in memory behind a TLPort: reads and writes go to a
// sparse byte map, every transfer is recorded, and a test can make the next
// transfers fail or report a length of its choice.
#pragma once

#include <cstdint>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "genicam/tl_port.h"

namespace pharnox::test {

class FakePort {
public:
    struct Transfer {
        uint64_t address;
        std::vector<uint8_t> bytes;   // what was written (writes only)
        size_t length;                // asked for
    };

    void poke(uint64_t address, const std::vector<uint8_t>& bytes)
    {
        for (size_t i = 0; i < bytes.size(); ++i)
            memory_[address + i] = bytes[i];
    }
    void pokeText(uint64_t address, const std::string& text)
    {
        poke(address, std::vector<uint8_t>(text.begin(), text.end()));
    }
    void pokeLe32(uint64_t address, uint32_t v)
    {
        poke(address, {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)});
    }
    std::vector<uint8_t> peek(uint64_t address, size_t length) const
    {
        std::vector<uint8_t> out(length);
        for (size_t i = 0; i < length; ++i) {
            const auto it = memory_.find(address + i);
            out[i] = it == memory_.end() ? 0 : it->second;
        }
        return out;
    }

    // Every transfer from now on fails with hr (S_OK: none does).
    void failWith(HRESULT hr) { fail_ = hr; }
    // Transfers at this address fail with hr.
    void failAt(uint64_t address, HRESULT hr) { failAt_[address] = hr; }
    // Every transfer reports this length (nullopt: the length asked for).
    void reportLength(std::optional<size_t> length) { report_ = length; }

    TLPort reader()
    {
        return [this](uint64_t address, void* data, size_t* length) {
            reads_.push_back({address, {}, *length});
            if (const HRESULT hr = failure(address); hr != S_OK)
                return hr;
            const std::vector<uint8_t> bytes = peek(address, *length);
            if (!bytes.empty())
                std::memcpy(data, bytes.data(), bytes.size());
            if (report_)
                *length = *report_;
            return S_OK;
        };
    }
    TLPort writer()
    {
        return [this](uint64_t address, void* data, size_t* length) {
            const auto* p = static_cast<const uint8_t*>(data);
            writes_.push_back({address, std::vector<uint8_t>(p, p + *length), *length});
            if (const HRESULT hr = failure(address); hr != S_OK)
                return hr;
            poke(address, writes_.back().bytes);
            if (report_)
                *length = *report_;
            return S_OK;
        };
    }

    const std::vector<Transfer>& reads() const { return reads_; }
    const std::vector<Transfer>& writes() const { return writes_; }
    size_t transfers() const { return reads_.size() + writes_.size(); }

private:
    HRESULT failure(uint64_t address) const
    {
        if (const auto it = failAt_.find(address); it != failAt_.end())
            return it->second;
        return fail_;
    }

    std::map<uint64_t, uint8_t> memory_;
    std::map<uint64_t, HRESULT> failAt_;
    HRESULT fail_ = S_OK;
    std::optional<size_t> report_;
    std::vector<Transfer> reads_;
    std::vector<Transfer> writes_;
};

}  // namespace pharnox::test
