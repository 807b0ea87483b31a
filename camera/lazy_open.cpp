// BaseImpl: opening the transport on demand, and the heartbeat time-out of
// network cameras chosen at open.
#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>

#include "camera/base_impl.h"
#include "params/pl_base.h"
#include "sdk/log.h"

namespace pharnox {

namespace {

// Whether a debugger traces this process. Read once: a debugger that attaches
// later is not noticed, as with a cached look-up of the system's test.
bool debuggerAttached()
{
    static const bool attached = [] {
        std::FILE* f = std::fopen("/proc/self/status", "r");
        if (f == nullptr)
            return false;
        char line[256];
        bool traced = false;
        while (std::fgets(line, sizeof line, f) != nullptr) {
            if (std::strncmp(line, "TracerPid:", 10) == 0) {
                unsigned pid = 0;
                traced = std::sscanf(line + 10, "%u", &pid) == 1 && pid != 0;
                break;
            }
        }
        std::fclose(f);
        return traced;
    }();
    return attached;
}

}  // namespace

HRESULT BaseImpl::openStatus() const
{
    return cam() != nullptr ? cam()->openStatus() : E_UNEXPECTED;
}

HRESULT BaseImpl::LazyOpen()
{
    Cam* transport = cam();
    if (transport == nullptr)
        return E_UNEXPECTED;
    // A close resets the status to "not opened"; without the lock two callers
    // seeing that could open the device twice.
    std::lock_guard<std::mutex> lock(openMutex_);
    if (transport->openStatus() != E_UNEXPECTED)
        return transport->openStatus();

    if ((modelFlags() & kOwnEngineMask) != 0) {
        const HRESULT hr = transport->bOpen(engineCallbacks());
        transport->setOpenStatus(hr);
        if (SUCCEEDED(hr) && (modelFlags() & kNetworkMask) != 0)
            GigeHeartbeat();
    } else {
        transport->setOpenStatus(params_ != nullptr ? params_->OpenUSB() : E_NOTIMPL);
    }
    if (SUCCEEDED(transport->openStatus())) {
        // A lens controller that cannot be made fails the open.
        try {
            createAfController();
        } catch (const std::bad_alloc&) {
            transport->setOpenStatus(E_OUTOFMEMORY);
        } catch (...) {
            transport->setOpenStatus(E_FAIL);
        }
    }
    return transport->openStatus();
}

HRESULT BaseImpl::GigeHeartbeat()
{
    if (cam() == nullptr)
        return E_UNEXPECTED;
    bool longTimeout;
    if (heartbeatMode_ == 1)
        longTimeout = false;
    else if (heartbeatMode_ == 2)
        longTimeout = true;
    else
        longTimeout = debuggerAttached();
    return cam()->PutByName("gigetimeout", nullptr, longTimeout ? 1 : 0);
}

}  // namespace pharnox
