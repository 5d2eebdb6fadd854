#include "shell/dialog_request.h"

#include <gtest/gtest.h>

namespace morvek::shell {
namespace {

using Patterns = std::vector<std::string>;

TEST(ExtensionPatterns, MatchEveryMixOfCases) {
  EXPECT_EQ(extension_patterns("xlsx"), (Patterns{"*.[xX][lL][sS][xX]"}));
  EXPECT_EQ(extension_patterns("XLSM"), (Patterns{"*.[xX][lL][sS][mM]"}));
  EXPECT_EQ(extension_patterns(".zip"), (Patterns{"*.[zZ][iI][pP]"}));
  EXPECT_EQ(extension_patterns("7z"), (Patterns{"*.7[zZ]"}));
  EXPECT_EQ(extension_patterns("123"), (Patterns{"*.123"}));
  EXPECT_EQ(extension_patterns("*"), (Patterns{"*"}));
  EXPECT_TRUE(extension_patterns("").empty());
  EXPECT_TRUE(extension_patterns(".").empty());
}

TEST(DialogRequest, ReadsOpenOptions) {
  core::Result<FileDialogRequest> request = parse_dialog_request(
      DialogKind::Open,
      R"({"options":{"multiple":false,"filters":[{"name":"Excel Workbooks","extensions":["xlsx","xlsm"]}]}})");
  ASSERT_TRUE(request.ok()) << request.error();
  EXPECT_EQ(request->title, "Open");
  EXPECT_FALSE(request->multiple);
  EXPECT_FALSE(request->directory);
  EXPECT_FALSE(request->folder.has_value());
  EXPECT_FALSE(request->file_name.has_value());
  ASSERT_EQ(request->filters.size(), 1u);
  EXPECT_EQ(request->filters[0],
            (DialogFilter{"Excel Workbooks", {"*.[xX][lL][sS][xX]", "*.[xX][lL][sS][mM]"}}));
}

TEST(DialogRequest, ReadsSaveOptionsAndTheDefaultPath) {
  struct Case {
    DialogKind kind;
    const char* default_path;
    std::optional<std::string> folder;
    std::optional<std::string> name;
  };
  const Case cases[] = {
      {DialogKind::Save, "Book (recovered).xlsx", std::nullopt, "Book (recovered).xlsx"},
      {DialogKind::Save, "/home/u/Desktop/Book.xlsx", "/home/u/Desktop", "Book.xlsx"},
      {DialogKind::Save, "/home/u/Desktop/", "/home/u/Desktop", std::nullopt},
      {DialogKind::Save, "/Book.xlsx", "/", "Book.xlsx"},
      {DialogKind::Save, "relative/Book.xlsx", std::nullopt, std::nullopt},
      {DialogKind::Save, "", std::nullopt, std::nullopt},
      {DialogKind::Open, "/home/u/Documents", "/home/u/Documents", std::nullopt},
      {DialogKind::Open, "Book.xlsx", std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    const std::string args =
        std::string(R"({"options":{"title":"Save Recovery Copy","defaultPath":")") +
        c.default_path + R"("}})";
    core::Result<FileDialogRequest> request = parse_dialog_request(c.kind, args);
    ASSERT_TRUE(request.ok()) << request.error();
    EXPECT_EQ(request->title, "Save Recovery Copy");
    EXPECT_EQ(request->folder, c.folder) << c.default_path;
    EXPECT_EQ(request->file_name, c.name) << c.default_path;
  }
}

TEST(DialogRequest, AbsentAndNullOptionsTakeDefaults) {
  for (const char* args : {"{}", R"({"options":null})", R"({"options":{"title":null}})",
                           R"({"options":{"title":""}})"}) {
    core::Result<FileDialogRequest> request = parse_dialog_request(DialogKind::Save, args);
    ASSERT_TRUE(request.ok()) << args;
    EXPECT_EQ(request->title, "Save") << args;
    EXPECT_TRUE(request->filters.empty());
  }
}

TEST(DialogRequest, RefusesOptionsOfTheWrongKind) {
  const char* const bad[] = {
      "",
      "[]",
      R"({"options":[]})",
      R"({"options":{"title":7}})",
      R"({"options":{"multiple":"yes"}})",
      R"({"options":{"filters":{}}})",
      R"({"options":{"filters":[{"name":"x"}]}})",
      R"({"options":{"filters":[{"name":"x","extensions":[1]}]}})",
      R"({"options":{"filters":[{"name":"x","extensions":[""]}]}})",
  };
  for (const char* args : bad) {
    core::Result<FileDialogRequest> request = parse_dialog_request(DialogKind::Open, args);
    ASSERT_FALSE(request.ok()) << args;
    EXPECT_EQ(request.error().rfind("Invalid dialog options: ", 0), 0u) << request.error();
  }
}

TEST(DialogResult, IsNullAPathOrAList) {
  FileDialogRequest single;
  FileDialogRequest several;
  several.multiple = true;
  EXPECT_EQ(*encode_dialog_result(single, {}), "null");
  EXPECT_EQ(*encode_dialog_result(several, {}), "null");
  EXPECT_EQ(*encode_dialog_result(single, {"/home/u/Book \"1\".xlsx"}),
            R"("/home/u/Book \"1\".xlsx")");
  EXPECT_EQ(*encode_dialog_result(several, {"/a.xlsx", "/b.xlsx"}), R"(["/a.xlsx","/b.xlsx"])");
  FileDialogRequest save;
  save.kind = DialogKind::Save;
  save.multiple = true;  // never a list when saving
  EXPECT_EQ(*encode_dialog_result(save, {"/s.xlsx"}), R"("/s.xlsx")");
  EXPECT_FALSE(encode_dialog_result(single, {"/bad\xff.xlsx"}).ok());
}

}  // namespace
}  // namespace morvek::shell
