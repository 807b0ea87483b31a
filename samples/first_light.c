/* First light: find a camera, capture frames in pull mode, report the frame
 * rate and save the last frame as a PNG file.
 *
 *   first_light [frames] [output.png]
 *
 * Without a frame count it captures for about three seconds (at least ten
 * frames), so the frame rate means something. The PNG goes beside the
 * program (in the build folder) unless a path is given.
 */
#include <limits.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include "find_camera.h"
#include "pharnox.h"
#include "png_writer.h"

#define MIN_FRAMES 10
#define DEFAULT_SECONDS 3.0
/* Generous: the first frame waits for the camera's start-up. */
#define IMAGE_WAIT_SECONDS 5
/* How long a started transport gets to announce its cameras. */
#define DISCOVERY_SECONDS 5

/* Image-ready notices arrive on the library's pipeline thread; the main
 * thread waits for them here. */
static pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
static pthread_cond_t ready = PTHREAD_COND_INITIALIZER;
static unsigned pending;
static int failed;

static void on_event(uint32_t event, void* ctx)
{
    (void)ctx;
    pthread_mutex_lock(&lock);
    if (event == PHARNOX_EVENT_IMAGE)
        ++pending;
    else if (event == PHARNOX_EVENT_ERROR || event == PHARNOX_EVENT_DISCONNECTED)
        failed = 1;
    pthread_cond_signal(&ready);
    pthread_mutex_unlock(&lock);
}

/* Waits for an image; 0 when one is ready. */
static int wait_for_image(void)
{
    struct timespec until;
    int rc = 0;
    clock_gettime(CLOCK_REALTIME, &until);
    until.tv_sec += IMAGE_WAIT_SECONDS;
    pthread_mutex_lock(&lock);
    while (pending == 0 && !failed && rc == 0)
        rc = pthread_cond_timedwait(&ready, &lock, &until);
    if (pending > 0) {
        --pending;
        rc = 0;
    } else {
        rc = -1;
    }
    pthread_mutex_unlock(&lock);
    return rc;
}

/* Network, PCIe and GenTL cameras are found only once the application starts
 * their transport, each with its own call; USB cameras need none. A started
 * transport calls on_devices_changed on its own thread whenever its set of
 * cameras changes. */
static pthread_cond_t devices_changed = PTHREAD_COND_INITIALIZER;
static unsigned transports_started, transports_heard;

static void on_devices_changed(void* ctx)
{
    int* heard = ctx;
    pthread_mutex_lock(&lock);
    if (!*heard) {
        *heard = 1;
        ++transports_heard;
    }
    pthread_cond_signal(&devices_changed);
    pthread_mutex_unlock(&lock);
}

/* Starts the transports whose simulated cameras PHARNOX_SIM asks for
 * ("<profile>@net", "<model>@pcie", "<model>@gentl"), then waits until each
 * has announced its cameras, or DISCOVERY_SECONDS. A real application starts
 * the transports its cameras use in the same way. */
static void start_transports(void)
{
    static int net_heard, pcie_heard, gentl_heard;
    const char* sim = getenv("PHARNOX_SIM");
    struct timespec until;
    if (sim == NULL)
        return;
    if (strstr(sim, "@net") != NULL && SUCCEEDED(Pharnox_GigeEnable(on_devices_changed, &net_heard)))
        ++transports_started;
    if (strstr(sim, "@pcie") != NULL && SUCCEEDED(Pharnox_PciEnable(on_devices_changed, &pcie_heard)))
        ++transports_started;
    /* NULL: the producers (.cti files) found in GENICAM_GENTL64_PATH. */
    if (strstr(sim, "@gentl") != NULL && SUCCEEDED(Pharnox_CtiEnable(on_devices_changed, &gentl_heard, NULL)))
        ++transports_started;
    clock_gettime(CLOCK_REALTIME, &until);
    until.tv_sec += DISCOVERY_SECONDS;
    pthread_mutex_lock(&lock);
    while (transports_heard < transports_started &&
           pthread_cond_timedwait(&devices_changed, &lock, &until) == 0) {
    }
    pthread_mutex_unlock(&lock);
}

static double seconds_now(void)
{
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (double)t.tv_sec + (double)t.tv_nsec / 1e9;
}

/* "first_light.png" in the folder of this program. */
static const char* default_png_path(void)
{
    static char path[PATH_MAX];
    const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 32);
    char* slash;
    if (n <= 0)
        return "first_light.png";
    path[n] = '\0';
    slash = strrchr(path, '/');
    strcpy(slash ? slash + 1 : path, "first_light.png");
    return path;
}

int main(int argc, char** argv)
{
    const unsigned asked = argc > 1 ? (unsigned)strtoul(argv[1], NULL, 10) : 0;
    const char* png_path = argc > 2 ? argv[2] : default_png_path();
    /* On a terminal one line is rewritten; into a file or a pipe, a few
     * plain lines. */
    const int terminal = isatty(STDOUT_FILENO);
    PharnoxDeviceV2 devices[PHARNOX_MAX_DEVICES];
    PharnoxFrameInfoV4 info;
    unsigned frames = 0, next_line = 1;
    uint8_t* image = NULL;
    size_t image_size = 0;
    int pitch = 0, status = 1;
    double start = 0.0, elapsed = 0.0;
    HPharnox h;
    HRESULT hr;

    printf("pharnox %s\n", Pharnox_Version());
    start_transports();
    if (find_cameras(devices, argv[0]) == 0)
        return SAMPLE_EXIT_NO_CAMERA;

    h = Pharnox_Open(devices[0].id);
    if (!h) {
        fprintf(stderr, "cannot open %s\n", devices[0].displayname);
        return 1;
    }
    hr = Pharnox_StartPullModeWithCallback(h, on_event, NULL);
    if (FAILED(hr)) {
        fprintf(stderr, "cannot start capture: 0x%08x\n", (unsigned)hr);
        Pharnox_Close(h);
        return 1;
    }

    /* The rate is timed from the first frame to the last, over the frames
     * asked for or over about three seconds. */
    while (asked ? frames < asked : frames < MIN_FRAMES || elapsed < DEFAULT_SECONDS) {
        if (wait_for_image() != 0) {
            fprintf(stderr, "\nno image within %d s\n", IMAGE_WAIT_SECONDS);
            goto stop;
        }
        /* A pull without a buffer tells the size and leaves the image queued. */
        hr = Pharnox_PullImageV4(h, NULL, 0, 24, 0, &info);
        if (FAILED(hr))
            continue;
        pitch = ((int)info.width * 3 + 3) & ~3;
        if ((size_t)pitch * info.height > image_size) {
            image_size = (size_t)pitch * info.height;
            free(image);
            image = malloc(image_size);
            if (!image)
                goto stop;
        }
        hr = Pharnox_PullImageV4(h, image, 0, 24, 0, &info);
        if (FAILED(hr))
            continue;
        if (frames++ == 0)
            start = seconds_now();
        elapsed = seconds_now() - start;
        if (terminal) {
            printf("\rframe %u: %ux%u", frames, info.width, info.height);
        } else if (frames == next_line) {
            printf("frame %u: %ux%u", frames, info.width, info.height);
            next_line = frames < 10 ? 10 : next_line + 10;
        } else {
            continue;
        }
        /* Not every camera numbers its frames. */
        if (info.flag & PHARNOX_FRAMEINFO_FLAG_SEQ)
            printf(", sequence %u", info.seq);
        printf(terminal ? "   " : "\n");
        fflush(stdout);
    }
    if (terminal)
        printf("\n");
    if (frames > 1 && elapsed > 0)
        printf("%.1f frames per second (%u frames in %.2f s)\n", (frames - 1) / elapsed, frames, elapsed);
    /* Pulled RGB images come top row first, each pixel blue first. */
    if (write_png_rgb(png_path, image, (int)info.width, (int)info.height, pitch, 0, 1) == 0) {
        char full[PATH_MAX];
        printf("saved %s\n", realpath(png_path, full) ? full : png_path);
        status = 0;
    } else {
        fprintf(stderr, "cannot write %s\n", png_path);
    }

stop:
    Pharnox_Stop(h);
    Pharnox_Close(h);
    free(image);
    return status;
}
