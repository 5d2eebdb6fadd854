#pragma once

// Names each case of a parameterised test by its own `name` member, so that a
// failure names the case rather than its index.

#include <gtest/gtest.h>

#include <string>

namespace morvek::excel::testing {

struct CaseName {
  template <class P>
  std::string operator()(const ::testing::TestParamInfo<P>& param) const {
    return param.param.name;
  }
};
inline constexpr CaseName case_name;

}  // namespace morvek::excel::testing
