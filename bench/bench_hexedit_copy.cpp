// The hexadecimal editor's clipboard copy: a whole file copied as text from a
// 1-byte hexadecimal column ("0A " a byte, the editor's Select All then
// Copy), against `xxd -p` writing the same bytes.
//   bench_hexedit_copy copy FILE   the text to standard output, as ASCII
//   bench_hexedit_copy check FILE  exit 1 unless the digits equal xxd -p's
// Under hyperfine: `bench_hexedit_copy copy F >/dev/null` against
// `xxd -p F >/dev/null`; peak memory from /usr/bin/time -v.
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <string>
#include <vector>

#include <wx/init.h>

#include "diff/hexedit/vq_file_data_provider.h"
#include "diff/hexedit/vq_presentation_grid.h"
#include "diff/hexedit/vq_view.h"
#include "foundation/core/qel_error.h"

namespace {

class CopyView final : public VqBinary::TabularView {
 public:
  bool has_focus() override { return true; }
  bool is_line_margin_point(int64_t, int64_t) override { return false; }
  void context_hook(void*) override {}
};

// The copy of the whole file, UTF-16 as the clipboard gets it.
QelDescStr copy_file(const std::string& path) {
  VqBinary::FileDataProvider data(path);
  VqBinary::PresentationGrid grid;
  grid.set_data_provider(&data);
  grid.set_bytes_per_line(16);
  grid.set_line_count(60);
  grid.refresh(true);
  CopyView view;
  view.set_presentation_cache(&grid);
  QelDescStr out;
  view.copy_as_text(out, 0, VqBinary::GridPosition(grid.make_coordinate(0, 1, 0)),
                    VqBinary::GridPosition(grid.make_coordinate(data.get_length(), 1, 0)));
  grid.set_annotation_provider(nullptr);
  return out;
}

// Writes the UTF-16 text (ASCII only) as bytes, a block at a time.
void write_ascii(const QelDescStr& text) {
  const auto* units = reinterpret_cast<const char16_t*>(text.get_data());
  const size_t count = text.byte_length() / 2;
  std::vector<char> block(1 << 16);
  for (size_t at = 0; at < count;) {
    const size_t n = std::min(block.size(), count - at);
    for (size_t k = 0; k < n; ++k) block[k] = char(units[at + k]);
    if (std::fwrite(block.data(), 1, n, stdout) != n) throw QelError(QEL_ERR_WRITE_OUTPUT);
    at += n;
  }
}

int check(const std::string& path, const QelDescStr& text) {
  std::string ours;
  const auto* units = reinterpret_cast<const char16_t*>(text.get_data());
  for (size_t k = 0; k < text.byte_length() / 2; ++k)
    if (units[k] != u' ') ours.push_back(char(std::tolower(int(units[k]))));
  std::string peer;
  FILE* xxd = popen(("xxd -p '" + path + "'").c_str(), "r");
  if (!xxd) return 1;
  for (int c; (c = std::fgetc(xxd)) != EOF;)
    if (c != '\n') peer.push_back(char(c));
  pclose(xxd);
  std::printf("%s: %zu digits, xxd %zu\n", ours == peer ? "agree" : "DIFFER", ours.size(), peer.size());
  return ours == peer ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  wxInitializer wx;
  if (argc != 3) {
    std::fprintf(stderr, "usage: bench_hexedit_copy copy|check FILE\n");
    return 2;
  }
  try {
    const std::string mode = argv[1];
    const QelDescStr text = copy_file(argv[2]);
    if (mode == "check") return check(argv[2], text);
    write_ascii(text);
    return 0;
  } catch (const QelError& e) {
    std::fprintf(stderr, "error %d\n", int(e.code()));
    return 1;
  }
}
