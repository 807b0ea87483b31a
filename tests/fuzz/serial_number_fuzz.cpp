// Serial number texts, as a camera's record or a network device reports them.
#include "fuzz_env.h"
#include "params/serial_number.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text = pharnox::fuzz::text(data, size);
    (void)pharnox::ValidateSn(text.c_str());
    return 0;
}
