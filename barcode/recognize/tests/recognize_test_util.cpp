// Test helpers of the recognition tests (see recognize_test_util.h).
#include "recognize_test_util.h"

#include <dlfcn.h>

#include <cstring>

#include "object_factory.h"
#include "register/il_register_internal.h"
#include "zuvedezo.h"

namespace rtest {

using namespace BarcodeRecognizeObject;
using namespace ZEQBarcode;

// Gives the recognition tests a decoder, symbol images, configuration text and prepared data
// holders. Decoder loads the staged library at its first call and keeps the result, a null one
// included, for the whole run; Decode builds on it. NewRoot and AddData make the holders that the
// steps work on.
IZEQBarcode *Decoder() {
    static IZEQBarcode *decoder = [] () -> IZEQBarcode * {
        std::string lib = std::string(QVX_STAGE_DIR) + "/scansdk/lib/libsymbread.so";
        void *h = dlopen(lib.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!h) return nullptr;
        auto entry = reinterpret_cast<ZEQBarcodeFactoryFn>(dlsym(h, "ZEQBARCODEGetInstance"));
        return entry ? entry() : nullptr;
    }();
    return decoder;
}

// Any failure returns an empty list, just as an image without symbols does. The image must have
// one byte per pixel, since a row is copied as w bytes.
std::vector<Result> Decode(IL_IMAGE image, int strategy) {
    std::vector<Result> found;
    IZEQBarcode *decoder = Decoder();
    if (!decoder || !image) return found;
    IZEQBarcode_Reader *raw = nullptr;
    if (decoder->CreateReader(&raw) != 0 || !raw) return found;
    auto reader = ZEQRef<IZEQBarcode_Reader>::Adopt(raw);
    const int w = int(image->block->width), h = int(image->block->height);
    std::vector<unsigned char> px(size_t(w) * size_t(h));
    // Rows are packed without padding, so row y starts at y * w.
    for (int y = 0; y < h; ++y) std::memcpy(&px[size_t(y) * size_t(w)], IL_Row(image, uint32_t(y)), size_t(w));
    if (reader->AssignImage(px.data(), w, h, false, false) != 0) return found;
    if (reader->SetStrategy(static_cast<tagZEQBARCODE_STRATEGY>(strategy)) != 0) return found;
    if (reader->SetBarcodeTypes(nullptr, 0) != 0) return found;
    if (reader->Decode() != 0) return found;
    for (int i = 0; i < reader->GetResultCount(); ++i) {
        IZEQBarcode_Result *r = nullptr;
        if (reader->GetResult(&r, unsigned(i)) == 0 && r) found.push_back(Result::Adopt(r));
    }
    return found;
}

// The margin goes on both sides: a symbol 100 wide with margin 10 gives a page 120 wide.
dtest::Image Symbol(const std::vector<std::string> &zintArgs, int margin) {
    dtest::Image sym = dtest::Zint(zintArgs);
    if (!sym) return nullptr;
    const uint32_t w = sym->block->width + 2 * uint32_t(margin), h = sym->block->height + 2 * uint32_t(margin);
    dtest::Image page = dtest::Page(IL_TYPE_GRAY8, w, h, 300);
    if (page) dtest::Paste(page.get(), sym.get(), margin, margin);
    return page;
}

// Both strings are pasted in unchanged, so they must be complete JSON values with their own quotes
// or brackets.
std::string Document(const std::string &steps, const std::string &types) {
    return "{\"BarcodeRecognize\":{\"MainSetting\":{\"BarcodeTypes\":" + types + "},\"ProcessDescription\":" + steps +
           "}}";
}

// Both engine loads come before IL_Register and get the directory with its trailing slash.
void RegisterWithStagedEngines() {
    const std::string lib = std::string(QVX_STAGE_DIR) + "/scansdk/lib/";
    IL_LoadBarcodeEngine("ZuvedEzo.ini", lib.c_str());
    ilreg::nn_load("ZuvedEzo.ini", lib.c_str());
    IL_VERSION v{1, 112};
    IL_Register(&v);
}

std::shared_ptr<DataHandlerRoot> NewRoot() {
    return std::dynamic_pointer_cast<DataHandlerRoot>(ObjectFactory::GenerateDataHandler("Root"));
}

// Each result becomes an entry with the same bounds. The holder returned is the one stored in the
// root, so later changes show there too.
std::shared_ptr<DataHandlerBarcodeData> AddData(DataHandlerRoot &root, const std::vector<Result> &results,
                                                IL_RECT bounds) {
    auto data = std::dynamic_pointer_cast<DataHandlerBarcodeData>(ObjectFactory::GenerateDataHandler("BarcodeData"));
    for (const auto &r : results) {
        BarcodeEntry e;
        e.detail.size = sizeof(LocationDetail);
        e.detail.bounds = bounds;
        e.result = r;
        data->entries.push_back(std::move(e));
    }
    root.barcodeData->entries.push_back(data);
    return data;
}

}  // namespace rtest
