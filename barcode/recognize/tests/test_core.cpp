// Pipeline core and factory: preparing parameters, lookups through the tree,
// the root's run, creation by name, and how holders release what they hold.
#include <gtest/gtest.h>

#include "location.h"
#include "object_factory.h"
#include "params.h"
#include "process_root.h"
#include "step_tone.h"
#include "recognize_test_util.h"

using namespace BarcodeRecognizeObject;

namespace {

// A sub-step that records its runs and leaves a chosen status.
class Recording : public virtual IProcessBase {
public:
    // IProcessBase is a virtual base, so this constructor initialises it itself, here with an
    // empty parent link. The counter belongs to the test and must outlive the step.
    Recording(int status, int *runs) : IProcessBase({}), status_(status), runs_(runs) {}
    int Reset() override { return Prepare({}); }
    // The count rises before the status is written, so a step that reports failure still counts as
    // run. The status is overwritten even when it is 0, and the holder must not be null because it
    // is used unchecked.
    Holder Run(const Holder &h) override {
        ++*runs_;
        h->SetStatus(status_);
        return h;
    }
    std::string GetName() const override { return "Recording"; }

private:
    int status_;
    int *runs_;
};

// A result object whose references a test can count.
class CountedResult : public ZEQBarcode::IZEQBarcode_Result, public ZEQBarcode::CZEQBarcodeBase {
public:
    // The destructor sets the flag, which lets a test see the moment of deletion after the last
    // reference goes. The flag must therefore outlive the object.
    explicit CountedResult(bool *deleted) : deleted_(deleted) {}
    ~CountedResult() override { *deleted_ = true; }
    const char *GetText() override { return ""; }
    int GetTextLength() override { return 0; }
    const unsigned char *GetRawData() override { return nullptr; }
    int GetRawDataLength() override { return 0; }
    int GetBoundingBox(ZEQBarcode::ZEQBarcodeROI *) override { return -1; }
    int GetBarcodeType() override { return 11; }
    bool IsValid() override { return true; }

private:
    bool *deleted_;
};

// An unknown name gives a null step, so tests check the result before using it. Without a parent
// the step stands alone and has nothing to inherit from.
std::shared_ptr<IProcessBase> Step(const char *name, std::weak_ptr<IProcessBase> parent = {}) {
    return ObjectFactory::GenerateProcess(name, std::move(parent));
}

}  // namespace

TEST(RecognizeCore, PrepareMakesEachParameterOnce) {
    auto step = std::make_shared<ProcessLumiance>(std::weak_ptr<IProcessBase>());
    EXPECT_FALSE(step->IsPrepared());
    // Names are taken in order and the first unknown one ends the call: "BarcodeTypes" is made,
    // "Nope" fails, and "GetROIRule" is never reached. The step stays unprepared but keeps what it
    // made.
    EXPECT_EQ(step->Prepare({"BarcodeTypes", "Nope", "GetROIRule"}), -32767);
    EXPECT_FALSE(step->IsPrepared());
    EXPECT_TRUE(step->HasParam("BarcodeTypes"));
    EXPECT_FALSE(step->HasParam("GetROIRule"));
    // The object made by the failed call is remembered here. The retry has to reuse it, since
    // pointers already handed out would otherwise refer to a parameter the step no longer holds.
    auto kept = step->GetParamByName("BarcodeTypes");
    ASSERT_EQ(step->Prepare({"BarcodeTypes", "GetROIRule"}), 0);
    EXPECT_TRUE(step->IsPrepared());
    EXPECT_EQ(step->GetParamByName("BarcodeTypes"), kept);
    // Prepared: a second call makes nothing.
    EXPECT_EQ(step->Prepare({"DetectMethod"}), 0);
    // The call above returned 0 although the parameter is absent, so success from a prepared step
    // does not prove that the requested names exist.
    EXPECT_FALSE(step->HasParam("DetectMethod"));
}

TEST(RecognizeCore, ParametersThroughTheTree) {
    // The child gets only a weak link to its parent, so this local pointer is what keeps the root
    // alive during the lookups.
    auto root = Step("Root");
    ASSERT_TRUE(root);
    auto roi = Step("DecodeROI", root);
    ASSERT_TRUE(roi);
    auto types = std::dynamic_pointer_cast<ParamBarcodeTypes>(root->GetParamByName("BarcodeTypes"));
    ASSERT_EQ(types->ReadFromJson(Json("AllTypes")), 0);

    // Found at the parent.
    auto asked = ObjectFactory::GenerateParam("BarcodeTypes");
    // The object passed in is both question and answer: its name selects the parameter, and the
    // value found at the parent is written into it.
    EXPECT_EQ(roi->GetParamFromParent(asked), 0);
    EXPECT_EQ(std::dynamic_pointer_cast<ParamBarcodeTypes>(asked)->Get(), types->Get());
    // No ancestor has it: the climb ends at the root.
    EXPECT_EQ(roi->GetParamFromParent(ObjectFactory::GenerateParam("DetectMethod")), -32767);
    // A parameter that nobody holds gives -32767, whether asked of the child with true or of the
    // root with false. A null argument gives the different code -32765, so callers can tell "not
    // found" from "bad call".
    EXPECT_EQ(roi->GetParam(ObjectFactory::GenerateParam("DetectMethod"), true), -32767);
    EXPECT_EQ(root->GetParam(ObjectFactory::GenerateParam("DetectMethod"), false), -32767);
    EXPECT_EQ(roi->GetParam(nullptr, true), -32765);
    EXPECT_EQ(roi->AddSubProcess(nullptr), -32765);

    // SetParam copies into the step's own object, which stays in place.
    auto own = roi->GetParamByName("CodecStrategy");
    // This is a separate object from the step's own one. After SetParam the values {1, 2} must be
    // readable through the old pointer, which shows that the value was copied and not the pointer
    // exchanged.
    auto given = std::make_shared<ParamCodecStrategy>();
    given->Set({1, 2});
    EXPECT_EQ(roi->SetParam(given), 0);
    EXPECT_EQ(roi->GetParamByName("CodecStrategy"), own);
    EXPECT_EQ(std::dynamic_pointer_cast<ParamCodecStrategy>(own)->Get(), (std::set<int>{1, 2}));
    // A step accepts only parameters it declares. DetectMethod is not added to a "DecodeROI" step,
    // and a "Lumiance" step refuses the same CodecStrategy that was accepted above.
    EXPECT_EQ(roi->SetParam(std::make_shared<ParamDetectMethod>()), -32765);
    EXPECT_EQ(Step("Lumiance")->SetParam(given), -32765);
    EXPECT_EQ(roi->SetParam(nullptr), -32765);

    // ClearParams empties values and keeps every parameter registered.
    EXPECT_EQ(roi->ClearParams(), 0);
    EXPECT_EQ(roi->GetParamByName("CodecStrategy"), own);
    EXPECT_TRUE(std::dynamic_pointer_cast<ParamCodecStrategy>(own)->Get().empty());

    // The parent link never keeps the parent alive.
    std::weak_ptr<IProcessBase> gone = root;
    root.reset();
    types.reset();
    EXPECT_TRUE(gone.expired());
    // The expired parent is treated like a missing one: the lookup ends with -32767 and the child
    // stays usable after its parent is gone.
    EXPECT_EQ(roi->GetParamFromParent(ObjectFactory::GenerateParam("BarcodeTypes")), -32767);
}

TEST(RecognizeCore, RootRunsItsStepsUntilOneFails) {
    auto root = Step("Root");
    ASSERT_TRUE(root);
    // A holder of another class: a new "Root" holder, the given one untouched.
    auto image = ObjectFactory::GenerateDataHandler("ProcessedImage");
    // A holder of the wrong class is reported in the status of the returned holder, not by a null
    // return. The next call with null relies on the same rule, as its result is dereferenced at
    // once.
    auto out = root->Run(image);
    ASSERT_TRUE(std::dynamic_pointer_cast<DataHandlerRoot>(out));
    EXPECT_NE(out, image);
    EXPECT_EQ(out->GetStatus(), -32765);
    EXPECT_EQ(image->GetStatus(), -32767);
    EXPECT_EQ(root->Run(nullptr)->GetStatus(), -32765);

    int runs[3] = {};
    // This also removes the standardisation step that the root starts with. The run below then has
    // nothing to do and leaves the holder at its initial status, -32767, instead of reporting
    // success.
    ASSERT_EQ(root->ClearSubProcesses(), 0);
    auto holder = rtest::NewRoot();
    EXPECT_EQ(root->Run(holder), holder);
    EXPECT_EQ(holder->GetStatus(), -32767);  // no sub-steps

    // The three steps leave 0, -5 and 0. The first two run, the second one's status stops the
    // loop, and so the counts are 1, 1, 0 with a sum of 2.
    for (int i = 0; i < 3; ++i) root->AddSubProcess(std::make_shared<Recording>(i == 1 ? -5 : 0, &runs[i]));
    root->Run(holder);
    EXPECT_EQ(holder->GetStatus(), -5);
    EXPECT_EQ(runs[0] + runs[1] + runs[2], 2);
    EXPECT_EQ(runs[2], 0);

    // The root's fixed first step refuses a holder without an image; the tree stops there.
    ASSERT_EQ(root->Reset(), 0);
    // Reset has dropped the recording steps and brought back the standardisation step, so this one
    // comes second. runs[2] is still 0 from the part above, and staying 0 shows that it was not
    // reached.
    root->AddSubProcess(std::make_shared<Recording>(0, &runs[2]));
    // A new holder is needed, because the old one still carries -5 from the previous run.
    holder = rtest::NewRoot();
    root->Run(holder);
    EXPECT_EQ(holder->GetStatus(), -32765);
    EXPECT_EQ(runs[2], 0);
}

TEST(RecognizeCore, FactoryNames) {
    const char *steps[] = {"Root", "StandardizeMainImg", "ResizeMainImgByDpi", "BarcodeDetect", "BarcodeCodec",
                           "DecodeROI", "DecodeFullImage", "MaxFilter", "JumpPointThreshold", "Threshold128",
                           "MinFilterThree", "OtsuThresholdAndClosing", "OtsuThresholdAndOpening", "AutoGamma",
                           "MultiAutoGammaPDF417", "AntiShadowFromRefraction", "WhiteChannelAndOtsu", "Lumiance"};
    for (const char *n : steps) {
        auto s = Step(n);
        ASSERT_TRUE(s) << n;
        // The name a step reports is exactly the one it was made by. It is also prepared already,
        // without a Reset call by the test.
        EXPECT_EQ(s->GetName(), n);
        EXPECT_TRUE(s->IsPrepared());
    }
    // Names are matched exactly: another case, a trailing space, a class-like name or an empty
    // text gives null. The spelling known to the factory is "Lumiance", so "Luminance" fails too.
    for (const char *n : {"Luminance", "Root ", "root", "Closing", "ProcessOpening", "DoMeanGamma", ""})
        EXPECT_FALSE(Step(n)) << n;
    for (const char *n : {"BarcodeTypes", "DetectMethod", "CodecStrategy", "BarcodeReaders", "GetROIRule"})
        EXPECT_EQ(ObjectFactory::GenerateParam(n)->GetName(), n);
    for (const char *n : {"barcodetypes", "BarcodeTypes "}) EXPECT_FALSE(ObjectFactory::GenerateParam(n));
    for (const char *n : {"ProcessedImage", "DetectedLocation", "BarcodeData", "Root"}) {
        auto h = ObjectFactory::GenerateDataHandler(n);
        ASSERT_TRUE(h) << n;
        EXPECT_EQ(h->GetName(), n);
        EXPECT_EQ(h->GetStatus(), -32767);
    }
    for (const char *n : {"DataHandlerList", "root", "Root "}) EXPECT_FALSE(ObjectFactory::GenerateDataHandler(n));

    // Parameters each step declares.
    struct Declared {
        const char *step;
        std::vector<const char *> params;
    };
    // Each step is checked against all five parameter names, so an extra parameter fails the test
    // just as a missing one does.
    for (const Declared &d :
         {Declared{"Root", {"BarcodeTypes"}}, Declared{"BarcodeDetect", {"DetectMethod", "BarcodeTypes"}},
          Declared{"BarcodeCodec", {"CodecStrategy", "BarcodeTypes", "BarcodeReaders"}},
          Declared{"DecodeFullImage", {"CodecStrategy", "BarcodeTypes", "BarcodeReaders"}},
          Declared{"DecodeROI", {"CodecStrategy", "BarcodeTypes", "BarcodeReaders", "GetROIRule"}},
          Declared{"MaxFilter", {}}, Declared{"MultiAutoGammaPDF417", {}}}) {
        auto s = Step(d.step);
        for (const char *p : {"BarcodeTypes", "DetectMethod", "CodecStrategy", "BarcodeReaders", "GetROIRule"}) {
            // One side is turned into std::string so that the characters are compared. Two plain
            // const char pointers would be compared by address.
            bool want = std::find_if(d.params.begin(), d.params.end(),
                                     [&](const char *q) { return std::string(q) == p; }) != d.params.end();
            EXPECT_EQ(s->HasParam(p), want) << d.step << " " << p;
        }
    }
}

TEST(RecognizeCore, FixedFirstChildren) {
    auto root = Step("Root");
    ASSERT_EQ(root->SubProcesses().size(), 1u);
    EXPECT_EQ(root->SubProcesses()[0]->GetName(), "StandardizeMainImg");
    // The child's weak link must lock to the very object the factory returned, since lookups climb
    // through it.
    EXPECT_EQ(root->SubProcesses()[0]->Parent().lock(), root);
    EXPECT_TRUE(root->Parent().expired());
    // A reset root starts again with one standardisation step.
    root->AddSubProcess(Step("MaxFilter", root));
    ASSERT_EQ(root->Reset(), 0);
    ASSERT_EQ(root->SubProcesses().size(), 1u);

    auto gamma = Step("MultiAutoGammaPDF417");
    ASSERT_EQ(gamma->SubProcesses().size(), 1u);
    EXPECT_EQ(gamma->SubProcesses()[0]->GetName(), "Lumiance");
    EXPECT_EQ(gamma->SubProcesses()[0]->Parent().lock(), gamma);
    ASSERT_EQ(gamma->Reset(), 0);
    // Unlike the root, this step does not empty its list on Reset: the child it had stays and
    // another is added, so one becomes two.
    EXPECT_EQ(gamma->SubProcesses().size(), 2u);
}

TEST(RecognizeCore, HoldersReleaseWhatTheyHold) {
    auto root = rtest::NewRoot();
    ASSERT_TRUE(root && root->barcodeData);
    EXPECT_EQ(root->barcodeData->owner.lock(), root);
    auto fresh = std::dynamic_pointer_cast<DataHandlerBarcodeData>(ObjectFactory::GenerateDataHandler("BarcodeData"));
    EXPECT_FALSE(fresh->location);
    EXPECT_FALSE(fresh->image);
    EXPECT_TRUE(fresh->entries.empty());

    // A graph: an owned page image, a region with a location handed out by
    // the detector framework, and entries holding counted results.
    bool deleted = false;
    // The test owns the first reference and gives it up with Release at the end. That is why the
    // counts below are always one higher than the number of entries.
    auto *result = new CountedResult(&deleted);
    root->image = std::dynamic_pointer_cast<DataHandlerProcessedImage>(ObjectFactory::GenerateDataHandler("ProcessedImage"));
    // release() takes the page away from its wrapper, so nothing but the holder can free it
    // afterwards. The flag on the next line marks the page as the holder's own.
    root->image->mainImage = dtest::Page(IL_TYPE_GRAY8, 64, 32, 300).release();
    root->image->mainOwned = true;
    auto data = rtest::AddData(*root, {rtest::Result(result), rtest::Result(result), rtest::Result(result)}, {1, 2, 3, 4});
    // One reference of the test plus three entries make 4. The temporary references in the braced
    // list are gone once that statement ends.
    EXPECT_EQ(result->RefCount(), 4);
    BarcodeDetector::CBarcodeLocationList list;
    list.AddLocation(std::make_shared<BarcodeDetector::CInnerBarcodeLocation>(IL_RECT{5, 6, 7, 8}));
    data->location =
        std::dynamic_pointer_cast<DataHandlerDetectedLocation>(ObjectFactory::GenerateDataHandler("DetectedLocation"));
    ASSERT_EQ(list.GetLocation(&data->location->location, 0), 0);
    // Values that differ from a new holder's are chosen, so that Clear resetting them would show.
    root->SetStatus(7);
    root->flipped = true;

    // Clearing the root keeps its list, status and flag.
    auto listObject = root->barcodeData;
    // Only a weak pointer is kept and the strong one dropped before Clear. Otherwise the test
    // itself would keep the holder alive and the expiry check would fail.
    std::weak_ptr<DataHandlerBarcodeData> weakData = data;
    data.reset();
    EXPECT_EQ(root->Clear(), 0);
    EXPECT_EQ(root->barcodeData, listObject);
    EXPECT_TRUE(root->barcodeData->entries.empty());
    EXPECT_FALSE(root->image);
    EXPECT_EQ(root->GetStatus(), 7);
    EXPECT_TRUE(root->flipped);
    EXPECT_TRUE(weakData.expired());
    EXPECT_EQ(result->RefCount(), 1);  // one reference released per entry
    EXPECT_FALSE(deleted);

    // Releasing the root frees list and holders; the back link keeps nothing alive.
    auto again = rtest::AddData(*root, {rtest::Result(result)}, {});
    weakData = again;
    again.reset();
    std::weak_ptr<DataHandlerList<DataHandlerBarcodeData>> weakList = root->barcodeData;
    // This second pointer to the list was taken before Clear and must go first, or the list would
    // survive the root.
    listObject.reset();
    root.reset();
    EXPECT_TRUE(weakList.expired());
    EXPECT_TRUE(weakData.expired());
    EXPECT_EQ(result->RefCount(), 1);
    result->Release();
    EXPECT_TRUE(deleted);
}

TEST(RecognizeCore, LocationHolderGivesItsLocationBack) {
    BarcodeDetector::CBarcodeLocationList list;
    list.AddLocation(std::make_shared<BarcodeDetector::CInnerBarcodeLocation>(IL_RECT{0, 0, 9, 9}));
    // The holder is declared after the list, so it is destroyed first and the list outlives the
    // location it handed out.
    DataHandlerDetectedLocation holder;
    ASSERT_EQ(list.GetLocation(&holder.location, 0), 0);
    EXPECT_EQ(holder.Clear(), 0);
    EXPECT_EQ(holder.location, nullptr);
    // A second Clear finds a null location and still succeeds, so clearing twice does no harm.
    EXPECT_EQ(holder.Clear(), 0);
}
