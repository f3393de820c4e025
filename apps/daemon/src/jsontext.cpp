// JSON text reading and Base64: the field reader, the backslash remover, the
// Base64 encoder and the two whole-file readers.
//   get_json_field, FieldText, DataObject   reading fields with a JSON parser
//   unescape_copy                           backslash remover
//   base64_encode, GetFileBase64Code         Base64
//   GetFileRecognizeData                    text file as JSON-safe text
//   JsonEscape, OpenRegular                 helpers
#include <fcntl.h>
#include <openssl/evp.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "daemon.h"

namespace ktz {

int g_sdk_level = 0;

bool BeginsTrue(const std::string &s) { return s.compare(0, 4, "true") == 0; }

// Dumps the text as a JSON string and strips the outer quotes. A dump has at least those two
// characters, so an empty text gives an empty result. The replace handler keeps invalid UTF-8 from
// throwing.
std::string JsonEscape(const std::string &s) {
    std::string q = Json(s).dump(-1, ' ', false, Json::error_handler_t::replace);
    return q.substr(1, q.size() - 2);
}

std::string FieldText(const Json &obj, const char *key, size_t max) {
    if (!obj.is_object()) return "";
    auto it = obj.find(key);
    if (it == obj.end()) return "";
    // Strings come back as their bare contents and other values as compact JSON: 5 gives "5", null
    // gives "null", [1, 2] gives "[1,2]".
    std::string v = it->is_string() ? it->get<std::string>()
                                    : it->dump(-1, ' ', false, Json::error_handler_t::replace);
    if (v.size() > max) v.resize(max);
    return v;
}

static Json ParseObject(const std::string &text) {
    // With exceptions turned off, malformed text parses to a discarded value. That is not an
    // object, so callers get an empty object instead of a throw.
    Json j = Json::parse(text, nullptr, false);
    return j.is_object() ? j : Json::object();
}

Json DataObject(const Json *data) {
    if (!data) return Json::object();
    if (data->is_object()) return *data;
    if (data->is_string()) {
        const std::string &s = data->get_ref<const std::string &>();
        Json j = Json::parse(s, nullptr, false);
        if (j.is_object()) return j;
        // A string whose quotes were escaped once more than JSON needs.
        std::string plain(s.size() + 1, '\0');
        // The buffer is one byte longer than the string because unescape_copy reads at most size -
        // 1 characters. A content of {\"a\":1} becomes {"a":1} here and then parses.
        unescape_copy(plain.data(), s.c_str(), plain.size());
        // Going through c_str() drops the zero bytes left at the end where backslashes were
        // removed; the parser would reject them.
        return ParseObject(plain.c_str());
    }
    return Json::object();
}

void get_json_field(const char *text, const char *key, char *out, size_t size) {
    if (!out || size == 0) return;
    // Cleared before the other checks, so a null argument, unparsable text or a missing key leaves
    // an empty string in out.
    memset(out, 0, size);
    if (!text || !key) return;
    Json obj = ParseObject(text);
    if (!obj.contains(key)) {
        printf("field:\"%s\" Not found!\n", key);
        return;
    }
    // The limit of size - 1 leaves the last zero of the memset in place as the terminator.
    std::string v = FieldText(obj, key, size - 1);
    memcpy(out, v.data(), v.size());
}

void unescape_copy(char *out, const char *text, size_t size) {
    if (!text || !out || size == 0) return;
    // The source is copied before out is cleared, so out and text may be the same buffer.
    std::string src(text, strnlen(text, size - 1));
    memset(out, 0, size);
    size_t o = 0;
    for (size_t i = 0; i < src.size() && o < size - 1; ++i) {
        if (src[i] == '\\') {
            // The character after a backslash is taken literally: \" gives a quote, a doubled
            // backslash gives one, and \n gives the letter n, not a line break. A lone backslash
            // at the end is dropped.
            if (++i >= src.size()) break;
        }
        out[o++] = src[i];
    }
}

int base64_encode(const unsigned char *bytes, char *out, size_t count) {
    if (count == 0) {
        out[0] = '\0';
        return 0;
    }
    // EVP_EncodeBlock takes an int count; encode in slices of whole triples.
    const size_t slice = 3u << 26;
    size_t o = 0;
    // A full slice of 201326592 bytes encodes to 268435456 characters, both within int. Because it
    // is a multiple of three, '=' padding can only appear at the end of the last slice.
    for (size_t i = 0; i < count; i += slice) {
        size_t n = count - i < slice ? count - i : slice;
        o += (size_t)EVP_EncodeBlock((unsigned char *)out + o, bytes + i, (int)n);
    }
    out[o] = '\0';
    return 0;
}

int OpenRegular(const char *path) {
    // O_NONBLOCK keeps the open from hanging on a FIFO before fstat can reject it. O_NOFOLLOW
    // covers the last path component only.
    int fd = open(path, O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return -1;
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        return -1;
    }
    return fd;
}

// Reads a whole regular file; -1 on failure.
static int ReadWhole(const char *path, std::string &bytes, const char *size_line) {
    int fd = OpenRegular(path);
    if (fd < 0) {
        printf("fopen error\n");
        return -1;
    }
    struct stat st;
    fstat(fd, &st);
    KTZ_LOG(size_line, (int)st.st_size);
    // The size seen by fstat fixes how much is read: bytes appended later are ignored, and a file
    // that shrinks meanwhile counts as a failure below.
    bytes.resize((size_t)st.st_size);
    size_t got = 0;
    while (got < bytes.size()) {
        ssize_t n = read(fd, bytes.data() + got, bytes.size() - got);
        if (n <= 0) break;
        got += (size_t)n;
    }
    close(fd);
    if (got != bytes.size()) {
        perror("fread");
        return -1;
    }
    return 0;
}

int GetFileBase64Code(const char *path, char **out, size_t *len) {
    printf("[GetFileBase64Code]filename:%s\n", path);
    *out = nullptr;
    *len = 0;
    std::string bytes;
    if (ReadWhole(path, bytes, "imageSize: %d\n") != 0) return -1;
    // An empty file is a success with *out still null and *len 0, so callers must check the
    // pointer as well as the result. Otherwise *out is malloc memory that the caller frees.
    if (bytes.empty()) return 0;
    KTZ_LOG("reading finished\n");
    // Four characters for each started triple plus the terminator: 4 bytes need (4 + 2) / 3 * 4 +
    // 1 = 9.
    size_t cap = (bytes.size() + 2) / 3 * 4 + 1;
    char *text = (char *)malloc(cap);
    if (!text) {
        perror("calloc");
        return -1;
    }
    base64_encode((const unsigned char *)bytes.data(), text, bytes.size());
    *out = text;
    *len = strlen(text);
    return 0;
}

int GetFileRecognizeData(const char *path, char **out, size_t *len) {
    *out = nullptr;
    *len = 0;
    std::string bytes;
    if (ReadWhole(path, bytes, "fileSize: %d\n") != 0) return -1;
    if (bytes.empty()) return 0;
    // Removes one final line end, "\n" or "\r\n"; further blank lines before it stay and become
    // %0A.
    if (bytes.back() == '\n') {
        bytes.pop_back();
        if (!bytes.empty() && bytes.back() == '\r') bytes.pop_back();
    }
    std::string t;
    // Whitespace and backslashes become percent codes, so "a b" turns into "a%20b". Vertical tabs
    // and form feeds vanish, and a '%' already in the text passes through unchanged.
    for (char c : bytes) {
        switch (c) {
            case '"': t += '"'; break;  // the reply writer escapes it
            case '\\': t += "%5c"; break;
            case '\t': t += "%09"; break;
            case '\n': t += "%0A"; break;
            case '\r': t += "%0d"; break;
            case ' ': t += "%20"; break;
            case '\v':
            case '\f': break;
            default: t += c;
        }
    }
    KTZ_LOG("reading finished\n");
    *out = strdup(t.c_str());
    *len = t.size();
    return *out ? 0 : -1;
}

}  // namespace ktz
