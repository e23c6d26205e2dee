/*
 * Runs long jobs over the items of a folder comparison: listing, comparing, estimating and
 * writing. Iterators supply tree positions one at a time, and run_job_over_items hands each to a
 * step function, keeping items with unfinished work in a fixed number of slots until their
 * continuation ends. list_and_estimate chains up to three such passes (list and compare, estimate,
 * run) over one scope; the first two walk clones, so the last still finds the caller's iterator
 * where it stood. The passes share an SJobPlan, which holds the phase flags, the statistics and
 * the first item error. write_step plans an item's actions, carries them out through
 * QxFolderItemWrite and records the result on the item's node.
 */
#include "documents/folders/doc_folder_jobs.h"

#include <algorithm>
#include <set>
#include <tuple>

#include <wx/datetime.h>

#include "documents/doc_document.h"
#include "documents/doc_status.h"
#include "foundation/io/qel_work_period.h"
#include "foundation/text/qel_escape.h"
#include "vfs/vfs_registry.h"
#include "vfs/vfs_user_settings.h"

namespace {

using Rules = SQxBivaneRulesSet;
using Doc = QxBivaneFoldersDocument;
using Position = QxObjectTreeIterator;

// Gives null for an empty position, a removed item, or an object of another type, so one null test
// covers all three. The pointer is borrowed from the tree node; a caller that runs code able to
// change the tree must hold its own reference.
QxFolderDiffTreeObject* folder_node(const Position& position) {
  if (!position.node || position.node->item.removed) return nullptr;
  return dynamic_cast<QxFolderDiffTreeObject*>(position.node->item.object.get());
}

// Has the plain function form a DescentTest needs; the void pointer must be the document, as
// make_scope_iterator passes it.
bool listable_test(const Position& position, void* document) {
  return static_cast<Doc*>(document)->is_listable(position);
}

// Without a user interface the line is dropped, so callers need no test of their own.
void log_line(VqUserInterface* ui, int32_t level, const wxString& text) {
  if (ui) ui->log_text(level, text, wxString(), wxDateTime::UNow());
}

// The format needs exactly two string placeholders, the path first and the message second, and a
// translation has to keep both.
wxString format_path_message(const char16_t* format, const QelDescStr& path, const QelDescStr& message) {
  return wxString::Format(qel_translate(format).to_wx_string(), path.to_wx_string(), message.to_wx_string());
}

}  // namespace

// --- iterators ---------------------------------------------------------------------------------

void QxBivaneFoldersDocument::ItemIterator::set_scope(const Position&, bool, const Position&) {
  // The default for iterators made up of several entries, which have no single start to move;
  // DocIterator overrides it.
  throw QelError(QEL_ERR_NOT_SUPPORTED, QEL_STR(u"setting scope on this kind of iterator is not supported"));
}

QxBivaneFoldersDocument::DocIterator::DocIterator(QxBivaneFoldersDocument* document, bool pre_order, bool yield_start,
                                                  const Position& start, const Position& bound, DescentTest descent,
                                                  void* descent_object, const Position& stop)
    : m_document(document), m_pre_order(pre_order), m_bound(bound) {
  // Stored before set_scope, which reads the test back when it builds the walk. In the other order
  // the first walk would run without the caller's filter.
  ItemIterator::set_descent_test(descent, descent_object);
  set_scope(start, yield_start, stop);
}

// The copy takes the cursor along, so a clone goes on from the place its original had reached and
// then moves on its own.
QelSmartPtr<QxBivaneFoldersDocument::ItemIterator> QxBivaneFoldersDocument::DocIterator::clone() const {
  return QelSmartPtr<ItemIterator>(new DocIterator(*this));
}

// Starts over: the old cursor and its place are dropped. Order and bound stay as the constructor
// set them, while start, stop and yield_start are replaced.
void QxBivaneFoldersDocument::DocIterator::set_scope(const Position& start, bool yield_start, const Position& stop) {
  m_started = false;
  // The descent test is the walk's filter: same form, its own object.
  m_walk.emplace(&m_document->object_management(), QxObjectPtr(), m_pre_order, yield_start, 2, start, m_bound,
                 descent_test(), descent_object(), stop);
}

// The cursor takes its filter only at construction, so a new filter means a new cursor put at the
// same place. A walk that has started and reached its end is left as it is, and so stays finished.
void QxBivaneFoldersDocument::DocIterator::set_descent_test(DescentTest test, void* object) {
  ItemIterator::set_descent_test(test, object);
  // With no cursor yet, storing the test is enough: set_scope passes it on.
  if (!m_walk) return;
  // The walk keeps its place; only its filter changes.
  const Position at = m_walk->current();
  const bool started = m_started;
  QxObjectTreeCursor walk(&m_document->object_management(), QxObjectPtr(), m_pre_order, false, 2,
                          at.at_end() ? m_document->object_management().root_iterator() : at, m_bound, test, object);
  if (started && !at.at_end()) {
    // A cursor that has not started stands before its start: one step
    // with yield_start set puts it on the item itself.
    QxObjectTreeCursor placed(&m_document->object_management(), QxObjectPtr(), m_pre_order, true, 2, at, m_bound, test,
                              object);
    // This step yields the item the caller already has, so its position is thrown away; the next
    // call to next() then moves past it.
    Position ignored;
    (void)placed.next(ignored, nullptr);
    m_walk.emplace(placed);
  } else if (!started) {
    m_walk.emplace(walk);
  }
}

// The end of the walk is QEL_OK with an empty position, so callers must test both the result and
// out. Clearing out first keeps a cancelled call from leaving an old position behind.
int32_t QxBivaneFoldersDocument::DocIterator::next(VqUserInterface* ui, Position& out) {
  out = Position();
  if (ui && !ui->keep_going()) return QEL_ERR_CANCELED;
  m_started = true;
  return m_walk->next(out, ui);
}

QxFolderEntriesIterator::QxFolderEntriesIterator(const QxFolderEntriesIterator& other)
    : ItemIterator(other), m_document(other.m_document), m_descend(other.m_descend), m_done(other.m_done) {
  // The inner walk is cloned, not shared: with a shared one, stepping the copy would also move the
  // original.
  if (other.m_walk) m_walk = other.m_walk->clone();
}

// Joins the walks of several entries into one sequence. The current walk is drained first, then
// next_entry supplies another; an entry whose walk yields nothing is passed over by the loop. A
// subclass signals that no entries are left by returning success with the walk still null.
int32_t QxFolderEntriesIterator::next(VqUserInterface* ui, Position& out) {
  out = Position();
  if (ui && !ui->keep_going()) return QEL_ERR_CANCELED;
  while (!m_done) {
    if (m_walk && !m_walk->is_done()) {
      const int32_t result = m_walk->next(ui, out);
      if (qel_is_error(result)) return result;
      if (!out.at_end()) return QEL_OK;
    }
    // Dropped before next_entry is called, since a null walk afterwards is what marks the end.
    m_walk = QelSmartPtr<ItemIterator>();
    const int32_t result = next_entry(ui, m_walk);
    if (qel_is_error(result)) return result;
    // Remembered, so that calls after the end return an empty position at once without asking the
    // subclass again.
    if (!m_walk) m_done = true;
  }
  return QEL_OK;
}

// When neither descent nor a test is wanted, a test that refuses everything is stored, so each
// marked item stands alone. A test given by the caller is kept as it is.
QxBivaneFoldersDocument::MarkerIterator::MarkerIterator(QxBivaneFoldersDocument* document, bool descend,
                                                        DescentTest descent, void* descent_object)
    : QxFolderEntriesIterator(document, descend) {
  if (!descend && !descent) descent = [](const Position&, void*) { return false; };
  ItemIterator::set_descent_test(descent, descent_object);
}

QelSmartPtr<QxBivaneFoldersDocument::ItemIterator> QxBivaneFoldersDocument::MarkerIterator::clone() const {
  return QelSmartPtr<ItemIterator>(new MarkerIterator(*this));
}

void QxBivaneFoldersDocument::MarkerIterator::set_descent_test(DescentTest test, void* object) {
  ItemIterator::set_descent_test(test, object);
  // The entry being walked takes the new test at once; later entries get it from descent_test() in
  // next_entry.
  if (m_walk) m_walk->set_descent_test(test, object);
}

// Marks are collected once, on the first call, so marks set or cleared during the iteration do not
// change the sequence. The list holds references to the tree objects, and m_next keeps the place
// in it between calls.
int32_t QxBivaneFoldersDocument::MarkerIterator::next_entry(VqUserInterface* ui, QelSmartPtr<ItemIterator>& walk) {
  if (!m_collected) {
    // The marked items, in pre-order of the item tree (their subtrees are
    // listed as the walks reach them).
    m_collected = true;
    for (QxFolderItemNode* at = m_document->items().root(); at; at = QxFolderItemTree::next_depth_first(at, true))
      if (at->item.marked)
        if (QxObjectPtr object = at->item.get_tree_object()) m_marked.push_back(object);
  }
  // The next marked item that is shown.
  while (m_next < m_marked.size()) {
    auto* node = dynamic_cast<QxFolderDiffTreeObject*>(m_marked[m_next++].get());
    // Hidden items are skipped here, at the moment their turn comes, so the rules in force then
    // decide and not those at collection time.
    if (!node || !m_document->item_passes_hiding_rules(node)) continue;
    Position found;
    // The search wants a path from the root, so an item path such as a/b is looked up as /a/b.
    const QelDescStr from_root(wxS("/") + node->name.get_path().to_wx_string());
    // An item that cannot be found, or whose search fails, is left out silently; the iteration
    // goes on with the next mark.
    if (qel_is_error(m_document->find_shown_item_by_path(from_root, ui, 5, found)) || found.at_end()) continue;
    const DescentTest test = m_descend ? descent_test() : [](const Position&, void*) { return false; };
    // Start and bound are the same item, which keeps the walk inside that subtree, and yield_start
    // makes the marked item itself the first result.
    walk = QelSmartPtr<ItemIterator>(new DocIterator(m_document, true, true, found, found, test, descent_object()));
    return QEL_OK;
  }
  return QEL_OK;
}

// --- selections ---------------------------------------------------------------------------------

QxBivaneFoldersDocument::VisualSelection::VisualSelection(QxBivaneFoldersDocument* document) : m_document(document) {
  m_document->object_management().defer_updates(false);
}

QxBivaneFoldersDocument::VisualSelection::~VisualSelection() {
  // The held positions are dropped first, so none of them is left when the second call of the
  // defer_updates pair is made.
  entries.clear();
  m_document->object_management().defer_updates(true);
}

// The selection is shared with clones of this iterator, while each keeps its own m_next. The
// entries must therefore not be changed while an iterator is in use.
QxBivaneFoldersDocument::SelectionIterator::SelectionIterator(QxBivaneFoldersDocument* document, bool pre_order,
                                                              const QelSmartPtr<VisualSelection>& selection,
                                                              bool descend, DescentTest descent, void* descent_object)
    : QxFolderEntriesIterator(document, descend), m_pre_order(pre_order), m_selection(selection) {
  ItemIterator::set_descent_test(descent, descent_object);
}

QelSmartPtr<QxBivaneFoldersDocument::ItemIterator> QxBivaneFoldersDocument::SelectionIterator::clone() const {
  return QelSmartPtr<ItemIterator>(new SelectionIterator(*this));
}

void QxBivaneFoldersDocument::SelectionIterator::set_descent_test(DescentTest test, void* object) {
  ItemIterator::set_descent_test(test, object);
  // An entry chosen without its children runs under a test that refuses everything. Replacing that
  // test would make the walk enter children that were not selected, so only a descending walk
  // takes the new one.
  if (m_walk && m_current_descends) m_walk->set_descent_test(test, object);
}

int32_t QxBivaneFoldersDocument::SelectionIterator::next_entry(VqUserInterface* /*ui*/,
                                                               QelSmartPtr<ItemIterator>& walk) {
  // No selection means no entries: the walk stays null and the base class ends the iteration.
  if (!m_selection) return QEL_OK;
  const std::vector<VisualSelection::Entry>& entries = m_selection->entries;
  while (m_next < entries.size()) {
    // Post-order takes the entries from the back: with three entries, m_next 0, 1, 2 picks indexes
    // 2, 1, 0.
    const VisualSelection::Entry& entry = entries[m_pre_order ? m_next : entries.size() - 1 - m_next];
    // Advanced before the checks below, so that a removed entry is passed over and not looked at
    // for ever.
    ++m_next;
    if (entry.position.at_end() || entry.position.node->item.removed) continue;
    // An entry without its children is visited alone.
    m_current_descends = m_descend && entry.include_children;
    const DescentTest test = m_current_descends ? descent_test() : [](const Position&, void*) { return false; };
    // Post-order stands before the entry: its contents come, then itself.
    walk =
        QelSmartPtr<ItemIterator>(new DocIterator(m_document, m_pre_order, m_pre_order, entry.position, entry.position,
                                                  test, m_current_descends ? descent_object() : nullptr));
    return QEL_OK;
  }
  return QEL_OK;
}

QxBivaneFoldersDocument::BreadthFirstIterator::BreadthFirstIterator(QxBivaneFoldersDocument* document,
                                                                    const QelSmartPtr<ItemIterator>& prototype)
    : m_document(document), m_prototype(prototype) {}

// The prototype is shared between copies. That works because next() clones it before stepping it
// and otherwise only asks it allows_descent; the level lists and indexes are copied and so move
// apart.
QxBivaneFoldersDocument::BreadthFirstIterator::BreadthFirstIterator(const BreadthFirstIterator& other)
    : ItemIterator(),
      m_document(other.m_document),
      m_prototype(other.m_prototype),
      m_current(other.m_current),
      m_next_level(other.m_next_level),
      m_index(other.m_index),
      m_children(other.m_children),
      m_child(other.m_child),
      m_started(other.m_started),
      m_done(other.m_done),
      m_position(other.m_position) {}

QelSmartPtr<QxBivaneFoldersDocument::ItemIterator> QxBivaneFoldersDocument::BreadthFirstIterator::clone() const {
  return QelSmartPtr<ItemIterator>(new BreadthFirstIterator(*this));
}

// Walks level by level. m_current holds the parents of this level, m_children the children of the
// parent last opened, and m_next_level the returned items to open later. With a start S that has
// children A and B, and A a child a1, the results are A, B, a1. The start itself is never
// returned.
int32_t QxBivaneFoldersDocument::BreadthFirstIterator::next(VqUserInterface* ui, Position& out) {
  out = Position();
  if (ui && !ui->keep_going()) return QEL_ERR_CANCELED;
  if (m_done) return QEL_OK;
  QxGuiTemplatedObjectManagement& management = m_document->object_management();
  if (!m_started) {
    m_started = true;
    // The first level: the items directly below the prototype's start.
    QelSmartPtr<ItemIterator> first = m_prototype->clone();
    Position start;
    const int32_t result = first->next(ui, start);
    if (qel_is_error(result)) return result;
    // An empty scope is finished at once, with success and an empty position.
    if (start.at_end()) {
      m_done = true;
      return QEL_OK;
    }
    m_current.push_back(start);
  }
  for (;;) {
    if (m_child < m_children.size()) {
      m_position = m_children[m_child++];
      // Entered later, after every item of this level.
      if (m_prototype->allows_descent(m_position)) m_next_level.push_back(m_position);
      out = m_position;
      return QEL_OK;
    }
    // The parents of this level are used up: the items gathered meanwhile become the parents of
    // the next, and if there are none the walk is over.
    if (m_index >= m_current.size()) {
      if (m_next_level.empty()) {
        m_done = true;
        m_position = Position();
        return QEL_OK;
      }
      m_current.swap(m_next_level);
      // After the swap this vector holds the old parents; left there, they would be opened a
      // second time.
      m_next_level.clear();
      m_index = 0;
    }
    const Position parent = m_current[m_index++];
    m_children.clear();
    m_child = 0;
    // Asked here as well because the start was never returned and so has not passed the test
    // above.
    if (!m_prototype->allows_descent(parent)) continue;
    QxRequestStatus status;
    // The listing comes before first_child is read, since a folder nobody has opened may have no
    // child nodes yet. A listing error ends the call and is returned.
    const int32_t listed = management.list_item(parent, 2, ui, status);
    if (qel_is_error(listed)) return listed;
    for (QxObjectTreeNode* child = parent.node->first_child(); child; child = child->next_sibling())
      if (!child->item.removed) m_children.push_back(Position{parent.tree, child});
  }
}

// Scope 1 walks the marked items with their subtrees. Scopes 0 and 2 walk the whole document, and
// any other number gives a null pointer, which the caller must test for.
QelSmartPtr<QxBivaneFoldersDocument::ItemIterator> QxBivaneFoldersDocument::make_scope_iterator(int32_t scope) {
  switch (scope) {
    case 0:
    case 2:  // the selection: the whole document without a shown coordinator
      return QelSmartPtr<ItemIterator>(new DocIterator(this, true, true, Position(), Position(), listable_test, this));
    case 1: return QelSmartPtr<ItemIterator>(new MarkerIterator(this, true, listable_test, this));
    default: return QelSmartPtr<ItemIterator>();
  }
}

// --- the engine --------------------------------------------------------------------------------

int32_t QxBivaneFoldersDocument::job_slot_count() {
  int32_t largest = 0;
  for (int32_t side = 0; side < kSides; ++side) {
    if (!uses_side(side) || !has_url(side)) continue;
    IQxDCVFSUrl* url = m_cache[side].get_effective_url();
    // Without an effective URL in the cache, the one from the source options is used; if that is
    // null too, the side counts as one connection.
    if (!url) url = m_full.options.source(side).url.get();
    QelSmartPtr<IQxDCFileSystem> file_system;
    if (url) url->get_file_system(file_system);
    int32_t connections = file_system ? file_system->get_max_connections() : 1;
    // No limit (0 or less) is one connection's worth here.
    connections = std::clamp(connections, 1, 16);
    largest = std::max(largest, connections);
  }
  return std::max(largest, 1) + 1;
}

namespace folder_jobs {

// Runs the step for each item on the calling thread. A step that leaves a busy continuation keeps
// its slot and is called again with the same position once that work ends, while free slots take
// further items. With two slots both pending, the third item waits until one is called again and
// frees its slot. The first real error ends the job without finishing the other slots.
int32_t run_job_over_items(QxBivaneFoldersDocument& document, QxFolderJobStep step,
                           QxBivaneFoldersDocument::ItemIterator& iterator, int32_t slot_count, VqUserInterface* ui,
                           SVqUserSettings* settings, void* data) {
  // A slot is busy exactly while item is set. Position and continuation are what the step is given
  // when it is called again.
  struct Slot {
    QelSmartPtr<QxBivaneFoldersDocument::ItemIterator> item;
    Position position;
    QelSmartPtr<QelContinuation> continuation;
  };
  // Both guards last until the function returns, on every path, so the steps all run inside them.
  ObjectManagementUpdateGuard deferred(&document.object_management());
  QxBivaneFoldersDocument::JobFlag job(document);
  SVqUserSettings made;
  // One settings object serves the whole run, so an answer remembered for one item also holds for
  // the items after it.
  SVqUserSettings* used = settings ? settings : &made;
  std::vector<Slot> slots(static_cast<size_t>(std::max(slot_count, 1)));
  bool walking = true;
  // A continuation that exists but is idle does not count as pending; a step may create one and
  // still finish in a single call.
  const auto pending = [](const Slot& slot) {
    return slot.continuation && !QelContinuation::is_idle(slot.continuation.get());
  };
  for (;;) {
    // A slot whose pending work ended is called again first.
    Slot* finished = nullptr;
    bool any_busy = false;
    bool any_free = false;
    for (Slot& slot : slots) {
      if (!slot.item) {
        any_free = true;
        continue;
      }
      any_busy = true;
      if (!finished && (!pending(slot) || slot.continuation->is_done())) finished = &slot;
    }
    // Reached when no slot can be called again and no item can be started, because either the
    // slots are full or the walk is over. With no busy slot left either, the job is complete.
    if (!finished && !(walking && any_free)) {
      if (!any_busy) return QEL_OK;
      // Nothing can start: wait for some slot's work.
      int32_t waited = QEL_OK;
      for (Slot& slot : slots) {
        if (!slot.item) continue;
        if (ui && !ui->keep_going()) return QEL_ERR_CANCELED;
        if (!QelContinuation::wait(slot.continuation.get(), ui, waited) && waited == QEL_ERR_CANCELED)
          return QEL_ERR_CANCELED;
        // Only the first busy slot is waited for. The others are looked at again on the next
        // round, where a finished one comes before new items.
        finished = &slot;
        break;
      }
    }
    Slot* slot = finished;
    Position position;
    if (slot) {
      position = slot->position;
    } else {
      const int32_t moved = iterator.next(ui, position);
      if (qel_is_error(moved)) return moved;
      // The end of the walk, or a position without a live folder item, stops new starts. The loop
      // still goes on until the busy slots are done.
      if (position.at_end() || !folder_node(position)) {
        walking = false;
        if (position.at_end()) continue;
      }
      if (!walking) continue;
      for (Slot& free : slots)
        if (!free.item) {
          slot = &free;
          break;
        }
    }
    QxFolderDiffTreeObject* object = folder_node(position);
    int32_t result = QEL_OK;
    // With data but no step, process_item is the step, and data must then point to an
    // SItemProcessing.
    if (!step && data) step = process_item;
    if (object && step) {
      // This reference keeps the object alive through the step, even if the step takes it out of
      // the tree.
      QxObjectPtr held(object);
      result = step(slot->continuation, position, object, used, ui, data);
    }
    // A declined item was skipped by its step, which is no reason to stop the others.
    if (result == QEL_ERR_DECLINED) result = QEL_OK;
    if (qel_is_error(result)) return result;
    if (pending(*slot)) {
      // Set only the first time the item is left pending; later rounds find the slot already
      // marked as busy.
      if (!slot->item) slot->item = iterator.clone();
      slot->position = position;
    } else {
      // The slot is free again, and dropping the continuation gives the next item a fresh one.
      slot->item = QelSmartPtr<QxBivaneFoldersDocument::ItemIterator>();
      slot->continuation = QelSmartPtr<QelContinuation>();
      slot->position = Position();
    }
    // Asked only for items just taken from the iterator, so an item called again is not counted
    // twice. A true result stops new starts but lets pending slots finish.
    if (!finished && iterator.visit(position)) walking = false;
  }
}

// The inner block closes the work period before an error is reported, so the report does not
// appear inside it. Cancelling is returned but not reported.
int32_t run_job_with_progress(QxBivaneFoldersDocument& document, QxFolderJobStep step, const QelDescStr& title,
                              QxBivaneFoldersDocument::ItemIterator& iterator, VqUserInterface* ui,
                              SVqUserSettings* settings, void* data) {
  int32_t result = QEL_OK;
  {
    VqWorkPeriod work(ui);
    if (ui) ui->set_progress_message(title);
    result = run_job_over_items(document, step, iterator, document.job_slot_count(), ui, settings, data);
  }
  if (qel_is_error(result) && result != QEL_ERR_CANCELED) report_result(result, QelDescStr(), true, title);
  return result;
}

// Returns 1 to try again, 0 to go on without the item, or an error code that ends the job. A
// remembered yes would repeat a lasting failure for ever, so it allows one retry per item: the
// first call finds retries at 0 and returns 1, the second finds 1 and returns 0. Answers given by
// hand are not limited.
int32_t ask_stop_on_error(SVqUserSettings& settings, VqUserInterface* ui, const QelDescStr& path,
                          const QelSavedError& error, int32_t& retries) {
  if (error.code() == QEL_ERR_CANCELED) return QEL_ERR_CANCELED;
  // Read before the question, which may itself store the answer; a first yes given by hand is thus
  // not taken for a remembered one.
  const bool remembered = settings.get_remembered_answer(QX_QUESTION_STOP_ON_ERROR) == 1;
  int32_t answer = 0;
  // A name that is no valid text (a name on disk that is no UTF-8) is
  // shown with each invalid sequence as U+FFFD, in the path and in the
  // error's message: the question's text could not hold it.
  QelDescStr arguments[2];
  qel_replace_invalid_sequences(arguments[0], path, QelDescStr(u"\uFFFD"));
  qel_replace_invalid_sequences(arguments[1], error.get_message(), QelDescStr(u"\uFFFD"));
  const QelError asked = settings.validate_yesno_question(ui, QX_QUESTION_STOP_ON_ERROR, answer, arguments, 2,
                                                          SVqUserSettings::kRememberAsQuestion);
  if (qel_is_error(asked.code())) return asked.code();
  if (answer != 1) return 0;
  // The counter moves only when the answer was remembered, since the left operand is tested first.
  if (remembered && retries++ >= 1) return 0;
  return 1;
}

}  // namespace folder_jobs

// --- the write job -----------------------------------------------------------------------------

namespace {

using WriteContext = folder_jobs::SItemProcessing;

// Used for the estimate with planned actions and for the run with executed ones, so both count by
// the same rules. Each side is counted on its own: one file copied to two sides adds two copies
// and its size twice.
void count_actions(SQxFoldersWritePolicy& statistics, const SFolderItemDiffStatus& status,
                   const SFolderMergeRule& derived, const Doc::SWriteActions& actions) {
  for (int32_t side = 0; side < 4; ++side) {
    const SFolderMergeRule& action = actions[side];
    int32_t kind = -1;
    if (action.action == Rules::kDelete)
      kind =
          status.identities.is_folder[side] ? SQxFoldersWritePolicy::kDeleteFolder : SQxFoldersWritePolicy::kDeleteFile;
    else if (action.action == Rules::kMerge)
      kind = SQxFoldersWritePolicy::kMergeResultWrite;
    else if (action.action == Rules::kCopy)
      kind = folder_jobs::copy_kind(status, derived.action == Rules::kCopy ? derived.source : action.source, side);
    if (kind < 0) continue;
    statistics.count(kind);
    if (action.action == Rules::kCopy && kind != SQxFoldersWritePolicy::kCreateFolder) {
      // When the item's derived rule is a copy, its source is used for every side; otherwise the
      // side's own action names the source.
      const int32_t source = derived.action == Rules::kCopy ? derived.source : action.source;
      const SQxFileMetaData& from = status.metadata[source];
      // A file of unknown size is counted as an item but adds no bytes. Folders never get here.
      if (from.mask & SQxFileMetaData::kSize) statistics.add_bytes(kind, static_cast<uint64_t>(from.size));
    }
  }
}

// Writes one item, or only counts it while the plan is estimating. QEL_ERR_DECLINED means the item
// was skipped and the job goes on, while other errors end the job. A success can also mean that a
// copy is still running, in which case the step is called again with the same continuation.
int32_t write_step(QelSmartPtr<QelContinuation>& continuation, const Position& /*position*/,
                   QxFolderDiffTreeObject* object, SVqUserSettings* settings, VqUserInterface* ui, void* data) {
  auto* context = static_cast<WriteContext*>(data);
  Doc& document = *context->document;
  Doc::SJobPlan& plan = *context->plan;
  SQxFoldersWritePolicy& statistics = plan.statistics;
  // The root is the output folder itself, made before the job.
  if (object->name.get_path().is_empty()) return QEL_OK;
  QxFolderItemNode* node = document.get_item_status(object, true, true);
  if (!node) return QEL_OK;
  const QelDescStr path = node->item.path.get_path();
  QxFolderItemWrite* item = QxFolderItemWrite::of(continuation);
  // A resumed item passed the checks below on its first call, and must be neither counted nor
  // refused halfway through its write.
  const bool resumed = item->writing();
  if (!resumed) {
    // Hidden items are written only when kind 16 is enabled.
    if (!document.item_passes_hiding_rules(object)) {
      // Counted before the flag is tested, so the statistics show hidden items even when they are
      // left out.
      statistics.count(SQxFoldersWritePolicy::kMaskedItem);
      if (!statistics.is_enabled(SQxFoldersWritePolicy::kMaskedItem)) return QEL_OK;
    }
    // Below an item in conflict nothing is written: that would settle the
    // conflict for one side.
    for (const QxFolderItemNode* up = node->parent(); up && up->parent(); up = up->parent())
      if (folder_states::compute_resolution(up->item, document.item_context(), false).is_conflict()) {
        // The climb starts at the parent and leaves out the root. A conflict of the item itself is
        // found later, by determine_write_actions.
        statistics.count(SQxFoldersWritePolicy::kUnresolvedItem);
        return QEL_ERR_DECLINED;
      }
  }
  // Every way out but a pending copy ends the item's work, and a running
  // job's progress moves on by what was done.
  struct Finish {
    QxFolderItemWrite* item;
    const Doc::SJobPlan& plan;
    VqUserInterface* ui;
    bool pending = false;
    ~Finish() {
      if (pending) return;
      item->finish();
      // An estimate changes the same statistics but must not move the progress, whose range is set
      // only when the run begins.
      if (ui && !plan.estimating) ui->set_position(0, static_cast<int64_t>(plan.progress_amount()));
    }
  } finish{item, plan, ui};
  // Goes round again only when the answer is to retry after a failed comparison or a failed write.
  for (;;) {
    // A resumed write skips the planning and goes on with the actions stored by start_writing.
    if (!item->writing()) {
      // The contents compared when the metadata could not tell.
      const SFolderItemContext item_context = document.item_context();
      if (!folder_states::is_comparison_finished(node->item, item_context) &&
          document.wants_content_comparison(node)) {
        bool first_time = false;
        (void)item->enter_stage(QxFolderItemWrite::kComparing, first_time);
        document.compare_item_now(node, false, ui);
      }
      const QelSavedError& stored = node->item.error_state;
      if (stored.code() >= QEL_ERR_FIRST && stored.code() != QEL_ERR_WRITE_OUTPUT) {
        statistics.count(SQxFoldersWritePolicy::kComparisonError);
        // An estimate neither logs nor asks; the error is only counted and comes up again in the
        // run.
        if (plan.estimating) return QEL_OK;
        log_line(ui, QEL_LOG_ERROR, format_path_message(u"While comparing for %s: %s", path, stored.get_message()));
        const int32_t answer = folder_jobs::ask_stop_on_error(*settings, ui, path, stored, item->retries);
        if (qel_is_error(answer)) return answer;
        if (answer != 1) {
          // Only the first failure is kept, so the caller can name one cause although the job
          // itself ends without an error.
          if (plan.first_item_error.code() < QEL_ERR_FIRST) plan.first_item_error = stored;
          return QEL_ERR_DECLINED;
        }
        // After the new comparison the loop tests the stored error again, so a second failure asks
        // again.
        document.compare_item_now(node, true, ui);
        continue;
      }
      // A failure of an earlier write is tried again.
      if (stored.code() == QEL_ERR_WRITE_OUTPUT) folder_states::clear_error(node->item);
      // Written already: done.
      if (node->item.result_action.action != Rules::kNone) return QEL_OK;
      Doc::SWriteActions actions;
      SFolderMergeRule derived;
      QelSavedError planned;
      const QelSavedError thrown =
          qel_status_of([&] { planned = document.determine_write_actions(object, actions, false, &derived); });
      if (qel_is_error(thrown.code())) planned = thrown;
      // A conflict is not a failure of the job: the item is skipped and counted, and a warning is
      // logged in the run alone.
      if (planned.code() == QEL_ERR_CONFLICT) {
        statistics.count(SQxFoldersWritePolicy::kUnresolvedItem);
        if (!plan.estimating)
          log_line(ui, QEL_LOG_WARNING,
                   wxString::Format(qel_translate(u"Item %s is not resolved").to_wx_string(), path.to_wx_string()));
        return QEL_ERR_DECLINED;
      }
      if (qel_is_error(planned.code())) return planned.code();
      if (plan.estimating) {
        count_actions(statistics, node->item, derived, actions);
        return QEL_OK;
      }
      bool any = false;
      // An item with nothing to do on all four sides ends here, before it enters the writing
      // stage.
      for (const SFolderMergeRule& action : actions) any = any || action.action != Rules::kNone;
      if (!any) return QEL_OK;
      item->start_writing(derived, actions);
    }
    // Copies that wait join the slot's continuation: the engine calls
    // again once their jobs have ended.
    bool pending = false;
    const QelSavedError written = item->write(document, object, settings, ui, context->simulate, pending);
    if (pending) {
      // Keeps the Finish destructor from releasing the copy that is still running.
      finish.pending = true;
      return QEL_OK;
    }
    if (!qel_is_error(written.code())) {
      count_actions(statistics, node->item, item->derived(), item->actions());
      // A simulated write is counted, but the item keeps its state, so a real write afterwards
      // still finds it unwritten.
      if (!context->simulate) {
        // The recorded result action is what makes a later pass over the same item return early as
        // already written.
        node->item.set_result_action(document.next_stamp(), item->derived());
        folder_states::clear_error(node->item);
        document.publish(node, nullptr);
      }
      // Tested after the result is recorded: an item whose write completed keeps it even if the
      // user cancels at that moment.
      if (ui && !ui->keep_going()) return QEL_ERR_CANCELED;
      return QEL_OK;
    }
    // Ends the failed attempt before the user is asked, so a retry does not go on with its
    // leftover copy.
    item->finish();
    log_line(ui, QEL_LOG_ERROR, format_path_message(u"While writing for %s: %s", path, written.get_message()));
    // Cancelling ends the job without being stored on the item as a write error.
    if (written.code() == QEL_ERR_CANCELED) return QEL_ERR_CANCELED;
    const int32_t answer = folder_jobs::ask_stop_on_error(*settings, ui, path, written, item->retries);
    if (qel_is_error(answer)) return answer;
    if (answer == 1) continue;
    // Skipped: the item keeps its failure, so the run does not end clean.
    folder_states::set_error(node->item, written, folder_states::kWriteError, 5);
    if (plan.first_item_error.code() < QEL_ERR_FIRST) plan.first_item_error = node->item.error_state;
    document.publish(node, nullptr);
    return QEL_ERR_DECLINED;
  }
}

}  // namespace

// --- an item's write across calls ------------------------------------------------------------

QxFolderItemWrite* QxFolderItemWrite::of(QelSmartPtr<QelContinuation>& continuation) {
  auto* item = dynamic_cast<QxFolderItemWrite*>(continuation.get());
  if (!item) {
    item = new QxFolderItemWrite;
    continuation = QelSmartPtr<QelContinuation>(item);
  }
  return item;
}

// Keeps its own copies of the rules, because the caller's are gone when the slot is called again.
// Progress is set back to the first side, so a retry does not continue from where a failed attempt
// stopped.
void QxFolderItemWrite::start_writing(const SFolderMergeRule& derived, const Doc::SWriteActions& actions) {
  bool first_time = false;
  (void)enter_stage(kWriting, first_time);
  m_derived = derived;
  for (int32_t side = 0; side < 4; ++side) m_actions[side] = actions[side];
  m_progress.release_copy();
  m_progress.next_side = 0;
  m_progress.merge_wanted = false;
}

QelSavedError QxFolderItemWrite::write(Doc& document, QxFolderDiffTreeObject* object, SVqUserSettings* settings,
                                       VqUserInterface* ui, bool simulate, bool& pending) {
  const QelSavedError written =
      document.execute_write_actions(m_derived, m_actions, object, settings, ui, simulate, &m_progress);
  // Pending means no error and a copy still held in the progress; after an error nothing is waited
  // for.
  pending = !qel_is_error(written.code()) && m_progress.copy;
  // Nesting the copy makes this continuation busy as long as the copy is, which is how the engine
  // knows to keep the slot. Null takes an earlier copy out again.
  set_nested(pending ? m_progress.copy : nullptr);
  return written;
}

void QxFolderItemWrite::finish() {
  m_progress.release_copy();
  reset();
}

// The order of the tests matters: a folder has its own kind whatever the target is, and dates are
// compared only when the target exists and both dates are known. A source dated 12:00 over a
// target of 11:00 gives kCopySourceLater.
int32_t folder_jobs::copy_kind(const SFolderItemDiffStatus& status, int32_t source, int32_t side) {
  if (status.identities.is_folder[source]) return SQxFoldersWritePolicy::kCreateFolder;
  if (!status.identities.present[side]) return SQxFoldersWritePolicy::kCopyTargetMissing;
  const SQxFileMetaData& from = status.metadata[source];
  const SQxFileMetaData& to = status.metadata[side];
  if (!(from.mask & SQxFileMetaData::kModificationDate) || !(to.mask & SQxFileMetaData::kModificationDate))
    return SQxFoldersWritePolicy::kCopyDatesUnknown;
  if (from.modification_date > to.modification_date) return SQxFoldersWritePolicy::kCopySourceLater;
  if (from.modification_date < to.modification_date) return SQxFoldersWritePolicy::kCopySourceEarlier;
  return SQxFoldersWritePolicy::kCopySameDate;
}

// Here data is the document itself, not an SItemProcessing. The comparison finishes within the
// call, so the slot is never left pending. A comparison's outcome is not returned from here, so
// only cancelling, or an exception, stops the pass.
int32_t folder_jobs::compare_step(QelSmartPtr<QelContinuation>& /*continuation*/, const Position& /*position*/,
                                  QxFolderDiffTreeObject* object, SVqUserSettings* /*settings*/, VqUserInterface* ui,
                                  void* data) {
  Doc& document = *static_cast<Doc*>(data);
  QxFolderItemNode* node = document.get_item_status(object, true, true);
  if (node && !folder_states::is_comparison_finished(node->item, document.item_context()) &&
      document.wants_content_comparison(node))
    document.compare_item_now(node, false, ui);
  return ui && !ui->keep_going() ? QEL_ERR_CANCELED : QEL_OK;
}

// Does the work that plan.mode selects and tells the tree object when the item's state differs
// afterwards. data must point to an SItemProcessing whose document and plan are both set.
int32_t folder_jobs::process_item(QelSmartPtr<QelContinuation>& continuation, const Position& position,
                                  QxFolderDiffTreeObject* object, SVqUserSettings* settings, VqUserInterface* ui,
                                  void* data) {
  auto& processing = *static_cast<SItemProcessing*>(data);
  Doc& document = *processing.document;
  Doc::SJobPlan& plan = *processing.plan;
  QxFolderItemNode* node = document.get_item_status(object, true, true);
  if (!node) return QEL_OK;
  SFolderItemDiffStatus& status = node->item;
  // Reads through the status reference, so the second call sees what the work changed. A change
  // outside these six values sends no notification.
  const auto snapshot = [&] {
    return std::make_tuple(status.error_state.code(), status.result_action, status.resolution_action, status.ignored,
                           status.visible, folder_states::is_comparison_finished(status, document.item_context()));
  };
  const auto before = snapshot();
  int32_t result = QEL_OK;
  const QelSavedError thrown = qel_status_of([&] {
    switch (plan.mode) {
      case 1: document.update_visibility(node, true, false); break;
      case 2: {
        document.recompute_item(object, false, false, false, ui);
        plan.statistics.count(SQxFoldersWritePolicy::kMetadataComparison);
        if (!folder_states::is_comparison_finished(status, document.item_context()) &&
            document.wants_content_comparison(node)) {
          plan.statistics.count(SQxFoldersWritePolicy::kContentComparison);
          document.compare_item_now(node, false, ui);
        }
        break;
      }
      case 3:
        if (folder_states::is_comparison_finished(status, document.item_context()) ||
            !document.wants_content_comparison(node))
          break;
        // An estimate compares at once, while a run hands the item to the scheduler and does not
        // wait for the result here.
        if (plan.estimating) {
          document.compare_item_now(node, false, ui);
        } else {
          document.schedule_comparison_if_wanted(node);
          document.scheduler().launch_pending();
        }
        break;
      case 4: result = write_step(continuation, position, object, settings, ui, data); break;
      default: break;
    }
  });
  // An exception replaces whatever result was set before it was thrown.
  if (qel_is_error(thrown.code())) result = thrown.code();
  if (snapshot() != before) object->notify_property_changed(2);
  // While a copy is pending the item is not done, so the position moves only once the continuation
  // is idle.
  if (ui && !plan.estimating && QelContinuation::is_idle(continuation.get()))
    ui->set_position(0, static_cast<int64_t>(plan.progress_amount()));
  // An error from the work is returned before cancelling is considered, so it is not hidden by it.
  if (!qel_is_error(result) && ui && !ui->keep_going()) return QEL_ERR_CANCELED;
  return result;
}

// Stamps come from the undo data's operation counter, and each call advances it.
uint64_t QxBivaneFoldersDocument::next_stamp() { return m_undo.advance_operation_counter(); }

// The plan decides which passes run: a mode other than 0 asks for the listing, and estimate_phase
// and run_phase for the other two. Items that were skipped do not make the result an error, so
// callers should also look at plan.first_item_error.
QelSavedError folder_jobs::list_and_estimate(QxBivaneFoldersDocument& document, QxFolderJobStep step,
                                             QxBivaneFoldersDocument::ItemIterator& iterator,
                                             QxBivaneFoldersDocument::SJobPlan& plan, void* data, VqUserInterface* ui,
                                             SVqUserSettings* settings) {
  return qx_document_status([&]() -> QelSavedError {
    // The progress shows at once: with the estimate (3) when the job
    // starts by estimating.
    VqWorkPeriod work(ui, plan.estimating ? 3 : 1);
    // The document's background comparisons wait while the job runs (a
    // background task would otherwise load an item's documents on a pool
    // thread while the job compares or writes the same item), unless they
    // are paused already or held by an enclosing job; resumed at every
    // exit.
    struct HeldScheduler {
      QxBvFolderComparisonsScheduler& scheduler;
      bool paused = false;
      ~HeldScheduler() {
        if (paused) scheduler.resume();
      }
    } held{document.scheduler()};
    if (!held.scheduler.stopping) {
      held.scheduler.pause(ui);
      // Set only after this job's own pause, so the destructor never resumes a pause made by
      // someone else.
      held.paused = true;
    }
    // The engine sets this flag for each pass; here it also covers the gaps between them. Being
    // declared after the hold, it is released before the scheduler resumes.
    QxBivaneFoldersDocument::JobFlag job(document);
    SVqUserSettings fresh;
    SVqUserSettings* used = settings ? settings : &fresh;
    const int32_t slots = document.job_slot_count();
    // Listing: every folder on the way listed, every item compared that
    // its metadata cannot decide.
    if (plan.mode != 0) {
      if (ui) ui->set_progress_detail(qel_translate(u"Listing and filtering..."));
      QelSmartPtr<QxBivaneFoldersDocument::ItemIterator> listing = iterator.clone();
      const int32_t listed = run_job_over_items(document, compare_step, *listing, slots, ui, used, &document);
      if (qel_is_error(listed)) return qx_code_result(listed);
      // Comparisons still under way have to end first, or the next pass would plan from unfinished
      // results.
      const QelSavedError idle = document.wait_until_idle(ui);
      if (qel_is_error(idle.code())) return idle;
    }
    // Without a step of its own the job compares what is left.
    if (!step) {
      // data changes together with the step, because compare_step expects the document there.
      step = compare_step;
      data = &document;
    }
    // Estimating: what would be done, counted (logged only when nothing
    // runs after it).
    if (plan.estimate_phase) {
      if (ui) ui->set_progress_detail(qel_translate(u"Estimating work..."));
      if (ui && plan.run_phase) ui->suspend_logging(true);
      plan.estimating = true;
      QelSmartPtr<QxBivaneFoldersDocument::ItemIterator> estimate = iterator.clone();
      const int32_t estimated = run_job_over_items(document, step, *estimate, slots, ui, used, data);
      // Logging is switched on again before the result is tested, so a failed estimate does not
      // leave it suspended.
      if (ui && plan.run_phase) ui->suspend_logging(false);
      document.flush_pending_work();
      if (qel_is_error(estimated)) return qx_code_result(estimated);
    }
    // For an estimate alone the job ends here, with the counts left in plan.statistics for the
    // caller.
    if (!plan.run_phase) return QelSavedError(QelError(QEL_OK));
    // Running, counted afresh under the same flags.
    if (ui) {
      if (!plan.title.is_empty()) ui->set_progress_detail(plan.title);
      // The range is read while the statistics still hold the estimate. After the reset below, the
      // same amount grows from the start and serves as the position.
      ui->set_range(0, static_cast<int64_t>(plan.progress_amount()));
      ui->set_position(0, 0);
    }
    // The flags are set aside and put back around the reset, because write_step needs them to
    // decide whether hidden items are written.
    bool enabled[SQxFoldersWritePolicy::kKinds];
    for (int32_t kind = 0; kind < SQxFoldersWritePolicy::kKinds; ++kind)
      enabled[kind] = plan.statistics.is_enabled(kind);
    plan.statistics.reset();
    for (int32_t kind = 0; kind < SQxFoldersWritePolicy::kKinds; ++kind)
      if (enabled[kind]) plan.statistics.set_allowed(kind, true);
    // Errors met while estimating are dropped; the run meets and records its own.
    plan.first_item_error = QelSavedError();
    plan.estimating = false;
    // The caller's iterator itself is used here, so it is used up afterwards.
    const int32_t ran = run_job_over_items(document, step, iterator, slots, ui, used, data);
    document.flush_pending_work();
    if (qel_is_error(ran)) return qx_code_result(ran);
    return QelSavedError(QelError(QEL_OK));
  });
}

// Adds the error report to list_and_estimate. Cancelling is the user's own choice and is not
// reported, and the result is returned unchanged either way.
QelSavedError folder_jobs::list_and_estimate_reporting(QxBivaneFoldersDocument& document, QxFolderJobStep step,
                                                       QxBivaneFoldersDocument::ItemIterator& iterator,
                                                       QxBivaneFoldersDocument::SJobPlan& plan, void* data,
                                                       VqUserInterface* ui, SVqUserSettings* settings) {
  const QelSavedError result = list_and_estimate(document, step, iterator, plan, data, ui, settings);
  if (qel_is_error(result.code()) && result.code() != QEL_ERR_CANCELED) {
    // Updates are held only while the report is made.
    if (ui) ui->suspend_updates(true);
    report_result(result, true, QelDescStr());
    if (ui) ui->suspend_updates(false);
  }
  return result;
}

// Estimates first and then writes; with dry_run it stops after the estimate. Passing a plan lets
// the caller read the statistics and the first item error afterwards, but its flags and mode are
// overwritten here.
QelSavedError QxBivaneFoldersDocument::write_items(ItemIterator* iterator, bool dry_run, VqUserInterface* ui,
                                                   SJobPlan* given, SVqUserSettings* settings) {
  if (!iterator) return qx_code_result(QEL_ERR_INVALID_PARAMETER);
  SJobPlan made;
  SJobPlan& plan = given ? *given : made;
  plan.statistics.enable_all();
  plan.estimate_phase = true;
  plan.run_phase = !dry_run;
  // The step is write_step, so the mode is not used to choose the work; being non-zero, it makes
  // the job list and compare first.
  plan.mode = 2;
  plan.title = qel_translate(u"Writing...");
  plan.requests = {SQxDocumentTypeRequest{1, 9, true}};
  WriteContext context{this, &plan, dry_run};
  return folder_jobs::list_and_estimate(*this, write_step, *iterator, plan, &context, ui, settings);
}

// Unlike write_items, this keeps the kinds the caller enabled in the plan. No settings are passed
// on, so remembered answers last for this job only.
QelSavedError QxBivaneFoldersDocument::run_write_actions(ItemIterator& iterator, bool estimate_only,
                                                         VqUserInterface* ui, SJobPlan& plan) {
  plan.estimate_phase = true;
  plan.estimating = estimate_only;
  plan.run_phase = !estimate_only;
  // Mode 0 leaves out the listing pass when hidden items are to be written too; write_step then
  // compares an item itself where its metadata cannot decide.
  plan.mode = plan.statistics.is_enabled(SQxFoldersWritePolicy::kMaskedItem) ? 0 : 1;
  plan.title = qel_translate(u"Working...");
  WriteContext context{this, &plan, false};
  return folder_jobs::list_and_estimate(*this, write_step, iterator, plan, &context, ui, nullptr);
}

// Runs one source control operation on each item of the scope. When the operation reports that it
// dealt with an item whole, the walk does not go below it: if folder a is done whole, a/b is
// skipped and the walk moves on to the next sibling of a.
QelSavedError QxBivaneFoldersDocument::run_item_operation(const SItemOperation& operation, ItemIterator& iterator,
                                                          VqUserInterface* ui, SVqUserSettings* settings,
                                                          bool show_progress) {
  struct Context {
    Doc* document;
    const SItemOperation* operation;
    // The items acted on whole: the walk does not enter them.
    std::set<const QxObject*> whole;
  } context{this, &operation, {}};
  const QxFolderJobStep step = [](QelSmartPtr<QelContinuation>&, const Position&, QxFolderDiffTreeObject* object,
                                  SVqUserSettings*, VqUserInterface* asked, void* data) -> int32_t {
    auto& own = *static_cast<Context*>(data);
    bool descend = true;
    const QelSavedError ran = own.document->run_source_control_operation(
        object, own.operation->side, own.operation->action, own.operation->argument, descend, asked);
    // This has to happen before the walk moves on. The engine runs the step before it asks the
    // iterator for the next item, so a parent visited first is already in the set.
    if (!descend) own.whole.insert(object);
    if (qel_is_error(ran.code())) return ran.code();
    return asked && !asked->keep_going() ? QEL_ERR_CANCELED : QEL_OK;
  };
  // The changed descent test goes onto a clone, since it points to locals of this function that
  // the caller's iterator must not keep.
  QelSmartPtr<ItemIterator> walk = iterator.clone();
  const auto inner = walk->descent_test();
  struct Descent {
    Context* context;
    ItemIterator::DescentTest inner;
    void* inner_object;
  } descent{&context, inner, walk->descent_object()};
  walk->set_descent_test(
      [](const Position& at, void* data) {
        auto& d = *static_cast<Descent*>(data);
        if (at.node && d.context->whole.count(at.node->item.object.get())) return false;
        // The test the walk had before still applies, with its own object; a walk without one may
        // enter everything not yet done whole.
        return !d.inner || d.inner(at, d.inner_object);
      },
      &descent);
  SVqUserSettings fresh;
  SVqUserSettings* used = settings ? settings : &fresh;
  const int32_t ran =
      show_progress
          ? folder_jobs::run_job_with_progress(*this, step, qel_translate(u"Working..."), *walk, ui, used, &context)
          : folder_jobs::run_job_over_items(*this, step, *walk, job_slot_count(), ui, used, &context);
  return qx_code_result(ran);
}

// Passes no step, so list_and_estimate falls back to comparing, and it makes no estimate before
// the run. Errors are reported to the user as well as returned.
QelSavedError QxBivaneFoldersDocument::compare_remaining_items(ItemIterator& iterator, VqUserInterface* ui) {
  SJobPlan plan;
  plan.estimate_phase = false;
  plan.run_phase = true;
  plan.requests = {SQxDocumentTypeRequest{1, 9, true}};
  for (const int32_t kind : {SQxFoldersWritePolicy::kConvertText, SQxFoldersWritePolicy::kContentComparison,
                             SQxFoldersWritePolicy::kMetadataComparison, SQxFoldersWritePolicy::kReportGeneration})
    plan.statistics.set_allowed(kind, true);
  return folder_jobs::list_and_estimate_reporting(*this, nullptr, iterator, plan, nullptr, ui, nullptr);
}

// Looks through the whole scope first and asks afterwards, so each question is put once for all
// items and not per item. Both answers start as false and stay so if the walk fails.
QelSavedError QxBivaneFoldersDocument::ask_overwrite_questions(ItemIterator& iterator, VqUserInterface* ui,
                                                               SVqUserSettings* settings, bool& overwrite_written,
                                                               bool& overwrite_resolved) {
  overwrite_written = overwrite_resolved = false;
  SResolutionState state;
  QelSmartPtr<ItemIterator> walk = iterator.clone();
  for (;;) {
    QxObjectTreeIterator at;
    const int32_t moved = walk->next(ui, at);
    if (qel_is_error(moved)) return qx_code_result(moved);
    if (at.at_end()) break;
    // Positions without a live folder item are passed over and the walk goes on; the state gathers
    // over all the others.
    if (QxFolderDiffTreeObject* object = folder_node(at)) resolution_state_of_items(state, object);
  }
  SVqUserSettings made;
  // The caller's settings are used when given, so its remembered answers can apply here.
  SVqUserSettings& used = settings ? *settings : made;
  // The called function takes resolved before written, the reverse of this function's own
  // parameters; both are bool, so a mix-up would compile.
  return QelSavedError(folder_jobs::ask_override_questions(
      used, ui, state.has_own_resolution != 0, state.has_result_action != 0, overwrite_resolved, overwrite_written));
}
