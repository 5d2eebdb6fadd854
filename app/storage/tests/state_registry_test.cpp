#include "app/storage/state_registry.h"

#include <gtest/gtest.h>

#include "app/storage/app_storage.h"
#include "app/storage/tests/app_test_support.h"

namespace morvek::app {
namespace {

struct First {
  int value;
};
struct Second {
  int value;
};

TEST(StateRegistry, OneValuePerTypeFoundByType) {
  std::vector<std::string> observed;
  StateRegistry registry([&](std::string_view name) { observed.emplace_back(name); });
  EXPECT_FALSE(registry.find<First>());
  EXPECT_TRUE(registry.try_register("First", std::make_shared<First>(First{1})));
  EXPECT_TRUE(registry.try_register("Second", std::make_shared<Second>(Second{2})));
  // A second value of a type is refused and changes nothing.
  EXPECT_FALSE(registry.try_register("First", std::make_shared<First>(First{3})));
  EXPECT_FALSE(registry.try_register<First>("First", nullptr));
  EXPECT_EQ(registry.find<First>()->value, 1);
  EXPECT_EQ(registry.find<Second>()->value, 2);
  EXPECT_EQ(registry.names(), (std::vector<std::string>{"First", "Second"}));
  EXPECT_EQ(observed, (std::vector<std::string>{"First", "Second"}));
}

// AppStorage is only declared in the core: its handle is registered and
// found all the same, and the registry keeps the storage alive.
TEST(StateRegistry, HoldsTheStorageByHandle) {
  StateRegistry registry;
  auto fake = std::make_shared<testing::FakeStorage>(testing::FakeStorage{"s"});
  std::weak_ptr<testing::FakeStorage> watch = fake;
  EXPECT_TRUE(
      registry.try_register<AppStorage>("AppStorage", testing::fake_storage(std::move(fake))));
  EXPECT_FALSE(watch.expired());
  StorageHandle found = registry.find<AppStorage>();
  ASSERT_TRUE(found);
  EXPECT_EQ(testing::fake_of(found).name, "s");
}

}  // namespace
}  // namespace morvek::app
