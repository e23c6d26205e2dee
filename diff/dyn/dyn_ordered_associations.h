// The ordered associations computer: the associator's source of association
// lists when the compared texts are placed side by side.
//
// For a start file, the files shown and the couples among them it answers,
// around one position per file, one association list per couple from the
// differences the diff controller already holds: the start file is cut into
// pieces at every start and end of an applicable association side, each
// piece carries its association's differences for the couple cut to it, the
// pieces go in file order, and items whose order contradicts the other file
// are left out (the longest chain increasing on both files is kept). It
// compares nothing and keeps nothing between calls; it only reads the
// controller, on the controller's thread.
#pragma once

#include <cstdint>
#include <vector>

#include "diff/dyn/dyn_controller.h"
#include "diff/seq/seq_associator.h"

namespace Qel::Differentiation::DynamicText {

class OrderedAssociationsComputer final : public Seq::Associator::AssociationsProvider,
                                          public DiffController::DiffEvents {
 public:
  explicit OrderedAssociationsComputer(DiffController* controller) { attach(controller); }
  virtual ~OrderedAssociationsComputer() = default;
  OrderedAssociationsComputer(const OrderedAssociationsComputer&) = delete;
  OrderedAssociationsComputer& operator=(const OrderedAssociationsComputer&) = delete;

  // Forgets the reserved association and reads from `controller` (not
  // owned) from now on.
  void attach(DiffController* controller) {
    reserved_ = nullptr;
    controller_ = controller;
  }
  DiffController* controller() const { return controller_; }
  // When set, every couple's list is that association's differences for the
  // couple over its ranges. attach clears it; the placer sets it to its
  // reference object.
  const DiffController::SAnnotatedTextAssociation* reserved_association() const { return reserved_; }
  void set_reserved_association(const DiffController::SAnnotatedTextAssociation* association) {
    reserved_ = association;
  }

  // The length of the file's text source; 0 without a source or controller.
  uint64_t get_file_length(uint32_t file) const;

  // Seq::Associator::AssociationsProvider. `start` holds one position per
  // file shown (clamped to the file, then each couple's second position moved
  // into the stretch its first position maps onto, written back);
  // `parameter` is the count the limiter's rule halves. Out lists: the
  // equal runs of the kept pieces; out excerpts: the kept pieces over the
  // couple's list of pieces.
  void provide_associations(uint32_t reference_file, const uint32_t* files, uint32_t file_count,
                            const SCouple* couples, uint32_t couple_count, Qel::SPointDyn& start,
                            Seq::Associator::AssociationsRangeLimiter& limiter, int32_t parameter,
                            Seq::Associator::AssociationList* out_lists, Seq::Associator::AssociationList* out_excerpts,
                            Qel::SPointDyn& covered_begin, Qel::SPointDyn& covered_end) override;
  uint64_t file_length(uint32_t file) override { return get_file_length(file); }

  // DiffController::DiffEvents: nothing to do; the placer asks again.
  void on_new_differences(const DiffController::SNewDifferencesEvent&) override {}

  // One stretch of the start file inside one innermost association: [start,
  // end) and the association (the built-in one at least).
  struct SPiece {
    uint64_t start = 0;
    uint64_t end = 0;
    const DiffController::SAnnotatedTextAssociation* association = nullptr;
  };
  // The pieces of the whole file in file order; empty without a controller
  // or a built-in side on the file.
  void cut_into_pieces(int32_t file, std::vector<SPiece>& out) const;

 private:
  // The couple's list of pieces from position p of its first file; p and
  // `second`, the position of its second file, are read and written moved;
  // `covered` the covered ranges (meaningful with `any_covered`); `runs`
  // every piece's runs in file order, which the pieces' lists are slices of.
  QelSmartPtr<Seq::SpannedAssociationList> walk(const SCouple& couple, uint32_t couple_slot, uint64_t& p,
                                                uint64_t& second, Seq::Associator::AssociationsRangeLimiter& limiter,
                                                int32_t parameter, Seq::SRange2& covered, bool& any_covered,
                                                Seq::Associator::AssociationList& runs) const;

  DiffController* controller_ = nullptr;
  const DiffController::SAnnotatedTextAssociation* reserved_ = nullptr;
};

}  // namespace Qel::Differentiation::DynamicText
