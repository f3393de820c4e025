// Shared helpers for image-library tests.
#pragma once
#include <memory>
#include <string>
#include <vector>

#include "hooks/il_alloc_failure.h"
#include "zuvedezo.h"

struct ImageDeleter {
    void operator()(IL_IMAGE_OBJECT *p) const { IL_DestroyImage(p); }
};
using ImagePtr = std::unique_ptr<IL_IMAGE_OBJECT, ImageDeleter>;

// A fresh private temporary folder, removed with its contents on destruction.
class TempDir {
public:
    TempDir();
    ~TempDir();
    const std::string &path() const { return path_; }
    std::string file(const std::string &name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

// Picture row y (top first) as bytes, whatever the row order.
std::vector<uint8_t> PictureRow(const IL_IMAGE_OBJECT *img, uint32_t y);
// Fills an image with a deterministic pattern (per picture row and column).
void FillPattern(IL_IMAGE_OBJECT *img, uint32_t seed = 1);
// True when two images have equal type, size and picture content (padding ignored).
bool SamePixels(const IL_IMAGE_OBJECT *a, const IL_IMAGE_OBJECT *b);
