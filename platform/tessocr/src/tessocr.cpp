/* libZEQTessOCR over libtesseract and Leptonica.
 *   tess_CreateAPI / tess_DestroyAPI      languages and engine mode of one caller
 *   tess_Image2File / tess_MultiImage2File text or searchable PDF, pages in parallel
 *   tess_Image2String                     text of an image or a region
 *   tess_GetAvailableLanguages            traineddata codes of the data folder
 *   tess_Set/GetAPIProperty, tess_DoOCR   in-memory recognition and its documents
 *   tess_MultiImage2InMemDoc              documents of several image files */
#include <dirent.h>
#include <errno.h>
#include <omp.h>
#include <sched.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <leptonica/allheaders.h>
#include <tesseract/baseapi.h>
#include <tesseract/renderer.h>

#include "keep_tls_libs.h"
#include "tess_internal.h"
#include "tessocr/tessocr.h"
#include "tessocr/workers.h"

// Recognises page images with Tesseract and returns the result as files, plain text or in-memory
// documents. A handle holds only settings, the borrowed image and the last result; engines come
// from a process-wide pool keyed by those settings and go back once their results are read. Calls
// for one image run on the calling thread, while file output and multi-page documents go through
// RecognisePages, which recognises on worker threads and hands pages back in order. A slot counter
// shared by the whole process limits how many recognitions run at once.
#define TESS_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

using tessocr::DocPage;

struct PixDeleter {
    // pixDestroy takes the address of a pointer and sets it to null, which here is only the local
    // copy.
    void operator()(Pix *p) const { pixDestroy(&p); }
};
using PixPtr = std::unique_ptr<Pix, PixDeleter>;

// The image member is a copy of the caller's description, but its pixel pointer is still the
// caller's, so the rows must stay valid until tess_DoOCR has run. An empty languages string marks
// a handle that can list languages but is refused by the recognition calls.
struct TessApi {
    std::string languages;  /* Tesseract codes joined by "+" */
    tesseract::OcrEngineMode oem = tesseract::OEM_LSTM_ONLY;
    int layout = tesseract::PSM_AUTO; /* columns, tables and blocks found on the page */
    int jpegQuality = -1;
    TESS_MEMIMAGE image{};
    bool haveImage = false;
    int32_t region[4] = {};
    bool haveRegion = false;
    DocPage recognised;      /* result of tess_DoOCR */
    bool haveResult = false;
    std::vector<std::string> codes;
    std::vector<char *> codePointers;
};

std::string DataFolder() {
    const char *prefix = getenv("TESSDATA_PREFIX");
    // An empty variable counts as unset, so the string is never empty when its last character is
    // looked at below.
    std::string d = prefix && *prefix ? prefix : "/usr/share/tesseract-ocr/5/tessdata";
    if (d.back() != '/') d += '/';
    return d;
}

bool HaveData(const std::string &code) {
    // An empty code is refused, so "eng++deu" fails on its middle part. A slash is refused so that
    // a code names a file directly in the data folder.
    if (code.empty() || code.find('/') != std::string::npos) return false;
    struct stat st{};
    return stat((DataFolder() + code + ".traineddata").c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

/* A fresh Tesseract set up for one page; null when the languages do not load. */
std::unique_ptr<tesseract::TessBaseAPI> NewEngine(const TessApi &api) {
    /* A process-wide setting: written once, before any engine starts. */
    static std::once_flag quiet;
    std::call_once(quiet, [] {
        tesseract::TessBaseAPI first;
        first.SetVariable("debug_file", "/dev/null");
    });
    auto t = std::make_unique<tesseract::TessBaseAPI>();
    std::string data = DataFolder();
    if (t->Init(data.c_str(), api.languages.c_str(), api.oem) != 0) return nullptr;
    t->SetPageSegMode(tesseract::PageSegMode(api.layout));
    // The initial value -1 means no quality was asked for and leaves Tesseract's own default in
    // force.
    if (api.jpegQuality > 0) t->SetVariable("jpg_quality", std::to_string(api.jpegQuality).c_str());
    return t;
}

/* Engines of finished calls wait for the next call of the same setup:
 * loading the traineddata costs about as much as recognising a small page. */
struct IdleEngine {
    std::string languages;
    int oem, layout, jpegQuality;
    std::unique_ptr<tesseract::TessBaseAPI> engine;
};
std::mutex g_idleLock;
std::vector<IdleEngine> g_idle;


// Looks for a waiting engine with exactly the same languages, engine mode, layout and JPEG
// quality, since these were fixed when it was set up. A setting added to NewEngine has to be added
// to this comparison and to IdleEngine as well, or a call could receive an engine set up
// differently.
std::unique_ptr<tesseract::TessBaseAPI> TakeEngine(const TessApi &api) {
    {
        std::lock_guard<std::mutex> g(g_idleLock);
        for (auto it = g_idle.begin(); it != g_idle.end(); ++it)
            if (it->languages == api.languages && it->oem == int(api.oem) && it->layout == api.layout &&
                it->jpegQuality == api.jpegQuality) {
                // The engine is moved out before its entry is erased, and the function returns at
                // once because erase invalidates the iterator.
                auto e = std::move(it->engine);
                g_idle.erase(it);
                return e;
            }
    }
    // The pool lock is already released here, so loading traineddata does not hold up other
    // threads that take or return engines.
    return NewEngine(api);
}

void GiveBack(const TessApi &api, std::unique_ptr<tesseract::TessBaseAPI> engine) {
    if (!engine) return;
    // Clear drops the recognition results but keeps the loaded languages. Text and iterators must
    // therefore be read before an engine is given back.
    engine->Clear();
    std::lock_guard<std::mutex> g(g_idleLock);
    g_idle.push_back(IdleEngine{api.languages, int(api.oem), api.layout, api.jpegQuality, std::move(engine)});
    // The pool keeps at most one engine per worker and drops the one that has waited longest: with
    // 4 workers, returning a fifth engine removes the first entry.
    if (g_idle.size() > tess_page_workers()) g_idle.erase(g_idle.begin());
}

Pix *PixFromRows(int kind, const unsigned char *pixels, int w, int h, int bpl, int xdpi, int ydpi) {
    if (!pixels || w <= 0 || h <= 0 || bpl <= 0) return nullptr;
    int depth = kind == TESS_COLOUR_BILEVEL ? 1 : kind == TESS_COLOUR_GREY ? 8 : kind == TESS_COLOUR_BGR ? 32 : 0;
    if (!depth) return nullptr;
    // The fewest bytes a row can have: a width of 10 needs 2 bytes as bilevel, 10 as grey and 30
    // as colour. It is worked out in 64 bits so that three times a large width does not overflow
    // before the comparison.
    int64_t need = kind == TESS_COLOUR_BILEVEL ? (int64_t(w) + 7) / 8 : int64_t(w) * (kind == TESS_COLOUR_BGR ? 3 : 1);
    if (bpl < need) return nullptr;
    Pix *pix = pixCreate(w, h, depth);
    if (!pix) return nullptr;
    l_uint32 *data = pixGetData(pix);
    int wpl = pixGetWpl(pix);
    for (int y = 0; y < h; ++y) {
        // The row offset is 64-bit because row number times row length can exceed an int on large
        // images.
        const unsigned char *src = pixels + int64_t(y) * bpl;
        l_uint32 *line = data + int64_t(y) * wpl;
        if (kind == TESS_COLOUR_BILEVEL) {
            int bytes = (w + 7) / 8;
            for (int j = 0; j < bytes; ++j) {
                unsigned char b = static_cast<unsigned char>(~src[j]); /* 1 is white here, black in Leptonica */
                // Clears the bits past the right edge, which the inversion may have turned black.
                // With a width of 10 the last byte holds 2 pixels, and the mask 0xFF << 6 keeps
                // just its top two bits.
                if (j == bytes - 1 && (w & 7)) b &= static_cast<unsigned char>(0xFF << (8 - (w & 7)));
                // Leptonica keeps pixels in 32-bit words with the leftmost in the high bits, so on
                // a little-endian machine a plain memcpy of the row would swap bytes within each
                // word. The macro puts byte j in the right place.
                SET_DATA_BYTE(line, j, b);
            }
        } else if (kind == TESS_COLOUR_GREY) {
            for (int x = 0; x < w; ++x) SET_DATA_BYTE(line, x, src[x]);
        } else {
            for (int x = 0; x < w; ++x) {
                l_uint32 v;
                // The source order is blue, green, red, while this call wants red first, hence the
                // descending indexes.
                composeRGBPixel(src[3 * x + 2], src[3 * x + 1], src[3 * x], &v);
                line[x] = v;
            }
        }
    }
    pixSetResolution(pix, xdpi > 0 ? xdpi : 300, ydpi > 0 ? ydpi : 300);
    return pix;
}

Pix *PixFromFile(const char *path) {
    struct stat st{};
    if (!path || stat(path, &st) != 0 || !S_ISREG(st.st_mode)) return nullptr;
    Pix *pix = pixRead(path);
    if (!pix) return nullptr;
    // If either resolution is missing both are replaced, so the two axes do not end up with
    // unrelated values.
    if (pixGetXRes(pix) <= 0 || pixGetYRes(pix) <= 0) pixSetResolution(pix, 300, 300);
    return pix;
}

/* Pages run in parallel, one Tesseract each. Tesseract asks for teams of
 * its own (num_threads clauses, which omp_set_num_threads does not bound);
 * they only compete with the other pages and spin on a loaded machine. No
 * active levels keeps every region of this thread on the thread itself,
 * whatever the environment says and whenever libgomp was loaded. The
 * setting is the calling thread's own, and is given back. */
class OneThreadPerPage {
public:
    OneThreadPerPage() : levels_(omp_get_max_active_levels()) { omp_set_max_active_levels(0); }
    ~OneThreadPerPage() { omp_set_max_active_levels(levels_); }
    OneThreadPerPage(const OneThreadPerPage &) = delete;
    OneThreadPerPage &operator=(const OneThreadPerPage &) = delete;

private:
    int levels_;
};

/* At most `tess_page_workers()` pages are recognised at once in the process,
 * whoever asks: a caller may then keep one more page in hand (its results
 * read out and converted) while the next one is recognised, as the renderer
 * road does, without running more recognitions than there are workers. */
class RecognitionSlot {
public:
    RecognitionSlot() {
        std::unique_lock<std::mutex> g(lock());
        // tess_page_workers is at least 1, so a waiting caller gets its turn once the running
        // recognitions end.
        freed().wait(g, [] { return busy() < tess_page_workers(); });
        ++busy();
    }
    ~RecognitionSlot() {
        {
            std::lock_guard<std::mutex> g(lock());
            --busy();
        }
        freed().notify_all();
    }
    RecognitionSlot(const RecognitionSlot &) = delete;
    RecognitionSlot &operator=(const RecognitionSlot &) = delete;

private:
    // The lock, condition and counter are function statics, created on first use and shared by
    // every slot in the process.
    static std::mutex &lock() {
        static std::mutex m;
        return m;
    }
    static std::condition_variable &freed() {
        static std::condition_variable c;
        return c;
    }
    static unsigned &busy() {
        static unsigned n = 0;
        return n;
    }
};

/* Recognises one page; 0, 6 when the languages do not load, 1 otherwise.
 * An engine in `out` is used again. */
int RecognisePage(const TessApi &api, Pix *pix, const char *name, const int32_t *region,
                  std::unique_ptr<tesseract::TessBaseAPI> &out) {
    OneThreadPerPage bound;
    // A caller running many pages passes an engine it already has, which skips the pool. A new
    // engine is left in `out` even when recognition fails, so the caller decides whether it is
    // kept or destroyed.
    if (!out) out = TakeEngine(api);
    if (!out) return 6;
    out->SetInputName(name ? name : "");
    out->SetImage(pix);
    // The resolution and the rectangle describe the current image, so both are set after SetImage.
    out->SetSourceResolution(pixGetYRes(pix));
    if (region) {
        // The region has inclusive edges and is cut to the page: on a page 100 wide, left 10 and
        // right 150 become 10 and 99, a width of 90. A region that lies wholly off the page leaves
        // right below left and answers 2.
        int l = std::max(0, region[0]), t = std::max(0, region[1]);
        int r = std::min<int>(pixGetWidth(pix) - 1, region[2]), b = std::min<int>(pixGetHeight(pix) - 1, region[3]);
        if (r < l || b < t) return 2;
        out->SetRectangle(l, t, r - l + 1, b - t + 1);
    }
    // Taken only now, so that waiting for an engine or loading languages does not occupy a place.
    // It is released on return, before the caller reads the results.
    RecognitionSlot slot;
    return out->Recognize(nullptr) == 0 ? 0 : 1;
}

/* Source of one page: an image file or in-memory rows. */
struct PageSource {
    const char *path = nullptr;
    const TESS_MEMIMAGE *rows = nullptr;
};

/* Recognises every source on up to `tess_page_workers()` threads (one per page at most)
 * and hands each recognised engine to `use` in page order, on the calling
 * thread. A worker runs ahead of the page being handed by at most two pages
 * of its own, so engines and images stay bounded; engines are used again.
 * 0 or the first failure in page order. */
template <class Use>
int RecognisePages(const TessApi &api, const std::vector<PageSource> &sources, Use use) {
    using Engine = std::unique_ptr<tesseract::TessBaseAPI>;
    struct Slot {
        bool done = false;
        int rc = 0;
        Engine engine;
        PixPtr pix;
    };
    const size_t n = sources.size();
    // No more threads than pages are started, so a single image uses one worker.
    const size_t workers = std::min<size_t>(std::max(1u, tess_page_workers()), n);
    const size_t ahead = 2 * workers;
    // Sized once and never grown, so a worker can store into its own element while others are
    // still being filled.
    std::vector<Slot> slots(n);
    std::vector<Engine> idle;
    std::mutex m;
    std::condition_variable changed;
    size_t next = 0, handed = 0;
    bool stop = false;

    auto work = [&] {
        std::unique_lock<std::mutex> lock(m);
        for (;;) {
            // Limits how far claiming runs ahead of handing over. With 4 workers, pages 0 to 7 can
            // be claimed at the start, and page 8 waits until page 0 has been handed over. The
            // page due next always fits this limit, so the calling thread cannot wait for a page
            // nobody may claim.
            changed.wait(lock, [&] { return stop || next >= n || next < handed + ahead; });
            if (stop || next >= n) return;
            size_t i = next++;
            Engine engine;
            if (!idle.empty()) {
                engine = std::move(idle.back());
                idle.pop_back();
            }
            // Reading and recognising run without the lock; the page number and engine claimed
            // above belong to this worker alone.
            lock.unlock();
            const PageSource &s = sources[i];
            Pix *pix = s.path ? PixFromFile(s.path)
                              : PixFromRows(s.rows->colourKind, s.rows->pixels, s.rows->width, s.rows->height,
                                            s.rows->bytesPerLine, s.rows->xdpi, s.rows->ydpi);
            // An image that cannot be read gives 2. An engine taken from the idle list is still
            // stored in the slot below, so it is not lost.
            int rc = pix ? RecognisePage(api, pix, s.path, nullptr, engine) : 2;
            lock.lock();
            slots[i].rc = rc;
            slots[i].pix.reset(pix);
            slots[i].engine = std::move(engine);
            slots[i].done = true;
            changed.notify_all();
        }
    };
    std::vector<std::thread> threads;
    for (size_t w = 0; w < workers; ++w) threads.emplace_back(work);

    int rc = 0;
    for (size_t i = 0; i < n && rc == 0; ++i) {
        std::unique_lock<std::mutex> lock(m);
        // Waits for this very page even if later ones are finished, which gives page order and
        // makes the failure reported the first in that order.
        changed.wait(lock, [&] { return slots[i].done; });
        Slot slot = std::move(slots[i]);
        // `use` runs unlocked so that workers go on while a page is being written or collected. It
        // runs only when the page succeeded, in which case the engine is present.
        lock.unlock();
        rc = slot.rc ? slot.rc : use(i, *slot.engine, slot.pix.get());
        lock.lock();
        // The engine is put back before `handed` moves on, so the worker let in by that change can
        // find it. The null check covers pages that failed before an engine was obtained.
        if (slot.engine) idle.push_back(std::move(slot.engine));
        handed = i + 1;
        // Workers finish the page they hold and then leave; pages not yet claimed are skipped.
        if (rc) stop = true;
        changed.notify_all();
    }
    // Only after the join are `idle` and `slots` free of other users. Engines of pages recognised
    // but never handed over are still in their slots, and GiveBack ignores the empty ones.
    for (auto &t : threads) t.join();
    for (auto &e : idle) GiveBack(api, std::move(e));
    for (auto &slot : slots) GiveBack(api, std::move(slot.engine));
    return rc;
}

std::atomic<unsigned> g_serial{0};

/* Removes "<base>.part<pid>-<n><ext>" files beside `outBase` that a killed
 * writer left: those whose process is gone. */
void RemoveDeadParts(const std::string &outBase, const char *ext) {
    size_t slash = outBase.rfind('/');
    std::string folder = slash == std::string::npos ? "." : outBase.substr(0, slash + 1);
    std::string prefix = (slash == std::string::npos ? outBase : outBase.substr(slash + 1)) + ".part";
    DIR *d = opendir(folder.c_str());
    if (!d) return;
    const size_t extLen = strlen(ext);
    while (dirent *e = readdir(d)) {
        std::string n = e->d_name;
        if (n.size() <= prefix.size() + extLen || n.compare(0, prefix.size(), prefix) != 0 ||
            n.compare(n.size() - extLen, extLen, ext) != 0)
            continue;
        std::string mid = n.substr(prefix.size(), n.size() - prefix.size() - extLen);
        size_t dash = mid.find('-');
        if (dash == 0 || dash == std::string::npos || dash + 1 == mid.size() ||
            mid.find_first_not_of("0123456789-") != std::string::npos || mid.find('-', dash + 1) != std::string::npos)
            continue;
        long pid = strtol(mid.c_str(), nullptr, 10);
        // Zero and negative numbers would make kill address process groups. Files of this process
        // are kept because another thread may be writing them.
        if (pid <= 0 || pid == long(getpid())) continue;
        // Signal 0 delivers nothing and only tests whether the process exists. Any error other
        // than ESRCH, such as missing permission, counts as still alive.
        if (kill(pid_t(pid), 0) == 0 || errno != ESRCH) continue;
        unlinkat(dirfd(d), n.c_str(), 0);
    }
    closedir(d);
}

/* Writes through a renderer into a temporary name beside the output and
 * renames it into place only when the whole document is written. */
int RenderFile(const TessApi &api, const std::vector<PageSource> &sources, const char *outBase, int fileKind) {
    if (!outBase || !*outBase) return 2;
    if (fileKind != TESS_FILE_TEXT && fileKind != TESS_FILE_PDF) return 6;
    if (sources.empty()) return 2;
    const char *ext = fileKind == TESS_FILE_PDF ? ".pdf" : ".txt";
    // The process number separates processes and the serial separates calls within one process, so
    // two writers of the same output do not share a temporary file. It lies in the output's own
    // folder, which keeps the later rename within one file system.
    std::string tmpBase = std::string(outBase) + ".part" + std::to_string(getpid()) + "-" + std::to_string(g_serial++);
    std::string tmpFile = tmpBase + ext, finalFile = std::string(outBase) + ext;
    RemoveDeadParts(outBase, ext);
    std::string data = DataFolder();
    std::unique_ptr<tesseract::TessResultRenderer> renderer;
    if (fileKind == TESS_FILE_PDF)
        renderer = std::make_unique<tesseract::TessPDFRenderer>(tmpBase.c_str(), data.c_str(), false);
    else
        renderer = std::make_unique<tesseract::TessTextRenderer>(tmpBase.c_str());
    if (!renderer->happy()) {
        unlink(tmpFile.c_str());
        return 1;
    }
    renderer->BeginDocument("");
    int rc = RecognisePages(api, sources, [&](size_t, tesseract::TessBaseAPI &engine, Pix *) {
        return renderer->AddImage(&engine) ? 0 : 1;
    });
    if (rc == 0 && !renderer->EndDocument()) rc = 1;
    // Destroying the renderer closes its file, so buffered output is written before the file gets
    // its final name.
    renderer.reset();
    // rename replaces an existing output in one step. After any failure the earlier output is left
    // as it was and the temporary file is removed.
    if (rc == 0 && rename(tmpFile.c_str(), finalFile.c_str()) != 0) rc = 1;
    if (rc != 0) unlink(tmpFile.c_str());
    return rc;
}

}  // namespace

// Mode 0 selects the classic recogniser and mode 1 the LSTM one. A null language list gives a
// handle for settings and language listing only. On failure `out` is not written.
TESS_EXPORT int tess_CreateAPI(const char *languages, int mode, int reserved, void **out) {
    (void)reserved;
    if (!out || (mode != 0 && mode != 1)) return 2;
    auto api = std::make_unique<TessApi>();
    api->oem = mode == 0 ? tesseract::OEM_TESSERACT_ONLY : tesseract::OEM_LSTM_ONLY;
    if (languages) {
        std::string l(languages);
        size_t start = 0;
        for (;;) {
            size_t plus = l.find('+', start);
            // Checks each part between plus signs: "eng+deu" is cut at 3 into "eng", then from 4
            // to the end into "deu". One missing language refuses the whole list.
            if (!HaveData(l.substr(start, plus == std::string::npos ? std::string::npos : plus - start))) return 6;
            if (plus == std::string::npos) break;
            start = plus + 1;
        }
        api->languages = l;
        if (mode == 0) {
            /* The classic recogniser needs data of its own: try it once. */
            tesseract::TessBaseAPI probe;
            if (probe.Init(DataFolder().c_str(), l.c_str(), tesseract::OEM_TESSERACT_ONLY) != 0) return 1;
        }
    }
    *out = api.release();
    return 0;
}

TESS_EXPORT int tess_DestroyAPI(void *api) {
    // Deleting null does nothing. Documents and text already returned are separate allocations and
    // stay valid, but the language codes listed through this handle go with it.
    delete static_cast<TessApi *>(api);
    return 0;
}

TESS_EXPORT int tess_SetAPIProperty(void *handle, int property, intptr_t value) {
    auto *api = static_cast<TessApi *>(handle);
    if (!api) return 2;
    switch (property) {
    case TESS_PROP_LAYOUT:
        // The refused Tesseract modes 0 to 2 and 12 are those that detect orientation or do no
        // recognition.
        if ((value < 3 || value > 11) && value != 13) return 6;
        api->layout = int(value);
        return 0;
    case TESS_PROP_JPEG_QUALITY:
        if (value < 1 || value > 100) return 6;
        api->jpegQuality = int(value);
        return 0;
    case TESS_PROP_IMAGE:
        if (!value) return 2;
        api->image = *reinterpret_cast<const TESS_MEMIMAGE *>(value);
        api->haveImage = true;
        // A region belongs to the image it was set for, so a caller sets the image first and the
        // region after it.
        api->haveRegion = false;
        return 0;
    case TESS_PROP_REGION:
        if (!value) {
            api->haveRegion = false;
            return 0;
        }
        // The four numbers are copied, so the caller's array is not needed after this call.
        memcpy(api->region, reinterpret_cast<const int32_t *>(value), sizeof api->region);
        api->haveRegion = true;
        return 0;
    default:
        return 6;
    }
}

TESS_EXPORT int tess_DoOCR(void *handle) {
    auto *api = static_cast<TessApi *>(handle);
    if (!api) return 2;
    if (!api->haveImage || api->languages.empty()) return 2;
    const TESS_MEMIMAGE &m = api->image;
    PixPtr pix(PixFromRows(m.colourKind, m.pixels, m.width, m.height, m.bytesPerLine, m.xdpi, m.ydpi));
    if (!pix) return 2;
    std::unique_ptr<tesseract::TessBaseAPI> engine;
    int rc = RecognisePage(*api, pix.get(), nullptr, api->haveRegion ? api->region : nullptr, engine);
    // The engine is dropped here instead of going back to the pool, and an earlier result stays
    // readable because it is replaced only after success.
    if (rc) return rc;
    api->recognised = DocPage{};
    api->recognised.width = m.width;
    api->recognised.height = m.height;
    api->recognised.xdpi = m.xdpi;
    api->recognised.ydpi = m.ydpi;
    // Must come before GiveBack, which clears the engine's results.
    tessocr::CollectDocument(*engine, api->recognised);
    GiveBack(*api, std::move(engine));
    api->recognised.recognised = true;
    api->haveResult = true;
    return 0;
}

TESS_EXPORT int tess_GetAPIProperty(void *handle, int property, void **out) {
    auto *api = static_cast<TessApi *>(handle);
    if (!api || !out) return 2;
    if (property != TESS_PROP_TEXT_DOC && property != TESS_PROP_NODE_DOC) return 6;
    if (!api->haveResult) return 1;
    // Each request builds a new block from the stored tree, so both layouts can be fetched from
    // one recognition. Nothing here keeps the block; the caller owns it, and a single free
    // releases the whole document.
    void *doc = tessocr::EmitDocument(api->recognised, property == TESS_PROP_TEXT_DOC);
    if (!doc) return 3;
    *out = doc;
    return 0;
}

TESS_EXPORT int tess_Image2File(void *handle, int colourKind, const unsigned char *pixels, int width, int height,
                                int bytesPerLine, int xdpi, int ydpi, const char *outBase, int fileKind) {
    auto *api = static_cast<TessApi *>(handle);
    if (!api || api->languages.empty()) return 2;
    TESS_MEMIMAGE m{pixels, colourKind, width, height, bytesPerLine, xdpi, ydpi};
    PageSource s;
    s.rows = &m;
    // The local description `m` may be passed by address because RenderFile returns only after its
    // worker threads have been joined.
    return RenderFile(*api, {s}, outBase, fileKind);
}

TESS_EXPORT int tess_MultiImage2File(void *handle, const char **paths, const char *outBase, int fileKind) {
    auto *api = static_cast<TessApi *>(handle);
    if (!api || !paths || api->languages.empty()) return 2;
    std::vector<PageSource> sources;
    // The list ends at a null pointer, and the path strings are borrowed for the length of the
    // call.
    for (const char **p = paths; *p; ++p) sources.push_back(PageSource{*p, nullptr});
    return RenderFile(*api, sources, outBase, fileKind);
}

TESS_EXPORT int tess_Image2String(void *handle, int colourKind, const unsigned char *pixels, int width, int height,
                                  int bytesPerLine, int xdpi, int ydpi, const int32_t *region, char **text) {
    auto *api = static_cast<TessApi *>(handle);
    if (!api || !text || api->languages.empty()) return 2;
    PixPtr pix(PixFromRows(colourKind, pixels, width, height, bytesPerLine, xdpi, ydpi));
    if (!pix) return 2;
    std::unique_ptr<tesseract::TessBaseAPI> engine;
    int rc = RecognisePage(*api, pix.get(), nullptr, region, engine);
    if (rc) return rc;
    // Read before the engine is given back, and then copied with strdup because Tesseract
    // allocates with new[] while the caller gets memory for free().
    std::unique_ptr<char[]> t(engine->GetUTF8Text());
    GiveBack(*api, std::move(engine));
    *text = strdup(t ? t.get() : "");
    return *text ? 0 : 3;
}

TESS_EXPORT int tess_GetAvailableLanguages(void *handle, char ***codes) {
    auto *api = static_cast<TessApi *>(handle);
    if (!api || !codes) return 0;
    api->codes.clear();
    std::string folder = DataFolder();
    if (DIR *d = opendir(folder.c_str())) {
        while (dirent *e = readdir(d)) {
            std::string n = e->d_name;
            const std::string suffix = ".traineddata";
            if (n.size() > suffix.size() && n.compare(n.size() - suffix.size(), suffix.size(), suffix) == 0)
                api->codes.push_back(n.substr(0, n.size() - suffix.size()));
        }
        closedir(d);
    }
    std::sort(api->codes.begin(), api->codes.end());
    if (api->codes.empty()) return 0;
    char **arr = static_cast<char **>(malloc(sizeof(char *) * api->codes.size()));
    if (!arr) return 0;
    // Only the array is a separate allocation. The strings belong to the handle and last until the
    // next call of this function on it or until it is destroyed.
    for (size_t i = 0; i < api->codes.size(); ++i) arr[i] = api->codes[i].data();
    *codes = arr;
    return int(api->codes.size());
}

TESS_EXPORT int tess_MultiImage2InMemDoc(void *handle, const char **paths, int flags, int *count, void **pages) {
    auto *api = static_cast<TessApi *>(handle);
    if (!api || !paths || !count || !pages || api->languages.empty()) return 2;
    std::vector<PageSource> sources;
    for (const char **p = paths; *p; ++p) sources.push_back(PageSource{*p, nullptr});
    if (sources.empty()) return 2;
    // Sized before recognition starts. The callback fills entries in page order on the calling
    // thread, so they need no lock.
    std::vector<DocPage> docs(sources.size());
    int rc = RecognisePages(*api, sources, [&](size_t i, tesseract::TessBaseAPI &engine, Pix *pix) {
        docs[i].width = pixGetWidth(pix);
        docs[i].height = pixGetHeight(pix);
        docs[i].xdpi = pixGetXRes(pix);
        docs[i].ydpi = pixGetYRes(pix);
        tessocr::CollectDocument(engine, docs[i]);
        docs[i].recognised = true;
        return 0;
    });
    // One failed page fails the whole call, and neither output is written.
    if (rc) return rc;
    // Bit 16 clear means the text layout: 65573 does not contain it, while 65557 does.
    void *block = tessocr::EmitPages(docs, (flags & 16) == 0);
    if (!block) return 3;
    *count = int(docs.size());
    *pages = block;
    return 0;
}

// The loader runs this when the library is loaded, before a caller can reach an entry point.
__attribute__((constructor)) static void KeepRuntimeLoaded() { KeepSystemThreadLocalLibsLoaded(); }
