// A discovered network camera: construction with its control sockets,
// enumeration record and liveness.
#include "netcam/gcam.h"

#include <algorithm>
#include <cstring>

#include "netcam/net_config.h"
#include "netcam/sock.h"
#include "platform/clock.h"
#include "platform/win_error.h"
#include "sdk/log.h"

namespace pharnox::net {

namespace {

void setField(char (&field)[64], const std::string& text)
{
    const size_t n = std::min(text.size(), sizeof field - 1);
    std::memcpy(field, text.data(), n);
    field[n] = '\0';
}

}  // namespace

GCam::GCam(std::shared_ptr<GAdapter> adapter, int hsize, uint32_t dsize, GDesc desc, const ModelV2* model)
    : adapter_(std::move(adapter)), hsize_(hsize), dsize_(dsize), model_(model), desc_(std::move(desc)),
      lastHeard_(plat::steadyMs32())
{
    PHARNOX_TRACE("%s: sid = %s, model = %s, ip = %s, hsize = %d, dsize = %d", "GCam", desc_.head.sid.c_str(),
                  desc_.body.model.c_str(), desc_.ip.c_str(), hsize_, int(dsize_));
    setField(record_.displayname, displayName());
    setField(record_.id, "~" + desc_.head.sid);
    record_.model = model_;

    uint32_t addr = 0;
    if (!plat::parseDotted(desc_.ip, &addr))
        return;
    const plat::Ipv4Endpoint local = adapter_->address;
    primary_.reset(socknew(local, false));
    if (primary_.isValid()) {
        const uint32_t err = sockconnect(primary_.get(), {addr, desc_.body.ctlport});
        if (err == plat::kErrorNetUnreachable) {
            unreachable_ = true;
            PHARNOX_LOG_ERROR("%s: unreach", "GCam");
        }
    }
    secondary_.reset(socknew(local, true));
    if (secondary_.isValid())
        sockconnect(secondary_.get(), {adapter_->broadcast.addr, desc_.body.ctlport});
}

GCam::~GCam()
{
    PHARNOX_TRACE("%s: sid = %s", "~GCam", desc_.head.sid.c_str());
}

std::string GCam::displayName() const
{
    if (!desc_.head.name.empty())
        return desc_.head.name;
    return desc_.body.oem.empty() ? desc_.body.model : desc_.body.oem;
}

std::string GCam::name() const
{
    std::lock_guard lock(mutex_);
    return desc_.head.name;
}

PharnoxDeviceV2 GCam::record() const
{
    std::lock_guard lock(mutex_);
    return record_;
}

bool GCam::rename(const std::string& name)
{
    std::lock_guard lock(mutex_);
    if (desc_.head.name == name)
        return false;
    desc_.head.name = name;
    setField(record_.displayname, displayName());
    return true;
}

bool GCam::check(uint32_t now)
{
    if (sessionId_.load() == 0 && now - lastHeard_.load() > kDropAfterMs) {
        PHARNOX_LOG_ERROR("%s: disconnect, sid = %s", "timeout", desc_.head.sid.c_str());
        return false;
    }
    return true;
}

void GCam::onreadAll(uint32_t now)
{
    uint8_t buf[1500];
    for (;;) {
        const long n = plat::receiveFrom(primary_.get(), buf, sizeof buf, nullptr);
        if (n <= 3)
            return;
        heard(now);
    }
}

}  // namespace pharnox::net
