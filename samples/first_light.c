/* First light: find a camera, capture a few frames in pull mode, report the
 * frame rate and save the last frame as a PNG file.
 *
 *   first_light [frames] [output.png]
 */
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>

#include "pharnox.h"
#include "png_writer.h"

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

/* Waits up to two seconds for an image; 0 when one is ready. */
static int wait_for_image(void)
{
    struct timespec until;
    int rc = 0;
    clock_gettime(CLOCK_REALTIME, &until);
    until.tv_sec += 2;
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

static double seconds_now(void)
{
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (double)t.tv_sec + (double)t.tv_nsec / 1e9;
}

int main(int argc, char** argv)
{
    const unsigned wanted = argc > 1 ? (unsigned)strtoul(argv[1], NULL, 10) : 30;
    const char* png_path = argc > 2 ? argv[2] : "first_light.png";
    PharnoxDeviceV2 devices[PHARNOX_MAX_DEVICES];
    PharnoxFrameInfoV4 info;
    unsigned count, frames = 0;
    uint8_t* image = NULL;
    size_t image_size = 0;
    int pitch = 0, status = 1;
    double start = 0.0, elapsed;
    HPharnox h;
    HRESULT hr;

    printf("pharnox %s\n", Pharnox_Version());
    count = Pharnox_EnumV2(devices);
    printf("%u camera%s found\n", count, count == 1 ? "" : "s");
    for (unsigned i = 0; i < count; ++i)
        printf("  %s  (%s)\n", devices[i].displayname, devices[i].id);
    if (count == 0)
        return 1;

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

    while (frames < wanted) {
        if (wait_for_image() != 0) {
            fprintf(stderr, "\nno image within 2 s\n");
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
        /* Not every camera numbers its frames. */
        if (info.flag & PHARNOX_FRAMEINFO_FLAG_SEQ)
            printf("\rframe %u of %u: %ux%u, sequence %u", frames, wanted, info.width, info.height, info.seq);
        else
            printf("\rframe %u of %u: %ux%u", frames, wanted, info.width, info.height);
        fflush(stdout);
    }
    elapsed = seconds_now() - start;
    printf("\n%.1f frames per second\n", frames > 1 && elapsed > 0 ? (frames - 1) / elapsed : 0.0);
    /* Pulled RGB images come top row first, each pixel blue first. */
    if (write_png_rgb(png_path, image, (int)info.width, (int)info.height, pitch, 0, 1) == 0) {
        char full[4096];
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
