// PNG (libpng), JPEG (libjpeg) and PNM reading and writing for the simulator.
//   ReadImageFile   - any of the three, chosen by the file's signature
//   ReadPngMemory   - PNG bytes (symbols drawn by an outside tool)
//   WritePng        - test artefacts
//   EncodeJpeg      - frames of JPEG transfer
#include "imageio.h"

#include <cctype>
#include <csetjmp>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <limits>
// clang-format off
#include <cstdio>
#include <jpeglib.h>
// clang-format on
#include <png.h>

namespace sanesim {
namespace {

// Largest accepted side: page images are scans, not posters.
constexpr int kMaxSide = 60000;

bool SizeOk(long w, long h, int ch, std::string& err) {
  if (w <= 0 || h <= 0 || w > kMaxSide || h > kMaxSide) {
    err = "image size " + std::to_string(w) + "x" + std::to_string(h) + " out of range";
    return false;
  }
  // Decoded bytes are counted in 64 bits because the two sides alone can exceed an int:
  // 30000x30000 gray is 900 million bytes and passes, while the same size in RGB is 2.7 billion
  // and is refused by the 2^31 limit.
  if (static_cast<unsigned long long>(w) * h * ch > (1ull << 31)) {
    err = "image too large";
    return false;
  }
  return true;
}

struct PngReader {
  const std::vector<uint8_t>* bytes;
  size_t pos = 0;
};

void PngRead(png_structp p, png_bytep out, png_size_t n) {
  auto* r = static_cast<PngReader*>(png_get_io_ptr(p));
  if (r->pos + n > r->bytes->size()) png_error(p, "truncated PNG data");
  std::memcpy(out, r->bytes->data() + r->pos, n);
  r->pos += n;
}

void PngError(png_structp p, png_const_charp msg) {
  // libpng requires that this handler does not return. The new text is built in full before the
  // assignment, so msg may point into *err itself, as it does when ReadPngMemory passes on the
  // message of SizeOk.
  auto* err = static_cast<std::string*>(png_get_error_ptr(p));
  *err = std::string("PNG: ") + msg;
  png_longjmp(p, 1);
}
void PngWarn(png_structp, png_const_charp) {}

struct JpegErr {
  jpeg_error_mgr mgr;
  jmp_buf jump;
  std::string* err;
};
void JpegExit(j_common_ptr c) {
  // The cast holds because mgr is the first member of JpegErr, so the err pointer kept by libjpeg
  // is also the address of the whole struct. Keep mgr first.
  auto* e = reinterpret_cast<JpegErr*>(c->err);
  char buf[JMSG_LENGTH_MAX];
  c->err->format_message(c, buf);
  *e->err = std::string("JPEG: ") + buf;
  longjmp(e->jump, 1);
}

bool ReadJpegMemory(const std::vector<uint8_t>& bytes, Raster& out, std::string& err) {
  jpeg_decompress_struct cinfo;
  JpegErr jerr;
  jerr.err = &err;
  cinfo.err = jpeg_std_error(&jerr.mgr);
  jerr.mgr.error_exit = JpegExit;
  Raster img;
  if (setjmp(jerr.jump)) {
    jpeg_destroy_decompress(&cinfo);
    return false;
  }
  jpeg_create_decompress(&cinfo);
  jpeg_mem_src(&cinfo, bytes.data(), bytes.size());
  jpeg_read_header(&cinfo, TRUE);
  // The output colour space has to be chosen after the header is read and before decompression
  // starts. One component stays gray and anything else is requested as RGB, so ch below is 1 or 3.
  cinfo.out_color_space = cinfo.num_components == 1 ? JCS_GRAYSCALE : JCS_RGB;
  jpeg_start_decompress(&cinfo);
  int ch = cinfo.output_components;
  if (!SizeOk(cinfo.output_width, cinfo.output_height, ch, err)) {
    jpeg_destroy_decompress(&cinfo);
    return false;
  }
  img.width = cinfo.output_width;
  img.height = cinfo.output_height;
  img.channels = ch;
  img.data.resize(static_cast<size_t>(img.width) * img.height * ch);
  while (cinfo.output_scanline < cinfo.output_height) {
    JSAMPROW row = img.row(cinfo.output_scanline);
    jpeg_read_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_decompress(&cinfo);
  jpeg_destroy_decompress(&cinfo);
  // out is replaced only after a complete decode; a failed call leaves the caller's raster as it
  // was.
  out = std::move(img);
  return true;
}

// PNM tokens: skips blanks and comments.
bool PnmNumber(const std::vector<uint8_t>& b, size_t& pos, long& v) {
  while (pos < b.size()) {
    if (b[pos] == '#') {
      while (pos < b.size() && b[pos] != '\n') ++pos;
    } else if (std::isspace(b[pos])) {
      ++pos;
    } else {
      break;
    }
  }
  if (pos >= b.size() || !std::isdigit(b[pos])) return false;
  v = 0;
  while (pos < b.size() && std::isdigit(b[pos])) {
    v = v * 10 + (b[pos++] - '0');
    // Tested after each digit, so a long run of digits stops just past INT_MAX instead of
    // overflowing a 64-bit long.
    if (v > std::numeric_limits<int>::max()) return false;
  }
  return true;
}

bool ReadPnmMemory(const std::vector<uint8_t>& b, Raster& out, std::string& err) {
  // Reads b[1] without a size check: ReadImageMemory has already made sure of at least three bytes
  // and of a kind of 4, 5 or 6.
  char kind = static_cast<char>(b[1]);
  size_t pos = 2;
  long w, h, maxv = 1;
  if (!PnmNumber(b, pos, w) || !PnmNumber(b, pos, h) || (kind != '4' && !PnmNumber(b, pos, maxv))) {
    err = "PNM: bad header";
    return false;
  }
  if (maxv < 1 || maxv > 65535) {
    err = "PNM: bad maximum value";
    return false;
  }
  ++pos;  // the single blank after the header
  int ch = kind == '6' ? 3 : 1;
  if (!SizeOk(w, h, ch, err)) return false;
  int bps = maxv > 255 ? 2 : 1;
  size_t need = kind == '4' ? static_cast<size_t>((w + 7) / 8) * h : static_cast<size_t>(w) * h * ch * bps;
  // A header that ends the file leaves pos one past b.size(). That is tested first because the
  // subtraction would otherwise wrap to a huge unsigned value.
  if (pos > b.size() || b.size() - pos < need) {
    err = "PNM: truncated pixel data";
    return false;
  }
  Raster img;
  img.width = w;
  img.height = h;
  img.channels = ch;
  img.data.resize(static_cast<size_t>(w) * h * ch);
  const uint8_t* p = b.data() + pos;
  if (kind == '4') {
    // P4 rows are padded to whole bytes, with the leftmost pixel in the high bit and a set bit
    // meaning black. For a width of 10 the stride is 2, and x = 9 tests mask 0x40 of the row's
    // second byte.
    size_t stride = (w + 7) / 8;
    for (long y = 0; y < h; ++y)
      for (long x = 0; x < w; ++x) img.row(y)[x] = (p[y * stride + x / 8] & (0x80 >> (x % 8))) ? 0 : 255;
  } else {
    for (size_t i = 0; i < img.data.size(); ++i) {
      // 16-bit samples are stored high byte first. Scaling maps maxv to 255 and cuts the fraction:
      // 7 of 15 gives 119, 32768 of 65535 gives 127.
      long v = bps == 2 ? (p[2 * i] << 8 | p[2 * i + 1]) : p[i];
      img.data[i] = static_cast<uint8_t>(v * 255 / maxv);
    }
  }
  out = std::move(img);
  return true;
}

}  // namespace

bool ReadPngMemory(const std::vector<uint8_t>& bytes, Raster& out, std::string& err) {
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &err, PngError, PngWarn);
  if (!png) {
    err = "PNG: out of memory";
    return false;
  }
  png_infop info = png_create_info_struct(png);
  PngReader reader{&bytes};
  Raster img;
  std::vector<png_bytep> rows;
  // An error in a libpng call below comes back here with a nonzero value. reader, img and rows are
  // declared above this point so that the jump stays within their lifetime and the return still
  // destroys them.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_read_struct(&png, &info, nullptr);
    return false;
  }
  // Checked only now because png_error needs the jump target to be set; the cleanup above then
  // frees png.
  if (!info) png_error(png, "out of memory");
  png_set_read_fn(png, &reader, PngRead);
  png_read_info(png, info);
  png_uint_32 w = png_get_image_width(png, info), h = png_get_image_height(png, info);
  int type = png_get_color_type(png, info);
  png_set_strip_16(png);
  png_set_strip_alpha(png);
  png_set_packing(png);
  if (type == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png);
  if (type == PNG_COLOR_TYPE_GRAY && png_get_bit_depth(png, info) < 8) png_set_expand_gray_1_2_4_to_8(png);
  // Transparency from a tRNS chunk becomes an alpha channel, which the strip request above removes
  // again, so the rows hold plain gray or RGB samples.
  if (png_get_valid(png, info, PNG_INFO_tRNS)) png_set_tRNS_to_alpha(png);
  // Has to follow the transform requests, so that the channel count read next describes the
  // converted rows and not the file's.
  png_read_update_info(png, info);
  int ch = png_get_channels(png, info);
  if (ch != 1 && ch != 3) png_error(png, "unexpected channel count");
  if (!SizeOk(w, h, ch, err)) png_error(png, err.c_str());
  img.width = w;
  img.height = h;
  img.channels = ch;
  img.data.resize(static_cast<size_t>(w) * h * ch);
  rows.resize(h);
  for (png_uint_32 y = 0; y < h; ++y) rows[y] = img.row(y);
  png_read_image(png, rows.data());
  png_read_end(png, nullptr);
  png_destroy_read_struct(&png, &info, nullptr);
  out = std::move(img);
  return true;
}

bool ReadImageMemory(const std::vector<uint8_t>& b, Raster& out, std::string& err) {
  if (b.size() >= 8 && png_sig_cmp(b.data(), 0, 8) == 0) return ReadPngMemory(b, out, err);
  if (b.size() >= 3 && b[0] == 0xFF && b[1] == 0xD8) return ReadJpegMemory(b, out, err);
  if (b.size() >= 3 && b[0] == 'P' && (b[1] == '4' || b[1] == '5' || b[1] == '6')) return ReadPnmMemory(b, out, err);
  err = "not a PNG, JPEG or PNM file";
  return false;
}

bool ReadImageFile(const std::string& path, Raster& out, std::string& err) {
  std::ifstream f(path, std::ios::binary);
  if (!f) {
    err = "cannot open image file '" + path + "'";
    return false;
  }
  std::vector<uint8_t> b((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  if (ReadImageMemory(b, out, err)) return true;
  err = "image file '" + path + "': " + err;
  return false;
}

// The libpng part of WritePng; nothing here lives across the long jump but the
// caller's objects.
static bool WritePngRows(FILE* fp, const Raster& img, std::string* err) {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, err, PngError, PngWarn);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  // setjmp is reached only when both structs exist. A later libpng error lands here again and
  // shares the cleanup, which accepts null pointers.
  if (!png || !info || setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    if (err->empty()) *err = "PNG: out of memory";
    return false;
  }
  png_init_io(png, fp);
  png_set_IHDR(png, info, img.width, img.height, 8, img.channels == 3 ? PNG_COLOR_TYPE_RGB : PNG_COLOR_TYPE_GRAY,
               PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  for (int y = 0; y < img.height; ++y) png_write_row(png, const_cast<png_bytep>(img.row(y)));
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return true;
}

bool WritePng(const std::string& path, const Raster& img, std::string& err) {
  FILE* fp = std::fopen(path.c_str(), "wb");
  if (!fp) {
    err = "cannot create " + path;
    return false;
  }
  bool ok = WritePngRows(fp, img, &err);
  // fclose runs even after a failed encode, and its result matters because buffered bytes may
  // reach the disk only here. An earlier libpng message is kept.
  if (std::fclose(fp) != 0 && ok) {
    err = "write error on " + path;
    return false;
  }
  return ok;
}

bool EncodeJpeg(const Raster& img, int quality, int dpi, std::vector<uint8_t>& out, std::string& err) {
  jpeg_compress_struct cinfo;
  JpegErr jerr;
  jerr.err = &err;
  cinfo.err = jpeg_std_error(&jerr.mgr);
  jerr.mgr.error_exit = JpegExit;
  // libjpeg allocates this buffer and may replace it as the output grows. Destroying the
  // compressor does not free it, so both exits call free.
  unsigned char* mem = nullptr;
  unsigned long size = 0;
  if (setjmp(jerr.jump)) {
    jpeg_destroy_compress(&cinfo);
    std::free(mem);
    return false;
  }
  jpeg_create_compress(&cinfo);
  jpeg_mem_dest(&cinfo, &mem, &size);
  cinfo.image_width = img.width;
  cinfo.image_height = img.height;
  cinfo.input_components = img.channels;
  cinfo.in_color_space = img.channels == 3 ? JCS_RGB : JCS_GRAYSCALE;
  jpeg_set_defaults(&cinfo);
  jpeg_set_quality(&cinfo, quality, TRUE);
  // Unit 1 means dots per inch. It is set after jpeg_set_defaults, which would otherwise reset the
  // density fields.
  cinfo.density_unit = 1;
  cinfo.X_density = cinfo.Y_density = static_cast<UINT16>(dpi);
  jpeg_start_compress(&cinfo, TRUE);
  while (cinfo.next_scanline < cinfo.image_height) {
    JSAMPROW row = const_cast<JSAMPROW>(img.row(cinfo.next_scanline));
    jpeg_write_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_compress(&cinfo);
  // mem and size are final only after jpeg_finish_compress has flushed the last bytes.
  out.assign(mem, mem + size);
  jpeg_destroy_compress(&cinfo);
  std::free(mem);
  return true;
}

}  // namespace sanesim
