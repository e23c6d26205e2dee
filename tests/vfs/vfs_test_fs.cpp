#include "vfs_test_fs.h"

#include <chrono>
#include <thread>
#include <vector>

namespace vfs_test {

wxIMPLEMENT_ABSTRACT_CLASS(TestFileSystem, IQxDCFileSystem);
wxIMPLEMENT_ABSTRACT_CLASS(TestItem, IQxDCFileSystemItem);

namespace {

QelDescStr text_of(const std::string& s) { return QelDescStr(s.c_str(), static_cast<int64_t>(s.size()), QelEncoding::utf8); }

std::string bytes_of(const QelDescStr& text) {
  const QelDescStr utf8 = text.get_converted(QelEncoding::utf8, 0);
  return std::string(reinterpret_cast<const char*>(utf8.get_data()), utf8.byte_length());
}

// The rename of a file system, run on a pool thread once the gate opens.
class RenameJob : public QelSingleCounted<QelWatchedRunnable> {
 public:
  RenameJob(TestFileSystem* file_system, std::string from, std::string to, bool overwrite)
      : m_file_system(file_system), m_from(std::move(from)), m_to(std::move(to)), m_overwrite(overwrite) {}
  ~RenameJob() override { QelWatched::release_watchers(); }
  void run(bool, bool& more, QelRunnableBreaker*) override {
    more = false;
    set_started();
    // Bounded: a test that never opens the gate ends after 10 s.
    for (int i = 0; i < 10000 && !m_file_system->gate_open() && !m_stop.load(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    m_result.store(m_stop.load() || !m_file_system->gate_open() ? QEL_ERR_CANCELED
                                                                : m_file_system->move(m_from, m_to, m_overwrite));
    signal_end();
  }
  bool runs_on_worker() override { return true; }
  bool signals_end() override { return true; }
  void request_stop() override { m_stop.store(true); }
  QelError get_result() override {
    QelError::clear_thread_description();
    return QelError(m_result.load());
  }

 private:
  QelSmartPtr<TestFileSystem> m_file_system;
  std::string m_from, m_to;
  bool m_overwrite;
  std::atomic<bool> m_stop{false};
  std::atomic<int32_t> m_result{QEL_OK};
};

}  // namespace

// --- URLs ------------------------------------------------------------------------

TestUrl::TestUrl(TestFileSystem* file_system, const std::string& path, const SQxUrlCreation& creation)
    : IQxDCVFSUrl(creation), m_file_system(file_system), m_path(path) {}

TestUrl::~TestUrl() = default;

TestFileSystem* TestUrl::test_file_system() const { return static_cast<TestFileSystem*>(m_file_system.get()); }

int32_t TestUrl::save(XmlSerializer& serializer, const QelDescStr& element_name, XmlSerializer::Node* parent,
                      bool force) {
  XmlSerializer::Node* element = nullptr;
  int32_t result = serializer.begin_element(parent, element_name, &element);
  if (result >= QEL_ERR_FIRST) return result;
  result = write_flags(serializer, element, force);
  if (result < QEL_ERR_FIRST) result = serializer.write_string(element, QEL_STR(u"url"), text_of(m_path), force);
  if (!element_name.is_empty()) serializer.end_element(element);
  return result >= QEL_ERR_FIRST ? result : QEL_OK;
}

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

bool TestUrl::equals(const IQxDCVFSUrl* other) const {
  const auto* url = dynamic_cast<const TestUrl*>(other);
  return url && url->m_file_system == m_file_system && url->m_path == m_path;
}

bool TestUrl::contains(const IQxDCVFSUrl* other, bool or_equal) const {
  const auto* url = dynamic_cast<const TestUrl*>(other);
  if (!url || url->m_file_system != m_file_system) return false;
  if (url->m_path == m_path) return or_equal;
  const std::string prefix = m_path == "/" ? m_path : m_path + "/";
  return url->m_path.compare(0, prefix.size(), prefix) == 0;
}

uint32_t TestUrl::hash() const { return QelDescStr::hash(text_of(m_path)); }

QxUrlPtr TestUrl::clone() const { return QxUrlPtr(new TestUrl(test_file_system(), m_path, creation_record())); }

// --- the file system ------------------------------------------------------------

TestFileSystem::TestFileSystem() { m_entries["/"].folder = true; }

TestFileSystem::~TestFileSystem() = default;

void TestFileSystem::add_folder(const std::string& path) {
  QelLocker locker(m_lock);
  locker.enter();
  Entry& entry = m_entries[path];
  entry = Entry();
  entry.folder = true;
}

void TestFileSystem::add_file(const std::string& path, double size) {
  QelLocker locker(m_lock);
  locker.enter();
  Entry& entry = m_entries[path];
  entry = Entry();
  entry.size = size;
}

void TestFileSystem::set_entry_attributes(const std::string& path, uint32_t attributes) {
  QelLocker locker(m_lock);
  locker.enter();
  m_entries[path].attributes = attributes;
}

void TestFileSystem::mark_deleted(const std::string& path, bool deleted) {
  QelLocker locker(m_lock);
  locker.enter();
  m_entries[path].deleted = deleted;
}

bool TestFileSystem::has(const std::string& path) const {
  Entry entry;
  return find(path, entry);
}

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
    if (path.size() > prefix.size() && path.compare(0, prefix.size(), prefix) == 0 &&
        path.find('/', prefix.size()) == std::string::npos)
      out.emplace_back(path, entry);
  }
  return out;
}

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

bool TestFileSystem::resolve(const std::string& base, const std::string& relative, std::string& out) {
  std::vector<std::string> steps;
  auto split = [&](const std::string& path) -> bool {
    size_t at = 0;
    while (at <= path.size()) {
      size_t end = path.find('/', at);
      if (end == std::string::npos) end = path.size();
      const std::string step = path.substr(at, end - at);
      if (step == "..") {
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
  if (out.empty()) out = "/";
  return true;
}

std::string TestFileSystem::parent_of(const std::string& path) {
  std::string parent;
  return resolve(path, "..", parent) ? parent : std::string();
}

QelError TestFileSystem::get_relative_url(IQxDCVFSUrl* base, const QelDescStr& relative, QxUrlPtr& out) {
  check_url(base, u"TestFileSystem::get_relative_url");
  std::string path;
  if (!resolve(static_cast<TestUrl*>(base)->path(), bytes_of(relative), path)) {
    QelError::clear_thread_description();
    return QelError(QEL_ERR_BAD_PATH_JOIN);
  }
  out = url(path);
  return QelError(QEL_OK);
}

QelSmartPtr<IQxDCFileSystemItem> TestFileSystem::bind_url(IQxDCVFSUrl* url) {
  check_url(url, u"TestFileSystem::bind_url");
  auto* test_url = static_cast<TestUrl*>(url);
  if (test_url->path() == "/" && !m_root_bindable) throw QelError(QEL_ERR_ACCESS_DENIED, QEL_STR(u"root refused"));
  Entry entry;
  if (!find(test_url->path(), entry)) return nullptr;
  return QelSmartPtr<IQxDCFileSystemItem>(new TestItem(test_url, entry));
}

QelSmartPtr<IQxDCFileSystemItem> TestFileSystem::create_file(IQxDCVFSUrl*, uint32_t, uint32_t, VqUserInterface*,
                                                              QelSmartPtr<IQxDCFileStream>*, IQxDCVFSUrl*) {
  QelError::raise(QEL_ERR_NOT_SUPPORTED);
}

QelSmartPtr<IQxDCFileSystemItem> TestFileSystem::create_folder(IQxDCVFSUrl* url, uint32_t, uint32_t create_parents,
                                                                VqUserInterface*) {
  check_url(url, u"TestFileSystem::create_folder");
  const std::string& path = static_cast<TestUrl*>(url)->path();
  if (!create_parents && !has(parent_of(path))) QelError::raise(QEL_ERR_NOT_FOUND);
  for (std::string at = path; !at.empty() && !has(at); at = parent_of(at)) add_folder(at);
  return bind_url(url);
}

int32_t TestFileSystem::move(const std::string& from, const std::string& to, bool overwrite) {
  QelLocker locker(m_lock);
  locker.enter();
  const auto it = m_entries.find(from);
  if (it == m_entries.end()) return QEL_ERR_NOT_FOUND;
  if (m_entries.count(to) && !overwrite) return QEL_ERR_EXISTS;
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
  if (!m_pool) return QelError(move(from, to, overwrite));
  runnable = new RenameJob(this, from, to, overwrite);
  m_pool->submit(runnable);
  return QelError(QEL_OK);
}

void TestFileSystem::get_plugin(QelSmartPtr<IQxDCFileSystemPlugin>& out) { out.reset(); }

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
  if (refresh) m_url->test_file_system()->find(m_url->path(), m_entry);
  if (mask & SFileMetaData::kPath) out.path = text_of(m_url->path());
  if (mask & SFileMetaData::kIsFolder) out.is_folder = m_entry.folder;
  if (mask & SFileMetaData::kDeleted) out.deleted = m_entry.deleted;
  if (mask & SFileMetaData::kAccessRights) out.access_rights = m_entry.attributes;
  if ((mask & SFileMetaData::kSize) && !m_entry.folder) out.size = m_entry.size;
  out.mask |= mask & (SFileMetaData::kPath | SFileMetaData::kIsFolder | SFileMetaData::kDeleted |
                      SFileMetaData::kAccessRights | (m_entry.folder ? 0u : SFileMetaData::kSize));
  return out;
}

QelError TestItem::set_attributes(uint32_t mask, uint32_t value, CQELIODesc::Breaker*) {
  m_entry.attributes = (m_entry.attributes & ~mask) | (value & mask);
  return QelError(QEL_OK);
}

QelError TestItem::remove(bool, SVqUserSettings*, int32_t, VqUserInterface*) {
  m_url->test_file_system()->erase(m_url->path());
  return QelError(QEL_OK);
}

QelSmartPtr<IQxDCFileStream> TestItem::open(QelSmartPtr<IQxDCFileStream>&, uint32_t, VqUserInterface*, IQxDCVFSUrl*) {
  QelError::raise(QEL_ERR_NOT_SUPPORTED);
}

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

void TestItem::start_listing(const QelDateTime&, VqUserInterface*, QelSmartPtr<QelRunnable>& runnable, uint32_t) {
  runnable.reset();
}

}  // namespace vfs_test
