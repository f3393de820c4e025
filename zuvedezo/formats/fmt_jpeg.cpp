/* JPEG module over the IJG interface of libjpeg. Fatal library errors come
 * back through one setjmp/longjmp path per call; messages are not printed.
 *
 *   IL_JPEG_GetInterface, IL_JPEG_ProbeFile, IL_JPEG_GetInfo, IL_JPEG_Read,
 *   IL_JPEG_Write, IL_JPEG_WriteEx, IL_JPEG_Remove, IL_JPEG_ReadEx, IL_JPEG_MakeExif
 */
#include <csetjmp>
#include <cstdio>
#include <vector>
// jpeglib.h needs the stdio declarations first.
#include <jpeglib.h>
#include <jerror.h>
#include <sys/stat.h>

#include <memory>
#include <new>

#include "formats/fmt_common.h"

using namespace ilfmt;

namespace {

const IL_FORMAT_OPS kOps = {IL_JPEG_ProbeFile, IL_JPEG_GetInfo, IL_JPEG_Read,   IL_JPEG_Write,
                            IL_JPEG_Remove,    IL_JPEG_WriteEx, IL_JPEG_ReadEx};

/* Decoder work memory limit: hostile progressive files cannot ask for more. */
constexpr long kMaxCodecMemory = 1024L << 20;

struct ErrorMgr {
    jpeg_error_mgr pub;
    jmp_buf jump;
    bool damaged;  // a warning said the entropy data are missing or cannot be decoded
};

void on_error_exit(j_common_ptr cinfo) { longjmp(reinterpret_cast<ErrorMgr *>(cinfo->err)->jump, 1); }
void on_output_message(j_common_ptr) {}

/* Warnings about missing or undecodable data mark the picture as damaged (the decoder would pad it
 * with gray); the others (extra bytes between markers, unknown JFIF revisions, ...) leave it whole. */
void on_emit_message(j_common_ptr cinfo, int level) {
    if (level >= 0) return;
    auto *err = reinterpret_cast<ErrorMgr *>(cinfo->err);
    switch (err->pub.msg_code) {
    case JWRN_HIT_MARKER:
    case JWRN_HUFF_BAD_CODE:
    case JWRN_ARITH_BAD_CODE:
    case JWRN_MUST_RESYNC: err->damaged = true; break;
    default: break;
    }
    err->pub.num_warnings++;
}

void init_errors(ErrorMgr *err) {
    jpeg_std_error(&err->pub);
    err->pub.error_exit = on_error_exit;
    err->pub.output_message = on_output_message;
    err->pub.emit_message = on_emit_message;
    err->damaged = false;
}

/* File source that marks where the file ends: past its last byte it hands the decoder an end-of-image
 * marker, as libjpeg's own file source does, but records the fact instead of printing a warning. */
struct FileSource {
    jpeg_source_mgr pub;
    FILE *file;
    bool ended;
    JOCTET buffer[65536];
};

void src_init(j_decompress_ptr) {}

boolean src_fill(j_decompress_ptr cinfo) {
    auto *src = reinterpret_cast<FileSource *>(cinfo->src);
    size_t n = std::fread(src->buffer, 1, sizeof src->buffer, src->file);
    if (n == 0) {
        src->ended = true;
        src->buffer[0] = 0xFF;
        src->buffer[1] = JPEG_EOI;
        n = 2;
    }
    src->pub.next_input_byte = src->buffer;
    src->pub.bytes_in_buffer = n;
    return TRUE;
}

void src_skip(j_decompress_ptr cinfo, long count) {
    auto *src = reinterpret_cast<FileSource *>(cinfo->src);
    while (count > (long)src->pub.bytes_in_buffer) {
        count -= (long)src->pub.bytes_in_buffer;
        src_fill(cinfo);
    }
    if (count > 0) {
        src->pub.next_input_byte += count;
        src->pub.bytes_in_buffer -= (size_t)count;
    }
}

void src_term(j_decompress_ptr) {}

void attach_source(j_decompress_ptr cinfo, FileSource *src, FILE *f) {
    src->pub.init_source = src_init;
    src->pub.fill_input_buffer = src_fill;
    src->pub.skip_input_data = src_skip;
    src->pub.resync_to_restart = jpeg_resync_to_restart;
    src->pub.term_source = src_term;
    src->pub.next_input_byte = nullptr;
    src->pub.bytes_in_buffer = 0;
    src->file = f;
    src->ended = false;
    cinfo->src = &src->pub;
}

enum Want { kProbe, kInfo, kRead };

uint32_t density_to_dpi(int unit, unsigned density) {
    if (unit == 2) return (uint32_t)(density * 2.54 + 0.5);
    return density;
}

bool multi_scan(const jpeg_decompress_struct &c) { return c.progressive_mode || c.comps_in_scan < c.num_components; }

/* Arithmetic-coded data may stop short and leave the rest to zero bits: a blank page takes a few dozen
 * bytes. Such files are taken up to this many picture bytes for each byte of the file. */
constexpr uint64_t kMaxArithmeticRatio = 32768;

/* Fewest bytes that a file of this frame can have. Every Huffman scan codes each block of its components:
 * a sequential block takes at least a DC and an end-of-block code (2 bits), a progressive DC scan at
 * least one code a block; the component with the fewest blocks bounds any set of scans from below. */
uint64_t min_file_bytes(const jpeg_decompress_struct &c) {
    if (c.arith_code) return (uint64_t)c.image_width * c.image_height * c.num_components / kMaxArithmeticRatio;
    uint64_t blocks = UINT64_MAX;
    for (int i = 0; i < c.num_components; ++i)
        blocks = std::min<uint64_t>(blocks, (uint64_t)c.comp_info[i].width_in_blocks * c.comp_info[i].height_in_blocks);
    if (blocks == UINT64_MAX) return 0;
    return c.progressive_mode ? blocks / 8 : blocks / 4;
}

int decode(Want want, const char *path, int32_t *match, IL_IMAGE_INFO *info, IL_IMAGE *out, const IL_HOST *host,
           uint32_t flags, uint32_t tag, IL_PROGRESS_CALLBACK progress_cb, void *user) {
    if (!path || !is_regular_file(path)) return -3;
    FILE *f = std::fopen(path, "rb");
    if (!f) return -3;
    unsigned char soi[2] = {0, 0};
    struct stat st;
    if (std::fread(soi, 1, 2, f) != 2 || soi[0] != 0xFF || soi[1] != 0xD8 || ::fstat(fileno(f), &st) != 0) {
        std::fclose(f);
        return -32767;
    }
    std::rewind(f);
    // Made before the jump point: it outlives every path out of the decoder.
    std::unique_ptr<FileSource> src(new (std::nothrow) FileSource);
    if (!src) {
        std::fclose(f);
        return -32767;
    }

    jpeg_decompress_struct cinfo;
    ErrorMgr err;
    init_errors(&err);
    cinfo.err = &err.pub;
    IL_IMAGE volatile img = nullptr;
    if (setjmp(err.jump)) {
        if (img) host_release(host, img);
        jpeg_destroy_decompress(&cinfo);
        std::fclose(f);
        return -32767;
    }
    jpeg_create_decompress(&cinfo);
    cinfo.mem->max_memory_to_use = kMaxCodecMemory;
    attach_source(&cinfo, src.get(), f);
    jpeg_read_header(&cinfo, TRUE);

    int result = 0;
    const int type = cinfo.num_components == 1 ? IL_TYPE_GRAY8 : IL_TYPE_RGB24;
    const uint32_t xdpi = density_to_dpi(cinfo.density_unit, cinfo.X_density);
    const uint32_t ydpi = density_to_dpi(cinfo.density_unit, cinfo.Y_density);
    if (want == kProbe) {
        if (match) *match = 1;
    } else if (cinfo.num_components != 1 && cinfo.num_components != 3) {
        result = -4;
    } else if (want == kInfo) {
        info->kind = type;
        info->width = (int32_t)cinfo.image_width;
        info->row_size = (int32_t)(cinfo.num_components * cinfo.image_width);
        info->height = (int32_t)cinfo.image_height;
        info->xdpi = (int32_t)xdpi;
        info->ydpi = (int32_t)ydpi;
    } else if (!size_ok(type, cinfo.image_width, cinfo.image_height, flags) ||
               min_file_bytes(cinfo) > (uint64_t)st.st_size) {
        // A header that claims more than the file can hold is refused before anything is sized from it.
        result = -32767;
    } else {
        // The decoder's own buffers are set up first: a file that asks for more work memory
        // than the limit fails here, before the pixel block exists.
        const bool bgr = type == IL_TYPE_RGB24 && (flags & IL_FLAG_BGR);
        bool swap_after = false;
        if (type == IL_TYPE_GRAY8) {
            cinfo.out_color_space = JCS_GRAYSCALE;
        } else {
#ifdef JCS_EXTENSIONS
            cinfo.out_color_space = bgr ? JCS_EXT_BGR : JCS_RGB;
#else
            cinfo.out_color_space = JCS_RGB;
            swap_after = bgr;
#endif
        }
        // The file ending before its last row (no end marker at all) is damage too where no Huffman code can
        // show it: in files whose later scans may be missing, and in arithmetic-coded data, which read as
        // zeros past any marker. A sequential Huffman file reads a few bytes ahead, so there only a code
        // cut short counts.
        const bool end_counts = multi_scan(cinfo) || cinfo.arith_code;
        FileSource *fs = src.get();
        auto damaged = [&err, fs, end_counts] { return err.damaged || (end_counts && fs->ended); };
        // Multi-scan files are read whole here: their damage is known before the block is made.
        jpeg_start_decompress(&cinfo);
        const uint32_t h = cinfo.output_height;
        if (damaged()) {
            result = -32767;
        } else {
            img = host_create(host, type, nullptr, cinfo.output_width, h, xdpi, ydpi, flags, tag);
            if (!img) result = -32767;
        }
        if (img) {
            IL_IMAGE im = img;
            while (cinfo.output_scanline < h) {
                JSAMPROW r = row(im, cinfo.output_scanline);
                jpeg_read_scanlines(&cinfo, &r, 1);
                if (damaged()) {
                    result = -32767;
                    break;
                }
                if (swap_after) swap_rb24(r, cinfo.output_width);
                if (!progress(progress_cb, (int)h, (int)cinfo.output_scanline, user)) {
                    result = 1;
                    break;
                }
            }
            if (result == 0) {
                // Trailing markers only: a missing end-of-image marker here leaves the picture whole.
                jpeg_finish_decompress(&cinfo);
                *out = im;
            } else {
                host_release(host, im);
            }
            img = nullptr;
        }
    }
    jpeg_destroy_decompress(&cinfo);
    std::fclose(f);
    return result;
}

/* Shared encoder of the plain and the extended write. */
int encode(const char *path, uint32_t *options, IL_IMAGE image, IL_PROGRESS_CALLBACK progress_cb, void *user,
           const IL_SAVE_PARAM *exif_from) {
    IL_FORMAT_CAPS caps;
    IL_JPEG_GetInterface(1, 1, &caps);
    if (!image || !image->block || !caps_writable(caps, (int)image->block->type)) return -32765;
    if (!path) return -32765;
    const IL_IMAGE_BLOCK *b = image->block;
    if (b->width == 0 || b->height == 0 || b->width > JPEG_MAX_DIMENSION || b->height > JPEG_MAX_DIMENSION)
        return -32765;

    // The EXIF segment is made before the file exists: a failure leaves nothing behind.
    uint8_t *segment = nullptr;
    uint32_t segment_len = 0;
    if (exif_from) {
        if (IL_JPEG_MakeExif(exif_from, &segment, &segment_len) != 0 || segment_len > 65533) {
            if (segment) IL_Free(segment);
            return -32767;
        }
    }
    // The encoder hands over 4 KB at a time: a larger buffer gathers them into
    // fewer writes. Declared before the file, so it outlives every fclose.
    std::vector<char> file_buffer(256 * 1024);
    FILE *f = std::fopen(path, "wb");
    if (!f) {
        if (segment) IL_Free(segment);
        return -3;
    }
    std::setvbuf(f, file_buffer.data(), _IOFBF, file_buffer.size());
    jpeg_compress_struct cinfo;
    ErrorMgr err;
    init_errors(&err);
    cinfo.err = &err.pub;
    uint8_t *volatile swapped_row = nullptr;  // a row swapped in place, to restore on error
    if (setjmp(err.jump)) {
        if (swapped_row) swap_rb24(swapped_row, b->width);
        jpeg_destroy_compress(&cinfo);
        std::fclose(f);
        std::remove(path);
        if (segment) IL_Free(segment);
        return -3;
    }
    jpeg_create_compress(&cinfo);
    jpeg_stdio_dest(&cinfo, f);
    cinfo.image_width = b->width;
    cinfo.image_height = b->height;
    const bool gray = b->type == IL_TYPE_GRAY8;
    const bool bgr = !gray && (image->flags & IL_FLAG_BGR);
    bool swap_rows = false;
    cinfo.input_components = gray ? 1 : 3;
    cinfo.in_color_space = gray ? JCS_GRAYSCALE : JCS_RGB;
#ifdef JCS_EXTENSIONS
    if (bgr) cinfo.in_color_space = JCS_EXT_BGR;
#else
    swap_rows = bgr;
#endif
    jpeg_set_defaults(&cinfo);
    // 0 and -1 both mean "no value": the default quality.
    uint32_t q = options ? options[1] : 0xFFFFFFFFu;
    int quality = option_is_value(q) ? (int)std::min<uint32_t>(q, 100) : 75;
    jpeg_set_quality(&cinfo, quality, TRUE);
    cinfo.write_JFIF_header = TRUE;
    cinfo.density_unit = 1;
    cinfo.X_density = (UINT16)std::min<uint32_t>(b->xres, 65535);
    cinfo.Y_density = (UINT16)std::min<uint32_t>(b->yres, 65535);
    jpeg_start_compress(&cinfo, TRUE);
    if (segment && segment_len) jpeg_write_marker(&cinfo, JPEG_APP0 + 1, segment, segment_len);
    const size_t row_bytes = size_t(b->width) * (gray ? 1 : 3);
    for (uint32_t y = 0; y < b->height; ++y) {
        JSAMPROW r = row(image, y);
        // The encoder reads each row once as it is handed over; rows stored
        // bottom-up run against the hardware's prefetch, so ask for the next one.
        if (y + 1 < b->height) {
            const uint8_t *next = row(image, y + 1);
            for (size_t i = 0; i < row_bytes; i += 64) __builtin_prefetch(next + i);
        }
        if (swap_rows) {
            swap_rb24(r, b->width);
            swapped_row = r;
        }
        jpeg_write_scanlines(&cinfo, &r, 1);
        if (swap_rows) {
            swap_rb24(r, b->width);
            swapped_row = nullptr;
        }
        if (!progress(progress_cb, (int)b->height, (int)y + 1, user)) {
            jpeg_destroy_compress(&cinfo);
            std::fclose(f);
            std::remove(path);
            if (segment) IL_Free(segment);
            return 1;
        }
    }
    if (options) options[0] = 1;
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    if (segment) IL_Free(segment);
    if (std::fclose(f) != 0) {
        std::remove(path);
        return -3;
    }
    return 0;
}

}  // namespace

IL_API const IL_FORMAT_OPS *IL_JPEG_GetInterface(int major, int minor, IL_FORMAT_CAPS *caps) {
    if (!version_ok(major, minor)) return nullptr;
    fill_caps(caps, {3, 6}, 1, true);
    return &kOps;
}

IL_API int IL_JPEG_ProbeFile(const char *path, int32_t *match) {
    return decode(kProbe, path, match, nullptr, nullptr, nullptr, 0, 0, nullptr, nullptr);
}

IL_API int IL_JPEG_GetInfo(const char *path, uint32_t, IL_IMAGE_INFO *info) {
    if (!info) return -32765;
    return decode(kInfo, path, nullptr, info, nullptr, nullptr, 0, 0, nullptr, nullptr);
}

IL_API int IL_JPEG_Read(IL_IMAGE *out, const IL_HOST *host, const char *path, uint32_t, uint32_t flags, uint32_t tag,
                        IL_PROGRESS_CALLBACK progress_cb, void *user) {
    if (!out) return -32765;
    return decode(kRead, path, nullptr, nullptr, out, host, flags, tag, progress_cb, user);
}

IL_API int IL_JPEG_Write(const char *path, uint32_t *options, IL_IMAGE image, IL_PROGRESS_CALLBACK progress_cb,
                         void *user) {
    return encode(path, options, image, progress_cb, user, nullptr);
}

IL_API int IL_JPEG_WriteEx(const IL_SAVE_PARAM *param) {
    if (!param) return -32765;
    if (param->size < IL_SAVE_PARAM_SIZE) return -32766;
    return encode(param->path, param->options, param->image, param->progress, (void *)(uintptr_t)param->user, param);
}

IL_API int IL_JPEG_Remove(const char *path) { return path && std::remove(path) == 0 ? 0 : -3; }
IL_API int IL_JPEG_ReadEx(const void *) { return -32766; }

IL_API int IL_JPEG_MakeExif(const IL_SAVE_PARAM *param, uint8_t **segment, uint32_t *length) {
    if (!param || !segment || !length || *segment) return -32765;
    char *doc = nullptr;
    uint32_t doc_len = 0;
    const char *text = param->metadata;
    if (!text) {
        if (!IL_BuildMetadataJson(param, "EXIF", &doc, &doc_len)) return -32767;
        text = doc;
    }
    int ok = IL_WriteMetadataSegment(text, segment, length, 1);
    if (doc) IL_Free(doc);
    return ok == 1 ? 0 : -32767;
}
