// The documents written for image-library requests: byte-exact texts, the
// request fields that change them, and the step trees they parse into.
#include <gtest/gtest.h>

#include "config_json.h"
#include "params.h"
#include "recognize_test_util.h"

using namespace BarcodeRecognizeObject;

namespace {

// The pieces join into one text without spaces, with the keys of each object in alphabetical
// order. Any change of order or spacing in the writer makes the comparison fail.
const std::string kBase =
    R"({"BarcodeRecognize":{"MainSetting":{"BarcodeTypes":["EAN8","EAN13","PDF417"]},"ProcessDescription":[)"
    R"({"Parameter":{"DetectMethod":"TraditionalIP"},"ProcessName":"BarcodeDetect"},)"
    R"({"Parameter":{"CodecStrategy":["Zbar","Zxing"]},"ProcessName":"BarcodeCodec","SubProcess":[)"
    R"({"Parameter":{"GetROIRule":{"MatchLocType":["OneD"],"Union":true}},"ProcessName":"DecodeROI","SubProcess":[)"
    R"({"ProcessName":"MaxFilter"},{"ProcessName":"JumpPointThreshold"},{"ProcessName":"Threshold128"},)"
    R"({"ProcessName":"MinFilterThree"}]},)"
    R"({"Parameter":{"GetROIRule":{"MatchLocType":["PDF417"],"Union":true}},"ProcessName":"DecodeROI","SubProcess":[)"
    R"({"ProcessName":"AntiShadowFromRefraction"},{"ProcessName":"MultiAutoGammaPDF417"}]},)"
    R"({"Parameter":{"GetROIRule":{"MatchLocType":["TwoD","QRCode"],"Union":true}},"ProcessName":"DecodeROI",)"
    R"("SubProcess":[{"ProcessName":"AntiShadowFromRefraction"},{"ProcessName":"WhiteChannelAndOtsu"},)"
    R"({"ProcessName":"OtsuThresholdAndClosing"},{"ProcessName":"OtsuThresholdAndOpening"}]},)"
    R"({"Parameter":{},"ProcessName":"DecodeFullImage","SubProcess":[{"ProcessName":"AutoGamma"}]}]}]}})";

// Only the first match is replaced, so the pattern must be long enough to hit the intended place.
// A pattern that is not found fails the test but returns the text unchanged, because a fatal
// ASSERT cannot be used in a function that returns a value.
std::string Replace(std::string s, const std::string &from, const std::string &to) {
    size_t at = s.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos) s.replace(at, from.size(), to);
    return s;
}

// The base text with variation P.
std::string Reinforced(const std::string &base) {
    const std::string engines = R"("CodecStrategy":["RaviziZxing","Zxing"])";
    // The pattern runs from the opening brace to "PDF417", since the shorter start would match the
    // "OneD" step first. Only the PDF417 regions get their own engines here.
    std::string s = Replace(base, R"({"Parameter":{"GetROIRule":{"MatchLocType":["PDF417"])",
                            R"({"Parameter":{)" + engines + R"(,"GetROIRule":{"MatchLocType":["PDF417"])");
    // The empty parameter object occurs only at the full-image step. The replacement puts another
    // region step before it, limited to PDF417 but matching all four location kinds, and then
    // gives the full-image step the same engines.
    return Replace(s, R"({"Parameter":{},"ProcessName":"DecodeFullImage")",
                   R"({"Parameter":{"BarcodeTypes":["PDF417"],)" + engines +
                       R"(,"GetROIRule":{"MatchLocType":["OneD","TwoD","PDF417","QRCode"],"Union":true}},)"
                       R"("ProcessName":"DecodeROI","SubProcess":[{"ProcessName":"AntiShadowFromRefraction"}]},)"
                       R"({"Parameter":{)" + engines + R"(},"ProcessName":"DecodeFullImage")");
}

// A request as the fields of the golden text give it; codes stay alive with it.
struct Request {
    // Code 12 is there twice on purpose: four codes must give only three names in the text.
    std::vector<int32_t> codes{12, 12, 9, 10};
    IL_BARCODE_INPUT in{};
    Request() {
        in.uiSize = sizeof in;
        in.iDetectMethod = 1;
        in.iStrategy = 1;
    }
    // The pointer and count are set on each call, because tests assign new codes after
    // construction and the vector may then move its storage. With no codes the pointer is null and
    // the count 0.
    std::string Text() {
        in.pTypes = codes.empty() ? nullptr : codes.data();
        in.uiTypeNum = uint32_t(codes.size());
        return MakeRecognizeConfigJson(&in);
    }
};

// The new value is JSON text, either an array or a quoted word such as "AllTypes", so it must
// bring its own brackets or quotes.
std::string WithTypes(const std::string &text, const std::string &types) {
    return Replace(text, R"("BarcodeTypes":["EAN8","EAN13","PDF417"])", "\"BarcodeTypes\":" + types);
}

// A null step or an index past the end gives null, so calls can be nested. The caller has to check
// before using the result.
std::shared_ptr<IProcessBase> Sub(const std::shared_ptr<IProcessBase> &s, size_t n) {
    return s && n < s->SubProcesses().size() ? s->SubProcesses()[n] : nullptr;
}

std::vector<std::string> Names(const std::shared_ptr<IProcessBase> &s) {
    std::vector<std::string> names;
    for (const auto &c : s->SubProcesses()) names.push_back(c->GetName());
    return names;
}

// The step must declare the parameter, as the result of the cast is used unchecked. The value maps
// a group number to the type numbers in it.
ParamBarcodeTypes::Groups TypesOf(const std::shared_ptr<IProcessBase> &s) {
    return std::dynamic_pointer_cast<ParamBarcodeTypes>(s->GetParamByName("BarcodeTypes"))->Get();
}

// The engines come back as numbers: "Zbar" and "Zxing" read as {1, 2}, "RaviziZxing" and "Zxing"
// as {2, 3}.
std::set<int> StrategiesOf(const std::shared_ptr<IProcessBase> &s) {
    return std::dynamic_pointer_cast<ParamCodecStrategy>(s->GetParamByName("CodecStrategy"))->Get();
}

// Besides returning the location kinds, this checks that the rule's union flag was read as true,
// so each caller tests both.
std::set<int> MatchOf(const std::shared_ptr<IProcessBase> &s) {
    auto rule = std::dynamic_pointer_cast<ParamGetROIRule>(s->GetParamByName("GetROIRule"));
    EXPECT_TRUE(rule->Union());
    return rule->LocTypes();
}

}  // namespace

TEST(RecognizeDocuments, RecognitionTextIsByteExact) {
    Request r;
    EXPECT_EQ(r.Text(), kBase);
    // Equal requests give equal texts.
    EXPECT_EQ(r.Text(), Request().Text());
}

TEST(RecognizeDocuments, RequestFieldsChangeTheText) {
    {
        Request r;
        r.in.iMode = 2;
        EXPECT_EQ(r.Text(), Reinforced(kBase));
        r.codes = {20};
        // Mode is still 2, yet the text is the plain one: without PDF417 among the types the
        // variation is left out.
        EXPECT_EQ(r.Text(), WithTypes(kBase, R"(["QRCODE"])"));
        r.in.bAllTypes = 1;
        // The all-types flag wins over the code list, which still holds only 20. It includes
        // PDF417, so mode 2 takes effect again.
        EXPECT_EQ(r.Text(), Reinforced(WithTypes(kBase, R"("AllTypes")")));
        r.in.iMode = 1;
        EXPECT_EQ(r.Text(), WithTypes(kBase, R"("AllTypes")"));
    }
    {
        Request r;
        // 7 stands for any value other than 0, so the field is read as a flag. The resize step
        // must come before detection.
        r.in.bResizeByDpi = 7;
        EXPECT_EQ(r.Text(), Replace(kBase, R"("ProcessDescription":[)",
                                    R"("ProcessDescription":[{"ProcessName":"ResizeMainImgByDpi"},)"));
    }
    struct Engines {
        int strategy;
        const char *names;
    };
    // Strategy 1 is what the base text already shows, so the other four are tried here. The base
    // names its engines once, at the codec step, and one replacement is enough.
    for (const Engines &e : {Engines{0, R"(["RaviziZxing","Zbar"])"}, Engines{2, R"(["Zbar"])"},
                             Engines{3, R"(["Zxing"])"}, Engines{4, R"(["RaviziZxing"])"}}) {
        Request r;
        r.in.iStrategy = e.strategy;
        EXPECT_EQ(r.Text(), Replace(kBase, R"("CodecStrategy":["Zbar","Zxing"])",
                                    std::string("\"CodecStrategy\":") + e.names));
    }
    Request method0;
    method0.in.iDetectMethod = 0;
    EXPECT_EQ(method0.Text(), Replace(kBase, "TraditionalIP", "MachineLearning"));
}

TEST(RecognizeDocuments, RequestsWithoutADocument) {
    EXPECT_EQ(MakeRecognizeConfigJson(nullptr), "");
    struct Bad {
        const char *what;
        std::vector<int32_t> codes;
        int method, strategy;
    };
    // The numbers lie just outside what is accepted: methods 0 and 1 and strategies 0 to 4 have a
    // text. The code lists end up without a single usable type, which is refused as well.
    for (const Bad &b : {Bad{"method 2", {12}, 2, 1}, Bad{"strategy -1", {12}, 1, -1}, Bad{"strategy 5", {12}, 1, 5},
                         Bad{"code 11 alone", {11}, 1, 1}, Bad{"codes outside the table", {23, -1}, 1, 1},
                         Bad{"no codes", {}, 1, 1}}) {
        SCOPED_TRACE(b.what);
        Request r;
        // The remaining fields keep the valid values of a new request, so each case has one reason
        // to be refused.
        r.codes = b.codes;
        r.in.iDetectMethod = b.method;
        r.in.iStrategy = b.strategy;
        EXPECT_EQ(r.Text(), "");
    }
    Request some;
    some.codes = {11, 20};
    // Code 11 gives no name but does not spoil the request: {11, 20} writes the same text as {20}
    // alone.
    EXPECT_EQ(some.Text(), WithTypes(kBase, R"(["QRCODE"])"));
}

TEST(RecognizeDocuments, CallersTextPassesThrough) {
    Request r;
    r.in.bUseConfig = 1;
    r.in.iStrategy = 9;  // not looked at
    const char *text = "not { JSON";
    r.in.pszConfig = text;
    // The text is returned as it is, without being parsed, and strategy 9, which would otherwise
    // give an empty text, is ignored. Broken JSON is noticed only when the recognizer loads it, as
    // checked below.
    EXPECT_EQ(r.Text(), text);
    r.in.pszConfig = nullptr;
    EXPECT_EQ(r.Text(), "");
    rtest::TestRecognizer rec;
    EXPECT_EQ(rec.LoadConfiguration(text), -32767);
}

TEST(RecognizeDocuments, DetectionText) {
    const std::string golden =
        R"({"BarcodeRecognize":{"MainSetting":{"BarcodeTypes":"AllTypes"},"ProcessDescription":[)"
        R"({"Parameter":{"DetectMethod":"MachineLearning"},"ProcessName":"BarcodeDetect"}]}})";
    IL_BARCODE_REQUEST req{sizeof(IL_BARCODE_REQUEST), nullptr, 20};
    EXPECT_EQ(MakeDetectConfigJson(&req), golden);
    req.iType = 3;
    // The type in the request does not reach the document: detection is asked for all types either
    // way.
    EXPECT_EQ(MakeDetectConfigJson(&req), golden);
    EXPECT_EQ(MakeDetectConfigJson(nullptr), "");
    rtest::TestRecognizer rec;
    ASSERT_EQ(rec.LoadConfiguration(golden), 0);
    // The text names only the detection step. The standardisation step comes from the root itself.
    EXPECT_EQ(Names(rec.root_), (std::vector<std::string>{"StandardizeMainImg", "BarcodeDetect"}));
}

// Two values for each of three fields give eight documents. PDF417 is in all of them, through the
// codes or the flag, so mode 2 always adds its variation.
TEST(RecognizeDocuments, EveryVariationParsesIntoItsTree) {
    const std::set<int> all{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17};  // 17: Micro QR beside QR
    for (int allTypes : {0, 1})
        for (int resize : {0, 1})
            for (int mode : {0, 2}) {
                SCOPED_TRACE(testing::Message() << "all " << allTypes << " resize " << resize << " mode " << mode);
                Request req;
                req.in.bAllTypes = allTypes;
                req.in.bResizeByDpi = resize;
                req.in.iMode = mode;
                const bool p = mode == 2;
                rtest::TestRecognizer rec;
                ASSERT_EQ(rec.LoadConfiguration(req.Text()), 0);
                auto root = rec.root_;
                std::vector<std::string> top{"StandardizeMainImg", "BarcodeDetect", "BarcodeCodec"};
                if (resize) top.insert(top.begin() + 1, "ResizeMainImgByDpi");
                ASSERT_EQ(Names(root), top);
                // Index 0 is the root's own standardisation step. A resize step at 1 moves
                // detection from 1 to 2 and the codec step from 2 to 3.
                auto detect = Sub(root, resize ? 2 : 1), codec = Sub(root, resize ? 3 : 2);
                std::vector<std::string> decoders{"DecodeROI", "DecodeROI", "DecodeROI", "DecodeFullImage"};
                // The additional region step takes place 3, which pushes the full-image step to 4.
                if (p) decoders.insert(decoders.begin() + 3, "DecodeROI");
                ASSERT_EQ(Names(codec), decoders);
                auto oneD = Sub(codec, 0), pdf = Sub(codec, 1), twoD = Sub(codec, 2), full = Sub(codec, p ? 4 : 3);
                EXPECT_EQ(Names(oneD),
                          (std::vector<std::string>{"MaxFilter", "JumpPointThreshold", "Threshold128", "MinFilterThree"}));
                EXPECT_EQ(Names(pdf), (std::vector<std::string>{"AntiShadowFromRefraction", "MultiAutoGammaPDF417"}));
                // "Lumiance" is not in the text; the gamma step makes this child itself. A count
                // of 1 also shows that loading did not add a second.
                EXPECT_EQ(Names(Sub(pdf, 1)), (std::vector<std::string>{"Lumiance"}));
                EXPECT_EQ(Names(full), (std::vector<std::string>{"AutoGamma"}));

                // Values, inheritance included.
                const auto t = TypesOf(root);
                // The groups are flattened so that the type numbers can be compared without regard
                // to grouping. The three names of the base text give {6, 7, 10}.
                std::set<int> held;
                for (const auto &g : t) held.insert(g.second.begin(), g.second.end());
                EXPECT_EQ(held, allTypes ? all : (std::set<int>{6, 7, 10}));
                EXPECT_EQ(std::dynamic_pointer_cast<ParamDetectMethod>(detect->GetParamByName("DetectMethod"))->Get(), 1);
                const std::set<int> e{1, 2}, reinforced{2, 3};
                // None of these steps has "BarcodeTypes" in its own parameters, so equal values
                // show that they took over the root's.
                for (const auto &s : {detect, codec, oneD, pdf, twoD, full}) EXPECT_EQ(TypesOf(s), t) << s->GetName();
                EXPECT_EQ(StrategiesOf(codec), e);
                EXPECT_EQ(StrategiesOf(oneD), e);
                // A step's own engines win over inherited ones: with mode 2 this step has {2, 3},
                // while the steps around it keep the codec step's {1, 2}.
                EXPECT_EQ(StrategiesOf(pdf), p ? reinforced : e);
                EXPECT_EQ(StrategiesOf(twoD), e);
                EXPECT_EQ(StrategiesOf(full), p ? reinforced : e);
                EXPECT_EQ(MatchOf(oneD), (std::set<int>{0}));
                EXPECT_EQ(MatchOf(pdf), (std::set<int>{2}));
                EXPECT_EQ(MatchOf(twoD), (std::set<int>{1, 3}));
                if (p) {
                    auto extra = Sub(codec, 3);
                    // This step's own type list replaces the inherited one, even when the root
                    // holds all types. PDF417 is number 10 in group 2.
                    EXPECT_EQ(TypesOf(extra), (ParamBarcodeTypes::Groups{{2, {10}}}));
                    EXPECT_EQ(StrategiesOf(extra), reinforced);
                    EXPECT_EQ(MatchOf(extra), (std::set<int>{0, 1, 2, 3}));
                    EXPECT_EQ(Names(extra), (std::vector<std::string>{"AntiShadowFromRefraction"}));
                }
            }
}

TEST(RecognizeDocuments, RecognitionAfterDetectionBuildsAFreshTree) {
    IL_BARCODE_REQUEST req{sizeof(IL_BARCODE_REQUEST), nullptr, 20};
    rtest::TestRecognizer rec;
    ASSERT_EQ(rec.LoadConfiguration(MakeDetectConfigJson(&req)), 0);
    // Holding the old step keeps its address in use, so the comparison below cannot be fooled by a
    // new step placed at the same address.
    auto oldDetect = Sub(rec.root_, 1);
    Request r;
    ASSERT_EQ(rec.LoadConfiguration(r.Text()), 0);
    EXPECT_EQ(Names(rec.root_), (std::vector<std::string>{"StandardizeMainImg", "BarcodeDetect", "BarcodeCodec"}));
    EXPECT_NE(Sub(rec.root_, 1), oldDetect);
    // The old detection step is released with the old tree.
    std::weak_ptr<IProcessBase> gone = oldDetect;
    // Expiry right after this reset proves that the test held the last reference and the
    // recognizer kept nothing of the old tree.
    oldDetect.reset();
    EXPECT_TRUE(gone.expired());
}
