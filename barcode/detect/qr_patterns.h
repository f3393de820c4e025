// QR finder-pattern search: five-run groups of proportions 1:1:3:1:1 on the
// rows of a binary image, each confirmed by cross checks on the neighbouring
// rows and columns; found patterns are masked out.
#pragma once

#include <atomic>
#include <memory>
#include <vector>

#include "detect_types.h"
#include "processing/proc_internal.h"

namespace BarcodeDetector {

// A run of one colour: first pixel's row and column, length; colour 0 dark, 1 light.
struct PatternRun {
    int32_t row, column, length;
    uint8_t colour;
};

class CCrossMatchInfo {
public:
    virtual ~CCrossMatchInfo() = default;
    void Clear();
    bool IsHorizontal() const { return horizontal_; }
    void SetHorizontal() { horizontal_ = true, vertical_ = false; }
    bool IsVertical() const { return vertical_; }
    void SetVertical() { vertical_ = true, horizontal_ = false; }
    int32_t GetRow() const { return row_; }
    void SetRow(int32_t v) { row_ = v; }
    int32_t GetColumn() const { return column_; }
    void SetColumn(int32_t v) { column_ = v; }
    int32_t GetLength() const { return length_; }
    int SetLength(int32_t v);
    std::vector<double> GetDeviations() const { return deviations_; }
    void SetDeviations(const std::vector<double> &d) { deviations_ = d; }

private:
    bool horizontal_ = false, vertical_ = false;
    int32_t row_ = 0, column_ = 0, length_ = 0;
    std::vector<double> deviations_;
};

using CrossPtr = std::shared_ptr<CCrossMatchInfo>;

class CQRPatternMatchInfo {
public:
    virtual ~CQRPatternMatchInfo() = default;
    void Clear();
    IL_RECT GetBox();
    void ClearBox() { box_valid_ = false; }
    int32_t GetRow() const { return row_; }
    void SetRow(int32_t v) { row_ = v; }
    int32_t GetColumn() const { return column_; }
    void SetColumn(int32_t v) { column_ = v; }
    int32_t GetStep() const { return step_; }
    void SetStep(int32_t v) { step_ = v; }
    int AddHorizontalMatch(const CrossPtr &m);
    int AddVerticalMatch(const CrossPtr &m);
    void SetHorizontalMatches(const std::vector<CrossPtr> &v);
    void SetVerticalMatches(const std::vector<CrossPtr> &v);
    void ClearHorizontalMatches();
    void ClearVerticalMatches();
    std::vector<CrossPtr> GetHorizontalMatches() const { return horizontal_; }
    std::vector<CrossPtr> GetVerticalMatches() const { return vertical_; }
    size_t GetHorizontalCount() const { return horizontal_.size(); }
    size_t GetVerticalCount() const { return vertical_.size(); }
    bool HasMatches() const { return has_records_; }

private:
    IL_RECT box_{0, 0, 0, 0};
    int32_t row_ = 0, column_ = 0, step_ = 1;
    bool has_records_ = false;
    std::vector<CrossPtr> horizontal_, vertical_;
    bool box_valid_ = false;
};

using MatchPtr = std::shared_ptr<CQRPatternMatchInfo>;

// The changes between dark and light (0 and not 0) of a line within
// (from, to], counted until `enough` are seen: at most `enough`.
int32_t CountLineChanges(const uint8_t *row, int32_t from, int32_t to, int32_t enough);

// Indices where a cluster of records (by their position along the check)
// breaks: 0, every i with |p[i+1] - p[i]| > gap, n - 1.
std::vector<size_t> ClusterBreaks(const std::vector<int32_t> &positions, int32_t gap);
// The [first, last] range of the widest pair of consecutive breaks (the first on ties).
std::pair<size_t, size_t> WidestCluster(const std::vector<size_t> &breaks);

class CQRPatternCheck {
public:
    CQRPatternCheck() = default;
    CQRPatternCheck(const CQRPatternCheck &) = delete;
    CQRPatternCheck &operator=(const CQRPatternCheck &) = delete;
    virtual ~CQRPatternCheck();
    virtual int AssignImage(IL_IMAGE *image);
    virtual bool HasImage() const { return image_ && *image_; }
    virtual void SetMinPatternLength(int32_t v) { min_pattern_length_ = v; }
    virtual int32_t GetMinPatternLength() const { return min_pattern_length_; }
    virtual void SetNoDownSamplingLimit(int32_t v) { no_down_sampling_limit_ = v; }
    virtual int32_t GetNoDownSamplingLimit() const { return no_down_sampling_limit_; }
    virtual void SetPatternMatchSensitive(double v) { pattern_match_sensitive_ = v; }
    virtual double GetPatternMatchSensitive() const { return pattern_match_sensitive_; }
    virtual void SetPatternCenterMatchSensitive(double v) { pattern_center_match_sensitive_ = v; }
    virtual double GetPatternCenterMatchSensitive() const { return pattern_center_match_sensitive_; }
    virtual int ClearResult();
    virtual int Reset();
    virtual int FindPatterns();
    virtual bool IsRunning() const { return running_.load(); }
    virtual bool IsFinished() const { return finished_.load(); }
    virtual int GetPatternCount();
    virtual int GetPatternRect(IL_RECT *out, int index);
    virtual int GetPatternRects(std::vector<IL_RECT> &out);
    virtual bool MatchRunRatios(const std::vector<PatternRun> &runs, CCrossMatchInfo *record) const;
    virtual bool ComputeCheckWindows();
    virtual void ScanColumn(int32_t x);
    virtual bool CheckVertical();
    virtual void ScanRow(int32_t y);
    virtual bool CheckHorizontal();
    virtual int MarkFound(const IL_RECT &box);

private:
    void WaitWhileRunning() const;
    // One cross-check line (rows when `horizontal`) over [from, to] of line `at`.
    void CrossLine(bool horizontal, int32_t at, int32_t from, int32_t to);
    bool Check(bool horizontal);

    std::atomic<bool> running_{false}, finished_{false};
    IL_IMAGE *image_ = nullptr;
    int32_t width_ = 0, height_ = 0, stride_ = 0;
    IL_IMAGE mask_ = nullptr;
    uint32_t marks_ = 0;  // counts the mask's changes (a row scan rereads the mask after one)
    std::vector<IL_RECT> marked_;  // the boxes marked on the mask: lines outside them skip its reads
    bool LineMarked(bool horizontal, int32_t at) const;
    int32_t min_pattern_length_ = 7;
    int32_t no_down_sampling_limit_ = 28;
    double pattern_match_sensitive_ = 1.0;
    double pattern_center_match_sensitive_ = 1.2;
    int32_t y_ = 0, x_ = 0;
    uint8_t trigger_colour_ = 0;
    std::vector<PatternRun> runs_;
    uint32_t pattern_width_ = 0;
    int32_t step_ = 1;
    IL_RECT row_window_{0, 0, 0, 0}, column_window_{0, 0, 0, 0};
    int32_t cross_y_ = 0, cross_x_ = 0;
    std::vector<PatternRun> cross_runs_;
    // Record (or none) of cross lines already scanned, by line, span,
    // trigger colour and pattern width, while the mask is unchanged:
    // candidates of neighbouring rows scan mostly the same rows.
    struct LineKey {
        int32_t at = -1, from = 0, to = 0;
        uint32_t width = 0, marks = 0;
        uint8_t horizontal = 0, colour = 0;
        bool operator==(const LineKey &o) const {
            return at == o.at && from == o.from && to == o.to && width == o.width && marks == o.marks &&
                   horizontal == o.horizontal && colour == o.colour;
        }
    };
    struct LineSlot {
        LineKey key;
        CrossPtr record;
    };
    std::vector<LineSlot> lines_;
    // The image and the mask turned over the diagonal (row x holds column x),
    // made at the first column check: columns are read as rows. Library
    // images, so their blocks come from its cache of freed page-sized blocks.
    bool TurnPage();
    zproc::Image turned_, turned_mask_;
    MatchPtr candidate_;
    std::vector<MatchPtr> found_;
};

}  // namespace BarcodeDetector
