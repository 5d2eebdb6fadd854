#pragma once

// UTF-8 as the system accepts it: strict (no overlong forms, no surrogates,
// nothing above U+10FFFF). Workbook parts and stored payloads run to many
// megabytes, so validation skips ASCII eight bytes at a time.

#include <cstddef>
#include <string>
#include <string_view>

namespace morvek::core {

// True when the bytes are well-formed UTF-8.
bool is_valid_utf8(std::string_view bytes);

// One character read from a text: its code point and how many bytes it took.
// An ill-formed sequence reads as U+FFFD with the length of its maximal
// ill-formed subpart, so stepping on by `length` replaces each such subpart by
// exactly one U+FFFD, as decode_utf8_lossy does.
struct DecodedChar {
  char32_t code_point;
  size_t length;  // at least 1
  bool valid;
};

// The character that starts at `offset`, which must be inside the text.
DecodedChar decode_utf8_char(std::string_view text, size_t offset);

// The text with every maximal ill-formed subpart replaced by one U+FFFD: a
// truncated but otherwise correct sequence becomes one replacement character,
// and a byte that can start no sequence (or cannot continue the current one)
// becomes one of its own. Well-formed input comes back unchanged.
std::string decode_utf8_lossy(std::string_view bytes);

// The number of characters (Unicode scalar values) in well-formed text. For
// ill-formed bytes it counts the bytes that are not continuation bytes.
size_t count_utf8_chars(std::string_view text);

// Appends the UTF-8 form of a scalar value; a surrogate or a value above
// U+10FFFF, which has no UTF-8 form, appends U+FFFD instead.
void append_utf8(std::string& out, char32_t code_point);

// True for the characters Unicode gives the White_Space property (tab, line
// feed, space, no-break space, the ideographic space and the rest).
bool is_white_space(char32_t code_point);

// The text without White_Space characters at its ends (or only at its end).
// Ill-formed bytes are never white space, so they are never trimmed. The
// result is a view into `text`.
std::string_view trim_white_space(std::string_view text);
std::string_view trim_white_space_end(std::string_view text);

// The first `max_chars` characters of well-formed text (all of it when it is
// shorter), never cutting a character in two.
std::string truncate_utf8_chars(std::string_view text, size_t max_chars);

}  // namespace morvek::core
