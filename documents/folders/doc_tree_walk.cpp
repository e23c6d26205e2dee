/*
 * Walks an item tree in pre-order or post-order and lists folders on the way, so children that a
 * listing brings in are met by the same walk. next() fixes the starting position once, then one of
 * two loops moves m_current until an item qualifies, the walk ends or an error is returned. The
 * visitor drives a pre-order cursor in steps; while m_waiting is attached to an unfinished request
 * it stays put, and on_request_complete() lets a later step() resume at the same item.
 */
#include "documents/folders/doc_tree_walk.h"

#include <wx/datetime.h>

#include "foundation/core/qel_translate.h"
#include "foundation/io/qel_user_interface.h"

namespace {
const QxGuiObjectManagement::SViewContext kEmptyView;
}  // namespace

QxObjectTreeCursor::QxObjectTreeCursor(QxGuiTemplatedObjectManagement* management,
                                       const QxObjectPtr& request_context, bool pre_order, bool yield_start,
                                       int32_t listing_mode, const Iterator& start, const Iterator& bound,
                                       Filter walk_filter, void* walk_filter_data, const Iterator& stop)
    : m_management(management),
      m_request_context(request_context.get()),
      m_pre_order(pre_order),
      m_yield_start(yield_start),
      m_listing_mode(listing_mode),
      m_filter(walk_filter),
      m_filter_data(walk_filter_data),
      m_start(start),
      m_bound(bound),
      m_stop(stop) {}

// Setting m_started as well keeps a later next() from starting over at m_start: it finds an ended
// walk and returns QEL_OK with an empty item.
void QxObjectTreeCursor::empty() {
  m_current = Iterator();
  m_started = true;
}

void QxObjectTreeCursor::log_listing_error(const QxRequestStatus& status, VqUserInterface* ui) const {
  VqUserInterface* target = ui ? ui : &vq_no_user_interface();
  target->log_text(1, status.error.get_message().to_wx_string(), qel_translate(u"Listing error").to_wx_string(),
                   wxDateTime::Now());
}

// Mode 3 stops only on shown items (judged here when never judged).
bool QxObjectTreeCursor::stops_on(QxObjectTreeNode* node) {
  if (!node->item.object) return false;
  if (m_listing_mode != 3) return true;
  // The root and removed items are not judged here; their stored value decides, so they are passed
  // over unless it is already 1.
  if (node != m_management->items().root() && !node->item.removed && node->item.visible == 2)
    m_management->evaluate_visibility(it(node), &kEmptyView, false, true);
  return node->item.visible == 1;
}

namespace {

// Whether list_item's error for a node is its folder's: a folder whose
// listing failed (the walk logged that when it listed the folder) answers
// its error for each item below it. Such items are not entered, and the
// walk goes on past them as past the folder.
bool below_failed_listing(const QxObjectTreeNode* node, QxObject* request_context) {
  const QxObjectTreeNode* parent = node ? node->parent() : nullptr;
  if (!parent || !parent->item.request) return false;
  QxRequestStatus status;
  return parent->item.request->is_complete(status, request_context) && status.has_error();
}

}  // namespace

int32_t QxObjectTreeCursor::next(Iterator& item, VqUserInterface* ui) {
  item = Iterator();
  if (!m_management) return QEL_OK;
  if (!m_started) {
    m_started = true;
    // A post-order walk that does not yield its start leaves m_current empty here, which makes
    // post_order_successor() begin at the deepest first item. A pre-order walk that does not yield
    // it steps on from the start item instead.
    if (m_yield_start || m_pre_order) {
      m_current = m_start.at_end() ? m_management->root_iterator() : m_start;
      if (m_yield_start) {
        item = m_current;
        return QEL_OK;
      }
    }
  } else if (m_current.at_end()) {
    return QEL_OK;  // the walk has ended
  }
  const int32_t result = m_pre_order ? next_pre_order(ui) : next_post_order(ui);
  item = m_current;
  return result;
}

int32_t QxObjectTreeCursor::next_pre_order(VqUserInterface* ui) {
  for (;;) {
    // Checked on entry, so the stop item itself can still be yielded; the walk ends on the call
    // after it, without listing it.
    if (!m_stop.at_end() && m_current == m_stop) {
      m_current = Iterator();
      return QEL_OK;
    }
    QxObjectTreeNode* node = m_current.node;
    const bool into = node && accepts(m_current);
    if (into) {
      QxRequestStatus status;
      const int32_t result = m_management->list_item(m_current, m_listing_mode, ui, status, m_request_context.get());
      // Returning leaves m_current unmoved, so the next call tries the same item again.
      // Cancellation goes back to the caller even below a failed folder.
      if (qel_is_error(result) &&
          (result == QEL_ERR_CANCELED || !below_failed_listing(node, m_request_context.get())))
        return result;
      if (!qel_is_error(result) && status.has_error()) log_listing_error(status, ui);
    }
    // Must follow list_item(), since the children it steps into may exist only after that call.
    m_current = it(node ? node->next_in_pre_order(m_bound.node, into) : nullptr);
    if (m_current.at_end()) return QEL_OK;
    if (stops_on(m_current.node)) return QEL_OK;
  }
}

QxObjectTreeNode* QxObjectTreeCursor::descend(QxObjectTreeNode* node) const {
  while (node && accepts(it(node)))
    if (QxObjectTreeNode* child = node->first_child())
      node = child;
    else
      break;
  return node;
}

// Assumes that everything below node has been visited already. For a root with children A (holding
// a1) and B the order is a1, A, B, root: a1 has no sibling and gives its parent A, A gives
// descend(B), and B gives the root.
QxObjectTreeNode* QxObjectTreeCursor::post_order_successor(QxObjectTreeNode* node) const {
  if (!node) return descend(m_bound.at_end() ? m_management->items().root() : m_bound.node);
  if (node == m_bound.node) return nullptr;
  if (QxObjectTreeNode* sibling = node->next_sibling()) return descend(sibling);
  return node->parent();
}

int32_t QxObjectTreeCursor::next_post_order(VqUserInterface* ui) {
  for (;;) {
    if ((!m_stop.at_end() && m_current == m_stop) || (!m_bound.at_end() && m_current == m_bound)) {
      m_current = Iterator();
      return QEL_OK;
    }
    QxObjectTreeNode* previous = m_current.node;
    m_current = it(post_order_successor(previous));
    if (m_current.at_end()) return QEL_OK;
    if (accepts(m_current)) {
      QxRequestStatus status;
      bool newly_listed = false;
      const int32_t result =
          m_management->list_item(m_current, m_listing_mode, ui, status, m_request_context.get(), &newly_listed);
      if (qel_is_error(result) &&
          (result == QEL_ERR_CANCELED || !below_failed_listing(m_current.node, m_request_context.get())))
        return result;
      if (qel_is_error(result)) continue;
      // The cursor steps back and works out the successor again. If an unlisted folder B follows A
      // and its listing brings in b1, the second pass from A descends through B to b1, and B comes
      // up later as the parent of its last child. The loop relies on list_item() not reporting the
      // same folder as newly listed again.
      if (newly_listed && !status.has_error()) {
        // Its children may have just appeared: they come first.
        m_current = it(previous);
        continue;
      }
      if (newly_listed) log_listing_error(status, ui);
    }
    if (stops_on(m_current.node)) return QEL_OK;
  }
}

// --- the visitor --------------------------------------------------------------------------------

QxGuiTemplatedObjectManagement::Visitor::Visitor(QxGuiTemplatedObjectManagement* management, const Iterator& start)
    : m_guard(management),
      m_management(management),
      m_start(start),
      m_cursor(management, QxObjectPtr(), true, true, 1, start, start) {
  Iterator first;
  if (management) (void)m_cursor.next(first, nullptr);
}

void QxGuiTemplatedObjectManagement::Visitor::close() {
  m_cursor.empty();
  m_guard.release();
  m_management = nullptr;
  m_waiting.detach();
}

void QxGuiTemplatedObjectManagement::Visitor::on_request_complete(QelWatcherBase* link) {
  if (link) link->detach();
}

int32_t QxGuiTemplatedObjectManagement::Visitor::step(bool& more, VqUserInterface* ui) {
  m_last_moves = 0;
  more = m_management != nullptr;
  if (!m_management || m_waiting.is_attached()) return QEL_ERR_WALK_WAITING;
  for (;;) {
    const Iterator current = m_cursor.current();
    if (current.at_end()) break;
    QxObjectTreeNode* node = current.node;
    if (node != m_management->items().root() && !node->item.removed)
      m_management->evaluate_visibility(current, &kEmptyView, true, true);
    const bool visible = node->item.visible != 0;
    bool newly_listed = false;
    QxRequestStatus status;
    if (visible && m_cursor.accepts(current)) {
      const int32_t result = m_management->list_item(current, 1, ui, status, nullptr, &newly_listed);
      if (qel_is_error(result)) return result;
    }
    if (QxRequest* request = node->item.request.get(); request && visible) {
      QxRequestStatus scratch;
      if (!request->is_complete(scratch, nullptr)) {
        request->add_watcher(&m_waiting, request);
        break;
      }
      if (newly_listed && !status.has_error()) break;
    }
    // Tested after the item was handled, so a step without pauses makes 500 moves but handles 501
    // items, and the next step starts by handling the last one again.
    if (m_last_moves == max_moves_per_step) break;
    Iterator moved;
    const int32_t result = m_cursor.next(moved, ui);
    ++m_last_moves;
    if (qel_is_error(result)) return result;
  }
  more = !m_cursor.at_end();
  // Closing at once releases the guard without waiting for the destructor; later steps return
  // QEL_ERR_WALK_WAITING with more false.
  if (!more) close();
  return QEL_OK;
}
