#include <gtest/gtest.h>
TEST(Pagetaker, Placeholder) {}
