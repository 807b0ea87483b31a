// BaseImpl: the operations whose behaviour arrives with the later parts of
// the camera object (geometry, properties, options, capture, pulling,
// device access, presets, versions, update, lens and auto focus). Until
// then each answers E_NOTIMPL, the answer of a feature the camera lacks, so
// no caller mistakes it for success.
#include "camera/base_impl.h"

namespace pharnox {

HRESULT BaseImpl::IoControl(uint32_t, uint32_t, int32_t, int32_t*) { return E_NOTIMPL; }
HRESULT BaseImpl::put_LEDState(uint16_t, uint16_t, uint16_t) { return E_NOTIMPL; }
HRESULT BaseImpl::read_EEPROM(int32_t, uint8_t*, uint32_t) { return E_NOTIMPL; }
HRESULT BaseImpl::write_EEPROM(int32_t, const uint8_t*, uint32_t) { return E_NOTIMPL; }
HRESULT BaseImpl::read_UART(uint8_t*, uint32_t) { return E_NOTIMPL; }
HRESULT BaseImpl::write_UART(const uint8_t*, uint32_t) { return E_NOTIMPL; }
HRESULT BaseImpl::read_Pipe(uint32_t, void*, uint32_t) { return E_NOTIMPL; }
HRESULT BaseImpl::write_Pipe(uint32_t, const void*, uint32_t) { return E_NOTIMPL; }
HRESULT BaseImpl::feed_Pipe(uint32_t) { return E_NOTIMPL; }
HRESULT BaseImpl::get_EEPROMSize() { return E_NOTIMPL; }
HRESULT BaseImpl::put_SelfTrigger(const SelfTriggerParams*) { return E_NOTIMPL; }
HRESULT BaseImpl::get_SelfTrigger(SelfTriggerParams*) { return E_NOTIMPL; }
HRESULT BaseImpl::get_PixelFormatSupport(int8_t, int32_t*) { return E_NOTIMPL; }
HRESULT BaseImpl::rwc_Flash(uint32_t, uint32_t, uint32_t, void*) { return E_NOTIMPL; }
HRESULT BaseImpl::reset_Defect() { return E_NOTIMPL; }
HRESULT BaseImpl::query_List(uint32_t, void*) { return E_NOTIMPL; }
HRESULT BaseImpl::RdEEPROM(uint32_t, uint8_t*, uint32_t) { return E_NOTIMPL; }
HRESULT BaseImpl::WrEEPROM(uint32_t, const uint8_t*, uint32_t) { return E_NOTIMPL; }

HRESULT BaseImpl::get_SerialNumber(char*) { return E_NOTIMPL; }
HRESULT BaseImpl::get_ModelName(char*) { return E_NOTIMPL; }
HRESULT BaseImpl::put_ModeTime(int32_t, uint32_t) { return E_NOTIMPL; }
HRESULT BaseImpl::get_ModeTime(int32_t, uint32_t*) { return E_NOTIMPL; }
HRESULT BaseImpl::put_LutMode(uint8_t) { return E_NOTIMPL; }
HRESULT BaseImpl::get_LutMode(uint8_t*) { return E_NOTIMPL; }
HRESULT BaseImpl::get_PresetNumber() { return E_NOTIMPL; }
HRESULT BaseImpl::get_PresetName(uint32_t, char*) { return E_NOTIMPL; }
HRESULT BaseImpl::get_Preset(uint32_t, void*) { return E_NOTIMPL; }
HRESULT BaseImpl::SavePreset(const char*) { return E_NOTIMPL; }
HRESULT BaseImpl::ApplyPreset(int32_t) { return E_NOTIMPL; }
HRESULT BaseImpl::UpdatePreset(uint32_t) { return E_NOTIMPL; }
HRESULT BaseImpl::put_Presets(const void*, uint32_t) { return E_NOTIMPL; }
HRESULT BaseImpl::ST4PlusGuide(uint32_t, uint32_t) { return E_NOTIMPL; }
HRESULT BaseImpl::ST4PlusGuideState() { return E_NOTIMPL; }

}  // namespace pharnox
