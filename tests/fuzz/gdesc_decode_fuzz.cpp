// Fuzz target: the camera descriptor decoder and the checks that follow it.
#include <cstddef>
#include <cstdint>
#include <span>

#include "netcam/gige_model.h"
#include "netcam/wire/gdesc.h"
#include "netcam/wire/gdesc_checks.h"

// Decodes the same bytes twice, first the head alone and then the whole descriptor, so the serial
// number step still runs on input the full decoder refuses.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace pharnox::net;
    const std::span<const uint8_t> bytes(data, size);
    GDescHead head;
    std::string ip;
    if (decodeHead(bytes, head))
        fix_sn(head, ip, 0x7F000002, 3);
    GDesc desc;
    if (!decodeDesc(bytes, desc))
        return 0;
    // Short circuit: fix_camera sees only a descriptor descUsable accepted, and the calls below
    // need both to pass.
    if (descUsable(desc) && fix_camera(desc, 0x7F000002, 3)) {
        streamPayloadSize(9000, hsizeOf(desc.body.hdrsel), desc.body.flags, desc.body.flags2);
        runtimeModelOf(desc.body);
    }
    return 0;
}
