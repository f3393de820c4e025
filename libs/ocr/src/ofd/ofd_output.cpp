/* OFD output of page images (format 16) and of page images with their
 * recognised text (format 17), written through libOFDPress.
 *   WriteFilesOfd, WriteFilesOfdByCode   JPEG page files -> one OFD (pages recognised side by side)
 *   WriteImageOfd                        one image in memory -> one OFD
 *   MoveExported                         the exported package to the output path
 *   OfdBuilder, CallFolder               owners shared with the reading exports */
#include <fcntl.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <atomic>
#include <csetjmp>
#include <memory>
#include <thread>
#include <vector>

#include <jpeglib.h>

#include "ofd_common.h"
#include "tessocr/workers.h"

namespace zeqocr {

/* ---------- owners ---------- */

OfdBuilder::OfdBuilder() {
    if (auto make = OfdFn<PFN_ZEQOFDGenerateOFDPress>(kOfdGeneratePress)) press_ = make();
}

OfdBuilder::~OfdBuilder() { Release(); }

bool OfdBuilder::Release() {
    if (!press_) return true;
    void *p = press_;
    press_ = nullptr;
    auto release = OfdFn<PFN_ZEQOFDReleaseOFDPress>(kOfdReleasePress);
    return release && release(&p) == 0;
}

CallFolder::~CallFolder() {
    if (path_.empty()) return;
    EmptyFolder(path_);
    rmdir(path_.c_str());
}

const std::string &CallFolder::Path() {
    if (path_.empty()) {
        std::vector<char> buf(pattern_.begin(), pattern_.end());
        buf.push_back('\0');
        if (mkdtemp(buf.data())) path_ = buf.data();
    }
    return path_;
}

bool IsPlainResourceName(const std::string &name) {
    if (name.empty() || name == "." || name.find("..") != std::string::npos) return false;
    for (unsigned char c : name)
        if (c == '/' || c == '\\' || c < 0x20) return false;
    return true;
}

bool ConvertPage(const ZEQOCR_PAGE &page, int xdpi, int ydpi, std::vector<ZEQOFD_ITextObject *> &out) {
    out.clear();
    auto convert = OfdFn<PFN_ZEQOFDConvertToOFDTextObject>(kOfdConvert);
    if (!convert || !OfdEntryPoint(kOfdReleaseUnit)) return false;
    int count = 0;
    ZEQOFD_ITextObject **objs = convert(&page, ZEQOFD_RESOLUTION{12, ydpi, xdpi}, &count);
    if (objs) out.assign(objs, objs + count);
    free(objs);
    return true;
}

void ReleaseUnit(ZEQOFD_IGraphicUnitBase *unit) {
    void *p = unit;
    if (auto release = OfdFn<PFN_ZEQOFDReleaseGraphicUnit>(kOfdReleaseUnit)) release(&p);
}

namespace {

constexpr double kMmPerInch = 25.4;

/* Millimetres per pixel across and down: one resolution stands for both
 * when the other is 0, 300 dpi when both are. */
void MmPerPixel(int xdpi, int ydpi, double &across, double &down) {
    if (xdpi <= 0 && ydpi <= 0) xdpi = ydpi = 300;
    if (xdpi <= 0) xdpi = ydpi;
    if (ydpi <= 0) ydpi = xdpi;
    across = kMmPerInch / xdpi;
    down = kMmPerInch / ydpi;
}

/* Image resources of file pages get no data from the callback. */
bool NoImageData(const char *, IMAGEDATA **) { return false; }

void PutLE(std::vector<unsigned char> &b, uint32_t v, int n) {
    for (int i = 0; i < n; ++i) b.push_back((unsigned char)(v >> (8 * i)));
}

/* Writes held pixels (1, 8 or 24 bits, rows top-down) as a BMP file. */
bool WriteBmp(const char *path, IMAGEDATA **data) {
    if (!path || !data || !*data) return false;
    const IMAGEDATA &d = **data;
    int bpp = d.bitsPerPixel, w = std::abs(d.width), h = std::abs(d.height);
    if (!d.pixels || w == 0 || h == 0 || (bpp != 1 && bpp != 8 && bpp != 24)) return false;
    size_t row = ((size_t(w) * bpp + 31) / 32) * 4;
    size_t stride = d.bytesPerLine > 0 ? size_t(d.bytesPerLine) : row;
    if (stride < (size_t(w) * bpp + 7) / 8) return false;
    int colours = bpp == 24 ? 0 : 1 << bpp;
    uint32_t offset = 14 + 40 + 4u * uint32_t(colours);
    std::vector<unsigned char> head;
    head.push_back('B');
    head.push_back('M');
    PutLE(head, uint32_t(offset + row * h), 4);
    PutLE(head, 0, 4);
    PutLE(head, offset, 4);
    PutLE(head, 40, 4);
    PutLE(head, uint32_t(w), 4);
    PutLE(head, uint32_t(h), 4);
    PutLE(head, 1, 2);
    PutLE(head, uint32_t(bpp), 2);
    PutLE(head, 0, 4);
    PutLE(head, uint32_t(row * h), 4);
    auto ppm = [](int dpi) { return uint32_t(dpi > 0 ? std::lround(dpi / 0.0254) : 0); };
    PutLE(head, ppm(d.xResolution), 4);
    PutLE(head, ppm(d.yResolution), 4);
    PutLE(head, uint32_t(colours), 4);
    PutLE(head, 0, 4);
    for (int i = 0; i < colours; ++i) {
        unsigned char v = (unsigned char)(bpp == 1 ? (i ? 255 : 0) : i);
        head.insert(head.end(), {v, v, v, 0});
    }
    FILE *f = fopen(path, "wb");
    if (!f) return false;
    bool ok = fwrite(head.data(), 1, head.size(), f) == head.size();
    std::vector<unsigned char> line(row, 0);
    for (int y = h - 1; ok && y >= 0; --y) {
        memcpy(line.data(), d.pixels + size_t(y) * stride, std::min(row, stride));
        ok = fwrite(line.data(), 1, row, f) == row;
    }
    if (fclose(f) != 0) ok = false;
    if (!ok) unlink(path);
    return ok;
}

void RemoveFolderOf(const std::string &file) {
    size_t slash = file.rfind('/');
    if (slash == std::string::npos || slash == 0 || slash + 1 == file.size()) return;
    rmdir(file.substr(0, slash).c_str()); /* only when empty */
}

bool CopyInto(const std::string &from, int fd) {
    FILE *in = fopen(from.c_str(), "rb");
    if (!in) return false;
    char buf[1 << 16];
    bool ok = true;
    size_t n;
    while (ok && (n = fread(buf, 1, sizeof buf, in)) > 0) {
        const char *p = buf;
        while (n > 0) {
            ssize_t w = write(fd, p, n);
            if (w <= 0) {
                ok = false;
                break;
            }
            p += w;
            n -= size_t(w);
        }
    }
    if (ferror(in)) ok = false;
    fclose(in);
    return ok && fsync(fd) == 0;
}

}  // namespace

/* The package to the output path: renamed over an older file in one step;
 * across file systems copied into a file beside the target that then takes
 * its place. On failure an older file stays as it was. */
int MoveExported(const char *exported, const char *outPath) {
    if (!exported) return 0;
    std::string from = exported;
    if (rename(exported, outPath) == 0) {
        RemoveFolderOf(from);
        return 0;
    }
    if (ReplaceFile(outPath, [&](int fd) { return CopyInto(from, fd); })) return 1;
    if (unlink(exported) != 0) return 1;
    RemoveFolderOf(from);
    return 0;
}

namespace {

int AddResource(ZEQOFD_IOFDPress *press, ZEQOFD_IResourceBase *res) {
    if (press->AddResource(res, 0) == 0) return 0;
    void *p = res;
    if (auto release = OfdFn<PFN_ZEQOFDReleaseResourceObject>(kOfdReleaseResource)) release(&p);
    return 1;
}

int AddUnit(ZEQOFD_IOFDPress *press, ZEQOFD_IGraphicUnitBase *unit, int page) {
    if (press->AddGraphicUnit(unit, 0, page) == 0) return 0;
    ReleaseUnit(unit);
    return 1;
}

/* The image object covering a page of W x H millimetres. */
int AddPageImage(ZEQOFD_IOFDPress *press, ZEQOFD_IResourceBase *image, int page, double w, double h) {
    auto make = OfdFn<PFN_ZEQOFDGraphicUnitFactory>(kOfdUnitFactory);
    ZEQOFD_IGraphicUnitBase *unit = make ? make(1) : nullptr;
    if (!unit) return 1;
    if (unit->SetResource(image) != 0 || unit->SetBoundary({0, 0, h, w}) != 0 || unit->SetScale(w, h) != 0) {
        ReleaseUnit(unit);
        return 1;
    }
    return AddUnit(press, unit, page);
}

/* One page's recognition: its own request through the ZEQDoOCR2 route. */
struct PageRecognition {
    int rc = 1;
    ZEQOCR_RESULT *result = nullptr;
    ~PageRecognition() {
        if (result) ZEQDoOCRFreeResult(&result);
    }
};

void RecognisePage(int engine, const char *languages, const std::string &file, uint8_t engineOption,
                   PageRecognition &out) {
    std::string path = file;
    ZEQOCR_DOOCR_REQUEST r{};
    r.inputKind = 3;
    r.input = path.c_str();
    r.level = 3;
    r.languages = languages;
    r.abbyyOption = engine == ZEQOCR_ENGINE_ABBYY ? 1 : 0;
    r.recognizerFlag = engine == ZEQOCR_ENGINE_ABBYY ? engineOption : 0;
    out.rc = RouteDoOCR2(engine, 1, &r, sizeof r, 1, &out.result);
}

/* Recognises the pages, several at a time (one engine each); the document
 * is still built page by page in order. The binding recognises at most its
 * worker count of pages at once; one request more than that keeps a page's
 * results being read out while the next page is recognised. */
void RecognisePages(int engine, const char *languages, const std::vector<std::string> &files, uint8_t engineOption,
                    std::vector<PageRecognition> &out) {
    std::atomic<size_t> next{0};
    size_t workers = 1; /* other engines hold one mutex */
    if (engine == ZEQOCR_ENGINE_TESSERACT)
        workers = tess_page_workers() + 1;
    else if (engine == ZEQOCR_ENGINE_NEURAL)
        workers = tess_page_workers();
    workers = std::min(workers, files.size());
    auto work = [&] {
        for (size_t i; (i = next++) < files.size();) RecognisePage(engine, languages, files[i], engineOption, out[i]);
    };
    std::vector<std::thread> pool;
    try {
        for (size_t w = 1; w < workers; ++w) pool.emplace_back(work);
    } catch (...) {
        /* fewer threads: the calling one still does the rest */
    }
    work();
    for (auto &t : pool) t.join();
}

/* Adds a recognised page's lines as text objects of the page; `info`
 * receives the page's image description. */
int AddPageText(ZEQOFD_IOFDPress *press, ZEQOFD_IResourceBase *font, int page, const PageRecognition &rec,
                ZEQOCR_IMAGEINFO &info) {
    if (rec.rc != 0) return rec.rc;
    const ZEQOCR_RESULT *result = rec.result;
    if (!result || result->document.pageCount != 1 || !result->document.pages || !result->document.pages[0].image)
        return 1;
    const ZEQOCR_PAGE &pg = result->document.pages[0];
    info = *pg.image;
    int xdpi = info.xResolution > 0 ? info.xResolution : info.yResolution > 0 ? info.yResolution : 300;
    int ydpi = info.yResolution > 0 ? info.yResolution : xdpi;
    std::vector<ZEQOFD_ITextObject *> texts;
    if (!ConvertPage(pg, xdpi, ydpi, texts)) return 1;
    int rc = 0;
    for (ZEQOFD_ITextObject *t : texts) {
        ZEQOFD_IGraphicUnitBase *unit = t;
        if (rc == 0 && unit->SetResource(font) == 0 && press->AddGraphicUnit(unit, 0, page) == 0) continue;
        rc = 1; /* this and every later object are released */
        ReleaseUnit(unit);
    }
    return rc;
}

struct JpegCheckError {
    jpeg_error_mgr mgr;
    jmp_buf back;
};

[[noreturn]] void JpegFails(j_common_ptr c) { longjmp(reinterpret_cast<JpegCheckError *>(c->err)->back, 1); }

/* libjpeg only warns of a premature end or corrupt data and goes on with
 * grey rows: here any warning makes the page unusable. */
void JpegWarns(j_common_ptr c, int level) {
    if (level < 0) JpegFails(c);
}

/* True when the whole file decodes without an error or warning. The header
 * alone says nothing of a page cut short; the rows are decoded at an eighth
 * of their size, which still reads every coded coefficient. */
bool JpegDecodesToItsEnd(const std::string &path) {
    FILE *f = fopen(path.c_str(), "rb");
    if (!f) return false;
    jpeg_decompress_struct d;
    JpegCheckError err;
    d.err = jpeg_std_error(&err.mgr);
    err.mgr.error_exit = JpegFails;
    err.mgr.emit_message = JpegWarns;
    std::vector<unsigned char> row;
    if (setjmp(err.back)) {
        jpeg_destroy_decompress(&d);
        fclose(f);
        return false;
    }
    jpeg_create_decompress(&d);
    jpeg_stdio_src(&d, f);
    jpeg_read_header(&d, TRUE);
    d.scale_num = 1;
    d.scale_denom = 8;
    d.dct_method = JDCT_IFAST;
    jpeg_start_decompress(&d);
    row.resize(size_t(d.output_width) * size_t(d.output_components));
    while (d.output_scanline < d.output_height) {
        JSAMPROW r = row.data();
        jpeg_read_scanlines(&d, &r, 1);
    }
    jpeg_finish_decompress(&d);
    jpeg_destroy_decompress(&d);
    fclose(f);
    return true;
}

bool IsJpegName(const std::string &name) {
    size_t dot = name.rfind('.');
    if (dot == std::string::npos) return false;
    std::string ext = name.substr(dot + 1);
    return ext == "jpg" || ext == "jpeg" || ext == "JPG" || ext == "JPEG";
}

/* Exports the package, moves it into place and releases the builder. */
int Finish(OfdBuilder &builder, const char *outPath) {
    char *exported = nullptr;
    int rc = builder->ExportOFD(&exported) == 0 ? 0 : 1;
    if (rc == 0) rc = MoveExported(exported, outPath);
    free(exported);
    if (!builder.Release()) rc = 1;
    return rc;
}

int PageSettings(ZEQOFD_IOFDPress *press, double width, double height) {
    OFDSETTINGS s;
    memset(&s, 0, sizeof s);
    s.nSize = sizeof s;
    s.PhysicalBox = {0, 0, height, width};
    return press->SetSettings(&s) == 0 ? 0 : 1;
}

}  // namespace

int WriteFilesOfd(bool searchable, int engine, const char *languages, const std::vector<std::string> &files,
                  const char *outPath, uint8_t engineOption) {
    if (!OfdLoaded()) return 1;
    if (files.empty() || !outPath || !*outPath) return 2;
    for (const std::string &f : files) {
        if (!IsJpegName(f) || access(f.c_str(), R_OK) != 0 || !JpegDecodesToItsEnd(f)) return 2;
    }
    OfdBuilder builder;
    if (!builder.get()) return 1;
    auto factory = OfdFn<PFN_ZEQOFDResourceObjectFactory>(kOfdResourceFactory);
    ZEQOFD_IResourceBase *font = factory ? factory(0) : nullptr;
    auto *fontRes = dynamic_cast<ZEQOFD_IFontResource *>(font);
    if (!fontRes) return 1;
    if (fontRes->SetFromDefaultSetting(true) != 0 || font->SetID(0) != 0) {
        void *p = font;
        OfdFn<PFN_ZEQOFDReleaseResourceObject>(kOfdReleaseResource)(&p);
        return 1;
    }
    if (AddResource(builder.get(), font)) return 1;
    std::vector<PageRecognition> recognised(searchable ? files.size() : 0);
    if (searchable) RecognisePages(engine, languages, files, engineOption, recognised);
    double maxW = 0, maxH = 0;
    for (size_t i = 0; i < files.size(); ++i) {
        ZEQOFD_IResourceBase *res = factory(1);
        auto *image = dynamic_cast<ZEQOFD_IImageResource *>(res);
        if (!image) return 1;
        if (image->SetImageWriteCallback(NoImageData) != 0 || res->SetSrcPathOfResource(files[i].c_str()) != 0 ||
            res->SetID(0) != 0) {
            void *p = res;
            OfdFn<PFN_ZEQOFDReleaseResourceObject>(kOfdReleaseResource)(&p);
            return 1;
        }
        if (AddResource(builder.get(), res)) return 1;
        ZEQOCR_IMAGEINFO info{};
        if (searchable) {
            if (int rc = AddPageText(builder.get(), font, int(i), recognised[i], info)) return rc;
        } else {
            IMAGEDATA *d = image->GetImageProperty(false);
            if (!d) return 1;
            info.width = d->width, info.height = d->height;
            info.xResolution = d->xResolution, info.yResolution = d->yResolution;
            free(d->pixels);
            free(d);
        }
        if (info.width == 0 || info.height == 0) return 1;
        double across, down;
        MmPerPixel(info.xResolution, info.yResolution, across, down);
        double w = std::abs(info.width) * across, h = std::abs(info.height) * down;
        if (AddPageImage(builder.get(), res, int(i), w, h)) return 1;
        maxW = std::max(maxW, w);
        maxH = std::max(maxH, h);
    }
    if (PageSettings(builder.get(), maxW, maxH)) return 1;
    return Finish(builder, outPath);
}

int WriteFilesOfdByCode(bool searchable, int engine, int language, const std::vector<std::string> &files,
                        const char *outPath) {
    std::string languages;
    if (searchable) {
        if (engine != ZEQOCR_ENGINE_TESSERACT) return 6;
        char buf[256];
        if (int rc = TessLanguageFromCode(language, buf, sizeof buf)) return rc;
        languages = buf;
    }
    return WriteFilesOfd(searchable, engine, languages.c_str(), files, outPath, 0);
}

int WriteImageOfd(const unsigned char *pixels, const ZEQOCR_IMAGEINFO *info, const char *outPath) {
    if (!OfdLoaded()) return 1;
    if (!pixels || !info || info->width == 0 || info->height == 0 || !outPath || !*outPath) return 2;
    int bpp = info->bitsPerPixel;
    if (bpp != 1 && bpp != 8 && bpp != 24) return 2;
    OfdBuilder builder;
    if (!builder.get()) return 1;
    /* The page measured from the image's resolution, as the file routes do. */
    double across, down;
    MmPerPixel(info->xResolution, info->yResolution, across, down);
    double w = std::abs(info->width) * across, h = std::abs(info->height) * down;
    if (PageSettings(builder.get(), w, h)) return 1;
    auto factory = OfdFn<PFN_ZEQOFDResourceObjectFactory>(kOfdResourceFactory);
    ZEQOFD_IResourceBase *res = factory ? factory(1) : nullptr;
    auto *image = dynamic_cast<ZEQOFD_IImageResource *>(res);
    if (!image) return 1;
    IMAGEDATA d{};
    d.size = sizeof d;
    d.width = info->width, d.height = info->height, d.bitsPerPixel = bpp;
    d.xResolution = info->xResolution, d.yResolution = info->yResolution;
    d.bytesPerLine = info->bytesPerLine > 0 ? info->bytesPerLine : RowSize(std::abs(info->width), bpp);
    d.pixels = const_cast<uint8_t *>(pixels);
    if (image->SetImageWriteCallback(WriteBmp) != 0 || image->SetImageData(&d) != 0 ||
        res->SetName("MainImage.bmp") != 0 || res->SetID(0) != 0) {
        void *p = res;
        OfdFn<PFN_ZEQOFDReleaseResourceObject>(kOfdReleaseResource)(&p);
        return 1;
    }
    if (AddResource(builder.get(), res)) return 1;
    if (AddPageImage(builder.get(), res, 0, w, h)) return 1;
    return Finish(builder, outPath);
}

}  // namespace zeqocr
