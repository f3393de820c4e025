// Runs of the main-image steps: the page brought to 8-bit gray or 24-bit
// colour, top-down, and resampled to 300 dpi on request.
#include "step_main_image.h"

#include "variant_images.h"

namespace BarcodeRecognizeObject {

namespace {

// The common beginning on the root; null when the run is over.
std::shared_ptr<DataHandlerProcessedImage> PageRecord(const std::shared_ptr<DataHandlerRoot> &root) {
    auto rec = root->image;
    if (!rec || !rec->mainImage || rec->processedImage) {
        root->SetStatus(REC_PARAM);
        return nullptr;
    }
    return rec;
}

// The new image becomes the main image; the caller's image is turned back
// before the record lets go of it.
void HandOver(DataHandlerRoot &root, DataHandlerProcessedImage &rec) {
    if (rec.mainOwned) {
        IL_FreeImage(rec.mainImage);
    } else if (root.flipped) {
        IL_FlipInPlace(rec.mainImage, 0, 1);
        root.flipped = false;
    }
    rec.mainImage = rec.processedImage;
    rec.mainOwned = rec.processedOwned;
    rec.processedImage = nullptr;
    rec.processedOwned = false;
    root.SetStatus(REC_OK);
}

}  // namespace

IProcessBase::Holder ProcessStandardizeMainImg::Run(const Holder &holder) {
    Holder out;
    auto root = BeginRun<DataHandlerRoot>(holder, "Root", out);
    if (!root) return out;
    auto rec = PageRecord(root);
    if (!rec) return out;
    IL_IMAGE main = rec->mainImage;
    if ((main->flags & IL_FLAG_BOTTOMUP) && IL_FlipInPlace(main, 0, 1) == 0) root->flipped = true;
    const uint32_t t = main->block->type;
    int target;
    if (t == 0 || t == 1 || t == 7) {
        target = 3;
    } else if (t == 2 || t == 4 || t == 5 || t == 8) {
        target = 6;
    } else if (t == 3 || t == 6) {
        root->SetStatus(REC_OK);
        return out;
    } else {
        root->SetStatus(REC_PARAM);
        return out;
    }
    rec->processedImage = ConvertKeepingFlags(main, target);
    if (!rec->processedImage) {
        root->SetStatus(REC_FAIL);
        return out;
    }
    rec->processedOwned = true;
    HandOver(*root, *rec);
    return out;
}

IProcessBase::Holder ProcessResizeMainImgByDpi::Run(const Holder &holder) {
    Holder out;
    auto root = BeginRun<DataHandlerRoot>(holder, "Root", out);
    if (!root) return out;
    auto rec = PageRecord(root);
    if (!rec) return out;
    const IL_IMAGE_BLOCK *b = rec->mainImage->block;
    if (b->xres <= 300 && b->yres <= 300) {
        root->SetStatus(REC_OK);
        return out;
    }
    rec->processedImage = IL_ResizeByResolution(rec->mainImage, 300, 300, 0, nullptr, nullptr);
    if (!rec->processedImage) {
        root->SetStatus(REC_FAIL);
        return out;
    }
    rec->processedOwned = true;
    HandOver(*root, *rec);
    return out;
}

}  // namespace BarcodeRecognizeObject
