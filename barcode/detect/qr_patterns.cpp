// QR finder-pattern search.
//
//   Segment                 runs of a line, shared by the main scan and the cross checks
//   CCrossMatchInfo         one five-run group of a cross check
//   CQRPatternMatchInfo     one candidate: cross records and its box
//   ClusterBreaks, WidestCluster   the kept cluster of cross records
//   CQRPatternCheck         main scan, ratio test, check windows, cross checks, mask
#include "qr_patterns.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "detect_util.h"
#include "record/il_units.h"

namespace BarcodeDetector {

namespace {

// Finds square finder patterns by cutting each image row into dark and light runs and testing
// every group of five for the 1:1:3:1:1 proportions. A hit sets two windows around itself, and the
// lines in them are scanned down and across with the same run scanner; enough agreeing lines in
// both directions and a nearly square box make a pattern. Accepted boxes are written to a mask,
// which hides them from the rest of the scan. An image must be assigned before the search, and the
// result getters wait until a running search has ended.
constexpr uint32_t kQRPairSumTable[4] = {2, 4, 4, 2};
constexpr long kPollNs = 617L * 1000;

// Run segmentation of one line, one pixel at a time in order. make(start,
// length, colour) builds a run; test(runs, i) follows every appended closing,
// then the list is cut to four. The line's last pixel closes the open run.
template <class Make, class Test>
struct RunScan {
    Make make;
    Test test;
    std::vector<PatternRun> &runs;
    // Index of the last pixel of the whole line, not of the scanned window, so a window that stops
    // short leaves its final run open and untested.
    int32_t last;
    // Set when the window starts inside a run: the first closing is then dropped, because the
    // run's visible length would be too short.
    bool skip;
    bool restart = true;
    int32_t start = 0;
    uint8_t colour = 0;

    // `end` is one past the run's last pixel, and `i` is the pixel being handled when the run
    // closed. The test sees up to five runs; cutting to four afterwards lets the next run complete
    // a new group that is shifted by one.
    void Close(int32_t end, int32_t i) {
        if (skip) {
            skip = false;
            return;
        }
        runs.push_back(make(start, end - start, colour));
        test(runs, i);
        while (runs.size() > 4) runs.erase(runs.begin());
    }
    void Pixel(int32_t i, uint8_t value, bool masked) {
        // A masked pixel breaks the line: runs on either side must not form one group, so the list
        // is emptied. The next unmasked pixel starts a fresh run, which counts in full even if the
        // first run was to be skipped.
        if (masked) {
            runs.clear();
            restart = true;
            skip = false;
            return;
        }
        const uint8_t c = value == 0 ? 0 : 1;
        if (restart) {
            restart = false;
            start = i;
            colour = c;
        } else if (c != colour) {
            Close(i, i);
            start = i;
            colour = c;
        }
        // If the last pixel also changes colour, two runs close here. With last = 9 and a change
        // at 9, the branch above closes the run ending at 8, and this one closes a run of length 1
        // that starts at 9.
        if (i == last) {
            Close(last + 1, i);
            restart = true;
        }
    }
};

// Run segmentation over a stored line and its mask line. Only pixels where
// something can happen are handed on: the first, the last of the line, a
// masked pixel or the one after it, and a change between dark and light.
// Every other pixel just extends the open run, so the runs and tests are
// those of handing on every pixel.
// `marks` changes when a test writes the mask. A null `mrow` stands for a
// mask line that holds no mark (not read); once `marks` changes the line's
// mask is read from `mline`.
template <class Make, class Test>
void SegmentRow(const uint8_t *row, const uint8_t *mrow, const uint8_t *mline, const uint32_t &marks, int32_t from,
                int32_t to, int32_t last, Make make, Test test, std::vector<PatternRun> &runs, bool skip_first) {
    RunScan<Make, Test> scan{make, test, runs, last, skip_first};
    scan.start = from;
    if (from > to) return;
    auto masked = [&](int32_t j) { return mrow && mrow[j] != 0; };
    {
        // The test called inside Pixel may mark a pattern on this very line. A changed counter is
        // the sign to start reading the mask, even if the line held no mark when the scan began.
        const uint32_t before = marks;
        scan.Pixel(from, row[from], masked(from));
        if (marks != before) mrow = mline;
    }
    int32_t i = from + 1;
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128();
    while (i + 15 <= to) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(row + i));
        const __m128i vp = _mm_loadu_si128(reinterpret_cast<const __m128i *>(row + i - 1));
        // Each byte is compared with its left neighbour by whether it is zero, so two different
        // nonzero values count as the same colour, as in Pixel. Starting at from + 1 keeps the
        // neighbour load inside the window.
        __m128i change = _mm_xor_si128(_mm_cmpeq_epi8(v, zero), _mm_cmpeq_epi8(vp, zero));
        if (mrow) {
            const __m128i mk = _mm_loadu_si128(reinterpret_cast<const __m128i *>(mrow + i));
            const __m128i mp = _mm_loadu_si128(reinterpret_cast<const __m128i *>(mrow + i - 1));
            const __m128i clear = _mm_and_si128(_mm_cmpeq_epi8(mk, zero), _mm_cmpeq_epi8(mp, zero));
            // Inverting `clear` flags pixels that are masked or directly follow a masked one. The
            // follower must be handed on even without a colour change, because the scan restarts
            // there.
            change = _mm_or_si128(change, _mm_xor_si128(clear, _mm_set1_epi8(-1)));
        }
        uint32_t bits = uint32_t(_mm_movemask_epi8(change));
        // The line's last pixel must reach Pixel even without a change, or the open run would
        // never close.
        if (last >= i && last < i + 16) bits |= 1u << (last - i);
        int32_t next = i + 16;
        while (bits) {
            const int32_t j = i + __builtin_ctz(bits);
            bits &= bits - 1;
            const uint32_t before = marks;
            scan.Pixel(j, row[j], masked(j));
            if (marks != before) {  // a test marked a pattern: the mask ahead is read again
                mrow = mline;
                // The remaining bits were worked out from the old mask, so they are dropped and
                // the block restarts just after the pixel handled last.
                next = j + 1;
                break;
            }
        }
        i = next;
    }
#endif
    // Handles the pixels left after the blocks of sixteen, or the whole line without SSE2, by the
    // same conditions as the vector code.
    for (; i <= to; ++i)
        if (i == last || (mrow && (mrow[i] || mrow[i - 1])) || (row[i] == 0) != (row[i - 1] == 0)) {
            const uint32_t before = marks;
            scan.Pixel(i, row[i], masked(i));
            if (marks != before) mrow = mline;
        }
}

// Pulls the bytes [from, to] of a line into the cache ahead of its scan.
inline void PrefetchLine(const uint8_t *line, int32_t from, int32_t to) {
    // Rounds the start down to a multiple of 64 and touches one byte in every 64; the extra
    // prefetch after the loop names the last byte itself.
    for (int32_t i = from & ~63; i <= to; i += 64) __builtin_prefetch(line + i);
    __builtin_prefetch(line + to);
}

}  // namespace

// Counts dark/light changes between neighbours inside [from, to] and stops at `enough`, so a
// result equal to `enough` means "at least that many". The pixel at `from` is not compared with
// the one before it.
int32_t CountLineChanges(const uint8_t *row, int32_t from, int32_t to, int32_t enough) {
    int32_t n = 0, i = from + 1;
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128();
    // Bits of the changes at i .. i + 15, cleared one at a time (at most `enough` over the line).
    auto count = [&](int32_t at, uint32_t keep) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(row + at));
        const __m128i vp = _mm_loadu_si128(reinterpret_cast<const __m128i *>(row + at - 1));
        uint32_t bits = uint32_t(_mm_movemask_epi8(_mm_xor_si128(_mm_cmpeq_epi8(v, zero), _mm_cmpeq_epi8(vp, zero))));
        for (bits &= keep; bits && n < enough; bits &= bits - 1) ++n;
    };
    for (; i + 15 <= to && n < enough; i += 16) count(i, 0xFFFFu);
    // The tail as the last sixteen pixels of the line, those before i left out.
    if (i <= to && n < enough && to >= 16) {
        // With i = 17 and to = 20, four pixels are left: the load starts at 5 and the mask keeps
        // bits 12 to 15, which are pixels 17 to 20. The load also reads the byte before its start,
        // hence the need for to >= 16.
        count(to - 15, 0xFFFFu << (16 - (to - i + 1)));
        return n;
    }
#endif
    for (; i <= to && n < enough; ++i) n += (row[i] == 0) != (row[i - 1] == 0);
    return n;
}

// ---- CCrossMatchInfo ----

void CCrossMatchInfo::Clear() {
    horizontal_ = vertical_ = false;
    row_ = column_ = length_ = 0;
    deviations_.clear();
}

int CCrossMatchInfo::SetLength(int32_t v) {
    if (v == 0) return DET_PARAM;
    length_ = v;
    return DET_OK;
}

// ---- CQRPatternMatchInfo ----

void CQRPatternMatchInfo::Clear() {
    box_ = IL_RECT{0, 0, 0, 0};
    row_ = column_ = 0;
    step_ = 1;
    horizontal_.clear();
    vertical_.clear();
    has_records_ = false;
    box_valid_ = false;
}

int CQRPatternMatchInfo::AddHorizontalMatch(const CrossPtr &m) {
    if (!m) return DET_PARAM;
    horizontal_.push_back(m);
    box_valid_ = false;
    has_records_ = true;
    return DET_OK;
}

int CQRPatternMatchInfo::AddVerticalMatch(const CrossPtr &m) {
    if (!m) return DET_PARAM;
    vertical_.push_back(m);
    box_valid_ = false;
    has_records_ = true;
    return DET_OK;
}

void CQRPatternMatchInfo::SetHorizontalMatches(const std::vector<CrossPtr> &v) {
    horizontal_ = v;
    box_valid_ = false;
    has_records_ = !horizontal_.empty() || !vertical_.empty();
}

void CQRPatternMatchInfo::SetVerticalMatches(const std::vector<CrossPtr> &v) {
    vertical_ = v;
    box_valid_ = false;
    has_records_ = !horizontal_.empty() || !vertical_.empty();
}

void CQRPatternMatchInfo::ClearHorizontalMatches() { SetHorizontalMatches({}); }
void CQRPatternMatchInfo::ClearVerticalMatches() { SetVerticalMatches({}); }

// Works the box out from the records on first use and caches it until records are added or
// replaced. Horizontal records give left and right, vertical ones top and bottom; a direction with
// fewer than two records leaves its sides at 0.
IL_RECT CQRPatternMatchInfo::GetBox() {
    if (box_valid_) return box_;
    // Length tolerance around the median, growing with the line step: step 1 gives 2, step 10
    // gives 5.
    const int32_t c = int32_t(std::max(2.0, 0.26794919243 * 2 * step_));
    box_ = IL_RECT{0, 0, 0, 0};
    // Takes the records by value because it sorts them by length; the stored lists must stay in
    // scan order.
    auto extent = [c](std::vector<CrossPtr> recs, bool rows, int32_t &lo, int32_t &hi) {
        if (recs.size() < 2) return;
        std::stable_sort(recs.begin(), recs.end(),
                         [](const CrossPtr &a, const CrossPtr &b) { return a->GetLength() < b->GetLength(); });
        const CrossPtr &med = recs[recs.size() / 2];
        auto pos = [rows](const CrossPtr &r) { return rows ? r->GetColumn() : r->GetRow(); };
        lo = pos(med);
        hi = pos(med) + med->GetLength();
        for (const CrossPtr &r : recs) {
            // Drops records whose length differs from the median by c or more, so one stray line
            // cannot stretch the box. With a median of 21 and c = 2, lengths 20 to 22 count.
            if (r->GetLength() <= med->GetLength() - c || r->GetLength() >= med->GetLength() + c) continue;
            lo = std::min(lo, pos(r));
            hi = std::max(hi, pos(r) + r->GetLength());
        }
    };
    extent(horizontal_, true, box_.left, box_.right);
    extent(vertical_, false, box_.top, box_.bottom);
    box_valid_ = true;
    return box_;
}

// ---- clusters ----

std::vector<size_t> ClusterBreaks(const std::vector<int32_t> &p, int32_t gap) {
    std::vector<size_t> breaks{0};
    for (size_t i = 0; i + 1 < p.size(); ++i)
        if (std::abs(p[i + 1] - p[i]) > gap) breaks.push_back(i);
    breaks.push_back(p.empty() ? 0 : p.size() - 1);
    return breaks;
}

// Picks the pair of neighbouring breaks that are furthest apart and returns both ends inclusive.
// Width is counted in indices, not pixels, and the first of equal ranges wins: {0, 2, 3} gives 0
// to 2.
std::pair<size_t, size_t> WidestCluster(const std::vector<size_t> &breaks) {
    std::pair<size_t, size_t> best{0, 0};
    bool any = false;
    for (size_t i = 0; i + 1 < breaks.size(); ++i) {
        const size_t d = breaks[i + 1] >= breaks[i] ? breaks[i + 1] - breaks[i] : 0;
        if (!any || d > best.second - best.first) {
            best = {breaks[i], breaks[i] + d};
            any = true;
        }
    }
    return best;
}

// ---- CQRPatternCheck ----

CQRPatternCheck::~CQRPatternCheck() {
    running_.store(false);
    (void)Reset();
}

// Polls the running flag with sleeps of 617,000 ns, so a getter called from another thread during
// a search blocks until it ends.
void CQRPatternCheck::WaitWhileRunning() const {
    while (IsRunning()) SleepNs(kPollNs);
}

// Keeps the caller's pointer to the handle and reads the image through it later, so both must
// outlive the search. The mask, by contrast, is owned here and replaced on each call. If it cannot
// be allocated, FindPatterns will refuse to run.
int CQRPatternCheck::AssignImage(IL_IMAGE *image) {
    if (!image || !*image) return DET_PARAM;
    const IL_IMAGE_BLOCK *b = (*image)->block;
    image_ = image;
    width_ = int32_t(b->width);
    height_ = int32_t(b->height);
    stride_ = int32_t(b->stride);
    (void)ClearResult();
    if (mask_) IL_FreeImage(mask_);
    marked_.clear();
    // new images come cleared: nothing marked
    mask_ = zproc::NewImage(IL_TYPE_GRAY8, nullptr, b->width, b->height, b->xres, b->yres, (*image)->flags, 0,
                            b->stride);
    if (!mask_) return DET_FAIL;
    return DET_OK;
}

int CQRPatternCheck::ClearResult() {
    trigger_colour_ = 0;
    found_.clear();
    candidate_.reset();
    runs_.clear();
    cross_runs_.clear();
    // Cached lines and turned copies belong to the previous image. The cache key does not name the
    // image, so entries that were kept could answer for the wrong page.
    lines_.clear();
    turned_.reset();
    turned_mask_.reset();
    row_window_ = column_window_ = IL_RECT{0, 0, 0, 0};
    y_ = x_ = cross_y_ = cross_x_ = 0;
    pattern_width_ = 0;
    step_ = 1;
    return DET_OK;
}

// Forgets the image without freeing it, frees the owned mask and restores the default tuning
// values, so custom settings have to be applied after this call.
int CQRPatternCheck::Reset() {
    const int rc = ClearResult();
    if (rc != DET_OK) return rc;
    image_ = nullptr;
    if (mask_) IL_FreeImage(mask_);
    mask_ = nullptr;
    marked_.clear();
    width_ = height_ = stride_ = 0;
    min_pattern_length_ = 7;
    no_down_sampling_limit_ = 28;
    pattern_match_sensitive_ = 0.5;
    pattern_center_match_sensitive_ = 2.0;
    return DET_OK;
}

// Compares sums of neighbouring runs, scaled to a width of seven, with 2, 4, 4, 2. Runs 3, 3, 9,
// 3, 3 have S = 21 and give exactly those sums. Pair sums span one edge of each colour, so dark
// runs that are evenly thickened at the cost of light ones shift them little. A given record is
// filled only when all tests pass.
bool CQRPatternCheck::MatchRunRatios(const std::vector<PatternRun> &runs, CCrossMatchInfo *record) const {
    if (runs.size() < 5) return false;
    int64_t S = 0;
    for (int i = 0; i < 5; ++i) S += runs[size_t(i)].length;
    if (S <= 6) return false;
    if (record) record->Clear();
    double b[4], dev[4];
    for (int i = 0; i < 4; ++i) {
        b[i] = double(runs[size_t(i)].length + runs[size_t(i) + 1].length) * 7.0 / double(S);
        const double t = double(kQRPairSumTable[i]);
        if (b[i] <= 0) return false;
        const double tol = (i == 0 || i == 3) ? pattern_match_sensitive_ : pattern_center_match_sensitive_;
        if (b[i] < t - tol || b[i] > t + tol) return false;
        if (i == 2) {
            const double r = b[1] / b[2];
            if (r < 0.7 || r > 1.3) return false;
        }
        if (i == 3) {
            // The outer pairs must also agree with each other. Runs 4, 3, 9, 3, 2 give 2.33 and
            // 1.67, both within a tolerance of 0.5, but their ratio of 1.4 fails.
            const double r = b[0] / b[3];
            if (r < 0.7 || r > 1.3) return false;
        }
        dev[i] = std::fabs(t - b[i]) / t;
    }
    if (record) {
        record->SetDeviations(std::vector<double>(dev, dev + 4));
        record->SetLength(int32_t(S));
        record->SetRow(runs[0].row);
        record->SetColumn(runs[0].column);
        // Runs of a row scan share their row and runs of a column scan share their column, so the
        // first two runs show the direction.
        if (runs[0].row == runs[1].row) record->SetHorizontal();
        else record->SetVertical();
    }
    return true;
}

// Derives the pattern width, the line step and both check windows from the five runs of the main
// scan. For P = 70 and a limit of 28 the step is 2 and one module m is 10.
bool CQRPatternCheck::ComputeCheckWindows() {
    if (runs_.size() < 5) return false;
    const int32_t a = runs_[0].column, e = runs_[4].column + runs_[4].length;
    const uint32_t P = uint32_t(e - a);
    // A minimum below 1 counts as 1.
    if (P < uint32_t(std::max(1, min_pattern_length_))) return false;
    // A limit of 0 or below means no down-sampling.
    uint32_t step = no_down_sampling_limit_ > 0 ? P / uint32_t(no_down_sampling_limit_) : 1;
    if (step < 2) step = 1;
    pattern_width_ = P;
    step_ = int32_t(step);
    const int32_t m = std::max<int32_t>(1, int32_t(P / 7));
    const int32_t y = y_, p = int32_t(P);
    // Rows to cross-check: four modules above and below the hit, with two spare modules at each
    // side. With m = 10 that is y - 40 to y + 40, clipped to the image.
    row_window_ = IL_RECT{std::max(0, a - 2 * m), std::max(0, y - 4 * m), std::min(width_ - 1, e + 2 * m),
                          std::min(height_ - 1, y + 4 * m)};
    // Columns to cross-check: the pattern's width less one module at each side. The vertical reach
    // is about six modules each way, as a hit at the edge of the three-module centre has the far
    // side of the pattern five modules away.
    column_window_ = IL_RECT{std::max(0, a + m), std::max(0, y - p + m), std::min(width_ - 1, e - m),
                             std::min(height_ - 1, y + p - m)};
    return true;
}

// Scans one line of a check window and adds at most one record to candidate_, which must exist.
// Results, including "nothing found", are kept in a hashed table, since neighbouring hits of the
// main scan ask for the same lines again.
void CQRPatternCheck::CrossLine(bool horizontal, int32_t at, int32_t from, int32_t to) {
    if (!mask_ || !HasImage()) return;
    // The size must stay a power of two, because the slot index is cut with size - 1.
    if (lines_.empty()) lines_.resize(size_t(1) << 13);
    // The key covers what the result depends on within one image: line, window, expected width,
    // trigger colour and mask state. A new mark changes marks_, so older entries stop matching.
    // Slots are simply overwritten on a collision, which the full key comparison makes harmless.
    const LineKey key{at, from, to, pattern_width_, marks_, uint8_t(horizontal), trigger_colour_};
    // The lines of one candidate fall on neighbouring slots.
    const uint64_t span = (uint64_t(uint32_t(from)) << 32 | uint32_t(to)) * 0x9E3779B97F4A7C15ull ^
                          (uint64_t(pattern_width_) << 2 | uint64_t(horizontal) << 1 | trigger_colour_) *
                              0xBF58476D1CE4E5B9ull;
    LineSlot &slot = lines_[size_t((span >> 40) + uint32_t(at)) & (lines_.size() - 1)];
    if (slot.key == key) {
        if (slot.record) {
            if (horizontal) candidate_->AddHorizontalMatch(slot.record);
            else candidate_->AddVerticalMatch(slot.record);
        }
        return;
    }
    // The turned copy is made at the first column that is not answered from the cache, so an image
    // without hits never pays for it.
    if (!horizontal && !turned_ && !TurnPage()) return;
    // Columns are rows of the turned page and mask.
    const uint8_t *line = horizontal ? (*image_)->block->rows + size_t(at) * size_t(stride_)
                                     : turned_->block->rows + size_t(at) * size_t(height_);
    const uint8_t *mline = horizontal ? mask_->block->rows + size_t(at) * mask_->block->stride
                                      : turned_mask_->block->rows + size_t(at) * size_t(height_);
    // A record needs five runs closed on the line; a run closes only at a
    // change or at the line's last pixel. Most lines have fewer changes.
    const int32_t last = horizontal ? width_ - 1 : height_ - 1;
    const int32_t need = 5 - (last >= from && last <= to ? 1 : 0);
    if (from > to || CountLineChanges(line, from, to, need) < need) {
        slot.key = key;
        slot.record = nullptr;
        return;
    }
    auto value = [&](int32_t i) { return line[i]; };
    // Allowed difference between a group's length and the width from the main scan: for 70 it is
    // 22, so lengths 48 to 92 pass.
    const int32_t tol = int32_t(pattern_width_ * 2.25 / 7);
    // The window cuts through a run when the pixel just before it has the same value, and that
    // run's length would be wrong.
    const bool skip = from != 0 && value(from - 1) == value(from);
    cross_runs_.clear();
    CCrossMatchInfo info, best;
    bool any = false;
    double best_dev = 0;
    auto test = [&](std::vector<PatternRun> &runs, int32_t) {
        // The fifth run must have the colour of the fifth run of the main hit, so the two
        // directions cannot match on opposite colours.
        if (runs.size() != 5 || runs.back().colour != trigger_colour_) return;
        // the record is filled only for a group that passes
        if (!MatchRunRatios(runs, nullptr) || !MatchRunRatios(runs, &info)) return;
        if (std::abs(int64_t(info.GetLength()) - int64_t(pattern_width_)) > tol) return;
        double d = 0;
        for (double v : info.GetDeviations()) d += v;
        // Of several passing groups on one line the closest to the proportions wins.
        if (!any || d < best_dev) best = info, best_dev = d, any = true;
    };
    // Passing null when no marked box crosses the line spares the scan from reading the mask.
    const uint8_t *mrow = LineMarked(horizontal, at) ? mline : nullptr;
    if (horizontal)
        SegmentRow(
            line, mrow, mline, marks_, from, to, width_ - 1,
            [&](int32_t s, int32_t len, uint8_t c) { return PatternRun{at, s, len, c}; }, test, cross_runs_, skip);
    else
        SegmentRow(
            line, mrow, mline, marks_, from, to, height_ - 1,
            [&](int32_t s, int32_t len, uint8_t c) { return PatternRun{s, at, len, c}; }, test, cross_runs_, skip);
    CrossPtr record = any ? std::make_shared<CCrossMatchInfo>(best) : nullptr;
    slot.key = key;
    slot.record = record;
    if (record) {
        if (horizontal) candidate_->AddHorizontalMatch(record);
        else candidate_->AddVerticalMatch(record);
    }
}

// Builds transposed copies of page and mask, so that a column can be read as consecutive bytes.
// Either both copies exist afterwards or neither does, and on failure the column adds no record.
bool CQRPatternCheck::TurnPage() {
    // h wide and w high, rows h bytes apart
    auto turned = [&] {
        return zproc::NewImage(IL_TYPE_GRAY8, nullptr, uint32_t(height_), uint32_t(width_), 0, 0, 0, 0,
                               uint32_t(height_));
    };
    // The turned page is written whole, the mask only when something is marked:
    // neither needs clearing then.
    auto uncleared = [&]() -> IL_IMAGE {
        IL_IMAGE img = ilrec::create_uncleared(IL_TYPE_GRAY8, uint32_t(height_), uint32_t(width_), 0, 0, 0);
        // Turned rows are addressed as multiples of height_, so an image with padded rows cannot
        // be used and is replaced by one with an explicit stride.
        if (img && img->block->stride != uint32_t(height_)) {
            IL_FreeImage(img);
            return turned();
        }
        return img;
    };
    turned_.reset(uncleared());
    turned_mask_.reset(marks_ != 0 ? uncleared() : turned());  // cleared: nothing marked yet leaves it so
    if (!turned_ || !turned_mask_) {
        turned_.reset();
        turned_mask_.reset();
        return false;
    }
    zproc::TransposeBytes((*image_)->block->rows, size_t(stride_), uint32_t(width_), uint32_t(height_),
                          turned_->block->rows, size_t(height_));
    if (marks_ != 0)
        zproc::TransposeBytes(mask_->block->rows, mask_->block->stride, uint32_t(width_), uint32_t(height_),
                              turned_mask_->block->rows, size_t(height_));
    return true;
}

bool CQRPatternCheck::LineMarked(bool horizontal, int32_t at) const {
    for (const IL_RECT &b : marked_)
        if (horizontal ? (at >= b.top && at <= b.bottom) : (at >= b.left && at <= b.right)) return true;
    return false;
}

void CQRPatternCheck::ScanRow(int32_t y) {
    cross_y_ = y;
    CrossLine(true, y, row_window_.left, row_window_.right);
}

void CQRPatternCheck::ScanColumn(int32_t x) {
    cross_x_ = x;
    CrossLine(false, x, column_window_.top, column_window_.bottom);
}

// Scans every step-th line of one window and keeps the widest cluster of records. It passes if the
// cluster still has `need` records: for a width of 70 and a step of 2 that is 140 / 7 / 2 = 10. An
// early failure leaves partial records in the candidate, which FindPatterns then does not keep.
bool CQRPatternCheck::Check(bool horizontal) {
    if (!candidate_) return false;
    const int32_t step = std::max(1, step_);
    const uint32_t need = uint32_t(2 * pattern_width_ / 7) / uint32_t(step);
    // A line gives at most one record and the kept cluster is part of them:
    // once the lines left cannot bring the records up to `need`, the check fails.
    auto hopeless = [&](int32_t next, int32_t last) {
        const int64_t left = next > last ? 0 : (int64_t(last) - next) / step + 1;
        const size_t have = horizontal ? candidate_->GetHorizontalCount() : candidate_->GetVerticalCount();
        return int64_t(have) + left < int64_t(need);
    };
    if (horizontal) {
        candidate_->ClearHorizontalMatches();
        const uint8_t *img = (*image_)->block->rows;
        for (int32_t y = row_window_.top; y <= row_window_.bottom; y += step) {
            if (y + step <= row_window_.bottom)
                PrefetchLine(img + size_t(y + step) * size_t(stride_), row_window_.left, row_window_.right);
            ScanRow(y);
            if (hopeless(y + step, row_window_.bottom)) return false;
        }
    } else {
        candidate_->ClearVerticalMatches();
        for (int32_t x = column_window_.left; x <= column_window_.right; x += step) {
            if (turned_ && x + step <= column_window_.right)
                PrefetchLine(turned_->block->rows + size_t(x + step) * size_t(height_), column_window_.top,
                             column_window_.bottom);
            ScanColumn(x);
            if (hopeless(x + step, column_window_.right)) return false;
        }
    }
    std::vector<CrossPtr> recs = horizontal ? candidate_->GetHorizontalMatches() : candidate_->GetVerticalMatches();
    if (recs.size() >= 2) {
        std::vector<int32_t> pos;
        for (const auto &r : recs) pos.push_back(horizontal ? r->GetRow() : r->GetColumn());
        const int32_t gap = std::max<int32_t>(2, int32_t(pattern_width_ / 7) / step);
        const auto keep = WidestCluster(ClusterBreaks(pos, gap));
        // The cluster's end index is inclusive, hence the + 1.
        recs = std::vector<CrossPtr>(recs.begin() + long(keep.first), recs.begin() + long(keep.second) + 1);
        if (horizontal) candidate_->SetHorizontalMatches(recs);
        else candidate_->SetVerticalMatches(recs);
    }
    return recs.size() >= need;
}

bool CQRPatternCheck::CheckHorizontal() { return Check(true); }
bool CQRPatternCheck::CheckVertical() { return Check(false); }

// Fills the box, edges included, in the mask so that later scans skip the pattern. A box that is
// not wholly inside the mask is left unmarked, and the result is still DET_OK.
int CQRPatternCheck::MarkFound(const IL_RECT &b) {
    if (!mask_) return DET_OK;
    const int32_t mw = int32_t(mask_->block->width), mh = int32_t(mask_->block->height);
    if (b.top < 0 || b.bottom >= mh || b.left < 0 || b.right >= mw) return DET_OK;
    // Makes cached lines stale and tells a SegmentRow in progress to read the mask again.
    ++marks_;
    marked_.push_back(b);
    for (int32_t y = b.top; y <= b.bottom; ++y) {
        uint8_t *row = mask_->block->rows + size_t(y) * mask_->block->stride;
        std::fill(row + b.left, row + b.right + 1, uint8_t(255));
    }
    // If the turned mask already exists it must get the same mark, since column scans read that
    // copy; otherwise TurnPage copies the marks when it builds it.
    if (turned_mask_)
        for (int32_t x = b.left; x <= b.right; ++x) {
            uint8_t *row = turned_mask_->block->rows + size_t(x) * size_t(height_);
            std::fill(row + b.top, row + b.bottom + 1, uint8_t(255));
        }
    return DET_OK;
}

// Runs the search once; a call after it has finished returns DET_OK without scanning again. A call
// during a running search gets DET_FAIL, and one without image or mask gets DET_PARAM.
int CQRPatternCheck::FindPatterns() {
    if (IsRunning()) return DET_FAIL;
    bool expected = false;
    // The exchange decides between two threads that both passed the check above: one sets the
    // flag, the other fails.
    if (!running_.compare_exchange_strong(expected, true)) return DET_FAIL;
    if (IsFinished() || !HasImage() || !mask_) {
        running_.store(false);
        return IsFinished() ? DET_OK : DET_PARAM;
    }
    candidate_ = std::make_shared<CQRPatternMatchInfo>();
    const uint8_t *img = (*image_)->block->rows;
    const int32_t ms = int32_t(mask_->block->stride);
    for (int32_t y = 0; y < height_; ++y) {
        y_ = y;
        // Runs must not carry over from the row above, or a group could span two rows.
        runs_.clear();
        const uint8_t *row = img + size_t(y) * stride_;
        const uint8_t *mline = mask_->block->rows + size_t(y) * ms;
        SegmentRow(
            row, LineMarked(true, y) ? mline : nullptr, mline, marks_, 0, width_ - 1, width_ - 1, [&](int32_t s, int32_t len, uint8_t c) { return PatternRun{y, s, len, c}; },
            [&](std::vector<PatternRun> &runs, int32_t x) {
                x_ = x;
                if (!MatchRunRatios(runs, nullptr) || !ComputeCheckWindows()) return;
                // Either colour may trigger, so a light-on-dark pattern is followed up as well.
                trigger_colour_ = runs[4].colour;
                // A new object for each hit, because found_ keeps a pointer to accepted ones.
                candidate_ = std::make_shared<CQRPatternMatchInfo>();
                candidate_->SetRow(y);
                candidate_->SetColumn(x);
                candidate_->SetStep(step_);
                // Both checks must pass; the column check turns down more candidates.
                if (!CheckVertical() || !CheckHorizontal()) return;
                const IL_RECT box = candidate_->GetBox();
                const double w = box.right - box.left + 1, h = box.bottom - box.top + 1;
                // Accepts nearly square boxes: 70 by 90 gives 1.29 and passes, 70 by 92 gives 1.31
                // and fails. The + 1 above keeps an empty side from dividing by zero.
                if (std::max(w, h) / std::min(w, h) < 1.3) {
                    found_.push_back(candidate_);
                    MarkFound(box);
                }
            },
            runs_, false);
    }
    // Set before running_ is cleared, so a getter released from its wait already sees the search
    // as finished.
    finished_.store(true);
    running_.store(false);
    return DET_OK;
}

int CQRPatternCheck::GetPatternCount() {
    WaitWhileRunning();
    return IsFinished() ? int(found_.size()) : 0;
}

int CQRPatternCheck::GetPatternRect(IL_RECT *out, int index) {
    WaitWhileRunning();
    if (!IsFinished()) return DET_FAIL;
    if (!out || index < 0 || size_t(index) >= found_.size()) return DET_PARAM;
    *out = found_[size_t(index)]->GetBox();
    return DET_OK;
}

// Replaces the contents of `out` once a search has finished; on DET_FAIL `out` is left as it was.
int CQRPatternCheck::GetPatternRects(std::vector<IL_RECT> &out) {
    WaitWhileRunning();
    if (!IsFinished()) return DET_FAIL;
    out.clear();
    for (const auto &f : found_) out.push_back(f->GetBox());
    return DET_OK;
}

}  // namespace BarcodeDetector
