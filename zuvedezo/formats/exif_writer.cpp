/* EXIF writer: turns a metadata JSON document into the bytes of a JPEG
 * APP1 "Exif" segment (identifier, TIFF header, IFD0, Exif directory).
 *
 *   IL_BuildMetadataJson, IL_WriteMetadataSegment (C interface)
 *   EXIFInfo: the text fields and their export operations
 *   IL_ExifDateText, JsonToEXIF, the handler table
 */
#include <cmath>
#include <cstdio>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "formats/fmt_common.h"

using nlohmann::json;

namespace ilexif {

using Bytes = std::vector<uint8_t>;

/* The text fields this writer fills; a field takes part when it is not empty. */
class EXIFInfo {
  public:
    std::string Software, DateTime, Artist;
    std::string DateTimeOriginal, DateTimeDigitized, SubSecTime, SubSecTimeOriginal, SubSecTimeDigitized;
    std::string OffsetTime, OffsetTimeOriginal, OffsetTimeDigitized;

    int setEXIFArtist(const char *v) { return set(Artist, v); }
    int setEXIFSoftware(const char *v) { return set(Software, v); }
    int setEXIFDateTimeOriginal(const char *v) { return set(DateTimeOriginal, v); }

    unsigned GetCountOfIFD0Entries() const {
        unsigned n = count(ifd0_fields());
        return n + (GetCountOfExifSubIFD() ? 1 : 0);
    }
    unsigned GetCountOfExifSubIFD() const { return count(exif_fields()); }
    unsigned GetCountOfGPSSubIFD() const { return 0; }
    unsigned GetCountOfMakerNoteSubIFD() const { return 0; }

    /* The whole segment: identifier, TIFF header, IFD0 at offset 8. */
    int exportEXIFSegment(Bytes *out, uint32_t *len, bool little) const {
        if (!out || !len || !out->empty()) return 0;
        Bytes s = {'E', 'x', 'i', 'f', 0, 0};
        if (little) {
            s.push_back('I');
            s.push_back('I');
        } else {
            s.push_back('M');
            s.push_back('M');
        }
        put16(s, 42, little);
        put32(s, 8, little);
        Bytes ifd0;
        if (!exportIFD0(&ifd0, 8, little, false)) return 0;
        s.insert(s.end(), ifd0.begin(), ifd0.end());
        *len = (uint32_t)s.size();
        *out = std::move(s);
        return 1;
    }

    int exportIFD0(Bytes *out, uint32_t offset, bool little, bool want_next) const {
        return export_dir(out, offset, little, want_next, ifd0_fields(), true);
    }
    int exportIFDExif(Bytes *out, uint32_t offset, bool little) const {
        return export_dir(out, offset, little, false, exif_fields(), false);
    }
    int exportIFDGPS(Bytes *, uint32_t, bool) const { return 1; }
    int exportIFDMakerNote(Bytes *, uint32_t, bool) const { return 1; }

    /* One 12-byte entry; tag, type and count in the byte order, the value bytes as given. */
    static int exportTagFormat(Bytes *out, uint16_t tag, uint16_t type, uint32_t count, const uint8_t *value,
                               bool little) {
        if (!out || !value) return 0;
        put16(*out, tag, little);
        put16(*out, type, little);
        put32(*out, count, little);
        out->insert(out->end(), value, value + 4);
        return 1;
    }

  private:
    struct Field {
        uint16_t tag;
        const std::string *text;
    };
    std::vector<Field> ifd0_fields() const { return {{0x0131, &Software}, {0x0132, &DateTime}, {0x013B, &Artist}}; }
    std::vector<Field> exif_fields() const {
        return {{0x9003, &DateTimeOriginal},   {0x9004, &DateTimeDigitized},  {0x9290, &SubSecTime},
                {0x9291, &SubSecTimeOriginal}, {0x9292, &SubSecTimeDigitized}, {0x9010, &OffsetTime},
                {0x9011, &OffsetTimeOriginal}, {0x9012, &OffsetTimeDigitized}};
    }
    static unsigned count(const std::vector<Field> &fs) {
        unsigned n = 0;
        for (const Field &f : fs) n += !f.text->empty();
        return n;
    }
    static int set(std::string &field, const char *v) {
        if (!v) return 0;
        field = v;
        return 1;
    }
    static void put16(Bytes &b, uint32_t v, bool little) {
        if (little) {
            b.push_back((uint8_t)v);
            b.push_back((uint8_t)(v >> 8));
        } else {
            b.push_back((uint8_t)(v >> 8));
            b.push_back((uint8_t)v);
        }
    }
    static void put32(Bytes &b, uint32_t v, bool little) {
        for (int i = 0; i < 4; ++i) b.push_back((uint8_t)(little ? v >> (8 * i) : v >> (8 * (3 - i))));
    }
    static void value32(uint8_t v[4], uint32_t x, bool little) {
        for (int i = 0; i < 4; ++i) v[i] = (uint8_t)(little ? x >> (8 * i) : x >> (8 * (3 - i)));
    }

    int export_dir(Bytes *out, uint32_t offset, bool little, bool want_next, const std::vector<Field> &fields,
                   bool is_ifd0) const {
        const bool with_exif = is_ifd0 && GetCountOfExifSubIFD() > 0;
        const unsigned n = count(fields) + (with_exif ? 1 : 0);
        if (n == 0) return 1;
        Bytes entries, data;
        uint32_t data_off = offset + 2 + 12 * n + 4;
        for (const Field &f : fields) {
            if (f.text->empty()) continue;
            const uint32_t cnt = (uint32_t)f.text->size() + 1;
            uint8_t v[4] = {0, 0, 0, 0};
            if (cnt <= 4) {
                std::memcpy(v, f.text->data(), f.text->size());
            } else {
                value32(v, data_off, little);
                data.insert(data.end(), f.text->begin(), f.text->end());
                data.push_back(0);
                data_off += cnt;
            }
            if (!exportTagFormat(&entries, f.tag, 2, cnt, v, little)) return 0;
        }
        if (with_exif) {
            Bytes sub;
            if (!exportIFDExif(&sub, data_off, little)) return 0;
            uint8_t v[4];
            value32(v, data_off, little);
            if (!exportTagFormat(&entries, 0x8769, 4, 1, v, little)) return 0;
            data.insert(data.end(), sub.begin(), sub.end());
            data_off += (uint32_t)sub.size();
        }
        put16(*out, n, little);
        out->insert(out->end(), entries.begin(), entries.end());
        put32(*out, want_next ? data_off : 0, little);
        out->insert(out->end(), data.begin(), data.end());
        return 1;
    }
};

/* A non-negative integer value of a JSON member, or -1 when missing or of another kind. */
int64_t uint_member(const json &o, const char *key) {
    auto it = o.find(key);
    if (it == o.end()) return -1;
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
        if (!(d >= 0) || d != std::floor(d) || d > 9.0e18) return -1;
        return (int64_t)d;
    }
    return -1;
}

/* Appends a value as `width` digits, or blanks when it is missing or outside low..high. */
void field(std::string &s, int64_t v, int width, int64_t low, int64_t high) {
    if (v < 0 || v < low || v > high) {
        s.append((size_t)width, ' ');
        return;
    }
    char buf[32];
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

using Handler = int (*)(const json &info, Bytes *segment, bool little);

int JsonToEXIF(const json &info, Bytes *segment, bool little) {
    EXIFInfo exif;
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
    uint32_t len = 0;
    return exif.exportEXIFSegment(segment, &len, little);
}

/* Handlers by metadata type, filled once at load. */
const std::map<std::string, Handler> &handlers() {
    static const std::map<std::string, Handler> h = {{"EXIF", JsonToEXIF}};
    return h;
}
const bool g_handlers_ready = (handlers(), true);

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
            int64_t year = ((int64_t)d.year + 1900) % 10000;
            if (year < 0) year = 0;
            info["OriginalDateTime"] = {{"Year", year},
                                        {"Month", clamp(d.month, 1, 12)},
                                        {"MonthDay", clamp(d.mday, 1, 31)},
                                        {"Hour", clamp(d.hour, 0, 23)},
                                        {"Minute", clamp(d.minute, 0, 59)},
                                        {"Second", clamp(d.second, 0, 60)}};
        }
        json doc = {{"metadataType", type}, {"metadataInfo", info}};
        // Invalid UTF-8 in the caller's texts is replaced rather than failing the save.
        std::string s = doc.dump(-1, ' ', false, json::error_handler_t::replace);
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
        json doc = json::parse(text, nullptr, false);
        if (doc.is_discarded() || doc.is_null() || doc.empty()) return 0;
        if (!doc.is_object()) return 0;
        auto type = doc.find("metadataType");
        auto info = doc.find("metadataInfo");
        if (type == doc.end() || info == doc.end() || !type->is_string()) return 0;
        auto h = handlers().find(type->get<std::string>());
        if (h == handlers().end()) return 0;
        Bytes seg;
        if (h->second(*info, &seg, little_endian != 0) != 1 || seg.empty()) return 0;
        uint8_t *buf = static_cast<uint8_t *>(IL_Calloc((uint32_t)seg.size(), 0, 0));
        if (!buf) return 0;
        std::memcpy(buf, seg.data(), seg.size());
        *segment = buf;
        *length = (uint32_t)seg.size();
        return 1;
    } catch (...) {
        return 0;
    }
}
