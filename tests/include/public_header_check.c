/* Compiled, never run: the public header alone, as strict C. */
#include "pharnox.h"

_Static_assert(sizeof(BITMAPINFOHEADER) == 40, "bitmap header is 40 bytes");
_Static_assert(sizeof(GUID) == 16, "GUID is 16 bytes");
_Static_assert(sizeof(HRESULT) == 4, "results are 32 bits");

int public_header_c_check(void);
int public_header_c_check(void)
{
    return FAILED(E_INVALIDARG) && SUCCEEDED(S_FALSE) && HRESULT_FROM_WIN32(170) == PHARNOX_HR(0x800700AAu);
}
