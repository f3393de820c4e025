// Generated form pages (tests/forms/gen_forms.py) and their truth.
#pragma once
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "il_test_util.h"

struct FormPage {
    std::string path;
    nlohmann::json truth;
    ImagePtr image;
};

// Runs the generator into `dir` and loads every page it wrote.
std::vector<FormPage> MakeForms(const std::string &dir, const std::string &kind, int dpi, int count, int seed,
                                bool turn, bool fault, const std::string &extra = "");
// 8-bit gray, 0 for ink and 255 for paper: the page thresholded at 128.
ImagePtr BlackAndWhite(IL_IMAGE page);
// Intersection over union of two right- and bottom-exclusive rectangles.
double IoU(const IL_RECT &a, const IL_RECT &b);
// Pages per table row: QVX_FORMS_PAGES (tools/cust_tables.sh raises it), else `fallback`.
int FormsPagesPerRow(int fallback = 1);
// A truth rectangle ([l, t, r, b]) as IL_RECT.
IL_RECT TruthRect(const nlohmann::json &r);
// Largest distance of corresponding edges.
int EdgeDistance(const IL_RECT &a, const IL_RECT &b);
// FNV-1a over bytes, and over an image's picture rows (padding left out) with its size and type.
uint64_t BytesHash(uint64_t h, const void *p, size_t n);
uint64_t PixelsHash(uint64_t h, IL_IMAGE img);
