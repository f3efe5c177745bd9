#pragma once
// The fixture of the tests whose runs in a forked child share a T with the
// test (shareWithChild, in_process_run.h): each test runs in a scratch
// directory, and `*place`, the pointer that the child's hooks read, is made
// anew before it and let go after it.

#include <gtest/gtest.h>

#include "e2e/in_process_run.h"
#include "temp_dir.h"

template <typename T, T** place>
class ChildSharingTest : public TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    *place = shareWithChild<T>();
    ASSERT_NE(nullptr, *place);
  }
  void TearDown() override {
    stopSharing(*place);
    TempDirTest::TearDown();
  }
};
