/*
 * Binds the firmware writer in usb/fw_update.h to this library's own way of opening and listing
 * cameras. A whole update gets the two helpers as callbacks, while a single block goes through the
 * IUpdate interface of a camera that is already open.
 */
#include "api/firmware_update.h"

#include <string>
#include <vector>

#include "api/enumeration.h"
#include "api/open.h"
#include "camera/icam.h"
#include "sdk/log.h"
#include "usb/fw_update.h"

namespace pharnox {

namespace {

ICam* openForUpdate(const std::string& id, HRESULT* openStatus)
{
    // Adds an updatefw item with no value, which OpenImpl splits off the id and passes to the open
    // as a parameter.
    const std::string text = id + ";updatefw=";
    PHARNOX_TRACE("%s: %s", "Api_Open", text.c_str());
    return OpenImpl(text.c_str(), openStatus);
}

std::vector<std::string> listDevices()
{
    std::vector<PharnoxDeviceV2> records(PHARNOX_MAX_DEVICES);
    const unsigned n = EnumAll(records.data());
    std::vector<std::string> ids;
    // The length is bounded by the array, so an id that fills it without a terminator is not read
    // past its end.
    for (unsigned i = 0; i < n; ++i)
        ids.emplace_back(records[i].id, strnlen(records[i].id, sizeof records[i].id));
    return ids;
}

}  // namespace

HRESULT fw_Update(const char* camId, const char* path, PharnoxProgressCallback progress, void* ctx)
{
    const FwUpdateHost host{openForUpdate, listDevices};
    // A null id becomes empty text, but path is passed on as given.
    return fwUpdate(host, camId != nullptr ? camId : "", path, progress, ctx);
}

HRESULT WriteFlashBlock(ICam* cam, int32_t reload, uint32_t target, const void* data, uint32_t length,
                        uint32_t address, uint32_t blockSize)
{
    void* update = nullptr;
    if (FAILED(cam->QueryInterface(IID_IUpdate, &update)))
        return E_NOTIMPL;
    // Only an answer of exactly 1 counts as the boot loader; any other result, errors included,
    // selects the verified write.
    const bool bootLoader = cam->query_Name("bootloader", nullptr, 0) == 1;
    return fwWriteVerifiedBlock(*static_cast<IUpdate*>(update), reload != 0, bootLoader, target, data, length,
                                address, blockSize);
}

}  // namespace pharnox
