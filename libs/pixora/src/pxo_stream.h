// Byte streams: one interface over files, memory blocks and caller callbacks.
#pragma once

#include <cstddef>
#include <cstdio>
#include <memory>

#include "pixora.h"

namespace pxo {

// Gives readers and writers one interface, so that code moving bytes need not know whether they
// come from a file, a memory block or callbacks. Concrete streams derive from it directly, and
// wrapper streams forward to another stream through a borrowed pointer, adding exact-count helpers
// on top. A file stream may own its handle; buffers, descriptors and inner streams stay the
// caller's and must outlive the object using them. Validity is a state to query, since
// construction reports no failure.
class PxoStreamBase {
public:
    virtual ~PxoStreamBase() = default;
    virtual bool IsValid() const = 0;
    virtual size_t Read(void *buf, size_t n) = 0;
    virtual size_t Write(const void *buf, size_t n) = 0;
    virtual bool Seek(long offset, int whence) = 0;
    virtual long Size() = 0;
    virtual long Tell() = 0;
    virtual int Flush() = 0;
    virtual int Close() = 0;
    virtual bool Eof() = 0;
};

class PxoFileStream : public PxoStreamBase {
public:
    PxoFileStream() = default;
    // Takes an already open handle; owns decides whether Close, and so the destructor, calls
    // fclose on it.
    PxoFileStream(FILE *file, bool owns) : file_(file), owns_(owns) {}
    ~PxoFileStream() override { Close(); }
    // Two copies owning one FILE would both close it, so copying is disabled.
    PxoFileStream(const PxoFileStream &) = delete;
    PxoFileStream &operator=(const PxoFileStream &) = delete;
    bool Open(const char *path, const char *mode);
    bool IsValid() const override { return file_ != nullptr; }
    size_t Read(void *buf, size_t n) override;
    size_t Write(const void *buf, size_t n) override;
    bool Seek(long offset, int whence) override;
    long Size() override;
    long Tell() override;
    int Flush() override;
    int Close() override;
    bool Eof() override;

private:
    FILE *file_ = nullptr;
    bool owns_ = false;
};

// Read-write view of a caller buffer of fixed length; never frees it.
class PxoMemStream : public PxoStreamBase {
public:
    // A null buffer forces the length to 0, so Eof is true at once whatever length was passed.
    PxoMemStream(void *buf, long length) : buf_(static_cast<unsigned char *>(buf)), len_(buf ? length : 0) {}
    bool IsValid() const override { return buf_ != nullptr; }
    size_t Read(void *buf, size_t n) override;
    size_t Write(const void *buf, size_t n) override;
    bool Seek(long offset, int whence) override;
    // This is the fixed length of the block, not the amount written: after 10 bytes go into a
    // 100-byte block, Size is 100 and Tell is 10.
    long Size() override { return IsValid() ? len_ : -1; }
    long Tell() override { return pos_; }
    int Flush() override { return IsValid() ? 0 : -1; }
    // Keeps the buffer and position, so the stream stays usable afterwards; the read-only subclass
    // detaches its block instead.
    int Close() override { return 0; }
    bool Eof() override { return pos_ >= len_; }

protected:
    // Lets the read-only subclass start empty and attach its block later through Open.
    PxoMemStream() = default;
    unsigned char *buf_ = nullptr;
    long len_ = 0;
    // Never negative, but may lie beyond len_ after a Seek; Read and Write test for that before
    // subtracting.
    long pos_ = 0;
};

// Reuses the reading and seeking of the memory stream but refuses writes. Open may be called again
// to move to another block, which also rewinds to 0.
class PxoReadonlyMemStream : public PxoMemStream {
public:
    PxoReadonlyMemStream() = default;
    PxoReadonlyMemStream(const void *buf, long length) { Open(buf, length); }
    bool Open(const void *buf, long length);
    size_t Write(const void *, size_t) override { return 0; }
    int Close() override;
};

// Calls the descriptor's callbacks; valid for a kind-3 descriptor.
class PxoCallbackStream : public PxoStreamBase {
public:
    explicit PxoCallbackStream(const PxoStreamDesc *desc) : desc_(desc) {}
    bool IsValid() const override;
    size_t Read(void *buf, size_t n) override;
    size_t Write(const void *buf, size_t n) override;
    bool Seek(long offset, int whence) override;
    long Size() override;
    long Tell() override;
    int Flush() override { return IsValid() ? 0 : -1; }
    int Close() override { return 0; }
    // A valid stream never reports its end here; the end shows as a Read that returns 0.
    bool Eof() override { return !IsValid(); }

private:
    // Followed on each call, so the descriptor must stay alive and in place as long as the stream.
    const PxoStreamDesc *desc_;
};

// Forwards every operation to a borrowed inner stream.
class PxoWrapperStream : public PxoStreamBase {
public:
    explicit PxoWrapperStream(PxoStreamBase *inner) : inner_(inner) {}
    bool IsValid() const override { return inner_ && inner_->IsValid(); }
    size_t Read(void *buf, size_t n) override { return inner_ ? inner_->Read(buf, n) : 0; }
    size_t Write(const void *buf, size_t n) override { return inner_ ? inner_->Write(buf, n) : 0; }
    bool Seek(long offset, int whence) override { return inner_ && inner_->Seek(offset, whence); }
    long Size() override { return inner_ ? inner_->Size() : -1; }
    long Tell() override { return inner_ ? inner_->Tell() : -1; }
    int Flush() override { return inner_ ? inner_->Flush() : -1; }
    int Close() override { return inner_ ? inner_->Close() : 0; }
    bool Eof() override { return !inner_ || inner_->Eof(); }

protected:
    // May be null, in which case operations return their failure values and Close returns 0.
    // Destroying the wrapper leaves the inner stream open, but calling Close on the wrapper closes
    // it for its other users too.
    PxoStreamBase *inner_;
};

// Reading helpers that share the inner stream's position, so they can be mixed with direct reads
// on that stream.
class PxoRLByteStream : public PxoWrapperStream {
public:
    using PxoWrapperStream::PxoWrapperStream;
    // True when all n bytes were read; got (when given) receives the count.
    bool GetBytes(void *buf, int n, int *got);
    // The next byte, 0 when none is left.
    int GetByte();
};

// Writing counterpart; a short write is reported as failure, though the bytes already accepted
// stay written.
class PxoWLByteStream : public PxoWrapperStream {
public:
    using PxoWrapperStream::PxoWrapperStream;
    // True when all n bytes were written.
    bool PutBytes(const void *buf, int n);
};

// Kind 1 file (mode "rb" or "wb"), 2 memory block, 3 callbacks; null otherwise.
std::unique_ptr<PxoStreamBase> CreateStreamFromDesc(const PxoStreamDesc *desc, const char *mode);

}  // namespace pxo
