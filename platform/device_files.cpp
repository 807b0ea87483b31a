// The device-file layer and the choice of its back end.
#include "platform/device_files.h"

#include <cerrno>
#include <cstdlib>
#include <mutex>

#include "platform/module.h"
#include "platform/usb_backend.h"
#include "platform/win_error.h"

namespace pharnox::plat {

namespace {

// Gives callers device files with Win32-style errors on top of a back end that speaks errno.
// backend() picks the back end: one installed by a test, else the simulator, loaded at most once,
// else none. Listing and opening go through it, and an opened channel is wrapped in a DeviceFile.
// From then on each operation goes straight to that channel, and outcome() splits its signed
// result into error and byte count.
struct ErrnoEntry {
    int error;
    uint32_t win32;
};

constexpr ErrnoEntry kErrnoTable[] = {
    {ENOENT, kErrorFileNotFound},
    {ENODEV, kErrorFileNotFound},
    {ENXIO, kErrorFileNotFound},
    {EACCES, kErrorAccessDenied},
    {EPERM, kErrorAccessDenied},
    {EBADF, kErrorInvalidHandle},
    {ENOMEM, kErrorNotEnoughMemory},
    {EINVAL, kErrorInvalidParameter},
    {EFAULT, kErrorInvalidParameter},
    {ENOTTY, kErrorInvalidParameter},
    {EBUSY, kErrorBusy},
    {EMSGSIZE, kErrorMoreData},
    {ETIMEDOUT, kErrorSemTimeout},
    {EINTR, kErrorOperationAborted},
    {ECANCELED, kErrorCancelled},
    {EIO, kErrorGenFailure},
};

struct Backends {
    std::mutex mutex;
    DeviceFileBackend* test = nullptr;   // guarded by mutex
    DeviceFileBackend* loaded = nullptr;
    // Tells "not tried yet" from "tried and found nothing", since loaded is null in both cases.
    bool tried = false;
};

Backends& backends()
{
    // Never destroyed: a loaded simulator keeps its cards until the process
    // ends.
    static Backends* b = new Backends;
    return *b;
}

// The simulated cards PHARNOX_SIM names, from the simulator library beside
// this one (or on the loader's path); the library stays loaded.
DeviceFileBackend* loadSimulator()
{
    const char* spec = std::getenv("PHARNOX_SIM");
    // A spec without a PCIe item returns here, before the library is looked for.
    if (spec == nullptr || std::string_view(spec).find("@pcie") == std::string_view::npos)
        return nullptr;
    SharedLibrary lib = loadBesideModule(kUsbSimLibrary);
    const auto entry = lib ? lib.function<DeviceFileSimEntryFn>(kDeviceFileSimEntry) : nullptr;
    DeviceFileBackend* backend = entry != nullptr ? entry(spec) : nullptr;
    // The back end's code lives in the library, so the library must stay mapped for as long as the
    // returned pointer is in use.
    if (backend != nullptr)
        lib.keepLoaded();
    return backend;
}

// The real cards' driver does not exist here: without a simulator nothing
// is listed and nothing opens.
DeviceFileBackend* backend()
{
    Backends& b = backends();
    // Held through the load as well, so threads making the first call together wait for one
    // attempt and share its result.
    std::lock_guard lock(b.mutex);
    if (b.test != nullptr)
        return b.test;
    if (!b.tried) {
        // Set whatever the outcome: a failed load is not repeated, and a later change of
        // PHARNOX_SIM has no effect.
        b.tried = true;
        b.loaded = loadSimulator();
    }
    return b.loaded;
}

FileIo outcome(int64_t result)
{
    // For example -EBUSY gives {kErrorBusy, 0} and 512 gives {0, 512}. A result of 0 is a success
    // that moved no bytes.
    if (result < 0)
        return {win32FromErrno(int(-result)), 0};
    return {0, size_t(result)};
}

}  // namespace

uint32_t win32FromErrno(int error)
{
    // Several errno values share one number, so the mapping cannot be reversed. A value not listed
    // ends up as kErrorGenFailure, the same as EIO.
    for (const ErrnoEntry& e : kErrnoTable)
        if (e.error == error)
            return e.win32;
    return kErrorGenFailure;
}

FileIo DeviceFile::writeAt(uint64_t offset, const void* data, size_t length)
{
    return outcome(channel_->writeAt(offset, data, length));
}

FileIo DeviceFile::readAt(uint64_t offset, void* data, size_t length)
{
    return outcome(channel_->readAt(offset, data, length));
}

FileIo DeviceFile::read(void* data, size_t length)
{
    return outcome(channel_->read(data, length));
}

FileIo DeviceFile::control(uint32_t code, const void* in, size_t inLength, void* out, size_t outLength)
{
    return outcome(channel_->control(code, in, inLength, out, outLength));
}

std::vector<std::string> enumerateDeviceInterfaces(std::string_view guid)
{
    std::vector<std::string> paths;
    // The lock is already released here, so enumerate may run on several threads at once.
    if (DeviceFileBackend* b = backend())
        b->enumerate(guid, &paths);
    return paths;
}

std::unique_ptr<DeviceFile> openDeviceFile(std::string_view path, uint32_t* error)
{
    DeviceFileBackend* b = backend();
    std::unique_ptr<DeviceChannel> channel;
    const int err = b != nullptr ? b->open(path, &channel) : ENOENT;
    // A back end that reports 0 but hands over no channel counts as file not found. This keeps a
    // null channel out of DeviceFile, whose methods use it unchecked.
    if (err != 0 || !channel) {
        if (error != nullptr)
            *error = win32FromErrno(err != 0 ? err : ENOENT);
        return nullptr;
    }
    if (error != nullptr)
        *error = 0;
    return std::make_unique<DeviceFile>(std::move(channel));
}

void setDeviceFileBackendForTest(DeviceFileBackend* b)
{
    Backends& all = backends();
    std::lock_guard lock(all.mutex);
    // Affects later lookups only: files already open keep their channel. Null brings back the
    // cached simulator result, or the first load if none was tried.
    all.test = b;
}

}  // namespace pharnox::plat
