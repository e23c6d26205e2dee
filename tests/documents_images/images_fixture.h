#pragma once
// Image fixtures made by ImageMagick in a fresh folder, and what
// ImageMagick reads from them, to judge our readers and comparison.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>

#include "common/command_output.h"

class ImagesFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/bivane-images-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { command_output("rm -rf " + shell_quoted(dir_)); }

  std::string path(const std::string& name) const { return dir_ + "/" + name; }
  // Runs an ImageMagick command line (words already quoted), failing the
  // test when it fails; "$D" in it is the folder.
  std::string magick(std::string line) const {
    for (size_t at; (at = line.find("$D")) != std::string::npos;) {
      line.replace(at, 2, shell_quoted(dir_));
    }
    int status = -1;
    std::string out = command_output(line + " 2>/dev/null", &status);
    EXPECT_EQ(status, 0) << line;
    return out;
  }

 private:
  std::string dir_;
};
