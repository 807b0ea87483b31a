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

/* ---- Model descriptors -------------------------------------------------- */

/* Capability bits of a model (PharnoxModelV2.flags). */
#define PHARNOX_FLAG_CMOS                 0x0000000000000001ULL /* CMOS sensor */
#define PHARNOX_FLAG_CCD_PROGRESSIVE      0x0000000000000002ULL /* progressive-scan CCD sensor */
#define PHARNOX_FLAG_CCD_INTERLACED       0x0000000000000004ULL /* interlaced CCD sensor */
#define PHARNOX_FLAG_ROI_HARDWARE         0x0000000000000008ULL /* ROI in hardware, else in software */
#define PHARNOX_FLAG_MONO                 0x0000000000000010ULL /* mono sensor, else colour */
#define PHARNOX_FLAG_BINSKIP              0x0000000000000020ULL /* bin/skip modes */
#define PHARNOX_FLAG_USB30                0x0000000000000040ULL /* USB 3.0 device */
#define PHARNOX_FLAG_TEC_ONOFF            0x0000000000000080ULL /* cooler can be switched on and off */
#define PHARNOX_FLAG_USB30_OVER_USB20     0x0000000000000100ULL /* USB 3.0 camera on a USB 2.0 port */
#define PHARNOX_FLAG_ST4                  0x0000000000000200ULL /* ST4 guide port */
#define PHARNOX_FLAG_SENSOR_TEMPERATURE   0x0000000000000400ULL /* sensor temperature readable */
#define PHARNOX_FLAG_HIGH_FULLWELL        0x0000000000000800ULL /* high full-well mode */
#define PHARNOX_FLAG_RAW10                0x0000000000001000ULL
#define PHARNOX_FLAG_RAW12                0x0000000000002000ULL
#define PHARNOX_FLAG_RAW14                0x0000000000004000ULL
#define PHARNOX_FLAG_RAW16                0x0000000000008000ULL
#define PHARNOX_FLAG_FAN                  0x0000000000010000ULL
#define PHARNOX_FLAG_TEC                  0x0000000000020000ULL /* cooler with a target temperature */
#define PHARNOX_FLAG_ISP                  0x0000000000040000ULL /* image processor in the camera */
#define PHARNOX_FLAG_TRIGGER_SOFTWARE     0x0000000000080000ULL
#define PHARNOX_FLAG_TRIGGER_EXTERNAL     0x0000000000100000ULL /* external trigger through I/O lines */
#define PHARNOX_FLAG_TRIGGER_SINGLE       0x0000000000200000ULL /* one frame per trigger only */
#define PHARNOX_FLAG_BLACKLEVEL           0x0000000000400000ULL
#define PHARNOX_FLAG_AUTOFOCUS_LENS       0x0000000000800000ULL
#define PHARNOX_FLAG_FRAME_BUFFER         0x0000000001000000ULL /* frame buffer in the camera */
#define PHARNOX_FLAG_DDR                  0x0000000002000000ULL /* DDR frame memory in the camera */
#define PHARNOX_FLAG_CONVERSION_GAIN      0x0000000004000000ULL
#define PHARNOX_FLAG_YUV411               0x0000000008000000ULL
#define PHARNOX_FLAG_VUYY                 0x0000000010000000ULL
#define PHARNOX_FLAG_YUV444               0x0000000020000000ULL
#define PHARNOX_FLAG_RGB888               0x0000000040000000ULL
#define PHARNOX_FLAG_RAW8                 0x0000000080000000ULL
#define PHARNOX_FLAG_GMCY8                0x0000000100000000ULL
#define PHARNOX_FLAG_GMCY12               0x0000000200000000ULL
#define PHARNOX_FLAG_UYVY                 0x0000000400000000ULL
#define PHARNOX_FLAG_CONVERSION_GAIN_HDR  0x0000000800000000ULL /* conversion gain with an HDR mode */
#define PHARNOX_FLAG_GLOBAL_SHUTTER       0x0000001000000000ULL
#define PHARNOX_FLAG_FOCUS_MOTOR          0x0000002000000000ULL /* focus motor with position events */
#define PHARNOX_FLAG_PRECISE_FRAMERATE    0x0000004000000000ULL /* speed set as a bandwidth percentage */
#define PHARNOX_FLAG_HEATER               0x0000008000000000ULL
#define PHARNOX_FLAG_LOW_NOISE            0x0000010000000000ULL
#define PHARNOX_FLAG_LEVELRANGE_HARDWARE  0x0000020000000000ULL
#define PHARNOX_FLAG_EVENT_HARDWARE       0x0000040000000000ULL /* hardware events and heartbeat */
#define PHARNOX_FLAG_LIGHT_SOURCE         0x0000080000000000ULL
#define PHARNOX_FLAG_FILTERWHEEL          0x0000100000000000ULL /* accessory: filter wheel */
#define PHARNOX_FLAG_NETCAM               0x0000200000000000ULL /* network camera */
#define PHARNOX_FLAG_NETCAM_KIND2         0x0000400000000000ULL /* further network camera kinds */
#define PHARNOX_FLAG_NETCAM_KIND3         0x0000800000000000ULL
#define PHARNOX_FLAG_NETCAM_KIND4         0x0001000000000000ULL
#define PHARNOX_FLAG_AUTOFOCUSER          0x0002000000000000ULL /* accessory: auto-focuser */
#define PHARNOX_FLAG_LED_LIGHTSOURCE      0x0004000000000000ULL /* accessory: LED light source, firmware updater */
#define PHARNOX_FLAG_CAMERALINK           0x0008000000000000ULL /* frame grabber with a Camera Link configuration */
#define PHARNOX_FLAG_FRAMEGRABBER         0x0010000000000000ULL /* other frame-grabber camera */
#define PHARNOX_FLAG_RAW12PACK            0x0020000000000000ULL
#define PHARNOX_FLAG_SELF_TRIGGER         0x0040000000000000ULL /* self trigger and a fourth trigger mode */
#define PHARNOX_FLAG_RAW11                0x0080000000000000ULL
#define PHARNOX_FLAG_KELVRA               0x0100000000000000ULL /* kelvra sensor family */
#define PHARNOX_FLAG_RAW10PACK            0x0200000000000000ULL
#define PHARNOX_FLAG_USB32                0x0400000000000000ULL /* USB 3.2 device */
#define PHARNOX_FLAG_USB32_OVER_USB30     0x0800000000000000ULL /* USB 3.2 camera on a USB 3.0 port */

#define PHARNOX_MAX_RESOLUTIONS 16

typedef struct PharnoxResolution {
    uint32_t width;
    uint32_t height;
} PharnoxResolution;

/* A model descriptor: what a camera or accessory model can do. The records
 * live as long as the process; the library never changes them once listed. */
typedef struct PharnoxModelV2 {
    const char* name;          /* display name */
    uint64_t    flags;         /* PHARNOX_FLAG_* */
    uint32_t    maxspeed;      /* highest speed level (0 to this value) */
    uint32_t    preview;       /* number of preview resolutions */
    uint32_t    still;         /* number of still resolutions (the first entries of res) */
    uint32_t    maxfanspeed;   /* highest fan level */
    uint32_t    iolines;       /* number of general-purpose I/O lines */
    float       pixelwidth;    /* micrometres */
    float       pixelheight;   /* micrometres */
    PharnoxResolution res[PHARNOX_MAX_RESOLUTIONS]; /* entries past preview are zero */
} PharnoxModelV2;

/* The older model record: the same values, flags cut to their low 32 bits. */
typedef struct PharnoxModelV1 {
    const char* name;
    uint32_t    flags;
    uint32_t    maxspeed;
    uint32_t    preview;
    uint32_t    still;
    PharnoxResolution res[PHARNOX_MAX_RESOLUTIONS];
} PharnoxModelV1;

/* The records' sizes on 64-bit targets, checked in a way C99 accepts. */
#if UINTPTR_MAX == 0xFFFFFFFFFFFFFFFFu
typedef char pharnox_model_v2_is_176_bytes[sizeof(PharnoxModelV2) == 176 ? 1 : -1];
typedef char pharnox_model_v1_is_152_bytes[sizeof(PharnoxModelV1) == 152 ? 1 : -1];
#endif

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

/* ---- Models ------------------------------------------------------------- */

/* Every model the library knows, in a fixed order, ended by a null pointer. */
PHARNOX_API const PharnoxModelV2* const* PHARNOX_CALL Pharnox_all_Model(void);

/* The model of a USB device by its vendor and product id, or null. */
PHARNOX_API const PharnoxModelV2* PHARNOX_CALL Pharnox_get_Model(unsigned short vid, unsigned short pid);

/* ---- Log and global settings -------------------------------------------- */

/* An opened camera; NULL means "no camera". */
typedef struct PharnoxCamera* HPharnox;

/* The narrow version text, "59.30149.20251130". */
PHARNOX_API const char* PHARNOX_CALL DllVersion(void);

/* Opens (creating or emptying) a log file with local-time stamps; the level is
 * not changed. E_UNEXPECTED when a log file is already open; E_INVALIDARG,
 * E_ACCESSDENIED or E_FAIL when the file does not open. */
PHARNOX_API HRESULT PHARNOX_CALL Pharnox_log_File(const char* path);

/* 0 none, 1 error, 2 debug, 3 and 4 verbose. S_OK when the level changed,
 * S_FALSE when it already was so, E_INVALIDARG for another value. */
PHARNOX_API HRESULT PHARNOX_CALL Pharnox_log_Level(unsigned level);

/* Writes a line of the application's own: level 0 always, 1 at the error level
 * or above, 2 at the debug level or above, any other at the verbose level. */
PHARNOX_API void PHARNOX_CALL Pharnox_log(unsigned level, const char* format, ...);
PHARNOX_API void PHARNOX_CALL Pharnox_log_str(unsigned level, const char* text);
PHARNOX_API void PHARNOX_CALL Dlllog(unsigned level, const char* format, ...);
PHARNOX_API void PHARNOX_CALL Dlllogstr(unsigned level, const char* text);

/* The library's flag word; put sets setBits after clearing clearBits. */
PHARNOX_API uint32_t PHARNOX_CALL DllgetPrivateFlag(void);
PHARNOX_API HRESULT PHARNOX_CALL DllputPrivateFlag(uint32_t setBits, uint32_t clearBits);

/* Named values. With a NULL handle: read "maxdefectsize", "maxdefectpixel",
 * "mintectarget", "maxgamma" into the int that out points at; write
 * "mintectarget", "maxgamma" (180 to 400), "tecfan". */
PHARNOX_API HRESULT PHARNOX_CALL DllReadPtr(HPharnox h, const char* name, int argument, void* out);
PHARNOX_API HRESULT PHARNOX_CALL DllWritePtr(HPharnox h, const char* name, int value, void* pointer);

#endif /* PHARNOX_H */
