// Parameterised suites over a table of cases, each case a struct with a
// `name` field: the case's name is its test's name, and what GoogleTest
// prints for it (in --gtest_list_tests and in failure messages), so that a
// name never depends on how a parameter's bytes happen to print.
//
//   INSTANTIATE_NAMED_CASES(Pictures, PictureTest, testing::ValuesIn(kPictureCases));
//
// Use it in the namespace that declares the case type: the printer is made
// visible there, where GoogleTest looks for it.
#pragma once

#include <gtest/gtest.h>

#include <concepts>
#include <ostream>
#include <string>

namespace idx2bmp::test {

template <class Case>
concept NamedCase = requires(const Case& c) {
  { c.name } -> std::convertible_to<std::string>;
};

// More constrained than GoogleTest's own PrintTo, so chosen over it.
template <NamedCase Case>
void PrintTo(const Case& c, std::ostream* os) {
  *os << c.name;
}

struct CaseName {
  template <NamedCase Case>
  std::string operator()(const testing::TestParamInfo<Case>& info) const {
    return info.param.name;
  }
};

}  // namespace idx2bmp::test

#define INSTANTIATE_NAMED_CASES(prefix, suite, generator) \
  using ::idx2bmp::test::PrintTo;                         \
  INSTANTIATE_TEST_SUITE_P(prefix, suite, generator, ::idx2bmp::test::CaseName{})
