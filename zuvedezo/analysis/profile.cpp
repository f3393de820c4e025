/* Line-profile clean-up of a field image.
 *
 *   IL_ProfileAnalysis   binarises the field and erases a horizontal rule
 *                        line that touches its left edge, keeping strokes
 */
#include <vector>

#include "processing/proc_internal.h"
#include "zuvedezo/il_colour.h"
#include "zuvedezo/il_convert.h"
#include "zuvedezo/il_frame.h"
#include "zuvedezo/il_process.h"
#include "zuvedezo/il_threshold.h"

using namespace zproc;

namespace {

// A view that doesn't own the image: writes go straight into its stored rows, so the image must
// outlive the view.
class Binary {
public:
    explicit Binary(IL_IMAGE img) : img_(img), w_(int(Width(img))), h_(int(Height(img))) {}
    int w() const { return w_; }
    int h() const { return h_; }
    // Rows outside the image read white, so no walk ever leaves it.
    bool Black(int y, int x) const {
        return y >= 0 && y < h_ && x >= 0 && x < w_ && StoredRow(img_, uint32_t(y))[x] == 0;
    }
    void White(int y, int x) {
        if (y >= 0 && y < h_ && x >= 0 && x < w_) StoredRow(img_, uint32_t(y))[x] = 255;
    }

private:
    IL_IMAGE img_;
    int w_, h_;
};

// Counting stops at the sixth black pixel, so a column with 6 or more is kept whole and one with 5
// or fewer is wiped.
void ClearSparseColumns(Binary &b) {
    for (int x = 0; x < b.w(); ++x) {
        int n = 0;
        for (int y = 0; y < b.h() && n <= 5; ++y) n += b.Black(y, x);
        if (n <= 5)
            for (int y = 0; y < b.h(); ++y) b.White(y, x);
    }
}

// Follows the band of rows start to end rightwards from column 0, keeping its thickness and
// testing only its top row for black.
void EraseLine(Binary &b, int start, int end) {
    for (int x = 0; x < b.w(); ++x) {
        if (b.Black(start, x)) {
            if (start == 0) continue;
            // Rows 10 to 12 are tested at 8 and 14, and 9 to 13 are cleared. Near the top or
            // bottom the test moves in to the adjacent rows. Black on either side means a stroke
            // meets the line, so the column stays.
            const bool both = start - 2 >= 0 && end + 2 < b.h();
            const int above = both ? start - 2 : start - 1, below = both ? end + 2 : end + 1;
            if (!b.Black(above, x) && !b.Black(below, x))
                for (int y = start - 1; y <= end + 1; ++y) b.White(y, x);
            continue;
        }
        // The line may step down one row per column; the loop's own ++x then lands on the pixel
        // just tested. In the last column x + 1 reads white, which ends the walk.
        if (b.Black(start + 1, x + 1)) {
            ++start;
            ++end;
            continue;
        }
        break;
    }
}

}  // namespace

IL_API int IL_ProfileAnalysis(IL_IMAGE image, const IL_PROFILE_PARAM *param, IL_PROFILE_RESULT *result) {
    if (!Valid(image) || !param || !result) return IL_ERR_PARAM;
    const int type = Type(image);
    if (type != IL_TYPE_GRAY8 && type != IL_TYPE_RGB24 && type != IL_TYPE_RGB48) return IL_ERR_UNKNOWN_FORMAT;
    KeepInput keep(image);
    IL_IMAGE smooth = nullptr;
    if (int rc = IL_ApplySmooth(image, &smooth, 4, 0, nullptr, nullptr)) return rc;
    Image smoothed(Cleared(smooth));
    if (!smoothed) return IL_ERR_FAIL;
    IL_IMAGE sharp = nullptr;
    if (int rc = IL_ApplySharpen(smoothed.get(), &sharp, 10, 0, nullptr, nullptr)) return rc;
    Image work(Cleared(sharp));
    if (!work) return IL_ERR_FAIL;
    if (Type(work.get()) != IL_TYPE_GRAY8) {
        IL_IMAGE g = nullptr;
        if (int rc = IL_ConvertToGray(work.get(), &g, 2)) return rc;
        work.reset(Cleared(g));
        if (!work) return IL_ERR_FAIL;
    }
    if (int rc = IL_ThresholdReplace(work.get(), param->level, 0, 255, 0)) return rc;
    if (!result->image) return IL_ERR_FAIL;
    IL_IMAGE copy = Cleared(IL_CopyRect(work.get(), nullptr, 0, nullptr, nullptr));
    if (!copy) return IL_ERR_FAIL;
    *result->image = copy;
    // The caller already holds this copy through result->image, so the edits below reach it
    // directly, and it stays there on the error returns too.
    Binary b(copy);
    if (b.h() == 0) return IL_ERR_PARAM;

    int first = b.h(), dense = 0;
    for (int y = 0; y < b.h(); ++y) {
        int n = 0;
        for (int x = 0; x < b.w(); ++x) n += b.Black(y, x);
        if (n > 4) {
            if (first == b.h()) first = y;
            ++dense;
        }
    }
    // One past the last dense row when the dense rows are contiguous; gaps make it smaller.
    const int last = first + dense;
    int start = 0;
    while (start < b.h() && !b.Black(start, 0)) ++start;
    if (start == b.h()) return IL_ERR_PARAM;
    int end = start;
    while (end + 1 < b.h() && b.Black(end + 1, 0)) ++end;

    // With dense rows 10 to 29, last is 30: a left-edge run ending at 11 to 14, or at 26 or lower
    // down the page, clears sparse columns; other runs are traced as a line.
    if ((first < end && end < first + 5) || end > last - 5)
        ClearSparseColumns(b);
    else
        EraseLine(b, start, end);
    return IL_OK;
}
