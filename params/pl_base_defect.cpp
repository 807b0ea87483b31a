// PlBase: the factory defect map it owns, read once from the device.
//
// Kept apart from the model table: both headers declare a resolution-count
// constant of their own.
#include <algorithm>
#include <vector>

#include "params/defect_image.h"
#include "params/pl_base.h"
#include "pipeline/defect_correct.h"
#include "sdk/log.h"

namespace pharnox {

void PlBase::DefectMapDeleter::operator()(DefectMap* map) const
{
    delete map;
}

std::unique_ptr<DefectMap, PlBase::DefectMapDeleter> PlBase::newDefectMap(uint32_t listCount,
                                                                          uint32_t previewCount, bool binSkip,
                                                                          bool ownEngine,
                                                                          const PharnoxResolution* res, PlBase* self)
{
    DefectGeometry g;
    g.listCount = listCount;
    g.previewCount = previewCount;
    g.binSkip = binSkip;
    g.ownEngine = ownEngine;
    if (res != nullptr) {
        for (uint32_t i = 0; i < kMaxResolutions && i < PHARNOX_MAX_RESOLUTIONS; ++i) {
            g.resolutions[i].width = res[i].width;
            g.resolutions[i].height = res[i].height;
        }
    }
    DefectMap::Hooks hooks;
    hooks.reservedEeprom = [self](uint32_t length, uint32_t address) { self->SetReservedEEPROM(length, address); };
    // The pipeline's items were built from the lists just freed.
    hooks.cleared = [self] { self->withPipe([](auto* pipe) { PL_DefectClear(pipe); }); };
    return std::unique_ptr<DefectMap, DefectMapDeleter>(new DefectMap(g, std::move(hooks)));
}

void PlBase::clearDefects()
{
    if (defects_)
        defects_->DefectClear();
}

bool PlBase::defectMapRead() const
{
    return defects_ && defects_->mapRead();
}

const char* PlBase::serialNumber() const
{
    if (serialLength_ != 0)
        return serial_.data();
    return defects_ ? defects_->serialNumber() : "";
}

void PlBase::setSerialNumber(std::string_view sn)
{
    const size_t n = std::min(sn.size(), serial_.size() - 1);
    serial_.fill('\0');
    sn.copy(serial_.data(), n);
    serialLength_ = uint8_t(n);
}

HRESULT PlBase::InitDefect()
{
    if (defects_->mapRead())
        return 1;
    std::vector<uint8_t> block;
    const uint32_t length = cam_ != nullptr ? cam_->bReadDefect(&block) : 0;
    PHARNOX_TRACE("%s: %u", "InitDefect", length);
    // Only a block that arrived whole is parsed or handed on; a short read
    // never passes a length beyond the bytes there are.
    const bool whole = length != 0 && length == block.size();
    if (whole && defects_->OnReadDefect(block.data(), length))
        defects_->setMapRead();
    if (whole)
        PutDefectData(block.data(), length);
    else
        PutDefectData(nullptr, 0);
    return defects_->mapRead() ? 0 : E_FAIL;
}

}  // namespace pharnox
