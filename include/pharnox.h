/** @file
 * PharNox camera SDK: the public C interface of libpharnox.so.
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

/** Calling convention of the exports; the 64-bit ABI has only one. */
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

/** A platform error code wrapped as a result: 0x8007xxxx (0 stays S_OK). */
#define HRESULT_FROM_WIN32(e) \
    ((HRESULT)(e) <= 0 ? ((HRESULT)(e)) : PHARNOX_HR(((uint32_t)(e) & 0x0000FFFFu) | 0x80070000u))

/* ---- Shared records ----------------------------------------------------- */

typedef struct PharnoxGuid {
    uint32_t Data1;
    uint16_t Data2;
    uint16_t Data3;
    uint8_t  Data4[8];
} GUID;

/** The 40-byte bitmap header handed to data callbacks. */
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

/** Capability bits of a model (PharnoxModelV2.flags). */
/* Each camera carries the flag of its transport:
 * - USB: PHARNOX_FLAG_USB30, or PHARNOX_FLAG_USB30_OVER_USB20 in its place when the camera
 *   is on a USB 2.0 port.
 * - Network: one of PHARNOX_FLAG_NETCAM, PHARNOX_FLAG_NETCAM_KIND2, PHARNOX_FLAG_NETCAM_KIND3
 *   and PHARNOX_FLAG_NETCAM_KIND4, whichever kind the camera reports (PHARNOX_FLAG_NETCAM when
 *   it reports none; the simulated ones report PHARNOX_FLAG_NETCAM_KIND2): test for all four.
 * - GenTL and PCIe: PHARNOX_FLAG_CAMERALINK for a Camera Link camera, else
 *   PHARNOX_FLAG_FRAMEGRABBER.
 * Accessories carry PHARNOX_FLAG_FILTERWHEEL, PHARNOX_FLAG_AUTOFOCUSER or
 * PHARNOX_FLAG_LED_LIGHTSOURCE instead. */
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
#define PHARNOX_FLAG_NETCAM               0x0000200000000000ULL /* network camera (one of four kinds, above) */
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

/** A model descriptor: what a camera or accessory model can do. The records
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

/** The older model record: the same values, flags cut to their low 32 bits. */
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

/** One enumerated device: display name, the id that opens it, its model. */
typedef struct PharnoxDeviceV2 {
    char displayname[64];
    char id[64];
    const PharnoxModelV2* model;
} PharnoxDeviceV2;

/* ---- Library ------------------------------------------------------------ */

/** The library's version text, e.g. "59.30149.20251130". */
PHARNOX_API const char* PHARNOX_CALL Pharnox_Version(void);

/** Fills arr (PHARNOX_MAX_DEVICES records, or NULL to only count) with the
 * devices that can be opened now and returns their number. */
PHARNOX_API unsigned PHARNOX_CALL Pharnox_EnumV2(PharnoxDeviceV2* arr);

/* ---- Open and close ----------------------------------------------------- */

/** An opened camera; NULL means "no camera". */
typedef struct PharnoxCamera* HPharnox;

/** Opens a camera by its id (see PharnoxDeviceV2.id). An optional first
 * character "@" or "$" asks for RGB-gain white balance ("$": and no automatic
 * exposure); ";key=value" items may follow the id. NULL or "" (or a lone "@"
 * or "$") opens the first camera. NULL when the camera cannot be opened. */
/**@{*/
PHARNOX_API HPharnox PHARNOX_CALL Pharnox_Open(const char* camId);
PHARNOX_API HPharnox PHARNOX_CALL DllOpen(const char* camId);
/**@}*/

/** Opens the camera at an index of the enumeration; NULL when out of range or
 * when it cannot be opened. */
PHARNOX_API HPharnox PHARNOX_CALL Pharnox_OpenByIndex(unsigned index);

/** Closes a camera; the handle is invalid afterwards. NULL does nothing. Called from one of the
 * camera's own callbacks (event, data, image or any other, on whichever library thread runs it,
 * or on the application's thread for an event its own call raised), the close is refused and
 * logged and the handle stays valid: the thread would return into the freed camera, or the
 * close would wait for the call that raised the callback. Close it from a thread of the
 * application's own, outside the camera's callbacks. */
PHARNOX_API void PHARNOX_CALL Pharnox_Close(HPharnox h);

/* ---- Models ------------------------------------------------------------- */

/** Every model the library knows, in a fixed order, ended by a null pointer. */
PHARNOX_API const PharnoxModelV2* const* PHARNOX_CALL Pharnox_all_Model(void);

/** The model of a USB device by its vendor and product id, or null. */
PHARNOX_API const PharnoxModelV2* PHARNOX_CALL Pharnox_get_Model(unsigned short vid, unsigned short pid);

/* ---- Log and global settings -------------------------------------------- */

/** The narrow version text, "59.30149.20251130". */
PHARNOX_API const char* PHARNOX_CALL DllVersion(void);

/** Opens (creating or emptying) a log file with local-time stamps; the level is
 * not changed. E_UNEXPECTED when a log file is already open; E_INVALIDARG,
 * E_ACCESSDENIED or E_FAIL when the file does not open. */
PHARNOX_API HRESULT PHARNOX_CALL Pharnox_log_File(const char* path);

/** 0 none, 1 error, 2 debug, 3 and 4 verbose. S_OK when the level changed,
 * S_FALSE when it already was so, E_INVALIDARG for another value. */
PHARNOX_API HRESULT PHARNOX_CALL Pharnox_log_Level(unsigned level);

/** Writes a line of the application's own: level 0 always, 1 at the error level
 * or above, 2 at the debug level or above, any other at the verbose level. */
/**@{*/
PHARNOX_API void PHARNOX_CALL Pharnox_log(unsigned level, const char* format, ...);
PHARNOX_API void PHARNOX_CALL Pharnox_log_str(unsigned level, const char* text);
PHARNOX_API void PHARNOX_CALL Dlllog(unsigned level, const char* format, ...);
PHARNOX_API void PHARNOX_CALL Dlllogstr(unsigned level, const char* text);
/**@}*/

/** The library's flag word; put sets setBits after clearing clearBits. */
/**@{*/
PHARNOX_API uint32_t PHARNOX_CALL DllgetPrivateFlag(void);
PHARNOX_API HRESULT PHARNOX_CALL DllputPrivateFlag(uint32_t setBits, uint32_t clearBits);
/**@}*/

/** Named values. With a NULL handle: read "maxdefectsize", "maxdefectpixel",
 * "mintectarget", "maxgamma" into the int that out points at; write
 * "mintectarget", "maxgamma" (180 to 400), "tecfan". */
/**@{*/
PHARNOX_API HRESULT PHARNOX_CALL DllReadPtr(HPharnox h, const char* name, int argument, void* out);
PHARNOX_API HRESULT PHARNOX_CALL DllWritePtr(HPharnox h, const char* name, int value, void* pointer);
/**@}*/

/* ---- Camera records and callbacks ---------------------------------------- */

/** A rectangle in pixels, right and bottom exclusive; all zero: the full image. */
typedef struct PharnoxRect {
    int32_t left;
    int32_t top;
    int32_t right;
    int32_t bottom;
} PharnoxRect;

/** Frame information. The shorter records are the first bytes of the longer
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

/** Self-trigger settings (put_SelfTrigger, get_SelfTrigger). */
typedef struct PharnoxSelfTrigger {
    uint8_t  first[16];
    uint8_t  second[16];
    uint32_t value;
} PharnoxSelfTrigger;

/** Lens description of an auto-focus lens, 48 bytes. */
typedef struct PharnoxLensInfo {
    uint8_t bytes[48];
} PharnoxLensInfo;

/** State of the auto-focus lens controller. */
typedef struct PharnoxAFState {
    uint32_t mode;   /**< 0 calibrate, 1 manual, 2 one-shot, 3 continuous, 4 back to manual, 5 idle */
    uint32_t state;  /**< last search: 1 focused, 2 flat or stalled, 3 near limit, 4 far limit,
                          5 AF window changed, 7 cancelled, 8 searching */
    uint8_t status;  /**< 1 once the aperture list is ready */
} PharnoxAFState;

/** Focus-motor record, 28 bytes. */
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

/** Callbacks. Event and data callbacks run on the camera's worker threads, except that an event
 * raised by the application's own call (a calibration import or discard, a preset, a region or
 * size change, a start) comes on the thread of that call, once the call has let go of the
 * camera's locks and before it returns: the callback may then call the camera as any
 * application thread may. The library never calls the application while it holds a lock of
 * the camera's. A start's event callback outlives its capture: the events that later calls on
 * the handle raise (an exposure or gain change, for one) still go to it after Pharnox_Stop(),
 * so its context must stay valid until the handle is closed or a later start on it has
 * succeeded, which names the new receiver. A start that fails may already have named its own
 * receiver: keep that one's context valid as well, until then. */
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
/** bins: 2^depth counts (grey, depth | 0x8000) or three such blocks R, G, B. */
typedef void (*PharnoxHistogramCallbackV2)(const uint32_t* bins, uint32_t depth, void* ctx);
/** fourcc: the raw image's mosaic, named as Pharnox_get_RawFormat() names it. */
typedef void (*PharnoxDemosaicCallback)(uint32_t fourcc, int32_t width, int32_t height, void* input, void* output,
                                        uint8_t bitdepth, void* ctx);
/** stage: 'F' frame entry, 'B' before balance, 'D' demosaic. */
typedef void (*PharnoxProcessCallback)(char stage, uint8_t still, uint32_t fourcc, int32_t width, int32_t height,
                                       void* data, uint8_t format, void* ctx);
/** Called on a transport's own thread whenever its set of devices changes. */
typedef void (*PharnoxHotplugCallback)(void* ctx);
/** Firmware update progress, in percent. */
typedef void (*PharnoxProgressCallback)(int32_t percent, void* ctx);

/** Event codes handed to the event callbacks (and posted as window messages). */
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
#define PHARNOX_EVENT_DISCONNECTED      0x0081u /* device lost; pulls of this capture fail from now on */
#define PHARNOX_EVENT_NOFRAMETIMEOUT    0x0082u /* no frame within the no-frame time-out */
#define PHARNOX_EVENT_FOCUSPOS          0x0084u /* focus position changed */
#define PHARNOX_EVENT_NOPACKETTIMEOUT   0x0085u /* the frame read failed */
#define PHARNOX_EVENT_EXPO_START        0x4000u /* exposure started */
#define PHARNOX_EVENT_EXPO_STOP         0x4001u /* exposure ended */
#define PHARNOX_EVENT_TRIGGER_ALLOW     0x4002u /* ready for the next trigger */
#define PHARNOX_EVENT_HEARTBEAT         0x4003u /* device event 238 */
#define PHARNOX_EVENT_TRIGGER_IN        0x4004u /* trigger input received */
#define PHARNOX_EVENT_FACTORY           0x8001u /* parameters reloaded from a preset */
/* Network cameras: the stream receiver ended (0x80000000 | its error code); no further frame
 * arrives until the capture is stopped and started again. */
#define PHARNOX_EVENT_STREAM_SOCKET     0x80000001u /* a receive on the stream socket failed, or a
                                                       datagram exceeded a standard-size packet */
#define PHARNOX_EVENT_STREAM_OVERSIZED  0x80000002u /* over a tenth of the stream datagrams were larger
                                                       than the packet size agreed at start: jumbo
                                                       frames the network path does not carry */

/** Result of a Pharnox_TriggerSync() or Pharnox_TriggerSyncV4() wait cut short: by Pharnox_Stop(),
 * a Pharnox_Trigger() of 0, the camera being lost, or a change that restarts capture (a ROI set
 * while capturing). */
#define PHARNOX_E_CANCELLED             PHARNOX_HR(0x800704C7u)

/* ---- Capture ----------------------------------------------------------------- */

/** Starts capture in pull mode, announcing each event by posting `message` to the window `hwnd`
 * (the event code as the message's first parameter). E_INVALIDARG for a null window or a
 * message of 0. */
PHARNOX_API HRESULT PHARNOX_CALL Pharnox_StartPullModeWithWndMsg(HPharnox h, void* hwnd, uint32_t message);
/** Starts capture in pull mode: `fn(event, ctx)` is called for every event, on a worker thread
 * of the camera or, for an event the application's own call raised, on that call's thread
 * (PHARNOX_EVENT_IMAGE when a live image can be pulled, PHARNOX_EVENT_STILLIMAGE for a still,
 * errors, ...). A null `fn` is allowed: pull mode starts without notices and the
 * application polls with Pharnox_WaitImageV4(). */
/**@{*/
PHARNOX_API HRESULT PHARNOX_CALL Pharnox_StartPullModeWithCallback(HPharnox h, PharnoxEventCallback fn, void* ctx);
PHARNOX_API HRESULT PHARNOX_CALL DllStartPullModeWithCallback(HPharnox h, PharnoxEventCallback fn, void* ctx);
/**@}*/
/** As Pharnox_StartPullModeWithCallback() with an event callback that also receives the event's
 * payload bytes; E_INVALIDARG for a null callback. */
PHARNOX_API HRESULT PHARNOX_CALL DllStartPullModeWithCallbackExt(HPharnox h, PharnoxEventCallbackEx fn, void* ctx);
/** Starts capture in push mode: `fn(data, header, snap, ctx)` receives every finished image
 * with a bitmap header, on the pipeline thread; `data` is valid only during the call. `snap`
 * is non-zero for a still image. The header describes `data`: a processed image has its bits
 * per pixel (24, 32, 48, 64, 8 or 16), compression 0, and rows padded to 4 bytes in
 * biSizeImage (rows of the turned width when PHARNOX_OPTION_ROTATE turns it by 90 or 270
 * degrees); a raw image (raw output, PHARNOX_OPTION_RAW, and every still of
 * Pharnox_SnapR()) has the bits per sample and the FourCC Pharnox_get_RawFormat() names in
 * biBitCount and biCompression, and biSizeImage = width x height x bytes per sample (1 up to 8
 * bits, 2 up to 16, 3 for the 24-bit formats), rows not padded. Raw samples lie as the sensor sent them:
 * PHARNOX_OPTION_ROTATE never swaps a raw image's width and height. E_INVALIDARG for a null
 * callback. */
PHARNOX_API HRESULT PHARNOX_CALL Pharnox_StartPushMode(HPharnox h, PharnoxDataCallbackV1 fn, void* ctx);
/** As Pharnox_StartPushMode() with a 24-byte frame information record (size, sequence number,
 * time stamp) in place of the bitmap header. */
PHARNOX_API HRESULT PHARNOX_CALL Pharnox_StartPushModeV2(HPharnox h, PharnoxDataCallbackV2 fn, void* ctx);
/** As Pharnox_StartPushModeV2(), with an event callback (`eventFn`, may be null) beside the
 * data callback. */
PHARNOX_API HRESULT PHARNOX_CALL Pharnox_StartPushModeV3(HPharnox h, PharnoxDataCallbackV2 fn, void* ctx, PharnoxEventCallback eventFn, void* eventCtx);
/** As Pharnox_StartPushModeV3() with the 104-byte frame information record (exposure, gain, UTC
 * exposure times, position) handed to the data callback. */
PHARNOX_API HRESULT PHARNOX_CALL Pharnox_StartPushModeV4(HPharnox h, PharnoxDataCallbackV4 fn, void* ctx, PharnoxEventCallback eventFn, void* eventCtx);
/** Stops capture and joins the camera's capture threads; images not yet pulled are dropped.
 * Safe when capture is not running; always returns S_OK for an open handle (E_INVALIDARG for a
 * null one), also while another thread's stop or a close of the handle is under way. Called
 * inside any callback (the camera's own or another camera's, on whichever thread, or one that
 * the application's own call raised on its thread), it joins no thread: capture ends at once,
 * a thread that runs a callback of the camera runs no further step of the image it was
 * handling once the callback returns, and the rest of the stop runs on a library thread (or in
 * a start, stop or restart of the camera under way), which waits for the camera's callbacks
 * to return. What a callback was handed stays valid until it returns. Until that rest is done,
 * a start or close of the handle, and a stop from an application thread that is in no
 * callback, wait for it, so that no callback of the camera runs once that stop returns; a
 * trigger, pause, flush, setter or option from a callback answers at once (0x800700AA, busy,
 * where Pharnox_Pause() says so). A start from a callback of the camera's that has stopped it
 * answers RPC_E_WRONG_THREAD, whichever thread runs that callback (a capture thread, a
 * transport's thread, or the library thread that completes a stop), also while its stop is
 * still being completed. A start made inside a callback, and a close there of another camera,
 * wait as from an application thread: two cameras' callbacks that each start or close the
 * other camera while both cameras' stops are under way wait for each other for good. Options
 * that restart capture answer RPC_E_WRONG_THREAD from a callback on one of the camera's own
 * threads. A GenTL camera's stream thread that
 * stays inside its producer (a producer call that does not return, also after EventKill) is
 * waited for up to 3 s, then left behind, logged: the producer, the stream and the buffers
 * lent to it stay until the thread comes back. Until then a start on that handle answers
 * 0x800700AA (busy), and Pharnox_Close returns at once but leaves the device open (its
 * interface busy for other cameras) until the thread has come back and closed the stream. */
PHARNOX_API HRESULT PHARNOX_CALL Pharnox_Stop(HPharnox h);
/** Pauses (`pause` non-zero) or resumes the frame stream without stopping capture. A stop ends
 * the pause, at the camera too, so the next start begins with the stream running. S_FALSE when
 * the stream already is in that state; E_UNEXPECTED when capture is not started, or while the
 * handle closes. 0x800700AA (busy) when called from a callback (the camera's own or another
 * camera's, on whichever thread) while a start, stop or restart of the camera is under way, a
 * pause or flush waits for its capture threads, or its stop is being completed on a library
 * thread; from a callback on one of the camera's own threads also while any other such call
 * on the camera runs (a trigger, Pharnox_put_Option(), a ROI or size set). The log says "busy,
 * a start or stop is under way". Called from an application thread that is in no callback, it
 * waits for that call instead. A pause from a callback also answers 0x800700AA, the stream
 * running on as before, when the camera's thread that reads frames (a network, GenTL or PCIe
 * camera's receive threads) is inside a callback, or enters one, before it has stopped for
 * the pause: that callback may be waiting for this one. */
PHARNOX_API HRESULT PHARNOX_CALL Pharnox_Pause(HPharnox h, int32_t pause);
/** In pull mode, drops every frame waiting in the library's queues and, on cameras with frame
 * memory, in the camera's, and answers how many frames it dropped from the library's queues:
 * a success that may be above S_OK, so test it with SUCCEEDED(), not `== S_OK`. In push mode it
 * drops nothing and answers 0; 0 also when capture is not running. 0x800700AA (busy) from a
 * callback as for Pharnox_Pause(), also when the camera's thread that reads frames or the one
 * that makes its images is inside a callback, or enters one, before both have stopped for the
 * flush (nothing is dropped then); E_UNEXPECTED while the handle closes. */
PHARNOX_API HRESULT PHARNOX_CALL Pharnox_Flush(HPharnox h);
/** Asks for one still image at still resolution `resolution` (index below
 * Pharnox_get_StillResolutionNumber()); it is announced with PHARNOX_EVENT_STILLIMAGE and
 * pulled with the still pulls or the still flag of Pharnox_PullImageV4(). Stills are pulled in
 * the order they come, each of its own size: ask a still's size before pulling it, with a still
 * pull whose buffer is null (the still stays queued) or Pharnox_WaitImageV4() with `still` 1 and
 * a null buffer. In pull mode a still at the live resolution (other than a raw one of
 * Pharnox_SnapR()) is made from a live frame into the queue of images waiting to be pulled:
 * while that queue is full of live images that are not pulled (in processed output
 * PHARNOX_OPTION_BACKEND_DEQUE_LENGTH of them, 3 by default), the still waits, and it comes once
 * the application pulls them. A processed still is turned by PHARNOX_OPTION_ROTATE as the live
 * images are, and its frame information and bitmap header give the turned size, pulled or
 * pushed. E_UNEXPECTED when capture is not started, and in a trigger mode
 * (PHARNOX_OPTION_TRIGGER software, external or mixed): stills are taken in video mode only. */
PHARNOX_API HRESULT PHARNOX_CALL Pharnox_Snap(HPharnox h, uint32_t resolution);
/** As Pharnox_Snap() for `count` still images. */
PHARNOX_API HRESULT PHARNOX_CALL Pharnox_SnapN(HPharnox h, uint32_t resolution, uint32_t count);
/** As Pharnox_SnapN() with the still images delivered raw (the sensor's samples, not
 * processed), laid out and described as Pharnox_StartPushMode() says of a raw image, and
 * pulled as raw images are (`bits` is not used). A raw still at the live resolution is taken
 * from the live stream: it has the live frames' region and is binned by PHARNOX_OPTION_BINNING
 * as they are. One at another still resolution is that resolution's whole frame, not binned.
 * E_NOTIMPL (here, and from Pharnox_Snap() and Pharnox_SnapN()) for a still the live stream
 * cannot give on a camera whose transport has no reads of its own for stills: network, GenTL
 * and PCIe cameras give stills at the live resolution only and, with an image processor in the
 * camera (PHARNOX_OPTION_ISP), only with the processing the live frames have. */
PHARNOX_API HRESULT PHARNOX_CALL Pharnox_SnapR(HPharnox h, uint32_t resolution, uint32_t count);
/** In software trigger mode (option PHARNOX_OPTION_TRIGGER), triggers `count` frames; 0xFFFF
 * triggers without end and 0 stops further frames. E_UNEXPECTED when not capturing or not in
 * software trigger mode; E_INVALIDARG for a count above 1 on a camera with
 * PHARNOX_FLAG_TRIGGER_SINGLE. 0x800700AA (busy) from a callback as for Pharnox_Pause();
 * E_UNEXPECTED while the handle closes. */
PHARNOX_API HRESULT PHARNOX_CALL Pharnox_Trigger(HPharnox h, uint16_t count);
/** Triggers one frame and waits up to `waitMs` milliseconds for it, then pulls it into `buffer`
 * as Pharnox_PullImageV3() does (`bits`, `rowPitch`, 40-byte record); `waitMs` 0 waits for a time
 * computed from the exposure time (102 % of it plus 4 s). Pull mode and software trigger mode
 * only, else E_UNEXPECTED (also now and then while a restart of capture runs).
 * PHARNOX_E_CANCELLED when Pharnox_Stop(), a Pharnox_Trigger() of 0 (on cameras with
 * PHARNOX_FLAG_TRIGGER_SOFTWARE or PHARNOX_FLAG_TRIGGER_EXTERNAL), the camera being lost, or a
 * change that restarts capture (a ROI set while capturing) cuts the wait short; RPC_E_TIMEOUT
 * when the wait runs out with no frame to pull. */
PHARNOX_API HRESULT PHARNOX_CALL Pharnox_TriggerSync(HPharnox h, uint32_t waitMs, void* buffer, int32_t bits, int32_t rowPitch, PharnoxFrameInfoV3* info);
/** As Pharnox_TriggerSync() with the 104-byte frame information record. */
PHARNOX_API HRESULT PHARNOX_CALL Pharnox_TriggerSyncV4(HPharnox h, uint32_t waitMs, void* buffer, int32_t bits, int32_t rowPitch, PharnoxFrameInfoV4* info);

/* ---- Pulling ----------------------------------------------------------------- */

/** Pulls the oldest live image into `buffer` without waiting and reports its width and height
 * (each output may be null). `bits` is the output bits per pixel: 0 (the output format's own),
 * 8, 24 or 32 for 8-bit output, 16, 48 or 64 for 16-bit output; `rowPitch` is 0 (rows padded
 * to 4 bytes, except 32 and 64 bits), -1 (rows not padded) or a byte count at least the row's
 * length. A null `buffer` only reports the size and leaves the image queued. 0x8000000A
 * (E_PENDING) when no image is ready.
 *
 * The image every pull returns (and every data callback receives):
 * - Rows: the top row first (the image's last row first while PHARNOX_OPTION_UPSIDE_DOWN is 0,
 *   as in a bottom-up bitmap), `rowPitch` bytes apart.
 * - Colour pixels of 24 and 32 bits: blue, green, red bytes, in that order; of 48 and 64 bits:
 *   blue, green, red 16-bit samples. PHARNOX_OPTION_BYTEORDER 0 turns them to red, green, blue.
 *   The fourth byte or sample of a 32- or 64-bit pixel comes after them: 0 from colour output,
 *   left as the buffer held it when grey output is pulled at 32 or 64 bits.
 * - Grey pixels (8 and 16 bits): one sample. Pulled at 8 or 16 bits, colour output keeps the
 *   first sample of each pixel (blue, unless the byte order is changed); grey output pulled at
 *   24 to 64 bits has its sample in each of the three colours.
 * - 16-bit samples are little-endian words with the sensor's bit depth in their low bits.
 * - Raw output (PHARNOX_OPTION_RAW): `bits` is not used; the image is the sensor's samples, top
 *   row first, one byte a pixel up to 8 bits and one 16-bit word above, in the mosaic
 *   Pharnox_get_RawFormat() names; `rowPitch` 0 and -1 both give rows without padding. */
PHARNOX_API HRESULT PHARNOX_CALL Pharnox_PullImage(HPharnox h, void* buffer, int32_t bits, uint32_t* width, uint32_t* height);
/** As Pharnox_PullImage() for the oldest still image. */
PHARNOX_API HRESULT PHARNOX_CALL Pharnox_PullStillImage(HPharnox h, void* buffer, int32_t bits, uint32_t* width, uint32_t* height);
/** As Pharnox_PullImage() with an explicit `rowPitch`. */
PHARNOX_API HRESULT PHARNOX_CALL Pharnox_PullImageWithRowPitch(HPharnox h, void* buffer, int32_t bits, int32_t rowPitch, uint32_t* width, uint32_t* height);
/** As Pharnox_PullStillImage() with an explicit `rowPitch`. */
PHARNOX_API HRESULT PHARNOX_CALL Pharnox_PullStillImageWithRowPitch(HPharnox h, void* buffer, int32_t bits, int32_t rowPitch, uint32_t* width, uint32_t* height);
/** As Pharnox_PullImage(), reporting the 24-byte frame information record (may be null) instead
 * of the size. */
PHARNOX_API HRESULT PHARNOX_CALL Pharnox_PullImageV2(HPharnox h, void* buffer, int32_t bits, PharnoxFrameInfoV2* info);
/** As Pharnox_PullImageV2() for the oldest still image. */
PHARNOX_API HRESULT PHARNOX_CALL Pharnox_PullStillImageV2(HPharnox h, void* buffer, int32_t bits, PharnoxFrameInfoV2* info);
/** As Pharnox_PullImageV2() with an explicit `rowPitch`. */
/**@{*/
PHARNOX_API HRESULT PHARNOX_CALL Pharnox_PullImageWithRowPitchV2(HPharnox h, void* buffer, int32_t bits, int32_t rowPitch, PharnoxFrameInfoV2* info);
PHARNOX_API HRESULT PHARNOX_CALL DllPullImageWithRowPitchV2(HPharnox h, void* buffer, int32_t bits, int32_t rowPitch, PharnoxFrameInfoV2* info);
/**@}*/
/** As Pharnox_PullStillImageV2() with an explicit `rowPitch`. */
PHARNOX_API HRESULT PHARNOX_CALL Pharnox_PullStillImageWithRowPitchV2(HPharnox h, void* buffer, int32_t bits, int32_t rowPitch, PharnoxFrameInfoV2* info);
/** Pulls the oldest live image (`still` 0) or still image (`still` 1) without waiting, with the
 * 40-byte frame information record (may be null). `bits` is the output bits per pixel: 0 (the
 * output format's own), 8, 24 or 32 for 8-bit output, 16, 48 or 64 for 16-bit output;
 * `rowPitch` is 0 (rows padded to 4 bytes, except 32 and 64 bits), -1 (rows not padded) or a
 * byte count at least the row's length. A null `buffer` only reports the size and leaves the
 * image queued. 0x8000000A (E_PENDING) when no image is ready. The image is laid out as
 * Pharnox_PullImage() says: top row first, colour pixels blue first. */
/**@{*/
PHARNOX_API HRESULT PHARNOX_CALL Pharnox_PullImageV3(HPharnox h, void* buffer, int32_t still, int32_t bits, int32_t rowPitch, PharnoxFrameInfoV3* info);
PHARNOX_API HRESULT PHARNOX_CALL DllPullImageV3(HPharnox h, void* buffer, int32_t still, int32_t bits, int32_t rowPitch, PharnoxFrameInfoV3* info);
/**@}*/
/** As Pharnox_PullImageV3() with the 104-byte frame information record. The current pull: the
 * older pulls are this call with fewer arguments. */
/**@{*/
PHARNOX_API HRESULT PHARNOX_CALL Pharnox_PullImageV4(HPharnox h, void* buffer, int32_t still, int32_t bits, int32_t rowPitch, PharnoxFrameInfoV4* info);
PHARNOX_API HRESULT PHARNOX_CALL DllPullImageV4(HPharnox h, void* buffer, int32_t still, int32_t bits, int32_t rowPitch, PharnoxFrameInfoV4* info);
/**@}*/
/** As Pharnox_PullImageV3(), waiting up to `waitMs` milliseconds for an image (0: one attempt).
 * RPC_E_TIMEOUT when none came in time. */
PHARNOX_API HRESULT PHARNOX_CALL Pharnox_WaitImageV3(HPharnox h, uint32_t waitMs, void* buffer, int32_t still, int32_t bits, int32_t rowPitch, PharnoxFrameInfoV3* info);
/** As Pharnox_PullImageV4(), waiting up to `waitMs` milliseconds for an image (0: one attempt).
 * RPC_E_TIMEOUT when none came in time. */
PHARNOX_API HRESULT PHARNOX_CALL Pharnox_WaitImageV4(HPharnox h, uint32_t waitMs, void* buffer, int32_t still, int32_t bits, int32_t rowPitch, PharnoxFrameInfoV4* info);
/** As Pharnox_PullImageV4() with the full 112-byte record; E_INVALIDARG when both `buffer` and
 * `info` are null. */
PHARNOX_API HRESULT PHARNOX_CALL DllPullImageExt(HPharnox h, void* buffer, int32_t still, int32_t bits, int32_t rowPitch, PharnoxFrameInfo* info);
/** Kept for older applications: they do nothing and return S_OK. */
/**@{*/
PHARNOX_API HRESULT PHARNOX_CALL DllPullImagePtr(HPharnox h, void* buffer, int32_t bits, PharnoxFrameInfo* info);
PHARNOX_API HRESULT PHARNOX_CALL DllPutImagePtr(HPharnox h, void* buffer);
/**@}*/

/* ---- Image geometry ---------------------------------------------------------- */

/** Chooses the preview resolution by its width and height in pixels (one of them 0: matched on
 * the other); E_INVALIDARG when no resolution of the model matches, E_UNEXPECTED while
 * capturing. */
PHARNOX_API HRESULT PHARNOX_CALL Pharnox_put_Size(HPharnox h, int32_t width, int32_t height);
/** The width and height of the current preview resolution, in pixels (each output may be null). */
PHARNOX_API HRESULT PHARNOX_CALL Pharnox_get_Size(HPharnox h, int32_t* width, int32_t* height);
/** The size in pixels of the live images a capture delivers, after region, binning and
 * rotation: PHARNOX_OPTION_ROTATE swaps the sides of processed images only, never those of raw
 * output (PHARNOX_OPTION_RAW). */
PHARNOX_API HRESULT PHARNOX_CALL Pharnox_get_FinalSize(HPharnox h, int32_t* width, int32_t* height);
/** Chooses the preview resolution by its index (0 to Pharnox_get_ResolutionNumber() - 1);
 * E_UNEXPECTED while capturing. */
PHARNOX_API HRESULT PHARNOX_CALL Pharnox_put_eSize(HPharnox h, uint32_t index);
/** The index of the current preview resolution. */
PHARNOX_API HRESULT PHARNOX_CALL Pharnox_get_eSize(HPharnox h, uint32_t* index);
/** Returns the number of preview resolutions itself (a count, not a status). */
PHARNOX_API HRESULT PHARNOX_CALL Pharnox_get_ResolutionNumber(HPharnox h);
/** Width and height in pixels of preview resolution `index`; E_INVALIDARG past the last one. */
PHARNOX_API HRESULT PHARNOX_CALL Pharnox_get_Resolution(HPharnox h, uint32_t index, int32_t* width, int32_t* height);
/** The ratio of preview resolution `index` to the full sensor, as numerator and denominator;
 * E_INVALIDARG past the last one. */
PHARNOX_API HRESULT PHARNOX_CALL Pharnox_get_ResolutionRatio(HPharnox h, uint32_t index, int32_t* numerator, int32_t* denominator);
/** Returns the number of still resolutions itself (a count, not a status); 0 for a camera
 * without stills. */
PHARNOX_API HRESULT PHARNOX_CALL Pharnox_get_StillResolutionNumber(HPharnox h);
/** Width and height in pixels of still resolution `index`. */
PHARNOX_API HRESULT PHARNOX_CALL Pharnox_get_StillResolution(HPharnox h, uint32_t index, int32_t* width, int32_t* height);
/** Sets the region of interest in pixels of the current resolution (after binning); all four 0,
 * or the whole frame, selects the full frame. Offsets, width and height must be even, width and
 * height at least 8, and the region inside the frame: otherwise E_INVALIDARG and nothing
 * changes. S_FALSE when the region already was so. A running capture is stopped and started
 * again with the new region, and the flat-field, dark-field and fixed-pattern calibrations
 * are dropped. From a callback on one of the camera's own threads that answers
 * RPC_E_WRONG_THREAD; from another callback 0x800700AA (busy) as for Pharnox_Pause(), and also
 * when a capture thread of the camera is inside a callback, or enters one, before the restart
 * has stopped them all: nothing changes then. The region is remembered
 * per resolution: a change of resolution brings back the one last set for the new one.
 * Rows, with H the frame's height: while PHARNOX_OPTION_UPSIDE_DOWN is 0, `yOffset` counts from
 * the frame's top, and the region holds rows `yOffset` to `yOffset` + `height` - 1 of a raw image
 * (top row first); with the option 1 (the default) the region is mirrored within the frame and
 * holds rows H - `yOffset` - `height` to H - `yOffset` - 1 counted from the first row of a raw or
 * processed image. A processed image runs bottom-up while the option is 0 and top row first
 * while it is 1, so either way the region takes the same rows of a processed image's buffer,
 * `yOffset` counted up from its last row. */
PHARNOX_API HRESULT PHARNOX_CALL Pharnox_put_Roi(HPharnox h, uint32_t xOffset, uint32_t yOffset, uint32_t width, uint32_t height);
/** The region of interest in pixels as set (the full frame when none is set), `yOffset` as given
 * to Pharnox_put_Roi() whichever PHARNOX_OPTION_UPSIDE_DOWN says; each output may be null. */
PHARNOX_API HRESULT PHARNOX_CALL Pharnox_get_Roi(HPharnox h, uint32_t* xOffset, uint32_t* yOffset, uint32_t* width, uint32_t* height);
/** Sets `num` regions read at once, for cameras that can (the arrays hold `num` entries each). */
PHARNOX_API HRESULT PHARNOX_CALL Pharnox_put_RoiN(HPharnox h, const uint32_t* xOffset, const uint32_t* yOffset, const uint32_t* width, const uint32_t* height, uint32_t num);
/** Transport-defined region modes; no camera reached by this library has them (E_NOTIMPL). */
/**@{*/
PHARNOX_API HRESULT PHARNOX_CALL Pharnox_put_RoiMode(HPharnox h, int32_t mode, int32_t a, int32_t b);
PHARNOX_API HRESULT PHARNOX_CALL Pharnox_get_RoiMode(HPharnox h, int32_t* mode, int32_t* a, int32_t* b);
/**@}*/
/** Moves the region of interest to (`x`, `y`) without a restart, on network cameras; E_NOTIMPL
 * elsewhere. */
PHARNOX_API HRESULT PHARNOX_CALL Pharnox_put_XY(HPharnox h, int32_t x, int32_t y);
/** Chooses hardware binning by its texts: `value` one of Pharnox_get_BinningValue(), `method`
 * one of Pharnox_get_BinningMethod(). Only GenTL and PCIe cameras list such texts; elsewhere
 * this answers E_NOTIMPL. On USB and network cameras binning comes with the resolution: the
 * lower preview resolutions (Pharnox_get_Resolution(), chosen with Pharnox_put_eSize(), their
 * ratio to the full sensor from Pharnox_get_ResolutionRatio()) are the sensor binned or
 * skipped, as Pharnox_put_Mode() chooses; PHARNOX_OPTION_BINNING bins in the library on any
 * camera. */
PHARNOX_API HRESULT PHARNOX_CALL Pharnox_put_Binning(HPharnox h, const char* value, const char* method);
/** The current binning texts; the pointers stay valid while the camera is open. E_NOTIMPL
 * without hardware binning. */
PHARNOX_API HRESULT PHARNOX_CALL Pharnox_get_Binning(HPharnox h, const char** value, const char** method);
/** Returns the number of hardware binning values itself (a count; 0 without hardware binning). */
PHARNOX_API HRESULT PHARNOX_CALL Pharnox_get_BinningNumber(HPharnox h);
/** Binning value text `index`; E_NOTIMPL without hardware binning, E_INVALIDARG past the last. */
PHARNOX_API HRESULT PHARNOX_CALL Pharnox_get_BinningValue(HPharnox h, uint32_t index, const char** text);
/** Binning method text `index`; E_NOTIMPL without hardware binning, E_INVALIDARG past the last. */
PHARNOX_API HRESULT PHARNOX_CALL Pharnox_get_BinningMethod(HPharnox h, uint32_t index, const char** text);

/* ---- Exposure, gain and automatic exposure ----------------------------------- */

/** Returns the sensor's number of fields itself (a count, not a status). */
PHARNOX_API HRESULT PHARNOX_CALL Pharnox_get_Field(HPharnox h);
/** Automatic exposure: 0 off, 1 on, 2 once (PHARNOX_EVENT_AUTOEXPO_CONVFAIL when it has ended).
 * E_INVALIDARG above 2. */
/**@{*/
PHARNOX_API HRESULT PHARNOX_CALL Pharnox_get_AutoExpoEnable(HPharnox h, int32_t* enable);
PHARNOX_API HRESULT PHARNOX_CALL Pharnox_put_AutoExpoEnable(HPharnox h, int32_t enable);
/**@}*/
/** The mean brightness automatic exposure aims at, on the 8-bit scale (16 to 220). */
/**@{*/
PHARNOX_API HRESULT PHARNOX_CALL Pharnox_get_AutoExpoTarget(HPharnox h, uint16_t* target);
PHARNOX_API HRESULT PHARNOX_CALL Pharnox_put_AutoExpoTarget(HPharnox h, uint16_t target);
/**@}*/
/** The limits automatic exposure stays within: exposure times in microseconds, gains in
 * percent. */
/**@{*/
PHARNOX_API HRESULT PHARNOX_CALL Pharnox_put_AutoExpoRange(HPharnox h, uint32_t maxTime, uint32_t minTime, uint16_t maxGain, uint16_t minGain);
PHARNOX_API HRESULT PHARNOX_CALL Pharnox_get_AutoExpoRange(HPharnox h, uint32_t* maxTime, uint32_t* minTime, uint16_t* maxGain, uint16_t* minGain);
/**@}*/
/** The upper limits of automatic exposure: exposure time in microseconds, gain in percent. */
/**@{*/
PHARNOX_API HRESULT PHARNOX_CALL Pharnox_put_MaxAutoExpoTimeAGain(HPharnox h, uint32_t maxTime, uint16_t maxGain);
PHARNOX_API HRESULT PHARNOX_CALL Pharnox_get_MaxAutoExpoTimeAGain(HPharnox h, uint32_t* maxTime, uint16_t* maxGain);
/**@}*/
/** The lower limits of automatic exposure: exposure time in microseconds, gain in percent. */
/**@{*/
PHARNOX_API HRESULT PHARNOX_CALL Pharnox_put_MinAutoExpoTimeAGain(HPharnox h, uint32_t minTime, uint16_t minGain);
PHARNOX_API HRESULT PHARNOX_CALL Pharnox_get_MinAutoExpoTimeAGain(HPharnox h, uint32_t* minTime, uint16_t* minGain);
/**@}*/
/** The exposure time set, in microseconds. */
PHARNOX_API HRESULT PHARNOX_CALL Pharnox_get_ExpoTime(HPharnox h, uint32_t* us);
/** The exposure time the sensor actually uses (its line timing rounds the one set), in
 * microseconds. */
PHARNOX_API HRESULT PHARNOX_CALL Pharnox_get_RealExpoTime(HPharnox h, uint32_t* us);
/** Sets the exposure time in microseconds, within the range of Pharnox_get_ExpTimeRange() for
 * the current resolution. */
PHARNOX_API HRESULT PHARNOX_CALL Pharnox_put_ExpoTime(HPharnox h, uint32_t us);
/** Minimum, maximum and default exposure time of the current resolution, in microseconds (each
 * output may be null). */
PHARNOX_API HRESULT PHARNOX_CALL Pharnox_get_ExpTimeRange(HPharnox h, uint32_t* minUs, uint32_t* maxUs, uint32_t* defUs);
/** The analogue gain in percent (100 = unity); E_NOTIMPL for a camera without gain. */
PHARNOX_API HRESULT PHARNOX_CALL Pharnox_get_ExpoAGain(HPharnox h, uint16_t* gain);
/** Sets the analogue gain in percent, within Pharnox_get_ExpoAGainRange(). */
PHARNOX_API HRESULT PHARNOX_CALL Pharnox_put_ExpoAGain(HPharnox h, uint16_t gain);
/** Minimum, maximum and default gain in percent (each output may be null). */
PHARNOX_API HRESULT PHARNOX_CALL Pharnox_get_ExpoAGainRange(HPharnox h, uint16_t* minGain, uint16_t* maxGain, uint16_t* defGain);
/** Registers `fn(ctx)`, called on a worker thread after automatic exposure changed the exposure
 * time or gain. A start in pull mode clears it (register it after the start): in pull mode
 * PHARNOX_EVENT_EXPOSURE reports the change. */
PHARNOX_API HRESULT PHARNOX_CALL Pharnox_put_ExpoCallback(HPharnox h, PharnoxExpoCallback fn, void* ctx);

/* ---- Colour and tone --------------------------------------------------------- */

/** One automatic white balance in temperature/tint mode while capturing; `fn(temp, tint, ctx)`
 * receives the result. E_NOTIMPL on mono cameras or in RGB-gain mode. */
/**@{*/
PHARNOX_API HRESULT PHARNOX_CALL Pharnox_AwbOnce(HPharnox h, PharnoxTempTintCallback fn, void* ctx);
PHARNOX_API HRESULT PHARNOX_CALL Pharnox_AwbOnePush(HPharnox h, PharnoxTempTintCallback fn, void* ctx);
/**@}*/
/** One automatic white balance in RGB-gain mode while capturing; `fn(gain, ctx)` receives the
 * three gains. */
PHARNOX_API HRESULT PHARNOX_CALL Pharnox_AwbInit(HPharnox h, PharnoxWbGainCallback fn, void* ctx);
/** White balance in temperature/tint mode: colour temperature in kelvin (2000 to 15000) and
 * tint (200 to 2500). E_NOTIMPL in RGB-gain mode and on mono cameras. */
/**@{*/
PHARNOX_API HRESULT PHARNOX_CALL Pharnox_put_TempTint(HPharnox h, int32_t temp, int32_t tint);
PHARNOX_API HRESULT PHARNOX_CALL Pharnox_get_TempTint(HPharnox h, int32_t* temp, int32_t* tint);
/**@}*/
/** Same as Pharnox_AwbOnce(). */
PHARNOX_API HRESULT PHARNOX_CALL Pharnox_put_TempTintInit(HPharnox h, PharnoxTempTintCallback fn, void* ctx);
/** White balance in RGB-gain mode: red, green and blue gains, -127 to 127 (0 unity; values
 * beyond are clamped). E_NOTIMPL in temperature/tint mode. */
/**@{*/
PHARNOX_API HRESULT PHARNOX_CALL Pharnox_put_WhiteBalanceGain(HPharnox h, const int32_t gain[3]);
PHARNOX_API HRESULT PHARNOX_CALL Pharnox_get_WhiteBalanceGain(HPharnox h, int32_t gain[3]);
/**@}*/
/** One automatic black balance while capturing; `fn(level, ctx)` receives the three black
 * levels. */
/**@{*/
PHARNOX_API HRESULT PHARNOX_CALL Pharnox_AbbOnce(HPharnox h, PharnoxBlackLevelCallback fn, void* ctx);
PHARNOX_API HRESULT PHARNOX_CALL Pharnox_AbbOnePush(HPharnox h, PharnoxBlackLevelCallback fn, void* ctx);
/**@}*/
/** Black levels of red, green and blue, in sample units of the camera's bit depth (0 to 256 for
 * 8-bit, up to 65536 for 16-bit samples); mono cameras take three equal values. */
/**@{*/
PHARNOX_API HRESULT PHARNOX_CALL Pharnox_put_BlackBalance(HPharnox h, const uint16_t level[3]);
PHARNOX_API HRESULT PHARNOX_CALL Pharnox_get_BlackBalance(HPharnox h, uint16_t level[3]);
/**@}*/
/** Hue rotation in degrees, -180 to 180 (0 unchanged); colour cameras only. */
/**@{*/
PHARNOX_API HRESULT PHARNOX_CALL Pharnox_put_Hue(HPharnox h, int32_t value);
PHARNOX_API HRESULT PHARNOX_CALL Pharnox_get_Hue(HPharnox h, int32_t* value);
/**@}*/
/** Saturation, 0 (grey) to 255; colour cameras only. */
/**@{*/
PHARNOX_API HRESULT PHARNOX_CALL Pharnox_put_Saturation(HPharnox h, int32_t value);
PHARNOX_API HRESULT PHARNOX_CALL Pharnox_get_Saturation(HPharnox h, int32_t* value);
/**@}*/
/** Brightness offset, -255 to 255 (0 unchanged); colour cameras only. */
/**@{*/
PHARNOX_API HRESULT PHARNOX_CALL Pharnox_put_Brightness(HPharnox h, int32_t value);
PHARNOX_API HRESULT PHARNOX_CALL Pharnox_get_Brightness(HPharnox h, int32_t* value);
/**@}*/
/** Contrast, -255 to 255 (0 unchanged). */
/**@{*/
PHARNOX_API HRESULT PHARNOX_CALL Pharnox_put_Contrast(HPharnox h, int32_t value);
PHARNOX_API HRESULT PHARNOX_CALL Pharnox_get_Contrast(HPharnox h, int32_t* value);
/**@}*/
/** Gamma, 20 to the process-wide limit "maxgamma" (180 unless raised with DllWritePtr()). */
/**@{*/
PHARNOX_API HRESULT PHARNOX_CALL Pharnox_put_Gamma(HPharnox h, int32_t value);
PHARNOX_API HRESULT PHARNOX_CALL Pharnox_get_Gamma(HPharnox h, int32_t* value);
/**@}*/
/** Monochrome output of a colour camera: 1 grey images, 0 colour. A mono camera reads 1
 * (S_FALSE) and cannot be set (E_NOTIMPL). */
/**@{*/
PHARNOX_API HRESULT PHARNOX_CALL Pharnox_put_Chrome(HPharnox h, int32_t value);
PHARNOX_API HRESULT PHARNOX_CALL Pharnox_get_Chrome(HPharnox h, int32_t* value);
/**@}*/
/** Vertical flip of the image: 1 on, 0 off. S_FALSE when it already was so. */
/**@{*/
PHARNOX_API HRESULT PHARNOX_CALL Pharnox_put_VFlip(HPharnox h, int32_t value);
PHARNOX_API HRESULT PHARNOX_CALL Pharnox_get_VFlip(HPharnox h, int32_t* value);
/**@}*/
/** Horizontal flip of the image: 1 on, 0 off. S_FALSE when it already was so. */
/**@{*/
PHARNOX_API HRESULT PHARNOX_CALL Pharnox_put_HFlip(HPharnox h, int32_t value);
PHARNOX_API HRESULT PHARNOX_CALL Pharnox_get_HFlip(HPharnox h, int32_t* value);
/**@}*/
/** Negative image: 1 on, 0 off. */
/**@{*/
PHARNOX_API HRESULT PHARNOX_CALL Pharnox_put_Negative(HPharnox h, int32_t value);
PHARNOX_API HRESULT PHARNOX_CALL Pharnox_get_Negative(HPharnox h, int32_t* value);
/**@}*/
/** Vignetting correction: 1 on, 0 off. */
/**@{*/
PHARNOX_API HRESULT PHARNOX_CALL Pharnox_put_VignetEnable(HPharnox h, int32_t value);
PHARNOX_API HRESULT PHARNOX_CALL Pharnox_get_VignetEnable(HPharnox h, int32_t* value);
/**@}*/
/** Vignetting correction amount as a whole number (0: none). */
/**@{*/
PHARNOX_API HRESULT PHARNOX_CALL Pharnox_put_VignetAmountInt(HPharnox h, int32_t value);
PHARNOX_API HRESULT PHARNOX_CALL Pharnox_get_VignetAmountInt(HPharnox h, int32_t* value);
/**@}*/
/** Vignetting mid-point, 0 to 100. */
/**@{*/
PHARNOX_API HRESULT PHARNOX_CALL Pharnox_put_VignetMidPointInt(HPharnox h, int32_t value);
PHARNOX_API HRESULT PHARNOX_CALL Pharnox_get_VignetMidPointInt(HPharnox h, int32_t* value);
/**@}*/
/** Registers `fn(ctx)`, called on a worker thread after the colour/monochrome mode changed. A
 * start in pull mode clears it (register it after the start): in pull mode
 * PHARNOX_EVENT_CHROME reports the change. */
PHARNOX_API HRESULT PHARNOX_CALL Pharnox_put_ChromeCallback(HPharnox h, PharnoxChromeCallback fn, void* ctx);
/** Returns S_OK (0) for a mono camera and S_FALSE (1) for a colour camera: a yes/no answer, not
 * a failure. */
PHARNOX_API HRESULT PHARNOX_CALL Pharnox_get_MonoMode(HPharnox h);
/** Level range (black and white points) per channel, low[i] < high[i] on the 8-bit scale (0 to
 * 255); channels red, green, blue, grey. */
/**@{*/
PHARNOX_API HRESULT PHARNOX_CALL Pharnox_put_LevelRange(HPharnox h, const uint16_t low[4], const uint16_t high[4]);
PHARNOX_API HRESULT PHARNOX_CALL Pharnox_get_LevelRange(HPharnox h, uint16_t low[4], uint16_t high[4]);
/**@}*/
/** As Pharnox_put_LevelRange() with a mode and the rectangle (in pixels) the automatic level
 * range looks at. */
/**@{*/
PHARNOX_API HRESULT PHARNOX_CALL Pharnox_put_LevelRangeV2(HPharnox h, uint16_t mode, const PharnoxRect* rect, const uint16_t low[4], const uint16_t high[4]);
PHARNOX_API HRESULT PHARNOX_CALL Pharnox_get_LevelRangeV2(HPharnox h, uint16_t* mode, PharnoxRect* rect, uint16_t low[4], uint16_t high[4]);
/**@}*/
/** One automatic level range from the next frame, while capturing; PHARNOX_EVENT_LEVELRANGE
 * follows. */
PHARNOX_API HRESULT PHARNOX_CALL Pharnox_LevelRangeAuto(HPharnox h);
/** Asks for the histogram of the next frame while capturing: `fn` receives 256 bins each of
 * luma, red, green and blue, on a worker thread. */
PHARNOX_API HRESULT PHARNOX_CALL Pharnox_GetHistogram(HPharnox h, PharnoxHistogramCallback fn, void* ctx);
/** Registers `fn` for the full-depth histogram of each live image the pipeline makes: 2^depth
 * counts for grey images (depth with bit 15 set) or three such blocks for red, green, blue,
 * counted on the finished image, valid only during the call, on a worker thread. Unlike
 * Pharnox_GetHistogram() (one histogram per request, while capturing), `fn` stays registered:
 * set while stopped or capturing, it is kept across Pharnox_Stop() and every later start until
 * a call replaces it, or clears it with `fn` NULL. It comes once for every image, not for
 * stills nor in raw output; the global setting FrameRateHistogramV2 limits it to that many a
 * second (the camera id item ";god" alone to 6), and a call with a non-null `ctx` restarts
 * that limit's count. Always returns S_OK. */
PHARNOX_API HRESULT PHARNOX_CALL Pharnox_GetHistogramV2(HPharnox h, PharnoxHistogramCallbackV2 fn, void* ctx);
/** Sets the linear tone table: 256 entries for 8-bit output (`table8`) and 65536 for 16-bit
 * output (`table16`); NULL for none. On a camera deeper than 8 bits give both tables or
 * neither (one alone: E_POINTER); on an 8-bit camera either one, both or neither. The camera
 * copies the tables during the call: the arrays may be freed or reused once it returns, and an
 * edited table takes effect when it is given again. */
PHARNOX_API HRESULT PHARNOX_CALL Pharnox_put_Linear(HPharnox h, const uint8_t* table8, const uint16_t* table16);
/** Sets the tone curve, as Pharnox_put_Linear() (the same two tables and the same rule for
 * giving one alone; copied during the call); E_NOTIMPL for cameras without a curve stage. */
PHARNOX_API HRESULT PHARNOX_CALL Pharnox_put_Curve(HPharnox h, const uint8_t* table8, const uint16_t* table16);
/** Sets the 3 x 3 colour correction matrix (row by row); null restores the model's own matrix.
 * Colour cameras only. */
PHARNOX_API HRESULT PHARNOX_CALL Pharnox_put_ColorMatrix(HPharnox h, const double matrix[9]);
/** Sets the camera's base white-balance gains (red, green, blue) that the RGB gains act on. */
PHARNOX_API HRESULT PHARNOX_CALL Pharnox_put_InitWBGain(HPharnox h, const uint16_t gain[3]);
/** The rectangle (in pixels) automatic white balance measures; colour cameras only. */
/**@{*/
PHARNOX_API HRESULT PHARNOX_CALL Pharnox_put_AWBAuxRect(HPharnox h, const PharnoxRect* rect);
PHARNOX_API HRESULT PHARNOX_CALL Pharnox_get_AWBAuxRect(HPharnox h, PharnoxRect* rect);
/**@}*/
/** The rectangle (in pixels) automatic exposure measures. */
/**@{*/
PHARNOX_API HRESULT PHARNOX_CALL Pharnox_put_AEAuxRect(HPharnox h, const PharnoxRect* rect);
PHARNOX_API HRESULT PHARNOX_CALL Pharnox_get_AEAuxRect(HPharnox h, PharnoxRect* rect);
/**@}*/
/** The rectangle (in pixels) automatic black balance measures. */
/**@{*/
PHARNOX_API HRESULT PHARNOX_CALL Pharnox_put_ABBAuxRect(HPharnox h, const PharnoxRect* rect);
PHARNOX_API HRESULT PHARNOX_CALL Pharnox_get_ABBAuxRect(HPharnox h, PharnoxRect* rect);
/**@}*/
/** Replaces the library's demosaicking with `fn`, called on a worker thread with each raw
 * image; null restores the library's own. Always returns S_OK. */
PHARNOX_API HRESULT PHARNOX_CALL Pharnox_put_Demosaic(HPharnox h, PharnoxDemosaicCallback fn, void* ctx);
/** Registers `fn`, called on a worker thread at the pipeline's stages (frame entry, before
 * balance, after demosaic) with the image in place. Always returns S_OK. */
PHARNOX_API HRESULT PHARNOX_CALL Pharnox_put_Process(HPharnox h, PharnoxProcessCallback fn, void* ctx);
/** Kept for older applications: the mode is always 0; put does nothing and both return S_OK. */
/**@{*/
PHARNOX_API HRESULT PHARNOX_CALL Pharnox_put_ProcessMode(HPharnox h, uint32_t mode);
PHARNOX_API HRESULT PHARNOX_CALL Pharnox_get_ProcessMode(HPharnox h, int* mode);
/**@}*/

/* ---- Device, timing, temperature and calibration ----------------------------- */

/** Read-out speed level, 0 to Pharnox_get_MaxSpeed(); a higher level gives more frames per
 * second and more bandwidth. A value above the maximum sets the maximum. */
/**@{*/
PHARNOX_API HRESULT PHARNOX_CALL Pharnox_put_Speed(HPharnox h, uint16_t speed);
PHARNOX_API HRESULT PHARNOX_CALL Pharnox_get_Speed(HPharnox h, uint16_t* speed);
/**@}*/
/** Returns the highest speed level itself (a number, not a status). */
PHARNOX_API HRESULT PHARNOX_CALL Pharnox_get_MaxSpeed(HPharnox h);
/** Returns the highest fan level itself; E_NOTIMPL for a camera without a fan. */
PHARNOX_API HRESULT PHARNOX_CALL Pharnox_get_FanMaxSpeed(HPharnox h);
/** Returns the sensor's highest bit depth itself (8, 10, 12, 14 or 16). */
PHARNOX_API HRESULT PHARNOX_CALL Pharnox_get_MaxBitDepth(HPharnox h);
/** The frequency of the lighting that automatic exposure keeps clear of flicker, 0 to 2. */
/**@{*/
PHARNOX_API HRESULT PHARNOX_CALL Pharnox_put_HZ(HPharnox h, int32_t hz);
PHARNOX_API HRESULT PHARNOX_CALL Pharnox_get_HZ(HPharnox h, int32_t* hz);
/**@}*/
/** Bin or skip mode (0 or 1) for the lower resolutions; E_NOTIMPL unless the model has both
 * (PHARNOX_FLAG_BINSKIP). */
/**@{*/
PHARNOX_API HRESULT PHARNOX_CALL Pharnox_put_Mode(HPharnox h, int32_t skip);
PHARNOX_API HRESULT PHARNOX_CALL Pharnox_get_Mode(HPharnox h, int32_t* skip);
/**@}*/
/** Real-time mode, -2 to 2 (0, the default, delivers every frame in turn; the others trade
 * waiting frames for newer ones). S_FALSE when it already was so. */
/**@{*/
PHARNOX_API HRESULT PHARNOX_CALL Pharnox_put_RealTime(HPharnox h, int32_t value);
PHARNOX_API HRESULT PHARNOX_CALL Pharnox_get_RealTime(HPharnox h, int32_t* value);
/**@}*/
/** Sets the cooler's target temperature in 0.1 degC (-2730 or below: the default); E_NOTIMPL
 * without a cooler (PHARNOX_FLAG_TEC). */
PHARNOX_API HRESULT PHARNOX_CALL Pharnox_put_Temperature(HPharnox h, int16_t temperature);
/** Reads the sensor temperature in 0.1 degC (-1000 to 1000); E_NOTIMPL unless
 * PHARNOX_FLAG_SENSOR_TEMPERATURE. */
PHARNOX_API HRESULT PHARNOX_CALL Pharnox_get_Temperature(HPharnox h, int16_t* temperature);
/** The recent frame rate as `frames` in `timeMs` milliseconds (frames per second = frames *
 * 1000 / timeMs) and the `total` frames since the start; outputs may be null but not all
 * three. */
PHARNOX_API HRESULT PHARNOX_CALL Pharnox_get_FrameRate(HPharnox h, uint32_t* frames, uint32_t* timeMs, uint32_t* total);
/** Pixel width and height in micrometres at resolution `index`. */
PHARNOX_API HRESULT PHARNOX_CALL Pharnox_get_PixelSize(HPharnox h, uint32_t index, float* x, float* y);
/** The raw data format of the current pixel format: its FourCC and bits per pixel; either output
 * may be null, not both. E_UNEXPECTED when the format has none.
 *
 * A FourCC is four characters in memory order, read as a little-endian number ("RGGB" is
 * 0x42474752). For a colour sensor's mosaic ("RGGB", "BGGR", "GRBG", "GBRG") the letters name
 * the colours of the 2 x 2 cell at the image's top-left pixel column by column: the pixels at
 * (x, y) = (0, 0), (0, 1), (1, 0), (1, 1). "RGGB" and "BGGR" read the same row by row, but
 * "GRBG" is G, B in the first row and R, G in the second, and "GBRG" is G, R over B, G: read
 * row by row they would swap red and blue. A region of interest starts at even offsets and
 * keeps the cell. A mono sensor reports "YYYY"; the other formats "Y411", "VUYY", "Y444",
 * "RGB8" and "UYVY". Raw images (PHARNOX_OPTION_RAW) come in this layout. */
PHARNOX_API HRESULT PHARNOX_CALL Pharnox_get_RawFormat(HPharnox h, uint32_t* fourCC, uint32_t* bitsPerPixel);
/** Pixel formats the camera offers: `index` -1 writes their number to `format`, 0 and above the
 * code of that format (see Pharnox_get_PixelFormatName()); E_INVALIDARG past the last. */
PHARNOX_API HRESULT PHARNOX_CALL Pharnox_get_PixelFormatSupport(HPharnox h, int8_t index, int32_t* format);
/** Self-trigger settings of cameras with PHARNOX_FLAG_SELF_TRIGGER; E_INVALIDARG for a null
 * record. */
/**@{*/
PHARNOX_API HRESULT PHARNOX_CALL Pharnox_put_SelfTrigger(HPharnox h, const PharnoxSelfTrigger* settings);
PHARNOX_API HRESULT PHARNOX_CALL Pharnox_get_SelfTrigger(HPharnox h, PharnoxSelfTrigger* settings);
/**@}*/
/** Sets LED `index` to `state`; state 2 blinks with `period` in milliseconds (raised to at
 * least 500). */
PHARNOX_API HRESULT PHARNOX_CALL Pharnox_put_LEDState(HPharnox h, uint16_t index, uint16_t state, uint16_t period);
/** Starts a flat-field calibration from the next frames while capturing; PHARNOX_EVENT_FFC
 * follows. */
/**@{*/
PHARNOX_API HRESULT PHARNOX_CALL Pharnox_FfcOnce(HPharnox h);
PHARNOX_API HRESULT PHARNOX_CALL Pharnox_FfcOnePush(HPharnox h);
/**@}*/
/** Starts a dark-field calibration from the next frames while capturing; PHARNOX_EVENT_DFC
 * follows. */
/**@{*/
PHARNOX_API HRESULT PHARNOX_CALL Pharnox_DfcOnce(HPharnox h);
PHARNOX_API HRESULT PHARNOX_CALL Pharnox_DfcOnePush(HPharnox h);
/**@}*/
/** Starts a fixed-pattern-noise calibration while capturing; PHARNOX_EVENT_FPNC follows. */
PHARNOX_API HRESULT PHARNOX_CALL Pharnox_FpncOnce(HPharnox h);
/** Writes the flat-field calibration to a file, or loads one. */
/**@{*/
PHARNOX_API HRESULT PHARNOX_CALL Pharnox_FfcExport(HPharnox h, const char* path);
PHARNOX_API HRESULT PHARNOX_CALL Pharnox_FfcImport(HPharnox h, const char* path);
/**@}*/
/** Writes the dark-field calibration to a file, or loads one. */
/**@{*/
PHARNOX_API HRESULT PHARNOX_CALL Pharnox_DfcExport(HPharnox h, const char* path);
PHARNOX_API HRESULT PHARNOX_CALL Pharnox_DfcImport(HPharnox h, const char* path);
/**@}*/
/** Writes the fixed-pattern-noise calibration to a file, or loads one. */
/**@{*/
PHARNOX_API HRESULT PHARNOX_CALL Pharnox_FpncExport(HPharnox h, const char* path);
PHARNOX_API HRESULT PHARNOX_CALL Pharnox_FpncImport(HPharnox h, const char* path);
/**@}*/

/* ---- Options, device access and I/O ------------------------------------------ */

/** @defgroup options Numbered options
 * The codes of Pharnox_put_Option() and Pharnox_get_Option(), with their values and units.
 *
 * How every option answers: S_OK when it changed; S_FALSE when it already had the value (and
 * nothing was done); E_INVALIDARG for an unknown code or a value out of range; E_NOTIMPL when
 * this camera, model or transport lacks the feature (a read tests that before its pointer, so
 * it says E_NOTIMPL even with a null pointer); E_POINTER for a null pointer on a read. Options
 * marked "stopped only" answer E_UNEXPECTED while capturing; options marked "restarts" stop and
 * start a running capture around the change, and then answer RPC_E_WRONG_THREAD when called
 * from a callback on one of the camera's own threads, and 0x800700AA (busy) from another
 * callback as Pharnox_put_Option() says. "Read only" options answer E_INVALIDARG or E_NOTIMPL
 * to a write. A value that carries two numbers packs the first in the high 16 bits and the
 * second in the low 16 bits. Switches take any non-zero value as on.
 * @{
 */

/* Capture and delivery */
/** Milliseconds without a frame (in video mode) before PHARNOX_EVENT_NOFRAMETIMEOUT: 0 never
 * (default), 1 automatic (twice the longest exposure and 2 s), else 500 and above. */
#define PHARNOX_OPTION_NOFRAME_TIMEOUT       0x01u
/** Priority of the grab and pipeline threads, 0 (normal) to 3. */
#define PHARNOX_OPTION_THREAD_PRIORITY       0x02u
/** 0 processed images (default); 1 raw images, the sensor's samples as they arrive (top row
 * first, the mosaic that Pharnox_get_RawFormat() names); -1 raw images while the pipeline still
 * runs over each frame (its automatic exposure keeps working); with the global setting Raw2, 1 is
 * taken as -1. Switching raw on or off is stopped only. */
#define PHARNOX_OPTION_RAW                   0x04u
/** Switch: the histogram callbacks of Pharnox_GetHistogram(). */
#define PHARNOX_OPTION_HISTOGRAM             0x05u
/** Frame-rate limit in frames per second, 1 to 63; 0 no limit (default). */
#define PHARNOX_OPTION_FRAMERATE             0x11u
/** Switch: pipeline work spread over worker threads (default on); stopped only. */
#define PHARNOX_OPTION_MULTITHREAD           0x16u
/** Network cameras: milliseconds without a stream packet before a frame is given up, 500 and
 * above. */
#define PHARNOX_OPTION_NOPACKET_TIMEOUT      0x2Bu
/** Switch: event callbacks run on a thread of their own (default on for network cameras, else
 * off); stopped only. */
#define PHARNOX_OPTION_CALLBACK_THREAD       0x30u
/** Frames the library queues between the camera and the pipeline, 2 to 1024 (default 4, global
 * setting FrontEnd); stopped only. */
#define PHARNOX_OPTION_FRONTEND_DEQUE_LENGTH 0x31u
/** Finished images waiting to be pulled, 2 to 1024 (default 3, global setting BackEnd); stopped
 * only. */
#define PHARNOX_OPTION_BACKEND_DEQUE_LENGTH  0x41u
/** Write only: drops waiting frames; bit 0 the camera's frame memory, bit 1 the library's frame
 * queue (at least one bit). */
#define PHARNOX_OPTION_FLUSH                 0x3Du
/** Read only: frames that arrived but were not passed on, over the last 1.5 s. */
#define PHARNOX_OPTION_FRAME_BACKLOG         0x3Eu
/** Read only: triggered frames still to come, on cameras whose triggers the library counts.
 * A camera that counts them itself (PHARNOX_FLAG_TRIGGER_SOFTWARE or
 * PHARNOX_FLAG_TRIGGER_EXTERNAL set) reads 0 while its frames come. */
#define PHARNOX_OPTION_TRIGGER_CREDIT        0x45u
/** Read only: finished images waiting to be pulled. */
#define PHARNOX_OPTION_BACK_BUFFERS_IN_USE   0x46u
/** Read only: times the library's frame queue had no free buffer for an arriving frame. */
#define PHARNOX_OPTION_FRONT_OVERFLOW        0x84u
/** Read only: times a finished image found no free place to wait for a pull. */
#define PHARNOX_OPTION_BACK_OVERFLOW         0x85u
/** Switch: raw samples of 9 to 15 bits are shifted to the top of their 16 bits (default: global
 * setting ZeroPadding). */
#define PHARNOX_OPTION_ZERO_PADDING          0x78u
/** Plus an event type, on cameras with PHARNOX_FLAG_EVENT_HARDWARE: type 0 switches the event
 * thread (stopped only); types PHARNOX_EVENT_EXPO_START to PHARNOX_EVENT_TRIGGER_IN and 0xF001
 * switch that device event on or off. */
#define PHARNOX_OPTION_EVENT_HARDWARE        0x04000000u

/* Output format and geometry */
/** 0 8-bit samples (default); 1 the deepest the sensor offers at this resolution (10 to 16
 * bits). Reads 1 while the samples are deeper than 8 bits. E_NOTIMPL on 8-bit sensors;
 * restarts. */
#define PHARNOX_OPTION_BITDEPTH              0x06u
/** Output format: 0 24-bit colour (default), 1 48-bit colour, 2 32-bit colour, 3 8-bit grey, 4
 * 16-bit grey, 5 64-bit colour (16-bit samples: 1, 4, 5, on sensors deeper than 8 bits; grey:
 * 3, 4, on mono cameras). Colour pixels come blue first (PHARNOX_OPTION_BYTEORDER). Stopped
 * only. */
#define PHARNOX_OPTION_RGB                   0x0Cu
/** Software binning: factor 1 to 8 in the low 4 bits, method above it: 0x00 sum clamped to full
 * scale, 0x80 average, 0x40 sum without clamp (raw output only). 1 none (default). Restarts.
 * It bins the live images, raw or processed, and the stills taken from them: every still at the
 * live resolution, a raw one from Pharnox_SnapR() too. A still at another still resolution is
 * not binned. A binned side is the side / factor, rounded down to an even number. */
#define PHARNOX_OPTION_BINNING               0x17u
/** Rotation in degrees: 0, 90, 180, 270; restarts when width and height swap. It turns
 * processed images, live and still; raw images (raw output, and the stills of Pharnox_SnapR())
 * keep the sensor's width and height. */
#define PHARNOX_OPTION_ROTATE                0x18u
/** The sensor's pixel format, 0 to 19 (Pharnox_get_PixelFormatName(),
 * Pharnox_get_PixelFormatSupport()); restarts. */
#define PHARNOX_OPTION_PIXEL_FORMAT          0x1Au
/** Switch: 1 (default) images top row first; 0 last row first (bottom-up, as a bitmap). Stopped
 * only. */
#define PHARNOX_OPTION_UPSIDE_DOWN           0x23u
/** Colour channel order of pulled and pushed images: 1 (default) blue, green, red; 0 red, green,
 * blue. Restarts. */
#define PHARNOX_OPTION_BYTEORDER             0x2Au
/** The camera's bit range, 0 to 8. */
#define PHARNOX_OPTION_BITRANGE              0x7Au

/* Trigger, timing and sequencer */
/** 0 video (free run, default), 1 software (Pharnox_Trigger()), 2 external
 * (PHARNOX_FLAG_TRIGGER_EXTERNAL), 3 mixed (external and software, on cameras with I/O lines),
 * 4 a fourth mode (PHARNOX_FLAG_SELF_TRIGGER). Restarts. A camera with neither
 * PHARNOX_FLAG_TRIGGER_SOFTWARE nor PHARNOX_FLAG_TRIGGER_EXTERNAL takes mode 1 too, on every
 * transport (USB, network, GenTL, PCIe): it streams on, and the library passes on only the frames
 * Pharnox_Trigger() asks for; 2 and 3 answer E_NOTIMPL there. */
#define PHARNOX_OPTION_TRIGGER               0x0Bu
/** Cameras with PHARNOX_FLAG_PRECISE_FRAMERATE: the frame rate the camera holds, between
 * PHARNOX_OPTION_MIN_PRECISE_FRAMERATE and PHARNOX_OPTION_MAX_PRECISE_FRAMERATE, in the
 * camera's units. */
#define PHARNOX_OPTION_PRECISE_FRAMERATE     0x2Du
/** Cameras with PHARNOX_FLAG_PRECISE_FRAMERATE: share of the link's bandwidth in percent, 1 to
 * 100. */
#define PHARNOX_OPTION_BANDWIDTH             0x2Eu
/** Read only, while capturing: the highest precise frame rate. */
#define PHARNOX_OPTION_MAX_PRECISE_FRAMERATE 0x2Cu
/** Read only, while capturing: the lowest precise frame rate. */
#define PHARNOX_OPTION_MIN_PRECISE_FRAMERATE 0x32u
/** Delay before the exposure starts, in the camera's units. */
#define PHARNOX_OPTION_EXPOSURE_PRE_DELAY    0x4Eu
/** Delay after the exposure ends, in the camera's units. */
#define PHARNOX_OPTION_EXPOSURE_POST_DELAY   0x4Fu
/** Delay before a line, in the camera's units. */
#define PHARNOX_OPTION_LINE_PRE_DELAY        0x52u
/** Delay after a line, in the camera's units. */
#define PHARNOX_OPTION_LINE_POST_DELAY       0x53u
/** Switch: automatic exposure also in trigger mode. */
#define PHARNOX_OPTION_AUTOEXPO_TRIGGER      0x51u
/** The camera's trigger cancel mode. */
#define PHARNOX_OPTION_TRIGGER_CANCEL_MODE   0x75u
/** The camera's sequence time-stamp mode. */
#define PHARNOX_OPTION_MODE_SEQ_TIMESTAMP    0x7Bu
/** Number of timed triggers (0 and above); reads the length of the list. */
#define PHARNOX_OPTION_TIMED_TRIGGER_NUM     0x7Cu
/** Plus an index: low 32 bits of that timed trigger's 64-bit entry (a write clears the high 32
 * bits). */
#define PHARNOX_OPTION_TIMED_TRIGGER_LOW     0x20000000u
/** Plus an index: high 32 bits of that timed trigger's 64-bit entry. */
#define PHARNOX_OPTION_TIMED_TRIGGER_HIGH    0x40000000u
/** Write only: resets the camera's sequence time stamp. */
#define PHARNOX_OPTION_RESET_SEQ_TIMESTAMP   0x74u
/** Line length of a line-scan camera; written only while capturing (stopped: E_UNEXPECTED). */
#define PHARNOX_OPTION_LINE_LENGTH           0x87u
/** Scan direction of a line-scan camera. */
#define PHARNOX_OPTION_SCAN_DIRECTION        0x88u
/** Read only: line time of a line-scan camera. */
#define PHARNOX_OPTION_LINE_TIME             0x77u
/** Switch: the exposure sequencer. */
#define PHARNOX_OPTION_SEQUENCER_ONOFF       0x33u
/** Steps of the exposure sequencer, 1 to 255. */
#define PHARNOX_OPTION_SEQUENCER_NUMBER      0x34u
/** Plus a step 0 to 255: that step's exposure time in microseconds (step 0 is the exposure time
 * itself). */
#define PHARNOX_OPTION_SEQUENCER_EXPOTIME    0x01000000u
/** Plus a step 0 to 255: that step's gain in percent (step 0 is the gain itself). */
#define PHARNOX_OPTION_SEQUENCER_EXPOGAIN    0x02000000u

/* Image processing and corrections */
/** Switch: the linear tone table of Pharnox_put_Linear(). */
#define PHARNOX_OPTION_LINEAR                0x09u
/** Tone curve: 0 none, 1 or 2 the model's two curves; E_NOTIMPL on models without one. */
#define PHARNOX_OPTION_CURVE                 0x0Au
/** Switch: the colour correction matrix (colour cameras; default on). */
#define PHARNOX_OPTION_COLORMATRIX           0x0Du
/** Switch: the camera's fixed white-balance gains (colour cameras; default on). */
#define PHARNOX_OPTION_WBGAIN                0x0Eu
/** Demosaic method of live and still images: 0 bilinear, 1 VNG, 2 gradient, 3 AHD, 4 the imaging
 * kit's colour-filter conversion (bilinear without it). Reads E_INVALIDARG while the two
 * differ. */
#define PHARNOX_OPTION_DEMOSAIC              0x12u
/** Demosaic method of live images, as PHARNOX_OPTION_DEMOSAIC. */
#define PHARNOX_OPTION_DEMOSAIC_VIDEO        0x13u
/** Demosaic method of still images, as PHARNOX_OPTION_DEMOSAIC. */
#define PHARNOX_OPTION_DEMOSAIC_STILL        0x14u
/** Black level in sample units of the current pixel format (PHARNOX_FLAG_BLACKLEVEL). */
#define PHARNOX_OPTION_BLACKLEVEL            0x15u
/** Black level in the sensor's own units (PHARNOX_FLAG_BLACKLEVEL). */
#define PHARNOX_OPTION_BLACKLEVEL_DEVICE     0x80000015u
/** Unsharp mask: strength 0 to 500 in bits 0-15, radius 1 to 10 in bits 16-23, threshold 0 to
 * 255 in bits 24-31; strength 0 off. */
#define PHARNOX_OPTION_SHARPENING            0x1Eu
/** The camera's test pattern; 0 none. */
#define PHARNOX_OPTION_TESTPATTERN           0x28u
/** The camera's noise reduction, 0 (off) to 100. */
#define PHARNOX_OPTION_DENOISE               0x35u
/** Switch: correction of the camera's known defect pixels. */
#define PHARNOX_OPTION_DEFECT_PIXEL          0x40u
/** Correction of defect pixels found in each frame: thresholds T1 (high 16 bits) and T2 (low 16
 * bits). */
#define PHARNOX_OPTION_DYNAMIC_DEFECT        0x56u
/** Pseudo-colour gradient: colour of black, 0x00BBGGRR (red in the low byte). */
#define PHARNOX_OPTION_PSEUDO_COLOR_START    0x63u
/** Pseudo-colour gradient: colour of white, 0x00BBGGRR. */
#define PHARNOX_OPTION_PSEUDO_COLOR_END      0x64u
/** Pseudo colour on colour output: 0 off, -1 the gradient from start to end colour, 1 to 26 a
 * built-in colour map. */
#define PHARNOX_OPTION_PSEUDO_COLOR_ENABLE   0x65u
/** Continuous automatic white balance (colour cameras): 0 off, above 0 milliseconds between
 * balances, below 0 every -n frames. */
#define PHARNOX_OPTION_AWB_CONTINUOUS        0x6Cu
/** Switch: the model's zero offset is subtracted from raw samples. */
#define PHARNOX_OPTION_ZERO_OFFSET           0x70u
/** Switch: the camera adjusts its black level by itself. */
#define PHARNOX_OPTION_BLACKLEVEL_AUTO       0x89u
/** Flat-field correction: write 1 on (E_UNEXPECTED without a calibration), 0 off, -1 forget the
 * calibration, 0xFF000000 + n average n frames (1 to 255) in the next calibration; the low byte
 * reads 0 no calibration, 1 on, 2 calibrated but off. */
#define PHARNOX_OPTION_FFC_STATUS            0x1Bu
/** Dark-field correction, as PHARNOX_OPTION_FFC_STATUS. */
#define PHARNOX_OPTION_DFC_STATUS            0x1Du
/** Fixed-pattern-noise correction, as PHARNOX_OPTION_FFC_STATUS. */
#define PHARNOX_OPTION_FPNC_STATUS           0x67u
/** Write only: fixed-pattern-noise correction in the camera. */
#define PHARNOX_OPTION_FPNC_HW               0x1003u
/** Write only, switch: defect-pixel correction in the camera. */
#define PHARNOX_OPTION_DEFECT_HW             0x1005u
/** Write only, switch: defect-pixel correction in the library. */
#define PHARNOX_OPTION_DEFECT_SW             0x1006u

/* Automatic exposure */
/** What automatic exposure changes: 0 exposure time only, 1 time first, 2 gain only, 3 gain
 * first; only 0 on cameras without gain. */
#define PHARNOX_OPTION_AUTOEXP_POLICY        0x10u
/** Brightness tolerance around the target while automatic exposure adjusts, 2 to 15. */
#define PHARNOX_OPTION_AUTOEXP_THRESHOLD     0x29u
/** Brightness measure: 1 to 99 the mean of that percentage of the brightest pixels; 0 or 100 the
 * mean of all. */
#define PHARNOX_OPTION_AUTOEXPOSURE_PERCENT  0x4Au
/** Damping of exposure-time steps, 0 to 1000 per mille. */
#define PHARNOX_OPTION_AUTOEXP_EXPOTIME_DAMP 0x60u
/** Damping of gain steps, 0 to 1000 per mille. */
#define PHARNOX_OPTION_AUTOEXP_GAIN_DAMP     0x61u
/** Reaction to over-exposure, 0 to 1000. */
#define PHARNOX_OPTION_OVEREXP_POLICY        0x68u
/** Brightness tolerance once continuous automatic exposure has settled, 2 to 64. */
#define PHARNOX_OPTION_AUTOEXP_THLD_TRIGGER  0x7Du

/* Sensor modes */
/** Conversion gain (PHARNOX_FLAG_CONVERSION_GAIN): 0 low, 1 high, 2 HDR
 * (PHARNOX_FLAG_CONVERSION_GAIN_HDR). */
#define PHARNOX_OPTION_CG                    0x19u
/** Switch: low-noise mode (PHARNOX_FLAG_LOW_NOISE). */
#define PHARNOX_OPTION_LOW_NOISE             0x38u
/** Switch: global reset release. */
#define PHARNOX_OPTION_GLOBAL_RESET          0x3Au
/** Anti-shutter mode, one byte. */
#define PHARNOX_OPTION_ANTI_SHUTTER          0x4Bu
/** Switch: high full-well mode (PHARNOX_FLAG_HIGH_FULLWELL). */
#define PHARNOX_OPTION_HIGH_FULLWELL         0x55u
/** HDR line: k (high 16 bits) and b (low 16 bits). */
#define PHARNOX_OPTION_HDR_KB                0x57u
/** HDR switch-over threshold. */
#define PHARNOX_OPTION_HDR_THRESHOLD         0x58u
/** Write only, network cameras: the two HDR gains (high and low 16 bits). */
#define PHARNOX_OPTION_HDR_GAIN              0x1004u
/** Sensor overclock, 0 to PHARNOX_OPTION_OVERCLOCK_MAX. */
#define PHARNOX_OPTION_OVERCLOCK             0x5Du
/** Read only: the highest overclock. */
#define PHARNOX_OPTION_OVERCLOCK_MAX         0x5Cu
/** Write only, network cameras: resets the sensor. */
#define PHARNOX_OPTION_RESET_SENSOR          0x5Eu
/** Switch: low power consumption. */
#define PHARNOX_OPTION_LOW_POWERCONSUMPTION  0x66u
/** Read-out mode, 0 or 1. */
#define PHARNOX_OPTION_READOUT               0x69u
/** Correlated double sampling mode, 0 to PHARNOX_OPTION_CDS_MAX; -1 the model's default. */
#define PHARNOX_OPTION_CDS                   0x6Eu
/** Read only: the highest CDS mode. */
#define PHARNOX_OPTION_CDS_MAX               0x8Du
/** Low-power exposure time, on models with a low-power mode. */
#define PHARNOX_OPTION_LOW_POWER_EXPOTIME    0x6Fu
/** Mechanical shutter. */
#define PHARNOX_OPTION_MECHANICAL_SHUTTER    0x76u
/** The sensor's data-lane setting, one of the camera's lane values. */
#define PHARNOX_OPTION_LANE                  0x7Eu
/** Sensor voltage bias, within PHARNOX_OPTION_VOLTAGE_BIAS_RANGE. */
#define PHARNOX_OPTION_VOLTAGE_BIAS          0x7Fu
/** Read only: lowest (low 16 bits) and highest (high 16 bits) voltage bias. */
#define PHARNOX_OPTION_VOLTAGE_BIAS_RANGE    0x80u
/** Anti-blooming level, 0 to PHARNOX_OPTION_ANTI_BLOOMING_MAX. */
#define PHARNOX_OPTION_ANTI_BLOOMING         0x8Bu
/** Read only: the highest anti-blooming level. */
#define PHARNOX_OPTION_ANTI_BLOOMING_MAX     0x8Cu
/** Digital gain; no camera reached by this library has it (E_NOTIMPL). */
#define PHARNOX_OPTION_DIGITAL_GAIN          0x1001u

/* Cooling, heating and lights */
/** Fan level, 0 (off) to the model's maximum (Pharnox_get_FanMaxSpeed()); PHARNOX_FLAG_FAN. */
#define PHARNOX_OPTION_FAN                   0x07u
/** Switch: the cooler (PHARNOX_FLAG_TEC; reads 1 only on PHARNOX_FLAG_TEC_ONOFF models). */
#define PHARNOX_OPTION_TEC                   0x08u
/** Cooler target in 0.1 degC, within PHARNOX_OPTION_TEC_TARGET_RANGE. */
#define PHARNOX_OPTION_TECTARGET             0x0Fu
/** Cooler voltage limit, within PHARNOX_OPTION_TEC_VOLTAGE_RANGE. */
#define PHARNOX_OPTION_TEC_VOLTAGE_MAX       0x21u
/** Read only: the cooler voltage now. */
#define PHARNOX_OPTION_TEC_VOLTAGE           0x20u
/** Read only: lowest (low 16 bits) and highest (high 16 bits) cooler voltage limit. */
#define PHARNOX_OPTION_TEC_VOLTAGE_RANGE     0x54u
/** Read only: lowest (low 16 bits) and highest (high 16 bits) cooler target in 0.1 degC, each a
 * signed 16-bit number. */
#define PHARNOX_OPTION_TEC_TARGET_RANGE      0x6Du
/** Heater level, 0 to PHARNOX_OPTION_HEAT_MAX (PHARNOX_FLAG_HEATER). */
#define PHARNOX_OPTION_HEAT                  0x37u
/** Read only: the highest heater level. */
#define PHARNOX_OPTION_HEAT_MAX              0x36u
/** Light-source level, 0 to PHARNOX_OPTION_LIGHTSOURCE_MAX (PHARNOX_FLAG_LIGHT_SOURCE). */
#define PHARNOX_OPTION_LIGHTSOURCE           0x43u
/** Read only: the highest light-source level. */
#define PHARNOX_OPTION_LIGHTSOURCE_MAX       0x42u
/** Switch: the camera's tail light. */
#define PHARNOX_OPTION_TAILLIGHT             0x6Au
/** Read only: the camera's power reading. */
#define PHARNOX_OPTION_POWER                 0x39u
/** Read only: humidity and temperature in the sensor chamber. */
#define PHARNOX_OPTION_CHAMBER_HT            0x4Cu
/** Read only: humidity and temperature around the camera. */
#define PHARNOX_OPTION_ENVIRONMENT_HT        0x4Du

/* Device, settings and network transport */
/** The camera's frame memory (PHARNOX_FLAG_DDR): -1, 0 (default) or 1, 1 in real-time mode
 * (newer frames replace waiting ones). A stopped camera keeps it for the next start and answers
 * S_FALSE. */
#define PHARNOX_OPTION_DDR_DEPTH             0x1Cu
/** Write only, value 0: restores the factory settings. */
#define PHARNOX_OPTION_FACTORY               0x1Fu
/** Write only: resets the camera. */
#define PHARNOX_OPTION_DEVICE_RESET          0x22u
/** Write only, in a trigger mode: sends the camera's reload pulse. */
#define PHARNOX_OPTION_RELOAD                0x2Fu
/** Saving the settings to the camera's settings store: -1 saves now; 1 saves at every stop
 * (default), 0 does not. */
#define PHARNOX_OPTION_DUMP_CFG              0x3Fu
/** Heartbeat period in milliseconds, 100 to 10000; 0 off (PHARNOX_FLAG_EVENT_HARDWARE). */
#define PHARNOX_OPTION_HEARTBEAT             0x44u
/** Network cameras: keep-alive time-out, 0 automatic (long only under a debugger; default), 1
 * normal, 2 long. */
#define PHARNOX_OPTION_GIGE_TIMEOUT          0x5Au
/** Network cameras: command time-out in milliseconds, 3 to 75. */
#define PHARNOX_OPTION_GVCP_TIMEOUT          0x71u
/** Network cameras: command attempts, 2 to 8. */
#define PHARNOX_OPTION_GVCP_RETRY            0x72u
/** Network cameras: how long a frame waits for missing packets, 0 to 100 percent. */
#define PHARNOX_OPTION_GVSP_WAIT_PERCENT     0x73u
/** Network cameras: simulated loss of stream packets, 0 to 10000 in ten-thousandths; with a null
 * handle the process-wide default. */
#define PHARNOX_OPTION_GVSP_LOST             0x1007u
/** Network cameras: simulated loss of command replies, 0 to 10000 in ten-thousandths; with a
 * null handle the process-wide default. */
#define PHARNOX_OPTION_GVCP_LOST             0x1008u
/** Write only, network cameras: the first vendor switch, on or off. */
#define PHARNOX_OPTION_VENDOR_SWITCH1        0x100Du
/** Write only, network cameras: the second vendor switch, on or off. */
#define PHARNOX_OPTION_VENDOR_SWITCH2        0x100Eu
/** A write saves the settings into the camera's user set of that number; a read, while stopped,
 * loads the user set whose number the value holds. */
#define PHARNOX_OPTION_USER_SET              0x8Au
/** The camera's own image processor (PHARNOX_FLAG_ISP): 1 on, -1 off, 0 on except for raw
 * output; stopped only. Same as DllIspEnable(). */
#define PHARNOX_OPTION_ISP                   0x5Fu
/** Read only: the result of opening the device (E_UNEXPECTED until it was opened). */
#define PHARNOX_OPTION_OPEN_STATUS           0x3Bu
/** Read only: the size of the camera's EEPROM in bytes, answered as the result itself (nothing
 * is written). */
#define PHARNOX_OPTION_EEPROM_SIZE           0x5Bu
/** Read only: the camera's uptime. */
#define PHARNOX_OPTION_UPTIME                0x79u
/** Read only, USB cameras: frames read from the device. */
#define PHARNOX_OPTION_USB_FRAME_COUNTER     0x47u
/** Read only: a value of the image pipeline whose meaning is not settled (E_NOTIMPL). */
#define PHARNOX_OPTION_PIPELINE_VALUE        0x50u
/** Read only: a transport reading; no camera reached by this library has it. */
#define PHARNOX_OPTION_READING_129           0x81u
/** Read only: a transport reading; no camera reached by this library has it. */
#define PHARNOX_OPTION_READING_130           0x82u
/** Read only: a transport reading; no camera reached by this library has it. */
#define PHARNOX_OPTION_READING_131           0x83u
/** Read only: a reading of network cameras. */
#define PHARNOX_OPTION_READING_134           0x86u

/* Lens, focus, motors and accessories */
/** Focus motor position (PHARNOX_FLAG_FOCUS_MOTOR); no camera reached by this library has it
 * (E_NOTIMPL). */
#define PHARNOX_OPTION_FOCUSPOS              0x24u
/** Auto-focus mode (PHARNOX_FLAG_AUTOFOCUS_LENS), as PharnoxAFState.mode; reaches the lens only
 * while capturing. */
#define PHARNOX_OPTION_AFMODE                0x25u
/** Read only: the auto-focus state, as PharnoxAFState.state. */
#define PHARNOX_OPTION_AF_STATE              0x27u
/** Write only: reports a lens state to the auto-focus controller. */
#define PHARNOX_OPTION_LENSSTATE             0x6Bu
/** Number of motors, 1 to 20. */
#define PHARNOX_OPTION_MOTOR_NUMBER          0x62u
/** Plus a motor index 0 to 20: that motor's position, 1 to 702. */
#define PHARNOX_OPTION_MOTOR_POS             0x10000000u
/** Filter wheels (PHARNOX_FLAG_FILTERWHEEL): number of slots. */
#define PHARNOX_OPTION_FILTERWHEEL_SLOT      0x48u
/** Filter wheels: moves to slot 0 to slots - 1; reads -1 while the wheel turns. */
#define PHARNOX_OPTION_FILTERWHEEL_POSITION  0x49u

/* Process-wide settings: with a null handle (the network loss rates above also apply) */
/** Null handle only: lowest cooler target in 0.1 degC (below -2730: the model's own). */
#define PHARNOX_OPTION_MIN_TEC_TARGET        0x1009u
/** Null handle only: highest cooler target in 0.1 degC (below -2730: the model's own). */
#define PHARNOX_OPTION_MAX_TEC_TARGET        0x100Au
/** Null handle only, write only: switch for Wi-Fi cameras. */
#define PHARNOX_OPTION_SUPPORT_WIFI          0x100Bu
/** Null handle only: the upper limit of Pharnox_put_Gamma(), 180 to 400. */
#define PHARNOX_OPTION_MAX_GAMMA             0x100Cu
/** Null handle only: switch: the fan runs with the cooler. */
#define PHARNOX_OPTION_TEC_FAN               0x100Fu

/** @} */


/** Sets or reads numbered option `option` (PHARNOX_OPTION_*, see @ref options for the values and
 * what each answers). With a null handle they set or read the process-wide settings
 * PHARNOX_OPTION_GVSP_LOST, PHARNOX_OPTION_GVCP_LOST and PHARNOX_OPTION_MIN_TEC_TARGET to
 * PHARNOX_OPTION_TEC_FAN. A set on a camera made from a callback answers 0x800700AA (busy)
 * when Pharnox_Pause() would; one that restarts capture also when a capture thread of the
 * camera is inside a callback, or enters one, before the restart has stopped them all
 * (nothing changes then). Options that restart capture answer RPC_E_WRONG_THREAD from a
 * callback on one of the camera's own threads; there the others take effect. */
/**@{*/
PHARNOX_API HRESULT PHARNOX_CALL Pharnox_put_Option(HPharnox h, uint32_t option, int32_t value);
PHARNOX_API HRESULT PHARNOX_CALL Pharnox_get_Option(HPharnox h, uint32_t option, int32_t* value);
/**@}*/
/** Switches the camera's own image processor on (1) or off (0). */
PHARNOX_API HRESULT PHARNOX_CALL DllIspEnable(HPharnox h, int32_t value);
/** General-purpose I/O: on `line` does `type` (a set or get of a line property) with `value`; a
 * get writes `out`. */
PHARNOX_API HRESULT PHARNOX_CALL Pharnox_IoControl(HPharnox h, uint32_t line, uint32_t type, int32_t value, int32_t* out);
/** Reads or writes `length` bytes (at least 1) of the camera's EEPROM at `address`: on USB
 * cameras address 0 is the first byte above the 192 bytes the camera keeps for itself; a
 * negative address is a raw device address with bit 31 cleared. E_POINTER for a null buffer. */
/**@{*/
PHARNOX_API HRESULT PHARNOX_CALL Pharnox_read_EEPROM(HPharnox h, int32_t address, uint8_t* buffer, uint32_t length);
PHARNOX_API HRESULT PHARNOX_CALL Pharnox_write_EEPROM(HPharnox h, int32_t address, const uint8_t* data, uint32_t length);
/**@}*/
/** Reads or writes the camera's 120-byte user window of its EEPROM (addresses 0 to 119; on USB
 * cameras the range must lie inside it). */
/**@{*/
PHARNOX_API HRESULT PHARNOX_CALL DllRdEEPROM(HPharnox h, uint32_t address, uint8_t* buffer, uint32_t length);
PHARNOX_API HRESULT PHARNOX_CALL DllWrEEPROM(HPharnox h, uint32_t address, const uint8_t* data, uint32_t length);
/**@}*/
/** Reads, writes or erases the camera's flash memory: `action` names the operation (top byte
 * 0x00 or 0x02; DllRwcFlash() passes any), `address` and `length` in bytes. */
/**@{*/
PHARNOX_API HRESULT PHARNOX_CALL Pharnox_rwc_Flash(HPharnox h, uint32_t action, uint32_t address, uint32_t length, void* buffer);
PHARNOX_API HRESULT PHARNOX_CALL DllRwcFlash(HPharnox h, uint32_t action, uint32_t address, uint32_t length, void* buffer);
/**@}*/
/** Reads or writes `length` bytes on the camera's data pipe `pipe`. */
/**@{*/
PHARNOX_API HRESULT PHARNOX_CALL Pharnox_read_Pipe(HPharnox h, uint32_t pipe, void* buffer, uint32_t length);
PHARNOX_API HRESULT PHARNOX_CALL Pharnox_write_Pipe(HPharnox h, uint32_t pipe, const void* data, uint32_t length);
/**@}*/
/** Feeds the camera's data pipe `pipe` (keeps a streaming read going). */
PHARNOX_API HRESULT PHARNOX_CALL Pharnox_feed_Pipe(HPharnox h, uint32_t pipe);
/** Reads or writes up to `length` bytes (at most 65535) on the camera's serial port; E_NOTIMPL
 * for a camera without one. */
/**@{*/
PHARNOX_API HRESULT PHARNOX_CALL Pharnox_read_UART(HPharnox h, uint8_t* buffer, uint32_t length);
PHARNOX_API HRESULT PHARNOX_CALL Pharnox_write_UART(HPharnox h, const uint8_t* data, uint32_t length);
/**@}*/
/** A raw vendor control request (`direction` 0 out, non-zero in) with up to `length` bytes of
 * `data`; `scramble` non-zero keys `value` and `index` as the device expects (pass them plain);
 * `transferred` (may be NULL) receives the bytes moved. E_NOTIMPL for a camera without USB. */
PHARNOX_API HRESULT PHARNOX_CALL DllVenReq(HPharnox h, uint8_t scramble, uint8_t request, uint8_t direction, uint16_t index, uint16_t value, void* data, uint32_t length, uint32_t* transferred);
/** Enables (`on` 1) or disables hardware event `id` of the camera, with its argument. */
PHARNOX_API HRESULT PHARNOX_CALL DllSetHwEvent(HPharnox h, uint16_t id, uint8_t on, uint32_t argument);
/** Clears the camera's defect-pixel table. */
PHARNOX_API HRESULT PHARNOX_CALL DllResetDefect(HPharnox h);
/** Writes the camera's configuration (settings and presets) to a file. */
PHARNOX_API HRESULT PHARNOX_CALL Pharnox_export_Cfg(HPharnox h, const char* path);

/* ---- Information, lens, auto focus and guide port ---------------------------- */

/** The serial number as text (up to 31 characters and the terminator). */
PHARNOX_API HRESULT PHARNOX_CALL Pharnox_get_SerialNumber(HPharnox h, char sn[32]);
/** The firmware version text. */
PHARNOX_API HRESULT PHARNOX_CALL Pharnox_get_FwVersion(HPharnox h, char version[16]);
/** The hardware version text. */
PHARNOX_API HRESULT PHARNOX_CALL Pharnox_get_HwVersion(HPharnox h, char version[16]);
/** The production date as text ("yyyymmdd"). */
PHARNOX_API HRESULT PHARNOX_CALL Pharnox_get_ProductionDate(HPharnox h, char date[10]);
/** The FPGA version text. */
PHARNOX_API HRESULT PHARNOX_CALL Pharnox_get_FpgaVersion(HPharnox h, char version[16]);
/** The device revision number. */
PHARNOX_API HRESULT PHARNOX_CALL Pharnox_get_Revision(HPharnox h, uint16_t* revision);
/** The model record of an open camera (lives as long as the process); null for a null handle. */
PHARNOX_API const PharnoxModelV2* PHARNOX_CALL Pharnox_query_Model(HPharnox h);
/** The name the camera stores for itself (up to 63 characters). */
/**@{*/
PHARNOX_API HRESULT PHARNOX_CALL Pharnox_query_Name(HPharnox h, char name[64]);
PHARNOX_API HRESULT PHARNOX_CALL Pharnox_set_Name(HPharnox h, const char* name);
/**@}*/
/** The focus-motor record of cameras with PHARNOX_FLAG_FOCUS_MOTOR. */
PHARNOX_API HRESULT PHARNOX_CALL Pharnox_get_FocusMotor(HPharnox h, PharnoxFocusMotor* info);
/** The description of an attached auto-focus lens. */
PHARNOX_API HRESULT PHARNOX_CALL Pharnox_get_LensInfo(HPharnox h, PharnoxLensInfo* info);
/** The state of the auto-focus lens. */
PHARNOX_API HRESULT PHARNOX_CALL Pharnox_get_AFState(HPharnox h, PharnoxAFState* state);
/** Sets the auto-focus mode, with its near and far limits (lens positions). */
PHARNOX_API HRESULT PHARNOX_CALL Pharnox_put_AFMode(HPharnox h, uint32_t mode, uint8_t flag, uint16_t nearPos, uint16_t farPos);
/** The rectangle (in pixels) auto focus measures. */
/**@{*/
PHARNOX_API HRESULT PHARNOX_CALL Pharnox_put_AFRoi(HPharnox h, uint32_t x, uint32_t y, uint32_t width, uint32_t height);
PHARNOX_API HRESULT PHARNOX_CALL Pharnox_get_AFRoi(HPharnox h, uint32_t* x, uint32_t* y, uint32_t* width, uint32_t* height);
/**@}*/
/** Sets the lens aperture. */
PHARNOX_API HRESULT PHARNOX_CALL Pharnox_put_AFAperture(HPharnox h, int32_t aperture);
/** Moves the focus motor to `position`. */
PHARNOX_API HRESULT PHARNOX_CALL Pharnox_put_AFFMPos(HPharnox h, int32_t position);
/** Controls a motorised zoom, focus and aperture lens: `action` names the operation, with
 * `value` and `data`. */
PHARNOX_API HRESULT PHARNOX_CALL Pharnox_ZRF(HPharnox h, int32_t action, int32_t value, void* data);
/** One command on the camera's ST4 guide port: `direction` 0 to 4, for `duration`; E_NOTIMPL
 * for a camera without one. */
/**@{*/
PHARNOX_API HRESULT PHARNOX_CALL Pharnox_ST4PlusGuide(HPharnox h, uint32_t direction, uint32_t duration);
PHARNOX_API HRESULT PHARNOX_CALL HandleST4PlusGuide(HPharnox h, uint32_t direction, uint32_t duration);
/**@}*/
/** Whether a guide pulse is running (non-zero while it runs); E_NOTIMPL for a camera without a
 * guide port. */
/**@{*/
PHARNOX_API HRESULT PHARNOX_CALL Pharnox_ST4PlusGuideState(HPharnox h);
PHARNOX_API HRESULT PHARNOX_CALL HandleST4PlusGuideState(HPharnox h);
/**@}*/


/* ---- Version-1 device record -------------------------------------------- */

typedef struct PharnoxDeviceV1 {
    char displayname[64];
    char id[64];
    const PharnoxModelV1* model;
} PharnoxDeviceV1;


/* ---- Enumeration ------------------------------------------------------------- */

/** Same as Pharnox_EnumV2(): return the number of devices. */
/**@{*/
PHARNOX_API unsigned PHARNOX_CALL DllEnumV2(PharnoxDeviceV2* arr);
PHARNOX_API unsigned PHARNOX_CALL DllEnumCamera(PharnoxDeviceV2* arr);
PHARNOX_API unsigned PHARNOX_CALL Pharnox_EnumWithName(PharnoxDeviceV2* arr);
/**@}*/
/** As Pharnox_EnumV2() with version-1 records (model flags cut to 32 bits); returns the number
 * of devices. */
PHARNOX_API unsigned PHARNOX_CALL Pharnox_Enum(PharnoxDeviceV1* arr);
/** Reads the vendor and product id out of a USB device id; returns 1 when it found both, 0
 * otherwise (a yes/no answer). */
PHARNOX_API int32_t PHARNOX_CALL DllParseToPidVid(const char* path, uint16_t* vid, uint16_t* pid);

/* ---- Devices by id and transports -------------------------------------------- */

/** Re-plugs the USB device with this id: its device node is disabled and enabled again, then the
 * camera is opened once and asked to reset. Blocks for about 3 s per node. Returns the number of
 * device nodes re-plugged (a count), or, when none was, the first node's failure: E_POINTER when
 * the camera did not open again, E_ACCESSDENIED without the right to switch the node (on Linux
 * the device's sysfs "authorized" attribute: root or a udev rule), E_NOTIMPL for a network id. A
 * device path names one device; a legacy id ("<index>-<product id>") every matching device. */
/**@{*/
PHARNOX_API HRESULT PHARNOX_CALL Pharnox_Replug(const char* camId);
PHARNOX_API HRESULT PHARNOX_CALL DllReplug(const char* camId);
/**@}*/
/** Enables (`enable` not 0) or disables (0) the USB device node of the device with this id.
 * Returns the number of device nodes changed (a count) or, when none was, the first node's
 * failure. */
PHARNOX_API HRESULT PHARNOX_CALL Pharnox_Enable(const char* camId, int32_t enable);
/** Whether the device with this id is held open by a camera object of this process: S_OK (0)
 * free, 0x800700AA held, else a failure. */
PHARNOX_API HRESULT PHARNOX_CALL DllIsBusy(const char* camId);
/** Diagnostic: describes the device nodes above the USB device with this id, its parent first,
 * up to the platform's root node, one line each ("name[provider;version;date;manufacturer;
 * hardware id]"), copied into lines[0], lines[1], ... The array ends with a NULL entry, where
 * the copy stops; each buffer must hold 1162 bytes, the longest line with its NUL. */
PHARNOX_API void PHARNOX_CALL DllDumpStack(const char* camId, char** lines);
/** A name of the application's choosing for the device with this id, kept by the camera (up to
 * 63 characters). `name` of get holds 64 bytes: at most 63 characters and a NUL are written,
 * whatever the transport reports. */
/**@{*/
PHARNOX_API HRESULT PHARNOX_CALL Pharnox_put_Name(const char* camId, const char* name);
PHARNOX_API HRESULT PHARNOX_CALL DllputName(const char* camId, const char* name);
PHARNOX_API HRESULT PHARNOX_CALL Pharnox_get_Name(const char* camId, char* name);
PHARNOX_API HRESULT PHARNOX_CALL DllgetName(const char* camId, char* name);
/**@}*/
/** The serial number of the device with this id, without opening it: `sn` holds 32 bytes, and
 * at most 31 characters and a NUL are written. */
PHARNOX_API HRESULT PHARNOX_CALL Pharnox_query_SerialNumber(const char* camId, char* sn);
/** Writes or reads an identity item (`kind`) of a network camera by its id. */
/**@{*/
PHARNOX_API HRESULT PHARNOX_CALL DllGigeWriteId(const char* camId, const char* kind, int32_t length, const void* data);
PHARNOX_API HRESULT PHARNOX_CALL DllGigeReadId(const char* camId, const char* kind, int32_t length, void* out);
/**@}*/
/** Starts discovery of network cameras; `fn(ctx)` is called on the transport's thread whenever
 * the set of cameras changes (may be null). `options` (V2) tunes the discovery. */
/**@{*/
PHARNOX_API HRESULT PHARNOX_CALL Pharnox_GigeEnableV2(PharnoxHotplugCallback fn, void* ctx, const char* options);
PHARNOX_API HRESULT PHARNOX_CALL Pharnox_GigeEnable(PharnoxHotplugCallback fn, void* ctx);
PHARNOX_API HRESULT PHARNOX_CALL DllGigeEnable(PharnoxHotplugCallback fn, void* ctx);
/**@}*/
/** Starts the PCIe camera transport, with a callback on changes of its device set: S_OK the
 * first time in the process, S_FALSE afterwards (the callback is then not kept). */
/**@{*/
PHARNOX_API HRESULT PHARNOX_CALL Pharnox_PciEnable(PharnoxHotplugCallback fn, void* ctx);
PHARNOX_API HRESULT PHARNOX_CALL DllInitPci(PharnoxHotplugCallback fn, void* ctx);
/**@}*/
/** Starts the GenTL transport with the producer files `producers` (a list ended by NULL or an
 * empty string; NULL: the producers found in the directories of GENICAM_GENTL64_PATH), with a
 * callback on changes of its device set, called on the transport's thread (may be null).
 * S_OK; S_FALSE when already started (the callback is then not installed); E_NOTIMPL when
 * DisableCti is set. With nothing to start the call fails, logged, and the transport stays
 * unstarted (a later call may name a producer): E_INVALIDARG for an empty list; 0x80070002
 * for NULL when no producer is found in GENICAM_GENTL64_PATH; when no file of the list is a
 * producer, the first file's reason: 0x80070002 no such file, 0x800700C1 not a loadable
 * library, 0x8007007F a GenTL function missing. The DllInitCti form is the same call with its
 * arguments in another order. */
/**@{*/
PHARNOX_API HRESULT PHARNOX_CALL Pharnox_CtiEnable(PharnoxHotplugCallback fn, void* ctx, const char** producers);
PHARNOX_API HRESULT PHARNOX_CALL DllInitCti(const char** producers, PharnoxHotplugCallback fn, void* ctx);
/**@}*/

/* ---- Library helpers without a handle ---------------------------------------- */

/** The prefix of the export names, "Pharnox". */
PHARNOX_API const char* PHARNOX_CALL DllPrefix(void);
/** The company and product name, "PharNox". */
/**@{*/
PHARNOX_API const char* PHARNOX_CALL DllCamName(void);
PHARNOX_API const char* PHARNOX_CALL DllCompany(void);
PHARNOX_API const char* PHARNOX_CALL DllMmgrName(void);
/**@}*/
/** Sets the application name that keys the per-camera settings store; null or "" clears it. */
PHARNOX_API void PHARNOX_CALL DllAppName(const char* name);
/** The default automatic-exposure time in microseconds (350000) and gain in percent (500);
 * either output may be null. */
PHARNOX_API HRESULT PHARNOX_CALL DllGetDefAE(int32_t* timeUs, uint16_t* gain);
/** Returns the auto-focus step, 5. */
PHARNOX_API int32_t PHARNOX_CALL DllAfStep(void);
/** The name of pixel format `index` (0 "RAW8" to 19 "RAW10PACK"). */
PHARNOX_API const char* PHARNOX_CALL Pharnox_get_PixelFormatName(int32_t index);
/** The name of lens `id` in the lens table, or null. */
PHARNOX_API const char* PHARNOX_CALL DllLensName(int32_t id);
/** Converts a caller's raw image (FourCC "RGGB", "BGGR", "GRBG", "GBRG", "MONO", "YUY2") of
 * `bits` per sample into colour pixels of `pixelBits` bits (24, 32, 48 or 64; Pharnox_deBayer():
 * 24) in blue, green, red order, rows in the input's order. No camera needed. The input has no
 * row padding: one byte a sample up to 8 `bits`, one 16-bit word above. A mosaic's FourCC
 * names its top-left 2 x 2 cell column by column, as Pharnox_get_RawFormat() reports it ("GRBG":
 * G, B in the first row, R, G in the second), so that FourCC can be passed on unchanged. */
/**@{*/
PHARNOX_API void PHARNOX_CALL Pharnox_deBayerV2(uint32_t fourcc, int32_t width, int32_t height, const void* input, void* output, uint8_t bits, uint8_t pixelBits);
PHARNOX_API void PHARNOX_CALL Pharnox_deBayer(uint32_t fourcc, int32_t width, int32_t height, const void* input, void* output, uint8_t bits);
/**@}*/
/** The focus measure of an image (larger is sharper): over the central fifth, or (V2) over the
 * rectangle at (`x`, `y`) of `w` x `h` pixels. */
/**@{*/
PHARNOX_API double PHARNOX_CALL Pharnox_calc_ClarityFactor(const void* data, int32_t bits, uint32_t width, uint32_t height);
PHARNOX_API double PHARNOX_CALL Pharnox_calc_ClarityFactorV2(const void* data, int32_t bits, uint32_t width, uint32_t height, uint32_t x, uint32_t y, uint32_t w, uint32_t h);
/**@}*/
/** Converts between a colour temperature and tint and the three RGB white-balance gains;
 * Gain2TempTint answers E_INVALIDARG for gains no temperature gives. */
/**@{*/
PHARNOX_API HRESULT PHARNOX_CALL Pharnox_TempTint2Gain(int32_t temp, int32_t tint, int32_t gain[3]);
PHARNOX_API HRESULT PHARNOX_CALL Pharnox_Gain2TempTint(const int32_t gain[3], int32_t* temp, int32_t* tint);
/**@}*/
/** Builds a flat-field calibration file from `count` frames of an evenly lit scene, each
 * `width` x `height` samples without row gaps (one byte a sample up to 8 `bits`, else 16-bit);
 * no camera needed. `fourcc` names the Bayer order (RGGB 0x42474752, GRBG 0x47425247,
 * GBRG 0x47524247, BGGR 0x52474742): each colour is then evened out by itself; any other
 * value (0 too) treats the frames as mono. E_INVALIDARG for missing frames, frames without
 * light, `bits` above 16 or a file that cannot be created. */
PHARNOX_API HRESULT PHARNOX_CALL Pharnox_FfcFile(const void* const* frames, uint32_t count, uint32_t width, uint32_t height, int32_t fourcc, uint8_t bits, const char* file);
/** Updates the firmware of the camera with this id from a package file; `fn(percent, ctx)`
 * reports progress (may be null). */
PHARNOX_API HRESULT PHARNOX_CALL Pharnox_Update(const char* camId, const char* file, PharnoxProgressCallback fn, void* ctx);
/** Writes one block of a firmware update to the camera (`flag` selects the target). */
PHARNOX_API HRESULT PHARNOX_CALL DllWriteFlashBlock(HPharnox h, int32_t flag, uint32_t number, const void* data, uint32_t length, uint32_t value1, uint32_t value2);
/** The stand-alone guide-port device: connect (1) or disconnect (0), one guide pulse
 * (`direction`, `duration`), and 1 while a pulse runs. Without a connected port the pulse and
 * state answer 0. */
/**@{*/
PHARNOX_API int32_t PHARNOX_CALL DllST4Connect(int32_t connect);
PHARNOX_API int32_t PHARNOX_CALL DllST4PlusGuide(uint32_t direction, uint32_t duration);
PHARNOX_API int32_t PHARNOX_CALL DllST4PlusGuideState(void);
/**@}*/
/** One white balance applied in place to a caller's bottom-up BGR image (3 bytes a pixel up to
 * 8 `bits`, three 16-bit values above, rows padded to 4 bytes), measured over the rectangle
 * given in pixels. No camera needed. */
PHARNOX_API int32_t PHARNOX_CALL DllAwbOnce(void* image, int32_t width, int32_t height, int32_t left, int32_t top, int32_t right, int32_t bottom, int32_t bits);

#endif /* PHARNOX_H */
