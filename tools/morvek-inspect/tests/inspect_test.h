#pragma once

// What every morvek-inspect command test needs: a folder of its own for the
// files it hands the command, and the command's two output streams.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace morvek::tools::testing {

class InspectTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/morvek-inspect-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  std::string write(const std::string& name, const std::string& bytes) {
    const auto path = dir_ / name;
    std::ofstream(path, std::ios::binary) << bytes;
    return path.string();
  }

  // Empties both streams before the next run.
  void clear_output() {
    out_.str("");
    err_.str("");
  }

  std::filesystem::path dir_;
  std::ostringstream out_;
  std::ostringstream err_;
};

}  // namespace morvek::tools::testing
