#include <gtest/gtest.h>
int steps_placeholder;
