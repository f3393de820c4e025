// Template OCR internals shared by its sources: template tables, candidate
// lists, the line steps, the glyph matcher and splitters, the code-line route.
#pragma once

#include <cstdint>

#include "processing/proc_internal.h"
#include "zuvedezo/il_orient.h"
#include "zuvedezo/il_template_ocr.h"
#include "zuvedezo/il_threshold.h"

namespace ztocr {

constexpr int kSets = 5, kMaxCands = 41, kMaxEntries = IL_TOCR_MAX_CHARS;
extern const int kSetSizes[kSets];  // 10, 26, 0, 17, 41

// One variant's templates: set slot -> array of images (null where missing).
struct Table {
    IL_IMAGE *slot[kSets] = {};
};

struct Candidate {
    int32_t index;
    float score;
};

// Glyph width and height of a font kind; false for a kind outside 0-5.
bool KindSize(int kind, int &R, int &Q);
// Usable set of a position: 0-4, else -1 (names no templates).
inline int TableSet(int set) { return set >= 0 && set < kSets ? set : -1; }
// Character code of template `index` of `set`.
int32_t CodeOf(int set, int index);

// The call's working result: entries and their boxes (line coordinates).
struct Entries {
    float score[kMaxEntries][3];
    int32_t code[kMaxEntries][3];
    IL_RECT box[kMaxEntries];
    int count;
};

struct SegmentParam {
    float maxAspect, split;
    int32_t minSize, merge;
};

// Values above 128 become 255, the others 0 (8-bit gray).
void Threshold128(IL_IMAGE img);

// A glyph at height Q: padded to width R when narrower (IL_FitGlyph), else
// resampled to its own width and thresholded at 128 unless `raw`.
int FitToTemplate(IL_IMAGE glyph, IL_IMAGE *out, int R, int Q, bool raw);

// Set of the split's position p: entry p of setList while p < setCount.
int SetAt(const IL_TEMPLATE_OCR_PARAM &req, int p, int fallback);

}  // namespace ztocr

int IL_TemplateNameToCode(const char32_t *name);
int IL_LoadTemplates(IL_IMAGE *slot, uint32_t flags, int set, int kind, int variant);
void IL_FreeTemplateSets(ztocr::Table &table, const int sizes[ztocr::kSets]);

int IL_BinarizeTextLine(IL_IMAGE image, IL_IMAGE *out, IL_THRESHOLD_PARAM record);
int IL_DeskewTextLine(IL_IMAGE line, IL_IMAGE *out, IL_TEXTLINES *lines, int32_t minSize, const IL_RECT *boxes,
                      int32_t count, double *angle);
int IL_ShearTextLine(IL_IMAGE line, IL_IMAGE *out, IL_TEXTLINES *lines, int32_t minSize, IL_RECT *boxes, int32_t count,
                     double *angle);
int IL_SegmentCharacters(IL_IMAGE line, const IL_RECT *boxes, int32_t entries, IL_RECT **out, int32_t *count,
                         ztocr::SegmentParam param);
int IL_TrimGlyph(IL_IMAGE glyph, IL_IMAGE *out, int32_t mode);
// The line binarised (local threshold {40, 40}), top-down, its components
// labelled and sorted by left edge (background entry 0 kept), straightened
// with `deskew` (textBox: the first text line's box).
int IL_PrepareTextLine(IL_IMAGE image, bool deskew, int32_t minSize, zproc::Image &line,
                       zproc::ComponentLabels &labels, IL_RECT *textBox, double *angle);

int IL_FitGlyph(IL_IMAGE glyph, IL_IMAGE *out, int32_t type, int32_t Q, int32_t R, int32_t flag);
int IL_MatchTemplates(IL_IMAGE glyph, IL_IMAGE *overlay, const ztocr::Table &table, ztocr::Candidate *list,
                      int32_t kind, int32_t set, int32_t shifts);
int IL_MatchTemplatesFixed(IL_IMAGE glyph, const ztocr::Table &table, ztocr::Candidate *list, int32_t set,
                           int32_t count);
int IL_ResolveConfusions(IL_IMAGE fitted, int32_t set, ztocr::Candidate *list, int32_t capacity, const IL_RECT *boxes,
                         int32_t boxCount, int32_t index);
int IL_SplitTouchingLeft(IL_IMAGE cut, const ztocr::Table &table, ztocr::Entries *result, int32_t *count, int32_t R,
                         int32_t Q, const IL_TEMPLATE_OCR_PARAM *request);
int IL_SplitTouchingRight(IL_IMAGE cut, const ztocr::Table &table, ztocr::Entries *result, int32_t *count, int32_t R,
                          int32_t Q, const IL_TEMPLATE_OCR_PARAM *request);

// Recognition loop over the character boxes: entries into `result`.
int IL_RecognizeBoxes(IL_IMAGE line, const IL_RECT *boxes, int32_t count, double avgW, double avgH, bool averages,
                      const ztocr::Table &result, const ztocr::Table &remap, const IL_TEMPLATE_OCR_PARAM &request,
                      int32_t splitWide, ztocr::Entries *entries);
// Boxes and overlays of the entries (withImages).
int IL_EntryImages(IL_IMAGE line, const ztocr::Table &result, const IL_TEMPLATE_OCR_PARAM &request,
                   const ztocr::Entries &entries, IL_RECT **boxes, IL_IMAGE_OBJECT ***images);

int IL_ReadCodeLine(IL_IMAGE image, IL_TEMPLATE_OCR_RESULT *result, const IL_TEMPLATE_OCR_PARAM *request);
int IL_ClassifyCodeLine(IL_IMAGE line, const IL_RECT *digits, int32_t digitCount, const IL_RECT *marks,
                        int32_t markCount, IL_TEMPLATE_OCR_RESULT *result);
int IL_NNReadDigit(IL_IMAGE glyph, uint32_t *text);
int32_t IL_CountInkInRect(IL_IMAGE image, IL_POINT32 from, IL_POINT32 to);
void IL_RectFromSize(IL_RECT *out, int32_t x, int32_t y, int32_t w, int32_t h);

void IL_CorrectFieldText(IL_TEMPLATE_OCR_RESULT *result, int32_t kind);
struct IL_ID_CHECK {
    int32_t valid, remainder;
};
IL_ID_CHECK IL_CheckIdNumber(const char *text, int32_t length);
int IL_TemplateOCRCleaned(IL_IMAGE line, IL_TEMPLATE_OCR_RESULT *result, int32_t *counter,
                          const IL_TEMPLATE_OCR_PARAM *request);
int IL_DumpComponents(IL_IMAGE line, const char *folder);
