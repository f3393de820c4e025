/* Finds the two fields of a colour form through customer slot 3 and saves
 * the page turned upright, as an integrator calls it.
 *
 *   field_pair IN_IMAGE OUT_PNG
 */
#include <stdio.h>

#include "zuvedezo.h"

/* Registers, loads the page, and lets one table entry both fill the field rectangles and produce
   the upright image, which is then saved. Once registration has succeeded, each exit path
   unregisters, and images are freed before that. The rectangles are printed last, so a line on
   stdout means the image was saved too. */
int main(int argc, char **argv) {
    if (argc != 3) {
        fprintf(stderr, "usage: field_pair IN_IMAGE OUT_PNG\n");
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
        IL_Unregister();
        return 1;
    }
    IL_CUST_FIELD_PAIR_FN locate = (IL_CUST_FIELD_PAIR_FN)IL_GetCustFunctionTable()[3];
    IL_CUST_FIELDPAIR_RESULT fields;
    IL_IMAGE upright = NULL;
    int rc = locate(page, &upright, 0, &fields);
    /* The input page is finished with whatever the outcome, so it is freed ahead of the rc test. */
    IL_FreeImage(page);
    if (rc != 0) {
        fprintf(stderr, "no fields: %d\n", rc);
        IL_Unregister();
        return 1;
    }
    rc = IL_Save(argv[2], IL_FORMAT_PNG, NULL, upright, NULL, NULL);
    IL_FreeImage(upright);
    IL_Unregister();
    if (rc != 0) {
        fprintf(stderr, "cannot save %s: %d\n", argv[2], rc);
        return 1;
    }
    /* fields is a local structure, so its numbers can still be read after both images are gone. */
    printf("fields %d A %d %d %d %d B %d %d %d %d\n", fields.fieldCount, fields.rectA.left, fields.rectA.top,
           fields.rectA.right, fields.rectA.bottom, fields.rectB.left, fields.rectB.top, fields.rectB.right,
           fields.rectB.bottom);
    return 0;
}
