#include "shell/content_security_policy.h"

#include <gtest/gtest.h>

namespace morvek::shell {
namespace {

constexpr std::string_view kBase =
    "default-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data:; "
    "connect-src 'none'";

NonceSource counter(uint64_t start) {
  return [n = start]() mutable { return n++; };
}

TEST(PolicyText, ParsesAndRendersDirectivesInOrder) {
  const std::vector<PolicyDirective> parsed =
      parse_policy("  default-src 'self' ;;img-src\t'self'  data: ; sandbox;");
  const std::vector<PolicyDirective> expected = {
      {"default-src", {"'self'"}}, {"img-src", {"'self'", "data:"}}, {"sandbox", {}}};
  EXPECT_EQ(parsed, expected);
  EXPECT_EQ(render_policy(parsed), "default-src 'self'; img-src 'self' data:; sandbox");
  EXPECT_EQ(render_policy(parse_policy(kBase)), kBase);
  EXPECT_TRUE(parse_policy("").empty());
}

TEST(CompletePolicy, AddsHashesAndNoncesPerDirective) {
  const HashSource script_a{HashKind::Script, "'sha256-A'"};
  const HashSource script_b{HashKind::Script, "'sha256-B'"};
  const HashSource style_c{HashKind::Style, "'sha256-C'"};
  struct Case {
    const char* name;
    std::string_view policy;
    std::string page;
    std::vector<HashSource> hashes;
    std::string expected_policy;
    std::string expected_page;
  };
  const std::vector<Case> cases = {
      {"nothing to add leaves the policy alone", kBase, "<p>", {}, std::string(kBase), "<p>"},
      {"hashes create script-src after the others",
       kBase,
       "<p>",
       {script_a, script_b},
       std::string(kBase) + "; script-src 'self' 'sha256-A' 'sha256-B'",
       "<p>"},
      {"an existing directive keeps its sources and gets 'self' once",
       "script-src 'self' 'wasm-unsafe-eval'",
       "",
       {script_a},
       "script-src 'self' 'wasm-unsafe-eval' 'sha256-A'",
       ""},
      {"'self' is added where it is missing",
       "script-src blob:",
       "",
       {script_a},
       "script-src blob: 'self' 'sha256-A'",
       ""},
      {"style hashes go to style-src",
       kBase,
       "",
       {style_c},
       "default-src 'self'; style-src 'self' 'unsafe-inline' 'sha256-C'; img-src 'self' data:; "
       "connect-src 'none'",
       ""},
      {"each placeholder gets its own nonce before the hashes",
       "default-src 'self'",
       "<script nonce=\"__MORVEK_SCRIPT_NONCE__\"></script><script "
       "nonce=\"__MORVEK_SCRIPT_NONCE__\"></script><style nonce=\"__MORVEK_STYLE_NONCE__\">",
       {script_a},
       "default-src 'self'; script-src 'self' 'nonce-7' 'nonce-8' 'sha256-A'; style-src 'self' "
       "'nonce-9'",
       "<script nonce=\"7\"></script><script nonce=\"8\"></script><style nonce=\"9\">"},
      {"empty hash entries count as none", kBase, "", {HashSource{}}, std::string(kBase), ""},
  };
  for (const Case& c : cases) {
    std::string page = c.page;
    EXPECT_EQ(complete_policy(c.policy, page, c.hashes, counter(7)), c.expected_policy) << c.name;
    EXPECT_EQ(page, c.expected_page) << c.name;
  }
}

TEST(CompletePolicy, DrawsFreshNoncesForEveryResponse) {
  std::string first = "__MORVEK_SCRIPT_NONCE__";
  std::string second = "__MORVEK_SCRIPT_NONCE__";
  complete_policy(kBase, first, {});
  complete_policy(kBase, second, {});
  EXPECT_NE(first, "__MORVEK_SCRIPT_NONCE__");
  EXPECT_NE(first, second);
}

}  // namespace
}  // namespace morvek::shell
