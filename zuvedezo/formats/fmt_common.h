/* Helpers shared by the format modules: size limits, row walking, channel
 * swaps, capability records and the temporary-file rules of the savers. */
#ifndef ZUVEDEZO_FORMATS_FMT_COMMON_H
#define ZUVEDEZO_FORMATS_FMT_COMMON_H

#include <cstdint>
#include <cstring>
#include <string>

#include "record/il_units.h"
#include "zuvedezo/il_file.h"
#include "zuvedezo/il_record.h"

namespace ilfmt {

/* Largest pixel block any reader allocates (width x height x bytes a pixel). */
constexpr uint64_t kMaxPixelBytes = 1ull << 31;

/* Stride of a new image of that type and width (flag 0x01 pads to 4), or 0 when out of range. */
uint64_t stride_for(int type, uint64_t width, uint32_t flags);

/* True when a picture of that size may be allocated by a reader. */
bool size_ok(int type, int64_t width, int64_t height, uint32_t flags);

/* Image from the host record after the size check; null when refused or out of memory. */
IL_IMAGE host_create(const IL_HOST *host, int type, const IL_RGBQUAD *palette, uint32_t width, uint32_t height,
                     uint32_t xdpi, uint32_t ydpi, uint32_t flags, uint32_t tag);
void host_release(const IL_HOST *host, IL_IMAGE image);

/* The host record that the dispatchers hand to the modules. */
const IL_HOST *default_host();

/* Stored row of picture row y. */
inline uint8_t *row(IL_IMAGE img, uint32_t y) { return IL_Row(img, y); }

/* Swaps bytes 0 and 2 of `count` 3-byte pixels, or words 0 and 2 of 6-byte pixels. */
void swap_rb24(uint8_t *p, uint32_t count);
void swap_rb48(uint8_t *p, uint32_t count);
/* Copy of a 24-bit row with red and blue exchanged. */
void copy_swap_rb24(uint8_t *dst, const uint8_t *src, uint32_t count);

void invert(uint8_t *p, size_t n);

/* dpi <-> pixels per metre, rounded as the file formats expect. */
using ilrec::dpi_to_ppm;
uint32_t ppm_to_dpi(int64_t ppm);

/* Fills caps: writable types, page limit, option-value bit. */
void fill_caps(IL_FORMAT_CAPS *caps, std::initializer_list<int> types, uint32_t pages, bool option_value);
inline bool caps_writable(const IL_FORMAT_CAPS &c, int type) { return type >= 0 && type <= 8 && c.words[type]; }

/* Accepted module interface versions: major 0, or 1.0 / 1.1. */
inline bool version_ok(int major, int minor) { return major == 0 || (major == 1 && (minor == 0 || minor == 1)); }

/* Calls the progress callback; false when it asks to stop. */
inline bool progress(IL_PROGRESS_CALLBACK cb, int total, int done, void *user) { return !cb || cb(total, done, user) != 0; }

inline bool option_is_value(uint32_t v) { return v != 0 && v != 0xFFFFFFFFu; }

bool file_exists(const char *path);
bool is_regular_file(const char *path);

/* A new empty file beside `target` (same folder), created exclusively; "" on failure. */
std::string make_temp_beside(const std::string &target);
/* Copies the bytes of src over dst (dst must exist); false on any error. */
bool copy_file_bytes(const char *src, const char *dst);
/* Gives dst the permission bits of src. */
void copy_mode(const char *src, const char *dst);

/* PNM writer that leaves the image to its caller. */
int pnm_write(const char *path, IL_IMAGE image);

}  // namespace ilfmt

#endif
