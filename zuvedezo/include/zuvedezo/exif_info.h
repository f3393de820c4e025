/* Image library: the EXIF info record and the operations that write it as an
 * APP1 "Exif" segment (identifier, TIFF header, IFD0, Exif directory).
 *
 * Output blocks are allocated with IL_Calloc and released with IL_Free; an
 * output block pointer must point at null on entry. Little-endian when the
 * byte-order flag is set, big-endian otherwise. */
#ifndef ZUVEDEZO_EXIF_INFO_H
#define ZUVEDEZO_EXIF_INFO_H

#include <cstdint>
#include <string>

class __attribute__((visibility("default"))) EXIFInfo {
  public:
    /* ASCII fields; a field takes part when its text is not empty. */
    std::string Software, DateTime, Artist;
    std::string DateTimeOriginal, DateTimeDigitized, SubSecTime, SubSecTimeOriginal, SubSecTimeDigitized;
    std::string OffsetTime, OffsetTimeOriginal, OffsetTimeDigitized;

    /* Replace the field's text: 0 for a null text (nothing changes), else 1. */
    int setEXIFArtist(const char *text);
    int setEXIFSoftware(const char *text);
    int setEXIFDateTimeOriginal(const char *text);

    /* Entries of IFD0 (its texts plus the Exif pointer) and of the Exif directory. */
    unsigned GetCountOfIFD0Entries() const;
    unsigned GetCountOfExifSubIFD() const;
    unsigned GetCountOfGPSSubIFD() const;
    unsigned GetCountOfMakerNoteSubIFD() const;

    /* The whole segment; 0 when an output pointer is missing or *out is not null. */
    int exportEXIFSegment(uint8_t **out, uint32_t *length, bool little_endian) const;
    /* IFD0 at `offset` with its data area and the Exif directory inside it; with
     * `want_next` the next-directory offset is the end of the data area, else 0.
     * A directory without fields writes nothing and answers 1. */
    int exportIFD0(uint8_t **out, uint32_t *length, uint32_t offset, bool little_endian, bool want_next) const;
    int exportIFDExif(uint8_t **out, uint32_t *length, uint32_t offset, bool little_endian) const;
    /* Never written: nothing, answer 1. */
    int exportIFDGPS(uint8_t **out, uint32_t *length, uint32_t offset, bool little_endian) const;
    int exportIFDMakerNote(uint8_t **out, uint32_t *length, uint32_t offset, bool little_endian) const;
    /* One 12-byte entry: tag, type and count in the byte order, the 4 value bytes as given.
     * 0 and no output when *out is not null or the value is null. */
    static int exportTagFormat(uint8_t **out, uint32_t *length, uint16_t tag, uint16_t type, uint32_t count,
                               const uint8_t *value, bool little_endian);
};

#endif
