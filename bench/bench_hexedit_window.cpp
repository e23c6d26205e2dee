// The hexadecimal editor's cost of one page: a rebuild of a 60 x 16 window
// of the presentation grid over a file plus the formatting of its 60 lines
// (hexadecimal bytes, then the Windows-1252 characters), at 20 offsets
// spread over the file. The page must cost the same wherever it lies.
//   bench_hexedit_window pages FILE [REPEATS]  per-page medians; exit 1 past
//                                              0.5 ms or slowest/fastest 1.5
//   bench_hexedit_window dump FILE OFFSET      one page as `xxd -p -c16`
//                                              writes it, for hyperfine
// The file is the 4 GiB sparse one of bench/NOTES.md.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <wx/init.h>

#include "diff/hexedit/vq_cell_format.h"
#include "diff/hexedit/vq_file_data_provider.h"
#include "diff/hexedit/vq_presentation_grid.h"
#include "foundation/core/qel_error.h"

namespace {

constexpr uint32_t kLines = 60;
constexpr uint32_t kBytes = 16;

VqBinary::SColumnPresentation hex_column(bool lower_case_dump) {
  VqBinary::SColumnPresentation p;
  p.separator = !lower_case_dump;
  return p;
}

VqBinary::SColumnPresentation text_column() {
  VqBinary::SColumnPresentation p;
  p.text_encoding = 1252;
  p.separator = false;
  return p;
}

// Formats every shown line of the grid into out, one context per line and
// column, as the editor's paint does.
void format_page(const VqBinary::PresentationGrid& grid, const VqBinary::SColumnPresentation& hex,
                 const VqBinary::SColumnPresentation* text, QelDescStr& out) {
  const auto& items = grid.items();
  uint8_t line_bytes[kBytes];
  for (const VqBinary::PresentationGrid::Line& line : grid.lines()) {
    if (line.data_position == VqBinary::PresentationGrid::kNoData) continue;
    for (uint32_t i = 0; i < kBytes; ++i) line_bytes[i] = uint8_t(items[line.first_item + i]);
    VqBinary::CellFormatContext hex_context;
    for (uint32_t i = 0; i < kBytes; ++i) hex.format_cell(std::span(line_bytes + i, 1), out, hex_context);
    if (text) {
      VqBinary::CellFormatContext text_context;
      for (uint32_t i = 0; i < kBytes; ++i) text->format_cell(std::span(line_bytes + i, 1), out, text_context);
    }
    if (!out.append_raw("\n", 1, QelEncoding::utf8)) throw QelError(QEL_ERR_NO_MEMORY);
  }
}

// A 60 x 16 grid over the file.
struct Window {
  explicit Window(const std::string& path) : data(path) {
    grid.set_data_provider(&data);
    grid.set_bytes_per_line(kBytes);
    grid.set_line_count(kLines);
  }
  VqBinary::FileDataProvider data;
  VqBinary::PresentationGrid grid;
};

int pages(const std::string& path, int repeats) {
  Window window(path);
  VqBinary::FileDataProvider& data = window.data;
  VqBinary::PresentationGrid& grid = window.grid;
  const uint64_t length = data.get_length();
  const uint64_t span = length > kLines * kBytes ? length - kLines * kBytes : 0;
  const VqBinary::SColumnPresentation hex = hex_column(false), text = text_column();
  std::vector<double> medians;
  QelDescStr out;
  out.set_encoding(QelEncoding::utf8);
  for (int page = 0; page < 20; ++page) {
    const uint64_t offset = span / 19 * uint64_t(page) / kBytes * kBytes;
    std::vector<double> times;
    for (int r = 0; r < repeats; ++r) {
      out.clear();
      const auto start = std::chrono::steady_clock::now();
      grid.set_top_offset(int64_t(offset));
      grid.refresh(true);
      format_page(grid, hex, &text, out);
      times.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }
    std::nth_element(times.begin(), times.begin() + repeats / 2, times.end());
    medians.push_back(times[size_t(repeats / 2)]);
    std::printf("offset %12llu  %.4f ms  (%u bytes of text)\n", static_cast<unsigned long long>(offset), medians.back(),
                out.byte_length());
  }
  const double fastest = *std::min_element(medians.begin(), medians.end());
  const double slowest = *std::max_element(medians.begin(), medians.end());
  std::printf("fastest %.4f ms, slowest %.4f ms, slowest/fastest %.2f\n", fastest, slowest, slowest / fastest);
  return slowest <= 0.5 && slowest / fastest <= 1.5 ? 0 : 1;
}

int dump(const std::string& path, uint64_t offset) {
  Window window(path);
  VqBinary::PresentationGrid& grid = window.grid;
  grid.set_top_offset(int64_t(offset));
  grid.refresh(true);
  QelDescStr out;
  out.set_encoding(QelEncoding::utf8);
  format_page(grid, hex_column(true), nullptr, out);
  std::string text(reinterpret_cast<const char*>(out.get_data()), out.byte_length());
  for (char& c : text) c = char(c >= 'A' && c <= 'F' ? c - 'A' + 'a' : c);
  std::fwrite(text.data(), 1, text.size(), stdout);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  wxInitializer initializer;
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s pages FILE [REPEATS] | dump FILE OFFSET\n", argv[0]);
    return 2;
  }
  try {
    const std::string mode = argv[1];
    if (mode == "pages") return pages(argv[2], argc > 3 ? std::max(1, std::atoi(argv[3])) : 201);
    if (mode == "dump" && argc > 3) return dump(argv[2], std::strtoull(argv[3], nullptr, 10));
  } catch (const QelError& e) {
    std::fprintf(stderr, "error %d\n", e.code());
    return 2;
  }
  std::fprintf(stderr, "unknown mode\n");
  return 2;
}
