/* Push mode: the library calls a function of ours with every finished frame.
 *
 *   push_mode [seconds]
 */
#include <stdatomic.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

#include "find_camera.h"
#include "pharnox.h"

static atomic_uint frames;
static atomic_uint last_seq;
/* Arrival of the first and the latest frame, nanoseconds of the monotonic clock. */
static atomic_ullong first_ns;
static atomic_ullong last_ns;

static unsigned long long now_ns(void)
{
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (unsigned long long)t.tv_sec * 1000000000ull + (unsigned long long)t.tv_nsec;
}

/* Runs on the library's pipeline thread; data is valid only during the call. */
static void on_frame(const void* data, const PharnoxFrameInfoV4* info, int32_t snap, void* ctx)
{
    (void)ctx;
    (void)snap;
    if (data && info) {
        const unsigned long long t = now_ns();
        if (atomic_fetch_add(&frames, 1) == 0)
            atomic_store(&first_ns, t);
        atomic_store(&last_ns, t);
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
    unsigned n;
    HPharnox h;
    HRESULT hr;

    if (find_cameras(devices, argv[0]) == 0)
        return SAMPLE_EXIT_NO_CAMERA;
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
        fflush(stdout);
    }
    Pharnox_Stop(h);
    Pharnox_Close(h);
    /* Timed from the first frame to the last: the camera's start-up does
     * not count against its rate. */
    n = atomic_load(&frames);
    if (n > 1)
        printf("%.1f frames per second (%u frames)\n",
               (double)(n - 1) * 1e9 / (double)(atomic_load(&last_ns) - atomic_load(&first_ns)), n);
    else
        printf("%u frames\n", n);
    return n > 0 ? 0 : 1;
}
