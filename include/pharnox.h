/* PharNox camera SDK: the public C interface of libpharnox.so.
 *
 * Plain C (C99 and later, and C++): fixed-width types, HRESULT-style results,
 * an opaque camera handle and callbacks with a context pointer. Text is UTF-8.
 */
#ifndef PHARNOX_H
#define PHARNOX_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
#define PHARNOX_EXTERN_C extern "C"
#else
#define PHARNOX_EXTERN_C
#endif

#if defined(PHARNOX_BUILDING_LIBRARY)
#define PHARNOX_API PHARNOX_EXTERN_C __attribute__((visibility("default")))
#else
#define PHARNOX_API PHARNOX_EXTERN_C
#endif

/* Calling convention of the exports; the 64-bit ABI has only one. */
#define PHARNOX_CALL

/* ---- Results ------------------------------------------------------------ */

#ifndef PHARNOX_HRESULT_DEFINED
#define PHARNOX_HRESULT_DEFINED
typedef int32_t HRESULT;
#endif

#define PHARNOX_HR(x) ((HRESULT)(uint32_t)(x))

#ifndef S_OK
#define S_OK                 PHARNOX_HR(0x00000000u)
#define S_FALSE              PHARNOX_HR(0x00000001u)
#define E_NOTIMPL            PHARNOX_HR(0x80004001u)
#define E_NOINTERFACE        PHARNOX_HR(0x80004002u)
#define E_POINTER            PHARNOX_HR(0x80004003u)
#define E_ABORT              PHARNOX_HR(0x80004004u)
#define E_FAIL               PHARNOX_HR(0x80004005u)
#define E_UNEXPECTED         PHARNOX_HR(0x8000FFFFu)
#define E_PENDING            PHARNOX_HR(0x8000000Au)
#define E_ACCESSDENIED       PHARNOX_HR(0x80070005u)
#define E_OUTOFMEMORY        PHARNOX_HR(0x8007000Eu)
#define E_INVALIDARG         PHARNOX_HR(0x80070057u)
#define RPC_E_WRONG_THREAD   PHARNOX_HR(0x8001010Eu)
#define RPC_E_TIMEOUT        PHARNOX_HR(0x8001011Fu)
#endif

#define SUCCEEDED(hr) (((HRESULT)(hr)) >= 0)
#define FAILED(hr)    (((HRESULT)(hr)) < 0)

/* A platform error code wrapped as a result: 0x8007xxxx (0 stays S_OK). */
#define HRESULT_FROM_WIN32(e) \
    ((HRESULT)(e) <= 0 ? ((HRESULT)(e)) : PHARNOX_HR(((uint32_t)(e) & 0x0000FFFFu) | 0x80070000u))

/* ---- Shared records ----------------------------------------------------- */

typedef struct PharnoxGuid {
    uint32_t Data1;
    uint16_t Data2;
    uint16_t Data3;
    uint8_t  Data4[8];
} GUID;

/* The 40-byte bitmap header handed to data callbacks. */
typedef struct PharnoxBitmapInfoHeader {
    uint32_t biSize;
    int32_t  biWidth;
    int32_t  biHeight;
    uint16_t biPlanes;
    uint16_t biBitCount;
    uint32_t biCompression;
    uint32_t biSizeImage;
    int32_t  biXPelsPerMeter;
    int32_t  biYPelsPerMeter;
    uint32_t biClrUsed;
    uint32_t biClrImportant;
} BITMAPINFOHEADER;

/* A model descriptor; its fields are declared with the model exports. */
typedef struct PharnoxModelV2 PharnoxModelV2;

#define PHARNOX_MAX_DEVICES 128

/* One enumerated device: display name, the id that opens it, its model. */
typedef struct PharnoxDeviceV2 {
    char displayname[64];
    char id[64];
    const PharnoxModelV2* model;
} PharnoxDeviceV2;

/* ---- Library ------------------------------------------------------------ */

/* The library's version text, e.g. "59.30149.20251130". */
PHARNOX_API const char* PHARNOX_CALL Pharnox_Version(void);

/* Fills arr (PHARNOX_MAX_DEVICES records, or NULL to only count) with the
 * devices that can be opened now and returns their number. */
PHARNOX_API unsigned PHARNOX_CALL Pharnox_EnumV2(PharnoxDeviceV2* arr);

#endif /* PHARNOX_H */
