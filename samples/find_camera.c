/* Finding a camera for the samples. */
#include "find_camera.h"

#include <stdio.h>
#include <stdlib.h>

unsigned find_cameras(PharnoxDeviceV2* devices, const char* program)
{
    const unsigned count = Pharnox_EnumV2(devices);
    printf("%u camera%s found\n", count, count == 1 ? "" : "s");
    for (unsigned i = 0; i < count; ++i)
        printf("  %s  (%s)\n", devices[i].displayname, devices[i].id);
    fflush(stdout);  /* before the hint on standard error */
    if (count == 0) {
        const char* sim = getenv("PHARNOX_SIM");
        if (sim != NULL && *sim != '\0')
            fprintf(stderr, "PHARNOX_SIM=%s attached no camera: is libpharnox_sim.so beside libpharnox.so?\n", sim);
        else
            fprintf(stderr,
                    "No camera is attached. To try the sample on a simulated camera:\n"
                    "  PHARNOX_SIM=TAMRIKCV3 %s\n"
                    "(scripts/sample does this by itself when it finds no camera)\n",
                    program);
    }
    return count;
}
