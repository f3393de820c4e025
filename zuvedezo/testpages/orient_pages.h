/* Generated pages for the orientation tests and benchmark: text of the GPL
 * in nine fonts, laid out as a full page, two columns, a sparse letter, a
 * page with a photo, a ruled table, or blank, with paper noise and a slight
 * tilt; turned by quarter turns. */
#ifndef ZUVEDEZO_ORIENT_PAGES_H
#define ZUVEDEZO_ORIENT_PAGES_H

#include <cstdint>
#include <string>
#include <vector>

namespace orientpages {

enum class Kind { Full, Columns, Letter, Photo, Table, Blank };
const char *KindName(Kind k);
constexpr Kind kKinds[] = {Kind::Full, Kind::Columns, Kind::Letter, Kind::Photo, Kind::Table, Kind::Blank};

struct FontFile {
    const char *name;
    const char *path;
};
// DejaVu, Liberation and FreeFont; serif, sans and mono each.
const std::vector<FontFile> &Fonts();

// 8-bit gray, rows top-down, no padding.
struct Page {
    int width = 0, height = 0, dpi = 0;
    std::vector<uint8_t> gray;
};

// An upright A4 page; the same arguments give the same page.
Page Make(Kind kind, size_t font, double points, int dpi, uint32_t seed);
// The part of the page from (x, y), `width` x `height` pixels (inside the page).
Page Crop(const Page &page, int x, int y, int width, int height);
// The page turned clockwise by `quarters` quarter turns.
Page Turn(const Page &page, int quarters);
// The page as 24-bit colour (blue first), a light blue-gray backing tint.
std::vector<uint8_t> Colour(const Page &page);

}  // namespace orientpages

#endif
