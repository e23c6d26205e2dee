#pragma once
// Scripted objects for the managed-tree tests: named objects and a feeder
// that lists them (at once, in parts after later update or process_pending
// calls, or with an error), and a user interface that keeps its log.
#include <atomic>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "documents/folders/doc_feeders.h"
#include "foundation/io/qel_user_interface.h"

namespace folder_test {

inline std::atomic<int> g_live_objects{0};

inline QelDescStr text(const std::string& s) { return QelDescStr(s.c_str(), -1, QelEncoding::utf8); }
inline std::string str(const QelDescStr& s) { return std::string(s.to_wx_string().utf8_str()); }

class FakeObject final : public QxTreeObject {
 public:
  FakeObject(std::string object_name, bool is_folder) : name(std::move(object_name)), folder(is_folder) {
    ++g_live_objects;
  }
  ~FakeObject() override { --g_live_objects; }

  bool get_text_property(int32_t& /*side*/, int32_t property, QelDescStr& out) override {
    if (property != 0) return false;
    out = text(name);
    return true;
  }
  void refresh(double, VqUserInterface*, QxObject*) override { ++refreshes; }
  bool may_have_children() override { return folder; }

  std::string name;
  bool folder;
  std::vector<QxObjectPtr> children;  // what a listing gives
  int delay = 0;         // listing units owed after tf_get_children (half the children come later)
  bool fails = false;    // the listing completes with an error and finds nothing
  int refreshes = 0;
};

inline FakeObject* fake(QxObject* object) { return dynamic_cast<FakeObject*>(object); }

class FakeRequest final : public QxRequest {
 public:
  FakeRequest(QxFeeder* feeder, FakeObject* object) : QxRequest(feeder, object) {}

  void refresh(double, VqUserInterface*, QxObject*) override { ++refreshes; }
  bool is_complete(QxRequestStatus& status, QxObject*) override {
    status.clear();
    if (owed == 0 && failed) status.error = QelSavedError(QelError(QEL_ERR_LIST_FOLDER, u"the folder cannot be read"));
    status.state = owed == 0 ? QxRequestStatus::complete : QxRequestStatus::not_complete;
    return owed == 0;
  }
  int32_t update(VqUserInterface* ui, QxObject*) override {
    if (ui && !ui->keep_going()) return QEL_ERR_CANCELED;
    advance();
    return QEL_OK;
  }
  // One unit of the owed work; the last one sends the later children, the
  // whole list (1003) and the completion (1005).
  bool advance() {
    if (owed == 0) return false;
    if (--owed > 0) return true;
    QxRequestEvent listed(QxRequestEventCode::children_listed);
    for (const QxObjectPtr& child : later) send(QxRequestEventCode::object_added, child);
    for (const QxObjectPtr& child : all) listed.objects.push_back(child);
    QelWatched::notify(listed);
    send(QxRequestEventCode::request_complete);
    return true;
  }
  void remove(const QxObjectPtr& child) { send(QxRequestEventCode::object_removed, child); }
  void add(const QxObjectPtr& child) { send(QxRequestEventCode::object_added, child); }
  void change(const QxObjectPtr& child) { send(QxRequestEventCode::object_changed, child); }

  int owed = 0;
  bool failed = false;
  int refreshes = 0;
  std::vector<QxObjectPtr> later;
  std::vector<QxObjectPtr> all;
};

class FakeFeeder final : public QxTreeFeeder {
 public:
  bool tf_may_have_children(SFeedingContext*, QxObjectPtr object) override {
    FakeObject* o = fake(object.get());
    return o && o->folder;
  }
  int32_t tf_get_children(SFeedingContext*, QxObjectPtr object, QxObjectList& children,
                          QxRequestPtr& request) override {
    FakeObject* o = fake(object.get());
    if (!o) return QEL_ERR_INCONSISTENT;
    ++listings;
    auto* r = new FakeRequest(this, o);
    request.reset(r);
    if (o->delay > 0 && !o->fails) r->all = o->children;
    r->owed = o->delay;
    r->failed = o->fails;
    // A listing that fails finds nothing.
    const size_t found = o->fails ? 0 : o->children.size();
    const size_t now = o->delay > 0 ? found / 2 : found;
    for (size_t i = 0; i < found; ++i) {
      if (i < now)
        children.push_back(o->children[i]);
      else
        r->later.push_back(o->children[i]);
    }
    if (r->owed > 0) {
      pending.push_back(std::make_unique<QelWatcher<QxRequest>>());
      r->add_watcher(pending.back().get(), r);
    }
    requests.push_back(std::make_unique<QelWatcher<QxRequest>>());
    r->add_watcher(requests.back().get(), r);
    return QEL_OK;
  }
  bool tf_is_own_object(SFeedingContext*, QxObjectPtr object) override { return fake(object.get()) != nullptr; }
  bool tf_process_pending() override {
    ++pending_calls;
    while (!pending.empty()) {
      auto* r = static_cast<FakeRequest*>(pending.front()->get());
      if (r && r->advance()) {
        if (r->owed == 0) pending.pop_front();
        return true;
      }
      pending.pop_front();
    }
    return false;
  }
  // The request of an object's listing (null when none lives).
  FakeRequest* request_of(const QxObject* object) const {
    for (const auto& w : requests)
      if (w->get() && w->get()->object() == object) return static_cast<FakeRequest*>(w->get());
    return nullptr;
  }

  int listings = 0;
  int pending_calls = 0;
  std::deque<std::unique_ptr<QelWatcher<QxRequest>>> pending;
  std::vector<std::unique_ptr<QelWatcher<QxRequest>>> requests;
};

// A user interface that keeps its log entries and may ask to stop.
class LoggingUi final : public VqUserInterface {
 public:
  bool keep_going() override { return go; }
  void log_text(int32_t level, const wxString& message, const wxString& context, const wxDateTime&) override {
    entries.push_back({level, std::string(message.utf8_str()), std::string(context.utf8_str())});
  }
  struct Entry {
    int32_t level;
    std::string message;
    std::string context;
  };
  bool go = true;
  std::vector<Entry> entries;
};

}  // namespace folder_test
