/*
 * Keeps a whole file system in memory as a map from absolute UTF-8 paths to entries, guarded by
 * one lock. URLs carry a path and their file system, and items hold a copy of an entry that grows
 * stale until it is refreshed. A stream works on its own copy of the bytes, and the map sees them
 * when the stream is closed or committed. Folders do not hold their children: parent and child are
 * worked out from the path text. A rename runs at once or, when a pool is set, as a job that waits
 * for the gate.
 */
#include "vfs_test_fs.h"

#include <chrono>
#include <cmath>
#include <cstring>
#include <thread>
#include <vector>

namespace vfs_test {

// The abstract form registers run-time class information without a factory, so wxWidgets cannot
// create these classes by name.
wxIMPLEMENT_ABSTRACT_CLASS(TestFileSystem, IQxDCFileSystem);
wxIMPLEMENT_ABSTRACT_CLASS(TestItem, IQxDCFileSystemItem);

namespace {

QelDescStr text_of(const std::string& s) { return QelDescStr(s.c_str(), static_cast<int64_t>(s.size()), QelEncoding::utf8); }

// The length is taken from the converted text, because byte counts differ between encodings: "a"
// is two bytes in UTF-16 and one in UTF-8.
std::string bytes_of(const QelDescStr& text) {
  const QelDescStr utf8 = text.get_converted(QelEncoding::utf8, 0);
  return std::string(reinterpret_cast<const char*>(utf8.get_data()), utf8.byte_length());
}

// The rename of a file system, run on a pool thread once the gate opens.
class RenameJob : public QelSingleCounted<QelWatchedRunnable> {
 public:
  // The paths are held as copies, so the job does not depend on the caller's URLs while it waits.
  RenameJob(TestFileSystem* file_system, std::string from, std::string to, bool overwrite)
      : m_file_system(file_system), m_from(std::move(from)), m_to(std::move(to)), m_overwrite(overwrite) {}
  ~RenameJob() override { QelWatched::release_watchers(); }
  void run(bool, bool& more, QelRunnableBreaker*) override {
    more = false;
    set_started();
    // Bounded: a test that never opens the gate ends after 10 s.
    for (int i = 0; i < 10000 && !m_file_system->gate_open() && !m_stop.load(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // The gate is read again because the loop also ends when its time is up, which counts as
    // cancelled. A stop wins over an open gate, but has no effect once the move has begun.
    m_result.store(m_stop.load() || !m_file_system->gate_open() ? QEL_ERR_CANCELED
                                                                : m_file_system->move(m_from, m_to, m_overwrite));
    // Comes after the result is stored, so whoever is woken by the signal reads the final code.
    signal_end();
  }
  bool runs_on_worker() override { return true; }
  bool signals_end() override { return true; }
  // Only sets a flag; the waiting loop sees it at its next turn, about a millisecond later.
  void request_stop() override { m_stop.store(true); }
  // The job keeps a bare code without text, so the calling thread's description is cleared lest an
  // older error's text seem to belong to this result.
  QelError get_result() override {
    QelError::clear_thread_description();
    return QelError(m_result.load());
  }

 private:
  QelSmartPtr<TestFileSystem> m_file_system;
  std::string m_from, m_to;
  bool m_overwrite;
  std::atomic<bool> m_stop{false};
  // Written by the pool thread and read by others. It holds QEL_OK until run stores the outcome,
  // so it says something only after the end was signalled.
  std::atomic<int32_t> m_result{QEL_OK};
};

}  // namespace

// --- URLs ------------------------------------------------------------------------

TestUrl::TestUrl(TestFileSystem* file_system, const std::string& path, const SQxUrlCreation& creation)
    : IQxDCVFSUrl(creation), m_file_system(file_system), m_path(path) {}

TestUrl::~TestUrl() = default;

// The constructor accepts only a TestFileSystem, so the downcast holds.
TestFileSystem* TestUrl::test_file_system() const { return static_cast<TestFileSystem*>(m_file_system.get()); }

// Writes the flags and the path but not the file system. Codes from QEL_ERR_FIRST on are failures;
// lower ones are all returned as QEL_OK.
int32_t TestUrl::save(XmlSerializer& serializer, const QelDescStr& element_name, XmlSerializer::Node* parent,
                      bool force) {
  XmlSerializer::Node* element = nullptr;
  int32_t result = serializer.begin_element(parent, element_name, &element);
  if (result >= QEL_ERR_FIRST) return result;
  result = write_flags(serializer, element, force);
  if (result < QEL_ERR_FIRST) result = serializer.write_string(element, QEL_STR(u"url"), text_of(m_path), force);
  // Runs after a failed write too, so that a named element which was begun is also ended.
  if (!element_name.is_empty()) serializer.end_element(element);
  return result >= QEL_ERR_FIRST ? result : QEL_OK;
}

// The path is replaced only after every read has succeeded, so a failed load leaves the old one.
// The file system is not part of the stored form: the URL keeps the one it was built with.
int32_t TestUrl::load(XmlSerializer& serializer, const QelDescStr& element_name, XmlSerializer::Node* parent) {
  XmlSerializer::Node* element = nullptr;
  int32_t result = serializer.open_element(parent, element_name, &element);
  if (result >= QEL_ERR_FIRST) return result;
  result = read_flags(serializer, element);
  if (result >= QEL_ERR_FIRST) return result;
  QelDescStr path;
  result = serializer.read_string(element, QEL_STR(u"url"), path);
  if (result >= QEL_ERR_FIRST) return result;
  m_path = bytes_of(path);
  return QEL_OK;
}

void TestUrl::get_url_text(CQELFileName& out) const { get_browser_path(out); }

void TestUrl::get_path(CQELFileName& out) const { out = text_of(m_path); }

void TestUrl::get_browser_path(CQELFileName& out) const { out = text_of("test://" + m_path); }

void TestUrl::get_file_system(QelSmartPtr<IQxDCFileSystem>& out) const { out = m_file_system; }

// The cast gives null for a null or foreign URL, which then counts as unequal. Paths are compared
// byte by byte, so case and a trailing slash matter.
bool TestUrl::equals(const IQxDCVFSUrl* other) const {
  const auto* url = dynamic_cast<const TestUrl*>(other);
  return url && url->m_file_system == m_file_system && url->m_path == m_path;
}

bool TestUrl::contains(const IQxDCVFSUrl* other, bool or_equal) const {
  const auto* url = dynamic_cast<const TestUrl*>(other);
  if (!url || url->m_file_system != m_file_system) return false;
  // Equality is settled first, since a path never starts with itself plus a slash.
  if (url->m_path == m_path) return or_equal;
  // The closing slash keeps the match on whole steps: "/a" contains "/a/b" but not "/ab". The root
  // already ends in one, and "//" would match none of its children.
  const std::string prefix = m_path == "/" ? m_path : m_path + "/";
  return url->m_path.compare(0, prefix.size(), prefix) == 0;
}

// Equal URLs get equal hashes. The same path in two file systems gives the same hash too, and
// equals tells them apart.
uint32_t TestUrl::hash() const { return QelDescStr::hash(text_of(m_path)); }

QxUrlPtr TestUrl::clone() const { return QxUrlPtr(new TestUrl(test_file_system(), m_path, creation_record())); }

// --- the file system ------------------------------------------------------------

TestFileSystem::TestFileSystem() { m_entries["/"].folder = true; }

TestFileSystem::~TestFileSystem() = default;

// An existing entry is replaced whole, losing its content, dates, attributes and deleted mark.
// Parents are not created.
void TestFileSystem::add_folder(const std::string& path) {
  QelLocker locker(m_lock);
  locker.enter();
  Entry& entry = m_entries[path];
  entry = Entry();
  entry.folder = true;
}

// Sets a size without any bytes, so a huge file can be listed cheaply; a stream opened on it reads
// zero bytes.
void TestFileSystem::add_file(const std::string& path, double size) {
  QelLocker locker(m_lock);
  locker.enter();
  Entry& entry = m_entries[path];
  entry = Entry();
  entry.size = size;
}

// The index operator creates a default entry when the path is unknown, so this never fails.
void TestFileSystem::set_entry_attributes(const std::string& path, uint32_t attributes) {
  QelLocker locker(m_lock);
  locker.enter();
  m_entries[path].attributes = attributes;
}

// A marked entry stays in the map: has and find still report it and listings show it with the
// flag, while open_stream treats it as absent.
void TestFileSystem::mark_deleted(const std::string& path, bool deleted) {
  QelLocker locker(m_lock);
  locker.enter();
  m_entries[path].deleted = deleted;
}

bool TestFileSystem::has(const std::string& path) const {
  Entry entry;
  return find(path, entry);
}

// The entry is copied out under the lock, so the caller can use it after the lock is gone. When
// the path is missing, out keeps its old value, which get_metadata relies on.
bool TestFileSystem::find(const std::string& path, Entry& out) const {
  QelLocker locker(m_lock);
  locker.enter();
  const auto it = m_entries.find(path);
  if (it == m_entries.end()) return false;
  out = it->second;
  return true;
}

std::vector<std::pair<std::string, TestFileSystem::Entry>> TestFileSystem::children_of(const std::string& folder) const {
  QelLocker locker(m_lock);
  locker.enter();
  std::vector<std::pair<std::string, Entry>> out;
  const std::string prefix = folder == "/" ? folder : folder + "/";
  for (const auto& [path, entry] : m_entries) {
    // Direct children are longer than the prefix and have no further slash. For "/a" the prefix is
    // "/a/": "/a/b" is taken, "/a/b/c" and "/ab" are not. The length test keeps the root out of
    // its own list.
    if (path.size() > prefix.size() && path.compare(0, prefix.size(), prefix) == 0 &&
        path.find('/', prefix.size()) == std::string::npos)
      out.emplace_back(path, entry);
  }
  return out;
}

// Removes this one key; entries below a folder stay. An unknown path changes nothing.
void TestFileSystem::erase(const std::string& path) {
  QelLocker locker(m_lock);
  locker.enter();
  m_entries.erase(path);
}

QxUrlPtr TestFileSystem::url(const std::string& path, uint32_t flags) {
  SQxUrlCreation creation;
  creation.flags = flags;
  return QxUrlPtr(new TestUrl(this, path, creation));
}

// Joins by collecting steps: "/a/b" with "../c" gives a, b, then a, then a, c, hence "/a/c". The
// relative part is appended even when it starts with a slash. On failure out is untouched.
bool TestFileSystem::resolve(const std::string& base, const std::string& relative, std::string& out) {
  std::vector<std::string> steps;
  auto split = [&](const std::string& path) -> bool {
    size_t at = 0;
    // The bound includes the end of the text, where a trailing slash leaves an empty step that is
    // skipped. The last step moves the position past the size, which ends the loop.
    while (at <= path.size()) {
      size_t end = path.find('/', at);
      if (end == std::string::npos) end = path.size();
      const std::string step = path.substr(at, end - at);
      if (step == "..") {
        // Climbing above the root is an error and is not clamped to "/".
        if (steps.empty()) return false;
        steps.pop_back();
      } else if (!step.empty() && step != ".") {
        steps.push_back(step);
      }
      at = end + 1;
    }
    return true;
  };
  if (!split(base) || !split(relative)) return false;
  out.clear();
  for (const std::string& step : steps) out += "/" + step;
  // No steps left means the root, which the loop above would leave as an empty text.
  if (out.empty()) out = "/";
  return true;
}

// "/a/b" gives "/a" and "/a" gives "/". The root has no parent and gives an empty string, which
// ends the loop in create_folder.
std::string TestFileSystem::parent_of(const std::string& path) {
  std::string parent;
  return resolve(path, "..", parent) ? parent : std::string();
}

QelError TestFileSystem::get_relative_url(IQxDCVFSUrl* base, const QelDescStr& relative, QxUrlPtr& out) {
  // Comes before the static_cast, which checks nothing itself.
  check_url(base, u"TestFileSystem::get_relative_url");
  std::string path;
  if (!resolve(static_cast<TestUrl*>(base)->path(), bytes_of(relative), path)) {
    QelError::clear_thread_description();
    return QelError(QEL_ERR_BAD_PATH_JOIN);
  }
  out = url(path);
  return QelError(QEL_OK);
}

// An unknown path gives null, whereas a refused root throws. Entries marked deleted are still
// bound.
QelSmartPtr<IQxDCFileSystemItem> TestFileSystem::bind_url(IQxDCVFSUrl* url) {
  check_url(url, u"TestFileSystem::bind_url");
  auto* test_url = static_cast<TestUrl*>(url);
  if (test_url->path() == "/" && !m_root_bindable) throw QelError(QEL_ERR_ACCESS_DENIED, QEL_STR(u"root refused"));
  Entry entry;
  if (!find(test_url->path(), entry)) return nullptr;
  return QelSmartPtr<IQxDCFileSystemItem>(new TestItem(test_url, entry));
}

QelSmartPtr<IQxDCFileSystemItem> TestFileSystem::create_file(IQxDCVFSUrl* url, uint32_t open_mode, uint32_t,
                                                              VqUserInterface*, QelSmartPtr<IQxDCFileStream>* stream,
                                                              IQxDCVFSUrl* attribute_template) {
  check_url(url, u"TestFileSystem::create_file");
  auto* test_url = static_cast<TestUrl*>(url);
  QelSmartPtr<IQxDCFileStream> opened = open_stream(test_url, open_mode, attribute_template);
  if (stream) *stream = opened;
  Entry entry;
  // A new file enters the map only when its stream closes, so here the lookup finds nothing and
  // the item starts from a default entry until it is refreshed. If no stream was asked for, the
  // local one is closed by its destructor on return.
  find(test_url->path(), entry);
  return QelSmartPtr<IQxDCFileSystemItem>(new TestItem(test_url, entry));
}

// A date given as NaN counts as absent in get_metadata. The size follows from the content.
void TestFileSystem::add_file_with(const std::string& path, const std::string& content, double modification,
                                   double access, double creation) {
  Entry entry;
  entry.content = content;
  entry.size = static_cast<double>(content.size());
  entry.modification = modification;
  entry.access = access;
  entry.creation = creation;
  store(path, entry);
}

// The marker text tells a missing file from an empty one.
std::string TestFileSystem::content_of(const std::string& path) const {
  Entry entry;
  return find(path, entry) ? entry.content : std::string("<missing>");
}

void TestFileSystem::store(const std::string& path, const Entry& entry) {
  QelLocker locker(m_lock);
  locker.enter();
  m_entries[path] = entry;
}

// A stream over a copy of a file's bytes, put in place by its close.
class TestStream : public IQxDCFileStream {
 public:
  TestStream(TestFileSystem* file_system, TestUrl* url, uint32_t open_mode, std::string bytes,
             const TestFileSystem::Entry& base)
      : m_file_system(file_system), m_url(url), m_mode(open_mode), m_bytes(std::move(bytes)), m_base(base) {
    // Append only sets the starting position; a later Seek can move writes elsewhere.
    if (open_mode & QxOpenMode::kAppend) m_position = m_bytes.size();
  }
  // Dropping a stream acts like closing it, so written bytes are stored unless it was abandoned or
  // opened with kAutoAbort.
  ~TestStream() override { static_cast<void>(Close()); }

  // Looks in the map, so a new file that has not been closed yet gives null.
  void get_item(QelSmartPtr<IQxDCFileSystemItem>& out) override { out = m_file_system->bind_url(m_url.get()); }
  QelError set_breaker(Breaker* breaker) override {
    m_breaker = breaker;
    return QelError(QEL_OK);
  }
  bool IsSeekable() const override { return true; }
  uint64_t Length() const override { return m_bytes.size(); }
  // Origin 0 counts from the start, 1 from the current position and any other value from the end:
  // with 10 bytes, offset -3 from the end gives 7. Positions beyond the end are allowed, and a
  // failed seek leaves the position alone.
  QelError Seek(int64_t offset, int origin, uint64_t* new_position) override {
    const int64_t from = origin == 0 ? 0 : origin == 1 ? static_cast<int64_t>(m_position)
                                                       : static_cast<int64_t>(m_bytes.size());
    if (from + offset < 0) return QelError(QEL_ERR_INVALID_PARAMETER);
    m_position = static_cast<uint64_t>(from + offset);
    if (new_position) *new_position = m_position;
    return QelError(QEL_OK);
  }
  QelError Read(void* buffer, uint64_t count, uint64_t* read) override {
    if (read) *read = 0;
    if (m_closed) return QelError(QEL_ERR_INCONSISTENT);
    if (m_breaker && !m_breaker->keep_going()) return QelError(QEL_ERR_CANCELED);
    // The position is tested first because the unsigned subtraction would wrap past the end. With
    // 10 bytes, position 8 and count 5, two are read. The end of the file is reported as success
    // with zero bytes.
    const uint64_t n = m_position >= m_bytes.size() ? 0 : std::min<uint64_t>(count, m_bytes.size() - m_position);
    std::memcpy(buffer, m_bytes.data() + m_position, n);
    m_position += n;
    if (read) *read = n;
    if (m_breaker) m_breaker->on_progress(m_position);
    return QelError(QEL_OK);
  }
  QelError Write(const void* buffer, uint64_t count, uint64_t* written) override {
    if (written) *written = 0;
    if (m_closed || !(m_mode & QxOpenMode::kWrite)) return QelError(QEL_ERR_INCONSISTENT);
    if (m_breaker && !m_breaker->keep_going()) return QelError(QEL_ERR_CANCELED);
    std::atomic<int64_t>& limit = m_file_system->write_limit();
    // A negative limit means none. The budget is shared by all streams of the file system: with 10
    // left, writing 4 leaves 6, and then writing 8 fails, stores nothing and sets it to 0, so
    // later writes that are not empty fail as well.
    if (limit.load() >= 0) {
      if (static_cast<int64_t>(count) > limit.load()) {
        limit.store(0);
        return QelError(QEL_ERR_WRITE_OUTPUT, QEL_STR(u"test write limit"));
      }
      limit.fetch_sub(static_cast<int64_t>(count));
    }
    // Growing fills any gap left by a seek beyond the end with zero bytes; writes inside the
    // content overwrite it without changing the size.
    if (m_position + count > m_bytes.size()) m_bytes.resize(m_position + count);
    std::memcpy(m_bytes.data() + m_position, buffer, count);
    m_position += count;
    if (written) *written = count;
    return QelError(QEL_OK);
  }
  QelError Flush() override { return QelError(QEL_OK); }
  QelError Close() override {
    if (m_closed) return QelError(QEL_OK);
    m_closed = true;
    // With kAutoAbort a plain close discards the bytes, and only Commit stores them.
    if ((m_mode & QxOpenMode::kWrite) && !(m_mode & QxOpenMode::kAutoAbort)) keep();
    return QelError(QEL_OK);
  }
  // Closes without storing, so the map keeps the entry it had.
  QelError Abandon() override {
    m_closed = true;
    return QelError(QEL_OK);
  }
  QelError Commit() override {
    // Unlike a second Close, committing a closed stream is an error, since its bytes were already
    // stored or dropped.
    if (m_closed) return QelError(QEL_ERR_INCONSISTENT);
    m_closed = true;
    if (m_mode & QxOpenMode::kWrite) keep();
    return QelError(QEL_OK);
  }

 private:
  // Builds on the entry as it was at opening, so attributes and dates carry over and the
  // modification date does not advance. Changes made to the map's entry in the meantime are
  // replaced.
  void keep() {
    TestFileSystem::Entry entry = m_base;
    entry.content = m_bytes;
    entry.size = static_cast<double>(m_bytes.size());
    m_file_system->store(m_url->path(), entry);
  }

  TestFileSystem* m_file_system;
  QelSerializableSmartPtr<TestUrl> m_url;
  uint32_t m_mode;
  std::string m_bytes;
  TestFileSystem::Entry m_base;
  uint64_t m_position = 0;
  bool m_closed = false;
  Breaker* m_breaker = nullptr;
};

QelSmartPtr<IQxDCFileStream> TestFileSystem::open_stream(TestUrl* url, uint32_t open_mode,
                                                          IQxDCVFSUrl* attribute_template) {
  if (!m_streams) QelError::raise(QEL_ERR_NOT_SUPPORTED);
  const std::string& path = url->path();
  CreateCall call;
  call.path = path;
  call.open_mode = open_mode;
  if (auto* t = dynamic_cast<TestUrl*>(attribute_template)) call.template_path = t->path();
  // Recorded before the checks below, so refused attempts are in the list too. Opening just for
  // reading is not recorded.
  if (open_mode & QxOpenMode::kWrite) m_create_calls.push_back(call);
  Entry entry;
  // A file marked deleted counts as absent, so kCreateNew succeeds on it and kOpenExisting does
  // not.
  const bool exists = find(path, entry) && !entry.deleted;
  if (exists && entry.folder) QelError::raise(QEL_ERR_ACCESS_DENIED);
  Entry parent;
  if (!find(parent_of(path), parent) || !parent.folder) QelError::raise(QEL_ERR_NOT_FOUND);
  std::string bytes = exists ? entry.content : std::string();
  // The first matching flag decides when several are set. kOpenAlways needs no action: existing
  // bytes are kept, and a missing file starts empty.
  if (open_mode & QxOpenMode::kOpenExisting) {
    if (!exists) QelError::raise(QEL_ERR_NOT_FOUND);
  } else if (open_mode & QxOpenMode::kOpenAlways) {
  } else if (open_mode & QxOpenMode::kCreateNew) {
    if (exists) QelError::raise(QEL_ERR_EXISTS);
  } else if (open_mode & QxOpenMode::kCreateAlways) {
    bytes.clear();
  } else if (open_mode & QxOpenMode::kTruncateExisting) {
    if (!exists) QelError::raise(QEL_ERR_NOT_FOUND);
    bytes.clear();
  } else {
    throw QelError(QEL_ERR_INVALID_PARAMETER, QEL_STR(u"no open mode specified at all"));
  }
  // An existing file keeps its attributes and dates even when its bytes were cleared.
  Entry base = exists ? entry : Entry();
  base.deleted = false;
  // The template counts only for new files and lends just its attributes. If its path is unknown,
  // the defaults stay.
  if (!exists) {
    if (auto* t = dynamic_cast<TestUrl*>(attribute_template)) {
      Entry source;
      if (find(t->path(), source)) base.attributes = source.attributes;
    }
  }
  // Nothing is in the map yet: a truncated file keeps its old content there until the stream
  // stores the new one.
  return QelSmartPtr<IQxDCFileStream>(new TestStream(this, url, open_mode, std::move(bytes), base));
}

QelSmartPtr<IQxDCFileSystemItem> TestFileSystem::create_folder(IQxDCVFSUrl* url, uint32_t, uint32_t create_parents,
                                                                VqUserInterface*) {
  check_url(url, u"TestFileSystem::create_folder");
  const std::string& path = static_cast<TestUrl*>(url)->path();
  if (!create_parents && !has(parent_of(path))) QelError::raise(QEL_ERR_NOT_FOUND);
  // Walks upwards until something exists. With only "/" present, "/a/b/c" adds "/a/b/c", "/a/b"
  // and "/a". A path that already exists is just bound.
  for (std::string at = path; !at.empty() && !has(at); at = parent_of(at)) add_folder(at);
  return bind_url(url);
}

// Runs under one lock, so no other thread sees the entry under both names or neither. Just this
// entry moves; paths below a folder stay as they are.
int32_t TestFileSystem::move(const std::string& from, const std::string& to, bool overwrite) {
  QelLocker locker(m_lock);
  locker.enter();
  const auto it = m_entries.find(from);
  if (it == m_entries.end()) return QEL_ERR_NOT_FOUND;
  if (m_entries.count(to) && !overwrite) return QEL_ERR_EXISTS;
  // Copied before the erase, which invalidates the iterator.
  const Entry entry = it->second;
  m_entries.erase(it);
  m_entries[to] = entry;
  return QEL_OK;
}

QelError TestFileSystem::rename(IQxDCVFSUrl* source, IQxDCVFSUrl* target, uint32_t flags, VqUserInterface*,
                                QelSmartPtr<QelRunnable>& runnable) {
  check_url(source, u"TestFileSystem::rename");
  check_url(target, u"TestFileSystem::rename");
  const std::string& from = static_cast<TestUrl*>(source)->path();
  const std::string& to = static_cast<TestUrl*>(target)->path();
  const bool overwrite = (flags & kRenameOverwrite) != 0;
  QelError::clear_thread_description();
  // What can be told at once is told at once.
  if (has(to) && !overwrite) return QelError(QEL_ERR_EXISTS);
  // Without a pool the returned code is the final outcome and runnable is not touched. With one,
  // QEL_OK means only that the job was submitted, and its get_result gives the outcome. The move
  // checks the target again, as it may appear during the wait.
  if (!m_pool) return QelError(move(from, to, overwrite));
  runnable = new RenameJob(this, from, to, overwrite);
  m_pool->submit(runnable);
  return QelError(QEL_OK);
}

void TestFileSystem::get_plugin(QelSmartPtr<IQxDCFileSystemPlugin>& out) { out.reset(); }

void TestFileSystem::start_listing_of(TestUrl*, const QelDateTime&, VqUserInterface*,
                                      QelSmartPtr<QelRunnable>& runnable) {
  runnable.reset();
}

// The answer is the same for every path, whether or not it exists.
QelError TestFileSystem::get_settable_attributes(IQxDCVFSUrl* url, uint32_t& out) {
  check_url(url, u"TestFileSystem::get_settable_attributes");
  out = QxFileAttr::kFileAttrReadWrite | QxFileAttr::kFileAttrHidden;
  return QelError(QEL_OK);
}

// --- items ---------------------------------------------------------------------------

TestItem::TestItem(TestUrl* url, const TestFileSystem::Entry& entry) : m_url(url), m_entry(entry) {}

TestItem::~TestItem() = default;

const IQxDCFileSystemItem::SFileMetaData& TestItem::get_metadata(SFileMetaData& out, uint32_t mask, bool refresh,
                                                                 VqUserInterface*) {
  // If the entry has gone from the map, the item keeps its last copy.
  if (refresh) m_url->test_file_system()->find(m_url->path(), m_entry);
  if (mask & SFileMetaData::kPath) out.path = text_of(m_url->path());
  if (mask & SFileMetaData::kIsFolder) out.is_folder = m_entry.folder;
  if (mask & SFileMetaData::kDeleted) out.deleted = m_entry.deleted;
  if (mask & SFileMetaData::kAccessRights) out.access_rights = m_entry.attributes;
  // A folder has no size, and the size bit is left out of the mask below to match.
  if ((mask & SFileMetaData::kSize) && !m_entry.folder) out.size = m_entry.size;
  // The dates come with any question, as a system's status call gives them.
  if (!std::isnan(m_entry.modification)) {
    out.modification_date = m_entry.modification;
    out.mask |= SFileMetaData::kModificationDate;
  }
  if (!std::isnan(m_entry.access)) {
    out.access_date = m_entry.access;
    out.mask |= SFileMetaData::kAccessDate;
  }
  if (!std::isnan(m_entry.creation)) {
    out.creation_date = m_entry.creation;
    out.mask |= SFileMetaData::kCreationDate;
  }
  // The mask in the result names the fields that were filled. Bits are added to those already
  // there, so a record can be filled by several calls.
  out.mask |= mask & (SFileMetaData::kPath | SFileMetaData::kIsFolder | SFileMetaData::kDeleted |
                      SFileMetaData::kAccessRights | (m_entry.folder ? 0u : SFileMetaData::kSize));
  return out;
}

QelError TestItem::set_attributes(uint32_t mask, uint32_t value, CQELIODesc::Breaker*) {
  // Bits outside the mask keep their value: 0110 with mask 0011 and value 0001 gives 0101. This
  // changes the item's copy; a refresh brings back the map's value.
  m_entry.attributes = (m_entry.attributes & ~mask) | (value & mask);
  return QelError(QEL_OK);
}

// Succeeds even when the entry has already gone. The item keeps its copy, so its metadata can
// still be read without a refresh.
QelError TestItem::remove(bool, SVqUserSettings*, int32_t, VqUserInterface*) {
  m_url->test_file_system()->erase(m_url->path());
  return QelError(QEL_OK);
}

QelSmartPtr<IQxDCFileStream> TestItem::open(QelSmartPtr<IQxDCFileStream>& out, uint32_t open_mode, VqUserInterface*,
                                            IQxDCVFSUrl* attribute_template) {
  out = m_url->test_file_system()->open_stream(m_url.get(), open_mode, attribute_template);
  return out;
}

QelError TestItem::set_dates(VqUserInterface*, const QelDateTime* access, const QelDateTime* modification,
                             const QelDateTime* creation) {
  TestFileSystem* file_system = m_url->test_file_system();
  if (!file_system->streams()) return IQxDCFileSystemItem::set_dates(nullptr, access, modification, creation);
  if (!file_system->dates_supported()) return QelError(QEL_ERR_NOT_SUPPORTED);
  TestFileSystem::Entry entry;
  // Starts from the map's entry and not from the item's copy, so content stored since the item was
  // bound is not overwritten. A null date pointer leaves that date as it is.
  if (!file_system->find(m_url->path(), entry)) return QelError(QEL_ERR_NOT_FOUND);
  if (access) entry.access = access->value;
  if (modification) entry.modification = modification->value;
  if (creation) entry.creation = creation->value;
  file_system->store(m_url->path(), entry);
  m_entry = entry;
  return QelError(QEL_OK);
}

// The list is built before returning, so runnable is empty and there is nothing to wait for.
// Entries marked deleted are included with their flag.
QelSmartPtr<IQxDCFolderContents> TestItem::list_contents(QelSmartPtr<IQxDCFolderContents>& out, const QelDateTime&,
                                                         VqUserInterface*, QelSmartPtr<QelRunnable>& runnable,
                                                         uint32_t) {
  runnable.reset();
  out = new IQxDCFolderContents;
  TestFileSystem* file_system = m_url->test_file_system();
  for (const auto& [path, entry] : file_system->children_of(m_url->path())) {
    SFileMetaData record;
    record.path = text_of(path);
    record.is_folder = entry.folder;
    record.deleted = entry.deleted;
    record.mask = SFileMetaData::kPath | SFileMetaData::kIsFolder | SFileMetaData::kDeleted;
    if (!entry.folder) {
      record.size = entry.size;
      record.mask |= SFileMetaData::kSize;
    }
    out->add(record);
  }
  return out;
}

void TestItem::start_listing(const QelDateTime& freshness, VqUserInterface* ui, QelSmartPtr<QelRunnable>& runnable,
                             uint32_t) {
  m_url->test_file_system()->start_listing_of(m_url.get(), freshness, ui, runnable);
}

}  // namespace vfs_test
