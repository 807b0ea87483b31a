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

/* ---- Open and close ----------------------------------------------------- */

/* An opened camera; NULL means "no camera". */
typedef struct PharnoxCamera* HPharnox;

/* Opens a camera by its id (see PharnoxDeviceV2.id). An optional first
 * character "@" or "$" asks for RGB-gain white balance ("$": and no automatic
 * exposure); ";key=value" items may follow the id. NULL or "" (or a lone "@"
 * or "$") opens the first camera. NULL when the camera cannot be opened. */
PHARNOX_API HPharnox PHARNOX_CALL Pharnox_Open(const char* camId);
PHARNOX_API HPharnox PHARNOX_CALL DllOpen(const char* camId);

/* Opens the camera at an index of the enumeration; NULL when out of range or
 * when it cannot be opened. */
PHARNOX_API HPharnox PHARNOX_CALL Pharnox_OpenByIndex(unsigned index);

/* Closes a camera; the handle is invalid afterwards. NULL does nothing. */
PHARNOX_API void PHARNOX_CALL Pharnox_Close(HPharnox h);

/* ---- Models ------------------------------------------------------------- */

/* Every model the library knows, in a fixed order, ended by a null pointer. */
PHARNOX_API const PharnoxModelV2* const* PHARNOX_CALL Pharnox_all_Model(void);

/* The model of a USB device by its vendor and product id, or null. */
PHARNOX_API const PharnoxModelV2* PHARNOX_CALL Pharnox_get_Model(unsigned short vid, unsigned short pid);

/* ---- Log and global settings -------------------------------------------- */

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

/* ---- Camera records and callbacks ---------------------------------------- */

/* A rectangle in pixels, right and bottom exclusive; all zero: the full image. */
typedef struct PharnoxRect {
    int32_t left;
    int32_t top;
    int32_t right;
    int32_t bottom;
} PharnoxRect;

/* Frame information. The shorter records are the first bytes of the longer
 * ones: V2 24 bytes, V3 40, V4 104, the full record 112. */
#define PHARNOX_FRAMEINFO_FLAG_SEQ       0x0001u /* seq is valid */
#define PHARNOX_FRAMEINFO_FLAG_TIMESTAMP 0x0002u /* timestamp is valid */
#define PHARNOX_FRAMEINFO_FLAG_STILL     0x8000u /* a still image */
typedef struct PharnoxFrameInfoV2 {
    uint32_t width;
    uint32_t height;
    uint32_t flag;       /* which of the fields below are valid */
    uint32_t seq;        /* frame sequence number */
    uint64_t timestamp;  /* microseconds */
} PharnoxFrameInfoV2;

typedef struct PharnoxFrameInfoV3 {
    uint32_t width;
    uint32_t height;
    uint32_t flag;
    uint32_t seq;
    uint64_t timestamp;
    int32_t  value24;    /* transport-supplied value */
    uint32_t expotime;   /* microseconds */
    uint16_t expogain;   /* percent */
    int16_t  value34;    /* transport-supplied value */
    uint8_t  reserved[4];
} PharnoxFrameInfoV3;

typedef struct PharnoxFrameInfoV4 {
    uint32_t width;
    uint32_t height;
    uint32_t flag;
    uint32_t seq;
    uint64_t timestamp;
    int32_t  value24;
    uint32_t expotime;
    uint16_t expogain;
    int16_t  value34;
    uint8_t  reserved[8];
    uint32_t lum;        /* mean luminance */
    uint64_t fv;         /* focus value */
    uint64_t value56;    /* transport-supplied value */
    int32_t  value64;
    int32_t  value68;
    uint64_t utcstart;   /* exposure start, nanoseconds since 1970 (UTC) */
    uint64_t utcend;     /* exposure end */
    int32_t  longitude;  /* millionths of a degree, west negative */
    int32_t  latitude;   /* millionths of a degree, south negative */
    int32_t  altitude;   /* millimetres */
    uint16_t satellite;  /* satellites in view */
    uint8_t  padding[2];
} PharnoxFrameInfoV4;

typedef struct PharnoxFrameInfo {
    PharnoxFrameInfoV4 v4;
    int32_t reserved[2];
} PharnoxFrameInfo;

/* Self-trigger settings (put_SelfTrigger, get_SelfTrigger). */
typedef struct PharnoxSelfTrigger {
    uint8_t  first[16];
    uint8_t  second[16];
    uint32_t value;
} PharnoxSelfTrigger;

/* Lens description of an auto-focus lens, 48 bytes. */
typedef struct PharnoxLensInfo {
    uint8_t bytes[48];
} PharnoxLensInfo;

/* Focus-motor record, 28 bytes. */
typedef struct PharnoxFocusMotor {
    uint8_t bytes[28];
} PharnoxFocusMotor;

#if UINTPTR_MAX == 0xFFFFFFFFFFFFFFFFu
typedef char pharnox_frame_info_v2_is_24_bytes[sizeof(PharnoxFrameInfoV2) == 24 ? 1 : -1];
typedef char pharnox_frame_info_v3_is_40_bytes[sizeof(PharnoxFrameInfoV3) == 40 ? 1 : -1];
typedef char pharnox_frame_info_v4_is_104_bytes[sizeof(PharnoxFrameInfoV4) == 104 ? 1 : -1];
typedef char pharnox_frame_info_is_112_bytes[sizeof(PharnoxFrameInfo) == 112 ? 1 : -1];
typedef char pharnox_self_trigger_is_36_bytes[sizeof(PharnoxSelfTrigger) == 36 ? 1 : -1];
#endif

/* Callbacks. Event and data callbacks run on the camera's worker threads. */
typedef void (*PharnoxEventCallback)(uint32_t event, void* ctx);
typedef void (*PharnoxEventCallbackEx)(uint32_t event, const void* payload, uint32_t length, void* ctx);
typedef void (*PharnoxDataCallbackV1)(const void* data, const BITMAPINFOHEADER* header, int32_t snap, void* ctx);
typedef void (*PharnoxDataCallbackV2)(const void* data, const PharnoxFrameInfoV2* info, int32_t snap, void* ctx);
typedef void (*PharnoxDataCallbackV4)(const void* data, const PharnoxFrameInfoV4* info, int32_t snap, void* ctx);
typedef void (*PharnoxExpoCallback)(void* ctx);
typedef void (*PharnoxChromeCallback)(void* ctx);
typedef void (*PharnoxTempTintCallback)(int32_t temp, int32_t tint, void* ctx);
typedef void (*PharnoxWbGainCallback)(const int32_t gain[3], void* ctx);
typedef void (*PharnoxBlackLevelCallback)(const uint16_t level[3], void* ctx);
typedef void (*PharnoxHistogramCallback)(const float* luma, const float* red, const float* green, const float* blue,
                                         void* ctx);
/* bins: 2^depth counts (grey, depth | 0x8000) or three such blocks R, G, B. */
typedef void (*PharnoxHistogramCallbackV2)(const uint32_t* bins, uint32_t depth, void* ctx);
typedef void (*PharnoxDemosaicCallback)(uint32_t fourcc, int32_t width, int32_t height, void* input, void* output,
                                        uint8_t bitdepth, void* ctx);
/* stage: 'F' frame entry, 'B' before balance, 'D' demosaic. */
typedef void (*PharnoxProcessCallback)(char stage, uint8_t still, uint32_t fourcc, int32_t width, int32_t height,
                                       void* data, uint8_t format, void* ctx);
/* Called on a transport's own thread whenever its set of devices changes. */
typedef void (*PharnoxHotplugCallback)(void* ctx);
/* Firmware update progress, in percent. */
typedef void (*PharnoxProgressCallback)(int32_t percent, void* ctx);

/* Event codes handed to the event callbacks (and posted as window messages). */
#define PHARNOX_EVENT_EXPOSURE          0x0001u /* exposure time or gain changed */
#define PHARNOX_EVENT_TEMPTINT          0x0002u /* white balance changed, temperature/tint mode */
#define PHARNOX_EVENT_CHROME            0x0003u /* colour or mono mode changed */
#define PHARNOX_EVENT_IMAGE             0x0004u /* a live image is ready to pull */
#define PHARNOX_EVENT_STILLIMAGE        0x0005u /* a still image is ready to pull */
#define PHARNOX_EVENT_WBGAIN            0x0006u /* white balance changed, RGB-gain mode */
#define PHARNOX_EVENT_BLACK             0x0008u /* black balance changed */
#define PHARNOX_EVENT_FFC               0x0009u /* flat-field calibration finished */
#define PHARNOX_EVENT_DFC               0x000Au /* dark-field calibration finished */
#define PHARNOX_EVENT_ROI               0x000Bu /* ROI written to the device */
#define PHARNOX_EVENT_LEVELRANGE        0x000Cu /* automatic level range applied */
#define PHARNOX_EVENT_AUTOEXPO_CONV     0x000Du /* automatic exposure stable */
#define PHARNOX_EVENT_AUTOEXPO_CONVFAIL 0x000Eu /* one-shot automatic exposure ended */
#define PHARNOX_EVENT_FPNC              0x000Fu /* fixed-pattern-noise calibration finished */
#define PHARNOX_EVENT_ERROR             0x0080u /* capture error */
#define PHARNOX_EVENT_DISCONNECTED      0x0081u /* device lost */
#define PHARNOX_EVENT_NOFRAMETIMEOUT    0x0082u /* no frame within the no-frame time-out */
#define PHARNOX_EVENT_FOCUSPOS          0x0084u /* focus position changed */
#define PHARNOX_EVENT_NOPACKETTIMEOUT   0x0085u /* the frame read failed */
#define PHARNOX_EVENT_EXPO_START        0x4000u /* exposure started */
#define PHARNOX_EVENT_EXPO_STOP         0x4001u /* exposure ended */
#define PHARNOX_EVENT_TRIGGER_ALLOW     0x4002u /* ready for the next trigger */
#define PHARNOX_EVENT_HEARTBEAT         0x4003u /* device event 238 */
#define PHARNOX_EVENT_TRIGGER_IN        0x4004u /* trigger input received */
#define PHARNOX_EVENT_FACTORY           0x8001u /* parameters reloaded from a preset */

/* Result of a trigger_sync wait cut short by Pharnox_Stop. */
#define PHARNOX_E_CANCELLED             PHARNOX_HR(0x800704C7u)

/* ---- Capture ----------------------------------------------------------------- */

PHARNOX_API HRESULT PHARNOX_CALL Pharnox_StartPullModeWithWndMsg(HPharnox h, void* hwnd, uint32_t message);
PHARNOX_API HRESULT PHARNOX_CALL Pharnox_StartPullModeWithCallback(HPharnox h, PharnoxEventCallback fn, void* ctx);
PHARNOX_API HRESULT PHARNOX_CALL DllStartPullModeWithCallback(HPharnox h, PharnoxEventCallback fn, void* ctx);
PHARNOX_API HRESULT PHARNOX_CALL DllStartPullModeWithCallbackExt(HPharnox h, PharnoxEventCallbackEx fn, void* ctx);
PHARNOX_API HRESULT PHARNOX_CALL Pharnox_StartPushMode(HPharnox h, PharnoxDataCallbackV1 fn, void* ctx);
PHARNOX_API HRESULT PHARNOX_CALL Pharnox_StartPushModeV2(HPharnox h, PharnoxDataCallbackV2 fn, void* ctx);
PHARNOX_API HRESULT PHARNOX_CALL Pharnox_StartPushModeV3(HPharnox h, PharnoxDataCallbackV2 fn, void* ctx, PharnoxEventCallback eventFn, void* eventCtx);
PHARNOX_API HRESULT PHARNOX_CALL Pharnox_StartPushModeV4(HPharnox h, PharnoxDataCallbackV4 fn, void* ctx, PharnoxEventCallback eventFn, void* eventCtx);
PHARNOX_API HRESULT PHARNOX_CALL Pharnox_Stop(HPharnox h);
PHARNOX_API HRESULT PHARNOX_CALL Pharnox_Pause(HPharnox h, int32_t pause);
PHARNOX_API HRESULT PHARNOX_CALL Pharnox_Flush(HPharnox h);
PHARNOX_API HRESULT PHARNOX_CALL Pharnox_Snap(HPharnox h, uint32_t resolution);
PHARNOX_API HRESULT PHARNOX_CALL Pharnox_SnapN(HPharnox h, uint32_t resolution, uint32_t count);
PHARNOX_API HRESULT PHARNOX_CALL Pharnox_SnapR(HPharnox h, uint32_t resolution, uint32_t count);
PHARNOX_API HRESULT PHARNOX_CALL Pharnox_Trigger(HPharnox h, uint16_t count);
PHARNOX_API HRESULT PHARNOX_CALL Pharnox_TriggerSync(HPharnox h, uint32_t waitMs, void* buffer, int32_t bits, int32_t rowPitch, PharnoxFrameInfoV3* info);
PHARNOX_API HRESULT PHARNOX_CALL Pharnox_TriggerSyncV4(HPharnox h, uint32_t waitMs, void* buffer, int32_t bits, int32_t rowPitch, PharnoxFrameInfoV4* info);

/* ---- Pulling ----------------------------------------------------------------- */

PHARNOX_API HRESULT PHARNOX_CALL Pharnox_PullImage(HPharnox h, void* buffer, int32_t bits, uint32_t* width, uint32_t* height);
PHARNOX_API HRESULT PHARNOX_CALL Pharnox_PullStillImage(HPharnox h, void* buffer, int32_t bits, uint32_t* width, uint32_t* height);
PHARNOX_API HRESULT PHARNOX_CALL Pharnox_PullImageWithRowPitch(HPharnox h, void* buffer, int32_t bits, int32_t rowPitch, uint32_t* width, uint32_t* height);
PHARNOX_API HRESULT PHARNOX_CALL Pharnox_PullStillImageWithRowPitch(HPharnox h, void* buffer, int32_t bits, int32_t rowPitch, uint32_t* width, uint32_t* height);
PHARNOX_API HRESULT PHARNOX_CALL Pharnox_PullImageV2(HPharnox h, void* buffer, int32_t bits, PharnoxFrameInfoV2* info);
PHARNOX_API HRESULT PHARNOX_CALL Pharnox_PullStillImageV2(HPharnox h, void* buffer, int32_t bits, PharnoxFrameInfoV2* info);
PHARNOX_API HRESULT PHARNOX_CALL Pharnox_PullImageWithRowPitchV2(HPharnox h, void* buffer, int32_t bits, int32_t rowPitch, PharnoxFrameInfoV2* info);
PHARNOX_API HRESULT PHARNOX_CALL DllPullImageWithRowPitchV2(HPharnox h, void* buffer, int32_t bits, int32_t rowPitch, PharnoxFrameInfoV2* info);
PHARNOX_API HRESULT PHARNOX_CALL Pharnox_PullStillImageWithRowPitchV2(HPharnox h, void* buffer, int32_t bits, int32_t rowPitch, PharnoxFrameInfoV2* info);
PHARNOX_API HRESULT PHARNOX_CALL Pharnox_PullImageV3(HPharnox h, void* buffer, int32_t still, int32_t bits, int32_t rowPitch, PharnoxFrameInfoV3* info);
PHARNOX_API HRESULT PHARNOX_CALL DllPullImageV3(HPharnox h, void* buffer, int32_t still, int32_t bits, int32_t rowPitch, PharnoxFrameInfoV3* info);
PHARNOX_API HRESULT PHARNOX_CALL Pharnox_PullImageV4(HPharnox h, void* buffer, int32_t still, int32_t bits, int32_t rowPitch, PharnoxFrameInfoV4* info);
PHARNOX_API HRESULT PHARNOX_CALL DllPullImageV4(HPharnox h, void* buffer, int32_t still, int32_t bits, int32_t rowPitch, PharnoxFrameInfoV4* info);
PHARNOX_API HRESULT PHARNOX_CALL Pharnox_WaitImageV3(HPharnox h, uint32_t waitMs, void* buffer, int32_t still, int32_t bits, int32_t rowPitch, PharnoxFrameInfoV3* info);
PHARNOX_API HRESULT PHARNOX_CALL Pharnox_WaitImageV4(HPharnox h, uint32_t waitMs, void* buffer, int32_t still, int32_t bits, int32_t rowPitch, PharnoxFrameInfoV4* info);
PHARNOX_API HRESULT PHARNOX_CALL DllPullImageExt(HPharnox h, void* buffer, int32_t still, int32_t bits, int32_t rowPitch, PharnoxFrameInfo* info);
PHARNOX_API HRESULT PHARNOX_CALL DllPullImagePtr(HPharnox h, void* buffer, int32_t bits, PharnoxFrameInfo* info);
PHARNOX_API HRESULT PHARNOX_CALL DllPutImagePtr(HPharnox h, void* buffer);

/* ---- Image geometry ---------------------------------------------------------- */

PHARNOX_API HRESULT PHARNOX_CALL Pharnox_put_Size(HPharnox h, int32_t width, int32_t height);
PHARNOX_API HRESULT PHARNOX_CALL Pharnox_get_Size(HPharnox h, int32_t* width, int32_t* height);
PHARNOX_API HRESULT PHARNOX_CALL Pharnox_get_FinalSize(HPharnox h, int32_t* width, int32_t* height);
PHARNOX_API HRESULT PHARNOX_CALL Pharnox_put_eSize(HPharnox h, uint32_t index);
PHARNOX_API HRESULT PHARNOX_CALL Pharnox_get_eSize(HPharnox h, uint32_t* index);
PHARNOX_API HRESULT PHARNOX_CALL Pharnox_get_ResolutionNumber(HPharnox h);
PHARNOX_API HRESULT PHARNOX_CALL Pharnox_get_Resolution(HPharnox h, uint32_t index, int32_t* width, int32_t* height);
PHARNOX_API HRESULT PHARNOX_CALL Pharnox_get_ResolutionRatio(HPharnox h, uint32_t index, int32_t* numerator, int32_t* denominator);
PHARNOX_API HRESULT PHARNOX_CALL Pharnox_get_StillResolutionNumber(HPharnox h);
PHARNOX_API HRESULT PHARNOX_CALL Pharnox_get_StillResolution(HPharnox h, uint32_t index, int32_t* width, int32_t* height);
PHARNOX_API HRESULT PHARNOX_CALL Pharnox_put_Roi(HPharnox h, uint32_t xOffset, uint32_t yOffset, uint32_t width, uint32_t height);
PHARNOX_API HRESULT PHARNOX_CALL Pharnox_get_Roi(HPharnox h, uint32_t* xOffset, uint32_t* yOffset, uint32_t* width, uint32_t* height);
PHARNOX_API HRESULT PHARNOX_CALL Pharnox_put_RoiN(HPharnox h, const uint32_t* xOffset, const uint32_t* yOffset, const uint32_t* width, const uint32_t* height, uint32_t num);
PHARNOX_API HRESULT PHARNOX_CALL Pharnox_put_RoiMode(HPharnox h, int32_t mode, int32_t a, int32_t b);
PHARNOX_API HRESULT PHARNOX_CALL Pharnox_get_RoiMode(HPharnox h, int32_t* mode, int32_t* a, int32_t* b);
PHARNOX_API HRESULT PHARNOX_CALL Pharnox_put_XY(HPharnox h, int32_t x, int32_t y);
PHARNOX_API HRESULT PHARNOX_CALL Pharnox_put_Binning(HPharnox h, const char* value, const char* method);
PHARNOX_API HRESULT PHARNOX_CALL Pharnox_get_Binning(HPharnox h, const char** value, const char** method);
PHARNOX_API HRESULT PHARNOX_CALL Pharnox_get_BinningNumber(HPharnox h);
PHARNOX_API HRESULT PHARNOX_CALL Pharnox_get_BinningValue(HPharnox h, uint32_t index, const char** text);
PHARNOX_API HRESULT PHARNOX_CALL Pharnox_get_BinningMethod(HPharnox h, uint32_t index, const char** text);

/* ---- Exposure, gain and automatic exposure ----------------------------------- */

PHARNOX_API HRESULT PHARNOX_CALL Pharnox_get_Field(HPharnox h);
PHARNOX_API HRESULT PHARNOX_CALL Pharnox_get_AutoExpoEnable(HPharnox h, int32_t* enable);
PHARNOX_API HRESULT PHARNOX_CALL Pharnox_put_AutoExpoEnable(HPharnox h, int32_t enable);
PHARNOX_API HRESULT PHARNOX_CALL Pharnox_get_AutoExpoTarget(HPharnox h, uint16_t* target);
PHARNOX_API HRESULT PHARNOX_CALL Pharnox_put_AutoExpoTarget(HPharnox h, uint16_t target);
PHARNOX_API HRESULT PHARNOX_CALL Pharnox_put_AutoExpoRange(HPharnox h, uint32_t maxTime, uint32_t minTime, uint16_t maxGain, uint16_t minGain);
PHARNOX_API HRESULT PHARNOX_CALL Pharnox_get_AutoExpoRange(HPharnox h, uint32_t* maxTime, uint32_t* minTime, uint16_t* maxGain, uint16_t* minGain);
PHARNOX_API HRESULT PHARNOX_CALL Pharnox_put_MaxAutoExpoTimeAGain(HPharnox h, uint32_t maxTime, uint16_t maxGain);
PHARNOX_API HRESULT PHARNOX_CALL Pharnox_get_MaxAutoExpoTimeAGain(HPharnox h, uint32_t* maxTime, uint16_t* maxGain);
PHARNOX_API HRESULT PHARNOX_CALL Pharnox_put_MinAutoExpoTimeAGain(HPharnox h, uint32_t minTime, uint16_t minGain);
PHARNOX_API HRESULT PHARNOX_CALL Pharnox_get_MinAutoExpoTimeAGain(HPharnox h, uint32_t* minTime, uint16_t* minGain);
PHARNOX_API HRESULT PHARNOX_CALL Pharnox_get_ExpoTime(HPharnox h, uint32_t* us);
PHARNOX_API HRESULT PHARNOX_CALL Pharnox_get_RealExpoTime(HPharnox h, uint32_t* us);
PHARNOX_API HRESULT PHARNOX_CALL Pharnox_put_ExpoTime(HPharnox h, uint32_t us);
PHARNOX_API HRESULT PHARNOX_CALL Pharnox_get_ExpTimeRange(HPharnox h, uint32_t* minUs, uint32_t* maxUs, uint32_t* defUs);
PHARNOX_API HRESULT PHARNOX_CALL Pharnox_get_ExpoAGain(HPharnox h, uint16_t* gain);
PHARNOX_API HRESULT PHARNOX_CALL Pharnox_put_ExpoAGain(HPharnox h, uint16_t gain);
PHARNOX_API HRESULT PHARNOX_CALL Pharnox_get_ExpoAGainRange(HPharnox h, uint16_t* minGain, uint16_t* maxGain, uint16_t* defGain);
PHARNOX_API HRESULT PHARNOX_CALL Pharnox_put_ExpoCallback(HPharnox h, PharnoxExpoCallback fn, void* ctx);

/* ---- Colour and tone --------------------------------------------------------- */

PHARNOX_API HRESULT PHARNOX_CALL Pharnox_AwbOnce(HPharnox h, PharnoxTempTintCallback fn, void* ctx);
PHARNOX_API HRESULT PHARNOX_CALL Pharnox_AwbOnePush(HPharnox h, PharnoxTempTintCallback fn, void* ctx);
PHARNOX_API HRESULT PHARNOX_CALL Pharnox_AwbInit(HPharnox h, PharnoxWbGainCallback fn, void* ctx);
PHARNOX_API HRESULT PHARNOX_CALL Pharnox_put_TempTint(HPharnox h, int32_t temp, int32_t tint);
PHARNOX_API HRESULT PHARNOX_CALL Pharnox_get_TempTint(HPharnox h, int32_t* temp, int32_t* tint);
PHARNOX_API HRESULT PHARNOX_CALL Pharnox_put_TempTintInit(HPharnox h, PharnoxTempTintCallback fn, void* ctx);
PHARNOX_API HRESULT PHARNOX_CALL Pharnox_put_WhiteBalanceGain(HPharnox h, const int32_t gain[3]);
PHARNOX_API HRESULT PHARNOX_CALL Pharnox_get_WhiteBalanceGain(HPharnox h, int32_t gain[3]);
PHARNOX_API HRESULT PHARNOX_CALL Pharnox_AbbOnce(HPharnox h, PharnoxBlackLevelCallback fn, void* ctx);
PHARNOX_API HRESULT PHARNOX_CALL Pharnox_AbbOnePush(HPharnox h, PharnoxBlackLevelCallback fn, void* ctx);
PHARNOX_API HRESULT PHARNOX_CALL Pharnox_put_BlackBalance(HPharnox h, const uint16_t level[3]);
PHARNOX_API HRESULT PHARNOX_CALL Pharnox_get_BlackBalance(HPharnox h, uint16_t level[3]);
PHARNOX_API HRESULT PHARNOX_CALL Pharnox_put_Hue(HPharnox h, int32_t value);
PHARNOX_API HRESULT PHARNOX_CALL Pharnox_get_Hue(HPharnox h, int32_t* value);
PHARNOX_API HRESULT PHARNOX_CALL Pharnox_put_Saturation(HPharnox h, int32_t value);
PHARNOX_API HRESULT PHARNOX_CALL Pharnox_get_Saturation(HPharnox h, int32_t* value);
PHARNOX_API HRESULT PHARNOX_CALL Pharnox_put_Brightness(HPharnox h, int32_t value);
PHARNOX_API HRESULT PHARNOX_CALL Pharnox_get_Brightness(HPharnox h, int32_t* value);
PHARNOX_API HRESULT PHARNOX_CALL Pharnox_put_Contrast(HPharnox h, int32_t value);
PHARNOX_API HRESULT PHARNOX_CALL Pharnox_get_Contrast(HPharnox h, int32_t* value);
PHARNOX_API HRESULT PHARNOX_CALL Pharnox_put_Gamma(HPharnox h, int32_t value);
PHARNOX_API HRESULT PHARNOX_CALL Pharnox_get_Gamma(HPharnox h, int32_t* value);
PHARNOX_API HRESULT PHARNOX_CALL Pharnox_put_Chrome(HPharnox h, int32_t value);
PHARNOX_API HRESULT PHARNOX_CALL Pharnox_get_Chrome(HPharnox h, int32_t* value);
PHARNOX_API HRESULT PHARNOX_CALL Pharnox_put_VFlip(HPharnox h, int32_t value);
PHARNOX_API HRESULT PHARNOX_CALL Pharnox_get_VFlip(HPharnox h, int32_t* value);
PHARNOX_API HRESULT PHARNOX_CALL Pharnox_put_HFlip(HPharnox h, int32_t value);
PHARNOX_API HRESULT PHARNOX_CALL Pharnox_get_HFlip(HPharnox h, int32_t* value);
PHARNOX_API HRESULT PHARNOX_CALL Pharnox_put_Negative(HPharnox h, int32_t value);
PHARNOX_API HRESULT PHARNOX_CALL Pharnox_get_Negative(HPharnox h, int32_t* value);
PHARNOX_API HRESULT PHARNOX_CALL Pharnox_put_VignetEnable(HPharnox h, int32_t value);
PHARNOX_API HRESULT PHARNOX_CALL Pharnox_get_VignetEnable(HPharnox h, int32_t* value);
PHARNOX_API HRESULT PHARNOX_CALL Pharnox_put_VignetAmountInt(HPharnox h, int32_t value);
PHARNOX_API HRESULT PHARNOX_CALL Pharnox_get_VignetAmountInt(HPharnox h, int32_t* value);
PHARNOX_API HRESULT PHARNOX_CALL Pharnox_put_VignetMidPointInt(HPharnox h, int32_t value);
PHARNOX_API HRESULT PHARNOX_CALL Pharnox_get_VignetMidPointInt(HPharnox h, int32_t* value);
PHARNOX_API HRESULT PHARNOX_CALL Pharnox_put_ChromeCallback(HPharnox h, PharnoxChromeCallback fn, void* ctx);
PHARNOX_API HRESULT PHARNOX_CALL Pharnox_get_MonoMode(HPharnox h);
PHARNOX_API HRESULT PHARNOX_CALL Pharnox_put_LevelRange(HPharnox h, const uint16_t low[4], const uint16_t high[4]);
PHARNOX_API HRESULT PHARNOX_CALL Pharnox_get_LevelRange(HPharnox h, uint16_t low[4], uint16_t high[4]);
PHARNOX_API HRESULT PHARNOX_CALL Pharnox_put_LevelRangeV2(HPharnox h, uint16_t mode, const PharnoxRect* rect, const uint16_t low[4], const uint16_t high[4]);
PHARNOX_API HRESULT PHARNOX_CALL Pharnox_get_LevelRangeV2(HPharnox h, uint16_t* mode, PharnoxRect* rect, uint16_t low[4], uint16_t high[4]);
PHARNOX_API HRESULT PHARNOX_CALL Pharnox_LevelRangeAuto(HPharnox h);
PHARNOX_API HRESULT PHARNOX_CALL Pharnox_GetHistogram(HPharnox h, PharnoxHistogramCallback fn, void* ctx);
PHARNOX_API HRESULT PHARNOX_CALL Pharnox_GetHistogramV2(HPharnox h, PharnoxHistogramCallbackV2 fn, void* ctx);
PHARNOX_API HRESULT PHARNOX_CALL Pharnox_put_Linear(HPharnox h, const uint8_t* table8, const uint16_t* table16);
PHARNOX_API HRESULT PHARNOX_CALL Pharnox_put_Curve(HPharnox h, const uint8_t* table8, const uint16_t* table16);
PHARNOX_API HRESULT PHARNOX_CALL Pharnox_put_ColorMatrix(HPharnox h, const double matrix[9]);
PHARNOX_API HRESULT PHARNOX_CALL Pharnox_put_InitWBGain(HPharnox h, const uint16_t gain[3]);
PHARNOX_API HRESULT PHARNOX_CALL Pharnox_put_AWBAuxRect(HPharnox h, const PharnoxRect* rect);
PHARNOX_API HRESULT PHARNOX_CALL Pharnox_get_AWBAuxRect(HPharnox h, PharnoxRect* rect);
PHARNOX_API HRESULT PHARNOX_CALL Pharnox_put_AEAuxRect(HPharnox h, const PharnoxRect* rect);
PHARNOX_API HRESULT PHARNOX_CALL Pharnox_get_AEAuxRect(HPharnox h, PharnoxRect* rect);
PHARNOX_API HRESULT PHARNOX_CALL Pharnox_put_ABBAuxRect(HPharnox h, const PharnoxRect* rect);
PHARNOX_API HRESULT PHARNOX_CALL Pharnox_get_ABBAuxRect(HPharnox h, PharnoxRect* rect);
PHARNOX_API HRESULT PHARNOX_CALL Pharnox_put_Demosaic(HPharnox h, PharnoxDemosaicCallback fn, void* ctx);
PHARNOX_API HRESULT PHARNOX_CALL Pharnox_put_Process(HPharnox h, PharnoxProcessCallback fn, void* ctx);
PHARNOX_API HRESULT PHARNOX_CALL Pharnox_put_ProcessMode(HPharnox h, uint32_t mode);
PHARNOX_API HRESULT PHARNOX_CALL Pharnox_get_ProcessMode(HPharnox h, uint32_t* mode);

/* ---- Device, timing, temperature and calibration ----------------------------- */

PHARNOX_API HRESULT PHARNOX_CALL Pharnox_put_Speed(HPharnox h, uint16_t speed);
PHARNOX_API HRESULT PHARNOX_CALL Pharnox_get_Speed(HPharnox h, uint16_t* speed);
PHARNOX_API HRESULT PHARNOX_CALL Pharnox_get_MaxSpeed(HPharnox h);
PHARNOX_API HRESULT PHARNOX_CALL Pharnox_get_FanMaxSpeed(HPharnox h);
PHARNOX_API HRESULT PHARNOX_CALL Pharnox_get_MaxBitDepth(HPharnox h);
PHARNOX_API HRESULT PHARNOX_CALL Pharnox_put_HZ(HPharnox h, int32_t hz);
PHARNOX_API HRESULT PHARNOX_CALL Pharnox_get_HZ(HPharnox h, int32_t* hz);
PHARNOX_API HRESULT PHARNOX_CALL Pharnox_put_Mode(HPharnox h, int32_t skip);
PHARNOX_API HRESULT PHARNOX_CALL Pharnox_get_Mode(HPharnox h, int32_t* skip);
PHARNOX_API HRESULT PHARNOX_CALL Pharnox_put_RealTime(HPharnox h, int32_t value);
PHARNOX_API HRESULT PHARNOX_CALL Pharnox_get_RealTime(HPharnox h, int32_t* value);
PHARNOX_API HRESULT PHARNOX_CALL Pharnox_put_Temperature(HPharnox h, int16_t temperature);
PHARNOX_API HRESULT PHARNOX_CALL Pharnox_get_Temperature(HPharnox h, int16_t* temperature);
PHARNOX_API HRESULT PHARNOX_CALL Pharnox_get_FrameRate(HPharnox h, uint32_t* frames, uint32_t* timeMs, uint32_t* total);
PHARNOX_API HRESULT PHARNOX_CALL Pharnox_get_PixelSize(HPharnox h, uint32_t index, float* x, float* y);
PHARNOX_API HRESULT PHARNOX_CALL Pharnox_get_RawFormat(HPharnox h, uint32_t* fourCC, uint32_t* bitsPerPixel);
PHARNOX_API HRESULT PHARNOX_CALL Pharnox_get_PixelFormatSupport(HPharnox h, int8_t index, int32_t* format);
PHARNOX_API HRESULT PHARNOX_CALL Pharnox_put_SelfTrigger(HPharnox h, const PharnoxSelfTrigger* settings);
PHARNOX_API HRESULT PHARNOX_CALL Pharnox_get_SelfTrigger(HPharnox h, PharnoxSelfTrigger* settings);
PHARNOX_API HRESULT PHARNOX_CALL Pharnox_put_LEDState(HPharnox h, uint16_t index, uint16_t state, uint16_t period);
PHARNOX_API HRESULT PHARNOX_CALL Pharnox_FfcOnce(HPharnox h);
PHARNOX_API HRESULT PHARNOX_CALL Pharnox_FfcOnePush(HPharnox h);
PHARNOX_API HRESULT PHARNOX_CALL Pharnox_DfcOnce(HPharnox h);
PHARNOX_API HRESULT PHARNOX_CALL Pharnox_DfcOnePush(HPharnox h);
PHARNOX_API HRESULT PHARNOX_CALL Pharnox_FpncOnce(HPharnox h);
PHARNOX_API HRESULT PHARNOX_CALL Pharnox_FfcExport(HPharnox h, const char* path);
PHARNOX_API HRESULT PHARNOX_CALL Pharnox_FfcImport(HPharnox h, const char* path);
PHARNOX_API HRESULT PHARNOX_CALL Pharnox_DfcExport(HPharnox h, const char* path);
PHARNOX_API HRESULT PHARNOX_CALL Pharnox_DfcImport(HPharnox h, const char* path);
PHARNOX_API HRESULT PHARNOX_CALL Pharnox_FpncExport(HPharnox h, const char* path);
PHARNOX_API HRESULT PHARNOX_CALL Pharnox_FpncImport(HPharnox h, const char* path);

/* ---- Options, device access and I/O ------------------------------------------ */

/* Option codes of Pharnox_put_Option / Pharnox_get_Option. */
#define PHARNOX_OPTION_TRIGGER          0x0Bu /* 0 video, 1 software, 2 external, 3 mixed, 4 fourth mode */

PHARNOX_API HRESULT PHARNOX_CALL Pharnox_put_Option(HPharnox h, uint32_t option, int32_t value);
PHARNOX_API HRESULT PHARNOX_CALL Pharnox_get_Option(HPharnox h, uint32_t option, int32_t* value);
PHARNOX_API HRESULT PHARNOX_CALL DllIspEnable(HPharnox h, int32_t value);
PHARNOX_API HRESULT PHARNOX_CALL Pharnox_IoControl(HPharnox h, uint32_t line, uint32_t type, int32_t value, int32_t* out);
PHARNOX_API HRESULT PHARNOX_CALL Pharnox_read_EEPROM(HPharnox h, int32_t address, uint8_t* buffer, uint32_t length);
PHARNOX_API HRESULT PHARNOX_CALL Pharnox_write_EEPROM(HPharnox h, int32_t address, const uint8_t* data, uint32_t length);
PHARNOX_API HRESULT PHARNOX_CALL DllRdEEPROM(HPharnox h, uint32_t address, uint8_t* buffer, uint32_t length);
PHARNOX_API HRESULT PHARNOX_CALL DllWrEEPROM(HPharnox h, uint32_t address, const uint8_t* data, uint32_t length);
PHARNOX_API HRESULT PHARNOX_CALL Pharnox_rwc_Flash(HPharnox h, uint32_t action, uint32_t address, uint32_t length, void* buffer);
PHARNOX_API HRESULT PHARNOX_CALL DllRwcFlash(HPharnox h, uint32_t action, uint32_t address, uint32_t length, void* buffer);
PHARNOX_API HRESULT PHARNOX_CALL Pharnox_read_Pipe(HPharnox h, uint32_t pipe, void* buffer, uint32_t length);
PHARNOX_API HRESULT PHARNOX_CALL Pharnox_write_Pipe(HPharnox h, uint32_t pipe, const void* data, uint32_t length);
PHARNOX_API HRESULT PHARNOX_CALL Pharnox_feed_Pipe(HPharnox h, uint32_t pipe);
PHARNOX_API HRESULT PHARNOX_CALL Pharnox_read_UART(HPharnox h, uint8_t* buffer, uint32_t length);
PHARNOX_API HRESULT PHARNOX_CALL Pharnox_write_UART(HPharnox h, const uint8_t* data, uint32_t length);
PHARNOX_API HRESULT PHARNOX_CALL DllVenReq(HPharnox h, uint8_t direction, uint8_t request, uint16_t value, uint16_t index, uint16_t length, uint8_t* data);
PHARNOX_API HRESULT PHARNOX_CALL DllSetHwEvent(HPharnox h, uint16_t id, uint8_t on, uint32_t argument);
PHARNOX_API HRESULT PHARNOX_CALL DllResetDefect(HPharnox h);
PHARNOX_API HRESULT PHARNOX_CALL Pharnox_export_Cfg(HPharnox h, const char* path);

/* ---- Information, lens, auto focus and guide port ---------------------------- */

PHARNOX_API HRESULT PHARNOX_CALL Pharnox_get_SerialNumber(HPharnox h, char sn[32]);
PHARNOX_API HRESULT PHARNOX_CALL Pharnox_get_FwVersion(HPharnox h, char version[16]);
PHARNOX_API HRESULT PHARNOX_CALL Pharnox_get_HwVersion(HPharnox h, char version[16]);
PHARNOX_API HRESULT PHARNOX_CALL Pharnox_get_ProductionDate(HPharnox h, char date[10]);
PHARNOX_API HRESULT PHARNOX_CALL Pharnox_get_FpgaVersion(HPharnox h, char version[16]);
PHARNOX_API HRESULT PHARNOX_CALL Pharnox_get_Revision(HPharnox h, uint16_t* revision);
PHARNOX_API const PharnoxModelV2* PHARNOX_CALL Pharnox_query_Model(HPharnox h);
PHARNOX_API HRESULT PHARNOX_CALL Pharnox_query_Name(HPharnox h, char name[64]);
PHARNOX_API HRESULT PHARNOX_CALL Pharnox_set_Name(HPharnox h, const char* name);
PHARNOX_API HRESULT PHARNOX_CALL Pharnox_get_FocusMotor(HPharnox h, PharnoxFocusMotor* info);
PHARNOX_API HRESULT PHARNOX_CALL Pharnox_get_LensInfo(HPharnox h, PharnoxLensInfo* info);
PHARNOX_API HRESULT PHARNOX_CALL Pharnox_get_AFState(HPharnox h, uint32_t* state);
PHARNOX_API HRESULT PHARNOX_CALL Pharnox_put_AFMode(HPharnox h, uint32_t mode, uint8_t flag, uint16_t nearPos, uint16_t farPos);
PHARNOX_API HRESULT PHARNOX_CALL Pharnox_put_AFRoi(HPharnox h, uint32_t x, uint32_t y, uint32_t width, uint32_t height);
PHARNOX_API HRESULT PHARNOX_CALL Pharnox_get_AFRoi(HPharnox h, uint32_t* x, uint32_t* y, uint32_t* width, uint32_t* height);
PHARNOX_API HRESULT PHARNOX_CALL Pharnox_put_AFAperture(HPharnox h, int32_t aperture);
PHARNOX_API HRESULT PHARNOX_CALL Pharnox_put_AFFMPos(HPharnox h, int32_t position);
PHARNOX_API HRESULT PHARNOX_CALL Pharnox_ZRF(HPharnox h, int32_t action, int32_t value, void* data);
PHARNOX_API HRESULT PHARNOX_CALL Pharnox_ST4PlusGuide(HPharnox h, uint32_t direction, uint32_t duration);
PHARNOX_API HRESULT PHARNOX_CALL HandleST4PlusGuide(HPharnox h, uint32_t direction, uint32_t duration);
PHARNOX_API HRESULT PHARNOX_CALL Pharnox_ST4PlusGuideState(HPharnox h);
PHARNOX_API HRESULT PHARNOX_CALL HandleST4PlusGuideState(HPharnox h);


/* ---- Version-1 device record -------------------------------------------- */

typedef struct PharnoxDeviceV1 {
    char displayname[64];
    char id[64];
    const PharnoxModelV1* model;
} PharnoxDeviceV1;


/* ---- Enumeration ------------------------------------------------------------- */

PHARNOX_API unsigned PHARNOX_CALL DllEnumV2(PharnoxDeviceV2* arr);
PHARNOX_API unsigned PHARNOX_CALL DllEnumCamera(PharnoxDeviceV2* arr);
PHARNOX_API unsigned PHARNOX_CALL Pharnox_EnumWithName(PharnoxDeviceV2* arr);
PHARNOX_API unsigned PHARNOX_CALL Pharnox_Enum(PharnoxDeviceV1* arr);
PHARNOX_API int32_t PHARNOX_CALL DllParseToPidVid(const char* path, uint16_t* vid, uint16_t* pid);

/* ---- Devices by id and transports -------------------------------------------- */

PHARNOX_API HRESULT PHARNOX_CALL Pharnox_Replug(const char* camId);
PHARNOX_API HRESULT PHARNOX_CALL DllReplug(const char* camId);
PHARNOX_API HRESULT PHARNOX_CALL Pharnox_Enable(const char* camId, int32_t enable);
PHARNOX_API HRESULT PHARNOX_CALL DllIsBusy(const char* camId);
PHARNOX_API void PHARNOX_CALL DllDumpStack(const char* camId, char** lines);
PHARNOX_API HRESULT PHARNOX_CALL Pharnox_put_Name(const char* camId, const char* name);
PHARNOX_API HRESULT PHARNOX_CALL DllputName(const char* camId, const char* name);
PHARNOX_API HRESULT PHARNOX_CALL Pharnox_get_Name(const char* camId, char* name);
PHARNOX_API HRESULT PHARNOX_CALL DllgetName(const char* camId, char* name);
PHARNOX_API HRESULT PHARNOX_CALL Pharnox_query_SerialNumber(const char* camId, char* sn);
PHARNOX_API HRESULT PHARNOX_CALL DllGigeWriteId(const char* camId, const char* kind, int32_t length, const void* data);
PHARNOX_API HRESULT PHARNOX_CALL DllGigeReadId(const char* camId, const char* kind, int32_t length, void* out);
PHARNOX_API HRESULT PHARNOX_CALL Pharnox_GigeEnableV2(PharnoxHotplugCallback fn, void* ctx, const char* options);
PHARNOX_API HRESULT PHARNOX_CALL Pharnox_GigeEnable(PharnoxHotplugCallback fn, void* ctx);
PHARNOX_API HRESULT PHARNOX_CALL DllGigeEnable(PharnoxHotplugCallback fn, void* ctx);
PHARNOX_API HRESULT PHARNOX_CALL Pharnox_PciEnable(PharnoxHotplugCallback fn, void* ctx);
PHARNOX_API HRESULT PHARNOX_CALL DllInitPci(PharnoxHotplugCallback fn, void* ctx);
PHARNOX_API HRESULT PHARNOX_CALL Pharnox_CtiEnable(PharnoxHotplugCallback fn, void* ctx, const char** producers);
PHARNOX_API HRESULT PHARNOX_CALL DllInitCti(const char** producers, PharnoxHotplugCallback fn, void* ctx);

/* ---- Library helpers without a handle ---------------------------------------- */

PHARNOX_API const char* PHARNOX_CALL DllPrefix(void);
PHARNOX_API const char* PHARNOX_CALL DllCamName(void);
PHARNOX_API const char* PHARNOX_CALL DllCompany(void);
PHARNOX_API const char* PHARNOX_CALL DllMmgrName(void);
PHARNOX_API void PHARNOX_CALL DllAppName(const char* name);
PHARNOX_API HRESULT PHARNOX_CALL DllGetDefAE(int32_t* timeUs, uint16_t* gain);
PHARNOX_API int32_t PHARNOX_CALL DllAfStep(void);
PHARNOX_API const char* PHARNOX_CALL Pharnox_get_PixelFormatName(int32_t index);
PHARNOX_API const char* PHARNOX_CALL DllLensName(int32_t id);
PHARNOX_API void PHARNOX_CALL Pharnox_deBayerV2(uint32_t fourcc, int32_t width, int32_t height, const void* input, void* output, uint8_t bits, uint8_t pixelBits);
PHARNOX_API void PHARNOX_CALL Pharnox_deBayer(uint32_t fourcc, int32_t width, int32_t height, const void* input, void* output, uint8_t bits);
PHARNOX_API double PHARNOX_CALL Pharnox_calc_ClarityFactor(const void* data, int32_t bits, uint32_t width, uint32_t height);
PHARNOX_API double PHARNOX_CALL Pharnox_calc_ClarityFactorV2(const void* data, int32_t bits, uint32_t width, uint32_t height, uint32_t x, uint32_t y, uint32_t w, uint32_t h);
PHARNOX_API HRESULT PHARNOX_CALL Pharnox_TempTint2Gain(int32_t temp, int32_t tint, int32_t gain[3]);
PHARNOX_API HRESULT PHARNOX_CALL Pharnox_Gain2TempTint(const int32_t gain[3], int32_t* temp, int32_t* tint);
PHARNOX_API HRESULT PHARNOX_CALL Pharnox_FfcFile(const void* const* frames, uint32_t width, uint32_t height, uint32_t bits, uint32_t stride, uint32_t count, const char* file);
PHARNOX_API HRESULT PHARNOX_CALL Pharnox_Update(const char* camId, const char* file, PharnoxProgressCallback fn, void* ctx);
PHARNOX_API HRESULT PHARNOX_CALL DllWriteFlashBlock(HPharnox h, int32_t flag, uint32_t number, const void* data, uint32_t length, uint32_t value1, uint32_t value2);
PHARNOX_API int32_t PHARNOX_CALL DllST4Connect(int32_t connect);
PHARNOX_API int32_t PHARNOX_CALL DllST4PlusGuide(uint32_t direction, uint32_t duration);
PHARNOX_API int32_t PHARNOX_CALL DllST4PlusGuideState(void);
PHARNOX_API int32_t PHARNOX_CALL DllAwbOnce(void* image, int32_t width, int32_t height, int32_t left, int32_t top, int32_t right, int32_t bottom, int32_t bits);

#endif /* PHARNOX_H */
