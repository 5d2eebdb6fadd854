/*
 * Tests the UTF-8 helpers: validation, lossy decoding that writes U+FFFD over each maximal
 * ill-formed subpart, single-character decoding, encoding a code point, counting and truncating by
 * characters, and trimming Unicode white space. reference_valid is a separate decoder built from
 * bit arithmetic. expect_agrees_with_reference compares it with is_valid_utf8 and checks the lossy
 * decoder on the same input. The exhaustive tests run that comparison on every two-byte input, on
 * every three-byte input whose lead starts a three-byte sequence, and on a wide sample of
 * four-byte inputs. The other tests use hand-made byte strings with the expected output written
 * out.
 */
#include "core/utf8.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace morvek::core {
namespace {

const std::string kR = "\xEF\xBF\xBD";  // U+FFFD

// A second, independent judgement of well-formedness: decode each sequence by
// arithmetic from its lead byte's pattern, then refuse the code points that
// UTF-8 may not carry (overlong forms, surrogates, values past U+10FFFF).
bool reference_valid(std::string_view text) {
  size_t i = 0;
  while (i < text.size()) {
    const auto lead = static_cast<uint8_t>(text[i]);
    size_t length;
    uint32_t cp;
    // The lead byte fixes the length: 0xxxxxxx is one byte, 110xxxxx two, 1110xxxx three and
    // 11110xxx four, and its low bits start the code point. A continuation byte 10xxxxxx or any of
    // 0xF8 to 0xFF cannot lead, so it fails here.
    if (lead < 0x80) {
      length = 1;
      cp = lead;
    } else if ((lead & 0xE0) == 0xC0) {
      length = 2;
      cp = lead & 0x1Fu;
    } else if ((lead & 0xF0) == 0xE0) {
      length = 3;
      cp = lead & 0x0Fu;
    } else if ((lead & 0xF8) == 0xF0) {
      length = 4;
      cp = lead & 0x07u;
    } else {
      return false;
    }
    // A sequence cut off by the end of the text is refused before any byte past the end is read.
    if (i + length > text.size()) return false;
    for (size_t k = 1; k < length; ++k) {
      const auto byte = static_cast<uint8_t>(text[i + k]);
      if ((byte & 0xC0) != 0x80) return false;
      // Each continuation byte adds six bits. For C3 A9, (0x03 << 6) | 0x29 gives 0xE9.
      cp = (cp << 6) | (byte & 0x3Fu);
    }
    // kSmallest[length] is the lowest code point that needs that many bytes. Index 0 is unused and
    // index 1 never rejects. C0 AF decodes to 0x2F, below 0x80, so it is overlong. F4 90 80 80
    // decodes to 0x110000, past the limit. ED A0 80 decodes to 0xD800, a surrogate.
    constexpr std::array<uint32_t, 5> kSmallest = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < kSmallest[length] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += length;
  }
  return true;
}

// Each int is cast to char, so values of 0x80 and above go in as raw bytes.
std::string bytes(std::initializer_list<int> values) {
  std::string out;
  for (int v : values) out.push_back(static_cast<char>(v));
  return out;
}

void expect_agrees_with_reference(const std::string& text) {
  const bool valid = reference_valid(text);
  // PrintToString renders the input bytes as escapes, so a failing case shows which bytes it had.
  ASSERT_EQ(is_valid_utf8(text), valid) << ::testing::PrintToString(text);
  const std::string lossy = decode_utf8_lossy(text);
  // Whatever the input, the lossy output must itself be valid, and for valid input it must equal
  // the input.
  ASSERT_TRUE(is_valid_utf8(lossy)) << ::testing::PrintToString(text);
  if (valid) {
    ASSERT_EQ(lossy, text);
  }
}

TEST(Utf8, AgreesWithArithmeticDecodingOnEveryTwoAndThreeByteSequence) {
  // All 65536 two-byte strings, which includes ASCII pairs, stray continuations and each two-byte
  // lead with every possible second byte.
  std::string text(2, '\0');
  for (int a = 0; a < 256; ++a) {
    for (int b = 0; b < 256; ++b) {
      text[0] = static_cast<char>(a);
      text[1] = static_cast<char>(b);
      expect_agrees_with_reference(text);
    }
  }
  text.resize(3);
  // Only leads E0 to EF start three-byte sequences. With every second and third byte that makes 16
  // × 65536 inputs, including the overlong E0 range and the surrogate ED range.
  for (int a = 0xE0; a <= 0xEF; ++a) {
    for (int b = 0; b < 256; ++b) {
      for (int c = 0; c < 256; ++c) {
        text[0] = static_cast<char>(a);
        text[1] = static_cast<char>(b);
        text[2] = static_cast<char>(c);
        expect_agrees_with_reference(text);
      }
    }
  }
}

TEST(Utf8, AgreesWithArithmeticDecodingOnFourByteSequences) {
  // Every lead from F0 to F7 and every second byte; later bytes from the edges
  // of the ranges that matter.
  constexpr std::array<int, 12> kTail = {0x00, 0x41, 0x7F, 0x80, 0x8F, 0x90,
                                         0x9F, 0xA0, 0xBF, 0xC0, 0xF4, 0xFF};
  std::string text(4, '\0');
  // Leads F5 to F7 match the four-byte pattern but always decode past U+10FFFF, and F0 and F4
  // allow only part of the second-byte range. So every second byte is tried for each lead, giving
  // 8 × 256 × 12 × 12 inputs.
  for (int a = 0xF0; a <= 0xF7; ++a) {
    for (int b = 0; b < 256; ++b) {
      for (int c : kTail) {
        for (int d : kTail) {
          text[0] = static_cast<char>(a);
          text[1] = static_cast<char>(b);
          text[2] = static_cast<char>(c);
          text[3] = static_cast<char>(d);
          expect_agrees_with_reference(text);
        }
      }
    }
  }
}

TEST(Utf8, EveryScalarValueRoundTrips) {
  std::string all;
  size_t scalars = 0;
  // Surrogates are skipped because append_utf8 writes them as U+FFFD. 0x110000 values less 2048
  // surrogates leaves 1,112,064 scalars, each counted as one character.
  for (char32_t cp = 0; cp <= 0x10FFFF; ++cp) {
    if (cp >= 0xD800 && cp <= 0xDFFF) continue;
    append_utf8(all, cp);
    ++scalars;
  }
  EXPECT_EQ(scalars, 1'112'064u);
  EXPECT_TRUE(is_valid_utf8(all));
  EXPECT_TRUE(reference_valid(all));
  EXPECT_EQ(count_utf8_chars(all), scalars);
  EXPECT_EQ(decode_utf8_lossy(all), all);
}

TEST(Utf8, AppendsTheShortestFormOrAReplacement) {
  struct Case {
    char32_t cp;
    std::string expected;
  };
  // Each boundary between encoding lengths is tested from both sides, for example 0x7F in one byte
  // and 0x80 in two. Surrogates and anything past 0x10FFFF, even 0xFFFFFFFF, become a single
  // replacement.
  const Case cases[] = {
      {0x00, std::string(1, '\0')},
      {0x7F, "\x7F"},
      {0x80, "\xC2\x80"},
      {0x7FF, "\xDF\xBF"},
      {0x800, "\xE0\xA0\x80"},
      {0xD7FF, "\xED\x9F\xBF"},
      {0xD800, kR},
      {0xDFFF, kR},
      {0xE000, "\xEE\x80\x80"},
      {0xFFFF, "\xEF\xBF\xBF"},
      {0x10000, "\xF0\x90\x80\x80"},
      {0x10FFFF, "\xF4\x8F\xBF\xBF"},
      {0x110000, kR},
      {0xFFFFFFFF, kR},
  };
  for (const Case& c : cases) {
    // Starting from "x" checks that append_utf8 adds to the string instead of replacing it.
    std::string out = "x";
    append_utf8(out, c.cp);
    EXPECT_EQ(out, "x" + c.expected) << std::hex << static_cast<uint32_t>(c.cp);
  }
}

TEST(Utf8, LossyDecodingReplacesEachMaximalSubpart) {
  struct Case {
    std::string input;
    std::string expected;
  };
  // A byte that cannot start or continue a valid sequence where it stands is replaced on its own,
  // so overlong, surrogate and out-of-range starts give one U+FFFD per byte. A valid prefix cut
  // short gives one U+FFFD for the whole prefix, and the byte that stopped it is read afresh. For
  // example, E2 82 followed by E2 82 AC gives one U+FFFD and then the complete character.
  const Case cases[] = {
      {"", ""},
      {"plain ascii", "plain ascii"},
      {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80"},
      // The Unicode Standard's own example: a truncated four-byte sequence, a
      // truncated three-byte sequence, a lone lead, two stray continuations.
      {bytes({0x61, 0xF1, 0x80, 0x80, 0xE1, 0x80, 0xC2, 0x62, 0x80, 0x63, 0x80, 0xBF, 0x64}),
       "a" + kR + kR + kR + "b" + kR + "c" + kR + kR + "d"},
      // Overlong forms: the lead cannot start them, so every byte stands alone.
      {bytes({0xC0, 0xAF}), kR + kR},
      {bytes({0xC1, 0xBF}), kR + kR},
      {bytes({0xE0, 0x80, 0xAF}), kR + kR + kR},
      {bytes({0xF0, 0x80, 0x80, 0xAF}), kR + kR + kR + kR},
      // Surrogates and values past U+10FFFF likewise.
      {bytes({0xED, 0xA0, 0x80}), kR + kR + kR},
      {bytes({0xF4, 0x90, 0x80, 0x80}), kR + kR + kR + kR},
      {bytes({0xF5, 0x80, 0x80, 0x80}), kR + kR + kR + kR},
      {bytes({0xFE, 0xFF}), kR + kR},
      {bytes({0x80}), kR},
      // A correct beginning cut short is one replacement, at the end or not.
      {bytes({0xF0, 0x9F, 0x98}), kR},
      {bytes({0xF0, 0x9F, 0x98, 0x41}), kR + "A"},
      {bytes({0xE2, 0x82, 0xE2, 0x82, 0xAC}), kR + "\xE2\x82\xAC"},
      {bytes({0xDF}), kR},
      {bytes({0x41, 0xC3, 0x42}), "A" + kR + "B"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(decode_utf8_lossy(c.input), c.expected) << ::testing::PrintToString(c.input);
    // A string is valid exactly when lossy decoding leaves it unchanged, so each row checks
    // is_valid_utf8 as well.
    EXPECT_EQ(is_valid_utf8(c.input), c.input == c.expected) << ::testing::PrintToString(c.input);
  }
}

TEST(Utf8, DecodesOneCharacterAtATime) {
  struct Case {
    std::string text;
    size_t offset;
    char32_t code_point;
    size_t length;
    bool valid;
  };
  // For ill-formed input, length is the size of the maximal subpart, so stepping by it skips
  // exactly what the lossy decoder replaces. That is 1 for a byte that cannot start or continue, 2
  // for E2 82 and 3 for F0 9F 98, whether the text ends there or another byte follows.
  const Case cases[] = {
      {"A", 0, U'A', 1, true},
      {std::string(1, '\0'), 0, 0, 1, true},
      {"x\x7F", 1, 0x7F, 1, true},
      {"\xC2\x80", 0, 0x80, 2, true},
      {"caf\xC3\xA9!", 3, 0xE9, 2, true},
      {"\xDF\xBF", 0, 0x7FF, 2, true},
      {"\xE0\xA0\x80", 0, 0x800, 3, true},
      {"\xE2\x80\xA8", 0, 0x2028, 3, true},
      {"\xED\x9F\xBF", 0, 0xD7FF, 3, true},
      {"\xEF\xBF\xBD", 0, 0xFFFD, 3, true},
      {"\xF0\x90\x80\x80", 0, 0x10000, 4, true},
      {"\xF0\x9F\x98\x80z", 0, 0x1F600, 4, true},
      {"\xF4\x8F\xBF\xBF", 0, 0x10FFFF, 4, true},
      // Ill-formed: U+FFFD over the maximal ill-formed subpart.
      {"\x80", 0, 0xFFFD, 1, false},
      {"\xC0\xAF", 0, 0xFFFD, 1, false},
      {"\xE0\x80\xAF", 0, 0xFFFD, 1, false},
      {"\xED\xA0\x80", 0, 0xFFFD, 1, false},
      {"\xF4\x90\x80\x80", 0, 0xFFFD, 1, false},
      {"\xF5\x80", 0, 0xFFFD, 1, false},
      {"\xC3", 0, 0xFFFD, 1, false},
      {"\xC3"
       "B",
       0, 0xFFFD, 1, false},
      {"\xE2\x82", 0, 0xFFFD, 2, false},
      {"\xE2\x82"
       "A",
       0, 0xFFFD, 2, false},
      {"a\xF0\x9F\x98", 1, 0xFFFD, 3, false},
      {"\xF0\x9F\x98"
       "A",
       0, 0xFFFD, 3, false},
  };
  for (const Case& c : cases) {
    const DecodedChar d = decode_utf8_char(c.text, c.offset);
    EXPECT_EQ(static_cast<uint32_t>(d.code_point), static_cast<uint32_t>(c.code_point))
        << ::testing::PrintToString(c.text);
    EXPECT_EQ(d.length, c.length) << ::testing::PrintToString(c.text);
    EXPECT_EQ(d.valid, c.valid) << ::testing::PrintToString(c.text);
  }
}

// Stepping through a text character by character rebuilds what the lossy
// decoder makes of it.
TEST(Utf8, CharacterStepsAgreeWithLossyDecoding) {
  const std::string texts[] = {
      "plain ascii",
      "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80",
      bytes({0x61, 0xF1, 0x80, 0x80, 0xE1, 0x80, 0xC2, 0x62, 0x80, 0x63, 0x80, 0xBF, 0x64}),
      bytes({0xE2, 0x82, 0xE2, 0x82, 0xAC, 0xF4, 0x90, 0x80, 0x80, 0xF0, 0x9F, 0x98}),
  };
  for (const std::string& text : texts) {
    std::string rebuilt;
    for (size_t i = 0; i < text.size();) {
      const DecodedChar d = decode_utf8_char(text, i);
      // Each step appends the decoded code point, so an ill-formed subpart becomes the three bytes
      // of U+FFFD, as in the lossy decoder's output.
      append_utf8(rebuilt, d.code_point);
      i += d.length;
    }
    EXPECT_EQ(rebuilt, decode_utf8_lossy(text)) << ::testing::PrintToString(text);
  }
}

// The ASCII fast path reads whole words: a fault or a character that straddles
// a word edge must be seen wherever it falls.
TEST(Utf8, FindsSequencesAtEveryOffsetAroundWordEdges) {
  const std::string grinning = "\xF0\x9F\x98\x80";
  const std::string truncated = "\xF0\x9F\x98";
  // Every split of up to 40 ASCII bytes around the tested bytes puts them at each offset from 0 to
  // 40. The valid text counts length ASCII characters plus one four-byte character. The stray 0xFF
  // and the truncated sequence each collapse to one replacement.
  for (size_t length = 0; length <= 40; ++length) {
    for (size_t at = 0; at <= length; ++at) {
      const std::string before(at, 'a');
      const std::string after(length - at, 'b');
      const std::string good = before + grinning + after;
      EXPECT_TRUE(is_valid_utf8(good)) << length << " " << at;
      EXPECT_EQ(count_utf8_chars(good), length + 1) << length << " " << at;

      const std::string stray = before + "\xFF" + after;
      EXPECT_FALSE(is_valid_utf8(stray)) << length << " " << at;
      EXPECT_EQ(decode_utf8_lossy(stray), before + kR + after) << length << " " << at;

      const std::string cut = before + truncated + after;
      EXPECT_FALSE(is_valid_utf8(cut)) << length << " " << at;
      EXPECT_EQ(decode_utf8_lossy(cut), before + kR + after) << length << " " << at;
    }
  }
}

TEST(Utf8, FindsOneBadByteDeepInALargePayload) {
  // The repeated text mixes ASCII with two-byte and three-byte characters and grows to at least
  // 4,000,000 bytes.
  std::string payload;
  while (payload.size() < 4'000'000) payload += "Sheet1!A1 = 42; caf\xC3\xA9 \xE2\x82\xAC; ";
  EXPECT_TRUE(is_valid_utf8(payload));
  // Each copy changes one byte to 0x80 and must be rejected. The positions are the last byte, one
  // just past the middle and the first byte.
  for (size_t at : {payload.size() - 1, payload.size() / 2 + 3, size_t{0}}) {
    std::string broken = payload;
    broken[at] = '\x80';
    EXPECT_FALSE(is_valid_utf8(broken)) << at;
  }
}

TEST(Utf8, CountsCharactersNotBytes) {
  struct Case {
    std::string text;
    size_t chars;
  };
  // The mixed row has 11 one-byte, 2 two-byte, 1 three-byte and 1 four-byte sequence, which counts
  // as 15 characters.
  const Case cases[] = {
      {"", 0},
      {"a", 1},
      {"\xC3\xA9", 1},
      {"\xE2\x82\xAC", 1},
      {"\xF0\x9F\x98\x80", 1},
      {"h\xC3\xA9llo w\xC3\xB6rld \xE2\x82\xAC\xF0\x9F\x98\x80!", 15},
      {std::string(1000, 'x'), 1000},
  };
  for (const Case& c : cases) EXPECT_EQ(count_utf8_chars(c.text), c.chars) << c.text;
}

TEST(Utf8, TruncatesOnCharacterBoundaries) {
  struct Case {
    std::string text;
    size_t max_chars;
    std::string expected;
  };
  // max_chars counts characters, so a multi-byte character is kept whole or dropped whole: taking
  // 2 from h and é keeps both bytes of é. A limit of 0 gives an empty string, and a limit above
  // the count returns the text unchanged.
  const Case cases[] = {
      {"", 5, ""},
      {"abc", 0, ""},
      {"abc", 2, "ab"},
      {"abc", 3, "abc"},
      {"abc", 200, "abc"},
      {"h\xC3\xA9llo", 2, "h\xC3\xA9"},
      {"h\xC3\xA9llo", 1, "h"},
      {"a\xC3\xA9", 2, "a\xC3\xA9"},
      {"\xF0\x9F\x98\x80\xF0\x9F\x98\x81", 1, "\xF0\x9F\x98\x80"},
      {"\xE2\x82\xACuro", 10, "\xE2\x82\xACuro"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(truncate_utf8_chars(c.text, c.max_chars), c.expected) << c.text << " " << c.max_chars;
  }
}

TEST(Utf8, TrimsUnicodeWhiteSpaceAtTheEnds) {
  struct Case {
    std::string_view text;
    std::string_view both;
    std::string_view end;
  };
  const Case cases[] = {
      {"", "", ""},
      {" \t\r\n", "", ""},
      {"  a b  ", "a b", "  a b"},
      {"\xC2\xA0x\xE3\x80\x80", "x", "\xC2\xA0x"},                // no-break and ideographic space
      {"\xE2\x80\xA9x\xC2\x85", "x", "\xE2\x80\xA9x"},            // paragraph separator, next line
      {"\xE2\x80\x8Bx\xE2\x80\x8B", "\xE2\x80\x8Bx\xE2\x80\x8B",  // zero-width space is not
       "\xE2\x80\x8Bx\xE2\x80\x8B"},                              // white space
      {"\xC3\xA9 ", "\xC3\xA9", "\xC3\xA9"},  // a multi-byte character before the space stays
  };
  // trim_white_space_end strips only the trailing side. Both trims remove multi-byte white space
  // such as no-break space but keep the zero-width space.
  for (const Case& c : cases) {
    EXPECT_EQ(trim_white_space(c.text), c.both) << c.text;
    EXPECT_EQ(trim_white_space_end(c.text), c.end) << c.text;
  }
}

TEST(Utf8, TrimsUnicodeWhiteSpaceAtBothEnds) {
  struct Case {
    std::string_view text;
    std::string_view trimmed;
  };
  // Trimming from the end has to step back over whole characters. Where a continuation byte or
  // another ill-formed byte sits just before the final space, only the space goes and the bytes
  // before it stay.
  const Case cases[] = {
      {"  a b  ", "a b"},
      {"\t\r\n\v\fx\r\n", "x"},
      {"\u00a0\u2003\u3000Debug\u205f\u2028", "Debug"},
      {"\u200bx", "\u200bx"},  // zero-width space is not White_Space
      {"   ", ""},
      {"", ""},
      // Ill-formed bytes are not white space and stay, even with a
      // continuation byte right before the end.
      {" \xff ", "\xff"},
      {"x\x80 ", "x\x80"},
      {"\xe2\x80 ", "\xe2\x80"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(trim_white_space(c.text), c.trimmed) << c.text;
  }
}

}  // namespace
}  // namespace morvek::core
