/* The page pipeline's zone step: the page's machine-readable zone read by the
 * OCR library's ID readers, parsed and written as <page>_MRZ.json. */
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "idreaders/mrz_checks.h"
#include "page_results.h"
#include "qss_internal.h"
#include "zuvedezo.h"
#include "zeqocr/ZEQOCR.h"

namespace {

// The page as the OCR library reads it: top row first, 24-bit pixels blue first.
bool describe(IL_IMAGE img, ZEQOCR_IMAGEINFO *info, std::vector<unsigned char> *rows) {
    // Indexed by block type. Only types 3, 4 and 6, with 8 or 24 bits, are accepted; the caller
    // reports the others as code 2.
    static const int kBits[9] = {1, 4, 4, 8, 8, 16, 24, 16, 48};
    const IL_IMAGE_BLOCK *b = img->block;
    if (b->type > 8 || (kBits[b->type] != 8 && kBits[b->type] != 24)) return false;
    const int bits = kBits[b->type];
    // Rows are padded to a multiple of four bytes: 5 pixels of 24 bits take 15 bytes and get 16.
    const size_t row = (size_t(b->width) * size_t(bits / 8) + 3) & ~size_t(3);
    rows->assign(row * b->height, 0);
    for (uint32_t y = 0; y < b->height; ++y) {
        const uint8_t *s = IL_Row(img, y);
        unsigned char *d = rows->data() + row * y;
        if (bits == 8) {
            memcpy(d, s, b->width);
        } else {
            // A source already in blue-first order is copied as it is; otherwise the first and
            // third bytes of each pixel change places.
            const bool bgr = (img->flags & IL_FLAG_BGR) != 0;
            for (uint32_t x = 0; x < b->width; ++x) {
                d[3 * x] = s[3 * x + (bgr ? 0 : 2)], d[3 * x + 1] = s[3 * x + 1], d[3 * x + 2] = s[3 * x + (bgr ? 2 : 0)];
            }
        }
    }
    *info = {int32_t(b->width), int32_t(b->height), bits, int32_t(b->xres), int32_t(b->yres), int32_t(row)};
    return true;
}

}  // namespace

// Reads the zone, tests it, parses it and writes the file, in that order. Nothing is returned: a
// failure at one stage is logged and the later stages are skipped.
void mrz_page_step(int index, IL_IMAGE img, const std::string &pagePath) {
    QSS_LOG("MRZ: start\n");
    ZEQOCR_IMAGEINFO info{};
    std::vector<unsigned char> rows;
    std::string zone;
    // The 2 covers a null image and one that describe refuses; the reader is not called then and
    // the zone stays empty.
    const int rc = img && describe(img, &info, &rows) ? ocr_mrz_text(rows.data(), &info, &zone) : 2;
    const idcheck::MrzLayout layout = idcheck::MrzLayoutOf(zone);
    if (rc != 0 || zone.empty()) {
        QSS_LOG("MRZ: No data\n");
        fprintf(stderr, "No MRZ data ret: %d\n", rc);
    } else if (layout != idcheck::MrzLayout::Line30 && !idcheck::MrzZoneHolds(zone)) {
        // A zone that fails its own check digits is a misreading: no record of it.
        QSS_LOG("MRZ: check digits failed\n");
        fprintf(stderr, "MRZ: check digits failed\n");
    } else {
        // Line30 zones arrive here without the check-digit test; every other layout has passed
        // MrzZoneHolds.
        QSS_LOG("MRZ: Find data\n");
        printf("MRZ Result: %s\n", zone.c_str());
        char *json = nullptr;
        char code[3] = {};
        const int parsed = GetMRZInfo(zone.c_str(), 0, &json, code);
        // json is set only when the result is 0, so it is freed in this branch alone.
        if (parsed == 0) {
            const std::string name = PageResultName(pagePath, "_MRZ.json");
            // Cuts the 9 characters of "_MRZ.json" again, so the log shows the page name without
            // the suffix.
            QSS_LOG("mrz_filename: %s\n", name.substr(0, name.size() - 9).c_str());
            const std::string tmp = make_temp_beside_file(name);
            // The text goes into a temporary file first. If there is no temporary name or it
            // cannot be opened, f is null, written is false and publish_file is not called.
            FILE *f = tmp.empty() ? nullptr : fopen(tmp.c_str(), "wb");
            const bool written = f && fputs(json, f) >= 0;
            if (f && fclose(f) != 0) QSS_LOG("[%d]MRZ: cannot write %s\n", index, tmp.c_str());
            if (written && publish_file(tmp, name, true) == 0)
                QSS_LOG("MRZ: save json finish\n");
            else
                QSS_LOG("[%d]MRZ: cannot write %s\n", index, name.c_str());
            free(json);
        } else {
            QSS_LOG("MRZ: GetMRZInfo failed!\n");
            fprintf(stderr, "GetMRZInfo failed: %d\n", parsed);
        }
    }
    QSS_LOG("MRZ: finish\n");
}
