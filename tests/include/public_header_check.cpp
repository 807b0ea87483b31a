// Compiled, never run: the public header alone, as strict C++.
#include "pharnox.h"

static_assert(sizeof(BITMAPINFOHEADER) == 40);
static_assert(E_INVALIDARG == HRESULT(0x80070057u));
static_assert(E_NOTIMPL == HRESULT(0x80004001u));
static_assert(E_PENDING == HRESULT(0x8000000Au));
static_assert(RPC_E_TIMEOUT == HRESULT(0x8001011Fu));
static_assert(RPC_E_WRONG_THREAD == HRESULT(0x8001010Eu));
static_assert(HRESULT_FROM_WIN32(0) == S_OK);
static_assert(HRESULT_FROM_WIN32(31) == HRESULT(0x8007001Fu));
