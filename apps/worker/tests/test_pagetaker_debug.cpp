// The debug switch /tmp/ktzsdk_debug keeps the raw pages; every test that
// creates the switch holds the CTest resource lock "ktzsdk_debug".
#include "pagetaker_fixture.h"

namespace {

using namespace pagetaker_test;

TEST_F(Pagetaker, RawPagesAreDeletedUnlessTheDebugSwitchExists) {
  const std::string flag = "/tmp/ktzsdk_debug";
  bool made = !Exists(flag);
  UseScenario(Scenario(Pages(2)));
  const std::vector<std::string> args = {"-d", kDevice, "--resolution=75", Batch(), "StandaloneMode=no",
                                         "zeqQuality=75"};
  if (made) {  // without the switch (unless someone else holds one)
    Outcome r = Go(args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(Exists(out_ + "/1700000000_0002.jpeg"));
    EXPECT_FALSE(Exists(out_ + "/1700000000_0002.pnm"));
    WriteFile(flag, "");
  }
  Outcome r = Go(args);
  if (made) unlink(flag.c_str());
  EXPECT_EQ(r.status, 0) << r.err;
  for (const char* name : {"/1700000000_0001", "/1700000000_0002"}) {
    EXPECT_TRUE(Exists(out_ + name + std::string(".pnm"))) << name;
    EXPECT_TRUE(Exists(out_ + name + std::string(".jpeg"))) << name;
  }
}

}  // namespace
