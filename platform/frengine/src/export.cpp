/* Exports: plain text, PDF pages through the raster PDF writer, and simple
 * HTML, XML and RTF documents for the other formats. */
#include <leptonica/allheaders.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "fre_internal.h"
#include "rasterpdf/rasterpdf.h"

namespace fre {
namespace {

std::u32string BlockText(const BlockData &b) {
    std::u32string out;
    if (b.type == kTextBlock) {
        for (size_t i = 0; i < b.paragraphs.size(); ++i) out += (i ? U"\n" : U"") + b.paragraphs[i].text;
    } else if (b.type == kTableBlock) {
        int lastTop = -1;
        for (const auto &c : b.cells) {
            if (lastTop >= 0) out += c.box.t == lastTop ? U"\t" : U"\n";
            lastTop = c.box.t;
            if (c.content) out += BlockText(*c.content);
        }
    }
    return out;
}

std::vector<std::vector<std::string>> PageTexts(const DocumentData &doc) {
    std::vector<std::vector<std::string>> pages;
    for (const auto &p : doc.pages) {
        pages.emplace_back();
        for (const auto &b : p->blocks) {
            std::u32string t = BlockText(*b);
            if (!t.empty()) pages.back().push_back(ToUtf8(t));
        }
    }
    return pages;
}

std::string Escape(const std::string &s, bool rtf) {
    std::string o;
    for (char c : s) {
        if (rtf && (c == '\\' || c == '{' || c == '}')) o += std::string("\\") + c;
        else if (rtf && c == '\n') o += "\\line ";
        else if (!rtf && c == '<') o += "&lt;";
        else if (!rtf && c == '>') o += "&gt;";
        else if (!rtf && c == '&') o += "&amp;";
        else o += c;
    }
    return o;
}

bool WriteText(const std::string &path, const std::string &text) {
    FILE *f = fopen(path.c_str(), "wb");
    if (!f) return false;
    bool ok = fwrite(text.data(), 1, text.size(), f) == text.size();
    return fclose(f) == 0 && ok;
}

/* Words for the text layer: each as high as its line, and but the line's
 * last carrying the space up to the next, so readers find the words. */
void CollectWords(const BlockData &b, std::vector<std::pair<std::string, Box4>> &out) {
    for (const auto &p : b.paragraphs)
        for (size_t i = 0; i < p.words.size(); ++i) {
            const WordData &w = p.words[i];
            Box4 box = w.box;
            bool more = false;
            for (const auto &l : p.lines) {
                if (l.size() < 6 || w.first < l[0] || w.first >= l[0] + l[1]) continue;
                box.t = std::min(box.t, l[3]);
                box.b = std::max(box.b, l[5]);
                more = i + 1 < p.words.size() && p.words[i + 1].first < l[0] + l[1];
            }
            if (more && p.words[i + 1].box.l > box.r) box.r = p.words[i + 1].box.l - 1;
            out.push_back({ToUtf8(w.text) + (more ? " " : ""), box});
        }
    for (const auto &c : b.cells)
        if (c.content) CollectWords(*c.content, out);
}

/* The PDF P bits of the eight permissions, in the order they are set. */
unsigned PermissionBits(const ExportSettings &s) {
    static const int kBits[8] = {3, 4, 5, 6, 9, 10, 11, 12};
    unsigned p = 0;
    for (int i = 0; i < 8; ++i)
        if (!s.permissionsGiven || s.permissions[i]) p |= 1u << (kBits[i] - 1);
    return p;
}

bool WritePdf(const DocumentData &doc, const std::string &path, const ExportSettings &s) {
    char folder[] = "/tmp/frengine-XXXXXX";
    if (!mkdtemp(folder)) return false;
    std::string list;
    std::vector<std::string> files;
    bool ok = !doc.pages.empty();
    for (size_t i = 0; ok && i < doc.pages.size(); ++i) {
        files.push_back(std::string(folder) + "/p" + std::to_string(i) + ".jpg");
        PIX *px = doc.pages[i]->image;
        ok = px && pixWriteJpeg(files.back().c_str(), px, s.jpegQuality > 0 ? s.jpegQuality : 75, 0) == 0;
        list += (i ? "*" : "") + files.back();
    }
    if (ok) {
        Crasterpdf pdf;
        pdf.originalSize();
        ok = pdf.setFileList(&list[0], int(files.size()), nullptr, nullptr, 0) == 1;
        for (size_t i = 0; ok && i < doc.pages.size(); ++i) {
            std::vector<std::pair<std::string, Box4>> words;
            for (const auto &b : doc.pages[i]->blocks) CollectWords(*b, words);
            std::vector<RasterPdfWord> handed;
            for (const auto &w : words) handed.push_back({w.first.c_str(), w.second.l, w.second.t, w.second.r, w.second.b});
            pdf.setPageText(int(i), handed.data(), int(handed.size()));
        }
        pdf.setTextMode(s.mode);
        if (ok && s.security) {
            std::string owner = ToUtf8(s.owner), user = ToUtf8(s.user);
            ok = pdf.setSecurity(s.method, s.keyLength, owner.c_str(), user.c_str(), PermissionBits(s)) == 1;
            explicit_bzero(&owner[0], owner.size());
            explicit_bzero(&user[0], user.size());
        }
        ok = ok && pdf.newMultiplePage(const_cast<char *>(path.c_str()), int(files.size()), nullptr, nullptr, 0) == 1;
    }
    for (const auto &f : files) unlink(f.c_str());
    rmdir(folder);
    return ok;
}

}  // namespace

bool ExportDocument(const DocumentData &doc, const std::string &path, const ExportSettings &s) {
    auto pages = PageTexts(doc);
    std::string body;
    switch (s.format) {
    case kExportText:
        for (size_t p = 0; p < pages.size(); ++p) {
            if (p) body += "\f";
            for (const auto &b : pages[p]) body += b + "\n";
        }
        return WriteText(path, body);
    case kExportPdf: return WritePdf(doc, path, s);
    case kExportXml:
        body = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<document>\n";
        for (const auto &p : pages) {
            body += " <page>\n";
            for (const auto &b : p) body += "  <block>" + Escape(b, false) + "</block>\n";
            body += " </page>\n";
        }
        return WriteText(path, body + "</document>\n");
    case kExportRtf:
        body = "{\\rtf1\\ansi\\uc0\n";
        for (const auto &p : pages)
            for (const auto &b : p) body += Escape(b, true) + "\\par\n";
        return WriteText(path, body + "}\n");
    default:
        body = "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"></head><body>\n";
        for (const auto &p : pages)
            for (const auto &b : p) body += "<p>" + Escape(b, false) + "</p>\n";
        return WriteText(path, body + "</body></html>\n");
    }
}

std::string ToUtf8(const std::u32string &s) {
    std::string out;
    for (char32_t c : s) {
        if (c < 0x80) out += char(c);
        else if (c < 0x800) out += {char(0xC0 | (c >> 6)), char(0x80 | (c & 0x3F))};
        else if (c < 0x10000) out += {char(0xE0 | (c >> 12)), char(0x80 | ((c >> 6) & 0x3F)), char(0x80 | (c & 0x3F))};
        else
            out += {char(0xF0 | (c >> 18)), char(0x80 | ((c >> 12) & 0x3F)), char(0x80 | ((c >> 6) & 0x3F)),
                    char(0x80 | (c & 0x3F))};
    }
    return out;
}

std::u32string FromUtf8(const std::string &s) {
    std::u32string out;
    for (size_t i = 0; i < s.size();) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        int n = c < 0x80 ? 1 : (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 1;
        char32_t v = n == 1 ? c : n == 2 ? (c & 0x1F) : n == 3 ? (c & 0x0F) : (c & 0x07);
        for (int k = 1; k < n && i + size_t(k) < s.size(); ++k) v = (v << 6) | (static_cast<unsigned char>(s[i + size_t(k)]) & 0x3F);
        out += v;
        i += size_t(n);
    }
    return out;
}

}  // namespace fre
