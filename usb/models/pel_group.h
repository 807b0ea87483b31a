// What the PEL cameras (PELVANM, PELMIRM, PELSOTM) share: the model class
// over CSonyCmos and CIoUsb, whose FPGA times exposure, frame period,
// triggers and bursts itself in its own ticks. Here: run control, the
// trigger pulse, the burst counter with its doubling, the sequencer switch,
// the line length and the version word; each model adds its sensor timing.
#pragma once

#include <atomic>
#include <cstdint>

#include "usb/cio_usb.h"
#include "usb/models/sony_cmos.h"
#include "usb/usb_request.h"

namespace pharnox {

class PlBase;
struct FrontBuffer;

// The registers a board generation runs its group sequences with.
struct PelRegisters {
    uint16_t run;        // 0xFFFF free run, 0 stopped (armed)
    uint16_t mixed;      // external trigger also takes software triggers
    uint16_t burstHigh;  // bits 16 and up of the burst count
    bool bulkPulse;      // the trigger pulse as one bulk request
};

// Thread-compatible like CUsb, apart from the burst count and line length,
// which automatic exposure's exposure writes read on the grab thread.
class CPelGroup : public CSonyCmos, public CIoUsb {
public:
    CPelGroup(const PelRegisters& regs, double ticksPerUs, const CurrentMode* currentMode, const ModelEntry* model,
              Implcfg* cfg, const char* path);

    uint32_t GetLineLength() override { return uint32_t(lineLength_); }
    HRESULT GetFpgaVersion(uint16_t* out) override;
    HRESULT bSetSequencerOnOff(uint8_t on) override;
    // Count n (n = 0: E_INVALIDARG, nothing written); stored, then sent as
    // 2n - 1 while the model counts two per frame.
    HRESULT SetBurstCounter(uint32_t value) override;
    // The buffer reset pulse; it stops at the first failing step.
    HRESULT bFlush() override;

    // The model classes are the camera's CIo too: the camera object links it.
    CIo* io() { return this; }

protected:
    // Whether the FPGA counts two per frame (global reset, long exposure).
    virtual bool doublesBurst() const { return false; }
    // The trigger source is the software one, or external triggers also
    // take software triggers: a software trigger needs the pulse.
    bool pulseReleases() const { return triggerSource() == 5 || triggerMix() != 0; }
    // 0xEC0A = 0, 1, 0.
    HRESULT triggerPulse();
    // The stored burst count sent again (after a stop, a change of the
    // doubling); nothing to do while none is stored.
    HRESULT rewriteBurst();
    // Free run: 0xEC00 = 0, buffer reset pulse, run = 0xFFFF. Armed with
    // v: run = 0, buffer reset pulse, 0xEC00 = v. The first failure ends.
    HRESULT runFree();
    HRESULT runArmed(uint16_t v);
    // A region aligned to grid columns and 4 rows, at least minimum in
    // size, widened toward the side with room; all zero is the whole frame.
    struct Extent {
        int32_t width, height;
    };
    static CamRect alignRegion(const CamRect& requested, int32_t grid, Extent full, Extent minimum);
    // Reads a frame with the 68-byte trailer: sequence number and time stamp.
    int grabWithTrailer(PlBase& params, FrontBuffer* node, uint32_t width, uint32_t height, plat::Event* cancel,
                        double stampTicksPerUs);
    // One bulk request of records.
    HRESULT sendRecords(const HwBulkRecord* records, size_t count)
    {
        return bWriteHwBulk(uint32_t(count * sizeof(HwBulkRecord)), records);
    }
    bool highDepth() const;
    // The exposure the camera uses now: the real exposure with a pipeline,
    // else the lower limit of the resolution.
    uint32_t currentExposureUs() const;

    const PelRegisters regs_;
    // Set by speed and bandwidth changes, read by the exposure writes of
    // automatic exposure on the grab thread.
    std::atomic<int32_t> lineLength_{430};
};

}  // namespace pharnox
