/*
 * Makes form pages with an outside Python script and gives the form tests their measures.
 * MakeForms runs the script, reads the list of paths it printed and pairs each page image with the
 * JSON truth beside it. Tests then compare rectangles found with true ones by edge distance or
 * overlap, and pin whole outputs by chaining hashes, each call taking the previous hash as its
 * start.
 */
#include "forms_test_util.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "zuvedezo.h"

std::vector<FormPage> MakeForms(const std::string &dir, const std::string &kind, int dpi, int count, int seed,
                                bool turn, bool fault, const std::string &extra) {
    std::ostringstream cmd;
    cmd << "/usr/bin/python3 " << QVX_FORMS_GENERATOR << " '" << dir << "' --kind " << kind << " --dpi " << dpi
        << " --count " << count << " --seed " << seed << (turn ? " --turn" : "") << (fault ? " --fault" : "") << " " << extra
        << " > '" << dir << "/list.txt'";
    std::vector<FormPage> pages;
    // A failed generator gives no pages, so callers check the count first.
    if (std::system(cmd.str().c_str()) != 0) return pages;
    std::ifstream list(dir + "/list.txt");
    for (std::string path; std::getline(list, path);) {
        FormPage p;
        p.path = path;
        std::ifstream js(path.substr(0, path.rfind('.')) + ".json");
        p.truth = nlohmann::json::parse(js);
        IL_IMAGE img = nullptr;
        int format = -1;
        // An unreadable page is skipped, which also shows in the count.
        if (IL_ReadImage(&img, path.c_str(), &format, 0, 0, 0, nullptr, nullptr) != 0) continue;
        p.image.reset(img);
        pages.push_back(std::move(p));
    }
    return pages;
}

IL_RECT TruthRect(const nlohmann::json &r) { return IL_RECT{r[0], r[1], r[2], r[3]}; }

int EdgeDistance(const IL_RECT &a, const IL_RECT &b) {
    return std::max({std::abs(a.left - b.left), std::abs(a.top - b.top), std::abs(a.right - b.right),
                     std::abs(a.bottom - b.bottom)});
}

ImagePtr BlackAndWhite(IL_IMAGE page) {
    IL_IMAGE g = nullptr;
    if (page->block->type == IL_TYPE_GRAY8) {
        // The threshold works in place, so a gray page is copied to keep the caller's pixels.
        g = IL_CopyRect(page, nullptr, 0, nullptr, nullptr);
    } else if (IL_ConvertToGray(page, &g, 3) != 0) {
        return nullptr;
    }
    if (g) IL_ThresholdReplace(g, 128, 0, 255, 0);
    return ImagePtr(g);
}

double IoU(const IL_RECT &a, const IL_RECT &b) {
    // Clamping stops two negative overlaps from multiplying into a positive area. Two 10 x 10
    // squares 5 apart share 50 of 150, giving 1/3.
    const double iw = std::max(0, std::min(a.right, b.right) - std::max(a.left, b.left));
    const double ih = std::max(0, std::min(a.bottom, b.bottom) - std::max(a.top, b.top));
    const double i = iw * ih;
    const double u = double(a.right - a.left) * (a.bottom - a.top) + double(b.right - b.left) * (b.bottom - b.top) - i;
    return u > 0 ? i / u : 0;
}

int FormsPagesPerRow(int fallback) {
    const char *v = std::getenv("QVX_FORMS_PAGES");
    return v && std::atoi(v) > 0 ? std::atoi(v) : fallback;
}

uint64_t BytesHash(uint64_t h, const void *p, size_t n) {
    for (size_t i = 0; i < n; ++i) h = (h ^ static_cast<const uint8_t *>(p)[i]) * 1099511628211ull;
    return h;
}

uint64_t PixelsHash(uint64_t h, IL_IMAGE img) {
    // A missing image still changes the hash.
    if (!img) return BytesHash(h, "none", 4);
    const IL_IMAGE_BLOCK *b = img->block;
    h = BytesHash(BytesHash(BytesHash(h, &b->type, 4), &b->width, 4), &b->height, 4);
    const size_t row = (size_t(b->width) * IL_BitsPerPixel(int(b->type)) + 7) / 8;
    for (uint32_t y = 0; y < b->height; ++y) h = BytesHash(h, IL_Row(img, y), row);
    return h;
}
