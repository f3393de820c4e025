// The resolution tags of an EXIF block.
#pragma once

namespace pxo {

// Filled by process_EXIF; room is kept for the other fields of the block.
struct ImageInfo_t {
    float xResolution;
    float yResolution;
    unsigned char rest[6488 - 2 * sizeof(float)];
};

// section: an APP1 segment's contents from its two length bytes on; length
// counts those bytes. Stores the x and y resolution in dots per inch.
void process_EXIF(unsigned char *section, unsigned int length, ImageInfo_t &info);

}  // namespace pxo
