/*
 * Converts VBA project text to UTF-8. decode_module_text checks for a byte-order mark and
 * otherwise passes the bytes to decode_code_page. decode_code_page opens an ICU converter for the
 * code page and feeds its UTF-16 output, in chunks of up to 4096 units, through one Utf8Appender.
 * The appender carries a high surrogate across chunk boundaries, so a pair split between two ICU
 * calls still joins; finish must follow the last chunk to flush a dangling one. Bytes that do not
 * decode become U+FFFD through a converter callback.
 */
#include "excel-parser/code_page.h"

#include <fmt/format.h>
#include <unicode/ucnv.h>
#include <unicode/ucnv_cb.h>

#include <array>
#include <memory>
#include <optional>
#include <vector>

#include "core/utf8.h"

namespace morvek::excel {
namespace {

using core::make_error;
using core::Result;

constexpr char32_t kReplacement = 0xFFFD;

bool is_high_surrogate(char32_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool is_low_surrogate(char32_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

// Appends UTF-16 code units as UTF-8, chunk after chunk: a high surrogate at
// the end of one chunk waits for the low surrogate that may start the next.
class Utf8Appender {
 public:
  explicit Utf8Appender(std::string& out) : out_(out) {}

  // A pending high surrogate is settled first. A following low one joins it: D83D then DE00 gives
  // 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. Anything else emits U+FFFD for the high one, and the
  // unit is then handled on its own, so it may start a new pair.
  void add(std::u16string_view units) {
    for (const char16_t unit : units) {
      const char32_t c = unit;
      if (pending_high_ != 0) {
        const char32_t high = pending_high_;
        pending_high_ = 0;
        if (is_low_surrogate(c)) {
          core::append_utf8(out_, 0x10000 + ((high - 0xD800) << 10) + (c - 0xDC00));
          continue;
        }
        core::append_utf8(out_, kReplacement);
      }
      if (is_high_surrogate(c)) {
        pending_high_ = c;
      } else {
        core::append_utf8(out_, c);  // a lone low surrogate becomes U+FFFD
      }
    }
  }

  // Without this call, a high surrogate at the very end of the input would be dropped silently
  // instead of becoming U+FFFD.
  void finish() {
    if (pending_high_ != 0) core::append_utf8(out_, kReplacement);
    pending_high_ = 0;
  }

 private:
  std::string& out_;
  // 0 can mark "none" because every high surrogate is at least 0xD800.
  char32_t pending_high_ = 0;  // 0: none waiting
};

// Lets Converter close the ICU converter on every return path of decode_code_page, including the
// early error returns.
struct ConverterCloser {
  void operator()(UConverter* c) const { ucnv_close(c); }
};
using Converter = std::unique_ptr<UConverter, ConverterCloser>;

// Code pages whose ICU names do not follow the "windows-N" pattern.
std::optional<std::string_view> special_converter_name(uint32_t code_page) {
  switch (code_page) {
    // The system's default code page: the programs that write VBA projects
    // default to Windows-1252.
    case 0:
      return "windows-1252";
    case 1200:
      return "UTF-16LE";
    case 1201:
      return "UTF-16BE";
    case 10000:
      return "macintosh";
    case 20127:
      return "US-ASCII";
    case 20866:
      return "KOI8-R";
    case 21866:
      return "KOI8-U";
    case 28591:
      return "ISO-8859-1";
    case 28592:
      return "ISO-8859-2";
    case 28593:
      return "ISO-8859-3";
    case 28594:
      return "ISO-8859-4";
    case 28595:
      return "ISO-8859-5";
    case 28596:
      return "ISO-8859-6";
    case 28597:
      return "ISO-8859-7";
    case 28598:
      return "ISO-8859-8";
    case 28599:
      return "ISO-8859-9";
    case 28603:
      return "ISO-8859-13";
    case 28605:
      return "ISO-8859-15";
    case 50220:
      return "ISO-2022-JP";
    case 51932:
      return "EUC-JP";
    case 51949:
      return "EUC-KR";
    case 54936:
      return "GB18030";
    case 65001:
      return "UTF-8";
    default:
      return std::nullopt;
  }
}

// Tries the names in order: the special name if there is one, then windows-N, then ibm-N. The
// first one ICU opens without error wins, and nullptr means none did. For example, 1252 is not
// special, so the list is windows-1252, ibm-1252.
Converter open_converter(uint32_t code_page) {
  std::vector<std::string> names;
  if (auto special = special_converter_name(code_page)) names.emplace_back(*special);
  // ICU knows the Windows code pages as windows-N (windows-1252 maps 0x80 to
  // the euro sign, unlike ISO-8859-1) and the OEM ones as ibm-N.
  names.push_back(fmt::format("windows-{}", code_page));
  names.push_back(fmt::format("ibm-{}", code_page));
  for (const auto& name : names) {
    UErrorCode status = U_ZERO_ERROR;
    // An unknown name leaves status failing, so the loop moves on to the next candidate.
    Converter converter(ucnv_open(name.c_str(), &status));
    if (converter && U_SUCCESS(status)) return converter;
  }
  return nullptr;
}

// ICU substitutes U+001A for some code pages; the system wants U+FFFD for
// every byte sequence that does not decode.
void substitute_replacement(const void* /*context*/, UConverterToUnicodeArgs* args,
                            const char* /*bytes*/, int32_t /*length*/,
                            UConverterCallbackReason reason, UErrorCode* status) {
  // Other callback reasons pass through untouched. For these three decoding failures the error is
  // cleared so conversion goes on, and a single U+FFFD is written for the offending bytes.
  if (reason != UCNV_UNASSIGNED && reason != UCNV_ILLEGAL && reason != UCNV_IRREGULAR) return;
  static const UChar kReplacementUnit = 0xFFFD;
  *status = U_ZERO_ERROR;
  ucnv_cbToUWriteUChars(args, &kReplacementUnit, 1, 0, status);
}

// Pairs bytes into code units in the given byte order: 0x41 0x00 gives 0x0041 little-endian and
// 0x4100 big-endian.
std::u16string utf16_units(std::string_view bytes, bool little_endian) {
  std::u16string units;
  units.reserve(bytes.size() / 2 + 1);
  for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
    const auto a = static_cast<uint8_t>(bytes[i]);
    const auto b = static_cast<uint8_t>(bytes[i + 1]);
    units.push_back(static_cast<char16_t>(little_endian ? a | b << 8 : b | a << 8));
  }
  if (bytes.size() % 2 != 0) units.push_back(static_cast<char16_t>(kReplacement));
  return units;
}

}  // namespace

std::string utf8_from_utf16(std::u16string_view units) {
  std::string out;
  out.reserve(units.size());
  Utf8Appender appender(out);
  appender.add(units);
  appender.finish();
  return out;
}

std::u16string utf16_from_utf8(std::string_view text) {
  std::u16string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    // The loop advances by the length decode_utf8_char reports. Code points above the BMP are
    // split into a surrogate pair, e.g. U+1F600 gives 0xF600 >> 10 = 0x3D, so D83D, and 0xF600 &
    // 0x3FF = 0x200, so DE00.
    const auto c = core::decode_utf8_char(text, i);
    i += c.length;
    if (c.code_point >= 0x10000) {
      out.push_back(static_cast<char16_t>(0xD800 + ((c.code_point - 0x10000) >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + ((c.code_point - 0x10000) & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(c.code_point));
    }
  }
  return out;
}

std::u16string utf16le_units(std::string_view bytes) { return utf16_units(bytes, true); }

Result<std::string> decode_code_page(std::string_view bytes, uint32_t code_page) {
  Converter converter = open_converter(code_page);
  if (!converter) return make_error(fmt::format("unsupported code page {}", code_page));
  UErrorCode status = U_ZERO_ERROR;
  // The callback is installed before any conversion; if installing it fails, that failure is
  // returned and nothing is decoded.
  ucnv_setToUCallBack(converter.get(), substitute_replacement, nullptr, nullptr, nullptr, &status);
  if (U_FAILURE(status)) {
    return make_error(
        fmt::format("cannot decode code page {}: {}", code_page, u_errorName(status)));
  }

  std::string out;
  out.reserve(bytes.size());
  Utf8Appender appender(out);
  std::array<UChar, 4096> buffer{};
  const char* source = bytes.data();
  const char* const source_end = bytes.data() + bytes.size();
  // The whole input is given at once with flush set. U_BUFFER_OVERFLOW_ERROR means the buffer
  // filled while source still has bytes, so the chunk is appended and the call repeats, resuming
  // where source stopped.
  do {
    status = U_ZERO_ERROR;
    UChar* target = buffer.data();
    ucnv_toUnicode(converter.get(), &target, buffer.data() + buffer.size(), &source, source_end,
                   nullptr, true, &status);
    appender.add(std::u16string_view(buffer.data(), static_cast<size_t>(target - buffer.data())));
  } while (status == U_BUFFER_OVERFLOW_ERROR);
  // Any other failure discards the partial output and reports ICU's error name.
  if (U_FAILURE(status)) {
    return make_error(
        fmt::format("cannot decode code page {}: {}", code_page, u_errorName(status)));
  }
  appender.finish();
  return out;
}

// The marks are checked before the code page, so a mark overrides it. UTF-8 text is decoded
// lossily without ICU, and UTF-16 takes its byte order from the mark: FF FE for little-endian, FE
// FF for big-endian.
Result<std::string> decode_module_text(std::string_view bytes, uint32_t code_page) {
  if (bytes.starts_with("\xEF\xBB\xBF")) return core::decode_utf8_lossy(bytes.substr(3));
  if (bytes.starts_with("\xFF\xFE")) return utf8_from_utf16(utf16_units(bytes.substr(2), true));
  if (bytes.starts_with("\xFE\xFF")) return utf8_from_utf16(utf16_units(bytes.substr(2), false));
  return decode_code_page(bytes, code_page);
}

}  // namespace morvek::excel
