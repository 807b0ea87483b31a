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
        /* 24 bits a pixel, blue first, top row first, rows not padded (-1). */
        void* image = malloc((size_t)info.width * 3 * info.height);
        if (image && SUCCEEDED(Pharnox_PullImageV4(h, image, 0, 24, -1, &info)))
            printf("%s: %ux%u colour image\n", cams[0].displayname, info.width, info.height);
        free(image);
    }
    Pharnox_Close(h);
    return 0;
}
