// An in-process stand-in for the network packet driver, registered under
// its device name: it answers the driver's controls, reads the datagrams
// that reach the receive sockets it was bound to, assembles frames straight
// into the bound frame records, reports each finished frame, takes records
// back on the return channels and grants the camera credit by them. It
// requests nothing lost: tests that use it stream without loss. Knobs make
// it fail what the engine must survive: the bind, report requests, buffer
// returns, the driver-time control; hand over reports of any kind, also of
// a record it has not had back; and use records again the moment they
// come back.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "netcam/gdrv.h"

namespace pharnox::test {

class PktflTestDriver {
public:
    struct Config {
        net::pktfl::Version version{5, 1, 7};
        uint32_t findError = 0;   // the find-adapter control fails with it
        uint32_t bindError = 0;   // the bind control fails with it
    };
    explicit PktflTestDriver(Config config);
    ~PktflTestDriver();
    PktflTestDriver(const PktflTestDriver&) = delete;
    PktflTestDriver& operator=(const PktflTestDriver&) = delete;

    // The last bind: its control code and record.
    uint32_t bindCode() const;
    std::vector<uint8_t> bindRecord() const;
    uint32_t reportCode() const;
    // Options put, in order.
    std::vector<std::pair<uint32_t, uint32_t>> puts() const;
    // Records returned on each channel.
    std::array<unsigned, 4> returns() const;
    uint32_t framesReported() const;
    // A status report for the engine's next request.
    void queueStatus(uint32_t status);
    // A report exactly as given (any type, any record) for a later request.
    void queueReport(const net::pktfl::Report& r);
    // The driver filled bound record i with frame fno and reports it; the
    // record is the driver's until it comes back.
    void reportFrame(uint32_t record, uint32_t fno, uint32_t length);
    // A driver fault: reports a frame again in a record it reported before
    // and has not had back. The record, or null when there is none.
    FrontBuffer* reportHeld();
    // Each record returned is filled again at once and reported (with the
    // length last reported in it), and its return completes only after the
    // engine has handed that frame on (at most 10 s): the soonest a driver
    // may use a record again.
    void reuseReturned(bool on);
    // The next n report requests fail with error.
    void failReports(unsigned n, uint32_t error);
    // Report requests the engine made, the failed ones included.
    unsigned reportRequests() const;
    // The next n buffer returns fail with error; the record stays the
    // driver's.
    void failReturns(unsigned n, uint32_t error);
    // Each buffer return waits (at most 10 s) until n returns are inside the
    // driver at once: n callers, each on its own channel.
    void holdReturns(unsigned n);
    // The driver-time control fails.
    void failDriverTime(bool fail);
    // Statistics requests in the 56-byte liveness form.
    unsigned livenessRequests() const;

    struct State;

private:
    std::shared_ptr<State> state_;
};

}  // namespace pharnox::test
