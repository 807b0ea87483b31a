/* Push mode: the library calls a function of ours with every finished frame.
 *
 *   push_mode [seconds]
 */
#include <stdatomic.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include "pharnox.h"

static atomic_uint frames;
static atomic_uint last_seq;

/* Runs on the library's pipeline thread; data is valid only during the call. */
static void on_frame(const void* data, const PharnoxFrameInfoV4* info, int32_t snap, void* ctx)
{
    (void)ctx;
    (void)snap;
    if (data && info) {
        atomic_fetch_add(&frames, 1);
        atomic_store(&last_seq, info->seq);
    }
}

static void on_event(uint32_t event, void* ctx)
{
    (void)ctx;
    if (event == PHARNOX_EVENT_ERROR || event == PHARNOX_EVENT_DISCONNECTED)
        fprintf(stderr, "camera event 0x%x\n", (unsigned)event);
}

int main(int argc, char** argv)
{
    const unsigned seconds = argc > 1 ? (unsigned)strtoul(argv[1], NULL, 10) : 3;
    PharnoxDeviceV2 devices[PHARNOX_MAX_DEVICES];
    HPharnox h;
    HRESULT hr;

    if (Pharnox_EnumV2(devices) == 0) {
        fprintf(stderr, "no camera found\n");
        return 1;
    }
    h = Pharnox_Open(devices[0].id);
    if (!h) {
        fprintf(stderr, "cannot open %s\n", devices[0].displayname);
        return 1;
    }
    hr = Pharnox_StartPushModeV4(h, on_frame, NULL, on_event, NULL);
    if (FAILED(hr)) {
        fprintf(stderr, "cannot start capture: 0x%08x\n", (unsigned)hr);
        Pharnox_Close(h);
        return 1;
    }
    for (unsigned s = 1; s <= seconds; ++s) {
        sleep(1);
        printf("%u s: %u frames, last sequence %u\n", s, atomic_load(&frames), atomic_load(&last_seq));
    }
    Pharnox_Stop(h);
    Pharnox_Close(h);
    printf("%.1f frames per second\n", (double)atomic_load(&frames) / seconds);
    return 0;
}
