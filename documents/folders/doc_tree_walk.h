#pragma once
// Walks of a templated management's tree that list folders as they go: the
// cursor (pre-order or post-order, with a bound, a stop and a filter), and
// the visitor that drives a cursor in steps of at most 500 moves from idle
// time, returning early when a folder's listing has just started and
// waiting (one registration on the request) while one is still running.
#include <cstdint>

#include "documents/folders/doc_templated_management.h"

class QxObjectTreeCursor {
 public:
  using Iterator = QxObjectTreeIterator;
  // Whether the walk may go into an item's children.
  using Filter = bool (*)(const Iterator& item, void* data);

  QxObjectTreeCursor(QxGuiTemplatedObjectManagement* management, const QxObjectPtr& request_context, bool pre_order,
                     bool yield_start, int32_t listing_mode, const Iterator& start, const Iterator& bound,
                     Filter walk_filter = nullptr, void* walk_filter_data = nullptr,
                     const Iterator& stop = Iterator());

  // Moves to the next item; 0, or a listing's error code (the walk then
  // stays where it was). Listing errors of a folder are logged ("Listing
  // error") and the walk goes on.
  [[nodiscard]] int32_t next(Iterator& item, VqUserInterface* ui);
  const Iterator& current() const { return m_current; }
  bool at_end() const { return m_current.at_end(); }
  // Ends the walk.
  void empty();

  Filter filter() const { return m_filter; }
  void* filter_data() const { return m_filter_data; }
  bool accepts(const Iterator& item) const { return !m_filter || m_filter(item, m_filter_data); }

 private:
  [[nodiscard]] int32_t next_pre_order(VqUserInterface* ui);
  [[nodiscard]] int32_t next_post_order(VqUserInterface* ui);
  QxObjectTreeNode* descend(QxObjectTreeNode* node) const;
  QxObjectTreeNode* post_order_successor(QxObjectTreeNode* node) const;
  bool stops_on(QxObjectTreeNode* node);
  void log_listing_error(const QxRequestStatus& status, VqUserInterface* ui) const;
  Iterator it(QxObjectTreeNode* node) const { return {&m_management->items(), node}; }

  QxGuiTemplatedObjectManagement* m_management;
  QxObjectPtr m_request_context;
  bool m_pre_order;
  bool m_yield_start;
  int32_t m_listing_mode;
  Filter m_filter;
  void* m_filter_data;
  Iterator m_current;
  Iterator m_start;
  Iterator m_bound;
  Iterator m_stop;
  bool m_started = false;
};

class QxGuiTemplatedObjectManagement::Visitor final : public IQxRequestEvents {
 public:
  static constexpr uint32_t max_moves_per_step = 500;

  // Holds one deferral level of the management while open; the first step
  // stops on the start item.
  Visitor(QxGuiTemplatedObjectManagement* management, const Iterator& start);
  ~Visitor() { close(); }
  Visitor(const Visitor&) = delete;
  Visitor& operator=(const Visitor&) = delete;

  // Visits up to 500 items; more tells whether anything is left (the
  // visitor closes itself when not). QEL_ERR_WALK_WAITING while closed or
  // waiting for a request, a listing's error code from QEL_ERR_FIRST up.
  [[nodiscard]] int32_t step(bool& more, VqUserInterface* ui);
  void close();
  bool at_end() const { return m_cursor.at_end(); }
  bool is_waiting() const { return m_waiting.is_attached(); }
  // The cursor's moves in the last step.
  uint32_t last_step_moves() const { return m_last_moves; }

  void on_request_complete(QelWatcherBase* link) override;

 private:
  ObjectManagementUpdateGuard m_guard;
  QxGuiTemplatedObjectManagement* m_management;
  Iterator m_start;
  QxObjectTreeCursor m_cursor;
  QelWatcherBase m_waiting{this};
  uint32_t m_last_moves = 0;
};
