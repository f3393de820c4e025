// Byte streams over files, memory blocks and caller callbacks.
#include "pxo_stream.h"

#include <sys/stat.h>

#include <climits>
#include <cstring>

namespace pxo {

// Implements stream operations over stdio files, fixed memory blocks and descriptor callbacks,
// plus exact-count byte helpers and a factory that picks the stream from the descriptor's kind.
// Read and Write return the number of bytes moved, so a short count is how an end or a failure
// shows. Memory streams keep their own position and files use the one in the FILE, while a
// callback stream asks its descriptor on each call. The byte helpers go through the Read and Write
// they inherit, so they work over whichever stream they wrap.
bool PxoFileStream::Open(const char *path, const char *mode) {
    // Closing comes before the argument check, so a refused or failed Open still leaves the stream
    // closed rather than on its earlier file.
    Close();
    if (!path || !mode) return false;
    file_ = std::fopen(path, mode);
    owns_ = file_ != nullptr;
    return file_ != nullptr;
}

size_t PxoFileStream::Read(void *buf, size_t n) { return file_ && buf ? std::fread(buf, 1, n, file_) : 0; }

size_t PxoFileStream::Write(const void *buf, size_t n) { return file_ && buf ? std::fwrite(buf, 1, n, file_) : 0; }

bool PxoFileStream::Seek(long offset, int whence) { return file_ && std::fseek(file_, offset, whence) == 0; }

long PxoFileStream::Size() {
    if (!file_) return -1;
    // fstat sees only what has reached the descriptor, so bytes still in the stdio buffer are
    // pushed out first; otherwise the size after a write could be short.
    std::fflush(file_);
    struct stat st {};
    if (fstat(fileno(file_), &st) != 0) return 0;
    return long(st.st_size);
}

long PxoFileStream::Tell() { return file_ ? std::ftell(file_) : 0; }

int PxoFileStream::Flush() { return file_ ? std::fflush(file_) : -1; }

int PxoFileStream::Close() {
    int r = 0;
    // A borrowed FILE is forgotten, not closed. Clearing the fields makes a second Close a no-op
    // returning 0, which the destructor needs after an explicit Close.
    if (file_ && owns_) r = std::fclose(file_);
    file_ = nullptr;
    owns_ = false;
    return r;
}

// feof turns true once a read has run into the end, while a memory stream reports the end as soon
// as its position reaches the length.
bool PxoFileStream::Eof() { return !file_ || std::feof(file_); }

size_t PxoMemStream::Read(void *buf, size_t n) {
    if (!buf_ || !buf || pos_ >= len_) return 0;
    // The check above keeps len_ - pos_ positive, so the cast cannot wrap. With length 10,
    // position 7 and n 5, three bytes are copied.
    const size_t k = n < size_t(len_ - pos_) ? n : size_t(len_ - pos_);
    std::memcpy(buf, buf_ + pos_, k);
    pos_ += long(k);
    return k;
}

size_t PxoMemStream::Write(const void *buf, size_t n) {
    if (!buf_ || !buf || pos_ >= len_) return 0;
    const size_t k = n < size_t(len_ - pos_) ? n : size_t(len_ - pos_);
    std::memcpy(buf_ + pos_, buf, k);
    pos_ += long(k);
    return k;
}

bool PxoMemStream::Seek(long offset, int whence) {
    if (!buf_) return false;
    long base;
    switch (whence) {
        case SEEK_SET: base = 0; break;
        case SEEK_CUR: base = pos_; break;
        case SEEK_END: base = len_; break;
        default: return false;
    }
    long p;
    // A sum beyond the range of long is pinned to its limit instead of wrapping to the wrong side.
    if (__builtin_add_overflow(base, offset, &p)) p = offset < 0 ? 0 : LONG_MAX;
    // A target before the start becomes 0: length 10 with SEEK_END and -12 lands at 0. A target
    // past the end is kept, and Read and Write then move nothing.
    pos_ = p < 0 ? 0 : p;
    return true;
}

bool PxoReadonlyMemStream::Open(const void *buf, long length) {
    // The base class holds a writable pointer, so const is cast away here; this class's Write
    // override returns 0 and leaves the block unchanged.
    buf_ = static_cast<unsigned char *>(const_cast<void *>(buf));
    len_ = buf ? length : 0;
    pos_ = 0;
    return buf != nullptr;
}

int PxoReadonlyMemStream::Close() {
    buf_ = nullptr;
    len_ = 0;
    pos_ = 0;
    return 0;
}

bool PxoCallbackStream::IsValid() const { return desc_ && desc_->kind == 3; }

// A failing callback (negative count) reads or writes nothing; a count above
// the request is cut to it.
size_t PxoCallbackStream::Read(void *buf, size_t n) {
    if (!IsValid() || !desc_->read) return 0;
    const long r = desc_->read(desc_, buf, n);
    return r <= 0 ? 0 : size_t(r) > n ? n : size_t(r);
}

size_t PxoCallbackStream::Write(const void *buf, size_t n) {
    if (!IsValid() || !desc_->write) return 0;
    const long r = desc_->write(desc_, buf, n);
    return r <= 0 ? 0 : size_t(r) > n ? n : size_t(r);
}

bool PxoCallbackStream::Seek(long offset, int whence) {
    return IsValid() && desc_->seek && desc_->seek(desc_, offset, whence) != 0;
}

long PxoCallbackStream::Size() { return IsValid() && desc_->size ? desc_->size(desc_) : -1; }

long PxoCallbackStream::Tell() { return IsValid() && desc_->tell ? desc_->tell(desc_) : -1; }

// A count of 0 succeeds without reading, even with a null buffer. A negative count fails with got
// set to 0.
bool PxoRLByteStream::GetBytes(void *buf, int n, int *got) {
    size_t k = 0;
    if (buf && n > 0) k = Read(buf, size_t(n));
    if (got) *got = int(k);
    return n >= 0 && k == size_t(n);
}

int PxoRLByteStream::GetByte() {
    unsigned char b = 0;
    return Read(&b, 1) == 1 ? b : 0;
}

bool PxoWLByteStream::PutBytes(const void *buf, int n) {
    if (!buf || n < 0) return false;
    return Write(buf, size_t(n)) == size_t(n);
}

std::unique_ptr<PxoStreamBase> CreateStreamFromDesc(const PxoStreamDesc *desc, const char *mode) {
    if (!desc) return nullptr;
    switch (desc->kind) {
        case 1: {
            auto s = std::make_unique<PxoFileStream>();
            // A failed open is not turned into null: the caller gets a stream whose IsValid is
            // false, so both the pointer and IsValid need checking.
            s->Open(static_cast<const char *>(desc->ptr), mode);
            return s;
        }
        case 2: return std::make_unique<PxoMemStream>(desc->ptr, desc->length < 0 ? 0 : desc->length);
        case 3: {
            // All five callbacks are needed; a descriptor missing one gives an invalid stream.
            const bool full = desc->read && desc->write && desc->seek && desc->tell && desc->size;
            return std::make_unique<PxoCallbackStream>(full ? desc : nullptr);
        }
        default: return nullptr;
    }
}

}  // namespace pxo
