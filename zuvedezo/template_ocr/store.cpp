/* Template OCR records and template store.
 *
 *   IL_FreeTemplateOCR      releases a result's boxes and images (slot 158)
 *   IL_TemplateNameToCode   character code of a template name
 *   IL_LoadTemplates        one set's template files of a kind and variant
 *   IL_FreeTemplateSets     frees a table's five set arrays
 *   ztocr::KindSize, CodeOf, SetAt   kind sizes and codes of template indexes
 */
#include <cstdio>
#include <cstdlib>
#include <cwchar>

#include "processing/proc_internal.h"
#include "template_ocr/tocr_internal.h"
#include "zcommon/zcommon.h"
#include "zuvedezo/il_file.h"

using namespace zproc;

namespace ztocr {

// The lengths of the slot arrays by set; the loader runs up to them, so sets 3 and 4 must agree
// with the name tables below. Set 2 is empty and loads nothing. The header's extern declaration
// gives this constant external linkage.
const int kSetSizes[kSets] = {10, 26, 0, 17, 41};

namespace {

// The position is the template index within set 3. The same strings complete the file names and
// are looked up in IL_TemplateNameToCode, so a change has to be made in all of these places.
const char32_t *const kDateNames[17] = {U"0", U"1", U"2", U"3", U"4", U"5", U"6", U"7", U"8", U"9",
                                        U"u4e2d_chung", U"83ef_hua", U"6c11_min", U"570b_kuo", U"5e74_nien",
                                        U"6708_yueh", U"4efd_fen"};
// Letters come first: index 0 is A, 26 is the digit 0 and 36 is the hyphen.
const char32_t *const kMixedNames[41] = {
    U"A", U"B", U"C", U"D", U"E", U"F", U"G", U"H", U"I", U"J", U"K", U"L", U"M", U"N",
    U"O", U"P", U"Q", U"R", U"S", U"T", U"U", U"V", U"W", U"X", U"Y", U"Z", U"0", U"1",
    U"2", U"3", U"4", U"5", U"6", U"7", U"8", U"9", U"hyphen", U"slash", U"comma", U"doubleI", U"colon"};

// Paths longer than this are not opened.
constexpr size_t kMaxPath = 1024;

}  // namespace

// Sets other than 3 read the mixed table. This suits set 1 as well, since its 26 indexes fall on A
// to Z.
const char32_t *TemplateName(int set, int index) {
    if (set == 3) return index >= 0 && index < 17 ? kDateNames[index] : nullptr;
    return index >= 0 && index < 41 ? kMixedNames[index] : nullptr;
}

// R and Q are left untouched when the kind is rejected.
bool KindSize(int kind, int &R, int &Q) {
    static const int sizes[6][2] = {{27, 40}, {30, 31}, {51, 39}, {48, 39}, {35, 28}, {28, 28}};
    if (kind < 0 || kind > 5) return false;
    R = sizes[kind][0];
    Q = sizes[kind][1];
    return true;
}

// Sets 0 and 1 are computed without a range check, so index 2 gives '2' or 'C'. The others go
// through the name: in set 4, index 27 is the name "1" and gives code 49. An index outside the
// name table gives 0.
int32_t CodeOf(int set, int index) {
    if (set == 0) return '0' + index;
    if (set == 1) return 'A' + index;
    const char32_t *name = TemplateName(set == 3 ? 3 : 4, index);
    return name ? IL_TemplateNameToCode(name) : 0;
}

// Only the upper bound is tested, so p must not be negative.
int SetAt(const IL_TEMPLATE_OCR_PARAM &req, int p, int fallback) {
    return p < req.setCount && req.setList ? req.setList[p] : fallback;
}

}  // namespace ztocr

using namespace ztocr;

namespace {

bool Same(const char32_t *a, const char32_t *b) {
    for (; *a && *b; ++a, ++b)
        if (*a != *b) return false;
    // Both strings must end together; a mere prefix does not match.
    return *a == 0 && *b == 0;
}

// The file pattern of a kind, set and variant; null where none exists.
const char *Pattern(int kind, int set, int variant) {
    const bool remap = variant != 0;
    // Patterns of set 0 take the folder and a number, those of the other sets the folder and a
    // name. IL_LoadTemplates chooses its snprintf arguments by the same test, so a new pattern
    // must keep to this.
    switch (kind) {
    case 0:
        if (set == 0) return remap ? "%s/character/Standard_italics/Remap/StandardItalics_%d.bmp"
                                   : "%s/character/Standard_italics/Result/StandardItalics_%d.bmp";
        if (set == 1 || set == 4) return remap ? nullptr : "%s/character/Standard_italics/Result/StandardItalics_%s.bmp";
        return nullptr;
    case 1:
        if (set == 0) return remap ? "%s/character/OCRA/Remap/OCRA_%d.png" : "%s/character/OCRA/Result/OCRA_%d.png";
        if (set == 1 || set == 4) return remap ? "%s/character/OCRA/Remap/OCRA_%s.png" : "%s/character/OCRA/Result/OCRA_%s.png";
        return nullptr;
    case 2:
        if (set == 0) return remap ? "%s/character/Arial/Remap/Arial_%d.png" : "%s/character/Arial/Result/Arial_%d.png";
        if (set == 1 || set == 4) return remap ? "%s/character/Arial/Remap/Arial_%s.png" : "%s/character/Arial/Result/Arial_%s.png";
        return nullptr;
    case 4:
        if (remap) return nullptr;
        if (set == 0) return "%s/character/Invoice/PrizeNumber/HandWrite_%d.bmp";
        if (set == 1) return "%s/character/Invoice/PrizeNumber/HandWrite_%s.bmp";
        return nullptr;
    case 5:
        if (set == 0) return remap ? nullptr : "%s/character/Invoice/PrizeNumber_Cashier/Cashier_%d.bmp";
        if (set == 1) return remap ? nullptr : "%s/character/Invoice/PrizeNumber_Cashier/Cashier_%s.bmp";
        if (set == 3) return remap ? "%s/character/Invoice/Date_Remap/Date_%s.bmp" : "%s/character/Invoice/Date/Date_%s.bmp";
        return nullptr;
    // Kind 3 ends here: it has a size in KindSize but no files.
    default:
        return nullptr;
    }
}

}  // namespace

int IL_TemplateNameToCode(const char32_t *name) {
    if (!name || !name[0]) return 0;
    // A name of one character is its own code, so "A" gives 65.
    if (!name[1]) return int(name[0]);
    static const struct {
        const char32_t *name;
        int code;
    } kNames[] = {{U"hyphen", 45},        {U"slash", 47},         {U"comma", 44},         {U"doubleI", 94},
                  {U"colon", 58},         {U"u4e2d_chung", 0x4E2D}, {U"83ef_hua", 0x83EF}, {U"6c11_min", 0x6C11},
                  {U"570b_kuo", 0x570B},  {U"5e74_nien", 0x5E74}, {U"6708_yueh", 0x6708}, {U"4efd_fen", 0x4EFD}};
    for (const auto &n : kNames)
        if (Same(name, n.name)) return n.code;
    // An unknown name gives 0, just as a null or empty one does.
    return 0;
}

// The slot array must have kSetSizes[set] elements, each null or an image. Files that are absent
// or unreadable leave their slot null and the call still succeeds, so callers have to expect gaps.
int IL_LoadTemplates(IL_IMAGE *slot, uint32_t flags, int set, int kind, int variant) {
    if (!slot || set < 0 || set >= kSets) return IL_ERR_PARAM;
    const char *pattern = Pattern(kind, set, variant);
    // A combination without files is not an error; the slots stay as they were.
    if (!pattern) return IL_OK;
    int R = 0, Q = 0;
    // The result needs no check, because a pattern exists only for kinds that KindSize accepts.
    KindSize(kind, R, Q);
    for (int i = 0; i < kSetSizes[set]; ++i) {
        // Filled slots are kept, so a repeated call tries only the missing ones and does not
        // overwrite an image that is still owned.
        if (slot[i]) continue;
        char name[64] = {};
        if (const char32_t *n = TemplateName(set, i)) {
            size_t k = 0;
            for (; n[k] && k + 1 < sizeof name; ++k) name[k] = char(n[k]);  // template names are ASCII
            name[k] = 0;
        }
        char path[kMaxPath + 1];
        const int len = set == 0 ? std::snprintf(path, sizeof path, pattern, ZC_OwnFolder(), i)
                                 : std::snprintf(path, sizeof path, pattern, ZC_OwnFolder(), name);
        // snprintf returns the length the full path would have had, so a value above kMaxPath
        // means it was cut short. Exactly 1024 characters still fit beside the terminator.
        if (len < 0 || size_t(len) > kMaxPath) continue;
        // Opened only to see whether the file exists, so that a missing template never reaches the
        // image reader.
        FILE *f = std::fopen(path, "rb");
        if (!f) continue;
        std::fclose(f);
        int format = IL_FormatFromExtension(path);
        IL_IMAGE img = nullptr;
        if (IL_ReadImage(&img, path, &format, 1, flags, 0, nullptr, nullptr) != IL_OK || !img) continue;
        if (!Valid(img)) {
            IL_FreeImage(img);
            continue;
        }
        if (Type(img) != IL_TYPE_GRAY8) {
            IL_IMAGE gray = Cleared(IL_Convert(img, IL_TYPE_GRAY8, nullptr, 0, nullptr, nullptr));
            IL_FreeImage(img);
            // Unlike a file that cannot be read, a failed conversion ends the load. Slots filled
            // before it keep their images, which the caller still has to free.
            if (!gray) return IL_ERR_FAIL;
            img = gray;
        }
        // A template of another size could never be compared: leave the slot empty.
        if (int(Width(img)) != R || int(Height(img)) != Q) {
            IL_FreeImage(img);
            continue;
        }
        // The slot now owns the image, until IL_FreeTemplateSets releases it.
        slot[i] = img;
    }
    return IL_OK;
}

// The sizes must match the lengths the arrays were allocated with, and the arrays must come from
// malloc or calloc. Clearing each slot pointer makes a second call harmless.
void IL_FreeTemplateSets(Table &table, const int sizes[kSets]) {
    for (int s = 0; s < kSets; ++s) {
        if (!table.slot[s]) continue;
        for (int i = 0; i < sizes[s]; ++i)
            if (table.slot[s][i]) IL_FreeImage(table.slot[s][i]);
        std::free(table.slot[s]);
        table.slot[s] = nullptr;
    }
}

// Frees what the result points to, not the result itself. Pointers are set to null afterwards, so
// a repeated call finds nothing more to free.
IL_API int IL_FreeTemplateOCR(IL_TEMPLATE_OCR_RESULT *result) {
    if (!result) return IL_ERR_PARAM;
    std::free(result->boxes);
    result->boxes = nullptr;
    if (result->images) {
        // The count says how many images to release, so it must still be the one the array was
        // built with. A negative count frees just the array.
        const int n = result->count < 0 ? 0 : result->count;
        for (int i = 0; i < n; ++i)
            if (result->images[i]) IL_FreeImage(result->images[i]);
        std::free(result->images);
        result->images = nullptr;
    }
    if (result->lineImage) IL_FreeImage(result->lineImage);
    result->lineImage = nullptr;
    return IL_OK;
}
