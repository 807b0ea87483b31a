// The session-id counter that every process on the machine shares: one
// 32-bit word in a named shared memory object, incremented atomically.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace pharnox::net {

// Thread-safe (the word is only ever changed by an atomic add).
class SessionCounter {
public:
    // Opens or creates the object read-write with permissions for every user
    // (processes of other users draw from the same counter), sized to exactly
    // 4 bytes. Throws when it cannot be created or sized; falls back to a
    // local word only when the mapping yields no address.
    explicit SessionCounter(const std::string& name);
    ~SessionCounter();
    SessionCounter(const SessionCounter&) = delete;
    SessionCounter& operator=(const SessionCounter&) = delete;

    uint32_t value() const;
    // Adds n and returns the new value.
    uint32_t add(uint32_t n);
    // The next session id: increments until the low byte is not 0.
    uint8_t nextSessionId();

    // Removes the named object (tests).
    static void remove(const std::string& name);

private:
    struct Shm;
    std::unique_ptr<Shm> shm_;
    uint32_t* word_ = nullptr;
    uint32_t local_ = 0;
};

}  // namespace pharnox::net
