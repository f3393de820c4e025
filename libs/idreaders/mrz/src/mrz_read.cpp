/* The reader's one export and its reading sequence.
 *
 *   readZone        size gate, first attempt on the lower page, second on the
 *                   half-turned upper page, recognition
 *   DoMRPRecognize  checks the call, runs readZone in a fresh context, hands
 *                   the records to the caller's vector
 */
#include <climits>
#include <new>

#include "mrz_reader.h"

namespace mrz {

static void attempt(MrzReader& r) {
    binarise(r);
    makeOutline(r);
    findBlobs(r);
    findLines(r);
}

void readZone(MrzReader& r, const uint8_t* p0, const uint8_t* p1, const uint8_t* p2) {
    const int32_t longer = r.width > r.height ? r.width : r.height;
    const int32_t shorter = r.width > r.height ? r.height : r.width;
    if (longer <= 807 || shorter <= 510) return;
    loadGlyphs(r);
    findZone(r);
    makeGrey(r, p0, p1, p2);
    attempt(r);
    if (r.blobs.size() <= 25 || r.lines.empty() || r.lines[0].empty()) {
        makeGreyTop(r, p0, p1, p2);
        halfTurn(r);
        attempt(r);
        r.rotation = 180;
    }
    recogniseLines(r);
}

}  // namespace mrz

extern "C" __attribute__((visibility("default"))) int32_t DoMRPRecognize(const PLANE_IMAGE* image,
                                                                         std::vector<MRZ_CHAR>* chars,
                                                                         int32_t* rotation) {
    if (!image || !chars || !rotation) return MRZ_READ_FAILED;
    if (!image->plane0 || !image->plane1 || !image->plane2) return MRZ_READ_FAILED;
    if (image->width <= 0 || image->height <= 0) return MRZ_READ_FAILED;
    if (int64_t(image->width) * int64_t(image->height) * 4 > INT32_MAX) return MRZ_READ_FAILED;
    try {
        mrz::MrzReader r;
        mrz::create(r, image->width, image->height);
        chars->clear();
        try {
            mrz::readZone(r, image->plane0, image->plane1, image->plane2);
        } catch (...) {
            mrz::release(r);
            chars->clear();
            return MRZ_READ_FAILED;
        }
        *chars = std::move(r.results);
        *rotation = r.rotation;
        mrz::release(r);
        return chars->empty() ? MRZ_READ_NOTHING : MRZ_READ_OK;
    } catch (...) {
        return MRZ_READ_FAILED;
    }
}
