/* Template OCR entry.
 *
 *   IL_TemplateOCR   one fixed-font line: binarised, optionally straightened,
 *                    cut into boxes and matched (slot 151); set 5 reads a code line
 */
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include "processing/proc_internal.h"
#include "template_ocr/tocr_internal.h"
#include "zuvedezo/il_analysis.h"
#include "zuvedezo/il_measure.h"

using namespace zproc;
using namespace ztocr;

namespace {

constexpr double kPi = 3.14159265358979323846;

// Owns both template tables, so each return from Run, early or not, releases what had been loaded.
struct Tables {
    Table result, remap;
    ~Tables() {
        IL_FreeTemplateSets(result, kSetSizes);
        IL_FreeTemplateSets(remap, kSetSizes);
    }
};

int Load(Tables &t, int set, int kind, uint32_t flags) {
    // Such a set number is skipped without an error, so the rest of the caller's list still loads.
    if (set < 0 || set >= kSets || set == 2) return IL_OK;  // names no templates
    for (Table *table : {&t.result, &t.remap}) {
        // A set listed twice keeps its first array instead of leaking it.
        if (table->slot[set]) continue;
        // Zeroed, so that after a load that stops halfway the destructor hands over null entries,
        // not garbage.
        table->slot[set] = static_cast<IL_IMAGE *>(std::calloc(size_t(kSetSizes[set]), sizeof(IL_IMAGE)));
        if (!table->slot[set]) return IL_ERR_FAIL;
    }
    if (int rc = IL_LoadTemplates(t.result.slot[set], flags, set, kind, 0)) return rc;
    return IL_LoadTemplates(t.remap.slot[set], flags, set, kind, 1);
}

int Run(IL_IMAGE image, IL_TEMPLATE_OCR_RESULT *result, const IL_TEMPLATE_OCR_PARAM *request, int32_t splitWide) {
    // The request is checked first because its set list picks the route before image and result
    // are looked at. Only the first entry can choose the code line, which then validates image and
    // result itself and ignores splitWide.
    if (!request) return IL_ERR_PARAM;
    if (request->setCount < 0 || (request->setCount > 0 && !request->setList)) return IL_ERR_PARAM;
    if (request->setList && request->setCount > 0 && request->setList[0] == 5)
        return IL_ReadCodeLine(image, result, request);
    if (!Valid(image) || !result) return IL_ERR_PARAM;
    int R = 0, Q = 0;
    if (!KindSize(request->kind, R, Q)) return IL_ERR_PARAM;
    const IL_TEMPLATE_OCR_PARAM &req = *request;

    Image line;
    ComponentLabels labels;
    IL_RECT textBox{};
    double angle = 0;
    if (int rc = IL_PrepareTextLine(image, req.deskew, req.minSize, line, labels, &textBox, &angle)) return rc;
    const int n = labels.count;
    if (req.deskew && angle != 0) {
        // The vertical drift of a slanted line over the box width, rounded: 400 pixels at 2
        // degrees give 13.97, so 14. The corrected box is used only for the frame drawn on the
        // line image, not for recognition.
        const int d = int((textBox.right - textBox.left) * std::tan(std::fabs(angle) * kPi / 180) + 0.5);
        if (angle > 0) textBox.top += d;
        else textBox.bottom += d;
    }
    IL_RECT *boxes = nullptr;
    int32_t count = 0;
    const SegmentParam sp{req.maxAspect, 1.5f, req.minSize, req.mergeWide};
    if (int rc = IL_SegmentCharacters(line.get(), labels.rects, n + 1, &boxes, &count, sp)) return rc;
    // Takes over the array at once, so the many returns below need no free of their own.
    std::unique_ptr<IL_RECT, decltype(&std::free)> boxHold(boxes, &std::free);
    IL_FreeComponentLabels(&labels.map, &labels.rects, &labels.counts);

    double sumW = 0, sumH = 0;
    int normals = 0;
    for (int i = 0; i < count; ++i) {
        const IL_RECT &b = boxes[i];
        const int w = b.right - b.left + 1, h = b.bottom - b.top + 1;
        // Averages come from plausible characters only. A 20 x 40 box has aspect 0.5 and counts; a
        // 12 x 40 one has 0.3 and does not.
        if (std::min(w, h) <= req.minSize) continue;
        const double a = double(w) / h;
        if (a < 0.45 || a > req.maxAspect) continue;
        // A box with the same left and right edges as the one before it is a second piece of the
        // same column and must not weigh twice.
        if (i > 0 && b.left == boxes[i - 1].left && b.right == boxes[i - 1].right) continue;
        sumW += w, sumH += h, ++normals;
    }
    // With no normal box the averages are 0, and the recogniser is told so by the separate normals
    // > 0 flag.
    const double avgW = normals ? sumW / normals : 0, avgH = normals ? sumH / normals : 0;

    Tables tables;
    const uint32_t flags = line->flags;
    // An empty list means set 4.
    if (req.setCount == 0) {
        if (int rc = Load(tables, 4, req.kind, flags)) return rc;
    } else {
        for (int i = 0; i < req.setCount; ++i)
            if (int rc = Load(tables, req.setList[i], req.kind, flags)) return rc;
    }
    // Allocated with nothrow so that a shortage returns IL_ERR_MEMORY here instead of becoming
    // IL_ERR_FAIL in the catch of IL_TemplateOCR.
    std::unique_ptr<Entries> E(new (std::nothrow) Entries);
    if (!E) return IL_ERR_MEMORY;
    std::memset(E.get(), 0, sizeof(Entries));
    if (int rc = IL_RecognizeBoxes(line.get(), boxes, count, avgW, avgH, normals > 0, tables.result, tables.remap, req,
                                   splitWide, E.get()))
        return rc;
    IL_RECT *outBoxes = nullptr;
    IL_IMAGE_OBJECT **outImages = nullptr;
    Image lineImage;
    if (req.withImages) {
        // Done before anything is written to result, so a failure here leaves the caller's record
        // as it was.
        if (int rc = IL_EntryImages(line.get(), tables.result, req, *E, &outBoxes, &outImages)) return rc;
        if (req.deskew) {
            lineImage.reset(Cleared(IL_Convert(line.get(), IL_TYPE_RGB24, nullptr, 0, nullptr, nullptr)));
            // The line image is optional: if the conversion fails, lineImage stays null and the
            // call still succeeds.
            if (lineImage) IL_DrawRects(lineImage.get(), 1, &textBox, 0x00FF00);
        }
    }
    // Success: the caller's record takes the entries (and replaces nothing it owns).
    const int m = std::min(E->count, kMaxEntries);
    // Entries from m on keep whatever the caller had in them, so readers must stop at
    // result->count.
    for (int i = 0; i < m; ++i) {
        std::memcpy(result->score[i], E->score[i], sizeof result->score[i]);
        std::memcpy(result->code[i], E->code[i], sizeof result->code[i]);
    }
    result->count = m;
    if (req.withImages) {
        result->boxes = outBoxes;
        result->images = outImages;
        // Ownership passes to the caller, as with boxes and images. Without withImages these three
        // fields are not touched.
        result->lineImage = lineImage.release();
    }
    return IL_OK;
}

}  // namespace

IL_API int IL_TemplateOCR(IL_IMAGE image, IL_TEMPLATE_OCR_RESULT *result, const IL_TEMPLATE_OCR_PARAM *request,
                          int32_t splitWide) {
    // Keeps C++ exceptions from crossing the exported function; callers see an error code instead.
    try {
        return Run(image, result, request, splitWide);
    } catch (const std::bad_alloc &) {
        return IL_ERR_FAIL;
    } catch (...) {
        return IL_ERR_FAIL;
    }
}
