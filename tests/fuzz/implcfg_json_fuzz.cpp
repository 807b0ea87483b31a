// Settings files in JSON form, as a camera's store reads and writes them.
#include "settings_text_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    return pharnox::fuzz::settingsText(data, size, 'j');
}
