// Request adapters: the recognition document (variations R, resize first,
// and P, PDF417 reinforcement) and the detection document.
#include "config_json.h"

#include <set>

#include <nlohmann/json.hpp>

#include "tables.h"

namespace BarcodeRecognizeObject {

namespace {

using Json = nlohmann::json;

// Turns a caller's request into the JSON text that describes a pipeline: an optional resize, a
// detection step, then a codec step whose sub-steps decode the regions by location type and
// finally the full image. Small helpers build the named steps, region rules and reader lists, and
// Document wraps them with the barcode types. Both public functions report failure as an empty
// string, whether the request is null, a value has no mapping or an exception was thrown.
constexpr int kPdf417Code = 12;  // image-library code of PDF417

Json Step(const char *name) {
    Json s = Json::object();
    s["ProcessName"] = name;
    return s;
}

Json Step(const char *name, Json parameter) {
    Json s = Step(name);
    s["Parameter"] = std::move(parameter);
    return s;
}

Json Subs(std::initializer_list<const char *> names) {
    Json list = Json::array();
    for (const char *n : names) list.push_back(Step(n));
    return list;
}

Json RoiRule(std::initializer_list<const char *> locTypes) {
    Json rule = Json::object();
    // Created as an array up front, so the key is an array even for an empty list of names.
    rule["MatchLocType"] = Json::array();
    for (const char *t : locTypes) rule["MatchLocType"].push_back(t);
    rule["Union"] = true;
    return rule;
}

Json Readers(int strategy) {
    Json names = Json::array();
    for (const auto &n : StrategyReaders(strategy)) names.push_back(n);  // ascending
    return names;
}

Json DecodeRoi(Json parameter, Json subs) {
    Json s = Step("DecodeROI", std::move(parameter));
    s["SubProcess"] = std::move(subs);
    return s;
}

Json Document(Json types, Json steps) {
    Json doc = Json::object();
    // Indexing a missing key creates it, which builds the nested objects on the way down.
    doc["BarcodeRecognize"]["MainSetting"]["BarcodeTypes"] = std::move(types);
    doc["BarcodeRecognize"]["ProcessDescription"] = std::move(steps);
    return doc;
}

// "RaviziZxing" and "Zxing": the engines of the PDF417 reinforcement.
Json Reinforced() {
    Json names = Json::array();
    names.push_back("RaviziZxing");
    names.push_back("Zxing");
    return names;
}

}  // namespace

std::string MakeRecognizeConfigJson(const IL_BARCODE_INPUT *request) {
    if (!request) return "";
    // The caller's own configuration is passed on unparsed, and the other request fields are then
    // ignored.
    if (request->bUseConfig) return request->pszConfig ? request->pszConfig : "";
    try {
        const bool anyTypes = request->pTypes != nullptr;
        bool reinforce = false;
        Json types;
        if (request->bAllTypes) {
            // With all types requested, mode 2 alone turns the reinforcement on; with a list,
            // PDF417 must also be in it.
            reinforce = request->iMode == 2;
            types = kAllTypes;
        } else {
            // The set drops duplicates and sorts, so the order and repetition of the requested
            // codes do not affect the document.
            std::set<int> symbologies;
            for (uint32_t i = 0; anyTypes && i < request->uiTypeNum; ++i) {
                int code = request->pTypes[i];
                if (code == kPdf417Code && request->iMode == 2) reinforce = true;
                int s = ILBarcodeTypeToZEQ(code);
                // A code without a counterpart is skipped; the request is refused only when none
                // is left, which includes a null type list.
                if (s >= 0) symbologies.insert(s);
            }
            if (symbologies.empty()) return "";
            types = Json::array();
            for (int s : symbologies) types.push_back(SymbologyName(s));
        }
        const char *method = DetectMethodName(request->iDetectMethod);
        if (!method) return "";
        int strategy = RequestStrategyToZEQ(request->iStrategy);
        if (strategy < 0) return "";

        Json oneD = DecodeRoi({{"GetROIRule", RoiRule({"OneD"})}},
                              Subs({"MaxFilter", "JumpPointThreshold", "Threshold128", "MinFilterThree"}));
        Json pdf417Param = {{"GetROIRule", RoiRule({"PDF417"})}};
        if (reinforce) pdf417Param["CodecStrategy"] = Reinforced();
        Json pdf417 = DecodeRoi(std::move(pdf417Param), Subs({"AntiShadowFromRefraction", "MultiAutoGammaPDF417"}));
        Json twoD = DecodeRoi({{"GetROIRule", RoiRule({"TwoD", "QRCode"})}},
                              Subs({"AntiShadowFromRefraction", "WhiteChannelAndOtsu", "OtsuThresholdAndClosing",
                                    "OtsuThresholdAndOpening"}));
        Json full = Step("DecodeFullImage", Json::object());
        // Step was given an empty object above, so the full image step has a Parameter key even
        // without reinforcement.
        if (reinforce) full["Parameter"]["CodecStrategy"] = Reinforced();
        full["SubProcess"] = Subs({"AutoGamma"});

        Json codecSubs = Json::array();
        codecSubs.push_back(std::move(oneD));
        codecSubs.push_back(std::move(pdf417));
        codecSubs.push_back(std::move(twoD));
        if (reinforce) {
            // The reinforcement adds one more region step that tries PDF417 alone on locations of
            // all four kinds, whatever type the detector gave them. It stands after the ordinary
            // region steps and before the full image.
            Json all = Json::object();
            all["BarcodeTypes"] = Json::array({"PDF417"});
            all["CodecStrategy"] = Reinforced();
            all["GetROIRule"] = RoiRule({"OneD", "TwoD", "PDF417", "QRCode"});
            codecSubs.push_back(DecodeRoi(std::move(all), Subs({"AntiShadowFromRefraction"})));
        }
        codecSubs.push_back(std::move(full));

        Json codec = Step("BarcodeCodec", {{"CodecStrategy", Readers(strategy)}});
        codec["SubProcess"] = std::move(codecSubs);

        Json steps = Json::array();
        // The resize must precede detection in the list, so that it comes first as the resize
        // variation requires.
        if (request->bResizeByDpi) steps.push_back(Step("ResizeMainImgByDpi"));
        steps.push_back(Step("BarcodeDetect", {{"DetectMethod", method}}));
        steps.push_back(std::move(codec));
        return Document(std::move(types), std::move(steps)).dump();
    } catch (...) {
        return "";
    }
}

std::string MakeDetectConfigJson(const IL_BARCODE_REQUEST *request) {
    // The request is only tested for null; the detection document is the same for every caller,
    // with all types and the machine learning method.
    if (!request) return "";
    try {
        Json steps = Json::array();
        steps.push_back(Step("BarcodeDetect", {{"DetectMethod", "MachineLearning"}}));
        return Document(kAllTypes, std::move(steps)).dump();
    } catch (...) {
        return "";
    }
}

}  // namespace BarcodeRecognizeObject
