// Helpers of the recognition tests: the staged decoding dispatcher with its
// real engines, symbols drawn by zint and decoded into real result objects,
// holders filled with them, and a recognizer whose state a test can reach.
#pragma once

#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "detect_test_util.h"
#include "recognizer.h"

namespace rtest {

using Result = ZEQBarcode::ZEQRef<ZEQBarcode::IZEQBarcode_Result>;

// ZEQBARCODEGetInstance of the staged libsymbread (loaded once); null when missing.
ZEQBarcode::IZEQBarcode *Decoder();

// Every result a reader of `strategy` finds in an 8-bit gray image.
std::vector<Result> Decode(IL_IMAGE image, int strategy);

// A zint symbol on a white margin (8-bit gray); null when zint fails.
dtest::Image Symbol(const std::vector<std::string> &zintArgs, int margin = 40);

// A document of the given "ProcessDescription" (JSON text) under "MainSetting"
// {"BarcodeTypes": <types>}.
std::string Document(const std::string &steps, const std::string &types = "\"AllTypes\"");

class TestRecognizer : public BarcodeRecognizeObject::BarcodeRecognizer {
public:
    using BarcodeRecognizer::config_;
    using BarcodeRecognizer::root_;
    using BarcodeRecognizer::rootHolder_;
    using BarcodeRecognizer::settings_;
    int parses = 0;
    int ParseConfiguration() override {
        ++parses;
        return BarcodeRecognizer::ParseConfiguration();
    }
};

// The image library registered with the staged dispatcher and neural engine
// (the engines are found by bare name only beside an installed library).
void RegisterWithStagedEngines();

// The library registered with the staged engines for a whole test program.
class RegisteredEnvironment : public ::testing::Environment {
public:
    void SetUp() override { RegisterWithStagedEngines(); }
    void TearDown() override { IL_Unregister(); }
};

// A fresh root holder (through the factory) for a test to fill.
std::shared_ptr<BarcodeRecognizeObject::DataHandlerRoot> NewRoot();
// Adds a barcode-data holder with one entry per result, each with the given bounds.
std::shared_ptr<BarcodeRecognizeObject::DataHandlerBarcodeData> AddData(
    BarcodeRecognizeObject::DataHandlerRoot &root, const std::vector<Result> &results, IL_RECT bounds);

}  // namespace rtest
