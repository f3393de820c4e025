/*
 * Builds library images from generated pages, compares them by picture content, and registers a
 * client with or without an engine. Rows are addressed directly through the block's rows and
 * stride, and the bottom-up flip is done here on both the writing and the reading side. A page
 * stored top-down therefore compares equal to the same page stored bottom-up.
 */
#include "orient_test_util.h"

#include <leptonica/allheaders.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "register/il_engines.h"
#include "register/il_register_internal.h"

namespace otest {

Image FromPage(const orientpages::Page &p, bool colour, bool bottomUp) {
    const int type = colour ? IL_TYPE_RGB24 : IL_TYPE_GRAY8;
    const uint32_t flags = (colour ? IL_FLAG_BGR : 0) | (bottomUp ? IL_FLAG_BOTTOMUP : 0);
    Image img(IL_CreateImage(type, nullptr, uint32_t(p.width), 0, uint32_t(p.height), uint32_t(p.dpi),
                             uint32_t(p.dpi), flags, 0));
    // A failed creation is returned as an empty pointer, which SamePicture treats as unequal.
    if (!img) return img;
    const std::vector<uint8_t> rgb = colour ? orientpages::Colour(p) : std::vector<uint8_t>();
    const size_t row = size_t(p.width) * (colour ? 3 : 1);
    for (int y = 0; y < p.height; ++y) {
        const uint8_t *src = colour ? rgb.data() + size_t(y) * row : p.gray.data() + size_t(y) * p.width;
        // The flip is its own inverse: at height 40, picture row 0 is stored as row 39 and row 39
        // as row 0.
        const uint32_t stored = bottomUp ? uint32_t(p.height - 1 - y) : uint32_t(y);
        std::memcpy(img->block->rows + size_t(stored) * img->block->stride, src, row);
    }
    return img;
}

std::vector<uint8_t> PictureRow(const IL_IMAGE_OBJECT *img, uint32_t y) {
    const IL_IMAGE_BLOCK *b = img->block;
    const uint32_t stored = (img->flags & IL_FLAG_BOTTOMUP) ? b->height - 1 - y : y;
    const size_t n = (size_t(IL_BitsPerPixel(int(b->type))) * b->width + 7) / 8;
    const uint8_t *r = b->rows + size_t(stored) * b->stride;
    return std::vector<uint8_t>(r, r + n);
}

bool SamePicture(const IL_IMAGE_OBJECT *a, const IL_IMAGE_OBJECT *b) {
    if (!a || !b || a->block->type != b->block->type || a->block->width != b->block->width ||
        a->block->height != b->block->height)
        return false;
    for (uint32_t y = 0; y < a->block->height; ++y)
        if (PictureRow(a, y) != PictureRow(b, y)) return false;
    return true;
}

void Register(bool engine, uint16_t major, uint16_t minor) {
    // Both branches act, so that an engine loaded by an earlier call is not carried into a test
    // that asks for none.
    if (engine) {
        const std::string lib = std::string(QVX_STAGE_DIR) + "/scansdk/lib/";
        ilreg::nn_load("ZuvedEzo.ini", lib.c_str());
    } else {
        ilreg::nn_unload();
    }
    IL_VERSION v{major, minor};
    IL_Register(&v);
}

void Unregister() { IL_Unregister(); }

}  // namespace otest
