/*
 * Gives tests a scratch folder tied to an object's lifetime, plus filling and comparing of images
 * row by row through IL_Row, so only a row's pixel bytes take part and not its stride.
 */
#include "il_test_util.h"

#include <stdlib.h>

#include <cstring>
#include <filesystem>

TempDir::TempDir() {
    const char *base = getenv("TMPDIR");
    std::string templ = std::string(base && *base ? base : "/tmp") + "/qvxtest.XXXXXX";
    // mkdtemp overwrites the X's in place, so it needs a writable, NUL-terminated copy; if it
    // fails, path_ stays empty and the destructor removes nothing.
    std::vector<char> buf(templ.begin(), templ.end());
    buf.push_back('\0');
    if (mkdtemp(buf.data())) path_ = buf.data();
}

TempDir::~TempDir() {
    std::error_code ec;
    if (!path_.empty()) std::filesystem::remove_all(path_, ec);
}

static size_t row_bytes(const IL_IMAGE_OBJECT *img) {
    // Rounds up to whole bytes: 10 pixels at 1 bit give (10 + 7) / 8 = 2.
    return ((size_t)IL_BitsPerPixel((int)img->block->type) * img->block->width + 7) / 8;
}

std::vector<uint8_t> PictureRow(const IL_IMAGE_OBJECT *img, uint32_t y) {
    const uint8_t *r = IL_Row(img, y);
    return std::vector<uint8_t>(r, r + row_bytes(img));
}

void FillPattern(IL_IMAGE_OBJECT *img, uint32_t seed) {
    const size_t n = row_bytes(img);
    for (uint32_t y = 0; y < img->block->height; ++y) {
        uint8_t *r = IL_Row(img, y);
        for (size_t x = 0; x < n; ++x) r[x] = (uint8_t)((x * 7 + y * 13 + seed * 31) ^ (x >> 3));
    }
}

bool SamePixels(const IL_IMAGE_OBJECT *a, const IL_IMAGE_OBJECT *b) {
    if (!a || !b) return false;
    if (a->block->type != b->block->type || a->block->width != b->block->width ||
        a->block->height != b->block->height)
        return false;
    for (uint32_t y = 0; y < a->block->height; ++y)
        if (PictureRow(a, y) != PictureRow(b, y)) return false;
    return true;
}
