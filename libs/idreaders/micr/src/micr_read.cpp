// DoMICRRecognize: the one export of the cheque reader.
#include <algorithm>
#include <cstring>
#include <new>

#include "idreaders/idreaders.h"
#include "micr_reader.h"

namespace {

// Offers the cheque reader as one C function: it checks the arguments, runs readCheque on a fresh
// MicrReader, tests the texts and copies them into the caller's result. Fields are cut to fit and
// end in a zero byte, but an empty text leaves its field as the caller had it. The routing check
// comes before the layout check because it may mend the number and guarantees the space at index 9
// that the layout lengths rely on.
void copyField(char* field, size_t size, const std::string& text) {
    if (text.empty()) return;
    std::memset(field, 0, size);
    const size_t n = std::min(size - 1, std::strlen(text.c_str()));
    std::memcpy(field, text.data(), n);
}

}  // namespace

extern "C" __attribute__((visibility("default"))) int32_t DoMICRRecognize(const PLANE_IMAGE* image, MICR_RESULT* result,
                                                                           int32_t* rotation) {
    if (!image || !result || !rotation || !image->plane0 || !image->plane1 || !image->plane2 || image->width <= 0 ||
        image->height <= 0)
        return MICR_READ_FAILED;
    // The label plane holds four bytes a pixel.
    if (int64_t(image->width) * int64_t(image->height) * 4 > INT32_MAX) return MICR_READ_NO_MEMORY;
    try {
        if (image->mode != -1 && image->mode != 1 && image->mode != 2 && image->mode != 4) return MICR_READ_FAILED;
        micr::MicrReader r;
        r.create(image->width, image->height);
        // Starts from the caller's value, which therefore stands unless a confirmed reading sets 0
        // or 180.
        int32_t turn = *rotation;
        micr::MicrTexts t = micr::readCheque(r, image->plane0, image->plane1, image->plane2, &turn);
        // A code line whose routing number fails its check, or whose groups
        // have lengths no layout gives them, is not a reading.
        if (!t.group1.empty() && (!micr::checkRouting(t.group23, t.routingSeconds) || !micr::groupsFitLayout(t)))
            return MICR_READ_FAILED;
        copyField(result->prefix, sizeof result->prefix, t.prefix);
        copyField(result->group1, sizeof result->group1, t.group1);
        copyField(result->group23, sizeof result->group23, t.group23);
        copyField(result->group4, sizeof result->group4, t.group4);
        copyField(result->group5, sizeof result->group5, t.group5);
        std::memcpy(result->boxes, t.boxes, sizeof result->boxes);
        *rotation = turn;
        // With no first group the checks above are skipped, so that case fails here, after boxes
        // has been written.
        return !t.group1.empty() && !t.group23.empty() ? MICR_READ_OK : MICR_READ_FAILED;
    } catch (const std::bad_alloc&) {
        // Exceptions become status codes here, so none crosses the C interface.
        return MICR_READ_NO_MEMORY;
    } catch (...) {
        return MICR_READ_FAILED;
    }
}
