/* Automatic page orientation.
 *
 *   IL_AutoRotateInterface   slot 142: one of seven methods, a new upright image
 *   IL_OrientByNNVotes       methods 0, 2-4: classifier votes on tile components
 *   IL_OrientByNNDetection   method 5: direction of the engine's document detections
 */
#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "analysis/nn_binding.h"
#include "analysis/orient_internal.h"
#include "zuvedezo/il_analysis.h"
#include "zuvedezo/il_colour.h"
#include "zuvedezo/il_convert.h"
#include "zuvedezo/il_threshold.h"

using namespace zproc;

namespace {

// Finds the quarter turn that brings a page upright and returns a new image turned by it. The
// voting route binarizes the page, walks its tiles and classifies connected components, in one or
// both polarities, into a four-bin histogram shared by the whole page, stopping early once the
// votes are clear. The detection route bins the angles reported by the engine instead. Both need a
// null output pointer on entry and write it only on success, which lets the dispatcher try a
// second route after a failed one.
constexpr int kStrides[] = {607, 613, 617, 619, 631, 641, 643, 647, 653, 659};

IL_IMAGE Copy(IL_IMAGE img, const IL_RECT *r) {
    KeepInput keep(img);
    return Cleared(IL_CopyRect(img, r, 0, nullptr, nullptr));
}

// Decided ends the search over the whole page, Next moves on to the other polarity or the next
// tile, and Failed makes the caller return the stored error code.
enum class Outcome { Decided, Next, Failed };

// The labels of one candidate polarity, in the scrambled order; the histogram
// gains the candidate's votes unless they are withdrawn.
Outcome VoteCandidate(IL_IMAGE cand, int32_t key, int threshold, int64_t hist[4], int *error) {
    // The histogram already holds votes from earlier candidates, so withdrawing this one means
    // restoring the copy, not clearing the bins.
    int64_t snapshot[4];
    std::memcpy(snapshot, hist, sizeof snapshot);
    int64_t votes = 0, checkpoint = 0, visited = 0;
    ComponentLabels labels;
    int rc = labels.Label(cand);
    if (rc != IL_OK) {
        *error = rc;
        return Outcome::Failed;
    }
    const int64_t n = labels.count;
    if (n <= 2) return Outcome::Next;
    const int64_t hc = n - 2;
    int64_t stride = 1;
    // The strides are primes, so one that does not divide hc shares no factor with it and the walk
    // meets each label exactly once. With hc = 10 the stride is 607 and J starts at 9087, giving
    // labels 9, 6, 3, 10 and so on. If every prime divides hc, stride 1 still covers them.
    for (int s : kStrides)
        if (hc % s != 0) {
            stride = s;
            break;
        }
    int64_t J = 2 * stride + 7873;
    const int64_t W = Width(cand), H = Height(cand);
    std::vector<float> scores;
    for (int64_t i = 0; i < hc; ++i, J += stride) {
        // The offset keeps the result within labels 2 to n - 1.
        const int64_t label = J % hc + 2;
        ++visited;
        const IL_RECT &r = labels.rects[label];
        const int64_t w = int64_t(r.right) - r.left + 1, h = int64_t(r.bottom) - r.top + 1;
        // Boxes touching the tile edge may be cut characters. Of the rest, only those at least 7
        // pixels a side and of moderate shape are classified: 10 by 20 gives 0.5 and passes, 7 by
        // 18 gives 0.39 and does not.
        if (r.left > 0 && r.top > 0 && r.right + 1 < W && r.bottom + 1 < H && w >= 7 && h >= 7 &&
            double(w) / double(h) >= 0.4 && double(w) / double(h) <= 2.5) {
            // Label boxes include their last row and column while the copy takes exclusive ends,
            // hence the added 1.
            const IL_RECT cut{r.left, r.top, r.right + 1, r.bottom + 1};
            Image piece(Copy(cand, &cut));
            if (!piece) {
                *error = IL_ERR_FAIL;
                return Outcome::Failed;
            }
            if (znn::Classify(piece.get(), key, scores) != IL_OK) {
                *error = IL_ERR_MEMORY;
                return Outcome::Failed;
            }
            if (!scores.empty()) {
                const size_t c = size_t(std::max_element(scores.begin(), scores.end()) - scores.begin());
                double sum = 0;
                for (float s : scores) sum += std::exp(double(s) - double(scores[c]));
                const double p = 1.0 / sum;  // e^s[c] / sum e^s[i], kept finite
                // Only classes 0 to 3 stand for a direction; a confident win by a higher class
                // counts as visited but casts no vote.
                if (c <= 3 && p > 0.99) {
                    ++votes;
                    ++hist[c];
                }
            }
        }
        // The tally is judged at 7, 14, 21 votes and so on. The checkpoint stops the same count
        // from being judged again while later components add no vote.
        if (votes > std::max<int64_t>(6, checkpoint) && votes % 7 == 0) {
            int64_t sorted[4];
            std::memcpy(sorted, hist, sizeof sorted);
            std::sort(sorted, sorted + 4, [](int64_t a, int64_t b) { return a > b; });
            const int64_t top = sorted[0], second = sorted[1];
            if (top <= 6) {
                // These are page-wide bin counts, whereas votes belongs to this candidate alone.
                checkpoint = votes;
            } else if (top < threshold) {
                // Reached only with the higher threshold of a second polarity: 7 to 13 votes
                // suffice there if no other direction has any.
                if (second <= 0) return Outcome::Decided;
                checkpoint = votes;
            } else if (top < 2 * second) {
                // A leader with less than twice the runner-up is too close to call, so sampling
                // goes on.
                checkpoint = votes;
            } else if (second <= 0 || votes * 50 >= visited || (top > 3 * second && votes * 100 >= visited)) {
                // A clear leader must also come from enough of the visited components: 2 percent,
                // or 1 percent if it has over three times the runner-up. With 14 votes from 800
                // components, 12 to 2 decides, but 10 to 4 is withdrawn.
                return Outcome::Decided;
            } else {
                std::memcpy(hist, snapshot, sizeof snapshot);
                return Outcome::Next;
            }
        }
    }
    // With the labels used up, sparse votes are dropped: 3 votes survive 78 visited components but
    // not 79. Those that survive carry over to later candidates and tiles.
    if (votes > 0 && votes * 26 < visited) std::memcpy(hist, snapshot, sizeof snapshot);
    return Outcome::Next;
}

int NNVotes(IL_IMAGE image, IL_IMAGE *out, IL_AUTOROTATE_PARAM *param, int32_t key) {
    if (!ilreg::nn_engine()) return IL_ERR_PARAM;
    const bool report = zorient::Reports() && param;
    // The angle stays -1 on each later error return and is replaced only once the turned image
    // exists.
    if (report) param->angle = -1.0;
    if (!Valid(image) || !out || *out) return IL_ERR_PARAM;
    Image plain;
    IL_IMAGE work = image;
    if (image->flags & IL_FLAG_BOTTOMUP) {
        IL_IMAGE p = nullptr;
        KeepInput keep(image);
        const int rc = IL_ToPlainBuffer(image, &p, image->flags & ~(IL_FLAG_BOTTOMUP | IL_FLAG_HANDOVER));
        // Ownership is taken before the code is checked, so a buffer handed back along with an
        // error is still freed.
        plain.reset(p);
        if (rc != IL_OK) return rc;
        if (!plain) return IL_ERR_FAIL;
        work = plain.get();
    }
    const int32_t cols = IL_TileGridCount(int32_t(Width(work))), rows = IL_TileGridCount(int32_t(Height(work)));
    std::vector<IL_TILE_SCORE> tiles(size_t(cols) * size_t(rows));
    IL_IMAGE bwp = nullptr;
    int rc;
    {
        KeepInput keep(work);
        rc = IL_Binarize(work, &bwp, 4);
    }
    Image bw(bwp);
    if (rc != IL_OK) return rc;
    {
        KeepInput keep(work);
        rc = IL_RankTilesByEdgeDensity(work, cols, rows, tiles.data(), 20, 20);
    }
    if (rc != IL_OK) return rc;
    // For a bottom-up page, work points into this buffer and must not be used from here on; the
    // tiles are cut from the mask.
    plain.reset();

    int64_t hist[4] = {0, 0, 0, 0};
    bool decided = false;
    for (const IL_TILE_SCORE &t : tiles) {
        // A component needs 7 pixels a side to be classified, so tiles this small could not add a
        // vote.
        if (t.rect.bottom - t.rect.top <= 6 || t.rect.right - t.rect.left <= 6) continue;
        Image tile(Copy(bw.get(), &t.rect));
        if (!tile) return IL_ERR_FAIL;
        Image gray(zorient::Gray8(tile.get()));
        if (!gray) return IL_ERR_PARAM;
        tile.reset();
        float ratio = 0;
        IL_BorderBlackRatio(gray.get(), &ratio);
        const double mean = IL_MeanLevel(gray.get(), 0, nullptr);
        const bool dark = std::isfinite(mean) && mean >= 0 && mean < 200;  // failure values never count as dark
        // The candidate list holds plain pointers, so this owner has to outlive the voting loop
        // below.
        Image inverted;
        std::vector<IL_IMAGE> candidates;
        // A dark border on a dark tile suggests light text on black. The border ratio then sets
        // the order: 0.4 tries the tile as it is first, 0.6 the inverse first, and 0.8 the inverse
        // alone.
        if ((ratio > 0.3f && dark)) {
            KeepInput keep(gray.get());
            inverted.reset(Cleared(IL_Invert(gray.get(), 0, nullptr, nullptr)));
            if (!inverted) return IL_ERR_FAIL;
            if (ratio > 0.7f) {
                candidates = {inverted.get()};
            } else if (ratio > 0.5f) {
                candidates = {inverted.get(), gray.get()};
            } else {
                candidates = {gray.get(), inverted.get()};
            }
        } else {
            candidates = {gray.get()};
        }
        for (size_t k = 0; k < candidates.size() && !decided; ++k) {
            int error = IL_OK;
            // The polarity tried second needs 14 votes for its leader instead of 7, unless its
            // votes are unanimous.
            const Outcome o = VoteCandidate(candidates[k], key, k == 0 ? 7 : 14, hist, &error);
            if (o == Outcome::Failed) return error;
            decided = o == Outcome::Decided;
        }
        if (decided) break;
    }
    // Ties go to the lower class, and a page without votes ends at class 0, so it is returned with
    // angle 0 and IL_OK.
    int best = 0;
    for (int c = 1; c < 4; ++c)
        if (hist[c] > hist[best]) best = c;
    const double angle = 90.0 * best;
    // The caller's original image is turned, not the mask or the plain copy.
    IL_IMAGE turned = zorient::Turned(image, zorient::kWhite, angle);
    if (!turned) return IL_ERR_FAIL;
    *out = turned;
    if (report) param->angle = angle;
    return IL_OK;
}

int NNDetection(IL_IMAGE image, IL_IMAGE *out, IL_AUTOROTATE_PARAM *param) {
    if (!Valid(image) || !out || *out) return IL_ERR_PARAM;
    IL_NN_ORIENT_RESULT result{0, nullptr};
    IL_NNDetectOrientation(image, &result);
    // The record array is released with free on each way out, including the early returns below.
    std::unique_ptr<IL_NN_ORIENT_RECORD, decltype(&std::free)> records(result.records, &std::free);
    if (result.count <= 0) return IL_ERR_NOT_FOUND;
    int bins[4] = {0, 0, 0, 0};
    bool any = false;
    for (int32_t i = 0; i < result.count; ++i) {
        const double a = records.get()[i].angle;
        // An angle of -1 marks a record without a direction; if no other kind is present, the page
        // counts as not found.
        if (a == -1.0) continue;
        any = true;
        // Each bin spans 90 degrees around 90, 180, 270 and 0; the last wraps, so 350 and 10 fall
        // together.
        if (a >= 45 && a < 135) ++bins[0];
        else if (a >= 135 && a < 225) ++bins[1];
        else if (a >= 225 && a < 315) ++bins[2];
        else if ((a >= 315 && a <= 360) || (a >= 0 && a < 45)) ++bins[3];
    }
    if (!any) return IL_ERR_NOT_FOUND;
    int best = 0;
    for (int b = 1; b < 4; ++b)
        if (bins[b] > bins[best]) best = b;
    // Indexed by bin, with 90 degrees as upright: detections at 88, 92 and 181 fill bins 0, 0 and
    // 1, so the page is not rotated, while a majority near 180 turns it by 270.
    static const double kRotation[4] = {0, 270, 180, 90};
    IL_IMAGE turned = zorient::Turned(image, zorient::kWhite, kRotation[best]);
    if (!turned) return IL_ERR_FAIL;
    *out = turned;
    if (zorient::Reports() && param) param->angle = kRotation[best];
    return IL_OK;
}

}  // namespace

IL_API int IL_OrientByNNVotes(IL_IMAGE image, IL_IMAGE *out, IL_AUTOROTATE_PARAM *param, int32_t key) {
    // Exceptions such as a failed vector allocation are turned into an error code here and do not
    // reach the caller.
    try {
        return NNVotes(image, out, param, key);
    } catch (...) {
        return IL_ERR_FAIL;
    }
}

IL_API int IL_OrientByNNDetection(IL_IMAGE image, IL_IMAGE *out, IL_AUTOROTATE_PARAM *param) {
    try {
        return NNDetection(image, out, param);
    } catch (...) {
        return IL_ERR_FAIL;
    }
}

IL_API int IL_AutoRotateInterface(IL_IMAGE image, IL_IMAGE *out, IL_AUTOROTATE_PARAM *param, uint32_t method) {
    if (!Valid(image) || !out || *out) return IL_ERR_PARAM;
    const int32_t report = zorient::Reports() ? 1 : 0;
    // Set before the method is checked, so an unknown method also leaves -1 behind.
    if (report && param) param->angle = -1.0;
    if (method > 6) return IL_ERR_PARAM;
    switch (method) {
        case 0: {
            const int rc = IL_OrientByNNVotes(image, out, param, 3);
            if (rc == IL_OK) return rc;
            // Any failure of the classifier route leads here, a missing engine included; *out is
            // still null at this point. Method 4 runs the same votes without this fallback.
            return IL_OrientByTemplateVotes(image, out, param, report, 0);
        }
        case 1: return IL_OrientByLineProfiles(image, out, param, report, 1);
        case 2: return IL_OrientByNNVotes(image, out, param, 2);
        case 3: return IL_OrientByNNVotes(image, out, param, 1);
        case 4: return IL_OrientByNNVotes(image, out, param, 3);
        case 5: return IL_OrientByNNDetection(image, out, param);
        default: return IL_OrientByComponentRows(image, out, param);
    }
}
