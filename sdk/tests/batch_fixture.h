// Fixture of the batch tests through the exported functions: a save folder
// of its own and the page callback's recorder, emptied around every test.
#ifndef BATCH_FIXTURE_H
#define BATCH_FIXTURE_H

#include <sys/stat.h>

#include <string>

#include "batch_test_util.h"
#include "sdk_api_fixture.h"

namespace batchtest {

class SaveFolderTest : public sdktest::SdkTest {
protected:
    void SetUp() override {
        SdkTest::SetUp();
        recorder().clear();
        out_ = work_.file("out");
        mkdir(out_.c_str(), 0755);
    }
    void TearDown() override {
        recorder().clear();
        SdkTest::TearDown();
    }
    std::string out_;
};

}  // namespace batchtest

#endif
