/* Finding a camera for the samples. */
#define _GNU_SOURCE /* dladdr */
#include "find_camera.h"

#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

/* Whether the simulator library is there: loaded already, or a file beside
 * libpharnox.so (1 when that cannot be told). */
static int simulator_present(void)
{
    /* RTLD_NOLOAD yields a handle only when the library is already in the process, so this test
       never loads it. */
    void* loaded = dlopen("libpharnox_sim.so", RTLD_LAZY | RTLD_NOLOAD);
    Dl_info info;
    char path[4096];
    const char* slash;
    if (loaded != NULL) {
        /* Even a RTLD_NOLOAD open adds a reference; this gives it back, and the library stays
           loaded for its other holders. */
        dlclose(loaded);
        return 1;
    }
    /* The address of a library function leads back to the file it was loaded from. sizeof counts
       the literal's 18 characters and its terminator, so a folder part of up to 4096 - 19 = 4077
       bytes fits. */
    if (dladdr((void*)&Pharnox_EnumV2, &info) == 0 || info.dli_fname == NULL ||
        (slash = strrchr(info.dli_fname, '/')) == NULL ||
        (size_t)(slash - info.dli_fname) + sizeof "/libpharnox_sim.so" > sizeof path)
        return 1;
    /* Copies the folder without its slash and without a terminator; the strcpy below supplies
       both. */
    memcpy(path, info.dli_fname, (size_t)(slash - info.dli_fname));
    strcpy(path + (slash - info.dli_fname), "/libpharnox_sim.so");
    return access(path, F_OK) == 0;
}

unsigned find_cameras(PharnoxDeviceV2* devices, const char* program)
{
    const unsigned count = Pharnox_EnumV2(devices);
    printf("%u camera%s found\n", count, count == 1 ? "" : "s");
    for (unsigned i = 0; i < count; ++i)
        printf("  %s  (%s)\n", devices[i].displayname, devices[i].id);
    fflush(stdout);  /* before the hint on standard error */
    if (count == 0) {
        const char* sim = getenv("PHARNOX_SIM");
        /* An empty PHARNOX_SIM counts as unset and gets the general hint. The library is looked
           for only when a simulation was asked for and no camera came of it. */
        if (sim != NULL && *sim != '\0' && !simulator_present())
            fprintf(stderr, "PHARNOX_SIM=%s attached no camera: is libpharnox_sim.so beside libpharnox.so?\n", sim);
        else if (sim != NULL && *sim != '\0')
            fprintf(stderr, "PHARNOX_SIM=%s attached no camera (an unknown name is reported above; network, GenTL and "
                            "PCIe cameras appear once their transport is enabled)\n", sim);
        else
            fprintf(stderr,
                    "No camera is attached. To try the sample on a simulated camera:\n"
                    "  PHARNOX_SIM=TAMRIKCV3 %s\n"
                    "(scripts/sample does this by itself when it finds no camera)\n",
                    program);
    }
    return count;
}
