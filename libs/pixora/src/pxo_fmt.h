// Format registry: factory, reader and writer bases shared by every codec.
#pragma once

#include <cstdint>
#include <memory>

#include "pixora.h"
#include "pxo_stream.h"

namespace pxo {

// Sets out the interfaces through which an image format is recognised and then read or written. A
// factory matches leading bytes or a file name and makes a reader or writer bound to a stream,
// which these bases keep as a raw pointer and do not delete, so it must outlive them. Reading
// takes two calls in order: ReadHeader fills info_, the caller sizes its buffer from Info(), and
// ReadData then fills that buffer.
class PxoFmtReader {
public:
    explicit PxoFmtReader(PxoStreamBase *stream) : stream_(stream) {}
    virtual ~PxoFmtReader() = default;
    PxoFmtReader(const PxoFmtReader &) = delete;
    PxoFmtReader &operator=(const PxoFmtReader &) = delete;
    virtual bool ReadHeader(const PxoParam *params, int count) = 0;
    // step is the distance in bytes between output rows, so rows may be padded; channels is the
    // layout the caller wants in data.
    virtual bool ReadData(unsigned char *data, int step, int channels, const PxoParam *params, int count) = 0;
    // An override that holds decoder state must release it and then call this one, as the GIF
    // reader does.
    virtual void Close() { info_ = PxoImageInfo{}; }
    const PxoImageInfo &Info() const { return info_; }
    // Swaps the source and keeps info_, so a header and its pixels may come from two separate
    // streams, as in pxo_LoadFromDIB.
    void SetStream(PxoStreamBase *stream) { stream_ = stream; }

protected:
    PxoImageInfo info_{};
    PxoStreamBase *stream_;
};

class PxoFmtWriter {
public:
    explicit PxoFmtWriter(PxoStreamBase *stream) : stream_(stream) {}
    virtual ~PxoFmtWriter() = default;
    PxoFmtWriter(const PxoFmtWriter &) = delete;
    PxoFmtWriter &operator=(const PxoFmtWriter &) = delete;
    virtual bool WriteImage(const PxoImage *image, PxoStreamBase *extra, const PxoParam *params, int count) = 0;
    // An override of the four-argument form hides this overload, so derived writers bring it back
    // with a using-declaration.
    bool WriteImage(const PxoImage *image, int value1, int value2);

protected:
    PxoStreamBase *stream_;
};

class PxoFmtFilterFactory {
public:
    PxoFmtFilterFactory(const char *description, int sigLength, const unsigned char *signature)
        : description_(description), sigLength_(sigLength), signature_(signature) {}
    virtual ~PxoFmtFilterFactory() = default;
    virtual bool CheckSignature(const unsigned char *head) const;
    virtual bool CheckExtension(const char *name) const;
    virtual std::unique_ptr<PxoFmtReader> NewReader(PxoStreamBase *stream) = 0;
    virtual std::unique_ptr<PxoFmtWriter> NewWriter(PxoStreamBase *stream) = 0;
    int SignatureLength() const { return sigLength_; }
    const char *Description() const { return description_; }

private:
    // Both pointers are stored without copying, so the text and the signature bytes must live as
    // long as the factory.
    const char *description_;
    int sigLength_;
    const unsigned char *signature_;
};

class PxoImageFilters {
public:
    PxoImageFilters() = default;
    ~PxoImageFilters();
    // A copy would share the raw items_ array with its source.
    PxoImageFilters(const PxoImageFilters &) = delete;
    PxoImageFilters &operator=(const PxoImageFilters &) = delete;
    bool AddFactory(PxoFmtFilterFactory *factory);
    std::unique_ptr<PxoFmtReader> FindReader(PxoStreamBase *stream) const;
    std::unique_ptr<PxoFmtWriter> FindWriter(const char *name, PxoStreamBase *stream) const;
    PxoFmtFilterFactory *FindFactory(const char *name) const;

private:
    PxoFmtFilterFactory **items_ = nullptr;
    int count_ = 0;
    int capacity_ = 0;
};

const PxoImageFilters *PxoGetImageFilters();

// One factory of each format, in registry order.
PxoFmtFilterFactory *NewJpegFactory();
PxoFmtFilterFactory *NewBmpFactory();
PxoFmtFilterFactory *NewPngFactory();
PxoFmtFilterFactory *NewTiffFactory();
PxoFmtFilterFactory *NewGifFactory();
PxoFmtFilterFactory *NewPxMFactory();
PxoFmtFilterFactory *NewJbig2Factory();

// The extension test of a description text "...(*.a;*.b)".
bool MatchExtension(const char *description, const char *name);

// Header sizes that may be allocated: rows below 2^29 bytes, images below
// 2^31, and no image far larger than the data that is to fill it.
bool PlausibleSize(int64_t width, int64_t height, int64_t channels, long streamSize);

// The page number given to a paged reader; negative means the first page.
inline int PageParam(const PxoParam *params, int count);

// Little- and big-endian numbers.
inline uint32_t Le32(const unsigned char *p) { return p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24; }
inline uint16_t Le16(const unsigned char *p) { return uint16_t(p[0] | p[1] << 8); }
// Only the top byte needs the cast: a byte of 0x80 or more shifted left by 24 does not fit a
// signed int.
inline uint32_t Be32(const unsigned char *p) { return uint32_t(p[0]) << 24 | p[1] << 16 | p[2] << 8 | p[3]; }
inline uint16_t Be16(const unsigned char *p) { return uint16_t(p[0] << 8 | p[1]); }
inline void PutLe32(unsigned char *p, uint32_t v) {
    p[0] = (unsigned char)v, p[1] = (unsigned char)(v >> 8), p[2] = (unsigned char)(v >> 16), p[3] = (unsigned char)(v >> 24);
}
// Stores the low 16 bits; the upper half of v is dropped.
inline void PutLe16(unsigned char *p, uint32_t v) { p[0] = (unsigned char)v, p[1] = (unsigned char)(v >> 8); }

}  // namespace pxo

#include "pxo_utils.h"

inline int pxo::PageParam(const PxoParam *params, int count) { return FindParam(params, count, 10, -1); }
