// Times parse_workbook over workbooks generated the way the spreadsheet
// program writes them (bench/workbook_generator.h), and reports the peak
// resident memory of the parse.
//
//   bench_workbook_reader [standard]  100,000 rows x 10 columns: 1,000,000 cells, a third
//                                      each shared strings, floats (and dates) and shared
//                                      formulas, beside a summary and a lookup sheet
//   bench_workbook_reader formulas    500,000 x 10 with a shared formula and its cached
//                                      value in every cell: 5,000,000 values and as many
//                                      formulas, the most a capture allows
//   bench_workbook_reader over        the same with one cell more, the last of the sheet:
//                                      the parse fails at that cell, while the metadata is
//                                      read, before a single value is
//   bench_workbook_reader numbers     5,000,000 plain numbers, the most a capture allows
//   bench_workbook_reader double      10,000,000 plain numbers, twice the limit: the parse
//                                      fails half-way through the sheet, in about the time
//                                      it takes to inflate the sheet and read half of it
//   bench_workbook_reader parse FILE  parse a workbook file five times (for profiling)
//   bench_workbook_reader parse-only FILE  the same without the step-by-step timings after
//                                      it, so that a profile holds parse_workbook alone
//   bench_workbook_reader parse-alongside FILE  the same with the package check on a
//                                      thread beside the reading, as a capture parses
//                                      (and hostile-alongside [CASE] for the cases below)
//   bench_workbook_reader hostile [CASE]  hostile but legal packages, each parsed once in a
//                                      process of its own, with its time and peak resident
//                                      memory (every case when none is named):
//     sheets   four sheets of 480 MiB of cells each, about 1.9 MB packed: refused at the
//              5,000,001st cell
//     padded   four sheets of 480 MiB each, nearly all of it white space between two
//              cells: parsed
//     cell     one cell holding 300 MiB of inline text: parsed
//     string   one shared string of 250 MiB, used by one cell: parsed
//     styles-2000, styles-20000, styles-199998  one number-format code of 1 MiB shared by
//              that many cell styles, used by one cell: parsed
//     alternate 199,998 cell styles, each a markup-compatibility block (a Choice the
//              reader does not understand and a Fallback), used by one cell: parsed
//     vba-10000, vba-40000, vba-60000  a VBA project of that many (empty) modules: parsed
//     master10, master30, master100   one shared formula of 10, 30 or 100 MiB (A1+A1+...)
//              that no other cell uses: parsed
//     master100-used   the 100 MiB master used by one cell below it: parsed
//     quotes   a 64 KiB number format of \" pairs used by 8,000 cells: parsed
//     inspect-quotes   the same through morvek-inspect parse, its 1 GB of output counted
//              and dropped
//     utf16    one cell holding 100 Mi characters of inline text (U+4E2D), its worksheet
//              written in UTF-16 (200 MiB, 300 MiB as UTF-8): parsed
//     requires  a style sheet declaring 20,000 namespace prefixes and one markup-compatibility
//              Choice that requires the first of them 200,000 times: parsed
//     requires-choices  50,000 prefixes and 20,000 Choices, each requiring the first: parsed
//     attributes  a style sheet element with 200,000 attributes, their names in descending
//              order: parsed
//     prefixes  eight nested elements of the style sheet, each declaring a million prefixes
//              of its own: parsed
//     colliding-40000, colliding-100000, colliding-260000  a style sheet binding that many
//              namespace prefixes to the spreadsheet's namespace, the prefixes chosen to collide
//              under the standard library's string hash (excel-parser/tests/colliding_prefixes.h),
//              and one Choice that requires the last of them 200,000 times: parsed
//     colliding-2000  the same with 2,000 prefixes and the last required 2,000,000 times
//     colliding-rebound  20,000 such prefixes bound on the style sheet and bound to another
//              namespace on each of its 50 children, which hides them until the child ends
//     colliding-nested  eight nested elements of the style sheet, each binding 100,000 such
//              prefixes of its own to the spreadsheet's namespace
//     ordinary-*  each colliding case again with the prefixes p0, p1, ...: its twin
//   bench_workbook_reader hostile-write CASE FILE  write a hostile package to FILE
//
// A workbook that parses is also timed step by step (the package check, the
// worksheet metadata, the values and formulas), each the best of five.
//   bench_workbook_reader write FILE  write the standard workbook to FILE
//
// Each workbook is generated in a child process and handed over as a file,
// so the parent's peak resident memory is that of reading and parsing it.
// Run from a release build, pinned to one core: taskset -c 0 bench_workbook_reader.

#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <ostream>
#include <sstream>
#include <streambuf>
#include <string>

#include "bench/measure.h"
#include "bench/workbook_generator.h"
#include "excel-parser/tests/colliding_prefixes.h"
#include "excel-parser/tests/compound_file_builder.h"
#include "excel-parser/tests/utf16_text.h"
#include "excel-parser/tests/vba_project_builder.h"
#include "excel-parser/workbook_reader.h"
#include "excel-parser/workbook_vba.h"
#include "excel-parser/zip_writer.h"
#include "tools/morvek-inspect/parse_command.h"

namespace {

using morvek::bench::peak_rss_mb;
using morvek::bench::seconds_since;

using namespace morvek;

// The processor time of this thread: on a busy machine the wall time also
// counts the time other processes held the core.
double thread_cpu_seconds() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

struct Scenario {
  const char* name;
  bench::WorkbookShape shape;
  int rounds;
  bool expect_failure;
  bool check_alongside = false;  // the package check on a thread beside the reading
  bool with_steps = true;
};

// Generates the workbook in a child process and writes it to `path`.
bool generate_to_file(const Scenario& scenario, const std::string& path) {
  const pid_t child = fork();
  if (child < 0) return false;
  if (child == 0) {
    const auto start = std::chrono::steady_clock::now();
    const bench::GeneratedWorkbook workbook = bench::generate_workbook(scenario.shape);
    std::ofstream(path, std::ios::binary)
        .write(workbook.bytes.data(), static_cast<std::streamsize>(workbook.bytes.size()));
    std::printf(
        "workbook: %llu cells (%llu strings, %llu numbers, %llu formulas), %.1f MB packed, "
        "%.1f MB expanded, generated in %.1f s\n",
        static_cast<unsigned long long>(workbook.cells),
        static_cast<unsigned long long>(workbook.strings),
        static_cast<unsigned long long>(workbook.numbers),
        static_cast<unsigned long long>(workbook.formulas),
        static_cast<double>(workbook.bytes.size()) / 1e6,
        static_cast<double>(workbook.expanded_bytes) / 1e6, seconds_since(start));
    std::fflush(stdout);
    _exit(0);
  }
  int status = 0;
  return waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

std::string read_file(const char* path) {
  std::ifstream file(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

int parse_rounds(const Scenario& scenario, const std::string& bytes);

int run(const Scenario& scenario) {
  char path[] = "/tmp/morvek-bench-XXXXXX.xlsx";
  const int fd = mkstemps(path, 5);
  if (fd < 0) {
    std::perror("mkstemps");
    return 1;
  }
  close(fd);
  std::printf("== %s\n", scenario.name);
  std::fflush(stdout);
  if (!generate_to_file(scenario, path)) {
    std::fprintf(stderr, "generation failed\n");
    unlink(path);
    return 1;
  }
  const std::string bytes = read_file(path);
  unlink(path);
  return parse_rounds(scenario, bytes);
}

// The steps of parse_workbook one by one, each the best of `rounds`: where
// the time of a parse goes.
void print_steps(const std::string& bytes, int rounds) {
  double check = 1e9;
  double metadata = 1e9;
  double cells = 1e9;
  for (int round = 0; round < rounds; ++round) {
    double start = thread_cpu_seconds();
    auto package = excel::open_package_checked(bytes, excel::CaptureLimits{});
    check = std::min(check, thread_cpu_seconds() - start);
    if (!package) return;

    excel::CaptureBudget budget{excel::CaptureLimits{}};
    start = thread_cpu_seconds();
    auto is_1904 = excel::read_date_system(*package);
    auto sheets = excel::read_worksheet_metadata(*package, budget);
    metadata = std::min(metadata, thread_cpu_seconds() - start);
    if (!is_1904 || !sheets) return;

    start = thread_cpu_seconds();
    const excel::VbaCapture vba = excel::find_vba_project(*package);
    auto reader = excel::CellReader::open(*package);
    if (!reader) return;
    size_t kept = 0;
    for (const excel::ListedSheet& listed : reader->sheets()) {
      const auto found = sheets->find(listed.name);
      const excel::WorksheetMetadata* known = found == sheets->end() ? nullptr : &found->second;
      auto read = excel::read_sheet(*reader, listed.name, known, *is_1904, budget);
      if (!read) return;
      kept += read->cells.size() + vba.modules.size();
    }
    cells = std::min(cells, thread_cpu_seconds() - start);
    if (kept == 0) std::printf("(no cells)\n");
  }
  std::printf("  package check %.3f s, worksheet metadata %.3f s, values and formulas %.3f s\n",
              check, metadata, cells);
}

int parse_rounds(const Scenario& scenario, const std::string& bytes) {
  double best = 1e9;
  double best_cpu = 1e9;
  for (int round = 0; round < scenario.rounds; ++round) {
    const auto start = std::chrono::steady_clock::now();
    const double cpu_start = thread_cpu_seconds();
    excel::ParseOptions options;
    options.check_alongside = scenario.check_alongside;
    auto snapshot = excel::parse_workbook(bytes, excel::CaptureLimits{}, options);
    best_cpu = std::min(best_cpu, thread_cpu_seconds() - cpu_start);
    best = std::min(best, seconds_since(start));
    if (scenario.expect_failure) {
      if (snapshot) {
        std::fprintf(stderr, "the parse was expected to fail\n");
        return 1;
      }
      if (round == 0) std::printf("failed as expected: %s\n", snapshot.error().c_str());
      continue;
    }
    if (!snapshot) {
      std::fprintf(stderr, "parse failed: %s\n", snapshot.error().c_str());
      return 1;
    }
    if (round == 0) {
      size_t formulas = 0;
      for (const auto& [name, sheet] : snapshot->sheets) formulas += sheet.formulas.size();
      std::printf("snapshot: %llu values, %zu formulas, %zu sheets\n",
                  static_cast<unsigned long long>(snapshot->metadata.cell_count), formulas,
                  snapshot->sheets.size());
    }
  }
  std::printf(
      "parse_workbook%s: %.3f s wall, %.3f s processor (best of %d), peak RSS %ld MB\n",
      scenario.check_alongside ? " with the check alongside (processor: the reading thread)" : "",
      best, best_cpu, scenario.rounds, peak_rss_mb());
  if (!scenario.expect_failure && scenario.with_steps && scenario.rounds > 1 &&
      !scenario.check_alongside) {
    print_steps(bytes, scenario.rounds);
  }
  return 0;
}

// --- hostile packages ---------------------------------------------------------

constexpr size_t kMiB = size_t{1} << 20;
const std::string kXmlHeader = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n";
const std::string kMainNs = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
const std::string kRelNs = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";

std::string repeated(std::string_view piece, size_t bytes) {
  std::string out;
  out.reserve(bytes + piece.size());
  while (out.size() < bytes) out += piece;
  return out;
}

std::string worksheet(std::string_view sheet_data) {
  std::string xml = kXmlHeader + "<worksheet xmlns=\"" + kMainNs + "\"><sheetData>";
  xml += sheet_data;
  xml += "</sheetData></worksheet>";
  return xml;
}

// Parts a hostile package may hold besides its worksheets.
struct HostileParts {
  std::string styles = {};
  std::string vba_project = {};
};

// A package of `sheets` worksheets made by `sheet_xml`, and the shared
// strings, styles and VBA project when there are any.
std::string hostile_package(size_t sheets, const std::function<std::string()>& sheet_xml,
                            const std::string& shared_strings, const HostileParts& parts = {}) {
  excel::ZipWriter zip;
  std::string types = kXmlHeader +
                      "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/"
                      "content-types\"><Default Extension=\"rels\" ContentType=\"application/"
                      "vnd.openxmlformats-package.relationships+xml\"/><Default Extension=\"xml\" "
                      "ContentType=\"application/xml\"/></Types>";
  zip.add("[Content_Types].xml", types);
  zip.add("_rels/.rels", kXmlHeader +
                             "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/"
                             "2006/relationships\"><Relationship Id=\"rId1\" Type=\"" +
                             kRelNs +
                             "/officeDocument\" Target=\"xl/workbook.xml\"/></Relationships>");
  std::string workbook =
      kXmlHeader + "<workbook xmlns=\"" + kMainNs + "\" xmlns:r=\"" + kRelNs + "\"><sheets>";
  std::string rels = kXmlHeader +
                     "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/"
                     "relationships\">";
  for (size_t k = 1; k <= sheets; ++k) {
    const std::string n = std::to_string(k);
    workbook += "<sheet name=\"Sheet" + n + "\" sheetId=\"" + n + "\" r:id=\"rId" + n + "\"/>";
    rels += "<Relationship Id=\"rId" + n + "\" Type=\"" + kRelNs +
            "/worksheet\" Target=\"worksheets/sheet" + n + ".xml\"/>";
  }
  if (!shared_strings.empty()) {
    rels += "<Relationship Id=\"rIdS\" Type=\"" + kRelNs +
            "/sharedStrings\" Target=\"sharedStrings.xml\"/>";
  }
  if (!parts.styles.empty()) {
    rels += "<Relationship Id=\"rIdY\" Type=\"" + kRelNs + "/styles\" Target=\"styles.xml\"/>";
  }
  if (!parts.vba_project.empty()) {
    rels +=
        "<Relationship Id=\"rIdV\" Type=\"http://schemas.microsoft.com/office/2006/"
        "relationships/vbaProject\" Target=\"vbaProject.bin\"/>";
  }
  workbook += "</sheets></workbook>";
  rels += "</Relationships>";
  zip.add("xl/workbook.xml", workbook);
  zip.add("xl/_rels/workbook.xml.rels", rels);
  for (size_t k = 1; k <= sheets; ++k) {
    zip.add("xl/worksheets/sheet" + std::to_string(k) + ".xml", sheet_xml(), {.level = 9});
  }
  if (!shared_strings.empty()) zip.add("xl/sharedStrings.xml", shared_strings, {.level = 9});
  if (!parts.styles.empty()) zip.add("xl/styles.xml", parts.styles, {.level = 9});
  if (!parts.vba_project.empty()) zip.add("xl/vbaProject.bin", parts.vba_project, {.level = 9});
  auto bytes = zip.finish();
  return bytes ? std::move(*bytes) : std::string();
}

// A styles part with `count` cell styles made by `cell_style` and one
// custom format code.
std::string styles_part(size_t count, std::string_view cell_style, std::string_view code) {
  std::string xml = kXmlHeader + "<styleSheet xmlns=\"" + kMainNs +
                    "\"><numFmts count=\"1\"><numFmt numFmtId=\"164\" formatCode=\"";
  xml += code;
  xml += "\"/></numFmts><cellStyleXfs count=\"1\"><xf numFmtId=\"0\"/></cellStyleXfs><cellXfs>";
  for (size_t k = 0; k < count; ++k) xml += cell_style;
  return xml + "</cellXfs></styleSheet>";
}

// One cell in the last of `count` cell styles.
std::string styled_cell_sheet(size_t count) {
  return worksheet("<row r=\"1\"><c r=\"A1\" s=\"" + std::to_string(count - 1) +
                   "\"><v>1</v></c></row>");
}

// A VBA project of `count` modules named M0, M1..., each with a stream of
// its own holding no source: as little as a module can be, so that the
// most modules fit under the project's size limit.
std::string vba_project(size_t count) {
  using namespace excel::testing;
  std::vector<DirRecord> records = {{0x0003, le16(1252)},
                                    {0x000F, le16(static_cast<uint16_t>(count))}};
  std::vector<CfbNode> storage;
  for (size_t k = 0; k < count; ++k) {
    std::string name = "M";
    name += std::to_string(k);
    records.push_back({0x0019, name});
    records.push_back({0x001A, name});
    records.push_back({0x0031, le32(0)});
    records.push_back({0x002B, ""});
    storage.push_back(cfb_stream(std::u16string(name.begin(), name.end()), "\x01"));
  }
  records.push_back({0x0010, ""});
  // Stored in raw chunks of 4096 bytes: what follows the terminator is never read.
  std::string dir = serialize_dir(records);
  dir.resize((dir.size() + 4095) / 4096 * 4096, '\0');
  std::string compressed = "\x01";
  for (size_t at = 0; at < dir.size(); at += 4096) compressed += raw_chunk(dir.substr(at, 4096));
  storage.push_back(cfb_stream(u"dir", compressed));
  return build_cfb(cfb_storage(u"", {cfb_storage(u"VBA", std::move(storage))})).bytes;
}

constexpr std::string_view kCompatibilityNs =
    "http://schemas.openxmlformats.org/markup-compatibility/2006";

// ` xmlns:p0="main" xmlns:p1="urn:n1" ...`: `count` prefix declarations, the
// first binding the spreadsheet's own namespace, so that a Choice requiring
// it is understood once its prefix is found behind all the others.
std::string prefix_declarations(size_t count) {
  std::string out = " xmlns:p0=\"" + kMainNs + "\"";
  for (size_t k = 1; k < count; ++k) {
    const std::string n = std::to_string(k);
    out += " xmlns:p" + n + "=\"urn:n" + n + "\"";
  }
  return out;
}

// A markup-compatibility block whose Choice requires `required` and offers a
// date style, with a Fallback that offers the custom format.
std::string alternative_style(std::string_view required) {
  std::string out = "<mc:AlternateContent><mc:Choice Requires=\"";
  out += required;
  out += "\"><xf numFmtId=\"14\"/></mc:Choice><mc:Fallback><xf numFmtId=\"164\"/>";
  return out + "</mc:Fallback></mc:AlternateContent>";
}

// A styles part whose root declares `declarations` prefixes and whose cellXfs
// holds `count` copies of `cell_style`.
std::string declaring_styles_part(size_t declarations, size_t count, std::string_view cell_style) {
  std::string xml = kXmlHeader + "<styleSheet xmlns=\"" + kMainNs + "\" xmlns:mc=\"";
  xml += kCompatibilityNs;
  xml += "\"" + prefix_declarations(declarations) +
         "><numFmts count=\"1\"><numFmt numFmtId=\"164\" formatCode=\"0.00\"/></numFmts>"
         "<cellStyleXfs count=\"1\"><xf numFmtId=\"0\"/></cellStyleXfs><cellXfs>";
  for (size_t k = 0; k < count; ++k) xml += cell_style;
  return xml + "</cellXfs></styleSheet>";
}

// `count` attributes a000000="" ... on one element, their names in descending
// byte order.
std::string descending_attributes(size_t count) {
  std::string out;
  char name[32];
  for (size_t k = count; k-- > 0;) {
    std::snprintf(name, sizeof name, " a%06zu=\"\"", k);
    out += name;
  }
  return out;
}

// The distinct prefixes of one level: five letters each, so that a million
// declarations stay within the 16 MiB a start tag may hold.
std::string level_declarations(size_t level, size_t count) {
  std::string out;
  out.reserve(count * 15);
  for (size_t k = 0; k < count; ++k) {
    char prefix[6];
    size_t rest = level * count + k;
    for (int at = 4; at >= 0; --at) {
      prefix[at] = static_cast<char>('a' + rest % 26);
      rest /= 26;
    }
    prefix[5] = '\0';
    out += " xmlns:";
    out += prefix;
    out += "=\"u\"";
  }
  return out;
}

const std::string kStrictNs = "http://purl.oclc.org/ooxml/spreadsheetml/main";

// ` xmlns:a="ns" xmlns:b="ns" ...` for the names from `first` on, `count` of them.
std::string declarations_of(const std::vector<std::string>& names, size_t first, size_t count,
                            std::string_view ns) {
  std::string out;
  for (size_t k = first; k < first + count; ++k) {
    out += " xmlns:";
    out += names[k];
    out += "=\"";
    out += ns;
    out += '"';
  }
  return out;
}

// A styles part whose root carries `root_declarations` and whose content
// begins with `content`, with one cell style: a markup-compatibility block
// whose Choice requires `required`.
std::string prefix_styles_part(std::string_view root_declarations, std::string_view content,
                               std::string_view required) {
  std::string xml = kXmlHeader + "<styleSheet xmlns=\"" + kMainNs + "\" xmlns:mc=\"";
  xml += kCompatibilityNs;
  xml += '"';
  xml += root_declarations;
  xml += '>';
  xml += content;
  xml += "<numFmts count=\"1\"><numFmt numFmtId=\"164\" formatCode=\"0.00\"/></numFmts><cellXfs>";
  return xml + alternative_style(required) + "</cellXfs></styleSheet>";
}

// The namespace-prefix cases, over prefixes chosen to collide under the
// standard library's string hash or over their ordinary twins. All bind to
// the strict form of the spreadsheet's namespace, the shorter one, so that
// 260,000 declarations fit in the 16 MiB a start tag may hold.
std::string prefix_case_bytes(const std::string& which) {
  const bool colliding = which.starts_with("colliding-");
  if (!colliding && !which.starts_with("ordinary-")) return std::string();
  const std::string shape = which.substr(which.find('-') + 1);
  const auto names_of = [colliding](size_t count) {
    return colliding ? excel::testing::colliding_prefixes(count)
                     : excel::testing::numbered_prefixes(count);
  };
  const auto package = [](const std::string& styles) {
    return hostile_package(1, [] { return styled_cell_sheet(1); }, "", {.styles = styles});
  };
  if (shape == "rebound") {
    constexpr size_t kCount = 20'000;
    constexpr size_t kChildren = 50;
    const std::vector<std::string> names = names_of(kCount);
    const std::string child = "<extLst" + declarations_of(names, 0, kCount, "urn:x") + "/>";
    std::string children;
    for (size_t k = 0; k < kChildren; ++k) children += child;
    return package(
        prefix_styles_part(declarations_of(names, 0, kCount, kStrictNs), children, names.back()));
  }
  if (shape == "nested") {
    constexpr size_t kLevels = 8;
    constexpr size_t kPerLevel = 100'000;
    const std::vector<std::string> names = names_of(kLevels * kPerLevel);
    std::string levels;
    for (size_t level = 1; level < kLevels; ++level) {
      levels += "<extLst" + declarations_of(names, level * kPerLevel, kPerLevel, kStrictNs) + ">";
    }
    for (size_t level = 1; level < kLevels; ++level) levels += "</extLst>";
    return package(prefix_styles_part(declarations_of(names, 0, kPerLevel, kStrictNs), levels,
                                      names[kPerLevel - 1]));
  }
  for (const size_t count : {size_t{2'000}, size_t{40'000}, size_t{100'000}, size_t{260'000}}) {
    if (shape != std::to_string(count)) continue;
    const size_t times = count == 2'000 ? 2'000'000 : 200'000;
    const std::vector<std::string> names = names_of(count);
    std::string required = names.back();
    for (size_t k = 1; k < times; ++k) required += " " + names.back();
    return package(prefix_styles_part(declarations_of(names, 0, count, kStrictNs), "", required));
  }
  return std::string();
}

std::string hostile_bytes(const std::string& which) {
  constexpr size_t kMostStyles = 199'998;  // with one base style and one format: the limit
  if (std::string bytes = prefix_case_bytes(which); !bytes.empty()) return bytes;
  if (which == "requires") {
    std::string required = "p0";
    for (size_t k = 1; k < 200'000; ++k) required += " p0";
    return hostile_package(
        1, [] { return styled_cell_sheet(1); }, "",
        {.styles = declaring_styles_part(20'000, 1, alternative_style(required))});
  }
  if (which == "requires-choices") {
    return hostile_package(
        1, [] { return styled_cell_sheet(20'000); }, "",
        {.styles = declaring_styles_part(50'000, 20'000, alternative_style("p0"))});
  }
  if (which == "attributes") {
    return hostile_package(
        1, [] { return styled_cell_sheet(1); }, "",
        {.styles = kXmlHeader + "<styleSheet xmlns=\"" + kMainNs + "\"" +
                   descending_attributes(200'000) +
                   "><cellXfs count=\"1\"><xf numFmtId=\"14\"/></cellXfs></styleSheet>"});
  }
  if (which == "prefixes") {
    constexpr size_t kLevels = 8;
    constexpr size_t kPerLevel = 1'000'000;
    std::string xml = kXmlHeader + "<styleSheet xmlns=\"" + kMainNs + "\"" +
                      level_declarations(0, kPerLevel) + ">";
    for (size_t level = 1; level < kLevels; ++level) {
      xml += "<extLst" + level_declarations(level, kPerLevel) + ">";
    }
    for (size_t level = 1; level < kLevels; ++level) xml += "</extLst>";
    xml += "<cellXfs count=\"1\"><xf numFmtId=\"14\"/></cellXfs></styleSheet>";
    return hostile_package(1, [] { return styled_cell_sheet(1); }, "", {.styles = xml});
  }
  for (const size_t count : {size_t{2'000}, size_t{20'000}, kMostStyles}) {
    if (which != "styles-" + std::to_string(count)) continue;
    return hostile_package(
        1, [&] { return styled_cell_sheet(count); }, "",
        {.styles = styles_part(count, "<xf numFmtId=\"164\" applyNumberFormat=\"1\"/>",
                               repeated("#,##0.00 ", kMiB))});
  }
  if (which == "alternate") {
    const std::string style =
        "<mc:AlternateContent xmlns:mc=\"http://schemas.openxmlformats.org/markup-compatibility/"
        "2006\"><mc:Choice xmlns:hs=\"http://schemas.haansoft.com/office/spreadsheet/8.0\" "
        "Requires=\"hs\"><xf numFmtId=\"14\" hs:x=\"1\"/></mc:Choice><mc:Fallback><xf "
        "numFmtId=\"164\"/></mc:Fallback></mc:AlternateContent>";
    return hostile_package(1, [&] { return styled_cell_sheet(kMostStyles); }, "",
                           {.styles = styles_part(kMostStyles, style, "0.00")});
  }
  for (const size_t count : {size_t{10'000}, size_t{40'000}, size_t{60'000}}) {
    if (which != "vba-" + std::to_string(count)) continue;
    return hostile_package(1,
                           [] { return worksheet("<row r=\"1\"><c r=\"A1\"><v>1</v></c></row>"); },
                           "", {.vba_project = vba_project(count)});
  }
  if (which == "sheets") {
    // Rows of 16,384 cells without addresses, as tersely as a cell can be.
    const std::string row = "<row>" + repeated("<c><v>1</v></c>", 16'384 * 15) + "</row>";
    return hostile_package(
        4, [&] { return worksheet(repeated(row, 480 * kMiB - 100)); }, "");
  }
  if (which == "padded") {
    return hostile_package(
        4,
        [] {
          return worksheet("<row r=\"1\"><c r=\"A1\"><v>1</v></c></row>" +
                           repeated("\n      ", 480 * kMiB - 200) +
                           "<row r=\"2\"><c r=\"A2\"><v>2</v></c></row>");
        },
        "");
  }
  if (which == "cell") {
    return hostile_package(
        1,
        [] {
          return worksheet("<row r=\"1\"><c r=\"A1\" t=\"inlineStr\"><is><t>" +
                           repeated("x", 300 * kMiB) + "</t></is></c></row>");
        },
        "");
  }
  if (which == "string") {
    return hostile_package(
        1, [] { return worksheet("<row r=\"1\"><c r=\"A1\" t=\"s\"><v>0</v></c></row>"); },
        kXmlHeader + "<sst xmlns=\"" + kMainNs + "\" count=\"1\" uniqueCount=\"1\"><si><t>" +
            repeated("y", 250 * kMiB) + "</t></si></sst>");
  }
  if (which.starts_with("master")) {
    const size_t mib = which == "master10" ? 10 : which == "master30" ? 30 : 100;
    const bool used = which.ends_with("-used");
    return hostile_package(
        1,
        [mib, used] {
          return worksheet(
              "<row r=\"1\"><c r=\"A1\"><f t=\"shared\" ref=\"A1:A2\" si=\"0\">A1" +
              repeated("+A1", mib * kMiB - 2) + "</f><v>0</v></c></row>" +
              (used ? "<row r=\"2\"><c r=\"A2\"><f t=\"shared\" si=\"0\"/><v>0</v></c></row>"
                    : ""));
        },
        "");
  }
  if (which == "quotes" || which == "inspect-quotes") {
    std::string cells;
    for (int row = 1; row <= 8'000; ++row) {
      const std::string r = std::to_string(row);
      cells += "<row r=\"" + r + "\"><c r=\"A" + r + "\" s=\"1\"/></row>";
    }
    return hostile_package(
        1, [&] { return worksheet(cells); }, "",
        {.styles = kXmlHeader + "<styleSheet xmlns=\"" + kMainNs +
                   "\"><numFmts count=\"1\"><numFmt numFmtId=\"164\" formatCode=\"" +
                   repeated("\\&quot;", 64 * 1024 / 2 * 7) +
                   "\"/></numFmts><cellXfs count=\"2\"><xf numFmtId=\"0\"/><xf numFmtId=\"164\" "
                   "applyNumberFormat=\"1\"/></cellXfs></styleSheet>"});
  }
  if (which == "utf16") {
    constexpr auto kLittle = excel::Utf16Order::LittleEndian;
    return hostile_package(
        1,
        [&] {
          const std::string xml =
              worksheet("<row r=\"1\"><c r=\"A1\" t=\"inlineStr\"><is><t>@</t></is></c></row>");
          const size_t at = xml.find('@');
          return excel::testing::utf16(xml.substr(0, at), kLittle, true) +
                 repeated("\x2D\x4E", 200 * kMiB) +
                 excel::testing::utf16(xml.substr(at + 1), kLittle, false);
        },
        "");
  }
  return std::string();
}

// What morvek-inspect writes, counted and dropped.
class CountingBuffer final : public std::streambuf {
 public:
  uint64_t bytes = 0;

 protected:
  int_type overflow(int_type c) override {
    if (!traits_type::eq_int_type(c, traits_type::eof())) ++bytes;
    return traits_type::not_eof(c);
  }
  std::streamsize xsputn(const char*, std::streamsize n) override {
    bytes += static_cast<uint64_t>(n);
    return n;
  }
};

// Each case in processes of its own: one writes the package to a file, the
// next reads and parses it, so the peak resident memory is the parse's.
int run_hostile(const std::string& which, bool check_alongside) {
  char path[] = "/tmp/morvek-hostile-XXXXXX.xlsx";
  const int fd = mkstemps(path, 5);
  if (fd < 0) return 1;
  close(fd);
  const pid_t writer = fork();
  if (writer == 0) {
    const std::string bytes = hostile_bytes(which);
    std::ofstream(path, std::ios::binary)
        .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    std::printf("== hostile %s: %.2f MB packed\n", which.c_str(),
                static_cast<double>(bytes.size()) / 1e6);
    std::fflush(stdout);
    _exit(bytes.empty() ? 1 : 0);
  }
  int status = 0;
  if (writer < 0 || waitpid(writer, &status, 0) != writer || !WIFEXITED(status) ||
      WEXITSTATUS(status) != 0) {
    unlink(path);
    return 1;
  }
  const pid_t parser = fork();
  if (parser == 0) {
    if (which.starts_with("inspect-")) {
      // The tool reads the file itself.
      CountingBuffer counted;
      std::ostream out(&counted);
      std::ostringstream err;
      const auto start = std::chrono::steady_clock::now();
      const int exit_code = tools::run_parse_command(path, out, err);
      std::printf("morvek-inspect parse: status %d, %.1f MB written in %.2f s, peak RSS %ld MB%s\n",
                  exit_code, static_cast<double>(counted.bytes) / 1e6, seconds_since(start),
                  peak_rss_mb(), err.str().c_str());
      std::fflush(stdout);
      _exit(0);
    }
    const std::string bytes = read_file(path);
    const auto start = std::chrono::steady_clock::now();
    excel::ParseOptions options;
    options.check_alongside = check_alongside;
    auto snapshot = excel::parse_workbook(bytes, excel::CaptureLimits{}, options);
    const double took = seconds_since(start);
    std::string outcome = snapshot ? "parsed" : "refused: " + snapshot.error();
    if (snapshot && !snapshot->metadata.vba_modules.empty()) {
      outcome += " (" + std::to_string(snapshot->metadata.vba_modules.size()) + " VBA modules)";
    }
    std::printf("%s in %.2f s%s, peak RSS %ld MB (the file's bytes included)\n", outcome.c_str(),
                took, check_alongside ? " with the check alongside" : "", peak_rss_mb());
    std::fflush(stdout);
    _exit(0);
  }
  const bool parsed = parser > 0 && waitpid(parser, &status, 0) == parser && WIFEXITED(status) &&
                      WEXITSTATUS(status) == 0;
  unlink(path);
  return parsed ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string which = argc > 1 ? argv[1] : "standard";
  bench::WorkbookShape shape;
  if (which == "parse" && argc == 3) {
    return parse_rounds({argv[2], shape, 5, false}, read_file(argv[2]));
  }
  if (which == "parse-only" && argc == 3) {
    return parse_rounds({argv[2], shape, 5, false, false, false}, read_file(argv[2]));
  }
  if (which == "parse-alongside" && argc == 3) {
    return parse_rounds({argv[2], shape, 5, false, true}, read_file(argv[2]));
  }
  if (which == "write" && argc == 3) {
    const bench::GeneratedWorkbook workbook = bench::generate_workbook(shape);
    std::ofstream(argv[2], std::ios::binary)
        .write(workbook.bytes.data(), static_cast<std::streamsize>(workbook.bytes.size()));
    return 0;
  }
  if (which == "hostile" || which == "hostile-alongside") {
    const bool alongside = which == "hostile-alongside";
    if (argc == 3) return run_hostile(argv[2], alongside);
    int failed = 0;
    for (const char* each :
         {"sheets",       "padded",         "cell",      "string",    "styles-2000",
          "styles-20000", "styles-199998",  "alternate", "vba-10000", "vba-40000",
          "vba-60000",    "master10",       "master30",  "master100", "master100-used",
          "quotes",       "inspect-quotes", "utf16",     "requires",  "requires-choices",
          "attributes",   "prefixes"}) {
      failed |= run_hostile(each, alongside);
    }
    // Each prefix case beside its twin.
    for (const char* kind : {"2000", "40000", "100000", "260000", "rebound", "nested"}) {
      failed |= run_hostile(std::string("colliding-") + kind, alongside);
      failed |= run_hostile(std::string("ordinary-") + kind, alongside);
    }
    return failed;
  }
  if (which == "hostile-write" && argc == 4) {
    const std::string bytes = hostile_bytes(argv[2]);
    std::ofstream(argv[3], std::ios::binary)
        .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return bytes.empty() ? 1 : 0;
  }
  if (which == "standard") {
    return run({"100,000 x 10: strings, floats, dates, shared formulas", shape, 5, false});
  }
  shape.rows = 500'000;
  shape.formulas_everywhere = true;
  shape.extra_sheets = false;
  shape.level = 1;
  if (which == "formulas") {
    return run({"500,000 x 10, a shared formula in every cell", shape, 1, false});
  }
  if (which == "over") {
    shape.rows = 500'001;
    shape.last_row_cells = 1;
    return run({"5,000,001 cells: one over the limit", shape, 1, true});
  }
  shape.formulas_everywhere = false;
  shape.numbers_only = true;
  if (which == "numbers") {
    return run({"5,000,000 plain numbers", shape, 1, false});
  }
  if (which == "double") {
    shape.rows = 1'000'000;
    return run({"10,000,000 plain numbers: twice the limit", shape, 1, true});
  }
  std::fprintf(stderr,
               "usage: bench_workbook_reader [standard|formulas|over|numbers|double] | parse FILE "
               "| parse-only FILE | write FILE | hostile [CASE] | hostile-write CASE FILE\n");
  return 2;
}
