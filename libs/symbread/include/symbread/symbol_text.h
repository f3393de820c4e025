/* What makes two reads one symbol, for the dispatcher and the image library
 * alike.
 *
 *   ZEQBARCODE_TYPE_MICRO_QR  Micro QR between engines, dispatcher and image library (reported as QR)
 *   IsEanUpc                  the EAN/UPC family without the add-on
 *   NormalisedText            text under which equal contents compare equal
 *   SameSymbolText            equal normalised contents
 *   SamePlace                 overlap of at least half the smaller box
 *   EanUpcCheckValid          the check digit of an EAN/UPC text holds
 */
#ifndef SYMBREAD_SYMBOL_TEXT_H
#define SYMBREAD_SYMBOL_TEXT_H

#include <stdint.h>

#include <algorithm>
#include <string>

#include "symbread/zeq_barcode.h"

namespace ZEQBarcode {

/* Micro QR has no code of its own outside: the engines look for it whenever
 * QR is asked for, and it is tracked apart so that a found QR never ends the
 * search for it. The image library reports it as QR. */
constexpr int ZEQBARCODE_TYPE_MICRO_QR = ZEQBARCODE_TYPE_COUNT;

inline bool IsEanUpc(int type) {
    return type == ZEQBARCODE_TYPE_EAN_8 || type == ZEQBARCODE_TYPE_EAN_13 || type == ZEQBARCODE_TYPE_UPC_A ||
           type == ZEQBARCODE_TYPE_UPC_E;
}

/* UPC-A 012345678905 is EAN-13 0012345678905: the family compares by its
 * digits without leading zeros. Micro QR compares as QR. */
inline std::string NormalisedText(int type, const std::string& text) {
    if (!IsEanUpc(type)) return text;
    size_t i = 0;
    while (i + 1 < text.size() && text[i] == '0') ++i;
    return text.substr(i);
}

inline int NormalisedType(int type) {
    if (IsEanUpc(type)) return ZEQBARCODE_TYPE_EAN_13;
    return type == ZEQBARCODE_TYPE_MICRO_QR ? int(ZEQBARCODE_TYPE_QR_CODE) : type;
}

inline bool SameSymbolText(int typeA, const std::string& a, int typeB, const std::string& b) {
    return NormalisedType(typeA) == NormalisedType(typeB) && NormalisedText(typeA, a) == NormalisedText(typeB, b);
}

/* Boxes as left, top, right, bottom (right and bottom exclusive). */
inline bool SamePlace(int64_t al, int64_t at, int64_t ar, int64_t ab, int64_t bl, int64_t bt, int64_t br,
                      int64_t bb) {
    const int64_t x0 = std::max(al, bl), y0 = std::max(at, bt), x1 = std::min(ar, br), y1 = std::min(ab, bb);
    if (x1 <= x0 || y1 <= y0) return false;
    const double overlap = double(x1 - x0) * double(y1 - y0);
    const double smaller = std::min(double(ar - al) * double(ab - at), double(br - bl) * double(bb - bt));
    return overlap * 2 >= smaller;
}

/* Mod-10 check of an EAN/UPC text; UPC-E by its UPC-A expansion. */
inline bool EanUpcCheckValid(int type, std::string text) {
    if (!std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) return false;
    if (type == ZEQBARCODE_TYPE_UPC_E) {
        if (text.size() != 8) return false;
        const std::string d = text.substr(1, 6);
        const char last = d[5];
        std::string mid;
        if (last <= '2') mid = d.substr(0, 2) + last + "0000" + d.substr(2, 3);
        else if (last == '3') mid = d.substr(0, 3) + "00000" + d.substr(3, 2);
        else if (last == '4') mid = d.substr(0, 4) + "00000" + d.substr(4, 1);
        else mid = d.substr(0, 5) + "0000" + last;
        text = text.substr(0, 1) + mid + text.substr(7, 1);
    }
    if (text.size() != 8 && text.size() != 12 && text.size() != 13) return false;
    int sum = 0;
    const size_t n = text.size();
    for (size_t i = 0; i < n; ++i) {
        const int d = text[i] - '0';
        // Weights 1 on the check digit, then 3, 1, 3, ... leftwards.
        sum += ((n - 1 - i) % 2 == 1) ? 3 * d : d;
    }
    return sum % 10 == 0;
}

} // namespace ZEQBarcode

#endif
