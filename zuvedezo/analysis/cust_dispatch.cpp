/* Field extraction of the customer dispatch (customer slot 6).
 *
 *   IL_CustDispatch                        kinds 0, 2 and 3
 *   IL_CustExtractFieldsStitched           kind 0: field image stacked over the cleaned content
 *   IL_CustFieldImage, IL_CustFieldImageAlt   its two field-image builders
 *   IL_FindTopLineInBand, IL_BinarizeBand  the top text line of a band
 *   IL_CustExtractFieldsInPlace            kind 3: the field binarised in the cleaned page
 *   IL_CustLocateFieldRects, IL_FindFieldLines, IL_CustCleanPageAndField
 *
 * Outputs are stored only when complete, and never over an image the caller
 * still holds. A search that finds nothing answers 0 with both outputs null
 * and the rectangles zeroed.
 */
#include <algorithm>
#include <cstring>
#include <vector>

#include "analysis/cust_internal.h"
#include "analysis/cust_ops.h"
#include "analysis/rect_lists.h"
#include "processing/denoise_internal.h"
#include "simd/lift_gray_rows.h"
#include "zuvedezo/il_analysis.h"
#include "zuvedezo/il_cleanup.h"
#include "zuvedezo/il_colour.h"
#include "zuvedezo/il_geometry.h"
#include "zuvedezo/il_measure.h"
#include "zuvedezo/il_threshold.h"

using namespace zproc;
using zcust::Scaled;
using zcust::ScaleOf;
using zcust::Word;
using zrects::RectList;

namespace {

int64_t Wd(const IL_RECT &r) { return int64_t(r.right) - r.left; }
int64_t Ht(const IL_RECT &r) { return int64_t(r.bottom) - r.top; }
bool Inverted(const IL_RECT &r) { return r.right < r.left || r.bottom < r.top; }
bool Empty(const IL_RECT &r) { return r.right <= r.left || r.bottom <= r.top; }

IL_IMAGE Turn180(IL_IMAGE img) {
    KeepInput keep(img);
    return Cleared(IL_Rotate(img, 0xFFFFFF, 0, nullptr, nullptr, 180.0));
}

IL_RECT Clipped(const IL_RECT &r, int64_t W, int64_t H) {
    return {int32_t(std::clamp<int64_t>(r.left, 0, W)), int32_t(std::clamp<int64_t>(r.top, 0, H)),
            int32_t(std::clamp<int64_t>(r.right, 0, W)), int32_t(std::clamp<int64_t>(r.bottom, 0, H))};
}

IL_RECT Grown(const IL_RECT &r, int64_t g) {
    return {int32_t(std::clamp<int64_t>(r.left - g, INT32_MIN, INT32_MAX)),
            int32_t(std::clamp<int64_t>(r.top - g, INT32_MIN, INT32_MAX)),
            int32_t(std::clamp<int64_t>(r.right + g, INT32_MIN, INT32_MAX)),
            int32_t(std::clamp<int64_t>(r.bottom + g, INT32_MIN, INT32_MAX))};
}

// Sets every byte of the pixels in [x0, x1) x [y0, y1) (picture rows) to 255.
void PaintWhite(IL_IMAGE img, int64_t x0, int64_t y0, int64_t x1, int64_t y1) {
    const int64_t W = Width(img), H = Height(img), bpp = IL_BitsPerPixel(Type(img)) / 8;
    x0 = std::clamp<int64_t>(x0, 0, W), x1 = std::clamp<int64_t>(x1, 0, W);
    y0 = std::clamp<int64_t>(y0, 0, H), y1 = std::clamp<int64_t>(y1, 0, H);
    if (x1 <= x0) return;
    for (int64_t y = y0; y < y1; ++y) std::memset(IL_Row(img, uint32_t(y)) + x0 * bpp, 255, size_t((x1 - x0) * bpp));
}

// Where the outputs go: both stored together, or neither.
struct Outputs {
    Image page, field;
    int Store(IL_CUST_DISPATCH_RESULT *r) {
        if (r->pageOut) *r->pageOut = page.release();
        if (r->fieldOut) *r->fieldOut = field.release();
        return IL_OK;
    }
};

int NothingFound(IL_CUST_DISPATCH_RESULT *r) {
    r->rectA = r->rectB = r->rectC = r->rectJoin = IL_RECT{0, 0, 0, 0};
    return IL_OK;
}

// 24-bit form of a gray field image, so that it stacks on a colour part.
int AsColour(Image &img, uint32_t flags) {
    if (Type(img.get()) == IL_TYPE_RGB24) return IL_OK;
    const IL_CONVERT_OPTIONS opt{flags & ~kHandover, nullptr};
    Image c(Cleared(IL_Convert(img.get(), IL_TYPE_RGB24, &opt, 0, nullptr, nullptr)));
    if (!c) return IL_ERR_FAIL;
    img = std::move(c);
    return IL_OK;
}

int Finish(Image &part, IL_IMAGE *pagePart, bool wantPage) {
    if (wantPage) *pagePart = part.release();
    return IL_OK;
}

using zcust::RowsTarget;

// The builders' shared steps; `alt` picks IL_BuildFieldImageAlt for step 7.
// `into`: rows of the page being stacked that take the page part instead of a
// new image (a top-down region of the frame's width). `fieldInto`: rows that
// take the first builder's field image of an upright region; `painted` tells
// that they did.
int BuildField(IL_IMAGE region, IL_RECT band, int32_t wantPage, int32_t wantField, int32_t level, int32_t rotated,
               IL_IMAGE *pagePart, IL_IMAGE *field, IL_RECT *rects, double s, bool alt, RowsTarget into = {},
               RowsTarget fieldInto = {}, bool *painted = nullptr) {
    if (painted) *painted = false;
    if (!Valid(region) || Type(region) != IL_TYPE_RGB24 || !rects || (wantPage && (!pagePart || *pagePart)) ||
        (wantField && (!field || *field)))
        return IL_ERR_MEMORY;
    Image part;
    if (wantPage) {
        const int rc = zcust::LightenBackgroundRows(region, 0, Height(region), 0, level, part, into.image, into.at);
        if (rc != IL_OK) return rc;
        if (!part && !into.image) return IL_ERR_FAIL;
        IL_IMAGE img = into.image ? into.image : part.get();
        // The part's own rows start at 0; only the frame's start at `at`.
        const int64_t m = Scaled(15, s), W = Width(region), H = Height(region), y0 = into.image ? into.at : 0;
        // Picture rows: the top edge is the last stored rows of a bottom-up image.
        PaintWhite(img, 0, y0, m, y0 + H);
        PaintWhite(img, W - m, y0, W, y0 + H);
        PaintWhite(img, 0, y0, W, y0 + std::min(m, H));
    }
    Image img;
    if (wantField) {
        // The searches only read: an upright top-down region is not copied.
        Image copy;
        if (region->flags & kBottomUp) {
            IL_IMAGE c = nullptr;
            const int rc = IL_CopyWithRowOrder(region, 0, &c);
            copy.reset(c);
            if (rc != IL_OK) return rc;
            if (!copy) return IL_ERR_MEMORY;
        }
        if (rotated == 1 && !(copy = Image(Turn180(copy ? copy.get() : region)))) return IL_ERR_MEMORY;
        IL_IMAGE work = copy ? copy.get() : region;
        IL_RECT line{}, wide{};
        int r = IL_FindTopLineInBand(work, Word(band.left, band.top), Word(band.right, band.bottom), &line, &wide,
                                     s);
        if (r != IL_OK) return r;
        // Nothing found ends the field search with result 0 and no field image.
        if (Empty(line)) return Finish(part, pagePart, wantPage);
        // The marks at the start of the line, then the block of text above it.
        IL_RECT marks{};
        r = IL_LocateLineBox(work, Word(wide.left, line.top), Word(wide.right, line.bottom), &marks, s);
        if (r != IL_OK) return r;
        if (Empty(marks)) return Finish(part, pagePart, wantPage);
        IL_RECT above{};
        r = IL_MeasureLineFields(work, line, marks.left, &above, s);
        if (r != IL_OK) return r;
        if (Empty(above)) return Finish(part, pagePart, wantPage);
        IL_RECT fieldLine = line;
        IL_IMAGE f = nullptr;
        const bool paint = fieldInto.image && painted && !alt && rotated != 1 && work == region;
        r = alt ? IL_BuildFieldImageAlt(work, above, &fieldLine, marks, &f, s)
                : zcust::BuildFieldImageRows(work, &above, &fieldLine, &marks, &f, s,
                                             paint ? fieldInto : RowsTarget{});
        img.reset(f);
        if (r != IL_OK) return r;
        if (!img && !paint) return IL_ERR_FAIL;
        if (rotated == 1 && !(img = Image(Turn180(img.get())))) return IL_ERR_MEMORY;
        rects[0] = above, rects[1] = fieldLine, rects[2] = line, rects[3] = marks;
        if (paint) *painted = true;
    }
    if (wantPage) *pagePart = part.release();
    if (wantField) *field = img.release();
    return IL_OK;
}

}  // namespace

namespace {

// The band {40s, T, W - 40s, B} in gray (method 1), thinned by a radius-2 minimum.
int ThinBand(IL_IMAGE image, uint64_t bandTopLeft, uint64_t bandBottomRight, double s, Image &thin) {
    const int64_t W = Width(image), m = Scaled(40, s);
    const IL_RECT cut{int32_t(m), zcust::High(bandTopLeft), int32_t(W - m), zcust::High(bandBottomRight)};
    if (Empty(cut) || cut.top < 0 || cut.bottom > int64_t(Height(image))) return IL_ERR_MEMORY;
    Image gray;
    const int rc = zcust::GrayOfCut(image, cut, 1, gray);
    return rc == IL_OK ? zcust::MinFilter(gray.get(), 2, thin) : rc;
}

}  // namespace

IL_API int IL_BinarizeBand(IL_IMAGE image, uint64_t bandTopLeft, uint64_t bandBottomRight, IL_IMAGE *out, double s) {
    if (!Valid(image) || !out || *out) return IL_ERR_PARAM;
    Image thin;
    int rc = ThinBand(image, bandTopLeft, bandBottomRight, s, thin);
    if (rc != IL_OK) return rc;
    const uint8_t level = zcust::ValleyLevel(thin.get(), 6, s);
    if ((rc = IL_ThresholdReplace(thin.get(), level, 0, 255, 1)) != IL_OK) return rc;
    *out = thin.release();
    return IL_OK;
}

namespace {

// The chained line of a binarised band with the smallest top; false without one.
int TopChain(IL_IMAGE bw, double s, IL_RECT *best, bool *found) {
    *found = false;
    ComponentLabels labels;
    const int rc = labels.Boxes(bw);
    if (rc != IL_OK) return rc;
    RectList comps(labels.rects + 1, labels.rects + 1 + std::max(0, labels.count));
    std::stable_sort(comps.begin(), comps.end(), [](const IL_RECT &a, const IL_RECT &c) { return a.left < c.left; });
    const int64_t lo = Scaled(10, s), hi = Scaled(130, s), near = Scaled(65, s);
    auto fits = [&](const IL_RECT &r) { return Ht(r) > lo && Ht(r) < hi; };
    std::vector<char> used(comps.size(), 0);
    for (size_t i = 0; i < comps.size(); ++i) {
        if (used[i] || !fits(comps[i])) continue;
        IL_RECT chain = comps[i];
        int64_t c = comps[i].top + int64_t(Ht(comps[i]) * 0.5 + 0.5);
        for (size_t j = i + 1; j < comps.size(); ++j) {
            const IL_RECT &q = comps[j];
            if (used[j] || !fits(q) || !(q.top < c && c < q.bottom)) continue;
            const int64_t qc = q.top + int64_t(Ht(q) * 0.5 + 0.5);
            if (std::llabs(qc - c) > near) continue;
            IL_RectUnion(chain, q, &chain);
            used[j] = 1;
            c = qc;
        }
        // The first on ties: only a strictly smaller top replaces it.
        if (Wd(chain) > 100 && (!*found || chain.top < best->top)) *best = chain, *found = true;
    }
    return IL_OK;
}

int TopLineInBand(IL_IMAGE image, uint64_t bandTopLeft, uint64_t bandBottomRight, IL_RECT *line, IL_RECT *band,
                  double s) {
    Image thin;
    // No band to binarise: nothing found.
    if (ThinBand(image, bandTopLeft, bandBottomRight, s, thin) != IL_OK) return IL_OK;
    // Where the rule's level keeps only solid marks and a few strokes (thin
    // print blurred lighter than the marks), the band's Otsu level keeps the
    // whole line: its line is taken when it holds the first and is wider by
    // more than the line's pad (blur alone widens it by a pixel or two; a
    // 20 s margin swallowed the two last letters of a tilted 200-dpi line).
    const uint8_t level = zcust::ValleyLevel(thin.get(), 6, s), otsu = zcust::OtsuOr128(thin.get());
    IL_RECT best{}, other{};
    bool found = false, more = false;
    {
        Image bw(otsu > level ? CopyOf(thin.get()) : thin.release());
        if (!bw || IL_ThresholdReplace(bw.get(), level, 0, 255, 1) != IL_OK) return IL_OK;
        const int rc = TopChain(bw.get(), s, &best, &found);
        if (rc != IL_OK) return rc;
    }
    const int64_t m = Scaled(5, s);
    if (otsu > level) {
        if (IL_ThresholdReplace(thin.get(), otsu, 0, 255, 1) != IL_OK) return IL_OK;
        const int rc = TopChain(thin.get(), s, &other, &more);
        if (rc != IL_OK) return rc;
        const int64_t c = (int64_t(best.top) + best.bottom) / 2;
        if (more && (!found || (other.top < c && c < other.bottom && Wd(other) > Wd(best) + m)))
            best = other, found = true;
    }
    if (!found) return IL_OK;
    const int64_t off = Scaled(40, s), T = zcust::High(bandTopLeft);
    const IL_RECT box{int32_t(best.left + off - m), int32_t(best.top + T - m), int32_t(best.right + off + m),
                         int32_t(best.bottom + T + m)};
    if (Inverted(box)) return IL_ERR_MEMORY;
    *line = box;
    *band = {int32_t(std::min<int64_t>(best.left + off, zcust::Low(bandTopLeft))), int32_t(T),
             int32_t(std::max<int64_t>(best.right + off, zcust::Low(bandBottomRight))), zcust::High(bandBottomRight)};
    return IL_OK;
}

}  // namespace

IL_API int IL_FindTopLineInBand(IL_IMAGE image, uint64_t bandTopLeft, uint64_t bandBottomRight, IL_RECT *line,
                                IL_RECT *band, double s) {
    if (!Valid(image) || !line || !band) return IL_ERR_PARAM;
    *line = {0, 0, 0, 0};
    try {
        return TopLineInBand(image, bandTopLeft, bandBottomRight, line, band, s);
    } catch (...) {  // memory exhausted
        return IL_ERR_FAIL;
    }
}

IL_API int IL_CustFieldImage(IL_IMAGE region, IL_RECT band, int32_t wantPage, int32_t wantField, int32_t level,
                             int32_t rotated, IL_IMAGE *pagePart, IL_IMAGE *field, IL_RECT *rects, double s) {
    return BuildField(region, band, wantPage, wantField, level, rotated, pagePart, field, rects, s, false);
}

IL_API int IL_CustFieldImageAlt(IL_IMAGE region, IL_RECT band, int32_t wantPage, int32_t wantField, int32_t level,
                                int32_t rotated, IL_IMAGE *pagePart, IL_IMAGE *field, IL_RECT *rects, double s) {
    return BuildField(region, band, wantPage, wantField, level, rotated, pagePart, field, rects, s, true);
}

IL_API int IL_CustExtractFieldsStitched(IL_IMAGE image, const IL_CUST_DISPATCH_PARAM *param,
                                        IL_CUST_DISPATCH_RESULT *result) {
    if (!Valid(image) || !param || !result || Type(image) != IL_TYPE_RGB24 || Height(image) < Width(image) ||
        (!result->pageOut && !result->fieldOut))
        return IL_ERR_PARAM;
    result->rotated = 0;
    const double s = ScaleOf(image);
    const int64_t W = Width(image), H = Height(image);
    // Only read from here on: a top-down page is used as it is, not copied.
    Image topDown;
    if (image->flags & kBottomUp) {
        IL_IMAGE c = nullptr;
        if (IL_CopyWithRowOrder(image, 0, &c) != IL_OK || !c) {
            IL_FreeImage(c);
            return IL_ERR_MEMORY;
        }
        topDown.reset(c);
    }
    IL_IMAGE copy = topDown ? topDown.get() : image;
    IL_RECT top{}, mid{}, bottom{}, box{};
    int32_t rotated = 0;
    int rc = param->size >= 16 && param->useAltLocator == 1
                 ? IL_LocateRegionsAlt(copy, &top, &mid, &bottom, &box, s)
                 : IL_LocateRegions(copy, &top, &mid, &bottom, &box, &rotated, s);
    if (rc != IL_OK) return rc;
    // A locator that set nothing leaves no region to cut.
    if (Empty(top) || Empty(mid) || Empty(bottom)) return IL_ERR_MEMORY;
    result->rotated = rotated;
    const bool turned = rotated == 1;
    const bool wantPage = result->pageOut, wantField = result->fieldOut;
    // The lower region only feeds the page; full-width, it is lightened from
    // the copy's rows instead of being cut first.
    const auto fullRows = [&](const IL_RECT &r) {
        return r.left == 0 && r.right == W && r.top >= 0 && r.top < r.bottom && r.bottom <= H;
    };
    const IL_RECT &lowRect = turned ? top : bottom;
    const bool lowRows = fullRows(lowRect), midRows = fullRows(mid);
    // Full-width content is lightened from the copy's rows, not cut first.
    Image first(zcust::Crop(copy, turned ? bottom : top)), content(midRows ? nullptr : zcust::Crop(copy, mid));
    Image last(wantPage && !lowRows ? zcust::Crop(copy, lowRect) : nullptr);
    if (!first || (!midRows && !content) || (wantPage && !lowRows && !last)) return IL_ERR_MEMORY;
    // A top-down page of three full-width bands: the lightened parts go straight
    // into the image IL_AssemblePage would stack them into, not through copies.
    const uint32_t midAt = uint32_t(Ht(top)), lowAt = uint32_t(Ht(top) + Ht(mid));
    Image frame;
    if (wantPage && !topDown && lowRows && fullRows(turned ? bottom : top) && midRows)
        frame.reset(zcust::StackFrame(copy, uint64_t(Ht(top)) + Ht(mid) + Ht(bottom)));
    const bool alt = param->size >= 20 && param->keepLightened == 1;
    // Likewise the field image and the content below it go straight into the
    // image IL_StitchImagesKeep would stack them into where both are 24-bit rows
    // of the page's width: an upright region's field is painted in its top rows.
    Image joined;
    if (wantField && midRows && !turned && !alt && fullRows(top))
        joined.reset(zcust::StackFrame(copy, uint64_t(Ht(top)) + Ht(mid)));
    IL_IMAGE pp = nullptr, ff = nullptr;
    IL_RECT rects[4]{};
    bool painted = false;
    rc = BuildField(first.get(), box, wantPage, wantField, param->level, rotated, &pp, &ff, rects, s, alt,
                    {frame.get(), turned ? lowAt : 0}, {joined.get(), 0}, &painted);
    Image part(pp), field(ff);
    if (rc != IL_OK) return rc;
    if (wantField && !field && !painted) return NothingFound(result);
    if (!painted) joined.reset();
    first.reset();
    uint32_t contentAt = painted ? uint32_t(Ht(top)) : 0;
    if (field) {
        // The work parts are top-down whatever the page's order: the field keeps its own.
        if ((rc = AsColour(field, (image->flags & ~kBottomUp) | (field->flags & kBottomUp))) != IL_OK) return rc;
        IL_IMAGE f = field.get();
        if (midRows && Type(f) == IL_TYPE_RGB24 && Width(f) == W && !(f->flags & kBottomUp)) {
            joined.reset(zcust::StackFrame(turned ? copy : f, uint64_t(Height(f)) + Ht(mid)));
            if (joined) zcust::CopyRowsInto(joined.get(), turned ? uint32_t(Ht(mid)) : 0, f);
            contentAt = turned ? 0 : Height(f);
        }
    }
    const RowsTarget joinAt{joined.get(), contentAt};
    IL_IMAGE c2 = nullptr, c1 = nullptr;
    // With both outputs the pair's two images are equal and only read by the
    // joins: one serves both.
    const int32_t want2 = wantField && !wantPage, want1 = wantPage;
    const bool straight = frame || (joined && !wantPage);
    if (midRows)
        rc = zcust::LightenRegionPairRows(copy, uint32_t(mid.top), uint32_t(Ht(mid)), want2, want1, param->level, &c2,
                                          &c1, straight ? RowsTarget{frame ? frame.get() : joined.get(),
                                                                     frame ? midAt : contentAt}
                                                        : RowsTarget{},
                                          straight && frame ? joinAt : RowsTarget{});
    else
        rc = IL_LightenRegionPair(content.get(), &c2, &c1, want2, want1, param->level);
    Image content2(c2), content1(c1);
    if (rc != IL_OK) return rc;
    content.reset();
    IL_IMAGE below = wantPage ? content1.get() : content2.get();
    if (joined && !straight) {
        if (!below) return IL_ERR_MEMORY;
        zcust::CopyRowsInto(joined.get(), contentAt, below);
    }
    Outputs out;
    if (wantPage && frame) {
        Image none;
        rc = zcust::LightenBackgroundRows(copy, uint32_t(lowRect.top), uint32_t(Ht(lowRect)), 1, param->level, none,
                                          frame.get(), turned ? 0 : lowAt);
        if (rc != IL_OK) return rc;
        // No stacked field image: the stitch takes the content from the page's rows.
        if (wantField && !joined &&
            !(content1 = Image(zcust::Crop(frame.get(), {0, int32_t(midAt), int32_t(W), int32_t(lowAt)}))))
            return IL_ERR_MEMORY;
        below = content1.get();
        out.page = std::move(frame);
    } else if (wantPage) {
        Image lower;
        if (lowRows) {
            rc = zcust::LightenBackgroundRows(copy, uint32_t(lowRect.top), uint32_t(lowRect.bottom - lowRect.top), 1,
                                              param->level, lower);
            if (lower) lower->flags &= ~kHandover;
        } else {
            IL_IMAGE l = nullptr;
            rc = IL_LightenBackground(last.get(), &l, 1, param->level);
            lower.reset(l);
        }
        if (rc != IL_OK) return rc;
        if (!lower || !part || !content1) return IL_ERR_MEMORY;
        IL_IMAGE p = nullptr;
        rc = IL_AssemblePage(part.get(), content1.get(), lower.get(), rotated, image->flags, &p);
        out.page.reset(p);
        if (rc != IL_OK) return rc;
        if (!out.page) return IL_ERR_FAIL;
    }
    if (wantField) {
        if (!joined) {
            if (!field || !below) return IL_ERR_MEMORY;
            const IL_STITCH_PARAM sp{1, 1, 0, 0, {255, 255, 255}};
            IL_IMAGE j = nullptr;
            rc = IL_StitchImagesKeep(turned ? below : field.get(), turned ? field.get() : below, &sp, &j);
            joined.reset(j);
            if (rc != IL_OK) return rc;
            if (!joined) return IL_ERR_FAIL;
        }
        if (image->flags & kBottomUp) {
            IL_IMAGE f = nullptr;
            rc = IL_CopyWithRowOrder(joined.get(), 1, &f);
            out.field.reset(f);
            if (rc != IL_OK) return rc;
            if (!out.field) return IL_ERR_FAIL;
        } else {
            out.field = std::move(joined);
        }
        result->rectJoin = turned ? IL_RECT{mid.left, int32_t(H - mid.bottom), mid.right, int32_t(H - mid.top)} : mid;
        // The turned region's rectangles, given back in the page's orientation.
        const int32_t w = int32_t(W), h = int32_t(H);
        result->rectA = turned ? zcust::Turned(rects[0], w, h) : rects[0];
        result->rectB = turned ? zcust::Turned(rects[1], w, h) : rects[1];
        result->rectC = turned ? zcust::Turned(rects[3], w, h) : rects[3];
    }
    return out.Store(result);
}

namespace {

// The first line of ink in an area: its band of rows at least `minHeight`
// tall, over the columns that hold ink; appended to `rects`.
int FindLineInArea(IL_IMAGE image, RectList &rects, uint64_t areaTopLeft, uint64_t areaBottomRight, int32_t minHeight,
                   IL_RECT *out) {
    const IL_RECT area = Clipped({zcust::Low(areaTopLeft), zcust::High(areaTopLeft), zcust::Low(areaBottomRight),
                                  zcust::High(areaBottomRight)},
                                 Width(image), Height(image));
    if (Empty(area)) return IL_ERR_MEMORY;
    int32_t n = 0;
    IL_PROJECT_INFO *bands = nullptr;
    const IL_PROJECT_INFO *pick = nullptr;
    // Bands are runs of rows, so the rows above the first band that ends
    // before the bottom of a top slice are answered by that slice alone; the
    // slice doubles until it holds the band or the whole area.
    const int32_t areaH = area.bottom - area.top;
    for (int32_t h = std::min<int32_t>(areaH, 256);; h = int32_t(std::min<int64_t>(areaH, 2 * int64_t(h)))) {
        const IL_RECT slice{area.left, area.top, area.right, area.top + h};
        n = 0;
        IL_FreeProjection(&bands);
        IL_GetProjection(image, IL_PROJECTION_HORIZONTAL, &slice, 1, &n, &bands);
        pick = nullptr;
        for (int32_t i = 0; i < n && bands; ++i)
            if (Ht(bands[i].rect) + 1 >= minHeight) {
                pick = &bands[i];
                break;
            }
        if (h == areaH || (pick && pick->rect.bottom + 1 < h)) break;
    }
    if (!pick) {
        IL_FreeProjection(&bands);
        return IL_ERR_MEMORY;
    }
    // Bands are counted in the area's own pixels.
    const IL_RECT rows{area.left, area.top + pick->rect.top, area.right, area.top + pick->rect.bottom + 1};
    IL_FreeProjection(&bands);
    IL_GetProjection(image, IL_PROJECTION_VERTICAL, &rows, 1, &n, &bands);
    if (!bands || n <= 0) {
        IL_FreeProjection(&bands);
        return IL_ERR_MEMORY;
    }
    *out = {rows.left + bands[0].rect.left, rows.top, rows.left + bands[n - 1].rect.right + 1, rows.bottom};
    IL_FreeProjection(&bands);
    rects.push_back(*out);
    return IL_OK;
}

struct Projection {
    int32_t n = 0;
    IL_PROJECT_INFO *bands = nullptr;
    ~Projection() { IL_FreeProjection(&bands); }
    Projection(IL_IMAGE image, IL_PROJECTION_DIRECTION d, const IL_RECT &r, int32_t minimum) {
        IL_GetProjection(image, d, &r, minimum, &n, &bands);
        if (!bands) n = 0;
    }
};

}  // namespace

IL_API int IL_FindFieldLines(IL_IMAGE image, IL_CUST_DISPATCH_RESULT *result, double s) {
    if (!Valid(image) || !result) return IL_ERR_PARAM;
    const int64_t W = Width(image), H = Height(image);
    // Without a second tall row the lines are searched from the top.
    IL_RECT anchor{0, 0, int32_t(W), 0};
    const int rc = IL_FindAnchorBox(image, &anchor, s);
    if (rc != IL_OK) return rc;
    RectList lines;
    IL_RECT *targets[3] = {&result->rectA, &result->rectC, &result->rectB};
    const double depths[3] = {15, 10, 18};
    int64_t from = anchor.bottom;
    for (int i = 0; i < 3; ++i) {
        IL_RECT line{};
        const int64_t top = from + Scaled(depths[i], s);
        if (FindLineInArea(image, lines, Word(0, top), Word(W, H), Scaled(5, s), &line) != IL_OK) return IL_ERR_MEMORY;
        *targets[i] = line;
        from = line.bottom;
    }
    return IL_OK;
}

namespace {

// The field rectangles of the despeckled page `clean`.
int LocateInClean(IL_IMAGE clean, IL_CUST_DISPATCH_RESULT *result, double s);

// IL_CustLocateFieldRects of a page the caller drops afterwards: a gray
// black-and-white page is despeckled in place (the bytes the copy would get).
int LocateFieldRectsOwned(Image &page, IL_CUST_DISPATCH_RESULT *result, double s) {
    if (!Valid(page.get()) || !result) return IL_ERR_PARAM;
    if (Type(page.get()) != IL_TYPE_GRAY8 || !zproc::OnlyBlackAndWhite(page.get()))
        return IL_CustLocateFieldRects(page.get(), result, s);
    page->flags &= ~kHandover;  // as on IL_Denoise's copy
    if (const int rc = zproc::DenoiseTwoLevelInPlace(page.get(), 2)) return rc;
    return LocateInClean(page.get(), result, s);
}

}  // namespace

IL_API int IL_CustLocateFieldRects(IL_IMAGE image, IL_CUST_DISPATCH_RESULT *result, double s) {
    if (!Valid(image) || !result) return IL_ERR_PARAM;
    Image clean;
    const int rc = zcust::Denoise(image, 2, 3, 5, clean);
    if (rc != IL_OK) return rc;
    return LocateInClean(clean.get(), result, s);
}

namespace {

int LocateInClean(IL_IMAGE clean, IL_CUST_DISPATCH_RESULT *result, double s) {
    int rc = IL_FindFieldLines(clean, result, s);
    // Fewer than three lines below the anchor: nothing found, nothing filled.
    if (rc == IL_ERR_MEMORY) {
        result->rectA = result->rectB = result->rectC = IL_RECT{0, 0, 0, 0};
        return IL_OK;
    }
    if (rc != IL_OK) return rc;
    const int64_t W = Width(clean), H = Height(clean);
    // The rows from the first line to the third: the second band is the field row.
    const IL_RECT span{0, result->rectA.top, int32_t(W), result->rectB.bottom};
    Projection rows(clean, IL_PROJECTION_HORIZONTAL, span, Scaled(5, s));
    const IL_PROJECT_INFO *row = nullptr;
    for (int32_t i = 0, seen = 0; i < rows.n; ++i)
        if (Ht(rows.bands[i].rect) > Scaled(5, s) && ++seen == 2) {
            row = &rows.bands[i];
            break;
        }
    if (row) {
        const IL_RECT r{0, span.top + row->rect.top, int32_t(W), span.top + row->rect.bottom + 1};
        // Truncated, not rounded: at 150 and 250 dpi a thin stroke (an r's arm)
        // is 1 or 2 pixels tall, and rounding up dropped it and split the field.
        Projection cols(clean, IL_PROJECTION_VERTICAL, r, std::max<int32_t>(1, int32_t(3 * s)));
        RectList pieces, groups;
        for (int32_t i = 0; i < cols.n; ++i)
            pieces.push_back({cols.bands[i].rect.left, r.top, cols.bands[i].rect.right, r.bottom - 1});
        zrects::IL_GroupNearbyRects(pieces, groups, Scaled(12, s), 0, 0, 1);
        size_t a = 0;
        while (a < groups.size() && Wd(groups[a]) <= Scaled(200, s)) ++a;
        if (a < groups.size()) {
            result->rectA = groups[a];
            if (a + 1 < groups.size() && Wd(groups[a + 1]) >= Scaled(70, s)) {
                // Too wide for the short field: looked at again with closer gaps.
                RectList fine;
                zrects::IL_GroupNearbyRects(pieces, fine, Scaled(7, s), 0, 0, 1);
                groups = fine;
                a = 0;
                while (a < groups.size() && groups[a].right <= result->rectA.right) ++a;
                --a;
            }
            if (a + 1 < groups.size() && Wd(groups[a + 1]) < Scaled(70, s)) result->rectC = groups[a + 1];
            const IL_RECT *widest = nullptr;
            for (const IL_RECT &g : groups)
                if (g.left > result->rectA.right && Wd(g) > Scaled(200, s) && (!widest || Wd(g) > Wd(*widest)))
                    widest = &g;
            const IL_RECT &cc = result->rectC;
            const int64_t e = Scaled(10, s);
            result->rectB = widest ? *widest
                                   : Clipped({int32_t(cc.right + 1 - e), int32_t(cc.top - e),
                                              int32_t(cc.right + Scaled(315, s) + e), int32_t(cc.bottom + e)},
                                             W - 1, H - 1);
        }
    }
    for (IL_RECT *r : {&result->rectA, &result->rectB, &result->rectC}) {
        IL_RECT tight{};
        const IL_RECT region = Clipped(*r, W, H);
        if (Empty(region) || zrects::IL_TightenContentBox(clean, &region, &tight, 0, s) != IL_OK) return -6;
        *r = tight;
    }
    for (const IL_RECT *r : {&result->rectA, &result->rectB, &result->rectC})
        if (r->left < 0 || r->top < 0 || Inverted(*r)) return IL_ERR_MEMORY;
    return IL_OK;
}

// Rows of the top band whose gray gives the level of the cleaning.
int64_t TopBandRows(int64_t H) { return std::min(H, std::max<int64_t>(1, H * 15 / 100)); }

// The cleaned page made ahead from the rows the binarisation hands on.
struct AheadRows {
    IL_IMAGE image;
    zcust::CleanedAhead *ahead;
    uint8_t add;
    int64_t m;
    bool Begin(const IL_CUST_DISPATCH_RESULT *result) {
        if (Type(image) != IL_TYPE_RGB24 || (image->flags & kBottomUp)) return false;
        ahead->page.reset(NewUnclearedLike(image, Height(image)));
        if (result->pageOut && result->fieldOut) ahead->kept.reset(NewUnclearedLike(image, Height(image)));
        return ahead->page && (!(result->pageOut && result->fieldOut) || ahead->kept);
    }
    static void Rows(void *self, uint8_t level, uint32_t first, uint32_t end) {
        auto *a = static_cast<AheadRows *>(self);
        zcust::CleanedAhead &c = *a->ahead;
        if (first != c.rows || (first && level != c.level)) return;
        zcust::CleanRows(a->image, level, a->add, a->m, c.page.get(), c.kept.get(), first, end);
        c.level = level;
        c.rows = end;
    }
};

}  // namespace

void zcust::CleanRows(IL_IMAGE image, uint8_t level, uint8_t add, int64_t m, IL_IMAGE page, IL_IMAGE kept,
                      uint32_t first, uint32_t end) {
    const int64_t W = Width(image), H = Height(image);
    const size_t rowBytes = size_t(3 * W);
    const int64_t xl = std::min(m, W), xr = std::max(W - m, xl);
    for (int64_t y = first; y < end; ++y) {
        uint8_t *p = IL_Row(page, uint32_t(y));
        uint8_t *q = kept ? IL_Row(kept, uint32_t(y)) : nullptr;
        if (y < m || y >= H - m || xr <= xl) {
            std::memset(p, 255, rowBytes);
            if (q) std::memset(q, 255, rowBytes);
            continue;
        }
        std::memset(p, 255, size_t(3 * xl));
        std::memset(p + 3 * xr, 255, size_t(3 * (W - xr)));
        zsimd::LiftWhereMeanLight(IL_Row(image, uint32_t(y)) + 3 * xl, level, add, p + 3 * xl, q ? q + 3 * xl : nullptr,
                                  size_t(xr - xl));
        if (q) {
            std::memset(q, 255, size_t(3 * xl));
            std::memset(q + 3 * xr, 255, size_t(3 * (W - xr)));
        }
    }
}

int zcust::CleanPageAndField(IL_IMAGE image, int32_t lift, const IL_CUST_DISPATCH_PARAM *param,
                             IL_CUST_DISPATCH_RESULT *result, double s, int known, CleanedAhead *ahead) {
    if (!Valid(image) || Type(image) != IL_TYPE_RGB24 || !param || !result) return IL_ERR_PARAM;
    if ((result->pageOut && *result->pageOut) || (result->fieldOut && *result->fieldOut)) return IL_ERR_PARAM;
    const int64_t W = Width(image), H = Height(image);
    const bool both = result->pageOut && result->fieldOut;
    Image page, kept;
    uint8_t level = uint8_t(known);
    if (ahead && known >= 0 && known <= 255 && ahead->level == known && ahead->rows == H && ahead->page &&
        (!both || ahead->kept)) {
        page = std::move(ahead->page);
        kept = std::move(ahead->kept);
    } else {
        // The top band's gray gives the level; the rest of the gray is computed
        // on the way as the cleaned copy is written from the input in one pass.
        const int64_t hb = TopBandRows(H);
        if (known < 0 || known > 255) {
            Image band(ilrec::create_padding_cleared(IL_TYPE_GRAY8, uint32_t(W), uint32_t(hb), image->block->xres,
                                                     image->block->yres, IL_FLAG_PAD4));
            if (!band) return IL_ERR_FAIL;
            for (uint32_t y = 0; y < Height(band.get()); ++y)
                zsimd::GrayRow(3, IL_Row(image, y), IL_Row(band.get(), y), size_t(W));
            level = zcust::OtsuOr128(band.get());
        }
        page.reset(NewUnclearedLike(image, Height(image)));
        if (!page) return IL_ERR_FAIL;
        // Both outputs: the stored page is written row by row beside the working one.
        kept.reset(both ? NewUnclearedLike(image, Height(image)) : nullptr);
        if (both && !kept) return IL_ERR_FAIL;
        // White within m of every edge; inside, the pixels that binarise white are lifted.
        CleanRows(image, level, uint8_t(std::clamp<int32_t>(lift, 0, 255)), Scaled(15, s), page.get(), kept.get(), 0,
                  uint32_t(H));
    }
    int rc = IL_OK;
    Outputs out;
    if (result->pageOut) out.page = result->fieldOut ? std::move(kept) : std::move(page);
    if (result->fieldOut) {
        const IL_RECT cut = Clipped(Grown(result->rectB, Scaled(2, s)), W, H);
        if (Empty(cut)) return IL_ERR_MEMORY;
        Image piece(zcust::Crop(result->pageOut ? page.get() : image, cut));
        if (!piece) return IL_ERR_MEMORY;
        Image pg;
        if ((rc = zcust::Gray(piece.get(), 1, pg)) != IL_OK) return rc;
        uint8_t t = 128;
        int32_t mode = 1;
        if (result->pageOut) {
            IL_GrayHistogramThreshold(pg.get(), &t);
            mode = 0;
        } else {
            t = zcust::ValleyLevel(pg.get(), 5, s);
        }
        // Binarised at `level`, cleaned and thickened: `clean` and its tight box.
        Image clean;
        IL_RECT tight{};
        auto field = [&](uint8_t level, bool &found) -> int {
            found = false;
            Image bw(CopyOf(pg.get()));
            if (!bw) return IL_ERR_FAIL;
            int r = IL_ThresholdReplace(bw.get(), level, 0, 255, mode);
            if (r != IL_OK) return r;
            IL_IMAGE lp = nullptr;
            r = IL_RemoveLoosePixels(bw.get(), &lp);
            Image loose(lp);
            if (r != IL_OK) return r;
            if (!loose) return IL_ERR_FAIL;
            Image thick;
            clean.reset();
            if ((r = zcust::Denoise(loose.get(), 2, 3, 5, clean)) != IL_OK) return r;
            if ((r = zcust::MinFilter(clean.get(), 1, thick)) != IL_OK) return r;
            found = zrects::IL_TightenContentBox(thick.get(), nullptr, &tight, 0, s) == IL_OK;
            return IL_OK;
        };
        bool found = false;
        if ((rc = field(t, found)) != IL_OK) return rc;
        // Blurred thin print can lie wholly above the entropy level: the
        // field's Otsu level is tried before the field counts as missing.
        const uint8_t otsu = mode == 0 ? zcust::OtsuOr128(pg.get()) : 0;
        if (!found && otsu > t && (rc = field(otsu, found)) != IL_OK) return rc;
        if (!found) return -6;
        // Back in page pixels, right and bottom exclusive.
        const IL_RECT inCut = Clipped({tight.left, tight.top, tight.right + 1, tight.bottom + 1}, Width(clean.get()),
                                      Height(clean.get()));
        if (Empty(inCut)) return -6;
        Image bw(zcust::Crop(clean.get(), inCut));
        if (!bw || (rc = AsColour(bw, page->flags)) != IL_OK) return bw ? rc : IL_ERR_FAIL;
        const IL_RECT at{cut.left + inCut.left, cut.top + inCut.top, cut.left + inCut.right, cut.top + inCut.bottom};
        if ((rc = IL_PasteRect(page.get(), Word(at.left, at.top), Word(at.right, at.bottom), bw.get())) != IL_OK)
            return rc;
        if (param->size >= 20 && param->keepLightened == 1) {
            Image g2;
            if ((rc = zcust::Gray(page.get(), 3, g2)) != IL_OK) return rc;
            if ((rc = IL_ThresholdBinarize(g2.get(), level, 0, 255)) != IL_OK) return rc;
            if ((rc = AsColour(g2, page->flags)) != IL_OK) return rc;
            page = std::move(g2);
        }
        out.field = std::move(page);
        result->rectB = at;
    }
    return out.Store(result);
}

IL_API int IL_CustCleanPageAndField(IL_IMAGE image, int32_t lift, const IL_CUST_DISPATCH_PARAM *param,
                                    IL_CUST_DISPATCH_RESULT *result, double s) {
    return zcust::CleanPageAndField(image, lift, param, result, s, -1, nullptr);
}

IL_API int IL_CustExtractFieldsInPlace(IL_IMAGE image, const IL_CUST_DISPATCH_PARAM *param,
                                       IL_CUST_DISPATCH_RESULT *result) {
    if (!Valid(image) || !param || !result || Type(image) != IL_TYPE_RGB24 || (image->flags & kBottomUp) ||
        (!result->pageOut && !result->fieldOut))
        return IL_ERR_PARAM;
    if (Height(image) < Width(image)) return IL_CustFieldsLandscape(image, param, result);
    const double s = ScaleOf(image);
    IL_IMAGE b = nullptr;
    uint32_t rotated = 0;
    // The cleaning's level comes with the upright binarisation, and the cleaned
    // page is made from the rows it reads, while they are at hand.
    zcust::CleanedAhead ahead;
    AheadRows rows{image, &ahead, uint8_t(std::clamp<int32_t>(param->level * 10, 0, 255)), Scaled(15, s)};
    zcust::TopLevelRows top;
    top.topRows = uint32_t(TopBandRows(Height(image)));
    const bool asItLies = param->size > 15 && param->useAltLocator == 1;
    if (!asItLies && rows.Begin(result)) top.fn = AheadRows::Rows, top.ctx = &rows;
    int rc = asItLies ? IL_BinarizePage(image, &b) : zcust::BinarizePageUpright(image, &b, &rotated, s, &top);
    Image bw(b);
    if (rc != IL_OK) return rc;
    if (!bw) return IL_ERR_MEMORY;
    result->rotated = int32_t(rotated);
    IL_CUST_DISPATCH_RESULT found = *result;
    found.rectA = found.rectB = found.rectC = IL_RECT{0, 0, 0, 0};
    rc = LocateFieldRectsOwned(bw, &found, s);
    if (rc != IL_OK) return rc;
    if (Empty(found.rectA)) return NothingFound(result);
    bw.reset();
    if (rotated == 1) {
        // Found on the page turned upright: given back in the page's orientation.
        const int32_t w = int32_t(Width(image)), h = int32_t(Height(image));
        for (IL_RECT *r : {&found.rectA, &found.rectB, &found.rectC}) {
            const IL_RECT p = zcust::Turned(*r, w, h);
            *r = {p.left - 1, p.top - 1, p.right - 1, p.bottom - 1};
        }
    }
    rc = zcust::CleanPageAndField(image, param->level * 10, param, &found, s, top.level, &ahead);
    if (rc != IL_OK) return rc;
    *result = found;
    return IL_OK;
}

IL_API int IL_CustDispatch(IL_IMAGE image, const IL_CUST_DISPATCH_PARAM *param, IL_CUST_DISPATCH_RESULT *result,
                           void *reserved) {
    (void)reserved;
    if (!Valid(image) || !param || !result || param->level < 1 || param->level > 255) return IL_ERR_PARAM;
    // The caller's images are never written over.
    if ((result->pageOut && *result->pageOut) || (result->fieldOut && *result->fieldOut)) return IL_ERR_PARAM;
    KeepInput keep(image);
    try {
        switch (param->kind) {
        case 0: return IL_CustExtractFieldsStitched(image, param, result);
        case 2: return IL_CustRegionAnalysis(image, param, result);
        case 3: return IL_CustExtractFieldsInPlace(image, param, result);
        default: return IL_ERR_MEMORY;
        }
    } catch (...) {  // memory exhausted
        return IL_ERR_FAIL;
    }
}
