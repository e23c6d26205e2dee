// libFuzzer target: a tool's output through the listing of one of a few
// fixture command records (the first byte picks it): the bytes decoded as
// UTF-8 or Latin-1, then the listing's line steps into a target that
// follows the folder moves. Every answer is 0 or a code of 1000 and more,
// never a crash or a hang; the listing read straight from the bytes gives
// the same answer and the same folders and entries as the decoded text,
// and so does UTF-8 read as it arrives in pieces, once replayed.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>

#include <wx/init.h>

#include "foundation/core/qel_encoding.h"
#include "vfs/scc/scc_output.h"

namespace {

class Target final : public scc::ListingTarget {
 public:
  int32_t start(bool, bool) override { return 0; }
  size_t database_steps() const override { return 1; }
  int32_t set_folder(const wxString& path, bool side_effect) override {
    depth = path.Freq('/');
    trace += wxS("S") + path + (side_effect ? wxS("+\n") : wxS("\n"));
    return 0;
  }
  int32_t enter_folder(const wxString& name) override {
    ++depth;
    trace += wxS("E") + name + wxS("\n");
    return 0;
  }
  int32_t leave_folder() override {
    if (depth == 0) __builtin_trap();  // the listing never leaves more folders than it entered
    --depth;
    trace += wxS("L\n");
    return 0;
  }
  void add(SListingEntry&& entry) override {
    if (!entry.is_folder() && !entry.is_file()) __builtin_trap();
    trace += wxString::Format(wxS("A%u %lld "), static_cast<unsigned>(entry.flags), static_cast<long long>(entry.size)) +
             entry.name.to_wx_string() + wxS("\n");
  }
  size_t depth = 0;
  wxString trace;
};

IQxFSCliScc::SCommand fixture(uint8_t which) {
  IQxFSCliScc::SCommand c;
  switch (which % 4) {
    case 0:  // git ls-tree -l
      c.accepted_lines = wxS("^.{6} (blob|tree|commit) .{40}(?:.{24})?? +(.*?)\\t(.*)$");
      c.specific_lines = wxS("^.{6} (tree|commit) ");
      c.field_order_name = 3;
      c.field_order_size = 2;
      c.decode_names = 2;
      c.folder_each_line = true;
      c.folder_change_rooted = true;
      break;
    case 1:  // svn ls -v
      c.accepted_lines = wxS("^ *\\d+ .{1,8}? [ O] +(\\d*) [A-Z][a-z]{2} [ \\d]\\d +[\\d:]{4,5} (\\.[^/].*?|[^.].*?|\\.\\..*?)/?$");
      c.specific_lines = wxS("/$");
      c.field_order_name = 2;
      c.field_order_size = 1;
      break;
    case 2:  // nesting by tabs, with dates
      c.accepted_lines = wxS("^\\t*([DF]) (\\S+) (.*)$");
      c.specific_lines = wxS("^\\t*D ");
      c.field_order_name = 3;
      c.field_order_date = 2;
      c.date_format = wxS("%Y-%m-%d");
      c.folders_by_indentation = true;
      c.decode_names = 1;
      break;
    default:  // folder headers, paths with database steps
      c.folder_change_lines = wxS("^(.*):$");
      c.ignore_before_folder_change = true;
      c.folder_each_line = true;
      c.folder_change_database_rooted = true;
      c.folder_side_effect = true;
      c.specific_lines_are_folders = false;
      c.specific_lines = wxS("\\.");
      break;
  }
  return c;
}

void check(int32_t code) {
  if (code != 0 && code < 1000) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  static wxInitializer wx;
  return wx.IsOk() ? 0 : 1;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const IQxFSCliScc::SCommand command = fixture(data[0]);
  const std::string bytes(reinterpret_cast<const char*>(data + 1), size - 1);
  const uint32_t encoding = (data[0] & 4) ? 65001 : QelMbcsTool::find_encoding_by_name("ISO-8859-1");
  wxString output;
  const int32_t decoded = scc::decode_output(bytes, encoding, output);
  check(decoded);
  Target by_text, by_bytes;
  const int32_t listed = decoded == 0 ? scc::parse_listing(command, output, by_text, encoding) : decoded;
  check(listed);
  const int32_t direct = scc::parse_listing_output(command, bytes, encoding, by_bytes);
  if (direct != listed || by_bytes.trace != by_text.trace) __builtin_trap();
  {
    // Read on a thread of its own, its calls handed on one to three at a
    // time: the same answer and trace.
    const size_t batch = scc::ListingQueue::set_batch_calls(1 + size % 3);
    const size_t from = scc::ListingQueue::set_threaded_from(0);
    Target queued;
    const int32_t threaded = scc::parse_listing_output(command, bytes, encoding, queued);
    scc::ListingQueue::set_batch_calls(batch);
    scc::ListingQueue::set_threaded_from(from);
    if (threaded != direct || queued.trace != by_bytes.trace) __builtin_trap();
  }
  if (encoding == 65001) {
    // Read as the bytes arrive, in pieces of 1 to 8 bytes: plain UTF-8 read
    // to its end gives the same answer and, replayed, the same trace (a
    // failing listing stops before the lines that follow).
    const size_t piece = 1 + (data[0] >> 5);
    size_t handed = 0;
    const auto more = [&](std::string& arrived) {
      if (handed >= bytes.size()) return false;
      const size_t n = std::min(piece, bytes.size() - handed);
      arrived.append(bytes, handed, n);
      handed += n;
      return true;
    };
    scc::ListingRecorder recorder(1);
    bool plain = false;
    const int32_t arriving = scc::parse_listing_arriving(command, more, recorder, plain);
    check(arriving);
    if (plain && arriving == 0) {
      Target replayed;
      if (arriving != direct || recorder.replay(replayed) != 0 || replayed.trace != by_bytes.trace) __builtin_trap();
    }
  }
  if (decoded == 0) (void)scc::decode_listed_name(output.Left(200), 2, encoding);
  return 0;
}
