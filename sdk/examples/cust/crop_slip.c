/* Keeps the content box of a scanned slip and whitens the rest of the page,
 * through the customer table as an integrator calls it.
 *
 *   crop_slip IN_IMAGE OUT_PNG
 */
#include <stdio.h>

#include "zuvedezo.h"

/* Registers with the library before its other calls, loads the page, measures its regions at a
   scale taken from the resolution, and hands the resulting box to the crop-paste entry, whose new
   image is saved. Each step needs the output of the one before, so the first failure ends the run.
   Bad usage exits with 2 and a failed step with 1. */
int main(int argc, char **argv) {
    if (argc != 3) {
        fprintf(stderr, "usage: crop_slip IN_IMAGE OUT_PNG\n");
        return 2;
    }
    IL_VERSION version = {1, 105, {0, 0, 0, 0}};
    if (IL_Register(&version) != 0) {
        fprintf(stderr, "registration refused\n");
        return 1;
    }
    IL_IMAGE page = NULL;
    int format = -1;
    if (IL_ReadImage(&page, argv[1], &format, 0, 0, 0, NULL, NULL) != 0 || !page) {
        fprintf(stderr, "cannot read %s\n", argv[1]);
        return 1;
    }
    uint32_t dpi = page->block->xres;
    /* Scale relative to 300 dpi: 200 gives about 0.667 and 600 gives 2.0. A resolution under 76,
       including an unset 0, falls back to 1.0. */
    double s = dpi >= 76 ? dpi / 300.0 : 1.0;
    IL_RECT top, middle, bottom, box;
    int32_t rotated = 0;
    int rc = IL_LocateRegions(page, &top, &middle, &bottom, &box, &rotated, s);
    if (rc != 0) {
        fprintf(stderr, "no regions: %d\n", rc);
        IL_FreeImage(page);
        return 1;
    }
    IL_CUST_CROP_PASTE_FN crop_paste = (IL_CUST_CROP_PASTE_FN)IL_GetCustFunctionTable()[26];
    IL_IMAGE out = NULL;
    rc = crop_paste(page, box, &out);
    /* Released before rc is tested, so success and failure share this one call. */
    IL_FreeImage(page);
    if (rc != 0) {
        fprintf(stderr, "crop-paste failed: %d\n", rc);
        return 1;
    }
    rc = IL_Save(argv[2], IL_FORMAT_PNG, NULL, out, NULL, NULL);
    IL_FreeImage(out);
    if (rc != 0) {
        fprintf(stderr, "cannot save %s: %d\n", argv[2], rc);
        return 1;
    }
    printf("box %d %d %d %d rotated %d\n", box.left, box.top, box.right, box.bottom, rotated);
    return 0;
}
