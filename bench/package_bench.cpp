// Times the checks and the metadata read that run before a workbook's cells
// are read, over packages generated in memory.
//   bench_package cells [cells]   a deflated workbook (default 1,000,000 cells):
//                                 open_package_checked, then read_worksheet_metadata
//   bench_package expand          one part that inflates to 2 GiB of spaces:
//                                 the package check under the default limits (it stops
//                                 past 512 MiB) and under limits that let all of it
//                                 through, with the process's peak resident memory

#include <sys/resource.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "bench/measure.h"
#include "excel-parser/capture_limits.h"
#include "excel-parser/worksheet_metadata.h"
#include "excel-parser/zip_writer.h"

namespace {

using morvek::bench::peak_rss_mb;
using morvek::bench::seconds_since;

using namespace morvek::excel;

// Bijective base 26: col 0 gives "A" and 25 gives "Z". For 26, n = 27 gives 'A', then n = 1 gives
// another 'A', so the result is "AA".
std::string column_letters(uint32_t col) {
  std::string letters;
  for (uint32_t n = col + 1; n > 0; n = (n - 1) / 26) {
    letters.insert(letters.begin(), static_cast<char>('A' + (n - 1) % 26));
  }
  return letters;
}

// Shared by the relationship types and the workbook's r: prefix.
const std::string kRelationshipsNs =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships";

// A worksheet of `cells` cells, 20 to a row, with styles from cells, rows
// and columns, a formula in every tenth cell and a merged range every
// thousand rows.
std::string generate_worksheet(size_t cells) {
  // Matches spans="1:20" on every row.
  constexpr uint32_t kColumns = 20;
  std::string xml =
      "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
      "<worksheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\">"
      "<cols><col min=\"5\" max=\"8\" width=\"12\" style=\"2\" customWidth=\"1\"/></cols>"
      "<sheetData>";
  // Reserves about 40 bytes per cell to avoid repeated growth.
  xml.reserve(cells * 40);
  std::string merges;
  size_t made = 0;
  // Rows continue until cells are made, so the last row can be partial: 1,000,010 cells gives
  // 50,001 rows, the last with 10 cells.
  for (uint32_t row = 1; made < cells; ++row) {
    const std::string row_text = std::to_string(row);
    xml += "<row r=\"" + row_text + "\" spans=\"1:20\"";
    // Every 50th row carries row style 3.
    if (row % 50 == 0) xml += " s=\"3\" customFormat=\"1\"";
    xml += ">";
    for (uint32_t col = 0; col < kColumns && made < cells; ++col, ++made) {
      xml += "<c r=\"" + column_letters(col) + row_text + "\"";
      // Columns 1, 5, 9, 13 and 17 (B, F, J, N, R) get cell style 1.
      if (col % 4 == 1) xml += " s=\"1\"";
      xml += ">";
      // Full rows start at a multiple of 20, so the formulas land in columns A and K.
      if (made % 10 == 0) xml += "<f>A" + row_text + "*2</f>";
      xml += "<v>" + std::to_string(made % 100000) + "</v></c>";
    }
    xml += "</row>";
    if (row % 1000 == 0) merges += "<mergeCell ref=\"A" + row_text + ":B" + row_text + "\"/>";
  }
  // The mergeCells element is written even when empty, below 1,000 rows.
  xml += "</sheetData><mergeCells>" + merges + "</mergeCells></worksheet>";
  return xml;
}

// expanded returns the total uncompressed size of all parts, which run_cells uses for the MB/s
// figure.
std::string generate_workbook_package(size_t cells, size_t& expanded) {
  const std::string relationships =
      "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
      "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
      "<Relationship Id=\"rId1\" Type=\"" +
      kRelationshipsNs +
      "/worksheet\" Target=\"worksheets/sheet1.xml\"/>"
      "<Relationship Id=\"rId2\" Type=\"" +
      kRelationshipsNs +
      "/styles\" Target=\"styles.xml\"/>"
      "</Relationships>";
  const std::string workbook =
      "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
      "<workbook xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" "
      "xmlns:r=\"" +
      kRelationshipsNs +
      "\"><sheets>"
      "<sheet name=\"Data\" sheetId=\"1\" r:id=\"rId1\"/></sheets></workbook>";
  const std::string styles =
      "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
      "<styleSheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\">"
      "<numFmts count=\"2\"><numFmt numFmtId=\"164\" formatCode=\"#,##0.00 &quot;EUR&quot;\"/>"
      "<numFmt numFmtId=\"165\" formatCode=\"yyyy-mm-dd hh:mm\"/></numFmts>"
      "<cellStyleXfs count=\"1\"><xf numFmtId=\"0\"/></cellStyleXfs>"
      "<cellXfs count=\"4\"><xf numFmtId=\"0\" xfId=\"0\"/>"
      "<xf numFmtId=\"164\" xfId=\"0\" applyNumberFormat=\"1\"/>"
      "<xf numFmtId=\"14\" xfId=\"0\" applyNumberFormat=\"1\"/>"
      "<xf numFmtId=\"165\" xfId=\"0\" applyNumberFormat=\"1\"/></cellXfs></styleSheet>";
  const std::string worksheet = generate_worksheet(cells);
  expanded = relationships.size() + workbook.size() + styles.size() + worksheet.size();

  ZipWriter writer;
  writer.add("xl/_rels/workbook.xml.rels", relationships);
  writer.add("xl/workbook.xml", workbook);
  writer.add("xl/styles.xml", styles);
  writer.add("xl/worksheets/sheet1.xml", worksheet);
  // The writer reports failure through its result; the bench then exits with status 1.
  auto bytes = writer.finish();
  if (!bytes) {
    std::fprintf(stderr, "zip writer failed: %s\n", bytes.error().c_str());
    std::exit(1);
  }
  return std::move(*bytes);
}

int run_cells(size_t cells) {
  size_t expanded = 0;
  auto start = std::chrono::steady_clock::now();
  const std::string bytes = generate_workbook_package(cells, expanded);
  std::printf("cells: %zu, package %zu bytes, expanded %zu bytes, generated in %.2f s\n", cells,
              bytes.size(), expanded, seconds_since(start));

  // Starts high so the first round sets both minimums.
  double best_check = 1e9;
  double best_metadata = 1e9;
  for (int round = 0; round < 3; ++round) {
    start = std::chrono::steady_clock::now();
    // Each round checks the same bytes again with the default limits.
    auto package = open_package_checked(bytes, CaptureLimits{});
    const double check_s = seconds_since(start);
    if (!package) {
      std::fprintf(stderr, "package check failed: %s\n", package.error().c_str());
      return 1;
    }
    // A fresh budget each round, so the printed counts cover one metadata read.
    CaptureBudget budget;
    start = std::chrono::steady_clock::now();
    auto metadata = read_worksheet_metadata(*package, budget);
    const double metadata_s = seconds_since(start);
    if (!metadata) {
      std::fprintf(stderr, "metadata failed: %s\n", metadata.error().c_str());
      return 1;
    }
    best_check = std::min(best_check, check_s);
    best_metadata = std::min(best_metadata, metadata_s);
    if (round == 0) {
      // "Data" is the sheet name declared in workbook.xml.
      const WorksheetMetadata& sheet = metadata->at("Data");
      std::printf(
          "metadata: %zu value cells, %zu formats, %zu merged, formulas %s, %llu cells "
          "charged, %llu text bytes\n",
          sheet.value_cells.size(), sheet.number_formats.size(), sheet.merged_cells.size(),
          sheet.has_formulas ? "yes" : "no", static_cast<unsigned long long>(budget.metadata_cells),
          static_cast<unsigned long long>(budget.text_bytes));
    }
  }
  // Expanded bytes over the best check time, in millions of bytes per second.
  std::printf("open_package_checked:    %.3f s (best of 3, %.0f MB/s expanded)\n", best_check,
              static_cast<double>(expanded) / best_check / 1e6);
  // Best metadata time spread over the requested cell count, in nanoseconds.
  std::printf("read_worksheet_metadata: %.3f s (best of 3, %.0f ns per cell)\n", best_metadata,
              best_metadata * 1e9 / static_cast<double>(cells));
  std::printf("peak RSS: %ld MB\n", peak_rss_mb());
  return 0;
}

// A raw deflate stream of `size` spaces, made a mebibyte at a time so that
// only the compressed stream is ever held.
std::string deflate_spaces(uint64_t size, uint32_t& crc) {
  const std::vector<char> chunk(size_t{1} << 20, ' ');
  // The CRC of one full chunk is computed once and reused for every full chunk.
  const uLong chunk_crc = crc32_z(0, reinterpret_cast<const Bytef*>(chunk.data()), chunk.size());
  z_stream stream{};
  // Level 9 with negative window bits gives a raw deflate stream with no zlib header, as a zip
  // part holds.
  if (deflateInit2(&stream, 9, Z_DEFLATED, -MAX_WBITS, 9, Z_DEFAULT_STRATEGY) != Z_OK) {
    std::fprintf(stderr, "deflateInit2 failed\n");
    std::exit(1);
  }
  std::string out;
  std::vector<char> buffer(size_t{1} << 16);
  uLong running_crc = 0;
  // For 2 GiB this runs 2,048 full chunks.
  for (uint64_t done = 0; done < size;) {
    const auto n = static_cast<uInt>(std::min<uint64_t>(chunk.size(), size - done));
    done += n;
    // Full chunks join the precomputed CRC with crc32_combine instead of scanning a mebibyte
    // again; only a short last chunk is scanned.
    running_crc = n == chunk.size()
                      ? crc32_combine(running_crc, chunk_crc, static_cast<z_off_t>(n))
                      : crc32_z(running_crc, reinterpret_cast<const Bytef*>(chunk.data()), n);
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(chunk.data()));
    stream.avail_in = n;
    // Z_FINISH goes only with the last chunk, so the stream ends once.
    const int flush = done == size ? Z_FINISH : Z_NO_FLUSH;
    // A full output buffer means deflate may have more pending, so it is drained until space is
    // left.
    do {
      stream.next_out = reinterpret_cast<Bytef*>(buffer.data());
      stream.avail_out = static_cast<uInt>(buffer.size());
      deflate(&stream, flush);
      out.append(buffer.data(), buffer.size() - stream.avail_out);
    } while (stream.avail_out == 0);
  }
  deflateEnd(&stream);
  crc = static_cast<uint32_t>(running_crc);
  return out;
}

std::string one_part_package(const std::string& compressed, uint64_t declared, uint32_t crc) {
  ZipWriter writer;
  writer.add("xl/worksheets/sheet1.xml", "",
             {.declared_size = declared, .crc32 = crc, .raw_data = compressed});
  auto bytes = writer.finish();
  if (!bytes) {
    std::fprintf(stderr, "zip writer failed: %s\n", bytes.error().c_str());
    std::exit(1);
  }
  return std::move(*bytes);
}

void time_check(const char* what, const std::string& bytes, const CaptureLimits& limits) {
  const auto start = std::chrono::steady_clock::now();
  auto package = open_package_checked(bytes, limits);
  const double seconds = seconds_since(start);
  // Peak RSS is the process's maximum so far, so each line also reflects the steps before it.
  std::printf("%-44s %7.3f s  peak RSS %4ld MB  %s\n", what, seconds, peak_rss_mb(),
              package ? "passed" : package.error().c_str());
}

int run_expand() {
  // 2 << 30 = 2,147,483,648 bytes.
  constexpr uint64_t kExpanded = uint64_t{2} << 30;
  const auto start = std::chrono::steady_clock::now();
  uint32_t crc = 0;
  const std::string compressed = deflate_spaces(kExpanded, crc);
  // The same content twice: once declaring its true size, once claiming ten
  // bytes so that only the streaming sums can catch it.
  const std::string honest = one_part_package(compressed, kExpanded, crc);
  // The same stream and CRC, but declaring 10 bytes.
  const std::string lying = one_part_package(compressed, 10, crc);
  std::printf("packages: %zu bytes, one part of %llu bytes, generated in %.2f s, peak RSS %ld MB\n",
              honest.size(), static_cast<unsigned long long>(kExpanded), seconds_since(start),
              peak_rss_mb());

  CaptureLimits roomy;
  // Raises only the part limit, to the full 2 GiB.
  roomy.max_part_bytes = kExpanded;
  time_check("true size, default limits (not inflated):", honest, CaptureLimits{});
  time_check("claims 10 bytes, default limits:", lying, CaptureLimits{});
  // Runs last because peak RSS only grows, so the fully inflated case would otherwise raise the
  // figures printed for the two checks before it.
  time_check("true size, part limit 2 GiB (all inflated):", honest, roomy);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // Without arguments the cells mode runs with 1,000,000 cells.
  const std::string_view mode = argc > 1 ? argv[1] : "cells";
  if (mode == "cells") {
    const size_t cells = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 1'000'000;
    return run_cells(cells);
  }
  if (mode == "expand") return run_expand();
  // Any other mode prints usage and exits with status 2.
  std::fprintf(stderr, "usage: bench_package [cells [count] | expand]\n");
  return 2;
}
