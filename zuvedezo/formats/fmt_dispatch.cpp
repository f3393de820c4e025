/* Image file reading and saving: the module tables and the dispatchers.
 *
 *   IL_GetSupportedFormats, IL_InitFormatModule
 *   IL_DetectFileFormat, IL_GetImageFileInfo, IL_ReadImage, IL_ReadImageEx
 *   IL_Save, IL_SaveEx, IL_RemoveImageFile
 *
 * Saves always write a temporary file beside the target and rename it over
 * the target only when the write succeeded, so a failed save never damages
 * what the target held; a TIFF page is appended to a copy of the target. */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>

#include "formats/fmt_common.h"
#include "formats/fmt_dispatch.h"
#include "zuvedezo/il_convert.h"

using namespace ilfmt;


namespace {

constexpr int kCodes = 6;
const char *const kModuleNames[kCodes] = {"StaticLinkFmt", "StaticLinkFmt", "StaticLinkFmt",
                                          "StaticLinkFmt", "NoFmtFile",     "NoFmtFile"};
using Query = const IL_FORMAT_OPS *(*)(int, int, IL_FORMAT_CAPS *);
const Query kQueries[kCodes] = {IL_BMP_GetInterface, IL_JPEG_GetInterface, IL_TIFF_GetInterface,
                                IL_PNG_GetInterface, nullptr, nullptr};

std::atomic<uint32_t> g_mask{0x1F};
std::atomic<const IL_FORMAT_OPS *> g_ops[kCodes];
IL_FORMAT_CAPS g_caps[kCodes];

/* Operations of a module, initialising it on first use. */
const IL_FORMAT_OPS *ops_of(int code) {
    if (code < 0 || code >= kCodes || !kQueries[code]) return nullptr;
    const IL_FORMAT_OPS *o = g_ops[code].load(std::memory_order_acquire);
    if (!o) {
        IL_InitFormatModule(code);
        o = g_ops[code].load(std::memory_order_acquire);
    }
    return o;
}

bool enabled(int code) { return code >= 0 && code < 32 && (g_mask.load() >> code & 1u); }

/* Fresh capabilities of a format (0..4); false when the module does not answer. */
bool caps_of(int code, IL_FORMAT_CAPS *caps) {
    std::memset(caps, 0, sizeof *caps);
    if (code == IL_FORMAT_PNM) return IL_PNM_GetInterface(1, 1, caps) == 0;
    if (code < 0 || code > 3) return false;
    return kQueries[code](1, 1, caps) != nullptr;
}

uint32_t page_limit(int code) {
    if (code == IL_FORMAT_PNM) return 1;
    IL_FORMAT_CAPS c;
    return caps_of(code, &c) ? c.words[IL_CAPS_PAGES] : 0;
}

/* Step "format, page and option words allowed" shared by both saves. */
bool save_allowed(int format, const uint32_t *opts, IL_FORMAT_CAPS *caps) {
    if (format < 0 || format > 4) return false;
    if (!caps_of(format, caps)) return false;
    if (!enabled(format) && format != IL_FORMAT_PNM) return false;
    if (caps->words[IL_CAPS_PAGES] < opts[0]) return false;
    if (option_is_value(opts[1]) && !(caps->words[IL_CAPS_OPTION] & 1)) return false;
    return true;
}

/* Image to write: the input, or a conversion to a type the format stores.
 * *consumed tells whether the conversion took a hand-over input. */
int prepare(IL_IMAGE image, const IL_FORMAT_CAPS &caps, IL_IMAGE *converted, bool *consumed) {
    *converted = nullptr;
    *consumed = false;
    const int type = (int)image->block->type;
    if (caps_writable(caps, type)) return 0;
    int target = -1;
    if ((type == IL_TYPE_BW || type == IL_TYPE_GRAY4 || type == IL_TYPE_GRAY16) && caps_writable(caps, IL_TYPE_GRAY8))
        target = IL_TYPE_GRAY8;
    if (target < 0 && caps_writable(caps, IL_TYPE_RGB24)) target = IL_TYPE_RGB24;
    for (int t = 0; target < 0 && t <= 8; ++t)
        if (caps_writable(caps, t)) target = t;
    if (target < 0) return -1;
    IL_CONVERT_OPTIONS o{image->flags & 0x0Fu, nullptr};
    *consumed = (image->flags & IL_FLAG_HANDOVER) != 0;
    *converted = IL_Convert(image, target, &o, 0, nullptr, nullptr);
    return *converted ? 0 : -1;
}

/* Releases what a save owns at its end: the converted image, or a hand-over
 * input that no conversion has taken. */
void release_inputs(IL_IMAGE image, IL_IMAGE converted, bool consumed = false) {
    if (converted) {
        if (converted != image) IL_DestroyImage(converted);
        return;
    }
    if (!consumed && image && (image->flags & IL_FLAG_HANDOVER)) IL_DestroyImage(image);
}

/* Temporary file beside the target; for an appended TIFF page it starts as a copy of the target. */
int begin_temp(const char *path, int format, const uint32_t *opts, std::string *temp, size_t max_path) {
    if (std::strlen(path) > max_path) return -32765;
    *temp = make_temp_beside(path);
    if (temp->empty()) return -3;
    if (format == IL_FORMAT_TIFF && opts[0] > 0 && is_regular_file(path)) {
        if (!copy_file_bytes(path, temp->c_str())) {
            std::remove(temp->c_str());
            return -3;
        }
    }
    return 0;
}

int finish_temp(const char *path, const std::string &temp, int result) {
    if (result != 0) {
        std::remove(temp.c_str());
        return result;
    }
    if (file_exists(path)) copy_mode(path, temp.c_str());
    if (std::rename(temp.c_str(), path) != 0) {
        std::remove(temp.c_str());
        return -3;
    }
    return 0;
}

}  // namespace

namespace ilfmt {
void set_enabled_mask(uint32_t mask) { g_mask.store(mask); }
uint32_t enabled_mask() { return g_mask.load(); }
}  // namespace ilfmt

IL_API int IL_InitFormatModule(int code) {
    if (code < 0 || code >= 32) return 0;
    if (code >= kCodes || !kQueries[code]) return 0;
    IL_FORMAT_CAPS caps;
    const IL_FORMAT_OPS *o = kQueries[code](1, 1, &caps);
    if (!o) return 0;
    g_caps[code] = caps;
    g_ops[code].store(o, std::memory_order_release);
    return 1;
}

IL_API uint32_t IL_GetSupportedFormats(const IL_FORMAT_CAPS **caps) {
    uint32_t mask = g_mask.load();
    for (int code = 0; code < kCodes; ++code) {
        if (std::strcmp(kModuleNames[code], "NoFmtFile") == 0) continue;
        if (IL_InitFormatModule(code)) mask |= 1u << code;
    }
    if (caps) *caps = g_caps;
    return mask;
}

namespace {
// The format codes a call tries: all of them for -1 (detect), else the one asked.
bool format_range(int code, int *first, int *last) {
    if (code == -1) {
        *first = 0;
        *last = kCodes - 1;
        return true;
    }
    if (code < 0 || code >= kCodes) return false;
    *first = *last = code;
    return true;
}

}  // namespace

IL_API int IL_DetectFileFormat(const char *path, int *format, int32_t *match) {
    if (!path || !format) return -32765;
    const int code = *format;
    int first, last;
    if (!format_range(code, &first, &last)) return -32765;
    for (int c = first; c <= last; ++c) {
        const IL_FORMAT_OPS *o = enabled(c) ? ops_of(c) : nullptr;
        if (!o || !o->probe) continue;
        int32_t probe[2] = {0, 0};
        if (o->probe(path, probe) == 0) {
            if (code == -1) *format = c;
            if (match) *match = probe[0] ? probe[0] : 1;
            return 0;
        }
    }
    return -2;
}

IL_API int IL_GetImageFileInfo(const char *path, int *format, uint32_t page, IL_IMAGE_INFO *info) {
    if (!path || !format || !info) return -32765;
    const int code = *format;
    int first, last;
    if (!format_range(code, &first, &last)) return -32765;
    const uint32_t want = page == 0 ? 1 : page;
    int last_code = -2;
    for (int c = first; c <= last; ++c) {
        const IL_FORMAT_OPS *o = enabled(c) ? ops_of(c) : nullptr;
        if (!o || !o->info || g_caps[c].words[IL_CAPS_PAGES] < want) continue;
        int r = o->info(path, page, info);
        if (r == 0) {
            if (code == -1) *format = c;
            return 0;
        }
        last_code = r;
    }
    // One named format gives its module's own code; a search that found nothing gives -2.
    return code == -1 ? -2 : last_code;
}

IL_API int IL_ReadImage(IL_IMAGE *out, const char *path, int *format, uint32_t page, uint32_t flags, uint32_t tag,
                        IL_PROGRESS_CALLBACK progress_cb, void *user) {
    if (!out || !path || !format) return -32765;
    const int code = *format;
    IL_IMAGE img = nullptr;
    int r;
    if (code == IL_FORMAT_TIFF) {
        const IL_FORMAT_OPS *o = ops_of(code);
        if (!o) return -32767;
        r = o->read(&img, default_host(), path, page == 0 ? 1 : page, flags, tag, progress_cb, user);
    } else {
        if (page > 1) return -32765;
        if (code == IL_FORMAT_BMP || code == IL_FORMAT_JPEG || code == IL_FORMAT_PNG) {
            const IL_FORMAT_OPS *o = ops_of(code);
            if (!o) return -32767;
            r = o->read(&img, default_host(), path, 1, flags, tag, progress_cb, user);
        } else if (code == IL_FORMAT_PNM) {
            r = IL_PNM_Read(path, &img, flags);
        } else if (code == IL_FORMAT_AUTO || code == -1) {
            static const int order[4] = {IL_FORMAT_BMP, IL_FORMAT_JPEG, IL_FORMAT_PNG, IL_FORMAT_TIFF};
            r = -2;
            for (int c : order) {
                const IL_FORMAT_OPS *o = ops_of(c);
                if (!o) continue;
                r = o->read(&img, default_host(), path, 1, flags, tag, progress_cb, user);
                if (r == 0) {
                    *format = c;
                    break;
                }
            }
        } else {
            return -32765;
        }
    }
    if (r != 0) return r;
    if (!img) return -1;
    IL_IMAGE_BLOCK *b = img->block;
    if (b->xres < 2 || b->yres < 2) {
        b->xres = b->yres = 150;
        if (b->bih.biSize) b->bih.biXPelsPerMeter = b->bih.biYPelsPerMeter = dpi_to_ppm(150);
    }
    *out = img;
    return 0;
}

namespace {
// The save road both entries share: check the options, convert to a type the
// format takes, write through a temporary file beside the target and rename it
// into place only when complete. `write` gets the temporary path and the image.
template <typename Write>
int save_through_temp(IL_IMAGE image, const char *path, int format, uint32_t *opts, size_t max_path, Write write) {
    IL_FORMAT_CAPS caps;
    if (!path || !save_allowed(format, opts, &caps)) {
        release_inputs(image, nullptr);
        return -32765;
    }
    IL_IMAGE converted = nullptr;
    bool consumed = false;
    if (prepare(image, caps, &converted, &consumed) != 0) {
        release_inputs(image, converted, consumed);
        return -1;
    }
    IL_IMAGE work = converted ? converted : image;
    std::string temp;
    int r = begin_temp(path, format, opts, &temp, max_path);
    if (r == 0) {
        r = format == IL_FORMAT_PNM ? pnm_write(temp.c_str(), work) : write(temp.c_str(), work);
        r = finish_temp(path, temp, r);
    }
    release_inputs(image, converted, consumed);
    return r;
}
}  // namespace

IL_API int IL_Save(const char *path, int format, uint32_t *options, IL_IMAGE image, IL_PROGRESS_CALLBACK progress_cb,
                   void *user) {
    if (!image || !image->block) return -32765;
    uint32_t local_opts[2] = {0, 0xFFFFFFFFu};
    uint32_t *opts = options ? options : local_opts;
    return save_through_temp(image, path, format, opts, 4000, [&](const char *temp, IL_IMAGE work) {
        const IL_FORMAT_OPS *o = ops_of(format);
        return o && o->write ? o->write(temp, opts, work, progress_cb, user) : -32767;
    });
}

IL_API int IL_SaveEx(const IL_SAVE_PARAM *param, int format) {
    if (!param || !param->path || !param->image || !param->image->block) return -32765;
    if (param->size < IL_SAVE_PARAM_SIZE) return -32766;
    IL_IMAGE image = param->image;
    const char *path = param->path;
    if (file_exists(path)) {
        int fd = ::open(path, O_WRONLY | O_APPEND | O_CLOEXEC);
        if (fd < 0) {
            release_inputs(image, nullptr);
            return -3;
        }
        ::close(fd);
    }
    uint32_t local_opts[2] = {0, 0xFFFFFFFFu};
    uint32_t *opts = param->options ? param->options : local_opts;
    return save_through_temp(image, path, format, opts, 1023, [&](const char *temp, IL_IMAGE work) {
        const IL_FORMAT_OPS *o = ops_of(format);
        if (!o) return -32767;
        // The module sees the temporary path and the image to write; the caller's record stays as it is.
        IL_SAVE_PARAM local = *param;
        local.path = temp;
        local.image = work;
        local.options = opts;
        return o->write_ex ? o->write_ex(&local) : -32766;
    });
}

IL_API int IL_RemoveImageFile(const char *path, int format, uint32_t page) {
    if (!path || !enabled(format) || format >= kCodes || page_limit(format) < (page == 0 ? 1 : page)) return -32765;
    const IL_FORMAT_OPS *o = ops_of(format);
    if (!o || !o->remove) return -32767;
    return o->remove(path) == 0 ? 0 : -3;
}

IL_API int IL_ReadImageEx(const void *param, int *format, uint32_t page) {
    if (!format) return -32765;
    const int code = *format;
    int first, last;
    if (!format_range(code, &first, &last)) return -32765;
    const uint32_t want = page == 0 ? 1 : page;
    int r = -32767;
    for (int c = first; c <= last; ++c) {
        const IL_FORMAT_OPS *o = enabled(c) ? ops_of(c) : nullptr;
        if (!o || !o->read_ex || g_caps[c].words[IL_CAPS_PAGES] < want) continue;
        r = o->read_ex(param);
        if (r == 0) {
            if (code == -1) *format = c;
            return 0;
        }
    }
    return r;
}
