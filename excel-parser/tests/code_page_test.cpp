/*
 * Tests decode_code_page and the UTF-16 helpers. It covers text that crosses the converter's
 * internal pieces, the named error for unknown code pages, code page 0 read as Windows-1252, and
 * how unpaired surrogates and invalid bytes are handled.
 */
#include "excel-parser/code_page.h"

#include <gtest/gtest.h>

#include <string>

namespace morvek::excel {
namespace {

// Expected output bytes wherever a helper replaces an unpaired surrogate or an invalid byte.
const std::string kReplacement = "\xEF\xBF\xBD";

// Text is converted a few thousand code units at a time; a surrogate pair
// that straddles two pieces still makes one character.
TEST(CodePage, CharacterOutsideThePlaneAcrossConversionPieces) {
  // These leads move the four-byte sequence across positions near 4096 and 8192 bytes into the
  // text.
  for (const size_t lead : {4094u, 4095u, 4096u, 8191u}) {
    SCOPED_TRACE(lead);
    const std::string text = std::string(lead, 'a') + "\xF0\x9F\x98\x80" + "z";
    auto decoded = decode_code_page(text, 65001);
    ASSERT_TRUE(decoded.ok()) << decoded.error();
    EXPECT_EQ(*decoded, text);
  }
}

TEST(CodePage, UnknownCodePageIsAnError) {
  for (const uint32_t code_page : {1u, 12345u, 99999u}) {
    auto decoded = decode_code_page("abc", code_page);
    ASSERT_FALSE(decoded.ok());
    EXPECT_EQ(decoded.error(), "unsupported code page " + std::to_string(code_page));
  }
}

TEST(CodePage, TheSystemDefaultReadsAsWindows1252) {
  auto decoded = decode_code_page("\x80 caf\xE9", 0);
  ASSERT_TRUE(decoded.ok()) << decoded.error();
  EXPECT_EQ(*decoded, "\xE2\x82\xAC caf\xC3\xA9");
}

TEST(CodePage, Utf16Helpers) {
  EXPECT_EQ(utf8_from_utf16(u"A\xD83D\xDE00"
                            u"B"),
            "A\xF0\x9F\x98\x80"
            "B");
  EXPECT_EQ(utf8_from_utf16(std::u16string{u'a', 0xDC00, u'b', 0xD800}),
            "a" + kReplacement + "b" + kReplacement);
  EXPECT_EQ(utf16_from_utf8("A\xF0\x9F\x98\x80\xFF"),
            (std::u16string{u'A', 0xD83D, 0xDE00, 0xFFFD}));
  // utf16le_units pairs bytes with the low byte first and keeps an unpaired surrogate as it is;
  // only the trailing odd byte becomes 0xFFFD.
  EXPECT_EQ(utf16le_units(std::string("A\0\x3D\xD8!", 5)), (std::u16string{u'A', 0xD83D, 0xFFFD}));
}

}  // namespace
}  // namespace morvek::excel
