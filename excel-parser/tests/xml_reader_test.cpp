/*
 * Checks XmlReader, a pull reader that turns bytes from a ByteSource into StartTag, EndTag, Text,
 * Ignorable and EndOfInput events. Its name, attributes, text and open_depth accessors answer only
 * for the current event. Most cases go through transcript, which renders every event of a document
 * on one line, and through expect_for_every_feed, which requires the same line whether the source
 * hands out the whole input, one byte per read or random chunks. RepeatSource produces inputs of
 * tens of megabytes for the size limits and memory bounds, and BreakingSource makes the source
 * itself fail. Other cases drive buffered and skip_buffered, the UTF-16 input forms and
 * unescape_xml_value directly.
 */
#include "excel-parser/xml_reader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "excel-parser/tests/utf16_text.h"

namespace morvek::excel {
namespace {

// These are the bytes the reader puts in place of each invalid UTF-8 sequence in names, values and
// text, as the expected transcripts show.
const std::string kR = "\xEF\xBF\xBD";  // U+FFFD

// How a test source hands out its bytes: the events must not depend on it.
enum class Feed { Whole, OneByte, Random1, Random2, Random3 };
// Every transcript case runs once per feed listed here, so a result that changed with where reads
// cut the input would fail for at least one of them.
constexpr Feed kAllFeeds[] = {Feed::Whole, Feed::OneByte, Feed::Random1, Feed::Random2,
                              Feed::Random3};

// Random feeds are labelled by their enum value, so Random1, Random2 and Random3 show as random 2,
// random 3 and random 4 in failure messages.
std::string feed_name(Feed feed) {
  switch (feed) {
    case Feed::Whole:
      return "whole";
    case Feed::OneByte:
      return "one byte";
    default:
      return "random " + std::to_string(static_cast<int>(feed));
  }
}

class TestSource : public ByteSource {
 public:
  // Seeding from the enum value makes each random feed cut the input at the same places on every
  // run, and differently from the other random feeds, so a failure can be repeated.
  TestSource(std::string data, Feed feed) : data_(std::move(data)), feed_(feed) {
    rng_.seed(static_cast<unsigned>(feed));
  }

  core::Result<size_t> read(std::span<char> out) override {
    // n is clamped to the bytes that remain, so once data_ is exhausted every read returns zero.
    size_t n = std::min(out.size(), data_.size() - pos_);
    if (feed_ == Feed::OneByte) {
      n = std::min<size_t>(n, 1);
    } else if (feed_ != Feed::Whole) {
      // Mostly short reads, now and then a long one.
      const size_t limit = rng_() % 8 == 0 ? 20000 : 40;
      // With a limit of 40 a read is 1 to 40 bytes, and with 20000 it is 1 to 20000 bytes. The
      // added 1 means a random feed returns zero only when nothing remains.
      n = std::min<size_t>(n, 1 + rng_() % limit);
    }
    std::memcpy(out.data(), data_.data() + pos_, n);
    pos_ += n;
    return n;
  }

 private:
  std::string data_;
  Feed feed_;
  size_t pos_ = 0;
  std::mt19937 rng_;
};

// prefix, then `count` copies of `filler`, then suffix: large inputs without
// holding them in memory.
class RepeatSource : public ByteSource {
 public:
  // total_ is fixed at construction. For example, prefix "<", filler "n" with count 3 and suffix
  // "/>" give 1 + 3 + 2 = 6 bytes.
  RepeatSource(std::string prefix, std::string filler, size_t count, std::string suffix)
      : prefix_(std::move(prefix)), filler_(std::move(filler)), suffix_(std::move(suffix)) {
    total_ = prefix_.size() + filler_.size() * count + suffix_.size();
  }

  core::Result<size_t> read(std::span<char> out) override {
    size_t n = 0;
    // Copies byte by byte until the buffer is full or total_ is reached, so a read can end in the
    // middle of a filler copy and reads at the end return zero.
    while (n < out.size() && pos_ < total_) {
      out[n++] = at(pos_++);
    }
    return n;
  }

 private:
  // Maps an absolute position onto the prefix, the repeated filler and the suffix. With prefix
  // "<", filler "n" three times and suffix "/>", positions 1 to 3 are n. Position 4 becomes 3
  // after subtracting the prefix, which equals body, so it reads suffix_[0], the slash.
  char at(size_t i) const {
    if (i < prefix_.size()) return prefix_[i];
    i -= prefix_.size();
    const size_t body = total_ - prefix_.size() - suffix_.size();
    if (i < body) return filler_[i % filler_.size()];
    return suffix_[i - body];
  }

  std::string prefix_, filler_, suffix_;
  size_t total_ = 0;
  size_t pos_ = 0;
};

// Every event of a document in one line: <name a="raw"> </name> T(text) I EOF.
// A failed attribute list or text shows its error in place; a syntax error
// ends the line.
std::string transcript(std::string_view xml, Feed feed) {
  TestSource source{std::string(xml), feed};
  XmlReader reader(source);
  // This vector is reused for every start tag, so the transcript would show stale attributes
  // unless attributes() replaced its contents each time, failures included.
  std::vector<XmlRawAttribute> attributes;
  std::string out;
  for (;;) {
    auto event = reader.next();
    // A failed next() ends the line with its error, so nothing after a syntax error is rendered.
    if (!event) return out.append("error: ").append(event.error());
    switch (*event) {
      case XmlEventKind::StartTag: {
        out.append("<").append(reader.name());
        // A failed attribute list only marks the tag with ! and its error. The loop then goes on
        // to the next event, just as the reader goes on after such faults.
        if (auto status = reader.attributes(attributes); !status) {
          out.append(" !").append(status.error());
        }
        for (const auto& a : attributes) {
          // raw_value is printed unescaped and always inside double quotes, so a single-quoted
          // value such as x"y appears as "x"y" in the transcript.
          out.append(" ").append(a.qualified_name).append("=\"").append(a.raw_value).append("\"");
        }
        out += ">|";
        break;
      }
      case XmlEventKind::EndTag:
        out.append("</").append(reader.name()).append(">|");
        break;
      case XmlEventKind::Text: {
        auto text = reader.text();
        if (text) {
          out.append("T(").append(*text).append(")|");
        } else {
          out.append("T!(").append(text.error()).append(")|");
        }
        break;
      }
      case XmlEventKind::Ignorable:
        out += "I|";
        break;
      case XmlEventKind::EndOfInput:
        out += "EOF";
        // The open depth is shown only when elements remain open at the end, as in EOF@2 for a
        // document cut off two levels deep.
        if (reader.open_depth() > 0) out.append("@").append(std::to_string(reader.open_depth()));
        return out;
    }
  }
}

struct XmlCase {
  const char* label;
  std::string xml;
  std::string expected;
};

// Runs each case under all five feeds and labels any failure with the case and the feed name.
void expect_for_every_feed(const std::vector<XmlCase>& cases) {
  for (const auto& c : cases) {
    for (Feed feed : kAllFeeds) {
      EXPECT_EQ(transcript(c.xml, feed), c.expected) << c.label << " (" << feed_name(feed) << ")";
    }
  }
}

// Single-quoted values come out double-quoted because the transcript prints raw values. Text
// references resolve, including ones beyond the basic plane, but CDATA keeps &amp; literally, and
// each CDATA section, even an empty one, is its own text event. The declaration, each comment,
// each instruction, and a whole DOCTYPE with ] and > inside its literals, comments and
// instructions each give one Ignorable event. A document that ends inside elements is not an
// error; its depth shows after EOF.
TEST(XmlReader, WellFormedDocumentsGiveTheirEvents) {
  expect_for_every_feed({
      {"self-closing root", "<a/>", "<a>|</a>|EOF"},
      {"declaration, prefixes",
       "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\r\n"
       "<x:root xmlns:x=\"urn:x\"><x:c r=\"A1\" x:t='s'/></x:root>",
       "I|<x:root xmlns:x=\"urn:x\">|<x:c r=\"A1\" x:t=\"s\">|</x:c>|</x:root>|EOF"},
      {"escapes in text",
       "<t>a &lt;b&gt; &amp; &apos;c&apos; &quot;d&quot; &#65;&#x42;&#x20AC;&#x1F600;</t>",
       "<t>|T(a <b> & 'c' \"d\" AB\xE2\x82\xAC\xF0\x9F\x98\x80)|</t>|EOF"},
      {"CDATA is raw and separate", "<t>x<![CDATA[<raw> &amp; ]]]>y<![CDATA[]]></t>",
       "<t>|T(x)|T(<raw> &amp; ])|T(y)|T()|</t>|EOF"},
      {"comments and instructions anywhere",
       "<!-- c --><a><!-- <b> -- --><?pi x?>t</a><!--after--><?after?>\n",
       "I|<a>|I|I|T(t)|</a>|I|I|EOF"},
      {"DOCTYPE with internal subset",
       "<!DOCTYPE a [\n<!ENTITY xxe \"]>boom\">\n<!-- ] > ' -->\n<?pi ]>?>\n"
       "<!ATTLIST a b CDATA 'x>'>\n]  >\n<a>x</a>",
       "I|<a>|T(x)|</a>|EOF"},
      {"DOCTYPE with system literal", "<!DOCTYPE a SYSTEM \"file:///x>y\"><a/>", "I|<a>|</a>|EOF"},
      {"attribute quoting and spacing", "<a b='x\"y' c=\"p'q\" d=\"1>2\"\n\te = \"sp\" f=''/>",
       "<a b=\"x\"y\" c=\"p'q\" d=\"1>2\" e=\"sp\" f=\"\">|</a>|EOF"},
      {"same local name, different prefixes", "<a xml:lang=\"en\" lang=\"fr\" r:id='1' id='2'/>",
       "<a xml:lang=\"en\" lang=\"fr\" r:id=\"1\" id=\"2\">|</a>|EOF"},
      {"whitespace text and stray markup characters", "<a>\n  <b>x > y ]]> z</b>\n</a >",
       "<a>|T(\n  )|<b>|T(x > y ]]> z)|</b>|T(\n)|</a>|EOF"},
      {"name characters", "<a-b.c_1:d2 _x=\"1\"></a-b.c_1:d2>",
       "<a-b.c_1:d2 _x=\"1\">|</a-b.c_1:d2>|EOF"},
      {"empty document", "", "EOF"},
      {"whitespace only", " \r\n\t ", "EOF"},
      {"byte-order mark", "\xEF\xBB\xBF<a/>", "<a>|</a>|EOF"},
      {"ends between tokens", "<a><b>text", "<a>|<b>|T(text)|EOF@2"},
      {"ends after a self-closing child", "<a><b/>", "<a>|<b>|</b>|EOF@1"},
      {"invalid UTF-8 everywhere", "<a\xFF b\xFE=\"v\xC3\">t\xE2\x82<![CDATA[\xC0]]></a\xFF>",
       "<a" + kR + " b" + kR + "=\"v" + kR + "\">|T(t" + kR + ")|T(" + kR + ")|</a" + kR + ">|EOF"},
      {"a reference never makes markup", "<a>&lt;b&gt;&#60;/a&#62;</a>", "<a>|T(<b></a>)|</a>|EOF"},
  });
}

// A tag that never ends is placed at its opening <, as in column 1 for <abc. A bad character is
// placed on itself, as in column 3 for the byte after <a. In <a></b> the mismatch is at column 4,
// where </b> begins. End tags are compared as raw bytes including the prefix, so </a> does not
// close <x:a>. Columns count from after a byte-order mark.
TEST(XmlReader, MalformedMarkupIsASyntaxErrorWithItsPlace) {
  expect_for_every_feed({
      {"space after <", "< a/>", "error: Invalid character after '<' at line 1, column 2"},
      {"digit after <", "<a><1/></a>",
       "<a>|error: Invalid character after '<' at line 1, column 5"},
      {"lone <", "<a><", "<a>|error: Unterminated tag at line 1, column 4"},
      {"end inside a name", "<abc", "error: Unterminated tag at line 1, column 1"},
      {"end inside a tag", "<a b=\"1\"", "error: Unterminated tag at line 1, column 1"},
      {"end inside a value", "<a b=\"x>", "error: Unterminated tag at line 1, column 1"},
      {"end inside an end tag", "<a></a", "<a>|error: Unterminated tag at line 1, column 4"},
      {"bad byte in a name", "<a\x01/>",
       "error: Invalid character in tag name at line 1, column 3"},
      {"'<' after a name", "<abc<d>", "error: Invalid character in tag name at line 1, column 5"},
      {"quote after a name", "<a\"b\"/>",
       "error: Invalid character in tag name at line 1, column 3"},
      {"mismatched end tag", "<a></b>",
       "<a>|error: Mismatched end tag: expected </a>, found </b> at line 1, column 4"},
      {"end tag must repeat the prefix", "<x:a></a>",
       "<x:a>|error: Mismatched end tag: expected </x:a>, found </a> at line 1, column 6"},
      {"mismatch of raw bytes", "<a\xFF></a\xFE>",
       "<a" + kR + ">|error: Mismatched end tag: expected </a" + kR + ">, found </a" + kR +
           "> at line 1, column 5"},
      {"end tag without name", "<a></ a>", "<a>|error: End tag without a name at line 1, column 4"},
      {"empty end tag", "<a></>", "<a>|error: End tag without a name at line 1, column 4"},
      {"end tag with more", "<a></a b>", "<a>|error: Malformed end tag at line 1, column 8"},
      {"end tag first", "</a>", "error: End tag without a start tag at line 1, column 1"},
      {"second root", "<a/><b/>",
       "<a>|</a>|error: Content after the root element at line 1, column 5"},
      {"text after root", "<a/>\n x",
       "<a>|</a>|error: Text after the root element at line 2, column 2"},
      {"text before root", " x<a/>", "error: Text before the root element at line 1, column 2"},
      {"byte-order mark later", "<a/>\xEF\xBB\xBF",
       "<a>|</a>|error: Text after the root element at line 1, column 5"},
      {"columns start after the byte-order mark", "\xEF\xBB\xBFx",
       "error: Text before the root element at line 1, column 1"},
      {"unterminated comment", "<a><!-- x -- >",
       "<a>|error: Unterminated comment at line 1, column 4"},
      {"comment opener is not its closer", "<a><!-->",
       "<a>|error: Unterminated comment at line 1, column 4"},
      {"unterminated CDATA", "<a>\n<![CDATA[x]]",
       "<a>|T(\n)|error: Unterminated CDATA section at line 2, column 1"},
      {"CDATA before root", "<![CDATA[x]]><a/>",
       "error: CDATA outside the root element at line 1, column 1"},
      {"unterminated instruction", "<?xml version=\"1.0\"",
       "error: Unterminated processing instruction at line 1, column 1"},
      {"unterminated DOCTYPE", "<!DOCTYPE a [ <!ENTITY e \"x\"> ",
       "error: Unterminated DOCTYPE at line 1, column 1"},
      {"DOCTYPE with unterminated literal", "<!DOCTYPE a [ <!ENTITY e \"x> ]><a/>",
       "error: Unterminated DOCTYPE at line 1, column 1"},
      {"junk after the subset", "<!DOCTYPE a [ ] x>",
       "error: Malformed DOCTYPE at line 1, column 17"},
      {"DOCTYPE inside the root", "<a><!DOCTYPE a></a>",
       "<a>|error: Misplaced DOCTYPE at line 1, column 4"},
      {"second DOCTYPE", "<!DOCTYPE a><!DOCTYPE a><a/>",
       "I|error: Misplaced DOCTYPE at line 1, column 13"},
      {"other declarations", "<a><!ELEMENT a ANY></a>",
       "<a>|error: Invalid markup after '<!' at line 1, column 4"},
      {"cut declaration", "<a><!-", "<a>|error: Unterminated markup at line 1, column 4"},
      {"lines and columns", "<a>\r\n  <b c=\"1\"\n></b>\n <",
       "<a>|T(\n  )|<b c=\"1\">|</b>|T(\n )|error: Unterminated tag at line 4, column 2"},
  });
}

TEST(XmlReader, MalformedAttributesFailOnlyTheAttributeList) {
  // The tag itself is read; the attribute list reports the fault, and the
  // reader goes on.
  std::string many = "<a";
  // Twenty distinct attributes, a0 to a19, all with empty values, are followed by the 14-byte
  // suffix " a3='' a7=''/>", which repeats two of them. a3 starts 13 bytes before the end, which
  // is column many.size() - 12, so the error names the first repeat, a3, and not a7.
  for (int k = 0; k < 20; ++k) many += " a" + std::to_string(k) + "=\"\"";
  many += " a3='' a7=''/>";
  // Each column points at the fault inside the list. For <a b/> it is column 4, the b that lacks
  // '='. For <a b="1"c="2"> it is column 9, the c with no space before it. A repeated name is
  // placed at its second occurrence.
  expect_for_every_feed({
      {"no '='", "<a b/>", "<a !Attribute without '=' at line 1, column 4>|</a>|EOF"},
      {"name without value", "<a b c=\"1\"></a>",
       "<a !Attribute without '=' at line 1, column 4>|</a>|EOF"},
      {"no quotes", "<a b=1></a>",
       "<a !Attribute value without quotes at line 1, column 6>|</a>|EOF"},
      {"'<' in value", "<a b=\"x<y\"></a>",
       "<a !'<' in attribute value at line 1, column 8>|</a>|EOF"},
      {"no space between", "<a b=\"1\"c=\"2\"></a>",
       "<a !Missing space before attribute at line 1, column 9>|</a>|EOF"},
      {"no name", "<a =\"x\"></a>", "<a !Invalid attribute name at line 1, column 4>|</a>|EOF"},
      {"stray slash", "<a / ></a>", "<a !Invalid attribute name at line 1, column 4>|</a>|EOF"},
      {"place on a later line", "<a\n  b=\"1\"\n  c></a>",
       "<a !Attribute without '=' at line 3, column 3>|</a>|EOF"},
      {"repeated name", "<a b=\"1\" b='2'/>",
       "<a !Repeated attribute b at line 1, column 10>|</a>|EOF"},
      {"repeated qualified name", "<a x:b=\"1\" c=\"2\" x:b=\"3\"/>",
       "<a !Repeated attribute x:b at line 1, column 18>|</a>|EOF"},
      {"first repeat among many", many,
       "<a !Repeated attribute a3 at line 1, column " + std::to_string(many.size() - 12) +
           ">|</a>|EOF"},
  });
}

// A value holding an undeclared entity still gives a valid attribute list with the raw text &xxe;.
// The entity fails only when the value is unescaped, and that error carries no place.
TEST(XmlReader, AttributeErrorsAndEscapeErrorsStayApart) {
  TestSource source{"<a b=\"&xxe;\" c=\"&amp;\"/>", Feed::Whole};
  XmlReader reader(source);
  ASSERT_EQ(*reader.next(), XmlEventKind::StartTag);
  std::vector<XmlRawAttribute> attributes;
  ASSERT_TRUE(reader.attributes(attributes));
  ASSERT_EQ(attributes.size(), 2u);
  EXPECT_EQ(attributes[0].raw_value, "&xxe;");
  auto bad = unescape_xml_value(attributes[0].raw_value);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), "Unknown entity &xxe;");
  EXPECT_EQ(*unescape_xml_value(attributes[1].raw_value), "&");
}

TEST(XmlReader, EntitiesDeclaredInADoctypeAreNeverExpanded) {
  const std::string xml =
      "<!DOCTYPE a [<!ENTITY xxe SYSTEM \"file:///etc/passwd\"><!ENTITY in \"boom\">]>\n"
      "<a b=\"&in;\">&xxe;</a>";
  for (Feed feed : kAllFeeds) {
    EXPECT_EQ(transcript(xml, feed),
              "I|<a b=\"&in;\">|T!(Unknown entity &xxe; at line 2, column 13)|</a>|EOF")
        << feed_name(feed);
  }
  EXPECT_EQ(unescape_xml_value("&in;").error(), "Unknown entity &in;");
}

TEST(XmlReader, UnescapeResolvesOnlyPredefinedEntitiesAndCharacterReferences) {
  struct Row {
    std::string raw;
    bool ok;
    std::string expected;  // the value, or the error text
  };
  // Character references accept decimal and lowercase x hex with leading zeros, so &#x00000041;
  // and &#0065; are both A, while an uppercase X is malformed. A reference to a carriage return
  // stays a carriage return, but a raw CR LF or a lone CR becomes one line feed, so \n\r turns
  // into two line feeds. Errors quote the input up to where reading stopped, such as &#X or &#12a,
  // or quote the whole reference when its value is out of range.
  const Row rows[] = {
      {"", true, ""},
      {"plain > text", true, "plain > text"},
      {"&lt;&gt;&amp;&apos;&quot;", true, "<>&'\""},
      {"&#65;&#x41;&#x00000041;&#0065;&#xa;", true, "AAAA\n"},
      {"&#x20AC;&#8364;&#x1F600;&#x10FFFF;", true,
       "\xE2\x82\xAC\xE2\x82\xAC\xF0\x9F\x98\x80\xF4\x8F\xBF\xBF"},
      {"&amp;lt;", true, "&lt;"},
      {"\xFF&amp;", true, kR + "&"},
      {"&#9;&#10;&#13;&#xD;&#xA;", true, "\t\n\r\r\n"},
      {"a\r\nb\rc\n\rd&amp;\r\n", true, "a\nb\nc\n\nd&\n"},
      {"&#0;", false, "Invalid character reference &#0;"},
      {"&#1;", false, "Invalid character reference &#1;"},
      {"&#x8;", false, "Invalid character reference &#x8;"},
      {"&#xB;", false, "Invalid character reference &#xB;"},
      {"&#12;", false, "Invalid character reference &#12;"},
      {"&#x1F;", false, "Invalid character reference &#x1F;"},
      {"&#x000;", false, "Invalid character reference &#x000;"},
      {"&#xD800;", false, "Invalid character reference &#xD800;"},
      {"&#xDFFF;", false, "Invalid character reference &#xDFFF;"},
      {"&#x110000;", false, "Invalid character reference &#x110000;"},
      {"&#99999999999999999999;", false, "Invalid character reference &#99999999999999999999;"},
      {"&#;", false, "Malformed character reference &#;"},
      {"&#x;", false, "Malformed character reference &#x;"},
      {"&#X41;", false, "Malformed character reference &#X"},
      {"&#12a;", false, "Malformed character reference &#12a"},
      {"&#65", false, "Malformed character reference &#65"},
      {"&foo;", false, "Unknown entity &foo;"},
      {"&LT;", false, "Unknown entity &LT;"},
      {"&amp", false, "Unterminated entity reference &amp"},
      {"a & b", false, "Bare '&'"},
      {"&", false, "Bare '&'"},
      {"&;", false, "Bare '&'"},
  };
  // reused starts non-empty and is carried from row to row, so a success that appended to it
  // instead of replacing it would fail the comparison.
  std::string reused = "old";
  for (const auto& row : rows) {
    auto value = unescape_xml_value(row.raw);
    auto status = unescape_xml_value_into(row.raw, reused);
    ASSERT_EQ(value.ok(), row.ok) << row.raw;
    ASSERT_EQ(status.ok(), row.ok) << row.raw;
    if (row.ok) {
      EXPECT_EQ(*value, row.expected) << row.raw;
      EXPECT_EQ(reused, row.expected) << row.raw;
    } else {
      EXPECT_EQ(value.error(), row.expected) << row.raw;
      EXPECT_EQ(status.error(), row.expected) << row.raw;
    }
  }
}

TEST(XmlReader, TextEscapeErrorsCarryTheirPlace) {
  expect_for_every_feed({
      {"bare ampersand", "<a>x\n y & z</a>", "<a>|T!(Bare '&' at line 2, column 4)|</a>|EOF"},
      {"reference to 0", "<a>&#0;</a>",
       "<a>|T!(Invalid character reference &#0; at line 1, column 4)|</a>|EOF"},
  });
}

// A carriage return at the end of a text event, just before markup or a comment, still becomes a
// line feed, and \r\r\n gives two line feeds. Raw attribute values are normalised the same way,
// but &#13; stays as written there, because the reader resolves references only when text is read
// or a value is unescaped.
TEST(XmlReader, LineEndsReadAsOneLineFeed) {
  // A carriage return and line feed, or a lone carriage return, in text and
  // in attribute values; a reference to a carriage return stays one.
  expect_for_every_feed({
      {"text", "<a>x\r\ny\rz\r\r\n</a>", "<a>|T(x\ny\nz\n\n)|</a>|EOF"},
      {"before markup", "<a>x\r<b/>\ny\r</a>", "<a>|T(x\n)|<b>|</b>|T(\ny\n)|</a>|EOF"},
      {"around a comment", "<a>x\r<!-- c -->\ny</a>", "<a>|T(x\n)|I|T(\ny)|</a>|EOF"},
      {"CDATA", "<a><![CDATA[x\r\ny\r]]></a>", "<a>|T(x\ny\n)|</a>|EOF"},
      {"with references", "<a>&lt;\r\n&#13;&#10;\r</a>", "<a>|T(<\n\r\n\n)|</a>|EOF"},
      {"attribute values", "<a b=\"x\r\ny\" c='\r' d=\"plain\" e=\"&#13;\r\n\"/>",
       "<a b=\"x\ny\" c=\"\n\" d=\"plain\" e=\"&#13;\n\">|</a>|EOF"},
  });
}

// Text errors are placed at the forbidden character itself, even inside CDATA: the twelve bytes of
// <a><![CDATA[ put the character at column 13. In an attribute value the whole list fails at the
// character, which is column 8 in the value case.
TEST(XmlReader, ControlCharactersXmlForbidsAreErrors) {
  // Tab, line feed and carriage return are the only characters below U+0020
  // a document may hold, raw or as a reference.
  expect_for_every_feed({
      {"raw in text", "<a>ok\x01</a>",
       "<a>|T!(Invalid character U+0001 at line 1, column 6)|</a>|EOF"},
      {"on a later line", "<a>\n\t x\x1F</a>",
       "<a>|T!(Invalid character U+001F at line 2, column 4)|</a>|EOF"},
      {"in CDATA", "<a><![CDATA[\x0B]]></a>",
       "<a>|T!(Invalid character U+000B at line 1, column 13)|</a>|EOF"},
      {"NUL", std::string("<a>\0</a>", 8),
       "<a>|T!(Invalid character U+0000 at line 1, column 4)|</a>|EOF"},
      {"as a reference", "<a>&#1;</a>",
       "<a>|T!(Invalid character reference &#1; at line 1, column 4)|</a>|EOF"},
      {"raw in an attribute value", "<a b=\"x\x02\" c=\"1\"/>",
       "<a !Invalid character in attribute value at line 1, column 8>|</a>|EOF"},
      {"allowed ones", "<a b=\"\t\n\">\t\n</a>", "<a b=\"\t\n\">|T(\t\n)|</a>|EOF"},
  });
}

// Each <d> is three bytes, so 256 of them fill columns 1 to 768 and the next start tag begins at
// column 769. A self-closing <e/> at depth 256 fails at that column too, so it counts as opening a
// level before closing it. With 255 levels, the <e/> reaches exactly 256 and passes.
TEST(XmlReader, DepthIsCappedAt256) {
  auto nested = [](size_t open, std::string_view innermost) {
    std::string xml;
    for (size_t k = 0; k < open; ++k) xml += "<d>";
    xml += innermost;
    for (size_t k = 0; k < open; ++k) xml += "</d>";
    return xml;
  };
  struct Row {
    std::string xml;
    std::string error;  // empty: the document reads to its end
  };
  const Row rows[] = {
      {nested(256, "x"), ""},
      {nested(255, "<e/>"), ""},
      {nested(257, ""), "Elements nested deeper than 256 at line 1, column 769"},
      {nested(256, "<e/>"), "Elements nested deeper than 256 at line 1, column 769"},
  };
  for (const auto& row : rows) {
    TestSource source{row.xml, Feed::Random1};
    XmlReader reader(source);
    size_t deepest = 0;
    std::string error;
    for (;;) {
      auto event = reader.next();
      if (!event) {
        error = event.error();
        break;
      }
      // deepest takes the depth after each event. It must peak at 256 for the passing rows, and
      // the depth must be back to 0 at the end.
      deepest = std::max(deepest, reader.open_depth());
      if (*event == XmlEventKind::EndOfInput) break;
    }
    EXPECT_EQ(error, row.error);
    if (row.error.empty()) {
      EXPECT_EQ(deepest, 256u);
      EXPECT_EQ(reader.open_depth(), 0u);
    }
  }
}

// Truncation is not an error here. A cut-off document ends with EndOfInput with open_depth still
// 2, and the caller decides what that means. The depths trace as <a> 1, the start of <b/> 2, its
// end 1, <c> 2, and end of input 2.
TEST(XmlReader, EndOfInputWithOpenElementsLeavesTruncationToTheCaller) {
  TestSource source{"<a><b x=\"1\"/><c>", Feed::OneByte};
  XmlReader reader(source);
  std::vector<XmlEventKind> kinds;
  std::vector<size_t> depths;
  for (;;) {
    auto event = reader.next();
    ASSERT_TRUE(event) << event.error();
    kinds.push_back(*event);
    depths.push_back(reader.open_depth());
    if (*event == XmlEventKind::EndOfInput) break;
  }
  using K = XmlEventKind;
  EXPECT_EQ(kinds,
            (std::vector<K>{K::StartTag, K::StartTag, K::EndTag, K::StartTag, K::EndOfInput}));
  EXPECT_EQ(depths, (std::vector<size_t>{1, 2, 1, 2, 2}));
  // The end repeats.
  EXPECT_EQ(*reader.next(), XmlEventKind::EndOfInput);
}

// A name of exactly kXmlMaxNameBytes, 4096 bytes per the message, is read. One byte more is an
// error at the tag's <, for start and end tags alike; for the end tag after <a> that is column 4.
TEST(XmlReader, NamesAndLimitsAreExact) {
  const std::string name4096(kXmlMaxNameBytes, 'n');
  const std::string name4097(kXmlMaxNameBytes + 1, 'n');
  EXPECT_EQ(transcript("<" + name4096 + "></" + name4096 + ">", Feed::Random2),
            "<" + name4096 + ">|</" + name4096 + ">|EOF");
  EXPECT_EQ(transcript("<" + name4097 + "/>", Feed::Random2),
            "error: Element name longer than 4096 bytes at line 1, column 1");
  EXPECT_EQ(transcript("<a></" + name4097 + ">", Feed::Random2),
            "<a>|error: Element name longer than 4096 bytes at line 1, column 4");

  {
    // A < plus kXmlMaxTagBytes name bytes plus /> exceeds the tag limit by three bytes. The error
    // reported is the tag limit, placed at the opening <.
    RepeatSource source("<", "n", kXmlMaxTagBytes, "/>");
    XmlReader reader(source);
    EXPECT_EQ(reader.next().error(), "Tag longer than 16 MiB at line 1, column 1");
  }

  // A tag of exactly the limit is read; one byte more is refused.
  const std::string open = "<a v=\"";
  const std::string close = "\"/>";
  // The tag limit counts the whole tag from < to >. With the 6 bytes of <a v=" and the 3 bytes of
  // "/>, fill is the limit minus 9, so a fill plus 0 totals the limit and a fill plus 1 is one
  // byte over.
  const size_t fill = kXmlMaxTagBytes - open.size() - close.size();
  for (size_t extra : {0u, 1u}) {
    RepeatSource source(open, "x", fill + extra, close);
    XmlReader reader(source);
    auto event = reader.next();
    if (extra == 0) {
      ASSERT_TRUE(event) << event.error();
      std::vector<XmlRawAttribute> attributes;
      ASSERT_TRUE(reader.attributes(attributes));
      EXPECT_EQ(attributes.at(0).raw_value.size(), fill);
    } else {
      ASSERT_FALSE(event);
      EXPECT_EQ(event.error(), "Tag longer than 16 MiB at line 1, column 1");
    }
  }
}

// Long character data comes in pieces cut at the same places whatever the
// reads, never inside a reference or a UTF-8 sequence.
TEST(XmlReader, LongTextComesInPiecesThatJoinToTheWhole) {
  struct Row {
    const char* label;
    std::string body;           // between <a> and </a>
    std::string expected;       // the joined text
    std::vector<size_t> sizes;  // of the pieces as handed out (resolved text)
  };
  // cap is the size of a piece of resolved text. The rows below trace where a piece must end early
  // or run long.
  const size_t cap = kXmlTextPieceBytes;
  const std::string euro = "\xE2\x82\xAC";
  const std::string grin = "\xF0\x9F\x98\x80";
  // A cut never splits a reference, a CR LF pair or a UTF-8 sequence; the piece ends before it
  // instead. So when &amp; would straddle the cap, the cap - 2 t bytes come out alone. Sizes count
  // resolved bytes: a lone trailing \xE2 becomes the three-byte replacement, giving one piece of
  // cap + 2. In CDATA, cap - 1 c bytes plus a three-byte character would exceed cap, so the
  // character and the final ] form a second piece of 4.
  const Row rows[] = {
      {"exactly one piece", std::string(cap, 't'), std::string(cap, 't'), {cap}},
      {"one byte more", std::string(cap + 1, 't'), std::string(cap + 1, 't'), {cap, 1}},
      {"one piece ending in a cut sequence",
       std::string(cap - 1, 't') + "\xE2",
       std::string(cap - 1, 't') + kR,
       {cap + 2}},
      {"reference across the cut",
       std::string(cap - 2, 't') + "&amp;x",
       std::string(cap - 2, 't') + "&x",
       {cap - 2, 2}},
      {"three-byte character across the cut",
       std::string(cap - 1, 't') + euro,
       std::string(cap - 1, 't') + euro,
       {cap - 1, 3}},
      {"four-byte character across the cut",
       std::string(cap - 3, 't') + grin + "u",
       std::string(cap - 3, 't') + grin + "u",
       {cap - 3, 5}},
      {"line end across the cut",
       std::string(cap - 1, 't') + "\r\nx",
       std::string(cap - 1, 't') + "\nx",
       {cap - 1, 2}},
      {"CDATA of one piece",
       "<![CDATA[" + std::string(cap, ']') + "]]>",
       std::string(cap, ']'),
       {cap}},
      {"CDATA of two pieces",
       "<![CDATA[" + std::string(cap - 1, 'c') + euro + "]]]>",
       std::string(cap - 1, 'c') + euro + "]",
       {cap - 1, 4}},
  };
  for (const auto& row : rows) {
    // Three feeds with different cut points must give the same piece sizes, so the pieces depend
    // only on the text.
    for (Feed feed : {Feed::Whole, Feed::OneByte, Feed::Random2}) {
      TestSource source{"<a>" + row.body + "</a>", feed};
      XmlReader reader(source);
      std::string joined;
      std::vector<size_t> sizes;
      for (;;) {
        auto event = reader.next();
        ASSERT_TRUE(event) << event.error();
        if (*event == XmlEventKind::EndOfInput) break;
        if (*event != XmlEventKind::Text) continue;
        auto text = reader.text();
        ASSERT_TRUE(text) << row.label << ": " << text.error();
        joined += *text;
        sizes.push_back(text->size());
      }
      EXPECT_EQ(sizes, row.sizes) << row.label << " (" << feed_name(feed) << ")";
      // EXPECT_TRUE on the comparison reports only the expression on failure, not the two long
      // strings.
      EXPECT_TRUE(joined == row.expected) << row.label << " (" << feed_name(feed) << ")";
    }
  }
}

// buffer_bytes is sampled after every event, so the largest buffer over the whole document is
// checked against the row's bound.
TEST(XmlReader, MemoryStaysBoundedByTheLargestToken) {
  struct Row {
    const char* label;
    std::string prefix, filler, suffix;
    size_t count;
    size_t max_buffer;
  };
  // Each of these must stay within one kXmlBufferBytes: a comment or processing instruction of
  // about 32 MB, 8 MB of whitespace around the root, and a million small elements. Twenty
  // megabytes of text must stay within four text pieces while it is handed out piece by piece.
  const Row rows[] = {
      {"comment", "<a><!--", "comment ", "--></a>", 4'000'000, kXmlBufferBytes},
      {"whitespace around the root", "", " \n", "<a/>\n", 4'000'000, kXmlBufferBytes},
      {"processing instruction", "<a><?pi ", "data ", "?></a>", 4'000'000, kXmlBufferBytes},
      {"many small elements", "<a>", "<c r=\"A1\"><v>1</v></c>", "</a>", 1'000'000,
       kXmlBufferBytes},
      {"long text", "<a>", "text ", "</a>", 4'000'000, 4 * kXmlTextPieceBytes},
  };
  for (const auto& row : rows) {
    RepeatSource source(row.prefix, row.filler, row.count, row.suffix);
    XmlReader reader(source);
    size_t largest = 0;
    for (;;) {
      auto event = reader.next();
      ASSERT_TRUE(event) << row.label << ": " << event.error();
      largest = std::max(largest, reader.buffer_bytes());
      if (*event == XmlEventKind::EndOfInput) break;
    }
    EXPECT_LE(largest, row.max_buffer) << row.label;
  }
}

// Hands out <a>te on the first read. Every later read either claims one byte more than the buffer
// holds or returns an error.
class BreakingSource : public ByteSource {
 public:
  explicit BreakingSource(bool overrun) : overrun_(overrun) {}
  core::Result<size_t> read(std::span<char> out) override {
    if (!sent_) {
      sent_ = true;
      std::memcpy(out.data(), "<a>te", 5);
      return size_t{5};
    }
    if (overrun_) return out.size() + 1;
    return core::make_error("inflate failed");
  }

 private:
  bool overrun_;
  bool sent_ = false;
};

// After the start tag, the buffered text te is not delivered. The next event is the source's
// error, or the overrun message, and a second call repeats it. attributes and text fail after that
// as well.
TEST(XmlReader, ReadErrorsOfTheSourceEndTheReader) {
  const std::pair<bool, const char*> rows[] = {
      {false, "inflate failed"},
      {true, "Byte source returned more than it was asked for"},
  };
  for (const auto& [overrun, message] : rows) {
    BreakingSource source(overrun);
    XmlReader reader(source);
    ASSERT_EQ(*reader.next(), XmlEventKind::StartTag);
    for (int k = 0; k < 2; ++k) {
      auto event = reader.next();
      ASSERT_FALSE(event);
      EXPECT_EQ(event.error(), message);
    }
    std::vector<XmlRawAttribute> attributes;
    EXPECT_FALSE(reader.attributes(attributes));
    EXPECT_FALSE(reader.text());
  }
}

// After a syntax error, every next() returns the same message and name() is empty, so the later
// <c/> is never read.
TEST(XmlReader, ASyntaxErrorIsFinal) {
  TestSource source{"<a></b><c/>", Feed::Whole};
  XmlReader reader(source);
  ASSERT_EQ(*reader.next(), XmlEventKind::StartTag);
  const std::string expected = "Mismatched end tag: expected </a>, found </b> at line 1, column 4";
  for (int k = 0; k < 3; ++k) EXPECT_EQ(reader.next().error(), expected);
  EXPECT_EQ(reader.name(), "");
}

// text fails on a start tag with a fixed message. On a text event, name is empty, and attributes
// fails while leaving the vector empty. On an end tag, name answers but attributes still fails.
TEST(XmlReader, AccessorsAnswerOnlyForTheirEvents) {
  TestSource source{"<a b=\"1\">t</a>", Feed::Whole};
  XmlReader reader(source);
  std::vector<XmlRawAttribute> attributes;
  ASSERT_EQ(*reader.next(), XmlEventKind::StartTag);
  EXPECT_EQ(reader.text().error(), "No text at this point");
  ASSERT_EQ(*reader.next(), XmlEventKind::Text);
  EXPECT_EQ(reader.name(), "");
  EXPECT_EQ(reader.attributes(attributes).error(), "No start tag at this point");
  EXPECT_TRUE(attributes.empty());
  ASSERT_EQ(*reader.next(), XmlEventKind::EndTag);
  EXPECT_EQ(reader.name(), "a");
  EXPECT_FALSE(reader.attributes(attributes));
}

// The events of a document with every whole element named e that the buffer
// holds taken by skip_buffered instead (shown as S), the rest as transcript
// shows them.
std::string skipping_transcript(std::string_view xml, Feed feed) {
  TestSource source{std::string(xml), feed};
  XmlReader reader(source);
  std::string out;
  for (;;) {
    // buffered views the unread input from where the next event would begin. It is empty where no
    // event begins, as the next test shows.
    const std::string_view buffered = reader.buffered();
    // Only elements named e inside the root are skipped, because at depth 0 an e would itself be
    // the root.
    if (buffered.starts_with("<e") && reader.open_depth() > 0) {
      const size_t self_closing = buffered.find("/>");
      const size_t open_end = buffered.find('>');
      const size_t end_tag = buffered.find("</e>");
      // An element counts as self-closing only when the first > directly follows the slash of the
      // first />, so <e a="1"> followed later by <e/> is not taken for a self-closing element.
      if (self_closing != std::string_view::npos && self_closing + 1 == open_end) {
        reader.skip_buffered(self_closing + 2);
        out += "S|";
        continue;
      }
      if (end_tag != std::string_view::npos) {
        // Otherwise the code skips through the first </e> and its 4 bytes. That covers the whole
        // element only because e elements do not nest in these inputs.
        reader.skip_buffered(end_tag + 4);
        out += "S|";
        continue;
      }
    }
    // Elements that are not wholly buffered fall through to next() and appear as ordinary events.
    auto event = reader.next();
    if (!event) return out.append("error: ").append(event.error());
    switch (*event) {
      case XmlEventKind::StartTag:
        out.append("<").append(reader.name()).append(">|");
        break;
      case XmlEventKind::EndTag:
        out.append("</").append(reader.name()).append(">|");
        break;
      case XmlEventKind::Text:
        out.append("T(").append(*reader.text()).append(")|");
        break;
      case XmlEventKind::Ignorable:
        out += "I|";
        break;
      case XmlEventKind::EndOfInput:
        return out.append("EOF@").append(std::to_string(reader.open_depth()));
    }
  }
}

TEST(XmlReader, SkippedElementsLeaveTheReaderAsTheirEventsWould) {
  // Whatever the feed, and so whether or not an element was whole in the
  // buffer, the events after the skipped elements and the place of a later
  // error are those of the events alone.
  const std::string xml =
      "<r>\n<e a=\"1\"><v>1</v></e><e/>\n<e>\n<v>x</v>\n</e><b>t</b>"
      "<e b='2'>u</e>\n  <x></y></r>";
  const std::string error =
      "error: Mismatched end tag: expected </x>, found </y> at line 6, column 6";
  for (Feed feed : kAllFeeds) {
    std::string events = transcript(xml, feed);
    ASSERT_TRUE(events.ends_with(error)) << events;
    std::string skipped = skipping_transcript(xml, feed);
    ASSERT_TRUE(skipped.ends_with(error)) << feed_name(feed) << ": " << skipped;
  }
  // Fed whole, every e element is skipped, the first of them before any
  // text event, and the depth is as the events leave it.
  EXPECT_EQ(
      skipping_transcript("<r>\n<e a=\"1\"><v>1</v></e><e/><e>\n</e>\n<b>t</b></r>", Feed::Whole),
      "<r>|T(\n)|S|S|S|T(\n)|<b>|T(t)|</b>|</r>|EOF@0");
  // The unclosed root stays at depth 1 after the skipped e, just as its events would leave it.
  EXPECT_EQ(skipping_transcript("<r><e><v>1</v></e>", Feed::Whole), "<r>|S|EOF@1");
}

// Before the first event nothing is buffered. After <r>, buffered starts at <a/>. After the start
// event of <a/> it is empty, because the reader still owes that element's end tag.
// skip_buffered(4) drops <e/> and the current event with it, so name and text stop answering. The
// later error is at column 29: <r>, <a/>, <e/>, the 13-byte CDATA and <e/> take 28 bytes before
// </r, so skipped bytes still count toward columns.
TEST(XmlReader, NothingIsBufferedWhereTheNextEventDoesNotBegin) {
  TestSource source{"<r><a/><e/><![CDATA[x]]><e/></r", Feed::Whole};
  XmlReader reader(source);
  EXPECT_EQ(reader.buffered(), "");  // before the first event
  ASSERT_EQ(*reader.next(), XmlEventKind::StartTag);
  EXPECT_EQ(reader.buffered(), "<a/><e/><![CDATA[x]]><e/></r");
  ASSERT_EQ(*reader.next(), XmlEventKind::StartTag);
  EXPECT_EQ(reader.buffered(), "");  // a self-closing element owes its end tag
  ASSERT_EQ(*reader.next(), XmlEventKind::EndTag);
  ASSERT_EQ(reader.buffered(), "<e/><![CDATA[x]]><e/></r");
  reader.skip_buffered(4);
  EXPECT_EQ(reader.name(), "");
  EXPECT_EQ(reader.text().error(), "No text at this point");
  ASSERT_EQ(*reader.next(), XmlEventKind::Text);
  EXPECT_EQ(reader.buffered(), "<e/></r");
  reader.skip_buffered(4);
  EXPECT_EQ(reader.next().error(), "Unterminated tag at line 1, column 29");
  EXPECT_EQ(reader.buffered(), "");  // after a failure
}

// The UTF-8 transcript is the reference, and the declaration naming UTF-16 does not stop the UTF-8
// form from being read. Each form in testing::kUtf16Forms, under every feed, must reproduce it
// byte for byte. Error columns count UTF-8 bytes: in <a>é</b> the é takes columns 4 and 5, so </b>
// is at column 6 even in UTF-16 input.
TEST(XmlReader, Utf16PartsGiveTheEventsOfTheirUtf8Form) {
  // Characters of one, two, three and four UTF-8 bytes (the last a pair of
  // surrogates), in names, values and text, across line ends.
  const std::string xml =
      "<?xml version=\"1.0\" encoding=\"UTF-16\"?>\r\n"
      "<r\xC3\xA9 a=\"\xE4\xB8\xAD&amp;\"><t>caf\xC3\xA9 \xF0\x9D\x84\x9E\r\nx</t>"
      "<![CDATA[\xE4\xB8\xAD]]></r\xC3\xA9>\n";
  const std::string expected = transcript(xml, Feed::Whole);
  ASSERT_EQ(expected,
            "I|<r\xC3\xA9 a=\"\xE4\xB8\xAD&amp;\">|<t>|T(caf\xC3\xA9 \xF0\x9D\x84\x9E\nx)|</t>|"
            "T(\xE4\xB8\xAD)|</r\xC3\xA9>|EOF");
  for (const testing::Utf16Form& form : testing::kUtf16Forms) {
    const std::string part = testing::utf16(xml, form.order, form.mark);
    for (Feed feed : kAllFeeds) {
      EXPECT_EQ(transcript(part, feed), expected) << form.label << " (" << feed_name(feed) << ")";
    }
  }
  // A syntax error is placed in the UTF-8 form.
  EXPECT_EQ(transcript(testing::utf16("<a>\xC3\xA9</b>", Utf16Order::BigEndian, true), Feed::Whole),
            "<a>|T(\xC3\xA9)|error: Mismatched end tag: expected </a>, found </b> at line 1, "
            "column 6");
}

TEST(XmlReader, MalformedUtf16IsAnErrorWhereTheFaultIs) {
  for (const Utf16Order order : {Utf16Order::LittleEndian, Utf16Order::BigEndian}) {
    const auto text = [order](std::string_view utf8, bool mark = false) {
      return testing::utf16(utf8, order, mark);
    };
    // unit writes a single 16-bit code unit in the chosen byte order, which lets the input hold
    // surrogates that are not paired.
    const auto unit = [order](uint32_t u) { return testing::utf16_unit(u, order); };
    expect_for_every_feed({
        {"a trailing surrogate alone", text("<a>x", true) + unit(0xDC00) + text("</a>"),
         "<a>|error: Malformed UTF-16 at line 1, column 5"},
        {"a leading surrogate before a plain character",
         text("<a>\nxy", true) + unit(0xD834) + text("z</a>"),
         "<a>|error: Malformed UTF-16 at line 2, column 3"},
        {"a leading surrogate at the end", text("<a/>", true) + unit(0xD834),
         "<a>|</a>|error: Malformed UTF-16 at line 1, column 5"},
        {"an odd byte at the end", text("<?xml version=\"1.0\"?><a/>") + std::string(1, 'x'),
         "I|<a>|</a>|error: Malformed UTF-16 at line 1, column 26"},
        {"a fault at once", text("", true) + unit(0xDFFF) + text("<a/>"),
         "error: Malformed UTF-16 at line 1, column 1"},
    });
  }
}

// The local name is everything after the last colon, so a:b:c gives c and a trailing colon gives
// an empty name. Without a colon, the whole name is local.
TEST(XmlReader, LocalNameIsAfterTheLastColon) {
  const std::pair<std::string_view, std::string_view> rows[] = {
      {"a", "a"}, {"x:a", "a"}, {"a:b:c", "c"}, {":a", "a"}, {"a:", ""}, {"", ""},
  };
  for (const auto& [qualified, local] : rows) EXPECT_EQ(xml_local_name(qualified), local);
}

}  // namespace
}  // namespace morvek::excel

namespace morvek::excel {
namespace {

// The scans for the bytes that matter look at several bytes at a time and
// settle short runs apart from long ones: a special byte or reference must
// be found wherever it stands in a run, whatever the run holds around it.
TEST(XmlReader, SpecialBytesAreFoundAtEveryOffsetOfARun) {
  // in_text and in_attribute hold either the expected result or an error prefixed with !, whose
  // {col} is filled in for each offset.
  struct Special {
    const char* label;
    std::string raw;
    std::string in_text;       // the text read, or "!error" with {col}
    std::string in_attribute;  // the raw value read, or "!error" with {col}
  };
  // A control-character reference fails in text but stays raw in an attribute, because the reader
  // does not unescape values. '<' is tried only in values, where it is an error.
  const std::vector<Special> specials = {
      {"reference", "&amp;", "&", "&amp;"},
      {"character reference", "&#x41;", "A", "&#x41;"},
      {"CR LF", "\r\n", "\n", "\n"},
      {"lone CR", "\r", "\n", "\n"},
      {"tab", "\t", "\t", "\t"},
      {"two-byte UTF-8", "\xC3\xA9", "\xC3\xA9", "\xC3\xA9"},
      {"four-byte UTF-8", "\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
      {"invalid byte", "\xFF", kR, kR},
      {"apostrophe", "'", "'", "'"},
      {"control", "\x01", "!Invalid character U+0001 at line 1, column {col}",
       "!Invalid character in attribute value at line 1, column {col}"},
      {"control reference", "&#1;", "!Invalid character reference &#1; at line 1, column {col}",
       "&#1;"},
      {"'<'", "<", "", "!'<' in attribute value at line 1, column {col}"},
  };
  // Replaces the five-byte {col} placeholder with the column and leaves text without a placeholder
  // unchanged.
  const auto with_column = [](std::string text, size_t column) {
    const size_t at = text.find("{col}");
    if (at != std::string::npos) text.replace(at, 5, std::to_string(column));
    return text;
  };
  // Pure ASCII runs, and runs of two-byte characters (cut only between them).
  const std::vector<std::pair<std::string, size_t>> fillers = {{std::string(40, 'x'), 1}, {"", 2}};
  // Twenty two-byte characters make 40 bytes, the same length as the ASCII filler. The empty
  // filler entry selects this run, and step 2 keeps every offset on a character boundary.
  std::string accented;
  for (int k = 0; k < 20; ++k) accented += "\xC3\xA9";
  for (const auto& [filler_in, step] : fillers) {
    const std::string filler = filler_in.empty() ? accented : filler_in;
    for (const Special& s : specials) {
      struct Placed {
        std::string label, xml, expected;
      };
      std::vector<Placed> cases;
      // k runs over every allowed split of the filler, including 0 and the full length, so the
      // special sits at the start, at the end and at each offset in between.
      for (size_t k = 0; k <= filler.size(); k += step) {
        const std::string before = filler.substr(0, k);
        const std::string after = filler.substr(k);
        const std::string label = std::string(s.label) + " at " + std::to_string(k);
        // A raw < in text would begin markup, so it is placed only inside a value.
        if (s.raw != "<") {
          // In text, the special follows the three bytes of <a> and k filler bytes, so it stands
          // at column k + 4.
          const std::string read = s.in_text.starts_with('!')
                                       ? "T!(" + with_column(s.in_text.substr(1), k + 4) + ")"
                                       : "T(" + before + s.in_text + after + ")";
          cases.push_back({label + " in text", "<a>" + before + s.raw + after + "</a>",
                           "<a>|" + read + "|</a>|EOF"});
        }
        // In a value, the special follows the six bytes of <a b=" and k filler bytes, so its
        // column is k + 7. The error string keeps its leading ! to match the " !" marking in the
        // transcript.
        const std::string attribute = s.in_attribute.starts_with('!')
                                          ? " " + with_column(s.in_attribute, k + 7)
                                          : " b=\"" + before + s.in_attribute + after + "\"";
        cases.push_back({label + " in a value", "<a b=\"" + before + s.raw + after + "\"/>",
                         "<a" + attribute + ">|</a>|EOF"});
      }
      for (const Placed& c : cases) {
        for (Feed feed : kAllFeeds) {
          EXPECT_EQ(transcript(c.xml, feed), c.expected)
              << c.label << " (" << feed_name(feed) << ")";
        }
      }
    }
  }
}

}  // namespace
}  // namespace morvek::excel
