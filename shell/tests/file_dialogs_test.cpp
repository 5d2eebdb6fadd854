#include "shell/gtk/file_dialogs.h"

#include <gtest/gtest.h>

namespace morvek::shell::gtk {
namespace {

// Whether the chooser would list a file of that name under the filter.
bool lists(GtkFileFilter* filter, const char* name) {
  GtkFileFilterInfo info{};
  info.contains = GTK_FILE_FILTER_DISPLAY_NAME;
  info.display_name = name;
  return gtk_file_filter_filter(filter, &info) != FALSE;
}

TEST(FileFilter, ListsTheWorkbookExtensionsInAnyMixOfCases) {
  DialogFilter workbooks{"Excel Files", {}};
  for (const char* extension : {"xlsx", "xlsm"}) {
    for (std::string& pattern : extension_patterns(extension)) {
      workbooks.patterns.push_back(std::move(pattern));
    }
  }
  GtkFileFilter* filter = make_file_filter(workbooks);
  g_object_ref_sink(filter);
  EXPECT_STREQ(gtk_file_filter_get_name(filter), "Excel Files");

  struct Case {
    const char* name;
    bool listed;
  };
  for (const Case& c : {
           Case{"budget.xlsx", true},
           Case{"BUDGET.XLSX", true},
           Case{"Budget.Xlsx", true},
           Case{"budget.xLsM", true},
           Case{"Q3 report.XLSM", true},
           Case{"budget.xls", false},
           Case{"budget.xlsx.bak", false},
           Case{"budget.csv", false},
           Case{"xlsx", false},
       }) {
    EXPECT_EQ(lists(filter, c.name), c.listed) << c.name;
  }
  g_object_unref(filter);
}

}  // namespace
}  // namespace morvek::shell::gtk
