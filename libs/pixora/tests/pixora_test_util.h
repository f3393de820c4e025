// Test helpers: owning image handles and a handler that records reports.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>
#include <string>
#include <memory>
#include <vector>

#include "pixora.h"

// Ties image lifetime and error reports to scopes, so that a test leaves neither behind. Image
// handles own their record through a unique_ptr whose deleter calls the library's release
// function. A Reports object swaps in error mode 1 and its own handler, passes itself as the user
// pointer, and puts back the previous mode, handler and user pointer when it is destroyed.
struct ImageDeleter {
    void operator()(PxoImage *p) const { pxo_ReleaseImage(&p); }
};
using Image = std::unique_ptr<PxoImage, ImageDeleter>;

inline Image Make(int w, int h, int ch) { return Image(pxo_CreateImage(w, h, ch)); }

// An image with the given samples, row by row (row padding left zero).
inline Image MakeFrom(int w, int h, int ch, std::initializer_list<int> samples) {
    Image img = Make(w, h, ch);
    auto it = samples.begin();
    for (int y = 0; y < h; ++y)
        for (int i = 0; i < w * ch && it != samples.end(); ++i, ++it) img->data[y * img->widthStep + i] = (unsigned char)*it;
    return img;
}

inline unsigned char *At(const Image &img, int x, int y) { return img->data + y * img->widthStep + x * img->channels; }

inline std::vector<int> Px(const Image &img, int x, int y) {
    std::vector<int> v;
    for (int k = 0; k < img->channels; ++k) v.push_back(At(img, x, y)[k]);
    return v;
}

// Records every report of the calling thread; mode 1 so failing calls return.
class Reports {
public:
    Reports() {
        prevMode_ = pxo_SetErrMode(1);
        prev_ = pxo_RedirectError(&Record, this, &prevUser_);
    }
    ~Reports() {
        pxo_RedirectError(prev_, prevUser_, nullptr);
        pxo_SetErrMode(prevMode_);
    }
    int Last() const { return codes.empty() ? 0 : codes.back(); }
    // Empties codes but leaves msgs alone, so afterwards the two lists can differ in length: match
    // them from the back, not by index. A second call with no new report gives 0.
    int TakeLast() {
        int c = Last();
        codes.clear();
        return c;
    }
    std::vector<int> codes;
    std::vector<std::string> msgs;

private:
    static int Record(int code, const char *, const char *msg, const char *, int, void *user) {
        auto *self = static_cast<Reports *>(user);
        self->codes.push_back(code);
        self->msgs.emplace_back(msg ? msg : "");
        return 0;
    }
    int prevMode_;
    PxoErrorCallback prev_;
    void *prevUser_ = nullptr;
};
