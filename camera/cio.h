// The I/O-line interface of a transport: the camera object validates an
// application's IoControl call against the type table
// (camera/io_control_table.h) and passes it here. Implemented by the
// transports whose cameras have I/O lines.
#pragma once

#include <cstdint>

#include "pharnox.h"

namespace pharnox {

// Thread-bound as Cam is: the camera object serialises its calls.
class CIo {
public:
    virtual ~CIo() = default;

    // Sets (even type) or reads (odd type, answer in out) one I/O item of
    // a line.
    virtual HRESULT bIoControl(uint32_t line, uint32_t type, int32_t value, int32_t* out) = 0;
    virtual HRESULT bSetTriggerSource(uint8_t source) = 0;
    // Sends bytes on the camera's serial line: the count or a failure.
    virtual HRESULT bIoUartWrite(const uint8_t* data, uint32_t length) = 0;
    // Reads the serial line's receive word: the bytes stored (2) or a failure.
    virtual HRESULT bIoUartRead(uint16_t* out) = 0;
};

}  // namespace pharnox
