/* The GenTL producer interface as this library uses it: the handle and
 * value types, the constants it passes, and the functions a producer
 * exports. Plain C, shared by the consumer (which binds the functions by
 * name at run time) and the simulated producer (which defines them). */
#ifndef PHARNOX_GENICAM_GENTL_H
#define PHARNOX_GENICAM_GENTL_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Zero is success and failures are negative, so callers such as CtiPortFn test err < 0 rather than
   comparing with single codes. */
typedef int32_t GC_ERROR;
/* One byte by definition, so both sides of the C interface agree on the size of the flags passed
   by pointer. */
typedef uint8_t bool8_t;

/* All handle types are the same void*, so the compiler accepts one in place of another. That lets
   an interface or device handle serve as a PORT_HANDLE, but it also means a mix-up is not
   diagnosed. */
typedef void* TL_HANDLE;
typedef void* IF_HANDLE;
typedef void* DEV_HANDLE;
typedef void* DS_HANDLE;
typedef void* PORT_HANDLE;
typedef void* BUFFER_HANDLE;
typedef void* EVENTSRC_HANDLE;
typedef void* EVENT_HANDLE;

/* These numbers are part of the binary interface with producers and must not be renumbered. */
enum {
    GC_ERR_SUCCESS = 0,
    GC_ERR_ERROR = -1001,
    GC_ERR_NOT_INITIALIZED = -1002,
    GC_ERR_NOT_IMPLEMENTED = -1003,
    GC_ERR_RESOURCE_IN_USE = -1004,
    GC_ERR_ACCESS_DENIED = -1005,
    GC_ERR_INVALID_HANDLE = -1006,
    GC_ERR_INVALID_ID = -1007,
    GC_ERR_NO_DATA = -1008,
    GC_ERR_INVALID_PARAMETER = -1009,
    GC_ERR_IO = -1010,
    GC_ERR_TIMEOUT = -1011,
    GC_ERR_ABORT = -1012,
    GC_ERR_INVALID_BUFFER = -1013,
    GC_ERR_NOT_AVAILABLE = -1014,
    GC_ERR_INVALID_ADDRESS = -1015,
    GC_ERR_BUFFER_TOO_SMALL = -1016,
    GC_ERR_INVALID_INDEX = -1017,
    GC_ERR_PARSING_CHUNK_DATA = -1018,
    GC_ERR_INVALID_VALUE = -1019,
    GC_ERR_RESOURCE_EXHAUSTED = -1020,
    GC_ERR_OUT_OF_MEMORY = -1021,
    GC_ERR_BUSY = -1022
};

/* All 64 bits set. It fits the uint64_t iTimeout parameters and also iNumToAcquire, where it means
   no limit. */
#define GENTL_INFINITE 0xFFFFFFFFFFFFFFFFull

/* The command and flag types are int32_t rather than the enums themselves, because an enum's size
   is up to the compiler and these cross a library boundary. */
typedef int32_t INFO_DATATYPE;
/* A producer reports one of these through piType to tell how to read pBuffer. SIZET follows the
   build's pointer size, so it is 8 bytes in a 64-bit process and 4 in a 32-bit one. */
enum { INFO_DATATYPE_UNKNOWN = 0, INFO_DATATYPE_STRING = 1, INFO_DATATYPE_UINT64 = 8, INFO_DATATYPE_BOOL8 = 11,
       INFO_DATATYPE_SIZET = 12 };

/* Command numbers have meaning only within their own family: 0 asks for an ID here but for the URL
   in URL_INFO_CMD, and 7 is the payload size of a stream but the incomplete flag of a buffer. */
typedef int32_t TL_INFO_CMD;
enum { TL_INFO_ID = 0, TL_INFO_VENDOR = 1, TL_INFO_MODEL = 2, TL_INFO_VERSION = 3 };

typedef int32_t INTERFACE_INFO_CMD;
enum { INTERFACE_INFO_ID = 0, INTERFACE_INFO_DISPLAYNAME = 1, INTERFACE_INFO_TLTYPE = 2 };

typedef int32_t DEVICE_ACCESS_FLAGS;
/* These are alternatives, not bits to combine. */
enum { DEVICE_ACCESS_READONLY = 2, DEVICE_ACCESS_CONTROL = 3, DEVICE_ACCESS_EXCLUSIVE = 4 };

typedef int32_t STREAM_INFO_CMD;
enum { STREAM_INFO_PAYLOAD_SIZE = 7 };

typedef int32_t BUFFER_INFO_CMD;
enum { BUFFER_INFO_IS_INCOMPLETE = 7 };

typedef int32_t EVENT_TYPE;
enum { EVENT_ERROR = 0, EVENT_NEW_BUFFER = 1 };

typedef int32_t ACQ_START_FLAGS;
enum { ACQ_START_FLAGS_DEFAULT = 0 };
typedef int32_t ACQ_STOP_FLAGS;
enum { ACQ_STOP_FLAGS_DEFAULT = 0, ACQ_STOP_FLAGS_KILL = 1 };

typedef int32_t URL_INFO_CMD;
enum { URL_INFO_URL = 0 };

/* What EventGetData delivers for EVENT_NEW_BUFFER: 16 bytes. */
typedef struct EVENT_NEW_BUFFER_DATA {
    /* The handle that DSAnnounceBuffer gave out; pass it to DSQueueBuffer to hand the buffer back
       for filling. */
    BUFFER_HANDLE BufferHandle;
    /* The pPrivate value from DSAnnounceBuffer, returned unchanged, so a consumer can find its own
       record without a lookup. */
    void* pUserPointer;
} EVENT_NEW_BUFFER_DATA;

/* Must succeed before the other functions are used; GCCloseLib comes last. */
GC_ERROR GCInitLib(void);
GC_ERROR GCCloseLib(void);
/* In the info and ID queries piSize carries the buffer's capacity in and the data's size out. A
   null pBuffer asks for the size alone. */
GC_ERROR GCGetInfo(TL_INFO_CMD iInfoCmd, INFO_DATATYPE* piType, void* pBuffer, size_t* piSize);
GC_ERROR GCReadPort(PORT_HANDLE hPort, uint64_t iAddress, void* pBuffer, size_t* piSize);
GC_ERROR GCWritePort(PORT_HANDLE hPort, uint64_t iAddress, const void* pBuffer, size_t* piSize);
GC_ERROR GCRegisterEvent(EVENTSRC_HANDLE hEventSrc, EVENT_TYPE iEventID, EVENT_HANDLE* phEvent);
GC_ERROR GCUnregisterEvent(EVENTSRC_HANDLE hEventSrc, EVENT_TYPE iEventID);
/* Blocks up to iTimeout milliseconds. EventKill releases a waiting call, which then returns
   GC_ERR_ABORT. */
GC_ERROR EventGetData(EVENT_HANDLE hEvent, void* pBuffer, size_t* piSize, uint64_t iTimeout);
GC_ERROR EventKill(EVENT_HANDLE hEvent);
GC_ERROR TLOpen(TL_HANDLE* phTL);
GC_ERROR TLClose(TL_HANDLE hTL);
GC_ERROR TLGetNumInterfaces(TL_HANDLE hTL, uint32_t* piNumIfaces);
GC_ERROR TLGetInterfaceID(TL_HANDLE hTL, uint32_t iIndex, char* sID, size_t* piSize);
GC_ERROR TLGetInterfaceInfo(TL_HANDLE hTL, const char* sIfaceID, INTERFACE_INFO_CMD iInfoCmd, INFO_DATATYPE* piType,
                            void* pBuffer, size_t* piSize);
GC_ERROR TLOpenInterface(TL_HANDLE hTL, const char* sIfaceID, IF_HANDLE* phIface);
/* Refreshes the list that the count and index calls read, so call it before TLGetNumInterfaces.
   IFUpdateDeviceList plays the same part for devices. */
GC_ERROR TLUpdateInterfaceList(TL_HANDLE hTL, bool8_t* pbChanged, uint64_t iTimeout);
GC_ERROR IFClose(IF_HANDLE hIface);
GC_ERROR IFGetNumDevices(IF_HANDLE hIface, uint32_t* piNumDevices);
GC_ERROR IFGetDeviceID(IF_HANDLE hIface, uint32_t iIndex, char* sIDeviceID, size_t* piSize);
GC_ERROR IFUpdateDeviceList(IF_HANDLE hIface, bool8_t* pbChanged, uint64_t iTimeout);
GC_ERROR IFOpenDevice(IF_HANDLE hIface, const char* sDeviceID, DEVICE_ACCESS_FLAGS iOpenFlags, DEV_HANDLE* phDevice);
/* The port belongs to the device and is not closed separately; it is gone after DevClose. */
GC_ERROR DevGetPort(DEV_HANDLE hDevice, PORT_HANDLE* phRemoteDevice);
GC_ERROR DevGetDataStreamID(DEV_HANDLE hDevice, uint32_t iIndex, char* sDataStreamID, size_t* piSize);
GC_ERROR DevOpenDataStream(DEV_HANDLE hDevice, const char* sDataStreamID, DS_HANDLE* phDataStream);
GC_ERROR DevClose(DEV_HANDLE hDevice);
GC_ERROR DSGetInfo(DS_HANDLE hDataStream, STREAM_INFO_CMD iInfoCmd, INFO_DATATYPE* piType, void* pBuffer,
                   size_t* piSize);
/* The memory stays the caller's and must outlive its use by the stream. Announcing does not queue
   the buffer: it is filled only after DSQueueBuffer. */
GC_ERROR DSAnnounceBuffer(DS_HANDLE hDataStream, void* pBuffer, size_t iSize, void* pPrivate,
                          BUFFER_HANDLE* phBuffer);
GC_ERROR DSStartAcquisition(DS_HANDLE hDataStream, ACQ_START_FLAGS iStartFlags, uint64_t iNumToAcquire);
GC_ERROR DSStopAcquisition(DS_HANDLE hDataStream, ACQ_STOP_FLAGS iStopFlags);
GC_ERROR DSClose(DS_HANDLE hDataStream);
GC_ERROR DSQueueBuffer(DS_HANDLE hDataStream, BUFFER_HANDLE hBuffer);
GC_ERROR GCGetPortURLInfo(PORT_HANDLE hPort, uint32_t iURLIndex, URL_INFO_CMD iInfoCmd, INFO_DATATYPE* piType,
                          void* pBuffer, size_t* piSize);
GC_ERROR DSGetBufferInfo(DS_HANDLE hDataStream, BUFFER_HANDLE hBuffer, BUFFER_INFO_CMD iInfoCmd,
                         INFO_DATATYPE* piType, void* pBuffer, size_t* piSize);

#ifdef __cplusplus
}
#endif

#endif
