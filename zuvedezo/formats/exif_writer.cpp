/* EXIF writer: turns a metadata JSON document into the bytes of a JPEG
 * APP1 "Exif" segment (identifier, TIFF header, IFD0, Exif directory).
 *
 *   IL_BuildMetadataJson, IL_WriteMetadataSegment (C interface)
 *   EXIFInfo operations (exported C++ class, zuvedezo/exif_info.h)
 *   IL_ExifDateText, JsonToEXIF, the handler table
 */
#include <cmath>
#include <cstdio>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "formats/fmt_common.h"
#include "zuvedezo/exif_info.h"

using nlohmann::json;

namespace ilexif {

using Bytes = std::vector<uint8_t>;

// Pairs a tag with a pointer into the caller's EXIFInfo, not a copy, so a list of these must not
// outlive that object or be kept while its texts change.
struct Field {
    uint16_t tag;
    const std::string *text;
};

// The list order is the order export_dir writes. These tags ascend, as TIFF asks, and the 0x8769
// pointer entry added after them is higher still.
std::vector<Field> ifd0_fields(const EXIFInfo &e) {
    return {{0x0131, &e.Software}, {0x0132, &e.DateTime}, {0x013B, &e.Artist}};
}
std::vector<Field> exif_fields(const EXIFInfo &e) {
    return {{0x9003, &e.DateTimeOriginal},   {0x9004, &e.DateTimeDigitized},  {0x9290, &e.SubSecTime},
            {0x9291, &e.SubSecTimeOriginal}, {0x9292, &e.SubSecTimeDigitized}, {0x9010, &e.OffsetTime},
            {0x9011, &e.OffsetTimeOriginal}, {0x9012, &e.OffsetTimeDigitized}};
}
// An empty text means the field is absent. The count must agree with the skip in export_dir's
// loop, because the directory size is computed from it beforehand.
unsigned count_set(const std::vector<Field> &fs) {
    unsigned n = 0;
    for (const Field &f : fs) n += !f.text->empty();
    return n;
}
// Null leaves the old text in place and reports 0; an empty string is accepted and clears the
// field, which then drops out of the output.
int set_text(std::string &field, const char *v) {
    if (!v) return 0;
    field = v;
    return 1;
}
// Keeps only the low 16 bits of v. For example, 42 becomes 2A 00 when little and 00 2A otherwise.
void put16(Bytes &b, uint32_t v, bool little) {
    if (little) {
        b.push_back((uint8_t)v);
        b.push_back((uint8_t)(v >> 8));
    } else {
        b.push_back((uint8_t)(v >> 8));
        b.push_back((uint8_t)v);
    }
}
void put32(Bytes &b, uint32_t v, bool little) {
    for (int i = 0; i < 4; ++i) b.push_back((uint8_t)(little ? v >> (8 * i) : v >> (8 * (3 - i))));
}
void value32(uint8_t v[4], uint32_t x, bool little) {
    for (int i = 0; i < 4; ++i) v[i] = (uint8_t)(little ? x >> (8 * i) : x >> (8 * (3 - i)));
}
// Appends one 12-byte entry: tag, type, count, then four value bytes. Those four are copied
// unchanged, so the caller must already have them in the target byte order.
void tag_entry(Bytes &out, uint16_t tag, uint16_t type, uint32_t count, const uint8_t *value, bool little) {
    put16(out, tag, little);
    put16(out, type, little);
    put32(out, count, little);
    out.insert(out.end(), value, value + 4);
}

/* One directory at `offset`: entries, next-directory offset, data area; the
 * Exif directory goes into IFD0's data area when it has fields. */
void export_dir(const EXIFInfo &e, Bytes &out, uint32_t offset, bool little, bool want_next, bool is_ifd0) {
    const std::vector<Field> fields = is_ifd0 ? ifd0_fields(e) : exif_fields(e);
    const bool with_exif = is_ifd0 && count_set(exif_fields(e)) > 0;
    const unsigned n = count_set(fields) + (with_exif ? 1 : 0);
    // An empty directory appends nothing at all, not even a zero count.
    if (n == 0) return;
    Bytes entries, data;
    // First byte after the directory: 2 for the count, 12 per entry, 4 for the next-directory
    // offset. With one field at offset 8 this is 8 + 2 + 12 + 4 = 26. Offsets count from the TIFF
    // header, not from the start of the segment.
    uint32_t data_off = offset + 2 + 12 * n + 4;
    for (const Field &f : fields) {
        if (f.text->empty()) continue;
        // The count includes the closing zero byte, so "Bob" gives 4 and is stored inside the
        // entry, while "Anna" gives 5 and goes to the data area.
        const uint32_t cnt = (uint32_t)f.text->size() + 1;
        uint8_t v[4] = {0, 0, 0, 0};
        if (cnt <= 4) {
            // The zeros already in v supply the terminator and padding. Text bytes have no byte
            // order, so value32 is not used here.
            std::memcpy(v, f.text->data(), f.text->size());
        } else {
            value32(v, data_off, little);
            data.insert(data.end(), f.text->begin(), f.text->end());
            data.push_back(0);
            // Moves in step with the bytes appended to data: an 8-byte text placed at 26 makes the
            // next free offset 34.
            data_off += cnt;
        }
        tag_entry(entries, f.tag, 2, cnt, v, little);
    }
    // Runs after the texts because data_off must be final for the sub-directory's own offsets to
    // be right. The nested call passes is_ifd0 as false, so the recursion stops one level down.
    if (with_exif) {
        Bytes sub;
        export_dir(e, sub, data_off, little, false, false);
        uint8_t v[4];
        value32(v, data_off, little);
        tag_entry(entries, 0x8769, 4, 1, v, little);
        data.insert(data.end(), sub.begin(), sub.end());
        data_off += (uint32_t)sub.size();
    }
    // This order has to match the 2 + 12 * n + 4 sum above, or every stored offset would point to
    // the wrong place.
    put16(out, n, little);
    out.insert(out.end(), entries.begin(), entries.end());
    // After the loop data_off is the first byte past this directory and its data, so with
    // want_next the caller must place the next directory exactly there. Zero ends the chain.
    put32(out, want_next ? data_off : 0, little);
    out.insert(out.end(), data.begin(), data.end());
}

/* The whole segment: identifier, TIFF header, IFD0 at offset 8. */
Bytes segment_bytes(const EXIFInfo &e, bool little) {
    // The six identifier bytes come before the TIFF header and are not counted in any offset; the
    // doubled letter after them tells readers the byte order of the rest.
    Bytes s = {'E', 'x', 'i', 'f', 0, 0, (uint8_t)(little ? 'I' : 'M'), (uint8_t)(little ? 'I' : 'M')};
    put16(s, 42, little);
    // The header is 2 + 2 + 4 = 8 bytes long, so IFD0 follows it directly. The same 8 must be
    // passed to export_dir.
    put32(s, 8, little);
    export_dir(e, s, 8, little, false, true);
    return s;
}

/* Hands bytes to a caller as an IL_Calloc block; 0 when memory runs out. */
int hand_out(const Bytes &b, uint8_t **out, uint32_t *length) {
    *length = 0;
    // Nothing to hand out counts as success: the length is 0 and the caller's pointer stays null.
    if (b.empty()) return 1;
    // The length is reported in 32 bits, so a larger size would be cut off by the casts below.
    if (b.size() > 0xFFFFFFFFull) return 0;
    uint8_t *buf = static_cast<uint8_t *>(IL_Calloc((uint32_t)b.size(), 0, 0));
    if (!buf) return 0;
    std::memcpy(buf, b.data(), b.size());
    *out = buf;
    *length = (uint32_t)b.size();
    return 1;
}

/* Builds the bytes and hands them out; 0 when *out is taken, memory runs out or building throws. */
template <class Build>
int build_out(uint8_t **out, uint32_t *length, Build build) {
    // A non-null *out is refused so that a block the caller still holds is not overwritten and
    // lost.
    if (!out || !length || *out) return 0;
    // The bytes grow in a local vector and *out is set only once they are complete, so an
    // exception while building leaves the caller's pointer untouched.
    try {
        Bytes b;
        build(b);
        return hand_out(b, out, length);
    } catch (...) {
        return 0;
    }
}

}  // namespace ilexif

using namespace ilexif;

int EXIFInfo::setEXIFArtist(const char *v) { return set_text(Artist, v); }
int EXIFInfo::setEXIFSoftware(const char *v) { return set_text(Software, v); }
int EXIFInfo::setEXIFDateTimeOriginal(const char *v) { return set_text(DateTimeOriginal, v); }

unsigned EXIFInfo::GetCountOfIFD0Entries() const {
    // The extra one is the pointer entry to the Exif directory, which export_dir adds under the
    // same condition.
    return count_set(ifd0_fields(*this)) + (GetCountOfExifSubIFD() ? 1 : 0);
}
unsigned EXIFInfo::GetCountOfExifSubIFD() const { return count_set(exif_fields(*this)); }
unsigned EXIFInfo::GetCountOfGPSSubIFD() const { return 0; }
unsigned EXIFInfo::GetCountOfMakerNoteSubIFD() const { return 0; }

int EXIFInfo::exportEXIFSegment(uint8_t **out, uint32_t *length, bool little) const {
    return build_out(out, length, [&](Bytes &b) { b = segment_bytes(*this, little); });
}

// The offset is the position, counted from the TIFF header, at which the caller will place the
// returned bytes. Moving them elsewhere afterwards invalidates the offsets stored inside.
int EXIFInfo::exportIFD0(uint8_t **out, uint32_t *length, uint32_t offset, bool little, bool want_next) const {
    return build_out(out, length, [&](Bytes &b) { export_dir(*this, b, offset, little, want_next, true); });
}
int EXIFInfo::exportIFDExif(uint8_t **out, uint32_t *length, uint32_t offset, bool little) const {
    return build_out(out, length, [&](Bytes &b) { export_dir(*this, b, offset, little, false, false); });
}
// Reports success without touching the pointer or the length, so a caller should set both
// beforehand.
int EXIFInfo::exportIFDGPS(uint8_t **, uint32_t *, uint32_t, bool) const { return 1; }
int EXIFInfo::exportIFDMakerNote(uint8_t **, uint32_t *, uint32_t, bool) const { return 1; }

int EXIFInfo::exportTagFormat(uint8_t **out, uint32_t *length, uint16_t tag, uint16_t type, uint32_t count,
                              const uint8_t *value, bool little) {
    // Exactly four bytes are read from value whatever type and count say, so a shorter buffer must
    // be padded first.
    if (!value) return 0;
    return build_out(out, length, [&](Bytes &b) { tag_entry(b, tag, type, count, value, little); });
}

namespace ilexif {

/* A non-negative integer value of a JSON member, or -1 when missing or of another kind. */
int64_t uint_member(const json &o, const char *key) {
    auto it = o.find(key);
    if (it == o.end()) return -1;
    // Tested first because is_number_integer is also true for unsigned values. Values beyond
    // INT64_MAX are capped rather than wrapping to a negative, which would read as missing.
    if (it->is_number_unsigned()) {
        uint64_t v = it->get<uint64_t>();
        return v > (uint64_t)INT64_MAX ? INT64_MAX : (int64_t)v;
    }
    if (it->is_number_integer()) {
        int64_t v = it->get<int64_t>();
        return v < 0 ? -1 : v;
    }
    if (it->is_number_float()) {
        double d = it->get<double>();
        // Accepts 5.0 as 5 but rejects 5.5. The negated comparison also catches NaN, and the upper
        // limit keeps the cast within the int64_t range.
        if (!(d >= 0) || d != std::floor(d) || d > 9.0e18) return -1;
        return (int64_t)d;
    }
    return -1;
}

/* Appends a value as `width` digits, or blanks when it is missing or outside low..high. */
void field(std::string &s, int64_t v, int width, int64_t low, int64_t high) {
    // Blanks hold the width, so later parts keep their positions: month 13 turns "2024:13:05" into
    // "2024:  :05".
    if (v < 0 || v < low || v > high) {
        s.append((size_t)width, ' ');
        return;
    }
    char buf[32];
    // The width is only a minimum for snprintf; the high bound passed by the caller is what stops
    // a longer number from shifting the text.
    std::snprintf(buf, sizeof buf, "%0*lld", width, (long long)v);
    s += buf;
}

/* Date object to the date-time, sub-second and offset texts; 1 when it is an object. */
int IL_ExifDateText(const json &date, std::string *datetime, std::string *subsec, std::string *offset) {
    datetime->clear();
    subsec->clear();
    offset->clear();
    if (!date.is_object()) return 0;
    int64_t year = uint_member(date, "Year");
    // A large year wraps instead of being blanked, so 12024 is written as 2024.
    if (year >= 0) year %= 10000;
    field(*datetime, year, 4, 0, 9999);
    *datetime += ':';
    field(*datetime, uint_member(date, "Month"), 2, 1, 12);
    *datetime += ':';
    field(*datetime, uint_member(date, "MonthDay"), 2, 1, 31);
    *datetime += ' ';
    field(*datetime, uint_member(date, "Hour"), 2, 0, 23);
    *datetime += ':';
    field(*datetime, uint_member(date, "Minute"), 2, 0, 59);
    *datetime += ':';
    // Allows 60 for a leap second. The date-time text is now 19 characters for any object, even
    // one with no members, where blanks stand between the separators.
    field(*datetime, uint_member(date, "Second"), 2, 0, 60);
    int64_t sub = uint_member(date, "SubSecond");
    if (sub >= 0) *subsec = std::to_string(sub);
    auto off = date.find("OffsetUTC");
    if (off != date.end() && off->is_object()) {
        auto sign = off->find("PlusMinusSign");
        std::string sg = (sign != off->end() && sign->is_string()) ? sign->get<std::string>() : std::string();
        *offset += (sg == "+" || sg == "-") ? sg : std::string(" ");
        field(*offset, uint_member(*off, "Hour"), 2, 0, 23);
        *offset += ':';
        field(*offset, uint_member(*off, "Minute"), 2, 0, 59);
    }
    return 1;
}

using Handler = int (*)(const json &info, uint8_t **segment, uint32_t *length, bool little);

int JsonToEXIF(const json &info, uint8_t **segment, uint32_t *length, bool little) {
    EXIFInfo exif;
    // Members with unknown keys or values of the wrong kind are passed over without failing the
    // whole segment.
    if (info.is_object()) {
        for (auto it = info.begin(); it != info.end(); ++it) {
            const std::string &key = it.key();
            const json &v = it.value();
            std::string dt, sub, off;
            if (key == "Artist") {
                if (v.is_string()) exif.setEXIFArtist(v.get_ref<const std::string &>().c_str());
            } else if (key == "Software") {
                if (v.is_string()) exif.setEXIFSoftware(v.get_ref<const std::string &>().c_str());
            } else if (key == "FileChangeDateTime") {
                if (IL_ExifDateText(v, &dt, &sub, &off) && !dt.empty()) exif.DateTime = dt;
            } else if (key == "OriginalDateTime") {
                if (IL_ExifDateText(v, &dt, &sub, &off)) {
                    if (!dt.empty()) exif.setEXIFDateTimeOriginal(dt.c_str());
                    if (!sub.empty()) exif.SubSecTimeOriginal = sub;
                }
            } else if (key == "DigitizedDateTime") {
                if (IL_ExifDateText(v, &dt, &sub, &off) && !dt.empty()) exif.DateTimeDigitized = dt;
            }
        }
    }
    return exif.exportEXIFSegment(segment, length, little);
}

/* Handlers by metadata type, filled once at load. */
const std::map<std::string, Handler> &handlers() {
    // Built on the first call, so the table is ready even if another static initializer asks for
    // it before g_handlers_ready is set.
    static const std::map<std::string, Handler> h = {{"EXIF", JsonToEXIF}};
    return h;
}
const bool g_handlers_ready = (handlers(), true);

// Pulls a value to the nearest bound, so hour 25 becomes 23, where IL_ExifDateText would write
// blanks.
int clamp(int v, int lo, int hi) { return v < lo ? lo : v > hi ? hi : v; }

}  // namespace ilexif

using namespace ilexif;

IL_API int IL_BuildMetadataJson(const IL_SAVE_PARAM *param, const char *type, char **text, uint32_t *length) {
    if (!param || !type || !text || !length || *text) return 0;
    try {
        json info = json::object();
        if (param->artist) info["Artist"] = param->artist;
        if (param->software) info["Software"] = param->software;
        if (param->datetime) {
            const IL_DATETIME &d = *param->datetime;
            // The year is counted from 1900, so 124 gives 2024. Widening before the addition
            // avoids int overflow, and a remainder below zero is then raised to 0.
            int64_t year = ((int64_t)d.year + 1900) % 10000;
            if (year < 0) year = 0;
            info["OriginalDateTime"] = {{"Year", year},
                                        {"Month", clamp(d.month, 1, 12)},
                                        {"MonthDay", clamp(d.mday, 1, 31)},
                                        {"Hour", clamp(d.hour, 0, 23)},
                                        {"Minute", clamp(d.minute, 0, 59)},
                                        {"Second", clamp(d.second, 0, 60)}};
        }
        // These two member names are what IL_WriteMetadataSegment looks up. The type is not
        // checked here, so an unknown one fails only there.
        json doc = {{"metadataType", type}, {"metadataInfo", info}};
        // Invalid UTF-8 in the caller's texts is replaced rather than failing the save.
        std::string s = doc.dump(-1, ' ', false, json::error_handler_t::replace);
        // The extra byte is the terminating zero, which the reported length includes and which
        // parsing the text as a C string relies on.
        if (s.size() + 1 > 0xFFFFFFFFull) return 0;
        char *buf = static_cast<char *>(IL_Calloc((uint32_t)(s.size() + 1), 0, 0));
        if (!buf) return 0;
        std::memcpy(buf, s.c_str(), s.size() + 1);
        *text = buf;
        *length = (uint32_t)(s.size() + 1);
        return 1;
    } catch (...) {
        return 0;
    }
}

IL_API int IL_WriteMetadataSegment(const char *text, uint8_t **segment, uint32_t *length, int little_endian) {
    if (!text || !segment || !length || *segment) return 0;
    try {
        // With exceptions turned off, malformed text yields a discarded value, which the next line
        // tests.
        json doc = json::parse(text, nullptr, false);
        if (doc.is_discarded() || doc.is_null() || doc.empty()) return 0;
        if (!doc.is_object()) return 0;
        auto type = doc.find("metadataType");
        auto info = doc.find("metadataInfo");
        if (type == doc.end() || info == doc.end() || !type->is_string()) return 0;
        // The type must match a table key exactly, including case. The kind of metadataInfo is
        // left for the handler to judge.
        auto h = handlers().find(type->get<std::string>());
        if (h == handlers().end()) return 0;
        return h->second(*info, segment, length, little_endian != 0) == 1 ? 1 : 0;
    } catch (...) {
        return 0;
    }
}
