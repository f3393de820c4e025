// Reading configuration documents: statuses of the parse, the values the
// parameters hold afterwards, the result options, and when a load parses.
#include <gtest/gtest.h>

#include <functional>

#include "params.h"
#include "recognize_test_util.h"

using namespace BarcodeRecognizeObject;
using rtest::Document;
using rtest::TestRecognizer;

namespace {

// The n-th sub-step of a step (0 is "StandardizeMainImg" under the root).
std::shared_ptr<IProcessBase> Sub(const std::shared_ptr<IProcessBase> &s, size_t n) {
    // A null parent or an index past the end gives null, so calls can be chained. Since index 0
    // under the root is taken, the first configured step is Sub(root, 1).
    return s && n < s->SubProcesses().size() ? s->SubProcesses()[n] : nullptr;
}

// The cast gives null both for an absent parameter and for one of another class, so a caller can't
// tell the two apart.
template <class P> std::shared_ptr<P> Param(const std::shared_ptr<IProcessBase> &s, const char *name) {
    return s ? std::dynamic_pointer_cast<P>(s->GetParamByName(name)) : nullptr;
}

// An absent parameter reads as empty groups, which turns it into a failed comparison instead of a
// null access.
ParamBarcodeTypes::Groups TypesOf(const std::shared_ptr<IProcessBase> &s) {
    auto p = Param<ParamBarcodeTypes>(s, "BarcodeTypes");
    return p ? p->Get() : ParamBarcodeTypes::Groups{};
}

std::set<int> StrategiesOf(const std::shared_ptr<IProcessBase> &s) {
    auto p = Param<ParamCodecStrategy>(s, "CodecStrategy");
    return p ? p->Get() : std::set<int>{};
}

// Holds exactly one step inside the brackets. The BarcodeDetect case strips the first and last
// character to nest that step in a SubProcess list, so keep the text free of outer white space.
const std::string kFull = R"([{"ProcessName":"DecodeFullImage","Parameter":{"CodecStrategy":["Zbar"]}}])";

// The argument is pasted in as raw JSON, quotes and brackets included, so a case can also pass
// something that is not an array.
std::string Codec(const std::string &strategy) {
    return R"([{"ProcessName":"DecodeFullImage","Parameter":{"CodecStrategy":)" + strategy + "}}]";
}

std::string Roi(const std::string &rule) {
    return R"([{"ProcessName":"DecodeROI","Parameter":{"CodecStrategy":["Zbar"],"GetROIRule":)" + rule + "}}]";
}

// Builds the whole document itself because GetResultSetting stands beside MainSetting and
// ProcessDescription, not inside them.
std::string WithResult(const std::string &setting) {
    return R"({"BarcodeRecognize":{"MainSetting":{"BarcodeTypes":"AllTypes"},"ProcessDescription":)" + kFull +
           R"(,"GetResultSetting":)" + setting + "}}";
}

// SubProcess lists nested `levels` deep under one "MaxFilter".
std::string Nested(int levels) {
    // Wraps from the inside out: Nested(0) is a lone MaxFilter, and Nested(1) is a MaxFilter whose
    // SubProcess holds another. Nested(32) is therefore 33 steps deep and is still accepted; one
    // level more is refused.
    std::string s = R"({"ProcessName":"MaxFilter"})";
    for (int i = 0; i < levels; ++i) s = R"({"ProcessName":"MaxFilter","SubProcess":[)" + s + "]}";
    return "[" + s + "]";
}

// The check is optional and runs just for cases that expect status 0; a case without one leaves
// the function empty, which tests as false.
struct Case {
    const char *what;
    std::string text;
    int status;
    std::function<void(TestRecognizer &)> check;
};

}  // namespace

TEST(RecognizeParse, StatusesAndHeldValues) {
    // Keys are location types and values are symbology ids. Together the groups hold the ids 0 to
    // 17, each once, so a new symbology needs a place here too.
    const ParamBarcodeTypes::Groups all = {
        {0, {0, 1, 2, 3, 4, 6, 7, 8, 9, 12, 13, 14, 15, 16}}, {1, {5}}, {2, {10}}, {3, {11, 17}}};  // Micro QR (17) beside QR
    // The statuses follow a pattern. Where a name is read, a value that is not a string gives
    // -32767, as with a 7 for ProcessName, while a list without any known type name gives -32765.
    // An unknown type beside a known one is skipped, but an unknown engine in CodecStrategy fails
    // the load. A ProcessName that no factory knows gives -1.
    const Case cases[] = {
        {"empty MainSetting: BarcodeTypes has no source",
         R"({"BarcodeRecognize":{"MainSetting":{},"ProcessDescription":[{"ProcessName":"Threshold128"}]}})", -32767},
        {"DecodeFullImage without Parameter: CodecStrategy has no source",
         Document(R"([{"ProcessName":"DecodeFullImage"}])"), -32767},
        {"DecodeFullImage with Zbar, types from the root", Document(kFull), 0,
         [&](TestRecognizer &r) {
             auto full = Sub(r.root_, 1);
             ASSERT_TRUE(full);
             EXPECT_EQ(full->GetName(), "DecodeFullImage");
             EXPECT_EQ(StrategiesOf(full), (std::set<int>{1}));
             // The step names no types of its own, so it must hold what MainSetting gave the root.
             EXPECT_EQ(TypesOf(full), TypesOf(r.root_));
         }},
        {"AllTypes inside an array", Document(kFull, R"(["AllTypes"])"), -32765},
        {"a known and an unknown name", Document(kFull, R"(["QRCODE","FOO"])"), 0,
         // Micro QR (17) goes with QR.
         [](TestRecognizer &r) { EXPECT_EQ(TypesOf(r.root_), (ParamBarcodeTypes::Groups{{3, {11, 17}}})); }},
        {"a name in lower case", Document(kFull, R"(["qrcode"])"), -32765},
        {"a non-string type", Document(kFull, R"(["QRCODE",5])"), -32767},
        {"empty ProcessDescription", Document("[]"), -32765},
        {"ProcessDescription not an array", Document("{}"), -32765},
        {"an entry without ProcessName", Document(R"([{"Parameter":{}}])"), -32765},
        {"a class without a factory name", Document(R"([{"ProcessName":"Closing"}])"), -1},
        {"ProcessName not a string", Document(R"([{"ProcessName":7}])"), -32767},
        {"a string before a step", Document(R"(["x",{"ProcessName":"Threshold128"}])"), 0,
         [](TestRecognizer &r) {
             // The string entry is passed over without leaving a gap: the two steps are the
             // standard first one and Threshold128.
             ASSERT_EQ(r.root_->SubProcesses().size(), 2u);
             EXPECT_EQ(Sub(r.root_, 0)->GetName(), "StandardizeMainImg");
             EXPECT_EQ(Sub(r.root_, 1)->GetName(), "Threshold128");
         }},
        {"an empty SubProcess", Document(R"([{"ProcessName":"MaxFilter","SubProcess":[]}])"), -32765},
        {"an object SubProcess is ignored",
         Document(R"([{"ProcessName":"MaxFilter","Parameter":{"X":1},"SubProcess":{"ProcessName":"AutoGamma"}}])"), 0,
         [](TestRecognizer &r) { EXPECT_TRUE(Sub(r.root_, 1)->SubProcesses().empty()); }},
        {"32 levels of SubProcess", Document(Nested(32)), 0},
        {"33 levels of SubProcess", Document(Nested(33)), -32765},
        {"Zbar and Zxing are strategies 1 and 2", Document(Codec(R"(["Zbar","Zxing"])")), 0,
         [](TestRecognizer &r) { EXPECT_EQ(StrategiesOf(Sub(r.root_, 1)), (std::set<int>{1, 2})); }},
        {"Zxing twice", Document(Codec(R"(["Zxing","Zxing"])")), 0,
         [](TestRecognizer &r) { EXPECT_EQ(StrategiesOf(Sub(r.root_, 1)), (std::set<int>{2})); }},
        {"Zbar with an unknown engine", Document(Codec(R"(["Zbar","Foo"])")), -32765},
        {"Zbar as a string", Document(Codec(R"("Zbar")")), -32765},
        {"DetectMethod in lower case",
         Document(R"([{"ProcessName":"BarcodeDetect","Parameter":{"DetectMethod":"machinelearning"}}])"), -32765},
        {"a step under BarcodeDetect inherits its types",
         Document(R"([{"ProcessName":"BarcodeDetect","Parameter":{"DetectMethod":"TraditionalIP",
                   "BarcodeTypes":["PDF417"]},"SubProcess":[)" + kFull.substr(1, kFull.size() - 2) + "]}]"),
         0,
         [](TestRecognizer &r) {
             auto detect = Sub(r.root_, 1);
             // The nearest source wins: the inner step gets PDF417, id 10 in group 2, from
             // BarcodeDetect and not AllTypes from the root.
             EXPECT_EQ(TypesOf(Sub(detect, 0)), (ParamBarcodeTypes::Groups{{2, {10}}}));
         }},
        {"GetROIRule with a text MatchLocType", Document(Roi(R"({"MatchLocType":"anything"})")), 0,
         [](TestRecognizer &r) {
             auto rule = Param<ParamGetROIRule>(Sub(r.root_, 1), "GetROIRule");
             ASSERT_TRUE(rule);
             // A string of whatever content switches the rule to text selection and names no
             // location types; an array of known names fills LocTypes instead.
             EXPECT_TRUE(rule->TextSelector());
             EXPECT_TRUE(rule->LocTypes().empty());
         }},
        {"GetROIRule with Union alone", Document(Roi(R"({"Union":true})")), 0},
        {"GetROIRule with unknown names", Document(Roi(R"({"MatchLocType":["Linear","QR"]})")), -32765},
        {"GetROIRule with two names", Document(Roi(R"({"MatchLocType":["QRCode","PDF417"]})")), 0,
         [](TestRecognizer &r) {
             EXPECT_EQ(Param<ParamGetROIRule>(Sub(r.root_, 1), "GetROIRule")->LocTypes(), (std::set<int>{2, 3}));
         }},
        {"an empty GetResultSetting", WithResult("{}"), -32765},
        {"an empty TextType asks for neither", WithResult(R"({"DecodeData":{"TextType":[]}})"), 0,
         [](TestRecognizer &r) {
             // An empty list is a real choice and turns both outputs off, unlike an absent
             // TextType, which leaves text on.
             EXPECT_FALSE(r.settings_.text);
             EXPECT_FALSE(r.settings_.raw);
         }},
        {"text and raw, location discarded",
         WithResult(R"({"DecodeData":{"TextType":["RawData","EncodeText"],"DiscareLocInfo":true}})"), 0,
         [](TestRecognizer &r) {
             EXPECT_TRUE(r.settings_.text);
             EXPECT_TRUE(r.settings_.raw);
             EXPECT_TRUE(r.settings_.discardLocation);
         }},
        {"TextType outside DecodeData and a text DiscareLocInfo change nothing",
         WithResult(R"({"TextType":[],"DecodeData":{"DiscareLocInfo":"yes"}})"), 0,
         [](TestRecognizer &r) {
             // Text stays on because TextType is read just inside DecodeData, and "yes" is not a
             // boolean, so the location is kept.
             EXPECT_TRUE(r.settings_.text);
             EXPECT_FALSE(r.settings_.discardLocation);
         }},
        {"a non-string TextType element", WithResult(R"({"DecodeData":{"TextType":[1]}})"), -32767},
        {"a second JSON value", Document(kFull) + " {}", -32767},
        {"a comment after the object", Document(kFull) + " // note", -32767},
        {"not JSON", "BarcodeRecognize", -32767},
        {"an empty object", "{}", -32765},
        {"no BarcodeRecognize", R"({"Other":{}})", -32765},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // A new recognizer per case, so neither a stored text nor a tree from the previous
        // document can affect the result.
        TestRecognizer r;
        EXPECT_EQ(r.LoadConfiguration(c.text), c.status);
        EXPECT_FALSE(r.IsBusy());
        // The text is stored on success and left empty after a failure, so a failed document can't
        // be taken for one already loaded.
        EXPECT_EQ(r.config_.empty(), c.status != 0);
        if (c.check && c.status == 0) c.check(r);
    }
    // "AllTypes" files every symbology under its location type.
    TestRecognizer r;
    ASSERT_EQ(r.LoadConfiguration(Document(kFull)), 0);
    EXPECT_EQ(TypesOf(r.root_), all);
}

TEST(RecognizeParse, ParameterReaders) {
    // Unlike the table above, the held value is compared for failing input as well.
    struct StrategyCase {
        const char *json;
        int status;
        std::set<int> held;
    };
    // The ids depend on the combination: Zbar alone is 1 and Zxing 2, but Zbar with RaviziZxing
    // becomes the single strategy 0, and RaviziZxing beside Zxing is 3. A list that fails partway
    // keeps what came before, so Zbar followed by Foo returns -32765 and still holds 1.
    const StrategyCase strategies[] = {
        {R"(["Zbar","RaviziZxing"])", 0, {0}}, {R"(["Zbar"])", 0, {1}},        {R"(["Zxing","Zbar"])", 0, {1, 2}},
        {R"(["RaviziZxing","Zxing"])", 0, {2, 3}}, {R"(["Zbar","Foo"])", -32765, {1}}, {R"([""])", -32765, {}},
        {R"("Zbar")", -32765, {}},
    };
    for (const auto &c : strategies) {
        SCOPED_TRACE(c.json);
        ParamCodecStrategy p;
        EXPECT_EQ(p.ReadFromJson(Json::parse(c.json)), c.status);
        EXPECT_EQ(p.Get(), c.held);
    }
    ParamCodecStrategy kept;
    ASSERT_EQ(kept.ReadFromJson(Json::parse(R"(["Zbar"])")), 0);
    // Null and empty containers are refused before the old value is touched, so the 1 read above
    // survives all three.
    for (const char *empty : {"null", "[]", "{}"}) EXPECT_EQ(kept.ReadFromJson(Json::parse(empty)), -32765);
    EXPECT_EQ(kept.Get(), (std::set<int>{1}));

    ParamBarcodeTypes types;
    EXPECT_EQ(types.ReadFromJson(Json::parse(R"(["QRCODE","EAN13","NOPE"])")), 0);
    EXPECT_EQ(types.Get(), (ParamBarcodeTypes::Groups{{0, {7}}, {3, {11, 17}}}));  // 17: Micro QR
    // A single name has to stand in an array. Here the refusal also clears the groups read before,
    // unlike the empty input to CodecStrategy above.
    EXPECT_EQ(types.ReadFromJson(Json::parse(R"("QRCODE")")), -32765);
    EXPECT_TRUE(types.Get().empty());

    ParamDetectMethod method;
    EXPECT_EQ(method.ReadFromJson(Json("TraditionalIP")), 0);
    EXPECT_EQ(method.Get(), 1);
    // The two failures differ in what they leave: a value that is not a string keeps the old
    // method 1, while an unknown string resets it to -1.
    EXPECT_EQ(method.ReadFromJson(Json(1)), -32765);
    EXPECT_EQ(method.Get(), 1);
    EXPECT_EQ(method.ReadFromJson(Json("traditionalip")), -32765);
    EXPECT_EQ(method.Get(), -1);

    // The text selector sticks until Clear, and is not copied.
    auto rule = std::make_shared<ParamGetROIRule>();
    ASSERT_EQ(rule->ReadFromJson(Json::parse(R"({"MatchLocType":"x"})")), 0);
    // "true" as a string is not a boolean and adds nothing. The read passes because the selector
    // from the previous one still counts; the fresh object below gets the same text and fails.
    EXPECT_EQ(rule->ReadFromJson(Json::parse(R"({"Union":"true"})")), 0);
    ParamGetROIRule fresh;
    EXPECT_EQ(fresh.ReadFromJson(Json::parse(R"({"Union":"true"})")), -32765);
    ASSERT_EQ(rule->ReadFromJson(Json::parse(R"({"Union":true,"MatchLocType":["OneD"]})")), 0);
    ParamGetROIRule copy;
    EXPECT_EQ(copy.Assign(rule), 0);
    EXPECT_TRUE(copy.Union());
    EXPECT_EQ(copy.LocTypes(), (std::set<int>{0}));
    EXPECT_FALSE(copy.TextSelector());
    // Assign needs a source of the same class, and CopyFrom refuses null; both report it by
    // status.
    EXPECT_EQ(copy.Assign(std::make_shared<ParamDetectMethod>()), -32765);
    EXPECT_EQ(copy.CopyFrom(nullptr), -32765);

    ParamBarcodeReaders readers;
    EXPECT_FALSE(readers.IsConfigurable());
    EXPECT_EQ(readers.ReadFromJson(Json::array()), -8);
}

TEST(RecognizeParse, SameTextParsesOnce) {
    TestRecognizer r;
    const std::string doc = Document(kFull);
    ASSERT_EQ(r.LoadConfiguration(doc), 0);
    // Holding a reference keeps the first root alive, so the pointer comparisons below can't match
    // a new object at a reused address.
    auto root = r.root_;
    ASSERT_EQ(r.LoadConfiguration(doc), 0);
    EXPECT_EQ(r.parses, 1);
    EXPECT_EQ(r.root_, root);
    // White space makes another text.
    ASSERT_EQ(r.LoadConfiguration(doc + " "), 0);
    EXPECT_EQ(r.parses, 2);
    EXPECT_EQ(r.root_, root);  // the root is reused, its tree rebuilt
    // Still two steps: the old ones were dropped before the rebuild. Appending would have given
    // three.
    EXPECT_EQ(r.root_->SubProcesses().size(), 2u);
    // A failure empties the stored text, so the good text parses again.
    EXPECT_EQ(r.LoadConfiguration(Document(kFull, R"(["QRCODE",5])")), -32767);
    EXPECT_FALSE(r.IsBusy());
    ASSERT_EQ(r.LoadConfiguration(doc + " "), 0);
    // Two parses before, one for the failing document and one for the repeat make four. Had the
    // failure left the old text stored, the repeat would have been skipped and the count would be
    // three.
    EXPECT_EQ(r.parses, 4);
    EXPECT_EQ(r.root_->SubProcesses().size(), 2u);
    EXPECT_EQ(r.LoadConfiguration(""), -32765);
    EXPECT_EQ(r.parses, 4);
}

TEST(RecognizeParse, FailedParseKeepsCompletedEntries) {
    TestRecognizer r;
    // The first entry is built; the second fails and is dropped with its subtree.
    const std::string doc =
        Document(R"([{"ProcessName":"Threshold128"},{"ProcessName":"MaxFilter","SubProcess":[{"ProcessName":"Closing"}]}])");
    // The -1 comes from the innermost step, Closing, and passes unchanged through MaxFilter to the
    // caller.
    EXPECT_EQ(r.LoadConfiguration(doc), -1);
    ASSERT_TRUE(r.root_);
    // The standard first step and Threshold128 remain; MaxFilter is absent although its own name
    // is valid. A caller must go by the status, since a root exists after a failed load too.
    ASSERT_EQ(r.root_->SubProcesses().size(), 2u);
    EXPECT_EQ(Sub(r.root_, 1)->GetName(), "Threshold128");
    // A new document replaces the partial tree.
    ASSERT_EQ(r.LoadConfiguration(Document(kFull)), 0);
    ASSERT_EQ(r.root_->SubProcesses().size(), 2u);
    EXPECT_EQ(Sub(r.root_, 1)->GetName(), "DecodeFullImage");
}
