/*
 * Converts sheet visibility between the enum and the three texts the stored form writes. The two
 * functions are inverses on those texts, and parsing refuses any other text.
 */
#include "excel-parser/snapshot.h"

namespace morvek::excel {

std::string_view visibility_text(SheetVisibility visibility) {
  switch (visibility) {
    case SheetVisibility::Visible:
      return "visible";
    case SheetVisibility::Hidden:
      return "hidden";
    case SheetVisibility::VeryHidden:
      return "veryHidden";
  }
  // Reached only by a value outside the three enumerators, which reads as visible.
  return "visible";
}

std::optional<SheetVisibility> parse_visibility_text(std::string_view text) {
  if (text == "visible") return SheetVisibility::Visible;
  if (text == "hidden") return SheetVisibility::Hidden;
  if (text == "veryHidden") return SheetVisibility::VeryHidden;
  return std::nullopt;
}

}  // namespace morvek::excel
