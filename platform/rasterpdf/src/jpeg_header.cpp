// JPEG marker walk: SOI, APPn segments (JFIF density, EXIF resolution, Adobe),
// then the first SOFn frame header. Every length is checked against what was read.
#include "rasterpdf/jpeg_header.h"

#include <cstdint>
#include <cstring>
#include <vector>

namespace rasterpdf {
namespace {

// Finds a JPEG's frame header by hopping from marker to marker, collecting density hints on the
// way. JFIF and EXIF densities are kept apart until the frame header arrives, and only then is one
// pair chosen, so segments after that header have no effect. EXIF data is parsed from memory
// through Tiff, which checks each offset against the block, while the rest is read straight from
// the file. On false, out may be partly filled.
int ReadU8(std::FILE* f) { return std::fgetc(f); }

bool ReadU16(std::FILE* f, unsigned& v) {
  int a = std::fgetc(f), b = std::fgetc(f);
  if (a == EOF || b == EOF) return false;
  v = (unsigned(a) << 8) | unsigned(b);
  return true;
}

struct Tiff {
  const uint8_t* p;
  size_t n;
  bool le;
  bool U16(size_t o, unsigned& v) const {
    // Testing o > n first keeps n - o from wrapping, and no sum o + 2 is formed: with n = 10 and o
    // = 9 one byte is left, so the read fails.
    if (o > n || n - o < 2) return false;
    v = le ? (p[o] | (p[o + 1] << 8)) : ((p[o] << 8) | p[o + 1]);
    return true;
  }
  bool U32(size_t o, uint32_t& v) const {
    if (o > n || n - o < 4) return false;
    v = le ? (uint32_t(p[o]) | (uint32_t(p[o + 1]) << 8) | (uint32_t(p[o + 2]) << 16) | (uint32_t(p[o + 3]) << 24))
           : ((uint32_t(p[o]) << 24) | (uint32_t(p[o + 1]) << 16) | (uint32_t(p[o + 2]) << 8) | uint32_t(p[o + 3]));
    return true;
  }
  bool Rational(size_t o, double& v) const {
    uint32_t num, den;
    if (!U32(o, num) || !U32(o + 4, den) || den == 0) return false;
    v = double(num) / double(den);
    return true;
  }
};

// IFD0 XResolution / YResolution / ResolutionUnit of an EXIF block (after "Exif\0\0").
void ExifDensity(const uint8_t* p, size_t n, double& dx, double& dy) {
  if (n < 8) return;
  Tiff t{p, n, p[0] == 'I' && p[1] == 'I'};
  if (!t.le && !(p[0] == 'M' && p[1] == 'M')) return;
  uint32_t ifd;
  unsigned count;
  if (!t.U32(4, ifd) || !t.U16(ifd, count)) return;
  double x = 0, y = 0;
  // Inches are assumed when the block has no unit entry.
  unsigned unit = 2;
  for (unsigned i = 0; i < count; ++i) {
    size_t e = size_t(ifd) + 2 + size_t(i) * 12;
    unsigned tag, type;
    uint32_t off;
    // An entry that runs past the block drops the whole block: dx and dy keep their old values.
    if (!t.U16(e, tag) || !t.U16(e + 2, type) || !t.U32(e + 8, off)) return;
    if ((tag == 0x011A || tag == 0x011B) && type == 5) {
      double v;
      if (t.Rational(off, v)) (tag == 0x011A ? x : y) = v;
    } else if (tag == 0x0128 && type == 3) {
      // A 16-bit value sits in the first two bytes of the four-byte value field in either byte
      // order.
      t.U16(e + 8, unit);
    }
  }
  double k = unit == 3 ? 2.54 : unit == 2 ? 1.0 : 0.0;
  dx = x * k;
  dy = y * k;
}

}  // namespace

bool ReadJpegHeader(std::FILE* f, JpegHeader& out) {
  out = JpegHeader{};
  if (ReadU8(f) != 0xFF || ReadU8(f) != 0xD8) return false;
  double jfifX = 0, jfifY = 0, exifX = 0, exifY = 0;
  std::vector<uint8_t> seg;
  for (;;) {
    int c = ReadU8(f);
    if (c == EOF) return false;
    if (c != 0xFF) continue;  // tolerate junk between segments
    int m;
    // A marker may be preceded by any number of 0xFF fill bytes.
    do m = ReadU8(f); while (m == 0xFF);
    if (m == EOF) return false;
    if (m == 0x01 || m == 0x00 || (m >= 0xD0 && m <= 0xD7)) continue;  // no length
    if (m == 0xD9 || m == 0xDA) return false;  // image data before any frame header
    unsigned len;
    if (!ReadU16(f, len) || len < 2) return false;
    // The stored length counts its own two bytes, so 16 means 14 bytes of payload.
    len -= 2;
    // C4, C8 and CC lie in the frame range but are not frame headers.
    bool frame = m >= 0xC0 && m <= 0xCF && m != 0xC4 && m != 0xC8 && m != 0xCC;
    if (frame) {
      unsigned h, w;
      int prec = ReadU8(f);
      if (len < 6 || prec == EOF || !ReadU16(f, h) || !ReadU16(f, w)) return false;
      int comps = ReadU8(f);
      if (comps == EOF) return false;
      out.frameMarker = m;
      out.precision = prec;
      out.width = int(w);
      out.height = int(h);
      out.components = comps;
      // JFIF wins over EXIF, and a pair counts only when both values are positive.
      if (jfifX > 0 && jfifY > 0) {
        out.dpiX = jfifX;
        out.dpiY = jfifY;
      } else if (exifX > 0 && exifY > 0) {
        out.dpiX = exifX;
        out.dpiY = exifY;
      }
      return true;
    }
    bool keep = m == 0xE0 || m == 0xE1 || m == 0xEE;
    if (!keep) {
      if (std::fseek(f, long(len), SEEK_CUR) != 0) return false;
      continue;
    }
    seg.resize(len);
    if (len && std::fread(seg.data(), 1, len, f) != len) return false;
    if (m == 0xE0 && len >= 12 && std::memcmp(seg.data(), "JFIF\0", 5) == 0) {
      unsigned units = seg[7];
      double dx = (seg[8] << 8) | seg[9], dy = (seg[10] << 8) | seg[11];
      out.jfifUnits = int(units);
      out.jfifX = int(dx);
      out.jfifY = int(dy);
      // With unit 2, a stored 118 becomes 118 * 2.54 = 299.72 dpi.
      double k = units == 1 ? 1.0 : units == 2 ? 2.54 : 0.0;  // 0: aspect ratio only
      jfifX = dx * k;
      jfifY = dy * k;
    } else if (m == 0xE1 && len > 6 && std::memcmp(seg.data(), "Exif\0\0", 6) == 0) {
      ExifDensity(seg.data() + 6, len - 6, exifX, exifY);
    } else if (m == 0xEE && len >= 5 && std::memcmp(seg.data(), "Adobe", 5) == 0) {
      out.adobe = true;
    }
  }
}

bool ReadJpegHeaderFile(const char* path, JpegHeader& out) {
  out = JpegHeader{};
  std::FILE* f = std::fopen(path, "rb");
  if (!f) return false;
  bool ok = ReadJpegHeader(f, out);
  std::fclose(f);
  return ok;
}

}  // namespace rasterpdf
