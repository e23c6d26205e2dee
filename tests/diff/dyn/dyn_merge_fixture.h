#pragma once
// Files in patching editors, a diff controller comparing them and a merge
// controller over a schema of the files: the three-way (left, base, right)
// world the merge tests and the zones source tests share.
#include <gtest/gtest.h>

#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "diff/dyn/dyn_merge_controller.h"
#include "diff/dyn/dyn_merge_schema.h"
#include "foundation/text/qel_text_editor.h"
#include "tests/diff/dyn/dyn_real_files.h"
#include "tests/diff/dyn/dyn_test_util.h"
#include "tests/diff/seq/seq_test_util.h"

namespace dyntest {

using Qel::PatchingTextEditor;

inline QelDescStr bytes_text(const std::string& bytes) {
  return QelDescStr(reinterpret_cast<const uint8_t*>(bytes.data()), int64_t(bytes.size()), QelEncoding::raw_bytes);
}

class Evolutions final : public MergeController::MergeEvents {
 public:
  void merge_changed(const MergeController::SMergeEvolution& e) override { seen.push_back(e); }
  std::vector<MergeController::SMergeEvolution> seen;
};

struct Merged {
  explicit Merged(const std::vector<std::string>& contents, FourWayMergeSchema::Description description,
                  Qel::Differentiation::Seq::SBinaryAlgorithmOptions options = {false, 16384, 1}) {
    owner.options = options;
    controller.set_algorithms_controller(&owner);
    for (uint32_t f = 0; f < contents.size(); ++f) {
      bytes.push_back(contents[f]);
      bases.push_back(QelTextEnumerator::Ptr(new QelDescStrTextEnumerator(bytes_text(bytes[f]))));
      editors.push_back(new PatchingTextEditor(bases.back().get(), QelEncoding::raw_bytes));
      texts.push_back(QelTextEnumerator::Ptr(editors.back()));
      controller.set_file_source(f, texts.back());
    }
    schema.configure(description);
    merge.add_merge_listener(&evolutions);
    merge.set_diff_controller(&controller);
    merge.set_schema(&schema);
  }
  ~Merged() {
    merge.set_diff_controller(nullptr);
    controller.disable_comparison();
  }

  // run and update until nothing is pending and the merge is complete;
  // the number of rounds.
  int settle() {
    for (int round = 1; round < 200; ++round) {
      bool pending = false;
      controller.run(false, pending, nullptr);
      merge.update(false, pending, nullptr);
      if (!pending && merge.is_merge_complete() && controller.is_idle() && controller.running_providers().empty())
        return round;
    }
    ADD_FAILURE() << "the merge never settled";
    return -1;
  }
  const DiffController::SAnnotatedTextAssociation* whole_association() const {
    return static_cast<const DiffController::SAnnotatedTextAssociation*>(controller.find_object(0, 0));
  }
  const MergeController::SMergeAnnotatedTextAssociation* whole() const {
    return merge.merge_record(whole_association());
  }
  void edit(uint32_t f, uint64_t position, const std::string& inserted) {
    editors[f]->splice({position, inserted.size()}, bytes_text(inserted));
    bytes[f].replace(position, inserted.size(), inserted);
    controller.splice_edit(int32_t(f), DiffController::SEdit{int64_t(position), int64_t(inserted.size()),
                                                             int64_t(inserted.size())});
  }

  // A user association over [begin, end) of the first `files` files; its key.
  uint64_t associate(int32_t files, uint64_t begin, uint64_t end) {
    uint64_t key = ~uint64_t(0);
    for (int32_t f = 0; f < files; ++f) {
      STextAssociationSide side;
      side.key = key;
      side.begin.set_absolute_position(int64_t(begin));
      side.end.set_absolute_position(int64_t(end));
      key = controller.set_association_side(uint32_t(f), side);
    }
    return key;
  }

  BinaryOwner owner;
  DiffController controller;
  FourWayMergeSchema schema;
  MergeController merge;
  Evolutions evolutions;
  std::vector<std::string> bytes;
  std::vector<QelTextEnumerator::Ptr> bases, texts;
  std::vector<PatchingTextEditor*> editors;
};

inline FourWayMergeSchema::Description three_way() {
  FourWayMergeSchema::Description d;
  d.first_file = 0;
  d.first_base = 1;
  d.last_file = 2;
  return d;
}

// The offsets cmp -l gives for two texts (0-based).
inline std::set<uint64_t> differing(const seqtest::TempDir& dir, const std::string& a, const std::string& b) {
  seqtest::write_file(dir.file("x"), a);
  seqtest::write_file(dir.file("y"), b);
  std::set<uint64_t> out;
  for (const std::string& line : cmp_l(dir.file("x"), dir.file("y"))) out.insert(std::stoull(line) - 1);
  return out;
}

struct SModelZone {
  uint64_t start, end;
  uint32_t mergeable, preferred;
  friend bool operator==(const SModelZone&, const SModelZone&) = default;
};

inline std::ostream& operator<<(std::ostream& out, const SModelZone& z) {
  return out << "[" << z.start << ", " << z.end << ") mergeable " << z.mergeable << " from " << z.preferred;
}

// The zones of three texts of one length compared positionally, from cmp -l
// of the three pairs: the maximal runs of the offsets where left/base or
// base/right differ; mergeable from the left (0) when left and right agree
// or base and right do, from the right (2) when left and base agree, else
// not mergeable.
inline std::vector<SModelZone> cmp_zone_model(const seqtest::TempDir& dir, const std::string& left,
                                              const std::string& base, const std::string& right) {
  using Metadata = Qel::Differentiation::Seq::SZoneOfInterestMetadata;
  const std::set<uint64_t> ax = differing(dir, left, base), xb = differing(dir, base, right),
                           ab = differing(dir, left, right);
  std::set<uint64_t> any = ax;
  any.insert(xb.begin(), xb.end());
  std::vector<SModelZone> model;
  for (auto it = any.begin(); it != any.end();) {
    uint64_t start = *it, end = start + 1;
    ++it;
    while (it != any.end() && *it == end) {
      ++end;
      ++it;
    }
    auto meets = [&](const std::set<uint64_t>& s) {
      const auto found = s.lower_bound(start);
      return found != s.end() && *found < end;
    };
    if (!meets(ab) || !meets(xb))
      model.push_back({start, end, Metadata::kMergeableFromPreferredSide, 0});
    else if (!meets(ax))
      model.push_back({start, end, Metadata::kMergeableFromPreferredSide, 2});
    else
      model.push_back({start, end, Metadata::kNotMergeable, 0});
  }
  return model;
}

// A base of 4000 bytes and its left and right (in the schema's order: left,
// base, right): edits on the left only, the right only, both alike, both
// unlike, side by side, overlapping and partly alike, at 0 and at the end.
inline std::vector<std::string> three_way_edits() {
  std::string base(4000, 'b');
  for (size_t i = 0; i < base.size(); ++i) base[i] = char('a' + (i * 7) % 13);
  std::string left = base, right = base;
  auto put = [](std::string& s, uint64_t at, const std::string& what) { s.replace(at, what.size(), what); };
  put(left, 0, "LL");                  // left only, at 0
  put(right, 100, "RRR");              // right only
  put(left, 300, "SAME");              // both alike
  put(right, 300, "SAME");
  put(left, 600, "xx");                // both unlike
  put(right, 600, "yy");
  put(left, 900, "L1");                // adjacent: left then right
  put(right, 902, "R2");
  put(left, 1200, "AB");               // overlapping, partly alike
  put(right, 1201, "BC");
  put(right, base.size() - 3, "END");  // right only, at the end
  return {left, base, right};
}

}  // namespace dyntest
