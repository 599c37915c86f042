// Test entry shared by every test executable.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <clocale>

int main(int argc, char** argv) {
  std::setlocale(LC_ALL, "C");
  testing::InitGoogleMock(&argc, argv);
  return RUN_ALL_TESTS();
}
