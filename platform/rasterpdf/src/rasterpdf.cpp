// Crasterpdf: writes a PDF 1.4 file whose pages are JPEG images.
//   setFileList      checks every listed file's JPEG header and keeps the list
//   newMultiplePage  writes catalog, page tree, one page + content + image per
//                    file, the cross-reference table and trailer, into a
//                    temporary file that takes the final name only when complete
// Mode 0 copies each JPEG stream unchanged (DCTDecode); mode 4 re-encodes it
// at the set quality and keeps the smaller of the two.
#include "rasterpdf/rasterpdf.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

// libjpeg needs FILE declared first.
#include <jpeglib.h>
#include <jerror.h>

#include "rasterpdf/jpeg_header.h"
#include "security.h"

#include <openssl/rand.h>

namespace {

// Gathers settings, the page list and optional words in Impl, then writes the document front to
// back in one pass. setFileList must succeed before setPageText or newMultiplePage, since it sizes
// the text table and clears earlier words. Object numbers are fixed before the first byte is
// written, so objects can refer to later ones, and Out's running offset fills the cross-reference
// table. Image bytes reach Out as a plain file copy, from the re-encoder's buffer, or as the
// encrypted result left in a shared buffer.
constexpr double kDefaultDpi = 72.0;
constexpr int kDefaultQuality = 85;

struct Page {
  std::string path;
};

// Numbers in PDF syntax: fixed point, locale-independent, no trailing zeros.
std::string Num(double v) {
  char buf[64];
  // Four decimals, then trimmed: 595.2 is printed as 595.2000 and ends up as 595.2, while 612
  // loses its point as well.
  auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, 4);
  std::string s(buf, r.ptr);
  if (s.find('.') != std::string::npos) {
    while (!s.empty() && s.back() == '0') s.pop_back();
    if (!s.empty() && s.back() == '.') s.pop_back();
  }
  // A tiny negative such as -0.00001 rounds to -0.0000 and is trimmed to -0.
  if (s == "-0") s = "0";
  return s;
}

// Buffered writer on a file descriptor that knows its byte offset.
class Out {
 public:
  // The descriptor is only borrowed: Out neither closes it nor flushes on destruction, so the
  // owner must call Flush before close.
  explicit Out(int fd) : fd_(fd) { buf_.reserve(kBuf); }
  uint64_t Offset() const { return off_; }
  bool Ok() const { return ok_; }
  void Put(std::string_view s) {
    // Flushing before a string that does not fit keeps the bytes in order, also when a string
    // larger than the buffer is then written directly.
    if (buf_.size() + s.size() > kBuf) Flush();
    if (s.size() > kBuf) {
      WriteAll(s.data(), s.size());
    } else {
      buf_.append(s);
    }
    // Counts bytes accepted, not bytes written, so offsets include what is still buffered and mean
    // something only while Ok() holds.
    off_ += s.size();
  }
  void Flush() {
    if (!buf_.empty()) WriteAll(buf_.data(), buf_.size());
    buf_.clear();
  }
  // Copies exactly len bytes of src (from its offset 0) into the output.
  void CopyFrom(int src, uint64_t len) {
    // The copy below bypasses the buffer, so pending bytes must reach the file first.
    Flush();
    // Both copy methods read at this explicit offset, so it does not matter where header parsing
    // left the source's file position.
    off_t in = 0;
    uint64_t left = len;
    bool fallback = false;
    while (ok_ && left > 0 && !fallback) {
      ssize_t n = copy_file_range(src, &in, fd_, nullptr, left, 0);
      if (n > 0) {
        left -= uint64_t(n);
      } else if (n == 0) {
        ok_ = false;  // the file got shorter than its header said
      } else if (errno == EINTR) {
        continue;
      } else if (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP || errno == EBADF) {
        // The kernel cannot copy between these two files, for example across file systems on some
        // kernels; the plain loop below takes over.
        fallback = true;
      } else {
        ok_ = false;
      }
    }
    // Resumes with the same in and left, so bytes already copied by the kernel are not repeated.
    if (fallback) {
      std::vector<char> b(1 << 20);
      while (ok_ && left > 0) {
        ssize_t n = pread(src, b.data(), size_t(std::min<uint64_t>(left, b.size())), in);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
          ok_ = false;
          break;
        }
        WriteAll(b.data(), size_t(n));
        in += n;
        left -= uint64_t(n);
      }
    }
    off_ += len;
  }

 private:
  static constexpr size_t kBuf = 1 << 16;
  void WriteAll(const char* p, size_t n) {
    // write may accept only part of the data, hence the loop. Once ok_ is false it stays false and
    // later calls write nothing.
    while (ok_ && n > 0) {
      ssize_t w = write(fd_, p, n);
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) {
        ok_ = false;
        return;
      }
      p += w;
      n -= size_t(w);
    }
  }
  int fd_;
  std::string buf_;
  uint64_t off_ = 0;
  bool ok_ = true;
};

// ---- mode 4: JPEG re-encoding through libjpeg ----

struct JpegErr {
  // Must stay the first member: libjpeg hands back a pointer to mgr, and JpegErrExit casts it to
  // JpegErr.
  jpeg_error_mgr mgr;
  std::jmp_buf jb;
};
// An error_exit handler must not return to libjpeg, and the default one ends the process; this one
// jumps back to the setjmp in Reencode.
void JpegErrExit(j_common_ptr c) { std::longjmp(reinterpret_cast<JpegErr*>(c->err)->jb, 1); }
void JpegQuiet(j_common_ptr, int) {}

// Destination that grows a malloc'd buffer which stays owned by the caller
// even when libjpeg leaves through the error exit.
struct MemDest {
  // Must stay first, because the callbacks cast libjpeg's destination pointer back to MemDest.
  jpeg_destination_mgr pub;
  unsigned char* buf;
  size_t cap;
};
// Runs inside jpeg_start_compress, so buf and cap must already describe an allocated block.
void MemInit(j_compress_ptr c) {
  auto* d = reinterpret_cast<MemDest*>(c->dest);
  d->pub.next_output_byte = d->buf;
  d->pub.free_in_buffer = d->cap;
}
// Called when the buffer is full, so all cap bytes are data. A 65536-byte buffer grows to 131072,
// and output goes on at byte 65536 with 65536 bytes free.
boolean MemEmpty(j_compress_ptr c) {
  auto* d = reinterpret_cast<MemDest*>(c->dest);
  size_t ncap = d->cap * 2;
  auto* nb = static_cast<unsigned char*>(std::realloc(d->buf, ncap));
  // A failed realloc leaves the old block in d->buf, so the caller can still free it after the
  // jump.
  if (!nb) ERREXIT(c, JERR_OUT_OF_MEMORY);
  d->buf = nb;
  d->pub.next_output_byte = nb + d->cap;
  d->pub.free_in_buffer = ncap - d->cap;
  d->cap = ncap;
  return TRUE;
}
// Nothing to flush: the data is already in buf, and Reencode works out its length from the free
// space left.
void MemTerm(j_compress_ptr) {}

// Decodes src and encodes it again at quality; dest->buf holds the result
// (dest->cap - free_in_buffer bytes). No C++ object lives across the jumps.
bool Reencode(const unsigned char* src, size_t n, int quality, int dpiX, int dpiY, MemDest* dest, size_t* outLen) {
  jpeg_decompress_struct d;
  jpeg_compress_struct c;
  JpegErr err;
  // Zeroed so that the destroy calls in the error path are harmless even if the jump comes before
  // an object was created.
  std::memset(&d, 0, sizeof d);
  std::memset(&c, 0, sizeof c);
  d.err = jpeg_std_error(&err.mgr);
  // Both objects share one error manager, so the single setjmp covers decoding and encoding.
  c.err = &err.mgr;
  err.mgr.error_exit = JpegErrExit;
  err.mgr.emit_message = JpegQuiet;
  if (setjmp(err.jb)) {
    jpeg_destroy_decompress(&d);
    jpeg_destroy_compress(&c);
    return false;
  }
  jpeg_create_decompress(&d);
  jpeg_create_compress(&c);
  jpeg_mem_src(&d, src, (unsigned long)n);
  jpeg_read_header(&d, TRUE);
  if (d.num_components != 1 && d.num_components != 3) {
    jpeg_destroy_decompress(&d);
    jpeg_destroy_compress(&c);
    return false;
  }
  // Asks the decoder for plain gray or RGB rows, which the encoder then takes as its input format.
  d.out_color_space = d.num_components == 1 ? JCS_GRAYSCALE : JCS_RGB;
  jpeg_start_decompress(&d);
  dest->pub.init_destination = MemInit;
  dest->pub.empty_output_buffer = MemEmpty;
  dest->pub.term_destination = MemTerm;
  c.dest = &dest->pub;
  c.image_width = d.output_width;
  c.image_height = d.output_height;
  c.input_components = d.output_components;
  c.in_color_space = d.out_color_space;
  // Needs the input colour space set beforehand, and resets quality and density, so those are
  // assigned after it.
  jpeg_set_defaults(&c);
  jpeg_set_quality(&c, quality, TRUE);
  c.write_JFIF_header = TRUE;
  c.density_unit = 1;
  // JFIF stores density in 16 bits, hence the cap.
  c.X_density = (UINT16)std::min(dpiX, 65535);
  c.Y_density = (UINT16)std::min(dpiY, 65535);
  jpeg_start_compress(&c, TRUE);
  // The row comes from the decoder's own pool, so destroying the decoder releases it on the error
  // path too.
  JSAMPARRAY row = (*d.mem->alloc_sarray)((j_common_ptr)&d, JPOOL_IMAGE, d.output_width * d.output_components, 1);
  while (d.output_scanline < d.output_height) {
    jpeg_read_scanlines(&d, row, 1);
    jpeg_write_scanlines(&c, row, 1);
  }
  // Finishing writes the last coded bits and the end marker, so the length can be taken only
  // afterwards.
  jpeg_finish_compress(&c);
  jpeg_finish_decompress(&d);
  *outLen = dest->cap - dest->pub.free_in_buffer;
  jpeg_destroy_decompress(&d);
  jpeg_destroy_compress(&c);
  return true;
}

// Reads from offset 0 whatever the descriptor's position, so it can be called again on the same
// file. Returns false if the file ends before len bytes.
bool ReadWhole(int fd, uint64_t len, std::vector<unsigned char>& data) {
  data.resize(size_t(len));
  size_t got = 0;
  while (got < data.size()) {
    ssize_t n = pread(fd, data.data() + got, data.size() - got, off_t(got));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    got += size_t(n);
  }
  return true;
}

// A name beside the target that no other writer uses; the final rename
// replaces the target only once the document is complete.
struct Word {
  std::string text;  // WinAnsi bytes
  int left, top, right, bottom;
};

// UTF-8 to the standard Latin text encoding; other characters become '?'.
std::string WinAnsi(const char* utf8) {
  std::string out;
  const unsigned char* p = reinterpret_cast<const unsigned char*>(utf8);
  while (*p) {
    uint32_t c = *p;
    int n = c < 0x80 ? 1 : (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 1;
    // Keeps the payload bits of the lead byte: the mask is 0x1F for two bytes, 0x0F for three and
    // 0x07 for four. C3 A9 gives 3, then 3 * 64 + 0x29 = 0xE9.
    if (n > 1) c &= 0x3F >> (n - 1);
    for (int k = 1; k < n; ++k) {
      // A broken sequence becomes one '?' and decoding resumes at the byte that broke it, so C3 41
      // yields "?A". The terminating zero also fails this test, which keeps a cut-off sequence
      // from reading past the string.
      if ((p[k] & 0xC0) != 0x80) {
        n = k;
        c = '?';
        break;
      }
      c = (c << 6) | (p[k] & 0x3F);
    }
    p += n;
    // Codes 0x80 to 0x9F are replaced because WinAnsi assigns other characters there than Unicode
    // does.
    out += c < 0x80 || (c >= 0xA0 && c <= 0xFF) ? char(c) : '?';
  }
  return out;
}

std::string PdfString(const std::string& s) {
  std::string o = "(";
  for (char c : s) {
    // Unescaped, these characters could end the literal early or change the bytes after them.
    if (c == '(' || c == ')' || c == '\\') o += '\\';
    o += c;
  }
  return o + ")";
}

// Used for bytes of any value, such as the file identifier and encrypted strings: E2 0F becomes
// <E20F>.
std::string HexString(const std::vector<unsigned char>& b) {
  static const char* d = "0123456789ABCDEF";
  std::string s = "<";
  for (unsigned char c : b) s += {d[c >> 4], d[c & 15]};
  return s + ">";
}

// The page's words placed over the image: each word stretched to its box.
std::string TextLayer(const std::vector<Word>& words, bool visible, double mx, double my, double imageH, double sx,
                      double sy) {
  std::string c;
  for (const Word& w : words) {
    // An empty word would make the scale below divide by zero.
    if (w.text.empty()) continue;
    const double size = std::max(1.0, (w.bottom - w.top + 1) * sy), width = (w.right - w.left + 1) * sx;
    // Assumes glyphs average half the font size in width. Ten letters at size 20 are taken as 100
    // points wide, so a 150-point box gives a scale of 150 percent.
    const double scale = 100.0 * width / (size * 0.5 * double(w.text.size()));
    // Tr 3 draws nothing but stays selectable, Tr 0 fills. PDF measures y from the bottom, so the
    // box edge is flipped and the baseline raised by a fifth of the size: image height 1000,
    // bottom 99, one point per pixel and size 20 give 900 + 4 = 904, plus the margin.
    c += std::string("BT ") + (visible ? "0" : "3") + " Tr /F1 " + Num(size) + " Tf " + Num(scale) + " Tz " +
         Num(mx + w.left * sx) + " " + Num(my + (imageH - (w.bottom + 1)) * sy + 0.2 * size) + " Td " +
         PdfString(w.text) + " Tj ET\n";
  }
  return c;
}

int OpenTemp(const std::string& target, std::string& tmp) {
  static std::atomic<unsigned> seq{0};
  for (int attempt = 0; attempt < 100; ++attempt) {
    tmp = target + ".part" + std::to_string(getpid()) + "_" + std::to_string(seq++);
    // O_EXCL refuses an existing name, and the next attempt takes a new number. The process id and
    // the shared counter keep processes and threads apart, and staying in the target's directory
    // lets rename work within one file system.
    int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  return -1;
}

}  // namespace

struct Crasterpdf::Impl {
  int mode = 0;
  bool original = false;
  double marginX = 0, marginY = 0;
  int quality = kDefaultQuality;
  std::string font = "Helvetica";
  int fontSize = 12;
  long text = 0;
  std::vector<Page> pages;
  // True only after every file of the latest list has passed its check.
  bool listed = false;
  // Runs parallel to pages: texts[i] holds the words of pages[i].
  std::vector<std::vector<Word>> texts;
  int textMode = 0;
  bool secure = false;
  int method = 0, keyBytes = 16;
  std::string ownerPw, userPw;
  unsigned permissions = 0;
  // explicit_bzero is used because a compiler may drop a plain memset on memory that is about to
  // be freed.
  ~Impl() {
    if (!ownerPw.empty()) explicit_bzero(&ownerPw[0], ownerPw.size());
    if (!userPw.empty()) explicit_bzero(&userPw[0], userPw.size());
  }

  bool Write(const std::string& out, signed char* progress, RasterPdfCallback cb, unsigned user);
};

Crasterpdf::Crasterpdf() : impl_(new Impl) {}
Crasterpdf::~Crasterpdf() { delete impl_; }

void Crasterpdf::setCompress(int mode) { impl_->mode = mode == 4 ? 4 : 0; }
void Crasterpdf::originalSize() { impl_->original = true; }
void Crasterpdf::setPageMargin(double x, double y) {
  // A NaN fails both comparisons and becomes 0, like negative values and those from 10000 up.
  impl_->marginX = x >= 0 && x < 1e4 ? x : 0;
  impl_->marginY = y >= 0 && y < 1e4 ? y : 0;
}
void Crasterpdf::setCmQuality(int quality) { impl_->quality = quality >= 1 && quality <= 100 ? quality : kDefaultQuality; }
void Crasterpdf::setFont(char* name, int size) {
  if (name) impl_->font = name;
  impl_->fontSize = size;
}
void Crasterpdf::textOnPage(long what) { impl_->text = what; }

void Crasterpdf::setPageText(int page, const RasterPdfWord* words, int count) {
  try {
    // Without an accepted list pages is empty, so every page number is rejected here.
    if (page < 0 || size_t(page) >= impl_->pages.size() || (!words && count > 0)) return;
    impl_->texts.resize(impl_->pages.size());
    auto& t = impl_->texts[size_t(page)];
    // A new call replaces the page's words rather than adding to them. The text is converted into
    // own strings, so the caller's may go away afterwards.
    t.clear();
    for (int i = 0; i < count; ++i)
      if (words[i].text) t.push_back({WinAnsi(words[i].text), words[i].left, words[i].top, words[i].right, words[i].bottom});
  } catch (...) {
  }
}

void Crasterpdf::setTextMode(int mode) { impl_->textMode = mode >= 0 && mode <= 3 ? mode : 0; }

int Crasterpdf::setSecurity(int method, int keyBytes, const char* ownerPassword, const char* userPassword,
                            unsigned permissions) {
  // The key length is checked for RC4 only; for the AES methods it is stored as given.
  if (method < 0 || method > 2 || (method == 0 && (keyBytes < 5 || keyBytes > 16))) return 0;
  try {
    impl_->secure = true;
    impl_->method = method;
    impl_->keyBytes = keyBytes;
    impl_->ownerPw = ownerPassword ? ownerPassword : "";
    impl_->userPw = userPassword ? userPassword : "";
    impl_->permissions = permissions;
    return 1;
  } catch (...) {
    return 0;
  }
}

int Crasterpdf::setFileList(char* list, int count, signed char* progress, RasterPdfCallback cb, unsigned int user) {
  try {
    // The old list goes first, so a rejected new list leaves nothing to write.
    impl_->pages.clear();
    impl_->listed = false;
    if (!list || count <= 0) return 0;
    std::vector<Page> pages;
    std::string_view s(list);
    size_t start = 0;
    for (;;) {
      // Names are separated by '*': "a.jpg*b.jpg" gives two. A trailing star adds an empty name,
      // which then fails the count check or the path check.
      size_t star = s.find('*', start);
      pages.push_back({std::string(s.substr(start, star == std::string_view::npos ? s.npos : star - start))});
      if (star == std::string_view::npos) break;
      start = star + 1;
    }
    if (pages.size() != size_t(count)) return 0;
    for (size_t i = 0; i < pages.size(); ++i) {
      rasterpdf::JpegHeader h;
      bool ok = !pages[i].path.empty() && rasterpdf::ReadJpegHeaderFile(pages[i].path.c_str(), h) && h.PdfEmbeddable();
      // The callback hears of a bad file before the run ends, and may itself stop the run by
      // returning 0.
      if (cb && !cb(unsigned(i + 1), unsigned(count), ok ? 0 : -1, user)) return 0;
      if (!ok) return 0;
    }
    if (progress) *progress = 0;
    // Replaced only after all files have passed; words set for an earlier list are dropped with
    // the next line.
    impl_->pages = std::move(pages);
    impl_->texts.assign(impl_->pages.size(), {});
    impl_->listed = true;
    return 1;
  } catch (...) {
    return 0;
  }
}

int Crasterpdf::newMultiplePage(char* outPath, int count, signed char* progress, RasterPdfCallback cb, unsigned int user) {
  try {
    if (!outPath || !*outPath || !impl_->listed || count <= 0 || size_t(count) != impl_->pages.size()) return 0;
    return impl_->Write(outPath, progress, cb, user) ? 1 : 0;
  } catch (...) {
    return 0;
  }
}

bool Crasterpdf::Impl::Write(const std::string& outPath, signed char* progress, RasterPdfCallback cb, unsigned user) {
  std::string tmp;
  int fd = OpenTemp(outPath, tmp);
  if (fd < 0) return false;
  Out out(fd);
  const size_t n = pages.size();
  // Objects: 1 catalog, 2 page tree, then page / content / image per page, then
  // info, the text layer's font and the encryption dictionary when used.
  const size_t infoObj = 3 + 3 * n;
  bool anyText = false;
  for (const auto& t : texts) anyText |= !t.empty();
  const bool textLayer = anyText && textMode != 0;
  // 0 marks an absent object. For two pages with text and security, the pages are 3 and 6, info is
  // 9, the font 10 and the encryption dictionary 11.
  const size_t fontObj = textLayer ? infoObj + 1 : 0;
  const size_t encryptObj = secure ? infoObj + (textLayer ? 2 : 1) : 0;
  const size_t lastObj = std::max({infoObj, fontObj, encryptObj});
  std::vector<uint64_t> offsets(lastObj + 1, 0);
  rasterpdf::Security sec;
  std::vector<unsigned char> fileId(16);
  // The identifier feeds the key setup and is printed again in the trailer, so both must use the
  // same bytes.
  if (secure && (RAND_bytes(fileId.data(), 16) != 1 ||
                 !sec.Init(method, keyBytes, ownerPw, userPw, permissions, std::string(fileId.begin(), fileId.end())))) {
    close(fd);
    unlink(tmp.c_str());
    return false;
  }
  std::vector<unsigned char> sealed;
  // Leaves its result in sealed, which the next call overwrites, so each result must be used
  // before sealing again. Without security it returns true and does not touch sealed.
  auto seal = [&](size_t obj, const std::string& plain) {
    if (!secure) return true;
    return sec.Encrypt(uint32_t(obj), reinterpret_cast<const unsigned char*>(plain.data()), plain.size(), sealed);
  };
  // Must be called right before an object's first byte, since the cross-reference entry is the
  // offset at this moment.
  auto begin = [&](size_t obj) {
    offsets[obj] = out.Offset();
    out.Put(std::to_string(obj));
    out.Put(" 0 obj\n");
  };
  // The second line's bytes above 0x7F tell transfer tools that the file is binary. The version
  // rises with the encryption method.
  out.Put(!secure ? "%PDF-1.4\n%\xE2\xE3\xCF\xD3\n" : method == 2 ? "%PDF-1.7\n%\xE2\xE3\xCF\xD3\n" : "%PDF-1.6\n%\xE2\xE3\xCF\xD3\n");
  begin(1);
  out.Put(secure && method == 2
              ? "<< /Type /Catalog /Pages 2 0 R /Extensions << /ADBE << /BaseVersion /1.7 /ExtensionLevel 8 >> >> >>\nendobj\n"
              : "<< /Type /Catalog /Pages 2 0 R >>\nendobj\n");
  begin(2);
  out.Put("<< /Type /Pages /Count " + std::to_string(n) + " /Kids [");
  for (size_t i = 0; i < n; ++i) {
    if (i) out.Put(" ");
    out.Put(std::to_string(3 + 3 * i) + " 0 R");
  }
  out.Put("] >>\nendobj\n");

  bool ok = out.Ok();
  std::vector<unsigned char> data;
  for (size_t i = 0; ok && i < n; ++i) {
    int src = open(pages[i].path.c_str(), O_RDONLY | O_CLOEXEC);
    // Once fdopen succeeds, the stream owns src and fclose closes both; only when it fails must
    // src be closed by hand.
    std::FILE* f = src >= 0 ? fdopen(src, "rb") : nullptr;
    if (!f) {
      if (src >= 0) close(src);
      ok = false;
      break;
    }
    struct stat st;
    rasterpdf::JpegHeader h;
    // Checked again because a file may have changed since setFileList. Only a regular file has a
    // size that can serve as the stream length.
    ok = fstat(src, &st) == 0 && S_ISREG(st.st_mode) && rasterpdf::ReadJpegHeader(f, h) && h.PdfEmbeddable();
    uint64_t len = ok ? uint64_t(st.st_size) : 0;
    double dpiX = h.dpiX > 0 ? h.dpiX : kDefaultDpi, dpiY = h.dpiY > 0 ? h.dpiY : kDefaultDpi;

    // Mode 4: re-encode; keep it only when it is the smaller stream.
    MemDest dest{};
    size_t reLen = 0;
    bool re = false;
    if (ok && mode == 4 && h.components != 4) {
      dest.cap = 1 << 16;
      dest.buf = static_cast<unsigned char*>(std::malloc(dest.cap));
      // The smaller-than-source test comes last, so reLen is compared only after a successful
      // encode.
      re = dest.buf && ReadWhole(src, len, data) &&
           Reencode(data.data(), data.size(), quality, int(dpiX + 0.5), int(dpiY + 0.5), &dest, &reLen) && reLen < len;
    }

    // Pixels to points: 2480 pixels at 300 dpi are 595.2 points.
    const double w = h.width * 72.0 / dpiX, hh = h.height * 72.0 / dpiY;
    const double mx = original ? 0 : marginX, my = original ? 0 : marginY;
    const size_t pageObj = 3 + 3 * i, contentObj = pageObj + 1, imageObj = pageObj + 2;
    const bool pageText = textLayer && i < texts.size() && !texts[i].empty();
    // Even in text-only mode, a page without words still shows its image.
    const bool image = !pageText || textMode != 2;
    if (ok) {
      begin(pageObj);
      out.Put("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 " + Num(w + 2 * mx) + " " + Num(hh + 2 * my) +
              "] /Resources << /ProcSet [/PDF /ImageB /ImageC" + (pageText ? " /Text" : "") + "]" +
              (image ? " /XObject << /Im0 " + std::to_string(imageObj) + " 0 R >>" : "") +
              (pageText ? " /Font << /F1 " + std::to_string(fontObj) + " 0 R >>" : "") + " >> /Contents " +
              std::to_string(contentObj) + " 0 R >>\nendobj\n");
      std::string content;
      // Invisible text goes under the image; visible text over it.
      if (pageText && textMode == 1) content += TextLayer(texts[i], false, mx, my, h.height, 72.0 / dpiX, 72.0 / dpiY);
      // An image fills a unit square, so the matrix stretches it to w by hh and moves it in by the
      // margins.
      if (image) content += "q " + Num(w) + " 0 0 " + Num(hh) + " " + Num(mx) + " " + Num(my) + " cm /Im0 Do Q\n";
      if (pageText && textMode >= 2) content += TextLayer(texts[i], true, mx, my, h.height, 72.0 / dpiX, 72.0 / dpiY);
      // Without text the image is always drawn, so content is not empty and ends in the newline
      // removed here.
      if (!pageText) content.pop_back();  // the image alone, as without a text layer
      begin(contentObj);
      // Encrypted before the dictionary is written, because /Length must count the encrypted
      // bytes, which may be more than the plain ones.
      if (secure) {
        ok = seal(contentObj, content);
        content.assign(sealed.begin(), sealed.end());
      }
      out.Put("<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "\nendstream\nendobj\n");
      const char* cs = h.components == 1 ? "/DeviceGray" : h.components == 3 ? "/DeviceRGB" : "/DeviceCMYK";
      if (ok && secure) {
        // the image's bytes are sealed whole, so they are read first
        std::string plain;
        if (re) {
          plain.assign(reinterpret_cast<const char*>(dest.buf), reLen);
        } else if (ReadWhole(src, len, data)) {
          plain.assign(reinterpret_cast<const char*>(data.data()), data.size());
        } else {
          ok = false;
        }
        ok = ok && seal(imageObj, plain);
      }
      uint64_t streamLen = secure ? sealed.size() : re ? reLen : len;
      begin(imageObj);
      out.Put("<< /Type /XObject /Subtype /Image /Width " + std::to_string(h.width) + " /Height " +
              std::to_string(h.height) + " /ColorSpace " + cs + " /BitsPerComponent 8 /Filter /DCTDecode");
      // Adobe CMYK JPEGs store inverted samples.
      if (h.components == 4 && h.adobe) out.Put(" /Decode [1 0 1 0 1 0 1 0]");
      out.Put(" /Length " + std::to_string(streamLen) + " >>\nstream\n");
      if (secure) {
        out.Put(std::string_view(reinterpret_cast<const char*>(sealed.data()), sealed.size()));
      } else if (re) {
        out.Put(std::string_view(reinterpret_cast<const char*>(dest.buf), reLen));
      } else {
        out.CopyFrom(src, len);
      }
      out.Put("\nendstream\nendobj\n");
      ok = out.Ok();
    }
    // buf is still null when no re-encoding was tried, which free accepts.
    std::free(dest.buf);
    std::fclose(f);
    if (progress) *progress = static_cast<signed char>((i + 1) * 100 / n);
    // Returning 0 clears ok, which ends the loop, skips the trailer and removes the temporary
    // file.
    if (cb && !cb(unsigned(i + 1), unsigned(n), ok ? 0 : -1, user)) ok = false;
  }
  if (ok) {
    begin(infoObj);
    if (secure) {
      ok = seal(infoObj, "rasterpdf");
      out.Put("<< /Producer " + HexString(sealed) + " >>\nendobj\n");
    } else {
      out.Put("<< /Producer (rasterpdf) >>\nendobj\n");
    }
    if (fontObj) {
      begin(fontObj);
      out.Put("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>\nendobj\n");
    }
    if (encryptObj) {
      begin(encryptObj);
      // Written without seal: a reader needs this dictionary in the clear to derive the key.
      out.Put(sec.Dictionary() + "\nendobj\n");
    }
    uint64_t xref = out.Offset();
    // Entry 0 is the head of the free list and always has generation 65535.
    out.Put("xref\n0 " + std::to_string(lastObj + 1) + "\n0000000000 65535 f \n");
    char line[32];
    for (size_t obj = 1; obj <= lastObj; ++obj) {
      // Each entry must be exactly 20 bytes, 10 + 1 + 5 + 1 + 1 and two line-end bytes, because
      // readers locate entry k by multiplication.
      std::snprintf(line, sizeof line, "%010llu 00000 n \n", (unsigned long long)offsets[obj]);
      out.Put(line);
    }
    std::string extra;
    if (secure) {
      // The identifier's two halves, original and current revision, are equal in a newly written
      // file.
      std::string id = HexString(fileId);
      extra = " /Encrypt " + std::to_string(encryptObj) + " 0 R /ID [" + id + " " + id + "]";
    }
    out.Put("trailer\n<< /Size " + std::to_string(lastObj + 1) + " /Root 1 0 R /Info " + std::to_string(infoObj) +
            " 0 R" + extra + " >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n");
    // The tail may still be buffered, so a write error can show up only after this.
    out.Flush();
    // Offsets have ten digits in the table, and xref lies beyond every object, so this one test
    // covers them all.
    ok = out.Ok() && xref < 10000000000ULL;
  }
  // close stands first so that it runs even after a failure, and its own error counts too.
  ok = close(fd) == 0 && ok;
  if (ok && std::rename(tmp.c_str(), outPath.c_str()) != 0) ok = false;
  if (!ok) unlink(tmp.c_str());
  return ok;
}
