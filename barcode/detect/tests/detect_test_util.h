// Helpers of the detector tests: pages, drawn blobs, zint symbols, detectors
// made through the manager and location lists read back.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "detector.h"

namespace dtest {

struct ImageFree {
    void operator()(IL_IMAGE_OBJECT *p) const { IL_FreeImage(p); }
};
using Image = std::unique_ptr<IL_IMAGE_OBJECT, ImageFree>;

Image Page(int type, uint32_t w, uint32_t h, uint32_t dpi, uint8_t value = 255);
// Value of every byte of the pixels in [l, r) x [t, b) (picture rows).
void Fill(IL_IMAGE img, IL_RECT r, uint8_t value);
// A matrix-like blob: a dark frame one module wide around a checkerboard.
void Checker(IL_IMAGE img, IL_RECT r, int module);
uint8_t Pixel(IL_IMAGE img, int x, int y);

// A symbol drawn by zint (8-bit gray, black on white); null when zint fails.
Image Zint(const std::vector<std::string> &args);
// Pastes an 8-bit gray symbol at (x, y), turned by 90 degrees clockwise when asked.
void Paste(IL_IMAGE page, IL_IMAGE symbol, int x, int y, bool turned = false);

// A fresh folder that becomes the working folder until destruction.
class WorkDir {
public:
    WorkDir();
    ~WorkDir();
    const std::string &path() const { return path_; }
    void Write(const std::string &name, const std::string &text) const;

private:
    std::string path_, old_;
};

// A detector of the manager, destroyed with the object.
struct Detector {
    explicit Detector(unsigned method = 1);
    ~Detector();
    BarcodeDetector::IBarcodeDetector *d = nullptr;
};

// Rectangles and types of a list; the list is released.
struct Found {
    IL_RECT rect;
    int type;
};
std::vector<Found> Take(BarcodeDetector::IBarcodeLocationList *&list);

// True when `outer` holds `inner` (inclusive corners).
bool Covers(const IL_RECT &outer, const IL_RECT &inner);

}  // namespace dtest
