// Option, device-access and I/O exports: options (with their process-wide
// form), I/O control, EEPROM, flash, pipes, UART, vendor requests and the
// configuration export.
#include "api/export_wrapper.h"
#include "sdk/global_settings.h"

using namespace pharnox;

namespace {

// Option 95: use of the camera's own image processor.
constexpr uint32_t kOptionIsp = 95;

// The process-wide settings that a handle-less get_Option reads. SupportWifi
// (0x100B) can be set this way but not read.
HRESULT readGlobalOption(uint32_t option, int32_t* value)
{
    // Both sides of the option traffic end in dllCfg(): this switch loads one setting for each
    // call, so two reads in a row can straddle a set made by another thread and need not belong
    // together.
    const DllCfgSettings& cfg = dllCfg();
    int32_t v = 0;
    switch (option) {
    case 0x1007: v = cfg.GvspLost.load(); break;
    case 0x1008: v = cfg.GvcpLost.load(); break;
    case 0x1009: v = cfg.MinTecTarget.load(); break;
    case 0x100A: v = cfg.MaxTecTarget.load(); break;
    case 0x100C: v = cfg.MaxGamma.load(); break;
    // The fan setting is reported as exactly 0 or 1, so callers can compare the result with 1.
    case 0x100F: v = cfg.TecFan.load() ? 1 : 0; break;
    default: return E_INVALIDARG;
    }
    // The pointer is tested only after the switch, so an unknown option answers E_INVALIDARG even
    // with a null value, and a known one with a null value answers E_POINTER. On either failure
    // nothing is written.
    if (value == nullptr)
        return E_POINTER;
    *value = v;
    return S_OK;
}

}  // namespace

// A null handle sets a process-wide option instead.
PHARNOX_API HRESULT PHARNOX_CALL Pharnox_put_Option(HPharnox h, uint32_t option, int32_t value)
{
    // Traced ahead of the null test so that process-wide sets are logged too, with a null handle.
    // That is why the camera branch uses camGet, which takes no format string, and not camCall.
    apiTrace("Api_put_Option", "%p, 0x%02x, %d", h, option, value);
    if (h == nullptr)
        return guardedExport("Api_put_Option", [&] { return GlobalOpton(option, value); });
    return camGet("Api_put_Option", h, &ICam::put_Option, option, value);
}
// A null handle reads a process-wide option instead.
PHARNOX_API HRESULT PHARNOX_CALL Pharnox_get_Option(HPharnox h, uint32_t option, int32_t* value)
{
    // Null is a valid handle here, so it must be sorted out before camGet, which needs a camera to
    // call the member on.
    if (h == nullptr)
        return guardedExport("Api_get_Option", [&] { return readGlobalOption(option, value); });
    return camGet("Api_get_Option", h, &ICam::get_Option, option, value);
}
// Same member call as Pharnox_put_Option with option 95, except that a null handle does not turn
// into a process-wide set.
PHARNOX_API HRESULT PHARNOX_CALL DllIspEnable(HPharnox h, int32_t value) { return camGet("DllIspEnable", h, &ICam::put_Option, kOptionIsp, value); }
// In each camCall the format describes the handle first and then the member's arguments in order,
// here %p for h and four more for line, type, value and out. A changed parameter list needs its
// format changed with it.
PHARNOX_API HRESULT PHARNOX_CALL Pharnox_IoControl(HPharnox h, uint32_t line, uint32_t type, int32_t value, int32_t* out) { return camCall("Api_IoControl", "%p, %u, 0x%08x, %d, %p", h, &ICam::IoControl, line, type, value, out); }
PHARNOX_API HRESULT PHARNOX_CALL Pharnox_read_EEPROM(HPharnox h, int32_t address, uint8_t* buffer, uint32_t length) { return camCall("Api_read_EEPROM", "%p, 0x%08x, %p, %u", h, &ICam::read_EEPROM, address, buffer, length); }
// The width in 0x%04x is a minimum, so a longer address such as 0x12345 is still logged whole.
PHARNOX_API HRESULT PHARNOX_CALL Pharnox_write_EEPROM(HPharnox h, int32_t address, const uint8_t* data, uint32_t length) { return camCall("Api_write_EEPROM", "%p, 0x%04x, %p, %u", h, &ICam::write_EEPROM, address, data, length); }
// Not an alias of Pharnox_read_EEPROM: the address is unsigned and the call goes to a separate
// ICam member. The write below differs from its counterpart in the same way.
PHARNOX_API HRESULT PHARNOX_CALL DllRdEEPROM(HPharnox h, uint32_t address, uint8_t* buffer, uint32_t length) { return camGet("DllRdEEPROM", h, &ICam::RdEEPROM, address, buffer, length); }
PHARNOX_API HRESULT PHARNOX_CALL DllWrEEPROM(HPharnox h, uint32_t address, const uint8_t* data, uint32_t length) { return camGet("DllWrEEPROM", h, &ICam::WrEEPROM, address, data, length); }
// The action word's top byte selects the flash operation; only 0x00 and 0x02
// are open to applications.
PHARNOX_API HRESULT PHARNOX_CALL Pharnox_rwc_Flash(HPharnox h, uint32_t action, uint32_t address, uint32_t length, void* buffer)
{
    apiTrace("Api_rwc_Flash", "%p, 0x%08x, 0x%08x, %u, %p", h, action, address, length, buffer);
    // An action of 0x02000010 gives kind 0x02 and passes, while 0x01000000 gives 0x01 and is
    // refused before the handle is used. The whole word, low 24 bits included, goes on to the
    // camera.
    const uint32_t kind = action >> 24;
    if (kind != 0x00 && kind != 0x02)
        return E_INVALIDARG;
    return camGet("Api_rwc_Flash", h, &ICam::rwc_Flash, action, address, length, buffer);
}
// Reaches the same member without the test on the top byte, so action words that Pharnox_rwc_Flash
// refuses are passed on by this entry.
PHARNOX_API HRESULT PHARNOX_CALL DllRwcFlash(HPharnox h, uint32_t action, uint32_t address, uint32_t length, void* buffer) { return camCall("DllRwcFlash", "%p, 0x%08x, 0x%08x, %u, %p", h, &ICam::rwc_Flash, action, address, length, buffer); }
PHARNOX_API HRESULT PHARNOX_CALL Pharnox_read_Pipe(HPharnox h, uint32_t pipe, void* buffer, uint32_t length) { return camGet("Api_read_Pipe", h, &ICam::read_Pipe, pipe, buffer, length); }
PHARNOX_API HRESULT PHARNOX_CALL Pharnox_write_Pipe(HPharnox h, uint32_t pipe, const void* data, uint32_t length) { return camCall("Api_write_Pipe", "%p, %u, %p, %u", h, &ICam::write_Pipe, pipe, data, length); }
PHARNOX_API HRESULT PHARNOX_CALL Pharnox_feed_Pipe(HPharnox h, uint32_t pipe) { return camCall("Api_feed_Pipe", "%p, %u", h, &ICam::feed_Pipe, pipe); }
PHARNOX_API HRESULT PHARNOX_CALL Pharnox_read_UART(HPharnox h, uint8_t* buffer, uint32_t length) { return camGet("Api_read_UART", h, &ICam::read_UART, buffer, length); }
PHARNOX_API HRESULT PHARNOX_CALL Pharnox_write_UART(HPharnox h, const uint8_t* data, uint32_t length) { return camCall("Api_write_UART", "%p, %p, %u", h, &ICam::write_UART, data, length); }
// Index comes before value, the reverse of libusb's control-transfer order. Both are uint16_t, so
// a call with the two swapped still compiles.
PHARNOX_API HRESULT PHARNOX_CALL DllVenReq(HPharnox h, uint8_t scramble, uint8_t request, uint8_t direction, uint16_t index, uint16_t value, void* data, uint32_t length, uint32_t* transferred) { return camGet("DllVenReq", h, &ICam::VendorRequest, scramble, request, direction, index, value, data, length, transferred); }
PHARNOX_API HRESULT PHARNOX_CALL DllSetHwEvent(HPharnox h, uint16_t id, uint8_t on, uint32_t argument) { return camGet("DllSetHwEvent", h, &ICam::SetHwEvent, id, on, argument); }
PHARNOX_API HRESULT PHARNOX_CALL DllResetDefect(HPharnox h) { return camGet("DllResetDefect", h, &ICam::reset_Defect); }
PHARNOX_API HRESULT PHARNOX_CALL Pharnox_export_Cfg(HPharnox h, const char* path) { return camCall("Api_export_Cfg", "%p, %s", h, &ICam::export_Cfg, path); }
