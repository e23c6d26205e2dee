/*
 * Serialises calls from several threads to one wrapped user interface. Nearly every method hands a
 * lambda to locked, which enters the lock, runs the lambda on the wrapped interface and passes its
 * result back. The exception is keep_going, which shares an atomic flag between threads: the
 * constructor seeds it, calls on the main thread refresh it, and other threads only read it. The
 * lock covers one call at a time, so a sequence such as begin_work to end_work can be interleaved
 * with calls from other threads.
 */
#include "foundation/io/qel_mt_user_interface.h"

#include <wx/thread.h>

namespace {
// Tries this many times without waiting before it blocks.
constexpr int32_t kLockTries = 20;
}  // namespace

// The result is built before the locker goes out of scope, so a returned object is complete while
// the lock is still held. The wrapped pointer is used without a null test and must stay valid as
// long as the wrapper is in use.
template <class Call>
decltype(auto) VqMTUserInterface::locked(Call call) const {
  QelLocker locker(m_lock);
  locker.enter(kLockTries);
  return call(*m_wrapped);
}

VqMTUserInterface::VqMTUserInterface() : VqMTUserInterface(&vq_no_user_interface()) {}

VqMTUserInterface::VqMTUserInterface(VqUserInterface* wrapped) : m_wrapped(wrapped) {
  // Seeds the flag with the wrapped interface's own answer, so a worker that polls before the main
  // thread's first call does not just see the initial true. This call runs on whichever thread
  // constructs the wrapper.
  m_keep_going.store(locked([](VqUserInterface& ui) { return ui.keep_going(); }), std::memory_order_release);
}

QelError VqMTUserInterface::ask_question(const QelDescStr& message, const VqAnswerSet* answer_set,
                                         int32_t default_answer, bool* remember, int32_t& answer, int32_t help_id) {
  // The lock is held until the question is answered, so other forwarded calls wait that long,
  // while keep_going on a worker still returns. Capturing by reference is fine because the lambda
  // runs before this method returns.
  return locked([&](VqUserInterface& ui) {
    return ui.ask_question(message, answer_set, default_answer, remember, answer, help_id);
  });
}

bool VqMTUserInterface::keep_going() {
  if (!wxThread::IsMain()) return m_keep_going.load(std::memory_order_acquire);
  const bool answer = locked([](VqUserInterface& ui) { return ui.keep_going(); });
  // Pairs with the acquire load above. If the wrapped interface answers false here, workers read
  // false until a later call on the main thread stores true.
  m_keep_going.store(answer, std::memory_order_release);
  return answer;
}

void VqMTUserInterface::clear_work_title() {
  locked([](VqUserInterface& ui) { ui.clear_work_title(); });
}

int32_t VqMTUserInterface::show_message(const wxString& text, const wxString& caption, int32_t style,
                                        int32_t unused) {
  return locked([&](VqUserInterface& ui) { return ui.show_message(text, caption, style, unused); });
}

bool VqMTUserInterface::prompt_text(const QelDescStr& message, QelDescStr& value, const QelDescStr& caption,
                                    const QelDescStr& default_value) {
  return locked([&](VqUserInterface& ui) { return ui.prompt_text(message, value, caption, default_value); });
}

QelError VqMTUserInterface::prompt_text_in_combo(const QelDescStr& message, const wxArrayString& choices,
                                                 int32_t& index, const QelDescStr& caption,
                                                 int32_t initial_selection, QelDescStr* value) {
  return locked([&](VqUserInterface& ui) {
    return ui.prompt_text_in_combo(message, choices, index, caption, initial_selection, value);
  });
}

void VqMTUserInterface::log_text(int32_t level, const wxString& message, const wxString& context,
                                 const wxDateTime& time) {
  locked([&](VqUserInterface& ui) { ui.log_text(level, message, context, time); });
}

void VqMTUserInterface::set_ui_log(VqUILog* log) {
  locked([&](VqUserInterface& ui) { ui.set_ui_log(log); });
}

QelSmartPtr<VqUILog> VqMTUserInterface::get_ui_log() {
  // The smart pointer is made under the lock, but calls made through it afterwards are not covered
  // by this lock.
  return locked([](VqUserInterface& ui) { return ui.get_ui_log(); });
}

void VqMTUserInterface::flush_log() {
  locked([](VqUserInterface& ui) { ui.flush_log(); });
}

wxWindow* VqMTUserInterface::get_parent_window() {
  // Only fetching the pointer is locked, not what the caller does with the window.
  return locked([](VqUserInterface& ui) { return ui.get_parent_window(); });
}

void VqMTUserInterface::begin_work(int32_t kind) {
  locked([&](VqUserInterface& ui) { ui.begin_work(kind); });
}

void VqMTUserInterface::end_work() {
  locked([](VqUserInterface& ui) { ui.end_work(); });
}

void VqMTUserInterface::set_range(VqScale scale, int64_t range) {
  locked([&](VqUserInterface& ui) { ui.set_range(scale, range); });
}

void VqMTUserInterface::set_position(VqScale scale, int64_t position) {
  locked([&](VqUserInterface& ui) { ui.set_position(scale, position); });
}

VqScale VqMTUserInterface::push_scale(VqScale parent, int64_t length, int64_t second, int64_t start) {
  return locked([&](VqUserInterface& ui) { return ui.push_scale(parent, length, second, start); });
}

void VqMTUserInterface::pop_scale(VqScale scale) {
  locked([&](VqUserInterface& ui) { ui.pop_scale(scale); });
}

void VqMTUserInterface::set_progress_message(const QelDescStr& text) {
  locked([&](VqUserInterface& ui) { ui.set_progress_message(text); });
}

void VqMTUserInterface::set_progress_detail(const QelDescStr& text) {
  locked([&](VqUserInterface& ui) { ui.set_progress_detail(text); });
}

void VqMTUserInterface::suspend_updates(bool suspend) {
  locked([&](VqUserInterface& ui) { ui.suspend_updates(suspend); });
}

void VqMTUserInterface::suspend_logging(bool suspend) {
  locked([&](VqUserInterface& ui) { ui.suspend_logging(suspend); });
}

bool VqMTUserInterface::is_logging_enabled() const {
  return locked([](VqUserInterface& ui) { return ui.is_logging_enabled(); });
}

IQxMainFrame* VqMTUserInterface::get_frame() {
  return locked([](VqUserInterface& ui) { return ui.get_frame(); });
}
