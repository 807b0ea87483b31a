// One GenTL producer's entry points, bound by name from the loaded library,
// and the one translation of GenTL results into the library's results.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "genicam/gentl.h"
#include "pharnox.h"
#include "platform/module.h"

namespace pharnox {

// The 31 entry points in binding order, then two a producer may lack:
// DSGetBufferInfo, through which the stream engine asks whether a filled
// buffer is complete, and EventKill, with which a stop ends an event wait
// that the producer does not end at its time-out. GCCloseLib, TLClose and
// IFClose are optional too; every optional entry is null when absent and
// tested before each call.
struct CtiApi {
    decltype(&::GCInitLib) GCInitLib = nullptr;
    decltype(&::GCCloseLib) GCCloseLib = nullptr;
    decltype(&::GCGetInfo) GCGetInfo = nullptr;
    decltype(&::GCReadPort) GCReadPort = nullptr;
    decltype(&::GCWritePort) GCWritePort = nullptr;
    decltype(&::GCRegisterEvent) GCRegisterEvent = nullptr;
    decltype(&::GCUnregisterEvent) GCUnregisterEvent = nullptr;
    decltype(&::EventGetData) EventGetData = nullptr;
    decltype(&::TLOpen) TLOpen = nullptr;
    decltype(&::TLClose) TLClose = nullptr;
    decltype(&::TLGetNumInterfaces) TLGetNumInterfaces = nullptr;
    decltype(&::TLGetInterfaceID) TLGetInterfaceID = nullptr;
    decltype(&::TLGetInterfaceInfo) TLGetInterfaceInfo = nullptr;
    decltype(&::TLOpenInterface) TLOpenInterface = nullptr;
    decltype(&::TLUpdateInterfaceList) TLUpdateInterfaceList = nullptr;
    decltype(&::IFClose) IFClose = nullptr;
    decltype(&::IFGetNumDevices) IFGetNumDevices = nullptr;
    decltype(&::IFGetDeviceID) IFGetDeviceID = nullptr;
    decltype(&::IFUpdateDeviceList) IFUpdateDeviceList = nullptr;
    decltype(&::IFOpenDevice) IFOpenDevice = nullptr;
    decltype(&::DevGetPort) DevGetPort = nullptr;
    decltype(&::DevGetDataStreamID) DevGetDataStreamID = nullptr;
    decltype(&::DevOpenDataStream) DevOpenDataStream = nullptr;
    decltype(&::DevClose) DevClose = nullptr;
    decltype(&::DSGetInfo) DSGetInfo = nullptr;
    decltype(&::DSAnnounceBuffer) DSAnnounceBuffer = nullptr;
    decltype(&::DSStartAcquisition) DSStartAcquisition = nullptr;
    decltype(&::DSStopAcquisition) DSStopAcquisition = nullptr;
    decltype(&::DSClose) DSClose = nullptr;
    decltype(&::DSQueueBuffer) DSQueueBuffer = nullptr;
    decltype(&::GCGetPortURLInfo) GCGetPortURLInfo = nullptr;
    decltype(&::DSGetBufferInfo) DSGetBufferInfo = nullptr;
    decltype(&::EventKill) EventKill = nullptr;
};

// Looks the entries up by name in table order; false at the first required
// entry that is missing (its name in *missing when given), the entries after
// it left null.
bool BindCtiApi(const plat::SharedLibrary& library, CtiApi& api, const char** missing = nullptr);

// A text a producer wrote into buffer: it ends at its zero, at the size the
// producer reports or at the buffer's end, whichever comes first.
std::string producerText(const char* buffer, size_t capacity, size_t reported);

// GenTL result -> HRESULT: 0 and positive values unchanged, the standard's
// error codes to their nearest HRESULT, anything else negative E_FAIL.
HRESULT GcErrToHr(int32_t err);

}  // namespace pharnox
