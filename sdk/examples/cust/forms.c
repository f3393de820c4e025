/* Reads a ruled table, a mark sheet and a date field through the function
 * tables, as an integrator calls them.
 *
 *   forms TABLE_IMAGE SHEET_IMAGE SHEET_TEMPLATE FIELD_IMAGE
 *
 * SHEET_TEMPLATE is text, one rectangle a line (left top right bottom,
 * inclusive): "anchor ...", "sideA ..." (three), "sideB ..." (two) and
 * "region ... COUNT" for each row of boxes. Prints the table's shape, the
 * sheet's side, offset and box values, and the field's text.
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "zuvedezo.h"

/* Runs three separate readings in a fixed order: a ruled table, a mark sheet and a character
   field. Each one fetches its entry points from a function table, loads its own image, frees that
   image straight after the call and prints what came back. Only the sheet needs a second input, a
   text template parsed into fixed arrays that the library parameters then point at. A nonzero code
   from one reading stops the ones after it. */
#define MAX_RECTS 64

/* Fixed storage for one parsed template. The n fields count the filled slots of their arrays, and
   counts[i] belongs to regions[i]. */
typedef struct {
    IL_RECT anchor[1], sideA[3], sideB[2], regions[MAX_RECTS];
    int32_t counts[MAX_RECTS];
    int nA, nB, nRegions, nAnchor;
} SheetTemplate;

/* Returns an image the caller must free with IL_FreeImage, or NULL when reading fails. */
static IL_IMAGE Load(const char *path) {
    IL_IMAGE image = NULL;
    int format = -1;
    if (IL_ReadImage(&image, path, &format, 0, 0, 0, NULL, NULL) != 0) return NULL;
    return image;
}

/* Returns 0 only when the file holds exactly one anchor. An unknown word, or one entry more than
   its array can take, gives -1. */
static int ReadTemplate(const char *path, SheetTemplate *t) {
    FILE *f = fopen(path, "r");
    char word[16];
    IL_RECT r;
    int count = 0;
    if (!f) return -1;
    memset(t, 0, sizeof *t);
    /* The width 15 leaves room in word for the terminator. Five converted items mean a word and a
       full rectangle. */
    while (fscanf(f, "%15s %d %d %d %d", word, &r.left, &r.top, &r.right, &r.bottom) == 5) {
        if (!strcmp(word, "anchor") && t->nAnchor < 1) {
            t->anchor[t->nAnchor++] = r;
        } else if (!strcmp(word, "sideA") && t->nA < 3) {
            t->sideA[t->nA++] = r;
        } else if (!strcmp(word, "sideB") && t->nB < 2) {
            t->sideB[t->nB++] = r;
        } else if (!strcmp(word, "region") && t->nRegions < MAX_RECTS && fscanf(f, "%d", &count) == 1) {
            /* Must come before the next line, which advances nRegions; both arrays need the same
               index. */
            t->counts[t->nRegions] = count;
            t->regions[t->nRegions++] = r;
        } else {
            fclose(f);
            return -1;
        }
    }
    fclose(f);
    return t->nAnchor == 1 ? 0 : -1;
}

static int Table(const char *path) {
    IL_CUST_SEGMENT_FN segment = (IL_CUST_SEGMENT_FN)IL_GetCustFunctionTable()[5];
    IL_IMAGE page = Load(path);
    IL_CUST_GRID_PARAM param;
    IL_CUST_GRID_RESULT grid;
    int rc;
    if (!page) return -1;
    /* Both structures are cleared first, so the options not set here go in as zero. */
    memset(&param, 0, sizeof param);
    memset(&grid, 0, sizeof grid);
    param.prepB = 2; /* Otsu */
    rc = segment(page, NULL, &grid, param);
    IL_FreeImage(page);
    if (rc != 0) {
        fprintf(stderr, "table: %d\n", rc);
        return rc;
    }
    printf("table %d x %d skew %.2f\n", grid.rows, grid.columns, grid.skew);
    /* The cell array belongs to the caller after a successful call and is released with plain
       free. */
    free(grid.cells);
    return 0;
}

static int Sheet(const char *path, const char *templatePath) {
    IL_CUST_MARK_TEMPLATE_FN read = (IL_CUST_MARK_TEMPLATE_FN)IL_GetCustFunctionTable()[24];
    IL_CUST_FREE_RESULT_ARRAY_FN release = (IL_CUST_FREE_RESULT_ARRAY_FN)IL_GetCustFunctionTable()[25];
    SheetTemplate t;
    IL_CUST_MARK_TEMPLATE anchor, sideA, sideB, regions;
    IL_CUST_MARK_PARAM param;
    IL_CUST_MARK_RESULT *results = NULL;
    IL_IMAGE page;
    int32_t side = -1;
    int rc, i, k;
    if (ReadTemplate(templatePath, &t) != 0) {
        fprintf(stderr, "cannot read template %s\n", templatePath);
        return -1;
    }
    memset(&anchor, 0, sizeof anchor);
    memset(&sideA, 0, sizeof sideA);
    memset(&sideB, 0, sizeof sideB);
    memset(&regions, 0, sizeof regions);
    /* These structures only borrow the arrays inside t, so t has to outlive the read call. */
    anchor.regionCount = 1, anchor.regions = t.anchor;
    sideA.regionCount = t.nA, sideA.regions = t.sideA;
    sideB.regionCount = t.nB, sideB.regions = t.sideB;
    regions.regionCount = t.nRegions, regions.regions = t.regions, regions.boxCounts = t.counts;
    memset(&param, 0, sizeof param);
    param.size = sizeof param;
    param.anchor = &anchor;
    param.sideA = &sideA;
    param.sideB = &sideB;
    param.templateA = param.templateB = &regions; /* both sides read the same rows */
    /* The image is loaded only after the template has parsed, so a bad template leaves nothing to
       free. */
    if (!(page = Load(path))) return -1;
    rc = read(page, &param, &side, &results);
    IL_FreeImage(page);
    if (rc != 0) {
        fprintf(stderr, "sheet: %d\n", rc);
        return rc;
    }
    /* results may still be NULL after success; the offset then prints as 0 0 and the row loop is
       skipped. */
    printf("sheet side %d offset %d %d\n", side, results ? results[0].anchorOffset[0] : 0,
           results ? results[0].anchorOffset[1] : 0);
    for (i = 0; results && i < t.nRegions; ++i) {
        printf("row");
        for (k = 0; k < results[i].count; ++k) printf(" %d", results[i].values[k]);
        printf("\n");
    }
    /* Takes the address of the pointer and the same row count that was passed in as regionCount. */
    release(&results, t.nRegions);
    return 0;
}

/* Writes one code point as one, two or three bytes; the last form covers 0x800 to 0xFFFF. For
   example 0xE9 becomes C3 A9, and 0x5E74 becomes E5 B9 B4. */
static void PutUtf8(uint32_t c) {
    if (c < 0x80) {
        putchar((int)c);
    } else if (c < 0x800) {
        putchar((int)(0xC0 | (c >> 6))), putchar((int)(0x80 | (c & 0x3F)));
    } else {
        putchar((int)(0xE0 | (c >> 12))), putchar((int)(0x80 | ((c >> 6) & 0x3F))), putchar((int)(0x80 | (c & 0x3F)));
    }
}

static int Field(const char *path) {
    typedef int (*Recognize)(IL_IMAGE, void **, const void *);
    typedef int (*FreeResult)(void **);
    Recognize recognize = (Recognize)IL_GetFunctionTable()[181];
    FreeResult release = (FreeResult)IL_GetFunctionTable()[182];
    /* The first member carries the structure's own size, as param.size does for the mark sheet. */
    IL_CASHFIELD_PARAM param = {sizeof(IL_CASHFIELD_PARAM), IL_CASHFIELD_DUPLICATE_DATE};
    void *result = NULL;
    IL_IMAGE field = Load(path);
    int rc, i;
    if (!field) return -1;
    rc = recognize(field, &result, &param);
    IL_FreeImage(field);
    if (rc != 0) {
        fprintf(stderr, "field: %d\n", rc);
        return rc;
    }
    printf("field ");
    for (i = 0; i < ((IL_CASHFIELD_RESULT *)result)->count; ++i) PutUtf8(((IL_CASHFIELD_RESULT *)result)->pItems[i].ch);
    printf("\n");
    /* The result came from the library, so it goes back through the paired table entry, and only
       after the last character is printed. */
    release(&result);
    return 0;
}

int main(int argc, char **argv) {
    IL_VERSION version = {1, 105, {0, 0, 0, 0}};
    int rc;
    if (argc != 5) {
        fprintf(stderr, "usage: forms TABLE_IMAGE SHEET_IMAGE SHEET_TEMPLATE FIELD_IMAGE\n");
        return 2;
    }
    if (IL_Register(&version) != 0) {
        fprintf(stderr, "registration refused\n");
        return 1;
    }
    /* rc carries the first nonzero code past the remaining steps, so IL_Unregister runs on success
       and failure alike. */
    rc = Table(argv[1]);
    if (rc == 0) rc = Sheet(argv[2], argv[3]);
    if (rc == 0) rc = Field(argv[4]);
    IL_Unregister();
    return rc == 0 ? 0 : 1;
}
