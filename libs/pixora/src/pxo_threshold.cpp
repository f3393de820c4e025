// Fixed thresholds and the mean sample value.
#define PXO_MODULE "pxo_threshold"
#include "pxo_internal.h"

extern "C" {

// Maps a one-channel image through a 256-entry table built from the threshold rule, and averages
// the samples of an image. The table settles the rule once per possible sample value, so the pixel
// loop is a plain lookup. Failures go through PXO_FAIL; thresholding then returns the error code,
// while the mean returns 0.
int pxo_Threshold(const PxoImage *src, PxoImage *dst, int threshold, int maxValue, int type) {
    if (!src || !dst) return 0;
    if (src->channels != 1) {
        PXO_FAIL(PXO_BadNumChannels, "");
        return PXO_BadNumChannels;
    }
    if (dst->channels != 1) {
        PXO_FAIL(PXO_StsUnmatchedFormats, "Both arrays must have equal number of channels");
        return PXO_StsUnmatchedFormats;
    }
    if (!pxo::SameSize(src, dst)) {
        PXO_FAIL(PXO_StsUnmatchedSizes, "");
        return PXO_StsUnmatchedSizes;
    }
    pxo::CopyMeta(src, dst);
    const auto t = (unsigned char)threshold, m = (unsigned char)maxValue;
    unsigned char table[256];
    for (int v = 0; v < 256; ++v) {
        // Decided on the full int, because the byte copy t wraps: 300 becomes 44, yet it must
        // count every sample as low. A sample equal to the threshold is low, so at 100 the default
        // case maps 100 to 0 and 101 to m.
        const bool low = threshold < 0 ? false : threshold >= 255 ? true : v <= threshold;
        switch (type & 7) {
            case 1: table[v] = low ? m : 0; break;
            case 2: table[v] = low ? (unsigned char)v : t; break;
            case 3: table[v] = low ? 0 : (unsigned char)v; break;
            case 4: table[v] = low ? (unsigned char)v : 0; break;
            default: table[v] = low ? 0 : m; break;
        }
    }
    for (int y = 0; y < src->height; ++y) {
        const unsigned char *sp = pxo::Row(src, y);
        unsigned char *dp = pxo::Row(dst, y);
        for (int x = 0; x < src->width; ++x) dp[x] = table[sp[x]];
    }
    return 0;
}

double pxo_Mean(const PxoImage *image) {
    if (!image) return 0.0;
    const int ch = image->channels;
    if (ch == 2 || ch < 1) {
        PXO_FAIL(PXO_BadNumChannels, "");
        return 0.0;
    }
    int64_t sum = 0;
    for (int y = 0; y < image->height; ++y) {
        const unsigned char *p = pxo::Row(image, y);
        if (ch == 1) {
            for (int x = 0; x < image->width; ++x) sum += p[x];
            continue;
        }
        // The B, G, R weights add up to 16384, which is 2^14, so the shift restores the scale and
        // 8192 rounds to nearest; white stays 255. Stepping by ch skips any channels after the
        // third.
        for (int x = 0; x < image->width; ++x, p += ch) sum += (p[0] * 1868 + p[1] * 9617 + p[2] * 4899 + 8192) >> 14;
    }
    // An empty image gives 0 / 0, as callers have always seen.
    return double(sum) / (double(image->width) * double(image->height));
}

}  // extern "C"
