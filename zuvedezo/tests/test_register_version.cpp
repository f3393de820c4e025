// The kept version that other areas read for their version gates: only an
// accepted registration replaces it. (Linked to the image library's archive,
// where that state is reachable.)
#include <gtest/gtest.h>

#include "register/il_engines.h"
#include "zuvedezo.h"

namespace {

TEST(KeptVersion, OnlyAcceptedRegistrationsReplaceIt) {
    uint16_t major = 9, minor = 9;
    ilreg::kept_version(&major, &minor);
    EXPECT_EQ(major, 0);
    EXPECT_EQ(minor, 0);
    IL_VERSION v = {1, 74, {1, 2, 3, 4}};
    ASSERT_EQ(IL_Register(&v), 0);
    IL_VERSION refused = {1, 113, {0, 0, 0, 0}};
    EXPECT_EQ(IL_Register(&refused), -32766);
    ilreg::kept_version(&major, &minor);
    EXPECT_EQ(major, 1);
    EXPECT_EQ(minor, 74);
    EXPECT_EQ(ilreg::registration_count(), 1);
    IL_VERSION second = {0, 9, {0, 0, 0, 0}};
    ASSERT_EQ(IL_Register(&second), 0);
    ilreg::kept_version(&major, &minor);
    EXPECT_EQ(major, 0);
    EXPECT_EQ(minor, 9);
    EXPECT_EQ(ilreg::registration_count(), 2);
    IL_Unregister();
    IL_Unregister();
    IL_Unregister();
    EXPECT_EQ(ilreg::registration_count(), 0);
}

}  // namespace
