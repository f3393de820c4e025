/* The quality a JPEG file was written at, read back from its luminance
 * quantisation table: the merge re-encodes a page only when it differs from
 * the quality the caller asked for.
 *
 *   jpeg_file_quality   best-fitting quality 1..100, or -1
 */
#include "merge/qss_merge.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>

namespace {

/* The standard luminance table, in the zigzag order the DQT segment uses. */
const int kLuminanceZigzag[64] = {16, 11, 12, 14, 12, 10, 16, 14, 13, 14, 18, 17, 16, 19, 24, 40,
                                  26, 24, 22, 22, 24, 49, 35, 37, 29, 40, 58, 51, 61, 60, 57, 51,
                                  56, 55, 64, 72, 92, 78, 64, 68, 87, 69, 55, 56, 80, 109, 81, 87,
                                  95, 98, 103, 104, 103, 62, 77, 113, 121, 112, 100, 120, 92, 101, 103, 99};

/* The table an encoder of this family makes for `q` (baseline, 8-bit). */
int scaled(int base, int q) {
    int scale = q < 50 ? 5000 / q : 200 - q * 2;
    int v = (base * scale + 50) / 100;
    return v < 1 ? 1 : v > 255 ? 255 : v;
}

/* Table 0 of the first DQT segment; false when there is none before the scan. */
bool read_luminance_table(int fd, int table[64]) {
    unsigned char b[4];
    if (read(fd, b, 2) != 2 || b[0] != 0xFF || b[1] != 0xD8) return false;
    for (;;) {
        if (read(fd, b, 4) != 4 || b[0] != 0xFF) return false;
        int marker = b[1];
        int len = (b[2] << 8) | b[3];
        if (len < 2 || marker == 0xDA || marker == 0xD9) return false;
        if (marker != 0xDB) {
            if (lseek(fd, len - 2, SEEK_CUR) < 0) return false;
            continue;
        }
        unsigned char seg[65536];
        if (read(fd, seg, (size_t)(len - 2)) != len - 2) return false;
        for (int pos = 0; pos < len - 2;) {
            int pq = seg[pos] >> 4, tq = seg[pos] & 15;
            int n = pq ? 128 : 64;
            if (pos + 1 + n > len - 2) return false;
            if (tq == 0) {
                for (int i = 0; i < 64; ++i)
                    table[i] = pq ? (seg[pos + 1 + 2 * i] << 8) | seg[pos + 2 + 2 * i] : seg[pos + 1 + i];
                return true;
            }
            pos += 1 + n;
        }
    }
}

}  // namespace

int jpeg_file_quality(const std::string &path) {
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return -1;
    int table[64];
    bool ok = read_luminance_table(fd, table);
    close(fd);
    if (!ok) return -1;
    int best = -1;
    long best_err = 0;
    for (int q = 1; q <= 100; ++q) {
        long err = 0;
        for (int i = 0; i < 64; ++i) err += std::labs((long)(table[i] - scaled(kLuminanceZigzag[i], q)));
        if (best < 0 || err < best_err) best = q, best_err = err;
    }
    return best;
}
