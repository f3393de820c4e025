/* Boosted Haar-cascade object detection.
 *
 *   IL_DetectObjects                 objects of one kind (faces) from a cascade file
 *   clsCascadeClassifier             cascade loading, multi-scale search, grouping
 *   clsHaarCascadeClassifier         Haar features and the cascade on one scale
 *
 * The cascade file is outside input: every index, count and rectangle is
 * range-checked at load, so evaluation never reads outside its arrays or tables.
 */
#include <pugixml.hpp>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "processing/proc_internal.h"
#include "zuvedezo/il_analysis.h"
#include "zuvedezo/il_colour.h"

using namespace zproc;

// Callers state the structure's size in uiSize and IL_DetectObjects compares it with 48, so a
// change of layout must fail to compile here rather than misread fields at run time.
static_assert(sizeof(IL_OBJDETECT_PARAM) == 48, "tagIL_OBJDETECT_PARAM is 48 bytes");
static_assert(offsetof(IL_OBJDETECT_PARAM, fScaleFactor) == 12 && offsetof(IL_OBJDETECT_PARAM, szMin) == 20 &&
                  offsetof(IL_OBJDETECT_PARAM, iCount) == 36 && offsetof(IL_OBJDETECT_PARAM, pRects) == 40,
              "tagIL_OBJDETECT_PARAM layout");

namespace {

struct Size {
    int32_t width, height;
};

// One split of a decision tree. A positive left or right is the index of a later node of the same
// tree; zero or a negative value is a leaf, so -2 means leaves[2] and 0 means leaves[0]. Node 0 is
// the root and never a child, which leaves 0 free for the first leaf.
struct Node {
    int left, right, feature;
    float threshold;
};

// A small tree with one more leaf than it has nodes: 8 values make 2 nodes and 3 leaves. Both
// arrays come from Allocate and are freed by FreeStages.
struct WeakClassifier {
    int values = 0;  // node values read, four per node
    int leaf_count = 0;
    Node *nodes = nullptr;
    float *leaves = nullptr;
};

// A window passes the stage when the leaves reached in its trees add up to at least the threshold.
struct Stage {
    int count = 0;
    float threshold = 0;
    WeakClassifier *weak = nullptr;
};

// The meaning of r depends on the owning feature: left, top, right, bottom for an upright one, but
// x, y, width, height for a tilted one.
struct FeatureRect {
    int r[4];
    float weight;
};

struct Feature {
    int count = 0;
    uint8_t tilted = 0;
    FeatureRect *rects = nullptr;
};

// Thrown by the parsing helpers and checks during a load. Load catches it, frees the stages and
// returns IL_ERR_PARAM.
struct BadModel {};

// The zeroed memory matters: a structure filled only halfway when a load fails has null pointers
// and zero counts in its unused part, so the Free methods can walk it. Exhausted memory leaves as
// bad_alloc, which Load does not catch and IL_DetectObjects turns into IL_ERR_FAIL.
template <typename T>
T *Allocate(size_t n) {
    void *p = std::calloc(n ? n : 1, sizeof(T));
    if (!p) throw std::bad_alloc();
    return static_cast<T *>(p);
}

// Values of an element's attributes in document order; a non-number fails the load.
std::vector<double> Numbers(const pugi::xml_node &n) {
    std::vector<double> v;
    for (const pugi::xml_attribute &a : n.attributes()) {
        const char *s = a.value();
        char *end = nullptr;
        errno = 0;
        const double d = std::strtod(s, &end);
        if (end == s || *end || errno == ERANGE || !std::isfinite(d)) throw BadModel{};
        v.push_back(d);
    }
    return v;
}

// Accepts whole numbers only: 2.0 passes, 2.5 fails the load. The range leaves out -2147483648, so
// a result can be negated without overflow, as happens with leaf indices.
int Integer(double d) {
    if (d != std::floor(d) || d < -2147483647.0 || d > 2147483647.0) throw BadModel{};
    return int(d);
}

// Reads a count or side length from 1 to 1000000, with white space allowed around it. A missing
// element reads as empty text and fails.
int TextInteger(const pugi::xml_node &n) {
    const char *s = n.child_value();
    char *end = nullptr;
    errno = 0;
    const long v = std::strtol(s, &end, 10);
    while (end && (*end == ' ' || *end == '\n' || *end == '\t' || *end == '\r')) ++end;
    if (end == s || *end || errno == ERANGE || v <= 0 || v > 1000000) throw BadModel{};
    return int(v);
}

float TextNumber(const pugi::xml_node &n) {
    const char *s = n.child_value();
    char *end = nullptr;
    const double d = std::strtod(s, &end);
    while (end && (*end == ' ' || *end == '\n' || *end == '\t' || *end == '\r')) ++end;
    // A number too large for a double comes back as infinity and is refused here, so errno need
    // not be consulted.
    if (end == s || *end || !std::isfinite(d)) throw BadModel{};
    return float(d);
}

// The "_" children of an element; any other child is outside the format.
std::vector<pugi::xml_node> Items(const pugi::xml_node &n) {
    std::vector<pugi::xml_node> v;
    for (const pugi::xml_node &c : n.children()) {
        if (c.type() != pugi::node_element) continue;
        if (std::strcmp(c.name(), "_") != 0) throw BadModel{};
        v.push_back(c);
    }
    return v;
}

// Summed-area tables of one scaled image, (width + 1) x (height + 1), zero first row and column.
struct Tables {
    uint32_t stride = 0;
    // S holds sums of pixels, Q sums of their squares and T sums over areas turned by 45 degrees.
    // T stays empty unless the cascade has a tilted feature.
    std::vector<uint32_t> S, Q, T;
};

// Owns the stages and the search over scales, while a subclass supplies the features and the test
// on one image. Load must succeed first. DetectMultiScale then calls PrepareWindow once, Detect
// for each scale with the same result list, and GroupRectangles at the end.
class clsCascadeClassifier {
public:
    explicit clsCascadeClassifier(const char *type) : type_(type) {}
    virtual ~clsCascadeClassifier();
    // The stages are held by raw pointer, so a copy would free them a second time.
    clsCascadeClassifier(const clsCascadeClassifier &) = delete;
    clsCascadeClassifier &operator=(const clsCascadeClassifier &) = delete;

    int Load(const char *path);
    int DetectMultiScale(IL_IMAGE gray, std::vector<IL_RECT> *rects, int min_neighbors, Size min, Size max,
                         float scale_factor);
    static void GroupRectangles(std::vector<IL_RECT> *rects, int min_neighbors, double eps);

    virtual int PrepareWindow() = 0;
    // Called by Load once the window size is known, because feature rectangles are checked against
    // it, and before CheckFeatureIndices, which needs the feature count.
    virtual void LoadFeatures(const pugi::xml_node &features) = 0;
    virtual int Detect(IL_IMAGE image, std::vector<IL_RECT> *rects, float scale) = 0;

protected:
    std::string type_;
    int window_w_ = 0, window_h_ = 0;
    int stage_count_ = 0;
    Stage *stages_ = nullptr;
    // Set as the last step of a successful Load and cleared by FreeStages, so a cascade that
    // failed halfway cannot be used for detection.
    bool loaded_ = false;

    virtual void CheckFeatureIndices() = 0;
    void FreeStages();
};

class clsHaarCascadeClassifier final : public clsCascadeClassifier {
public:
    clsHaarCascadeClassifier() : clsCascadeClassifier("HAAR") {}
    ~clsHaarCascadeClassifier() override;

    int PrepareWindow() override;
    void LoadFeatures(const pugi::xml_node &features) override;
    int Detect(IL_IMAGE image, std::vector<IL_RECT> *rects, float scale) override;

private:
    int feature_count_ = 0;
    Feature *features_ = nullptr;
    bool any_tilted_ = false;
    // Pixel count of the window without its one-pixel border, set by PrepareWindow. PassesCascade
    // normalises over the same inner area, so the two must change together.
    double area_ = 0;

    void CheckFeatureIndices() override;
    void FreeFeatures();
    void BuildTables(IL_IMAGE image, Tables *t) const;
    bool PassesCascade(const Tables &t, uint32_t x, uint32_t y) const;
};

clsCascadeClassifier::~clsCascadeClassifier() { FreeStages(); }

// Also works on stages that were only partly built: the null checks stop at arrays not yet
// allocated, and free accepts null.
void clsCascadeClassifier::FreeStages() {
    for (int i = 0; stages_ && i < stage_count_; ++i) {
        for (int j = 0; stages_[i].weak && j < stages_[i].count; ++j) {
            std::free(stages_[i].weak[j].nodes);
            std::free(stages_[i].weak[j].leaves);
        }
        std::free(stages_[i].weak);
    }
    std::free(stages_);
    stages_ = nullptr;
    stage_count_ = 0;
    loaded_ = false;
}

int clsCascadeClassifier::Load(const char *path) {
    FreeStages();
    pugi::xml_document doc;
    if (!doc.load_file(path)) return IL_ERR_PARAM;
    try {
        const pugi::xml_node cascade = doc.child("opencv_storage").child("cascade");
        if (!cascade || std::strcmp(cascade.attribute("type_id").value(), "opencv-cascade-classifier") != 0)
            return IL_ERR_PARAM;
        if (std::strcmp(cascade.child_value("stageType"), "BOOST") != 0) return IL_ERR_PARAM;
        if (type_ != cascade.child_value("featureType")) return IL_ERR_PARAM;
        if (!cascade.child("height") || !cascade.child("width") || !cascade.child("stageNum")) return IL_ERR_PARAM;
        window_h_ = TextInteger(cascade.child("height"));
        window_w_ = TextInteger(cascade.child("width"));
        const int stage_num = TextInteger(cascade.child("stageNum"));
        // Squared sums of a window must stay exact in 32 bits; the shrunk window must not be empty.
        if (uint64_t(window_w_) * uint64_t(window_h_) * 65025u >= (uint64_t(1) << 32)) return IL_ERR_PARAM;
        if (window_w_ < 3 || window_h_ < 3) return IL_ERR_PARAM;
        const std::vector<pugi::xml_node> stages = Items(cascade.child("stages"));
        if (int(stages.size()) != stage_num) return IL_ERR_PARAM;
        stages_ = Allocate<Stage>(size_t(stage_num));
        stage_count_ = stage_num;
        for (int i = 0; i < stage_num; ++i) {
            Stage &st = stages_[i];
            if (!stages[i].child("stageThreshold")) throw BadModel{};
            st.threshold = TextNumber(stages[i].child("stageThreshold"));
            const std::vector<pugi::xml_node> weak = Items(stages[i].child("weakClassifiers"));
            if (weak.empty()) throw BadModel{};
            st.weak = Allocate<WeakClassifier>(weak.size());
            st.count = int(weak.size());
            for (size_t j = 0; j < weak.size(); ++j) {
                WeakClassifier &w = st.weak[j];
                const std::vector<double> nv = Numbers(weak[j].child("internalNodes"));
                const std::vector<double> lv = Numbers(weak[j].child("leafValues"));
                if (nv.empty() || nv.size() % 4 != 0) throw BadModel{};
                const int nodes = int(nv.size() / 4);
                // A binary tree with n splits ends in n + 1 leaves, so any other count means that
                // nodes and leaves do not belong together.
                if (int(lv.size()) != nodes + 1) throw BadModel{};
                w.values = int(nv.size());
                w.leaf_count = nodes + 1;
                w.nodes = Allocate<Node>(size_t(nodes));
                w.leaves = Allocate<float>(lv.size());
                for (int k = 0; k < nodes; ++k) {
                    // The four values are left, right, feature and threshold. In a tree of 2 nodes
                    // and 3 leaves, node 0 may lead to node 1 or to leaves 0, -1 and -2, while -3
                    // is refused. PassesCascade relies on this and checks no index itself.
                    Node &n = w.nodes[k];
                    n.left = Integer(nv[size_t(k) * 4]);
                    n.right = Integer(nv[size_t(k) * 4 + 1]);
                    n.feature = Integer(nv[size_t(k) * 4 + 2]);
                    n.threshold = float(nv[size_t(k) * 4 + 3]);
                    // Children point forward (so every walk ends) or to a leaf that exists.
                    for (const int c : {n.left, n.right})
                        if (c > 0 ? (c <= k || c >= nodes) : (-int64_t(c) >= w.leaf_count)) throw BadModel{};
                    // Only the lower bound can be tested now. The features are read after the
                    // stages, so CheckFeatureIndices tests the upper bound.
                    if (n.feature < 0) throw BadModel{};
                }
                for (size_t k = 0; k < lv.size(); ++k) w.leaves[k] = float(lv[k]);
            }
        }
        LoadFeatures(cascade.child("features"));
        CheckFeatureIndices();
    } catch (const BadModel &) {
        FreeStages();
        return IL_ERR_PARAM;
    }
    loaded_ = true;
    return IL_OK;
}

int clsCascadeClassifier::DetectMultiScale(IL_IMAGE gray, std::vector<IL_RECT> *rects, int min_neighbors, Size min,
                                           Size max, float scale_factor) {
    if (int rc = PrepareWindow()) return rc;
    // The factor must exceed 1 or the scale loop below would not end; written this way, the test
    // refuses NaN as well.
    if (!Valid(gray) || Type(gray) != IL_TYPE_GRAY8 || !(scale_factor > 1.0f) || !rects->empty())
        return IL_ERR_PARAM;
    const int32_t W = int32_t(Width(gray)), H = int32_t(Height(gray));
    // Only two zeros mean no upper limit. A single zero side stays a limit of 0 and fails the next
    // test.
    if (max.width == 0 && max.height == 0) max = {W, H};
    if (window_w_ > W || window_h_ > H || window_w_ > max.width || window_h_ > max.height) return IL_ERR_PARAM;
    std::vector<float> scales;
    // Lists the scales at which the enlarged window still fits the image and the maximum. A window
    // side of 24 with factor 1.1 gives 24, 26, 29 and so on. Sizes below the minimum are skipped
    // without ending the loop, since later ones may reach it.
    for (double f = 1.0;; f *= scale_factor) {
        const int32_t ww = int32_t(f * window_w_ + 0.5), wh = int32_t(f * window_h_ + 0.5);
        if (ww > W || wh > H || ww > max.width || wh > max.height) break;
        if (ww >= min.width && wh >= min.height) scales.push_back(float(f));
    }
    if (scales.empty()) return IL_ERR_PARAM;
    for (const float f : scales) {
        // The image is shrunk instead of enlarging the window, so features keep their size: 200 x
        // 100 at scale 1.25 is searched as 160 x 80. Detect gets the scale to convert its hits
        // back.
        Image scaled(IL_Resize(gray, int(float(W) / f), int(float(H) / f), 0, nullptr, nullptr));
        if (!scaled) return IL_ERR_FAIL;
        if (int rc = Detect(scaled.get(), rects, f)) return rc;
    }
    GroupRectangles(rects, min_neighbors, 0.2);
    return IL_OK;
}

// Merges overlapping hits into averages with a disjoint-set forest, then drops weak and nested
// groups. With min_neighbors of 0 the raw hits stay as they are.
void clsCascadeClassifier::GroupRectangles(std::vector<IL_RECT> *rects, int min_neighbors, double eps) {
    if (min_neighbors <= 0 || rects->empty()) return;
    const size_t n = rects->size();
    std::vector<size_t> parent(n), rank(n, 0);
    for (size_t i = 0; i < n; ++i) parent[i] = i;
    // Finds the root of i, then points every element on the way straight at it, which keeps later
    // lookups short.
    auto find = [&](size_t i) {
        size_t r = i;
        while (parent[r] != r) r = parent[r];
        while (parent[i] != r) {
            const size_t next = parent[i];
            parent[i] = r;
            i = next;
        }
        return r;
    };
    // The tolerance follows the smaller of the two sizes, so a large box does not absorb a small
    // one. Two boxes from 0 to 24 on both axes measure 25 each way, which gives 0.2 x 50 x 0.5 = 5
    // pixels for every edge.
    auto similar = [eps](const IL_RECT &a, const IL_RECT &b) {
        const double wa = a.right - a.left + 1, wb = b.right - b.left + 1;
        const double ha = a.bottom - a.top + 1, hb = b.bottom - b.top + 1;
        const double delta = eps * (std::min(wa, wb) + std::min(ha, hb)) * 0.5;
        return std::abs(a.left - b.left) <= delta && std::abs(a.top - b.top) <= delta &&
               std::abs(a.right - b.right) <= delta && std::abs(a.bottom - b.bottom) <= delta;
    };
    const std::vector<IL_RECT> &r = *rects;
    for (size_t i = 0; i < n; ++i)
        for (size_t j = i + 1; j < n; ++j) {
            // Similarity is not transitive, but the groups are: if A matches B and B matches C,
            // all three are merged even when A and C differ too much.
            if (!similar(r[i], r[j])) continue;
            size_t a = find(i), b = find(j);
            if (a == b) continue;
            // The tree of higher rank stays on top, so the trees remain shallow; the rank grows
            // only when two equal ones meet.
            if (rank[a] < rank[b]) std::swap(a, b);
            parent[b] = a;
            if (rank[a] == rank[b]) ++rank[a];
        }
    // Classes numbered in the order of their first member.
    std::vector<long> label(n, -1);
    std::vector<size_t> root_label(n, size_t(-1));
    struct Sum {
        int64_t l = 0, t = 0, r = 0, b = 0;
        int count = 0;
    };
    std::vector<Sum> sums;
    for (size_t i = 0; i < n; ++i) {
        const size_t root = find(i);
        if (root_label[root] == size_t(-1)) {
            root_label[root] = sums.size();
            sums.emplace_back();
        }
        Sum &s = sums[root_label[root]];
        s.l += r[i].left;
        s.t += r[i].top;
        s.r += r[i].right;
        s.b += r[i].bottom;
        ++s.count;
    }
    std::vector<IL_RECT> avg(sums.size());
    for (size_t c = 0; c < sums.size(); ++c) {
        const float k = 1.0f / float(sums[c].count);
        // Adding 0.5 before the cut rounds to the nearest pixel: left edges 10 and 11 average 10.5
        // and give 11.
        avg[c] = {int32_t(float(sums[c].l) * k + 0.5f), int32_t(float(sums[c].t) * k + 0.5f),
                  int32_t(float(sums[c].r) * k + 0.5f), int32_t(float(sums[c].b) * k + 0.5f)};
    }
    std::vector<IL_RECT> out;
    for (size_t j = 0; j < avg.size(); ++j) {
        const int nj = sums[j].count;
        // A group needs more than min_neighbors members: with 3, it takes at least four hits.
        if (nj <= min_neighbors) continue;
        bool nested = false;
        // Drops a group that lies within another surviving one, give or take a margin, if the
        // other is clearly stronger: it needs more than three members and more than this group
        // has, so 5 yields to 6 but not to 5. A group of two yields to any surviving group around
        // it.
        for (size_t k = 0; k < avg.size() && !nested; ++k) {
            const int nk = sums[k].count;
            if (k == j || nk <= min_neighbors) continue;
            const int dx = int(avg[k].right * eps + 0.5), dy = int(avg[k].bottom * eps + 0.5);
            nested = avg[j].left >= avg[k].left - dx && avg[j].top >= avg[k].top - dy &&
                     avg[j].right <= avg[k].right + dx && avg[j].bottom <= avg[k].bottom + dy &&
                     (nk > std::max(3, nj) || nj == 2);
        }
        if (!nested) out.push_back(avg[j]);
    }
    *rects = std::move(out);
}

clsHaarCascadeClassifier::~clsHaarCascadeClassifier() { FreeFeatures(); }

void clsHaarCascadeClassifier::FreeFeatures() {
    for (int i = 0; features_ && i < feature_count_; ++i) std::free(features_[i].rects);
    std::free(features_);
    features_ = nullptr;
    feature_count_ = 0;
    any_tilted_ = false;
}

int clsHaarCascadeClassifier::PrepareWindow() {
    if (!loaded_) return IL_ERR_MEMORY;
    area_ = double(window_w_ - 2) * double(window_h_ - 2);
    return IL_OK;
}

void clsHaarCascadeClassifier::LoadFeatures(const pugi::xml_node &features) {
    FreeFeatures();
    const std::vector<pugi::xml_node> items = Items(features);
    if (items.empty()) throw BadModel{};
    features_ = Allocate<Feature>(items.size());
    feature_count_ = int(items.size());
    for (size_t i = 0; i < items.size(); ++i) {
        Feature &f = features_[i];
        f.tilted = items[i].child("tilted") ? 1 : 0;
        any_tilted_ = any_tilted_ || f.tilted;
        const std::vector<pugi::xml_node> rects = Items(items[i].child("rects"));
        if (rects.empty()) throw BadModel{};
        f.rects = Allocate<FeatureRect>(rects.size());
        f.count = int(rects.size());
        for (size_t j = 0; j < rects.size(); ++j) {
            const std::vector<double> v = Numbers(rects[j]);
            if (v.size() != 5) throw BadModel{};
            // Held in 64 bits so that the sums in the range checks below cannot overflow.
            const int64_t x = Integer(v[0]), y = Integer(v[1]), w = Integer(v[2]), h = Integer(v[3]);
            if (x < 0 || y < 0 || w <= 0 || h <= 0) throw BadModel{};
            FeatureRect &r = f.rects[j];
            r.weight = float(v[4]);
            if (f.tilted) {
                // A tilted rectangle starts at its top corner and runs w steps down to the right
                // and h steps down to the left. With x = 8, y = 2, w = 4, h = 3 it spans columns 5
                // to 12 and ends at row 9.
                if (x - h < 0 || x + w > window_w_ || y + w + h > window_h_) throw BadModel{};
                r.r[0] = int(x), r.r[1] = int(y), r.r[2] = int(w), r.r[3] = int(h);
            } else {
                if (x + w > window_w_ || y + h > window_h_) throw BadModel{};
                // Upright rectangles are stored as corners, ready for the table lookup: 3, 2, 6, 4
                // becomes 3, 2, 9, 6.
                r.r[0] = int(x), r.r[1] = int(y), r.r[2] = int(x + w), r.r[3] = int(y + h);
            }
        }
    }
}

// Runs inside Load's try block, so a feature number past the end discards the whole cascade.
// Negative numbers were refused when the nodes were read.
void clsHaarCascadeClassifier::CheckFeatureIndices() {
    for (int i = 0; i < stage_count_; ++i)
        for (int j = 0; j < stages_[i].count; ++j)
            for (int k = 0; k < stages_[i].weak[j].values / 4; ++k)
                if (stages_[i].weak[j].nodes[k].feature >= feature_count_) throw BadModel{};
}

// Each entry is the running sum of its row plus the entry above. The pixels 1 2 over 3 4 give the
// table rows 0 1 3 and 0 4 10 below the zero row.
void clsHaarCascadeClassifier::BuildTables(IL_IMAGE image, Tables *t) const {
    const uint32_t W = Width(image), H = Height(image), s = W + 1;
    t->stride = s;
    t->S.assign(size_t(s) * (H + 1), 0);
    t->Q.assign(size_t(s) * (H + 1), 0);
    for (uint32_t y = 0; y < H; ++y) {
        const uint8_t *p = IL_Row(image, y);
        uint32_t row = 0, row_sq = 0;
        uint32_t *S = &t->S[size_t(y + 1) * s], *Q = &t->Q[size_t(y + 1) * s];
        const uint32_t *S0 = &t->S[size_t(y) * s], *Q0 = &t->Q[size_t(y) * s];
        for (uint32_t x = 0; x < W; ++x) {
            row += p[x];
            row_sq += uint32_t(p[x]) * p[x];
            S[x + 1] = S0[x + 1] + row;
            Q[x + 1] = Q0[x + 1] + row_sq;
        }
    }
    if (!any_tilted_) return;
    // T(Y, X) = T(Y-1, X-1) + D(Y-1, X-1) + D(Y-2, X-1), where D(y, x) sums the
    // anti-diagonal through (x, y) from row y upwards.
    t->T.assign(size_t(s) * (H + 1), 0);
    std::vector<uint32_t> d1(W, 0), d2(W, 0), cur(W, 0);  // D of rows Y-1, Y-2
    for (uint32_t Y = 1; Y <= H; ++Y) {
        const uint8_t *p = IL_Row(image, Y - 1);
        // Extends the diagonal coming from the upper right by one pixel; at the right edge there
        // is nothing to add.
        for (uint32_t x = 0; x < W; ++x) cur[x] = p[x] + (x + 1 < W ? d1[x + 1] : 0);
        // The order of the swaps matters: the previous row moves to d2, the new one to d1, and the
        // oldest buffer becomes cur, to be overwritten in the next round.
        d2.swap(d1);
        d1.swap(cur);
        uint32_t *T = &t->T[size_t(Y) * s];
        const uint32_t *T0 = &t->T[size_t(Y - 1) * s];
        // For the pixels 1 2 over 3 4, the last entry is 1 + 4 + 2 = 7.
        for (uint32_t X = 1; X <= W; ++X) T[X] = T0[X - 1] + d1[X - 1] + (Y >= 2 ? d2[X - 1] : 0);
    }
}

// Expects the window at (x, y) to lie wholly inside the tables and PrepareWindow to have run. It
// first rejects windows with little contrast, then applies the stages in order and stops at the
// first one that fails.
bool clsHaarCascadeClassifier::PassesCascade(const Tables &t, uint32_t x, uint32_t y) const {
    const uint32_t s = t.stride;
    auto at = [&](const std::vector<uint32_t> &v, uint32_t yy, uint32_t xx) { return v[size_t(yy) * s + xx]; };
    // Sum over x0 to x1 - 1 and y0 to y1 - 1. Table entries may wrap on a large image, but
    // unsigned differences stay exact as long as the box's own sum fits 32 bits, which the window
    // limit in Load ensures.
    auto box = [&](const std::vector<uint32_t> &v, uint32_t x0, uint32_t y0, uint32_t x1, uint32_t y1) {
        return at(v, y1, x1) + at(v, y0, x0) - at(v, y0, x1) - at(v, y1, x0);
    };
    const uint32_t sum = box(t.S, x + 1, y + 1, x + window_w_ - 1, y + window_h_ - 1);
    const uint32_t sq = box(t.Q, x + 1, y + 1, x + window_w_ - 1, y + window_h_ - 1);
    // 64-bit: A x q overflows 32 bits for any real window.
    const int64_t A = int64_t(area_);
    // This is the squared area times the variance. A flat window of value 100 with A = 484 gives
    // 484 x 4840000 - 48400 x 48400 = 0 and is rejected, which also keeps N from being zero in the
    // divisions below.
    const int64_t d = A * int64_t(sq) - int64_t(sum) * int64_t(sum);
    if (d <= 0) return false;
    const double N = std::sqrt(double(d));
    // N is the area times the standard deviation, so this rejects windows whose deviation is below
    // 10 grey levels.
    if (area_ / N > 0.1) return false;
    for (int i = 0; i < stage_count_; ++i) {
        const Stage &st = stages_[i];
        float total = 0;
        for (int j = 0; j < st.count; ++j) {
            const WeakClassifier &w = st.weak[j];
            int idx = 0;
            for (;;) {
                const Node &n = w.nodes[idx];
                const Feature &f = features_[n.feature];
                float value = 0;
                for (int k = 0; k < f.count; ++k) {
                    const int *r = f.rects[k].r;
                    uint32_t v;
                    if (f.tilted) {
                        // Corners of the tilted area: top (rx, ry), right (rx + rw, ry + rw), left
                        // (rx - rh, ry + rh) and bottom (rx + rw - rh, ry + rw + rh). Top plus
                        // bottom minus the other two gives the sum; rx - rh cannot go below zero
                        // because LoadFeatures checked x - h.
                        const uint32_t rx = x + r[0], ry = y + r[1], rw = r[2], rh = r[3];
                        v = at(t.T, ry, rx) + at(t.T, ry + rw + rh, rx + rw - rh) - at(t.T, ry + rw, rx + rw) -
                            at(t.T, ry + rh, rx - rh);
                    } else {
                        v = box(t.S, x + r[0], y + r[1], x + r[2], y + r[3]);
                    }
                    value += f.rects[k].weight * float(v);
                }
                // Dividing by N removes the effect of contrast: doubling every pixel doubles both
                // value and N. A value equal to the threshold goes right.
                const int next = n.threshold > value / float(N) ? n.left : n.right;
                if (next > 0) {
                    idx = next;
                    continue;
                }
                total += w.leaves[-next];
                break;
            }
        }
        if (st.threshold > total) return false;
    }
    return true;
}

int clsHaarCascadeClassifier::Detect(IL_IMAGE image, std::vector<IL_RECT> *rects, float scale) {
    if (!(scale >= 1.0f)) return IL_ERR_PARAM;
    const uint32_t W = Width(image), H = Height(image);
    // Not an error, because rounding can lead here. A window of 24 at scale 1.1 counts as 26 and
    // fits an image 26 wide, but that image shrinks to 23.
    if (W < uint32_t(window_w_) || H < uint32_t(window_h_)) return IL_OK;
    Tables t;
    BuildTables(image, &t);
    // Below scale 2 every second position is tested, since one step covers less than two pixels of
    // the original there. Hits are scaled back with the fraction cut off: x = 10 with a window of
    // 24 at scale 1.5 runs from 15 to 51.
    const uint32_t step = scale < 2.0f ? 2 : 1;
    for (uint32_t y = 0; y + window_h_ <= H; y += step)
        for (uint32_t x = 0; x + window_w_ <= W; x += step)
            if (PassesCascade(t, x, y))
                rects->push_back({int32_t(float(x) * scale), int32_t(float(y) * scale),
                                  int32_t(float(x + window_w_) * scale), int32_t(float(y + window_h_) * scale)});
    return IL_OK;
}

int DetectObjects(IL_IMAGE image, IL_OBJDETECT_PARAM *p) {
    // A top-down work copy: the resampler must see every input the same way up.
    Image gray;
    if (Type(image) == IL_TYPE_GRAY8) {
        gray.reset(PlainCopy(image, 0));
        if (!gray) return IL_ERR_FAIL;
    } else if (Type(image) == IL_TYPE_RGB24) {
        IL_IMAGE g = nullptr;
        if (int rc = IL_ConvertToGray(image, &g, 3)) return rc;
        gray.reset(g);
        if (!gray) return IL_ERR_FAIL;
        if (gray->flags & kBottomUp) {
            // The copy is made before reset frees the old image, so reading from gray here is
            // valid.
            gray.reset(PlainCopy(gray.get(), 0));
            if (!gray) return IL_ERR_FAIL;
        }
    } else {
        return IL_ERR_PARAM;
    }
    clsHaarCascadeClassifier classifier;
    if (classifier.Load(p->pszCascadeFile) != IL_OK) return IL_ERR_PARAM;
    std::vector<IL_RECT> found;
    if (int rc = classifier.DetectMultiScale(gray.get(), &found, p->iMinNeighbors, {p->szMin[0], p->szMin[1]},
                                             {p->szMax[0], p->szMax[1]}, p->fScaleFactor))
        return rc;
    // At least one byte is requested, so null can only mean failure. Finding nothing is a success
    // with iCount 0 and a non-null pRects. The outputs are written only after the last step that
    // can fail.
    IL_RECT *out = static_cast<IL_RECT *>(std::malloc(found.empty() ? 1 : found.size() * sizeof(IL_RECT)));
    if (!out) return IL_ERR_FAIL;
    if (!found.empty()) std::memcpy(out, found.data(), found.size() * sizeof(IL_RECT));
    p->iCount = int32_t(found.size());
    p->pRects = out;
    return IL_OK;
}

}  // namespace

// pRects must be null on entry, so the list from an earlier call is not overwritten while the
// caller still owns it. No exception crosses this boundary: exhausted memory becomes IL_ERR_FAIL,
// anything else IL_ERR_PARAM.
IL_API int IL_DetectObjects(IL_IMAGE image, IL_OBJDETECT_PARAM *param) {
    if (!Valid(image) || !param || param->uiSize != 48 || !param->pszCascadeFile || !*param->pszCascadeFile ||
        !(param->fScaleFactor > 1.0f) || param->iMinNeighbors < 0 || param->pRects)
        return IL_ERR_PARAM;
    if (param->szMin[0] < 0 || param->szMin[1] < 0 || param->szMax[0] < 0 || param->szMax[1] < 0)
        return IL_ERR_PARAM;
    KeepInput keep(image);
    try {
        return DetectObjects(image, param);
    } catch (const std::bad_alloc &) {
        return IL_ERR_FAIL;
    } catch (...) {
        return IL_ERR_PARAM;
    }
}
