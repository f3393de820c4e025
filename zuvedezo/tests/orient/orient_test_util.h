// Shared pieces of the orientation tests: images from generated pages, the
// staged engine stand-in, its script and record.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine_script.h"
#include "orient_pages.h"
#include "zuvedezo.h"

namespace otest {

struct ImageFree {
    void operator()(IL_IMAGE_OBJECT *p) const { IL_FreeImage(p); }
};
using Image = std::unique_ptr<IL_IMAGE_OBJECT, ImageFree>;

// The page as an image of the library: 8-bit gray, or 24-bit colour; rows
// top-down, or stored bottom-up.
Image FromPage(const orientpages::Page &p, bool colour = false, bool bottomUp = false);
// Picture row y, top first.
std::vector<uint8_t> PictureRow(const IL_IMAGE_OBJECT *img, uint32_t y);
// Same size and picture.
bool SamePicture(const IL_IMAGE_OBJECT *a, const IL_IMAGE_OBJECT *b);

// Registers a client of `major.minor`, with or without the staged engine.
void Register(bool engine, uint16_t major = 1, uint16_t minor = 112);
void Unregister();

// ROZAZOVA_SCRIPT and ROZAZOVA_RECORD in a private folder; unset on destruction.
using Script = enginetest::Script;

}  // namespace otest
