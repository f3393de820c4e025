// Loading and saving through the format registry.
#define PXO_MODULE "pxo_file_storage"
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <cwctype>
#include <string>

#include "pxo_fmt.h"
#include "pxo_internal.h"

namespace pxo {

// Packs the two values as parameters 1 and 2, the same ids pxo_SaveImage2 uses, and passes no
// extra stream.
bool PxoFmtWriter::WriteImage(const PxoImage *image, int value1, int value2) {
    PxoParam p[2]{};
    p[0].id = 1, p[0].value.i = value1;
    p[1].id = 2, p[1].value.i = value2;
    return WriteImage(image, nullptr, p, 2);
}

// The caller must make sure head holds at least sigLength_ bytes, as FindReader does. A factory
// without a signature never matches.
bool PxoFmtFilterFactory::CheckSignature(const unsigned char *head) const {
    return sigLength_ > 0 && head && std::memcmp(head, signature_, size_t(sigLength_)) == 0;
}

bool PxoFmtFilterFactory::CheckExtension(const char *name) const { return MatchExtension(description_, name); }

namespace {

constexpr int kMaxRun = 1024;

bool IsAlnum(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

int RunLength(const char *p) {
    int n = 0;
    while (n < kMaxRun && IsAlnum(p[n])) ++n;
    return n;
}

}  // namespace

// Looks for the extension of name among those listed after the first '(' of description, ignoring
// case. With "X (*.jpg;*.jpeg)", both "a.JPG" and a bare "jpeg" match, but "a.jp" does not, since
// the lengths must agree. A name whose only dot comes first, such as ".jpg", is refused.
bool MatchExtension(const char *description, const char *name) {
    if (!description || !name) return false;
    const char *dot = std::strrchr(name, '.');
    const char *ext;
    if (!dot)
        ext = name;
    else if (dot == name)
        return false;
    else
        ext = dot + 1;
    const int n = RunLength(ext);
    if (n == 0) return false;
    const char *p = std::strchr(description, '(');
    if (!p) return false;
    while ((p = std::strchr(p, '.')) != nullptr) {
        ++p;
        const int m = RunLength(p);
        // A dot with no letter or digit after it, as in "*.*", ends the search.
        if (m == 0) break;
        if (m == n) {
            int i = 0;
            while (i < n && std::towlower(wint_t((unsigned char)p[i])) == std::towlower(wint_t((unsigned char)ext[i]))) ++i;
            if (i == n) return true;
        }
        p += m;
    }
    return false;
}

// Guards the allocation against headers that claim more pixels than the stream could hold. Rows
// are rounded up to 4 bytes, so 5 pixels of 3 channels take 16. Above 64 MiB the stream must hold
// at least 1/8192 of the image: 20000 x 20000 grey pixels make 400,000,000 bytes and need 48,828.
// A negative streamSize means unknown and skips that test.
bool PlausibleSize(int64_t width, int64_t height, int64_t channels, long streamSize) {
    if (width < 1 || height < 1 || channels < 1) return false;
    const int64_t row = width * channels;
    if (row >= kMaxRowBytes) return false;
    const int64_t step = (row + 3) & ~int64_t(3);
    // Dividing the limit by height avoids multiplying step by height before the product is known
    // to fit.
    if (step >= kMaxImageBytes / height) return false;
    // Codecs squeeze a blank page a few thousand times at most.
    constexpr int64_t kFree = int64_t(64) << 20, kRatio = 8192;
    return streamSize < 0 || step * height <= kFree || step * height / kRatio <= int64_t(streamSize);
}

PxoImageFilters::~PxoImageFilters() {
    for (int i = 0; i < count_; ++i) delete items_[i];
    delete[] items_;
}

// The list takes ownership and deletes the factory in its destructor, so each one must come from
// new and be added once. Capacity goes 16, 32, 64 and so on.
bool PxoImageFilters::AddFactory(PxoFmtFilterFactory *factory) {
    if (!factory) std::abort();
    if (count_ == capacity_) {
        const int cap = count_ * 2 < 16 ? 16 : count_ * 2;
        auto **grown = new PxoFmtFilterFactory *[size_t(cap)];
        for (int i = 0; i < count_; ++i) grown[i] = items_[i];
        delete[] items_;
        items_ = grown;
        capacity_ = cap;
    }
    items_[count_++] = factory;
    return true;
}

// Reads as many bytes as the longest signature needs and compares them with each factory in the
// order of registration; the first match wins.
std::unique_ptr<PxoFmtReader> PxoImageFilters::FindReader(PxoStreamBase *stream) const {
    if (!stream || !stream->IsValid()) return nullptr;
    int longest = 0;
    for (int i = 0; i < count_; ++i) longest = std::max(longest, items_[i]->SignatureLength());
    if (longest > 1024) std::abort();
    unsigned char head[1024] = {};
    const long pos = stream->Tell();
    const size_t got = stream->Read(head, size_t(longest));
    // The reader must find the stream where the caller left it, so the probe is undone before any
    // reader is made.
    stream->Seek(pos, 0);
    // A short stream leaves the rest of head zeroed, and the comparison with got keeps those zeros
    // from counting as part of a signature.
    for (int i = 0; i < count_; ++i)
        if (size_t(items_[i]->SignatureLength()) <= got && items_[i]->CheckSignature(head))
            return items_[i]->NewReader(stream);
    return nullptr;
}

PxoFmtFilterFactory *PxoImageFilters::FindFactory(const char *name) const {
    if (!name) return nullptr;
    for (int i = 0; i < count_; ++i)
        if (items_[i]->CheckExtension(name)) return items_[i];
    return nullptr;
}

std::unique_ptr<PxoFmtWriter> PxoImageFilters::FindWriter(const char *name, PxoStreamBase *stream) const {
    if (!name || !stream || !stream->IsValid()) return nullptr;
    PxoFmtFilterFactory *f = FindFactory(name);
    return f ? f->NewWriter(stream) : nullptr;
}

// The list is built once, on the first call, and C++ makes other threads wait for that
// initialisation. The order of the calls matters, because both FindReader and FindFactory stop at
// the first match.
const PxoImageFilters *PxoGetImageFilters() {
    static PxoImageFilters *filters = [] {
        static PxoImageFilters f;
        f.AddFactory(NewJpegFactory());
        f.AddFactory(NewBmpFactory());
        f.AddFactory(NewPngFactory());
        f.AddFactory(NewTiffFactory());
        f.AddFactory(NewGifFactory());
        f.AddFactory(NewPxMFactory());
        f.AddFactory(NewJbig2Factory());
        return &f;
    }();
    return filters;
}

namespace {

// The header is read first, and its size is checked against the stream before any pixels are
// allocated. The caller owns the returned image. Failures give null without an error being raised
// here.
PxoImage *ReadImageFromStream(PxoStreamBase *stream, const PxoParam *params, int count) {
    const PxoImageFilters *filters = PxoGetImageFilters();
    if (!filters || !stream || !stream->IsValid()) return nullptr;
    std::unique_ptr<PxoFmtReader> reader = filters->FindReader(stream);
    if (!reader || !reader->ReadHeader(params, count)) return nullptr;
    const PxoImageInfo &info = reader->Info();
    if (!PlausibleSize(info.width, info.height, info.channels, stream->Size())) return nullptr;
    PxoImage *image = pxo_CreateImage(info.width, info.height, info.channels);
    if (!image) return nullptr;
    image->xdpi = info.xdpi;
    image->ydpi = info.ydpi;
    image->bits = info.bits;
    image->pages = info.pages;
    // The return below relies on pxo_ReleaseImage clearing image through the pointer, so that a
    // failed read yields null.
    if (!reader->ReadData(image->data, image->widthStep, image->channels, params, count)) pxo_ReleaseImage(&image);
    return image;
}

// Writes to out on success alone. The size is not tested with PlausibleSize, so this can report an
// image that loading would refuse.
int ReadImageInfoFromStream(PxoStreamBase *stream, PxoImageInfo *out, const PxoParam *params, int count) {
    if (!out) return -1;
    const PxoImageFilters *filters = PxoGetImageFilters();
    if (!filters) {
        PXO_FAIL(PXO_StsNullPtr, "null image filters");
        return -1;
    }
    if (!stream || !stream->IsValid()) {
        PXO_FAIL(PXO_StsInternal, "open image data error.");
        return -1;
    }
    std::unique_ptr<PxoFmtReader> reader = filters->FindReader(stream);
    if (!reader || !reader->ReadHeader(params, count)) return -1;
    *out = reader->Info();
    return 0;
}

// Save steps 1 to 3 and 5: what can be checked before any output exists.
bool CheckSave(const char *name, const PxoImage *image, PxoFmtFilterFactory **factory) {
    const PxoImageFilters *filters = PxoGetImageFilters();
    if (!filters) {
        PXO_FAIL(PXO_StsNullPtr, "null image filters");
        return false;
    }
    if (!image || image->width < 1 || image->height < 1) {
        PXO_FAIL(PXO_StsBadImageParam, "Bad input image param");
        return false;
    }
    if (image->channels != 1 && image->channels != 3 && image->channels != 4) {
        PXO_FAIL(PXO_BadNumChannels, "");
        return false;
    }
    *factory = filters->FindFactory(name);
    // A null name ends here too, because FindFactory returns null for it.
    if (!*factory) {
        PXO_FAIL(PXO_StsError, "could not find a filter for the specified extension");
        return false;
    }
    return true;
}

// SaveToPath has already run CheckSave when it calls this, but pxo_SaveToStream comes here
// directly and depends on the check. The format follows from the extension of name, not from the
// stream.
int WriteImageToStream(PxoStreamBase *stream, const char *name, const PxoImage *image, PxoStreamBase *extra,
                       const PxoParam *params, int count) {
    PxoFmtFilterFactory *factory = nullptr;
    if (!CheckSave(name, image, &factory)) return -1;
    if (!stream || !stream->IsValid()) {
        PXO_FAIL(PXO_StsBadArg, "Bad input stream");
        return -1;
    }
    std::unique_ptr<PxoFmtWriter> writer = factory->NewWriter(stream);
    if (!writer) {
        PXO_FAIL(PXO_StsError, "could not find a filter for the specified extension");
        return -1;
    }
    if (!writer->WriteImage(image, extra, params, count)) {
        PXO_FAIL(PXO_StsError, "could not save the image");
        return -1;
    }
    return 0;
}

// A new file beside path, created with the usual permissions; -1 when none can be made.
int OpenTemp(const std::string &path, std::string *tmp) {
    static std::atomic<unsigned> serial{0};
    for (int attempt = 0; attempt < 16; ++attempt) {
        char suffix[48];
        // For path "a.png", process 42 and serial 0 this gives "a.png.42.0.tmp". Keeping the file
        // in the same directory lets the later rename stay within one file system.
        std::snprintf(suffix, sizeof suffix, ".%d.%u.tmp", int(getpid()), serial.fetch_add(1));
        *tmp = path + suffix;
        // O_EXCL makes the call fail when the name is taken, so an existing file is never
        // overwritten. That failure alone is worth another try with the next serial; others are
        // returned at once.
        const int fd = ::open(tmp->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0 || errno != EEXIST) return fd;
    }
    return -1;
}

// The image is checked and the writer chosen first; the data goes to a new
// file that replaces path only when the whole save succeeded.
int SaveToPath(const char *path, const char *name, const PxoImage *image, PxoStreamBase *extra,
               const PxoParam *params, int count, int openFailure) {
    if (!path) return openFailure;
    PxoFmtFilterFactory *factory = nullptr;
    if (!CheckSave(name, image, &factory)) return -1;
    std::string tmp;
    const int fd = OpenTemp(path, &tmp);
    FILE *file = fd >= 0 ? fdopen(fd, "wb") : nullptr;
    if (!file) {
        // When fdopen fails the descriptor is still open and the empty file exists, so both are
        // cleaned up here.
        if (fd >= 0) {
            ::close(fd);
            ::unlink(tmp.c_str());
        }
        return openFailure;
    }
    int r;
    {
        // The inner scope ends the stream's life before the FILE it wraps is closed.
        PxoFileStream stream(file, false);
        r = WriteImageToStream(&stream, name, image, extra, params, count);
    }
    // Closing flushes buffered data and can fail, for instance on a full disk, so it must succeed
    // before the rename. It comes first in the condition so that the file is closed after a failed
    // write too.
    if (std::fclose(file) != 0 && r == 0) {
        PXO_FAIL(PXO_StsError, "could not save the image");
        r = -1;
    }
    if (r == 0 && std::rename(tmp.c_str(), path) != 0) {
        PXO_FAIL(PXO_StsError, "could not save the image");
        r = -1;
    }
    if (r != 0) ::unlink(tmp.c_str());
    return r;
}

}  // namespace

}  // namespace pxo

using namespace pxo;

extern "C" {

// The page number travels to the reader as parameter 10.
PxoImage *pxo_LoadImageEx(const char *path, int page) {
    PxoFileStream stream;
    if (!stream.Open(path, "rb")) return nullptr;
    PxoParam p{};
    p.id = 10;
    p.value.i = page;
    return ReadImageFromStream(&stream, &p, 1);
}

PxoImage *pxo_LoadImage(const char *path) {
    PxoFileStream stream;
    if (!stream.Open(path, "rb")) return nullptr;
    return ReadImageFromStream(&stream, nullptr, 0);
}

// A file that cannot be opened gives PXO_StsBadFlag, any later failure -1, and success 0.
int pxo_GetImageInfo(const char *path, PxoImageInfo *out) {
    PxoFileStream stream;
    if (!stream.Open(path, "rb")) return PXO_StsBadFlag;
    return ReadImageInfoFromStream(&stream, out, nullptr, 0);
}

// The path is passed twice, as the destination and as the name whose extension selects the format.
int pxo_SaveImage(const char *path, const PxoImage *image) {
    return SaveToPath(path, path, image, nullptr, nullptr, 0, PXO_StsBadFlag);
}

int pxo_SaveImageEx(const char *path, const PxoImage *image, const char *extraPath, int value) {
    PxoParam p{};
    p.id = 2;
    p.value.i = value;
    PxoFileStream extra;
    if (extraPath) extra.Open(extraPath, "rb");
    return SaveToPath(path, path, image, extraPath ? &extra : nullptr, &p, 1, PXO_StsBadFlag);
}

int pxo_SaveImage2(const char *path, const PxoImage *image, int value1, int value2) {
    PxoParam p[2]{};
    p[0].id = 1, p[0].value.i = value1;
    p[1].id = 2, p[1].value.i = value2;
    return SaveToPath(path, path, image, nullptr, p, 2, PXO_StsBadFlag);
}

PxoImage *pxo_LoadFromMem(const void *data, unsigned size) {
    PxoReadonlyMemStream stream(data, long(size));
    return ReadImageFromStream(&stream, nullptr, 0);
}

PxoImage *pxo_LoadFromStream(const PxoStreamDesc *desc, const PxoParam *params, int count) {
    if (!desc) return nullptr;
    std::unique_ptr<PxoStreamBase> stream = CreateStreamFromDesc(desc, "rb");
    if (!stream || !stream->IsValid()) return nullptr;
    return ReadImageFromStream(stream.get(), params, count);
}

int pxo_GetImageInfoFromStream(const PxoStreamDesc *desc, PxoImageInfo *out, const PxoParam *params, int count) {
    std::unique_ptr<PxoStreamBase> stream = CreateStreamFromDesc(desc, "rb");
    if (!stream || !stream->IsValid()) return PXO_StsBadArg;
    return ReadImageInfoFromStream(stream.get(), out, params, count);
}

// For kind 1, ptr is a file path, which also serves as the name when none is given. Such a save
// goes through a temporary file, so a failure leaves the old file in place. Other kinds are
// written directly, and a failure midway can leave partial output in the stream.
int pxo_SaveToStream(const PxoStreamDesc *desc, const char *name, const PxoImage *image, const PxoStreamDesc *extra,
                     const PxoParam *params, int count) {
    if (!desc || !image) return PXO_StsNullPtr;
    if (!name) {
        if (desc->kind != 1 || !desc->ptr) return PXO_StsNullPtr;
        name = static_cast<const char *>(desc->ptr);
    }
    std::unique_ptr<PxoStreamBase> extraStream = extra ? CreateStreamFromDesc(extra, "rb") : nullptr;
    if (desc->kind == 1) {
        if (!desc->ptr) return PXO_StsBadArg;
        return SaveToPath(static_cast<const char *>(desc->ptr), name, image, extraStream.get(), params, count,
                          PXO_StsBadArg);
    }
    std::unique_ptr<PxoStreamBase> stream = CreateStreamFromDesc(desc, "wb");
    if (!stream || !stream->IsValid()) return PXO_StsBadArg;
    return WriteImageToStream(stream.get(), name, image, extraStream.get(), params, count);
}

int pxo_DataIsTopdown(void) { return 1; }

}  // extern "C"
