// Writes the seed corpus of every reader fuzz target: small files of each
// format as the writers make them, and the damaged files of the hostile tests.
//   fuzz_seeds <folder>   makes <folder>/<target>/ for each target
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "../hostile_files.h"

namespace {

using hostile::Bytes;

// Builds a list of named seed files in memory, then writes each into the folder of its fuzz
// target. Seeds come from the library's own writers, through a temporary file read back as bytes,
// from generators of damaged files, and from a few literals. An empty byte vector stands for a
// seed that could not be made. Such failures are counted and reported while the rest are still
// written, and the count decides the exit status.
bool Put(const std::string &dir, const std::string &name, const Bytes &bytes) {
    // The result is ignored because the folder usually exists from an earlier seed; a real failure
    // shows up in fopen.
    mkdir(dir.c_str(), 0777);
    FILE *f = std::fopen((dir + "/" + name).c_str(), "wb");
    if (!f) return false;
    const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    // fclose runs first so the file is closed even after a short write, and its result counts
    // because buffered bytes may fail only then.
    return std::fclose(f) == 0 && ok;
}

// The file a writer makes for name's extension, with parameter 1 and 2 when given.
Bytes Written(const PxoImage *img, const std::string &name, int p1 = -2, int p2 = -1) {
    // The process id keeps simultaneous runs apart, and name goes last so that the path keeps its
    // extension.
    const std::string path = "/tmp/fuzz_seed_" + std::to_string(getpid()) + "_" + name;
    Bytes b;
    // A p1 of -2 means no parameters were given and selects the plain save call; both calls signal
    // success with 0.
    if ((p1 == -2 ? pxo_SaveImage(path.c_str(), img) : pxo_SaveImage2(path.c_str(), img, p1, p2)) == 0) {
        if (FILE *f = std::fopen(path.c_str(), "rb")) {
            unsigned char buf[4096];
            size_t n;
            while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) b.insert(b.end(), buf, buf + n);
            std::fclose(f);
        }
    }
    // Runs after a failed save too, so that no partial file stays behind.
    std::remove(path.c_str());
    return b;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <folder>\n", argv[0]);
        return 2;
    }
    const std::string root = argv[1];
    // Must come before the first Put, since mkdir creates a single level and Put makes only the
    // folder below this one.
    mkdir(root.c_str(), 0777);
    PxoImage *grey = hostile::Noise(37, 23, 1), *colour = hostile::Noise(29, 17, 3), *alpha = hostile::Noise(9, 7, 4);
    PxoImage *mono = hostile::Noise(40, 12, 1);
    // Reduces the noise to two values by testing one bit: a sample of 20 becomes 255 and 15
    // becomes 0. The loop covers the row padding as well.
    for (int i = 0; i < mono->height * mono->widthStep; ++i) mono->data[i] = mono->data[i] & 16 ? 255 : 0;
    struct Seed {
        std::string format, name;
        Bytes bytes;
    };
    // Each entry holds its own bytes, so the source images can be released once the list is built.
    std::vector<Seed> seeds = {
        {"bmp", "grey.bmp", Written(grey, "a.bmp")},       {"bmp", "colour.bmp", Written(colour, "a.bmp")},
        {"bmp", "alpha.bmp", Written(alpha, "a.bmp")},     {"bmp", "mono.bmp", Written(mono, "a.bmp")},
        {"bmp", "rle8.bmp", hostile::Rle8PaddedRuns(4)},
        {"jpeg", "grey.jpg", Written(grey, "a.jpg")},      {"jpeg", "colour.jpg", Written(colour, "a.jpg")},
        {"png", "grey.png", Written(grey, "a.png")},       {"png", "colour.png", Written(colour, "a.png")},
        {"png", "alpha.png", Written(alpha, "a.png")},
        {"tiff", "jpeg.tif", Written(colour, "a.tif")},    {"tiff", "rgb.tif", Written(colour, "a.tif", 1)},
        {"tiff", "lzw.tif", Written(colour, "a.tif", 5)},  {"tiff", "g4.tif", Written(mono, "a.tif")},
        {"tiff", "grey.tif", Written(grey, "a.tif", 9)},
        {"gif", "grey.gif", Written(grey, "a.gif")},       {"gif", "colour.gif", Written(colour, "a.gif")},
        {"pxm", "grey.pgm", Written(grey, "a.pgm")},       {"pxm", "colour.ppm", Written(colour, "a.ppm")},
        {"jbig2", "mono.jb2", Written(mono, "a.jb2")},
    };
    const std::string raw = "P5\n4 2\n255\n";
    Bytes p5(raw.begin(), raw.end());
    // Eight samples, exactly the 4 x 2 that the header announces.
    p5.insert(p5.end(), {1, 2, 3, 4, 5, 6, 7, 8});
    seeds.push_back({"pxm", "raw.pgm", p5});
    int n = 0;
    for (const auto &[name, bytes] : hostile::RefusedFiles()) {
        // The first word of the description is the format, so "tiff photometric 99" goes to tiff;
        // pgm is renamed to its target, pxm. A new description must start with such a word. The
        // counter runs across formats, which keeps the names distinct.
        const std::string f = name.substr(0, name.find(' '));
        seeds.push_back({f == "pgm" ? "pxm" : f, "damaged" + std::to_string(n++), bytes});
    }
    pxo_ReleaseImage(&grey), pxo_ReleaseImage(&colour), pxo_ReleaseImage(&alpha), pxo_ReleaseImage(&mono);
    int failed = 0;
    for (const Seed &s : seeds) {
        if (s.bytes.empty() || !Put(root + "/pixora_" + s.format, s.name, s.bytes)) {
            std::fprintf(stderr, "no seed %s/%s\n", s.format.c_str(), s.name.c_str());
            ++failed;
            continue;
        }
        // The image library's targets share the formats it reads.
        const std::string lib = s.format == "pxm" ? "pnm" : s.format;
        // Writes a second copy into a folder without the pixora_ prefix; gif and jbig2 seeds get
        // none. A failed copy adds one to the count.
        if (lib == "bmp" || lib == "jpeg" || lib == "png" || lib == "tiff" || lib == "pnm") failed += !Put(root + "/" + lib, s.name, s.bytes);
    }
    const std::string doc = R"({"metadataType":"EXIF","metadataInfo":{"Artist":"scan","Software":"pages",)"
                            R"("OriginalDateTime":{"Year":2024,"Month":3,"MonthDay":5,"Hour":8,"Minute":7,"Second":6}}})";
    failed += !Put(root + "/exif", "doc.json", Bytes(doc.begin(), doc.end()));
    // 1 means at least one seed is missing, as distinct from 2 for wrong usage.
    return failed ? 1 : 0;
}
