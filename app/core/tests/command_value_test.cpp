#include "app/core/command_value.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>

namespace morvek::app {
namespace {

// Answering uses a value up, so a kept value cannot be answered by mistake a
// second time: only a value given away has to_json at all.
template <class V>
concept Answerable = requires(V&& value) {
  std::forward<V>(value).to_json();
};
static_assert(Answerable<CommandValue&&>);
static_assert(!Answerable<CommandValue&>);
static_assert(!Answerable<const CommandValue&>);

TEST(CommandValue, EachKindAnswersItsJson) {
  struct Case {
    const char* what;
    CommandValue value;
    bool ok;
    std::string text;  // the JSON when ok, the error text otherwise
  };
  Case cases[] = {
      {"nothing", CommandValue(), true, "null"},
      {"a text", CommandValue::text("a \"b\"\n"), true, R"("a \"b\"\n")"},
      {"JSON as it is", CommandValue::json(R"({"k":[1,2]})"), true, R"({"k":[1,2]})"},
      {"a record",
       CommandValue::of(7, [](int n) { return core::Result<std::string>(std::to_string(n * 6)); }),
       true, "42"},
      {"a record that cannot be written",
       CommandValue::of(7, [](int) { return core::Result<std::string>(core::make_error("no")); }),
       false, "no"},
  };
  for (Case& c : cases) {
    auto json = std::move(c.value).to_json();
    ASSERT_EQ(json.ok(), c.ok) << c.what;
    EXPECT_EQ(c.ok ? *json : json.error(), c.text) << c.what;
  }
}

}  // namespace
}  // namespace morvek::app
