// Saved reading states at reparse points, per file and per association, and
// the handler that the inputs of a couple side read them through.
//
// The controller's thread gets or creates handlers; the preparation threads
// take and drop references to them and ask for restart states. A handler has
// two atomic counts: kind 0 for its users, kind 1 for its owner (the parsing
// information that registered it). The first user reference also takes an
// owner reference, and the last one gives it back; the last owner reference
// deletes the handler. A parsing information record that goes away (its file
// removed while inputs still prepare) clears its handler's pointer back to it
// under the handler's `link_lock`, which a restart query holds while it reads
// the record: a query either ends before the record goes or finds no record,
// and a handler outliving it answers as if no state had been saved.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <utility>
#include <vector>

#include "diff/dyn/dyn_controller.h"
#include "foundation/text/qel_text_break.h"

namespace Qel::Differentiation::DynamicText {

// One saved state: where it was taken, for which requester, whether it is
// specific to that requester (flags bits 0-1), and the reading state.
struct SSavedRestartState {
  static constexpr uint32_t kSpecificToRequester = 3;
  uint64_t position = 0;
  uint32_t requester = 0;
  uint32_t flags = 0;
  Qel::StreamRestartState state;
};

// The saved states of one association on one file, in position order, and
// the handler registered for them. `lock` guards both.
struct DiffController::SAssociationParsingInformation {
  SAssociationParsingInformation() = default;
  SAssociationParsingInformation(const SAssociationParsingInformation&) = delete;
  SAssociationParsingInformation& operator=(const SAssociationParsingInformation&) = delete;
  // Gives up the owner reference of the handler.
  ~SAssociationParsingInformation();

  // Keeps position order; a state at an existing position goes after it.
  void add_state(const SSavedRestartState& saved);

  mutable std::mutex lock;
  std::vector<SSavedRestartState> states;
  AssociationReparsePointsHandler* handler = nullptr;
};

class DiffController::AssociationReparsePointsHandler final : public Qel::IOnDemandStreamRestartStates {
 public:
  AssociationReparsePointsHandler() = default;
  AssociationReparsePointsHandler(const AssociationReparsePointsHandler&) = delete;
  AssociationReparsePointsHandler& operator=(const AssociationReparsePointsHandler&) = delete;

  uint64_t next_sync_point(uint64_t position) override { return position + step; }
  void add_sync_point(uint64_t, const Qel::StreamRestartState&) override {}
  void add_reference(uint32_t kind) override;
  // Kind 0 reaching 0 gives back the owner reference; kind 1 reaching 0
  // deletes the handler.
  bool release(uint32_t kind) override;
  uint32_t get_count(uint32_t kind) const override { return counts[kind & 1].load(std::memory_order_acquire); }
  // The saved state at the position, else the last one before it, stepping
  // back over states specific to another requester; none gives position 0
  // and an empty state.
  void get_restart_state(uint32_t requester, uint64_t position, uint64_t& restart_position,
                         Qel::StreamRestartState& state) const override;

  std::atomic<uint32_t> counts[2] = {0, 0};
  // Written under `link_lock` once the handler is shared.
  std::atomic<SAssociationParsingInformation*> parsing_information{nullptr};
  uint64_t step = 0;
  // Held by a restart query for as long as it reads the parsing
  // information, and by that record's destructor to clear the pointer;
  // taken before the record's own lock.
  mutable std::mutex link_lock;

 private:
  ~AssociationReparsePointsHandler() override = default;
};

// A user reference (kind 0) to a handler.
class ReparsePointsHandlerRef {
 public:
  ReparsePointsHandlerRef() = default;
  explicit ReparsePointsHandlerRef(DiffController::AssociationReparsePointsHandler* handler) : handler_(handler) {
    if (handler_) handler_->add_reference(0);
  }
  ReparsePointsHandlerRef(const ReparsePointsHandlerRef& other) : ReparsePointsHandlerRef(other.handler_) {}
  ReparsePointsHandlerRef& operator=(ReparsePointsHandlerRef other) {
    std::swap(handler_, other.handler_);
    return *this;
  }
  ~ReparsePointsHandlerRef() {
    if (handler_) handler_->release(0);
  }
  DiffController::AssociationReparsePointsHandler* get() const { return handler_; }
  DiffController::AssociationReparsePointsHandler* operator->() const { return handler_; }
  explicit operator bool() const { return handler_ != nullptr; }

 private:
  DiffController::AssociationReparsePointsHandler* handler_ = nullptr;
};

}  // namespace Qel::Differentiation::DynamicText
