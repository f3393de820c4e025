// Runs one detector on an image file and prints its locations as JSON.
//
//   barcode_detect_json <image file> <type 0..4> [method 0|1]
#include <cstdio>
#include <cstdlib>

#include "detector.h"

using namespace BarcodeDetector;

// Reads the image, brings it to a form the detectors take, runs one detection and prints the
// result code with the locations found. Each detector call runs only if the one before returned 0,
// so the printed code is that of the first failure, and the JSON is still written with an empty
// list when no list was made. The exit status is 2 for missing arguments, 1 for a failed read,
// conversion or detection, and 0 otherwise.
int main(int argc, char **argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s <image file> <type 0..4> [method 0|1]\n", argv[0]);
        return 2;
    }
    const int type = std::atoi(argv[2]);
    const unsigned method = argc > 3 ? unsigned(std::atoi(argv[3])) : 1u;
    IL_IMAGE image = nullptr;
    int format = IL_FORMAT_AUTO;
    if (IL_ReadImage(&image, argv[1], &format, 1, 0, 0, nullptr, nullptr) != 0 || !image) {
        std::fprintf(stderr, "cannot read %s\n", argv[1]);
        return 1;
    }
    // The detectors expect the recognition pipeline's page forms: 8-bit gray or 24-bit colour.
    if (image->block->type != IL_TYPE_GRAY8 && image->block->type != IL_TYPE_RGB24) {
        IL_CONVERT_OPTIONS opt{image->flags, nullptr};
        IL_IMAGE gray = IL_Convert(image, IL_TYPE_GRAY8, &opt, 0, nullptr, nullptr);
        // The source is released before the result is tested, so a failed conversion leaves
        // nothing to free.
        IL_FreeImage(image);
        image = gray;
        if (!image) {
            std::fprintf(stderr, "cannot convert %s to gray\n", argv[1]);
            return 1;
        }
    }
    IManager *manager = CManager::GetInstance();
    IBarcodeDetector *detector = nullptr;
    int rc = manager->CreateDetectorWithMode(&detector, method);
    IBarcodeLocationList *list = nullptr;
    if (rc == 0) rc = detector->AssignImage(&image);
    if (rc == 0) rc = detector->Detect(&list, type);
    std::printf("{\"result\": %d, \"locations\": [", rc);
    for (int i = 0; list && i < list->GetCount(); ++i) {
        IBarcodeLocation *loc = nullptr;
        if (list->GetLocation(&loc, unsigned(i)) != 0) continue;
        IL_RECT r{};
        double deg = 0;
        loc->GetRect(&r);
        loc->GetAngleDegrees(&deg);
        std::printf("%s{\"type\": %d, \"left\": %d, \"top\": %d, \"right\": %d, \"bottom\": %d, \"angle\": %.6g}",
                    i ? ", " : "", loc->GetLocType(), r.left, r.top, r.right, r.bottom, deg);
        void *p = loc;
        manager->DestroyLocation(&p);
    }
    std::printf("]}\n");
    void *p = list;
    manager->DestroyLocationList(&p);
    p = detector;
    manager->DestroyDetector(&p);
    // The detector was given the address of this handle, so the image goes last, after the list
    // and the detector.
    IL_FreeImage(image);
    return rc == 0 ? 0 : 1;
}
