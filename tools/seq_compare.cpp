// seq_compare: compares two files item by item with a sequence comparison
// algorithm along the controller's road (the result space is filled with
// the whole files as one zone, the zone is taken as a request, the algorithm
// runs over it, the task ends, the space is closed and drained) and prints
// the leaf changes. Each file's raw bytes are read through a filtered text
// input whose parent space is a shifted space of shift 0 (with --keep, over
// an impoverished input of the file). A developer tool for tests and
// benchmarks; not shipped.
//
//   seq_compare [options] FILE0 FILE1
//
// The algorithm and its match space are chosen as the binary comparison
// chooses them from its options (algorithm, distance, minimal match); the
// change limit and the sampling bits, when given, are set afterwards.
//     --algorithm=positional   positional matching (the default)
//     --algorithm=drh          the hash-anchored resynchronising diff
//     --max-resync-distance=N  anchors per side of the resynchronising diff
//                              (default 16384)
//     --anchor-sampling-bits=N window starts whose hash the largest prime below
//                              2^N divides are anchors (default 0: every one)
//     --minimal-match=N        shortest equal run reported as equal (default 1)
//     --max-changes=N          matching stops once this many entries are logged
//     --detail-changes         changes not empty on either side need details
//     --cmp-l                  prints, like cmp -l, every position inside a change that
//                              both files hold: offset from 1, then both bytes in octal
//     --rebuild=PATH           writes to PATH the first file with every change
//                              replaced by the second file's bytes inside it
//     --block=N                read block in bytes (default 1048576)
//     --keep=PATH              reads each file through an impoverished input that
//                              keeps only the ranges listed in PATH, one "begin end"
//                              pair a line (end excluded, increasing, not empty):
//                              the rest is removed, and the changes are still
//                              given in file positions
//     --controller             compares through a dynamic comparison controller: the
//                              files are its text sources, one couple, run until
//                              nothing is pending; the changes are the built-in
//                              association's (not with --keep or --detail-changes)
//     --quiet                  prints nothing but errors
//
// Otherwise one line per leaf change: "start0 end0 start1 end1 flags" (flags
// in hexadecimal). Exit status: 0 when no change was found, 1 when some
// were, 2 on trouble.
#include <wx/init.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "diff/dyn/dyn_algorithms.h"
#include "diff/dyn/dyn_tasks.h"
#include "diff/seq/seq_algorithm.h"
#include "diff/seq/seq_algorithm_choice.h"
#include "diff/seq/seq_drh_diff.h"
#include "diff/seq/seq_change_list.h"
#include "diff/seq/seq_filtered_input.h"
#include "diff/seq/seq_impoverished_input.h"
#include "diff/seq/seq_match_space.h"
#include "diff/seq/seq_result_space.h"
#include "foundation/core/qel_error.h"
#include "foundation/io/qel_file.h"
#include "foundation/io/qel_stream_enumerators.h"

using namespace Qel::Differentiation::Seq;

namespace {

int usage() {
  std::fprintf(stderr,
               "usage: seq_compare [--algorithm=positional|drh] [--max-resync-distance=N] [--anchor-sampling-bits=N] "
               "[--minimal-match=N] [--max-changes=N] "
               "[--detail-changes] [--cmp-l] [--rebuild=PATH] [--block=N] [--keep=PATH] [--controller] [--quiet] "
               "FILE0 FILE1\n");
  return 2;
}

bool parse_number(std::string_view text, uint64_t& out) {
  if (text.empty()) return false;
  char* end = nullptr;
  const std::string s(text);
  out = std::strtoull(s.c_str(), &end, 10);
  return end && *end == 0;
}

// The task that details the one request; it reports no work of its own.
class Task final : public ResultSpace::DetailingTask {
 public:
  uint64_t work_done() override { return done; }
  uint64_t done = 0;
};

class Progress final : public Qel::IProgressW {
 public:
  void set_position(uint64_t value) override { task->done = value; }
  Task* task = nullptr;
};

// The ranges of a --keep file: increasing, not empty.
bool read_ranges(const std::string& path, std::vector<SRange1>& out) {
  std::ifstream in(path);
  if (!in) return false;
  unsigned long long b = 0, e = 0;
  while (in >> b >> e) {
    if (b >= e || (!out.empty() && b <= out.back().end)) return false;
    out.push_back({b, e});
  }
  return in.eof();
}

// The file's input: its text through a filtered input, over an impoverished
// input keeping `keep` when given; prepared over the whole file.
int32_t make_input(QelTextEnumerator* text, const std::vector<SRange1>* keep, QelSmartPtr<TextFilteredInput>& out) {
  out = new TextFilteredInput;
  CoordinateSpacePtr file_space(new ShiftedCoordinateSpace(nullptr, 0, kNoPosition));
  if (!keep) {
    out->set_text(text, file_space.get());
    return QEL_OK;
  }
  // The root over the whole file, restricted to the ranges; its child takes
  // the file's own changes (none).
  STextImpoverishment list[2];
  list[1].child = 0;
  list[1].restricted = 1;
  list[1].subset.assign_ranges(keep->data(), static_cast<uint32_t>(keep->size()));
  QelSmartPtr<TextImpoverishmentSeqInput> impoverished(new TextImpoverishmentSeqInput);
  impoverished->set_impoverishments(list, 2);
  impoverished->set_text(text, file_space.get());
  out->set_source(impoverished.get());
  int32_t result = QEL_OK;
  out->prepare(result, {0, text->get_length()}, nullptr);
  return result;
}

// Reads [start, end) of a text through its enumerator into `out`.
bool read_bytes(QelTextEnumerator& text, uint64_t start, uint64_t end, std::string& out) {
  out.resize(end - start);
  uint64_t got = 0;
  text.read(start, out.data(), end - start, got);
  return got == end - start;
}

// The owner's answer for every code: the algorithm as the binary
// comparison chooses it, its limits as given.
class ToolOwner final : public Qel::Differentiation::DynamicText::AlgorithmsController {
 public:
  void get_differentiation_algorithm(DiffAlgorithmPtr& algorithm, int32_t, QelSmartPtr<IMatchSpace>& space) override {
    choose_binary_algorithm(options, algorithm, space);
    if (auto* drh = dynamic_cast<DRHDiff*>(algorithm.get()); drh && (limit_given || sampling_bits)) {
      QelSmartPtr<DRHDiff::SParameters> parameters(new DRHDiff::SParameters(drh->parameters()));
      parameters->max_changes = max_changes;
      parameters->anchor_sampling_bits = sampling_bits;
      drh->set_parameters(parameters.get());
    } else if (auto* pm = dynamic_cast<PositionalMatchDiffAlgorithm*>(algorithm.get()); pm && limit_given) {
      QelSmartPtr<PositionalMatchDiffAlgorithm::SParameters> parameters(
          new PositionalMatchDiffAlgorithm::SParameters(pm->parameters()));
      parameters->max_changes = max_changes;
      pm->set_parameters(parameters.get());
    }
  }
  SBinaryAlgorithmOptions options;
  bool limit_given = false;
  uint32_t max_changes = 0xFFFFFFFFu;
  uint32_t sampling_bits = 0;
};

// The changes of the built-in association over the two texts, compared by
// a controller until nothing is pending; the code of its first error, or 0.
int32_t controller_changes(QelTextEnumerator::Ptr texts[2], ToolOwner& owner, std::vector<SChange>& out) {
  using namespace Qel::Differentiation::DynamicText;
  DiffController controller;
  controller.set_algorithms_controller(&owner);
  for (uint32_t f = 0; f < 2; ++f) controller.set_file_source(f, texts[f]);
  const uint32_t couple = controller.add_couple(Qel::Differentiation::SCouple{0, 1}, false);
  bool pending = true;
  controller.run(false, pending, nullptr);
  const auto errors = controller.recorded_errors();
  if (!errors.empty()) return errors.front().code;
  auto* built_in = static_cast<DiffController::SAnnotatedTextAssociation*>(controller.find_object(0, 0));
  if (!built_in) return QEL_ERR_INCONSISTENT;
  for (const DiffController::SBuiltInDiffExcerpt& e : built_in->built_in_excerpts)
    if (e.couple == couple && e.changes)
      for (uint32_t i = 0; i < e.changes->count(); ++i) out.push_back(e.changes->item(i));
  return QEL_OK;
}

}  // namespace

int main(int argc, char** argv) {
  wxInitializer wx;
  if (!wx.IsOk()) return 2;
  uint64_t minimal_match = 1;
  uint64_t max_changes = 0xFFFFFFFFu;
  uint64_t max_resync_distance = 16384;
  uint64_t sampling_bits = 0;
  bool resync = false;
  bool limit_given = false;
  uint64_t block = 1 << 20;
  bool detail = false;
  bool cmp_l = false;
  bool quiet = false;
  bool through_controller = false;
  std::string rebuild;
  std::vector<SRange1> keep;
  bool keep_given = false;
  std::vector<const char*> files;
  for (int a = 1; a < argc; ++a) {
    const std::string_view arg = argv[a];
    if (arg == "--algorithm=positional") {
      resync = false;
    } else if (arg == "--algorithm=drh") {
      resync = true;
    } else if (arg.starts_with("--max-resync-distance=")) {
      if (!parse_number(arg.substr(22), max_resync_distance) || max_resync_distance > 0xFFFFFFFFu) return usage();
    } else if (arg.starts_with("--anchor-sampling-bits=")) {
      if (!parse_number(arg.substr(23), sampling_bits) || sampling_bits > 0xFFFFFFFFu) return usage();
    } else if (arg.starts_with("--minimal-match=")) {
      if (!parse_number(arg.substr(16), minimal_match) || minimal_match > 0xFFFFFFFFu) return usage();
    } else if (arg.starts_with("--max-changes=")) {
      if (!parse_number(arg.substr(14), max_changes) || max_changes > 0xFFFFFFFFu) return usage();
      limit_given = true;
    } else if (arg.starts_with("--block=")) {
      if (!parse_number(arg.substr(8), block) || block == 0 || block > (1u << 30)) return usage();
    } else if (arg == "--detail-changes") {
      detail = true;
    } else if (arg == "--cmp-l") {
      cmp_l = true;
    } else if (arg == "--quiet") {
      quiet = true;
    } else if (arg == "--controller") {
      through_controller = true;
    } else if (arg.starts_with("--keep=")) {
      if (!read_ranges(std::string(arg.substr(7)), keep)) {
        std::fprintf(stderr, "seq_compare: cannot read the ranges of %s\n", argv[a] + 7);
        return 2;
      }
      keep_given = true;
    } else if (arg.starts_with("--rebuild=")) {
      rebuild = std::string(arg.substr(10));
    } else if (arg.starts_with("-")) {
      return usage();
    } else {
      files.push_back(argv[a]);
    }
  }
  if (files.size() != 2 || (through_controller && (keep_given || detail))) return usage();
  try {
    CQELFile file[2] = {CQELFile(QelDescStr(files[0], -1, QelEncoding::utf8)),
                        CQELFile(QelDescStr(files[1], -1, QelEncoding::utf8))};
    QelTextEnumerator::Ptr raw[2];
    QelSmartPtr<TextFilteredInput> inputs[2];
    for (int s = 0; s < 2; ++s) {
      const QelError opened = file[s].open(545);
      if (opened.code() != 0) {
        std::fprintf(stderr, "seq_compare: cannot open %s (error %d)\n", files[s], opened.code());
        return 2;
      }
      raw[s] = new QelIODescTextEnumerator(&file[s], static_cast<uint32_t>(block));
      const int32_t made = make_input(raw[s].get(), keep_given ? &keep : nullptr, inputs[s]);
      if (made != QEL_OK) {
        std::fprintf(stderr, "seq_compare: cannot prepare the input of %s (error %d)\n", files[s], made);
        return 2;
      }
    }
    const uint64_t length[2] = {raw[0]->get_length(), raw[1]->get_length()};
    std::vector<SChange> changes;
    ToolOwner owner;
    owner.options.resync_after_change = resync;
    owner.options.max_resync_distance = static_cast<uint32_t>(max_resync_distance);
    owner.options.minimal_match = static_cast<uint32_t>(minimal_match);
    owner.limit_given = limit_given;
    owner.max_changes = static_cast<uint32_t>(max_changes);
    owner.sampling_bits = static_cast<uint32_t>(sampling_bits);
    if (through_controller) {
      const int32_t failed = controller_changes(raw, owner, changes);
      if (failed != QEL_OK) {
        std::fprintf(stderr, "seq_compare: the comparison failed (error %d)\n", failed);
        return 2;
      }
    } else {
      // The controller's road: the whole files as one zone to detail.
      ResultSpacePtr space(new ResultSpace);
      TChangeList zones;
      SChange whole({{0, 0}}, {{length[0], length[1]}}, false, 0, true);
      whole.set_diff_algo(1);
      static_cast<void>(zones.append(whole));
      space->fill(zones, 0, zones.count());

      DiffAlgorithmPtr algorithm;
      QelSmartPtr<IMatchSpace> chosen_space;
      owner.get_differentiation_algorithm(algorithm, 0, chosen_space);
      QelSmartPtr<IndirectMatchSpace> match_space(dynamic_cast<IndirectMatchSpace*>(chosen_space.get()));
      if (!match_space) return 2;
      match_space->set_diff_algo(1);
      match_space->set_alternate_diff_algo(2);
      static_cast<void>(match_space->set_detail_changes(detail));
      {
        CoordinateSpacePtr s0 = inputs[0]->get_coordinate_space();
        CoordinateSpacePtr s1 = inputs[1]->get_coordinate_space();
        match_space->set_inputs(s0.get(), s1.get());
      }

      Task task;
      Progress progress;
      progress.task = &task;
      uint32_t algo = 0;
      SComparedZone zone;
      int32_t code = QEL_OK;
      while (space->take_request(algo, zone, &task)) {
        SRange2 input_zone{{{zone.recorded_begin[0], zone.recorded_begin[1]}},
                           {{zone.recorded_end[0], zone.recorded_end[1]}}};
        match_space->to_input_positions(input_zone);
        for (int s = 0; s < 2; ++s) {
          zone.begin[s] = input_zone.start[s];
          zone.end[s] = input_zone.end[s];
        }
        Input* const pair[2] = {inputs[0].get(), inputs[1].get()};
        algorithm->run(&code, pair, zone, *match_space, *space, &progress, space->get_breaker());
        space->end_task(&task, code != QEL_OK);
        if (code != QEL_OK) break;
      }
      space->close();
      if (code != QEL_OK) {
        std::fprintf(stderr, "seq_compare: the comparison failed (error %d)\n", code);
        return 2;
      }
      std::vector<ResultSpace::SDrainedZone> drained;
      if (!space->drain(drained, true)) {
        std::fprintf(stderr, "seq_compare: the comparison did not complete\n");
        return 2;
      }

      for (const auto& z : drained) changes.insert(changes.end(), z.leaves.begin(), z.leaves.end());
    }
    std::string bytes0, bytes1;
    for (const SChange& c : changes) {
      if (quiet) continue;
      if (!cmp_l) {
        std::printf("%llu %llu %llu %llu %x\n", static_cast<unsigned long long>(c.start[0]),
                    static_cast<unsigned long long>(c.end[0]), static_cast<unsigned long long>(c.start[1]),
                    static_cast<unsigned long long>(c.end[1]), c.flags);
        continue;
      }
      // Positions that both files hold at the same offset.
      if (c.start[0] != c.start[1]) continue;
      const uint64_t from = c.start[0];
      const uint64_t to = std::min(c.end[0], c.end[1]);
      if (to <= from) continue;
      if (!read_bytes(*raw[0], from, to, bytes0) || !read_bytes(*raw[1], from, to, bytes1)) {
        std::fprintf(stderr, "seq_compare: short read\n");
        return 2;
      }
      for (uint64_t p = from; p < to; ++p) {
        const auto b0 = static_cast<unsigned char>(bytes0[p - from]);
        const auto b1 = static_cast<unsigned char>(bytes1[p - from]);
        std::printf("%llu %3o %3o\n", static_cast<unsigned long long>(p + 1), b0, b1);
      }
    }

    if (!rebuild.empty()) {
      std::FILE* out = std::fopen(rebuild.c_str(), "wb");
      if (!out) {
        std::fprintf(stderr, "seq_compare: cannot write %s\n", rebuild.c_str());
        return 2;
      }
      bool ok = true;
      uint64_t at0 = 0;
      auto copy = [&](QelTextEnumerator& text, uint64_t from, uint64_t to) {
        std::string chunk;
        for (uint64_t p = from; ok && p < to;) {
          const uint64_t n = std::min<uint64_t>(to - p, 1 << 20);
          ok = read_bytes(text, p, p + n, chunk) && std::fwrite(chunk.data(), 1, n, out) == n;
          p += n;
        }
      };
      for (const SChange& c : changes) {
        if (c.start[0] < at0) ok = false;
        copy(*raw[0], at0, c.start[0]);
        copy(*raw[1], c.start[1], c.end[1]);
        at0 = c.end[0];
      }
      copy(*raw[0], at0, length[0]);
      if (std::fclose(out) != 0) ok = false;
      if (!ok) {
        std::fprintf(stderr, "seq_compare: rebuilding %s failed\n", rebuild.c_str());
        std::remove(rebuild.c_str());
        return 2;
      }
    }
    return changes.empty() ? 0 : 1;
  } catch (const QelError& e) {
    std::fprintf(stderr, "seq_compare: failed (error %d)\n", e.code());
    return 2;
  } catch (const std::bad_alloc&) {
    std::fprintf(stderr, "seq_compare: out of memory\n");
    return 2;
  }
}
