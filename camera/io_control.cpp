// BaseImpl: IoControl, the one operation through which an application reads
// and sets the camera's I/O lines. Requests are checked against the type
// table before the transport's CIo sees them; accepted settings are kept in
// the configuration store so that the first open restores them.
#include "camera/base_impl.h"
#include "camera/cio.h"
#include "camera/io_control_table.h"
#include "params/implcfg.h"
#include "params/pl_base.h"
#include "sdk/log.h"

namespace pharnox {

namespace {

constexpr char kTag[] = "IoControl";

// Null doubles as the answer that a type is no counter, which IoControl() uses to decide whether
// to log the reading. The three codes are odd, so they are reads.
const char* counterName(uint32_t type)
{
    switch (type) {
    case kIoExternalTriggerNumber:
        return "external trigger number";
    case kIoNumberAfterDebounce:
        return "number after debounce";
    case kIoEffectiveNumber:
        return "effective number";
    default:
        return nullptr;
    }
}

}  // namespace

HRESULT BaseImpl::IoControl(uint32_t line, uint32_t type, int32_t value, int32_t* out)
{
    const ModelEntry* model = modelEntry();
    // Without a model entry the count is 0, and the camera is answered like one that has no I/O
    // lines.
    const uint32_t lines = model != nullptr ? model->v2.iolines : 0;
    if (lines == 0 || io_ == nullptr)
        return E_NOTIMPL;
    // Reads find their set row too: type 15 gives row 16. A code outside the table gives null and
    // reaches the transport without gate or range check.
    const IoControlType* row = ioRowOf(type);
    if (row != nullptr && row->gate != kIoNoGate && ((cam()->GetFeatures() >> row->gate) & 1) == 0)
        return E_NOTIMPL;
    if (line >= lines && !(line == kIoSoftwareTriggerLine && (type == kIoTriggerDelay || type == kIoTriggerDelay - 1))) {
        PHARNOX_TRACE("%s: bad, line = %u", kTag, line);
        return E_INVALIDARG;
    }
    const uint32_t l = row != nullptr && row->lineIndependent != 0 ? 0 : line;
    const bool read = (type & 1) != 0;
    // The set row: only set codes are range-checked and persisted.
    const IoControlType* setRow = read ? nullptr : row;
    if (read) {
        if (out == nullptr)
            return E_POINTER;
    } else {
        const char* name = setRow != nullptr ? setRow->name : "";
        if (setRow != nullptr && !ioValueInRange(*setRow, value)) {
            PHARNOX_TRACE("%s: out of range, line = %u, type = %u(%s), out = %d, range = [%d, %d]", kTag, l, type,
                          name, value, int32_t(setRow->minimum), int32_t(setRow->maximum));
            return E_INVALIDARG;
        }
        // The bounded rows end at 5000000, so the range check has already refused negative values
        // and the cast cannot turn one into a huge time. Without params_ this bound is not
        // applied.
        if (setRow != nullptr && setRow->exposureBound != 0 && params_ != nullptr &&
            uint32_t(value) > params_->expoMax_) {
            PHARNOX_TRACE("%s: max exposure time, line = %u, type = %u(%s), out = %d > %d", kTag, l, type, name,
                          value, int32_t(params_->expoMax_));
            return E_INVALIDARG;
        }
        PHARNOX_TRACE("%s: line = %u, type = %u(%s), out = %d", kTag, l, type, name, value);
    }
    const HRESULT r = io_->bIoControl(l, type, value, out);
    Implcfg* store = cfg();
    // Storing waits for the transport's success, so a refused value is not restored at a later
    // open.
    if (SUCCEEDED(r) && setRow != nullptr && setRow->persist != 0 && store != nullptr && store->tree() != nullptr)
        store->PutInt(ioStoreKey(l, type), value);
    // Reading *out is allowed here: a counter code is a read, and a read with a null out has
    // already returned.
    if (const char* counter = counterName(type)) {
        if (SUCCEEDED(r))
            PHARNOX_TRACE("%s: %s, line = %u, val = %d", kTag, counter, l, *out);
        else
            PHARNOX_TRACE("%s: %s, line = %u, hr = 0x%08x", kTag, counter, l, unsigned(r));
    }
    return r;
}

}  // namespace pharnox
