/* The smallest complete program: open the first camera, take one image in pull
 * mode and print its size. Shown in the README; CI builds it against the
 * installed package. */
#include <pharnox.h>
#include <stdio.h>
#include <stdlib.h>

int main(void)
{
    PharnoxDeviceV2 cams[PHARNOX_MAX_DEVICES];
    PharnoxFrameInfoV4 info;
    HPharnox h = Pharnox_EnumV2(cams) > 0 ? Pharnox_Open(cams[0].id) : NULL;
    if (!h || FAILED(Pharnox_StartPullModeWithCallback(h, NULL, NULL)))
        return fprintf(stderr, "no camera (to simulate one: PHARNOX_SIM=TAMRIKCV3)\n"), 1;
    /* Without a buffer, a pull only tells the size; the image stays queued. */
    if (SUCCEEDED(Pharnox_WaitImageV4(h, 5000, NULL, 0, 24, 0, &info))) {
        void* rgb = malloc((size_t)info.width * 3 * info.height);
        if (rgb && SUCCEEDED(Pharnox_PullImageV4(h, rgb, 0, 24, -1, &info)))
            printf("%s: %ux%u RGB image\n", cams[0].displayname, info.width, info.height);
        free(rgb);
    }
    Pharnox_Close(h);
    return 0;
}
