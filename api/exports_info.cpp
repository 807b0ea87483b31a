// Information, lens and auto-focus, and guide-port exports of an open camera.
#include "api/export_wrapper.h"

using namespace pharnox;

namespace {

// The name-keyed access key of the camera's user-set name.
constexpr char kNameKey[] = "name";

// Shared by the two guide exports below, so both produce the same tag and the trace does not show
// which name was called.
HRESULT st4Guide(HPharnox h, uint32_t direction, uint32_t duration)
{
    return camCall("Api_ST4PlusGuide", "%p, %u, %u", h, &IST4::ST4PlusGuide, direction, duration);
}

}  // namespace

// An array parameter is only a pointer in C++, so the 32 is not enforced and no length is passed
// on. The caller must provide the full size, as with the version and date buffers that follow.
PHARNOX_API HRESULT PHARNOX_CALL Pharnox_get_SerialNumber(HPharnox h, char sn[32]) { return camGet("Api_get_SerialNumber", h, &ISerialNumber::get_SerialNumber, sn); }
PHARNOX_API HRESULT PHARNOX_CALL Pharnox_get_FwVersion(HPharnox h, char version[16]) { return camGet("Api_get_FwVersion", h, &IVersion::get_FwVersion, version); }
PHARNOX_API HRESULT PHARNOX_CALL Pharnox_get_HwVersion(HPharnox h, char version[16]) { return camGet("Api_get_HwVersion", h, &IVersion::get_HwVersion, version); }
PHARNOX_API HRESULT PHARNOX_CALL Pharnox_get_ProductionDate(HPharnox h, char date[10]) { return camGet("Api_get_ProductionDate", h, &IVersion::get_ProductionDate, date); }
PHARNOX_API HRESULT PHARNOX_CALL Pharnox_get_FpgaVersion(HPharnox h, char version[16]) { return camGet("Api_get_FpgaVersion", h, &IVersion::get_FpgaVersion, version); }
// Writes a 16-bit number, where the neighbouring version queries fill text buffers.
PHARNOX_API HRESULT PHARNOX_CALL Pharnox_get_Revision(HPharnox h, uint16_t* revision) { return camGet("Api_get_Revision", h, &IVersion::get_Revision, revision); }

// A null handle gives a null pointer.
PHARNOX_API const PharnoxModelV2* PHARNOX_CALL Pharnox_query_Model(HPharnox h)
{
    const ModelV2* model = nullptr;
    // The HRESULT of handleExport is dropped, since this export returns a pointer. The lambda
    // passes its answer out through model, which stays null if the lambda never runs.
    handleExport("Api_query_Model", h, [&] {
        model = camOf(h)->query_Model();
        return S_OK;
    });
    // The cast converts nothing, so ModelV2 and PharnoxModelV2 must keep the same memory layout; a
    // field changed in one has to change in the other.
    return reinterpret_cast<const PharnoxModelV2*>(model);
}

// The caller sees only the handle and the buffer; the key and the final 0 are supplied here. The
// buffer's 64 is not passed on, so the caller has to provide that much.
PHARNOX_API HRESULT PHARNOX_CALL Pharnox_query_Name(HPharnox h, char name[64]) { return camGet("Api_query_Name", h, &ICam::query_Name, kNameKey, name, 0); }
PHARNOX_API HRESULT PHARNOX_CALL Pharnox_set_Name(HPharnox h, const char* name)
{
    // Traced by hand so that the line carries only the caller's arguments; camGet below also
    // receives the key and the trailing 0, which the format leaves out.
    apiTrace("Api_set_Name", "%p, %s", h, name);
    return camGet("Api_set_Name", h, &ICam::set_Name, kNameKey, name, 0);
}
PHARNOX_API HRESULT PHARNOX_CALL Pharnox_get_FocusMotor(HPharnox h, PharnoxFocusMotor* info) { return camGet("Api_get_FocusMotor", h, &ICam::get_FocusMotor, info); }

PHARNOX_API HRESULT PHARNOX_CALL Pharnox_get_LensInfo(HPharnox h, PharnoxLensInfo* info) { return camGet("Api_get_LensInfo", h, &ICam::get_LensInfo, info); }
PHARNOX_API HRESULT PHARNOX_CALL Pharnox_get_AFState(HPharnox h, PharnoxAFState* state) { return camGet("Api_get_AFState", h, &ICam::get_AFState, state); }
// flag is 8 bits wide but matches %u, because variadic arguments are promoted to int.
PHARNOX_API HRESULT PHARNOX_CALL Pharnox_put_AFMode(HPharnox h, uint32_t mode, uint8_t flag, uint16_t nearPos, uint16_t farPos) { return camCall("Api_put_AFMode", "%p, %u, %u, %hu, %hu", h, &ICam::put_AFMode, mode, flag, nearPos, farPos); }
// Position comes before size, the same order in which get_AFRoi returns the values.
PHARNOX_API HRESULT PHARNOX_CALL Pharnox_put_AFRoi(HPharnox h, uint32_t x, uint32_t y, uint32_t width, uint32_t height) { return camCall("Api_put_AFRoi", "%p, %u, %u, %u, %u", h, &ICam::put_AFRoi, x, y, width, height); }
PHARNOX_API HRESULT PHARNOX_CALL Pharnox_get_AFRoi(HPharnox h, uint32_t* x, uint32_t* y, uint32_t* width, uint32_t* height) { return camGet("Api_get_AFRoi", h, &ICam::get_AFRoi, x, y, width, height); }
PHARNOX_API HRESULT PHARNOX_CALL Pharnox_put_AFAperture(HPharnox h, int32_t aperture) { return camCall("Api_put_AFAperture", "%p, %d", h, &ICam::put_AFAperture, aperture); }
PHARNOX_API HRESULT PHARNOX_CALL Pharnox_put_AFFMPos(HPharnox h, int32_t position) { return camCall("Api_put_AFFMPos", "%p, %d", h, &ICam::put_AFFMPos, position); }
// Only actions with bit 0 set (writes) are traced; reads are frequent.
PHARNOX_API HRESULT PHARNOX_CALL Pharnox_ZRF(HPharnox h, int32_t action, int32_t value, void* data)
{
    // Tests bit 0 alone: action 3 is traced, action 2 is not.
    if ((action & 1) != 0)
        apiTrace("Api_ZRF", "%p, %d, %d", h, action, value);
    // Goes through camGet because camCall would bring a trace format for every action, reads
    // included.
    return camGet("Api_ZRF", h, &ICam::ZRF, action, value, data);
}

PHARNOX_API HRESULT PHARNOX_CALL Pharnox_ST4PlusGuide(HPharnox h, uint32_t direction, uint32_t duration) { return st4Guide(h, direction, duration); }
PHARNOX_API HRESULT PHARNOX_CALL HandleST4PlusGuide(HPharnox h, uint32_t direction, uint32_t duration) { return st4Guide(h, direction, duration); }
// There is no output parameter, so the HRESULT is the only thing that can carry the state. The
// Handle-named twin below makes the identical call.
PHARNOX_API HRESULT PHARNOX_CALL Pharnox_ST4PlusGuideState(HPharnox h) { return camGet("Api_ST4PlusGuideState", h, &IST4::ST4PlusGuideState); }
PHARNOX_API HRESULT PHARNOX_CALL HandleST4PlusGuideState(HPharnox h) { return camGet("Api_ST4PlusGuideState", h, &IST4::ST4PlusGuideState); }
