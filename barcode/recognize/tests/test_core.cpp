#include <gtest/gtest.h>

#include "object_factory.h"

TEST(Core, Placeholder) { EXPECT_TRUE(BarcodeRecognizeObject::ObjectFactory::GenerateProcess("Root", {})); }
