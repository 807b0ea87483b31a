// The machine-wide session-id counter in shared memory.
#include "netcam/session_counter.h"

#include <atomic>

#include <boost/interprocess/mapped_region.hpp>
#include <boost/interprocess/shared_memory_object.hpp>

namespace pharnox::net {

namespace bip = boost::interprocess;

struct SessionCounter::Shm {
    // The region maps memory that the object names, so both are kept together for the counter's
    // lifetime.
    bip::shared_memory_object object;
    bip::mapped_region region;
};

SessionCounter::SessionCounter(const std::string& name) : shm_(std::make_unique<Shm>())
{
    // Boost creates the object 0644 by default, which would shut other
    // users' processes out of the read-write open.
    bip::permissions perm;
    perm.set_unrestricted();
    shm_->object = bip::shared_memory_object(bip::open_or_create, name.c_str(), bip::read_write, perm);
    // This runs on every open. Resizing to the same 4 bytes keeps a count that other processes
    // have already advanced, and a newly created object starts at zero.
    shm_->object.truncate(sizeof(uint32_t));
    shm_->region = bip::mapped_region(shm_->object, bip::read_write, 0, sizeof(uint32_t));
    word_ = static_cast<uint32_t*>(shm_->region.get_address());
    if (word_ == nullptr)
        word_ = &local_;
}

SessionCounter::~SessionCounter() = default;

uint32_t SessionCounter::value() const
{
    // Other processes may add to the word at this moment, so even a plain read has to be atomic.
    return std::atomic_ref<uint32_t>(*word_).load();
}

uint32_t SessionCounter::add(uint32_t n)
{
    // fetch_add returns the value before the addition. Adding n again yields the value this call
    // produced, even if another process adds in between.
    return std::atomic_ref<uint32_t>(*word_).fetch_add(n) + n;
}

uint8_t SessionCounter::nextSessionId()
{
    for (;;) {
        // For example, a count of 0xFF becomes 0x100, whose low byte is 0, so the loop adds again
        // and returns 1 from 0x101. Sid 0 is what manager-level commands carry.
        const uint32_t v = add(1);
        if ((v & 0xFF) != 0)
            return uint8_t(v);
    }
}

void SessionCounter::remove(const std::string& name)
{
    bip::shared_memory_object::remove(name.c_str());
}

}  // namespace pharnox::net
