/*
 * Keeps saved reading states per file and key, and hands out counted handlers that look up the
 * state to restart from. A record and its handler point at each other, so each can end first only
 * through a fixed protocol: queries lock the handler's link and then the record, and the record's
 * destructor never holds both locks at once.
 */
#include "diff/dyn/dyn_reparse_points.h"

#include <algorithm>

namespace Qel::Differentiation::DynamicText {

using Controller = DiffController;

Controller::SAssociationParsingInformation::~SAssociationParsingInformation() {
  AssociationReparsePointsHandler* owned = nullptr;
  {
    // The handler is detached in its own scope so that this lock is free before link_lock is
    // taken; nesting them this way round could deadlock with a restart query.
    std::lock_guard<std::mutex> guard(lock);
    owned = handler;
    handler = nullptr;
  }
  if (owned) {
    {
      // Waits for a restart query reading this record to end.
      std::lock_guard<std::mutex> link(owned->link_lock);
      owned->parsing_information.store(nullptr, std::memory_order_release);
    }
    owned->release(1);
  }
}

void Controller::SAssociationParsingInformation::add_state(const SSavedRestartState& saved) {
  std::lock_guard<std::mutex> guard(lock);
  auto at = std::upper_bound(states.begin(), states.end(), saved.position,
                             [](uint64_t p, const SSavedRestartState& s) { return p < s.position; });
  states.insert(at, saved);
}

void Controller::AssociationReparsePointsHandler::add_reference(uint32_t kind) {
  // Only the 0 to 1 step of kind 0 adds the owner reference, so any number of users hold just one
  // between them.
  if (counts[kind & 1].fetch_add(1, std::memory_order_acq_rel) == 0 && (kind & 1) == 0) add_reference(1);
}

bool Controller::AssociationReparsePointsHandler::release(uint32_t kind) {
  // fetch_sub gives the count before the decrement, so 1 means that this call dropped the last
  // reference.
  if (counts[kind & 1].fetch_sub(1, std::memory_order_acq_rel) != 1) return false;
  if ((kind & 1) == 0)
    release(1);
  else
    delete this;
  return true;
}

void Controller::AssociationReparsePointsHandler::get_restart_state(uint32_t requester, uint64_t position,
                                                                    uint64_t& restart_position,
                                                                    Qel::StreamRestartState& state) const {
  restart_position = 0;
  state = Qel::StreamRestartState();
  std::lock_guard<std::mutex> link(link_lock);
  const SAssociationParsingInformation* info = parsing_information.load(std::memory_order_acquire);
  if (!info) return;
  std::lock_guard<std::mutex> guard(info->lock);
  const auto& states = info->states;
  // The entry at the position, else the last one before it.
  auto it = std::upper_bound(states.begin(), states.end(), position,
                             [](uint64_t p, const SSavedRestartState& s) { return p < s.position; });
  // With states at 10, 20 and 20, position 20 tries the later-added 20 first, while position 5
  // skips the loop and keeps the defaults.
  while (it != states.begin()) {
    --it;
    if (it->requester != requester && (it->flags & SSavedRestartState::kSpecificToRequester) != 0) continue;
    restart_position = it->position;
    state = it->state;
    return;
  }
}

Controller::SFileTextPreparationInformation::~SFileTextPreparationInformation() {
  for (auto it = parsing_information.begin(); it != parsing_information.end(); ++it) delete it->value;
}

ReparsePointsHandlerRef Controller::reparse_points_handler(uint32_t file, SFileTextPreparationInformation& preparation,
                                                           uint64_t key) const {
  // A reference to the map's slot, so that the new record is stored there for the preparation
  // information's destructor to delete.
  SAssociationParsingInformation*& info = *preparation.parsing_information.find_or_insert(key);
  if (!info) info = new SAssociationParsingInformation();
  std::lock_guard<std::mutex> guard(info->lock);
  if (!info->handler) {
    const SFileInformation* record = this->file(int32_t(file));
    const uint64_t length = record && record->text_source ? record->text_source->get_length() : 0;
    auto* handler = new AssociationReparsePointsHandler();
    handler->step = reparse_step(length);
    handler->parsing_information.store(info, std::memory_order_release);
    handler->add_reference(1);
    info->handler = handler;
  }
  // The user reference is counted before the guard unlocks.
  return ReparsePointsHandlerRef(info->handler);
}

}  // namespace Qel::Differentiation::DynamicText
