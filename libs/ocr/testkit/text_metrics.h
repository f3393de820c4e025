/* Text comparison for OCR tests and benches: edit distance and character error rate. */
#ifndef QVX_TEXT_METRICS_H
#define QVX_TEXT_METRICS_H

#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

namespace textmetrics {

/* Characters of `a` that differ from `b` (Levenshtein distance). */
inline size_t EditDistance(const std::string &a, const std::string &b) {
    std::vector<size_t> row(b.size() + 1);
    for (size_t j = 0; j <= b.size(); ++j) row[j] = j;
    for (size_t i = 1; i <= a.size(); ++i) {
        size_t diag = row[0];
        row[0] = i;
        for (size_t j = 1; j <= b.size(); ++j) {
            size_t up = row[j];
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diag + (a[i - 1] != b[j - 1])});
            diag = up;
        }
    }
    return row[b.size()];
}

/* Non-blank characters: line joins and spacing are not read errors. */
inline std::string Ink(const std::string &t) {
    std::string o;
    for (char c : t)
        if (!std::isspace((unsigned char)c) && c != '\f') o += c;
    return o;
}

/* Character error rate of `got` against `want`, blanks ignored (0 for an empty truth). */
inline double Cer(const std::string &got, const std::string &want) {
    std::string w = Ink(want);
    return w.empty() ? 0 : double(EditDistance(Ink(got), w)) / double(w.size());
}

}  // namespace textmetrics

#endif
