/* First light: load the PharNox library, print its version and the cameras it finds. */
#include <stdio.h>

#include "pharnox.h"

int main(void)
{
    PharnoxDeviceV2 devices[PHARNOX_MAX_DEVICES];
    unsigned count = Pharnox_EnumV2(devices);

    printf("pharnox %s\n", Pharnox_Version());
    printf("%u camera%s found\n", count, count == 1 ? "" : "s");
    for (unsigned i = 0; i < count; ++i)
        printf("  %s  (%s)\n", devices[i].displayname, devices[i].id);
    return 0;
}
