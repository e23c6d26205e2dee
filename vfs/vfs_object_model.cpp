/*
 * Supplies the default behaviour of file systems, items, listings, streams and URLs, which
 * concrete classes build on. A URL looks up its file system, the file system binds the URL to an
 * item, and the item answers for metadata, size and being a folder. Longer operations hand back a
 * runnable, and the waiting forms start one and block on it through wait_for_runnable. Errors
 * travel two ways: many calls return a QelError, while others, such as bind, check_url and Seek,
 * throw one, so a caller must know which kind it uses.
 */
#include "vfs/vfs_object_model.h"

#include "script/qel_scriptable.h"

wxIMPLEMENT_ABSTRACT_CLASS(IQxDCUnknown, wxObject);
wxIMPLEMENT_ABSTRACT_CLASS(IQxDCFileSystemPlugin, IQxDCUnknown);
wxIMPLEMENT_ABSTRACT_CLASS(IQxDCFileSystem, IQxDCUnknown);
wxIMPLEMENT_ABSTRACT_CLASS(IQxDCFileSystemItem, IQxDCUnknown);
wxIMPLEMENT_DYNAMIC_CLASS(IQxDCFolderContents, IQxDCUnknown);
wxIMPLEMENT_ABSTRACT_CLASS(IQxDCFileStream, IQxDCUnknown);
wxIMPLEMENT_DYNAMIC_CLASS(IQxDCFileSystemSearchParameters, wxObject);
wxIMPLEMENT_ABSTRACT_CLASS(IQxDCVFSUrl, IQxSerializableObject);

namespace {

const QelStrLiteral kNoFileSystem = qel_lit(u"URL with no file system associated in bind");

// Makes an error of the code alone: the thread's description is cleared first, so that text from
// an earlier failure is not left beside the new code.
QelError bare(int32_t code) {
  QelError::clear_thread_description();
  return QelError(code);
}

}  // namespace

// --- the wait rule -------------------------------------------------------------

QelError wait_for_runnable(const QelSmartPtr<QelRunnable>& runnable, VqUserInterface* ui, int32_t timeout_ms) {
  // A null runnable stands for work that is already finished, which is how close_into reports
  // success.
  if (!runnable) return QelError(QEL_OK);
  if (qel_wait_for_runnable(runnable, ui, timeout_ms)) return runnable->get_result();
  // The wait ended without completion, and the order of the tests sorts out why. The missing
  // interface must be ruled out first because the next line calls through ui; what is neither that
  // nor a cancellation is a time-out.
  if (!ui) return bare(QEL_ERR_NO_USER_INTERFACE);
  if (!ui->keep_going()) return bare(QEL_ERR_CANCELED);
  return bare(QEL_ERR_TIMEOUT);
}

// --- IQxDCUnknown ------------------------------------------------------------------

IQxDCUnknown::~IQxDCUnknown() = default;

void IQxDCUnknown::add_reference() { m_count.add(); }

void IQxDCUnknown::release() {
  // Deletes the object when the count says this was the last reference, so a caller must not touch
  // it after giving up its own.
  if (m_count.drop()) delete this;
}

// --- plug-ins ------------------------------------------------------------------------

bool IQxDCFileSystemPlugin::is_fallback() { return false; }

// False tells the caller that no translation was made; the output URL is left as it was.
bool IQxDCFileSystemPlugin::translate_mapped_url(IQxDCVFSUrl*, const QelDescStr&, QxUrlPtr&) { return false; }

void IQxDCFileSystemPlugin::create_panel_provider(QelSmartPtr<IQxDCUnknown>& out) { out.reset(); }

void IQxDCFileSystemPlugin::load_settings(IQxConfigurationObject*) {}

void IQxDCFileSystemPlugin::save_settings(IQxConfigurationObject*, int32_t) {}

bool IQxDCFileSystemPlugin::auto_detect(IQxConfigurationObject*, VqUserInterface*) { return false; }

void IQxDCFileSystemPlugin::get_plugin_id(QelDescStr& out) { out = QelDescStr(); }

void IQxDCFileSystemPlugin::shutdown() {}

void IQxDCFileSystemPlugin::stop_worker() {}

// --- file systems ----------------------------------------------------------------------

IQxDCFileSystem::KeepAlive::~KeepAlive() = default;

void IQxDCFileSystem::KeepAlive::add_reference() { m_count.add(); }

void IQxDCFileSystem::KeepAlive::release() {
  // The same counting as IQxDCUnknown, kept separately for these objects.
  if (m_count.drop()) delete this;
}

QelError IQxDCFileSystem::not_supported() { return bare(QEL_ERR_NOT_SUPPORTED); }

// Guards an operation against a URL of another file system. A null URL, or one without a file
// system, leaves owner null; that differs from this object too, so it throws as well.
void IQxDCFileSystem::check_url(IQxDCVFSUrl* url, const char16_t* class_and_operation) {
  QelSmartPtr<IQxDCFileSystem> owner;
  if (url) url->get_file_system(owner);
  if (owner.get() != this)
    throw QelError(QEL_ERR_INCONSISTENT, QEL_STR(u"$0 called with wrong URL"), QelDescStr(class_and_operation));
}

// Climbs from the URL towards the root until a candidate binds and is not marked deleted. With
// include_self and only /a existing, /a/b/c is tried as /a/b/c, /a/b and then /a, which is
// returned. Failures on the way up are swallowed; out is set only on success.
QelError IQxDCFileSystem::find_existing_ancestor(IQxDCVFSUrl* url, QxUrlPtr& out, bool include_self) {
  if (!url) return bare(QEL_ERR_INVALID_PARAMETER);
  QxUrlPtr current(url);
  QxUrlPtr candidate;
  bool last = false;
  // True for one round at most: it makes the URL itself the first candidate instead of its parent.
  bool first = include_self;
  for (;;) {
    if (first) {
      candidate = current;
      first = false;
    } else {
      candidate.reset();
      const QelError parent = current->get_parent(candidate);
      // This code is the signal for a root. The root is then tried as the last candidate, often
      // for the second time: in the earlier round its error was swallowed, in this one it is
      // returned. A file system reporting its root with another code would end the search with
      // that error.
      if (parent.code() == QEL_ERR_BAD_PATH_JOIN) {
        // current is a root: it is the last candidate.
        QelError::clear_thread_description();
        candidate = current;
        last = true;
      } else if (parent.code() >= QEL_ERR_FIRST) {
        return parent;
      }
      // Covers a get_parent that reports success but yields no URL; binding it below would
      // dereference null.
      if (!candidate) return bare(QEL_ERR_NOT_FOUND);
    }
    QelSmartPtr<IQxDCFileSystemItem> item;
    try {
      item = candidate->bind();
    } catch (const QelError& e) {
      // Only the final candidate's error reaches the caller; an earlier one just means climbing
      // further, so its description is dropped.
      if (last) return e;
      QelError::clear_thread_description();
    }
    if (item) {
      bool deleted = false;
      try {
        IQxDCFileSystemItem::SFileMetaData record;
        // The answer is read through the returned reference, which need not be the local record.
        const IQxDCFileSystemItem::SFileMetaData& got =
            item->get_metadata(record, IQxDCFileSystemItem::SFileMetaData::kDeleted, false, nullptr);
        // The deleted field counts only when the mask says it was filled in.
        deleted = (got.mask & IQxDCFileSystemItem::SFileMetaData::kDeleted) && got.deleted;
      } catch (const QelError& e) {
        if (last) return e;
        QelError::clear_thread_description();
        // An item whose metadata cannot be read is treated like a deleted one, so the climb goes
        // on.
        deleted = true;
      }
      if (!deleted) {
        out = candidate;
        return QelError(QEL_OK);
      }
    }
    // The root bound to nothing or is marked deleted, and there is nothing above it to try.
    if (last) return bare(QEL_ERR_NOT_FOUND);
    current = candidate;
  }
}

void IQxDCFileSystem::create_folder(IQxDCVFSUrl* url, uint32_t open_mode, uint32_t create_parents,
                                    VqUserInterface* ui, QelSmartPtr<QelRunnable>& /*runnable*/) {
  // Relies on the overload without a runnable; the caller's runnable stays as it was.
  static_cast<void>(create_folder(url, open_mode, create_parents, ui));
}

namespace {

// The synchronous form of an asynchronous operation: its error at once,
// else the wait rule with no time-out; the runnable goes afterwards.
template <class Start>
QelError run_and_wait(VqUserInterface* ui, Start start) {
  QelSmartPtr<QelRunnable> runnable;
  const QelError started = start(runnable);
  // A start that fails is reported without waiting, whatever it left in the runnable. Codes below
  // QEL_ERR_FIRST go on to the wait.
  if (started.code() >= QEL_ERR_FIRST) return started;
  return wait_for_runnable(runnable, ui, -1);
}

}  // namespace

QelError IQxDCFileSystem::rename_and_wait(IQxDCVFSUrl* source, IQxDCVFSUrl* target, uint32_t flags,
                                          VqUserInterface* ui) {
  // The lambda may capture by reference because run_and_wait calls it before returning. With the
  // default rename below, the answer is QEL_ERR_NOT_SUPPORTED and no wait takes place.
  return run_and_wait(ui, [&](QelSmartPtr<QelRunnable>& r) { return rename(source, target, flags, ui, r); });
}

QelError IQxDCFileSystem::rename(IQxDCVFSUrl*, IQxDCVFSUrl*, uint32_t, VqUserInterface*, QelSmartPtr<QelRunnable>&) {
  return not_supported();
}

QelError IQxDCFileSystem::copy_and_wait(IQxDCVFSUrl* source, IQxDCVFSUrl* target, VqUserInterface* ui) {
  return run_and_wait(ui, [&](QelSmartPtr<QelRunnable>& r) { return copy(source, target, ui, r); });
}

QelError IQxDCFileSystem::copy(IQxDCVFSUrl*, IQxDCVFSUrl*, VqUserInterface*, QelSmartPtr<QelRunnable>&) {
  return not_supported();
}

QelError IQxDCFileSystem::reserved_1(void*, void*, void*) { return not_supported(); }

QelError IQxDCFileSystem::reserved_2(void*, void*, void*) { return not_supported(); }

QelError IQxDCFileSystem::get(IQxDCVFSUrl*, const QelDescStr&, VqUserInterface*, QelSmartPtr<QelRunnable>&) {
  return not_supported();
}

QelError IQxDCFileSystem::put(const QelDescStr&, IQxDCVFSUrl*, VqUserInterface*, QelSmartPtr<QelRunnable>&) {
  return not_supported();
}

void IQxDCFileSystem::reset_connection() {}

uint32_t IQxDCFileSystem::get_scc_capabilities() { return 0; }

int32_t IQxDCFileSystem::get_max_connections() { return 0; }

QelError IQxDCFileSystem::watch_item(IQxDCVFSUrl*, MetadataEventQueue*, bool, QelRefPtr<KeepAlive>&, uint32_t) {
  return not_supported();
}

// By default there is no cache to bring up to date, so the call has no effect.
void IQxDCFileSystem::update_cached_metadata(IQxDCVFSUrl*, bool, const SQxFileMetaData&, bool, bool) {}

QelError IQxDCFileSystem::scc_do(IQxDCVFSUrl*, int32_t, const QelDescStr&, VqUserInterface*, void*,
                                 QelSmartPtr<QelRunnable>&) {
  return not_supported();
}

QelError IQxDCFileSystem::reserved_3(void*) { return not_supported(); }

QelError IQxDCFileSystem::reserved_4(void*) { return not_supported(); }

QelError IQxDCFileSystem::reserved_5(void*) { return not_supported(); }

QelError IQxDCFileSystem::get_sibling(IQxDCVFSUrl* url, const QelDescStr& name, QxUrlPtr& out) {
  // Steps up one level and down again: for a URL ending in a.txt and the name b.txt the relative
  // path is "../b.txt". The name is joined on unchanged, so separators in it become part of the
  // path.
  return get_relative_url(url, QEL_STR(u"../") + name, out);
}

QelError IQxDCFileSystem::scc_do_and_wait(IQxDCVFSUrl* url, int32_t action, const QelDescStr& argument,
                                          VqUserInterface* ui, void* further) {
  return run_and_wait(ui,
                      [&](QelSmartPtr<QelRunnable>& r) { return scc_do(url, action, argument, ui, further, r); });
}

// --- items -------------------------------------------------------------------------------

int32_t IQxDCFileSystemItem::is_object_folder() { return get_folder() ? 1 : 0; }

QelError IQxDCFileSystemItem::is_object_folder_safe(bool& out, VqUserInterface*, bool) {
  // Only the answer 1 counts as a folder. An override that answers 2, the value
  // IQxDCVFSUrl::is_object_folder uses when binding fails, gives false here with QEL_OK.
  out = is_object_folder() == 1;
  return QelError(QEL_OK);
}

IQxDCFolder* IQxDCFileSystemItem::get_folder() { return nullptr; }

IQxDCFile* IQxDCFileSystemItem::get_file() { return nullptr; }

// The item has no answer of its own: it goes through its URL to the file system. An item without a
// URL and a URL without a file system end in the same error.
QelError IQxDCFileSystemItem::get_settable_attributes(uint32_t& out) {
  QxUrlPtr url;
  get_url(url);
  QelSmartPtr<IQxDCFileSystem> file_system;
  if (url) url->get_file_system(file_system);
  if (!file_system) return QelError(QEL_ERR_INCONSISTENT, QelDescStr(kNoFileSystem));
  return file_system->get_settable_attributes(url.get(), out);
}

QelError IQxDCFileSystemItem::set_dates(VqUserInterface*, const QelDateTime*, const QelDateTime*, const QelDateTime*) {
  return bare(QEL_ERR_NOT_SUPPORTED);
}

QelError IQxDCFileSystemItem::get_child_url(const SFileMetaData& record, QxUrlPtr& out) {
  QxUrlPtr url;
  get_url(url);
  QelSmartPtr<IQxDCFileSystem> file_system;
  if (url) url->get_file_system(file_system);
  if (!file_system) return QelError(QEL_ERR_INCONSISTENT, QelDescStr(kNoFileSystem));
  // Only the last step of the record's path is used and resolved against this item's URL, so the
  // folder part of a listed path has no influence.
  return file_system->get_relative_url(url.get(), record.path.get_name(true), out);
}

wxClassInfo* IQxDCFile::GetClassInfo() const { return nullptr; }

double IQxDCFile::get_size() {
  // The file interface does not itself offer metadata, so the object is cross-cast to its item
  // side. One that is no item answers -1.0, as does an item whose metadata lacks the size; callers
  // must test for a negative value before using it as a length.
  auto* item = dynamic_cast<IQxDCFileSystemItem*>(this);
  if (!item) return -1.0;
  IQxDCFileSystemItem::SFileMetaData record;
  const auto& got = item->get_metadata(record, IQxDCFileSystemItem::SFileMetaData::kSize, false, nullptr);
  return (got.mask & IQxDCFileSystemItem::SFileMetaData::kSize) ? got.size : -1.0;
}

wxClassInfo* IQxDCFolder::GetClassInfo() const { return nullptr; }

// --- listings ------------------------------------------------------------------------------

uint32_t IQxDCFolderContents::count() { return m_entries.count(); }

bool IQxDCFolderContents::get(SQxFileMetaData& out, uint32_t index) {
  if (index >= m_entries.count()) return false;
  const SQxFileMetaData* entry = m_entries.item(index);
  // An index within the count may still yield no entry, so both tests are needed before the copy.
  if (!entry) return false;
  out = *entry;
  return true;
}

bool IQxDCFolderContents::take(SQxFileMetaData& out, uint32_t index) {
  if (index >= m_entries.count()) return false;
  SQxFileMetaData* entry = m_entries.item(index);
  if (!entry) return false;
  // Moves the record out but leaves its slot in the listing: the count and the other indexes do
  // not change, and the entry is not to be read again afterwards.
  out = std::move(*entry);
  return true;
}

void IQxDCFolderContents::add(const SQxFileMetaData& record) {
  // The storage reports failure by an index instead of throwing; it is turned into an exception so
  // that a listing cannot silently lose an entry.
  if (m_entries.push_back(record) == CombStorage<SQxFileMetaData>::npos) throw std::bad_alloc();
}

// --- streams ---------------------------------------------------------------------------------

void IQxDCFileStream::get_pending_runnable(QelSmartPtr<QelRunnable>& out) { out.reset(); }

// Turns a finished result into the asynchronous form. An error is wrapped in a dummy runnable that
// carries it; success becomes a null runnable, which wait_for_runnable reads as QEL_OK.
void IQxDCFileStream::close_into(QelError result, QelSmartPtr<QelRunnable>& out) {
  if (result.code() >= QEL_ERR_FIRST)
    out = new QelDummyRunnable(result);
  else
    out.reset();
}

// The commit has already run when this returns. A stream that keeps the default Commit gets a
// runnable holding QEL_ERR_NOT_SUPPORTED.
void IQxDCFileStream::close_async_1(QelSmartPtr<QelRunnable>& out) { close_into(Commit(), out); }

void IQxDCFileStream::close_async_2(QelSmartPtr<QelRunnable>& out) { close_into(Close(), out); }

void IQxDCFileStream::get_url(QxUrlPtr& out) { out.reset(); }

QelError IQxDCFileStream::set_breaker(Breaker*) {
  return QelError(QEL_ERR_NOT_SUPPORTED, QEL_STR(u"set_breaker not supported"));
}

uint64_t IQxDCFileStream::Length() const {
  throw QelError(QEL_ERR_NOT_SUPPORTED, QEL_STR(u"CQELIODesc does not have Length"));
}

QelError IQxDCFileStream::Seek(int64_t, int, uint64_t*) {
  // Thrown, not returned, unlike most refusals here: a caller that only checks the result does not
  // catch it.
  throw QelError(QEL_ERR_NOT_SUPPORTED, QEL_STR(u"CQELIODesc does not have Seek"));
}

QelError IQxDCFileStream::Tell(uint64_t* position) {
  uint64_t at = 0;
  // A seek by 0 from the current position (origin 1) moves nothing and reports where the stream
  // stands. On a stream without its own Seek the exception passes through and position is not
  // written.
  const QelError result = Seek(0, 1, &at);
  if (position) *position = at;
  return result;
}

QelError IQxDCFileStream::Abandon() { return bare(QEL_ERR_NOT_SUPPORTED); }

QelError IQxDCFileStream::Commit() { return bare(QEL_ERR_NOT_SUPPORTED); }

QelError IQxDCFileStream::copy_from(IQxDCFileStream&, uint64_t, uint64_t* copied) {
  // Zeroed before the refusal, so that a caller adding up the copied bytes never reads an unset
  // value.
  if (copied) *copied = 0;
  return bare(QEL_ERR_NOT_SUPPORTED);
}

// --- URLs -------------------------------------------------------------------------------------

IQxDCVFSUrl::IQxDCVFSUrl(const SQxUrlCreation& creation)
    : m_flags(creation.flags & QxUrlFlag::kAll), m_attached(creation.attached) {}

IQxDCVFSUrl::~IQxDCVFSUrl() = default;

QelDescStr IQxDCVFSUrl::get_class_name() const { return QEL_STR(u"URL"); }

void IQxDCVFSUrl::gc_notify(int32_t code, QelInterpretRuntime& runtime) {
  // Has to happen before the base call, after which this member may no longer exist.
  if (code == 1) m_properties = nullptr;
  // May delete the URL: nothing of it is touched afterwards.
  IQxSerializableObject::gc_notify(code, runtime);
}

bool IQxDCVFSUrl::is_regular_object() const { return true; }

bool IQxDCVFSUrl::get_stream_kind(bool& is_input, bool& is_output) const {
  is_input = false;
  is_output = false;
  return false;
}

bool IQxDCVFSUrl::is_mru_eligible() const { return !(is_auto_delete() || is_transient() || is_no_mru()); }

bool IQxDCVFSUrl::is_auto_delete() const { return (m_flags & QxUrlFlag::kAutoDelete) != 0; }

bool IQxDCVFSUrl::is_transient() const { return false; }

void IQxDCVFSUrl::make_read_only() {
  // The count must be exactly 1: another holder may already have acted on the writable
  // capabilities. A URL not yet held by any reference is refused too.
  if (reference_count() != 1)
    throw QelError(QEL_ERR_INCONSISTENT, QEL_STR(u"calling IQxDCVFSUrl::make_read_only on URL already in use"));
  m_flags |= QxUrlFlag::kReadOnly;
}

void IQxDCVFSUrl::get_key_text(CQELFileName& out) const { get_url_text(out); }

// Defaults to the path. The recent-URL lists compare this text, so an override also changes which
// URLs count as the same entry there.
void IQxDCVFSUrl::get_display_string(QelDescStr& out) const {
  CQELFileName path;
  get_path(path);
  out = path.get_path();
}

QelError IQxDCVFSUrl::derive_url(IQxDCVFSUrl*, QxUrlPtr&) { return bare(QEL_ERR_NOT_IMPLEMENTED); }

void IQxDCVFSUrl::fill_script_object(QelInterpreterInstance&, QelScriptableObject*) {}

uint32_t IQxDCVFSUrl::get_capabilities() const {
  QelSmartPtr<IQxDCFileSystem> file_system;
  get_file_system(file_system);
  uint32_t word = file_system ? file_system->get_capabilities() : 0;
  // The flag is applied at each query and not stored in the file system's word, so other URLs of
  // the same file system keep their write capabilities.
  if (is_read_only()) word &= ~QxCapability::kReadOnlyMask;
  return word;
}

// Turns an exception from bind into a returned error. On that path, and when there is no item, out
// keeps its old value, so the result must be checked before out is read.
QelError IQxDCVFSUrl::is_folder(bool& out, VqUserInterface* ui, bool flag) {
  QelSmartPtr<IQxDCFileSystemItem> item;
  try {
    item = bind();
  } catch (const QelError& e) {
    return e;
  }
  if (!item) return bare(QEL_ERR_NOT_FOUND);
  return item->is_object_folder_safe(out, ui, flag);
}

// The throwing form of the lookup, for functions that return an object and have no error result;
// get_parent and find_existing_ancestor return the same error instead.
QelSmartPtr<IQxDCFileSystem> IQxDCVFSUrl::require_file_system() const {
  QelSmartPtr<IQxDCFileSystem> file_system;
  get_file_system(file_system);
  if (!file_system) throw QelError(QEL_ERR_INCONSISTENT, QelDescStr(kNoFileSystem));
  return file_system;
}

QelSmartPtr<IQxDCFileSystemItem> IQxDCVFSUrl::bind() { return require_file_system()->bind_url(this); }

QelSmartPtr<IQxDCFileSystemItem> IQxDCVFSUrl::bind_listed(const SQxFileMetaData& listed) {
  return require_file_system()->bind_listed_url(this, listed);
}

QelError IQxDCVFSUrl::get_parent(QxUrlPtr& out) {
  QelSmartPtr<IQxDCFileSystem> file_system;
  get_file_system(file_system);
  if (!file_system) return QelError(QEL_ERR_INCONSISTENT, QelDescStr(kNoFileSystem));
  // The file system resolves ".." and its error is passed on unchanged; find_existing_ancestor
  // depends on that to recognise a root by QEL_ERR_BAD_PATH_JOIN.
  return file_system->get_relative_url(this, QEL_STR(u".."), out);
}

QelError IQxDCVFSUrl::find_existing_ancestor(QxUrlPtr& out, bool include_self) {
  QelSmartPtr<IQxDCFileSystem> file_system;
  get_file_system(file_system);
  if (!file_system) return QelError(QEL_ERR_INCONSISTENT, QelDescStr(kNoFileSystem));
  return file_system->find_existing_ancestor(this, out, include_self);
}

// Answers 2 when binding throws, so the result must not be used as a plain truth value: 2 is
// non-zero yet does not mean a folder. Binding to no item gives 0.
int32_t IQxDCVFSUrl::is_object_folder() {
  QelSmartPtr<IQxDCFileSystemItem> item;
  try {
    item = bind();
  } catch (const QelError&) {
    return 2;
  }
  return item ? item->is_object_folder() : 0;
}

void IQxDCVFSUrl::reset_connection() {
  QelSmartPtr<IQxDCFileSystem> file_system;
  get_file_system(file_system);
  if (file_system) file_system->reset_connection();
}

// Writes the three flags into a "flags" child element. read_flags does not take "auto_delete"
// back, so a URL loaded from XML comes without it.
int32_t IQxDCVFSUrl::write_flags(XmlSerializer& serializer, XmlSerializer::Node* parent, bool force) const {
  XmlSerializer::Node* element = nullptr;
  int32_t result = serializer.begin_element(parent, QEL_STR(u"flags"), &element);
  if (result >= QEL_ERR_FIRST) return result;
  const struct {
    const char16_t* name;
    uint32_t bit;
  } members[] = {{u"auto_delete", QxUrlFlag::kAutoDelete},
                 {u"no_mru", QxUrlFlag::kNoMru},
                 {u"read_only", QxUrlFlag::kReadOnly}};
  for (const auto& member : members) {
    result = serializer.write_bool(element, QelDescStr(member.name), (m_flags & member.bit) != 0, force, false);
    // Leaves the loop instead of returning, so that the element opened above is still ended; the
    // error is returned after that.
    if (result >= QEL_ERR_FIRST) break;
  }
  serializer.end_element(element);
  return result >= QEL_ERR_FIRST ? result : QEL_OK;
}

int32_t IQxDCVFSUrl::write_flags_and_path(XmlSerializer& serializer, XmlSerializer::Node* element, bool force,
                                          const QelDescStr& path) const {
  int32_t result = write_flags(serializer, element, force);
  if (qel_is_error(result)) return result;
  // The display text goes in only when forced, and ahead of the path; the path itself is written
  // in either mode.
  if (force) {
    QelDescStr display;
    get_display_string(display);
    result = serializer.write_string(element, QEL_STR(u"url"), display, true);
    if (qel_is_error(result)) return result;
  }
  return serializer.write_string(element, QEL_STR(u"path"), path, true);
}

int32_t IQxDCVFSUrl::read_flags(XmlSerializer& serializer, XmlSerializer::Node* parent) {
  // Cleared before anything is read, so flags and attachment from earlier use do not survive, even
  // if reading then fails.
  m_flags = 0;
  m_attached.clear();
  XmlSerializer::Node* element = nullptr;
  int32_t result = serializer.open_element(parent, QEL_STR(u"flags"), &element);
  // A missing element is valid and means that no flag is set; the description is cleared because
  // this is no error to the caller.
  if (result == QEL_ERR_XML_NODE) {
    QelError::clear_thread_description();
    return QEL_OK;
  }
  if (result >= QEL_ERR_FIRST) return result;
  // Both values are read into locals first, so a failure at the second leaves m_flags at 0 and not
  // half set.
  bool no_mru = false;
  bool read_only = false;
  result = serializer.read_bool(element, QEL_STR(u"no_mru"), no_mru, false);
  if (result >= QEL_ERR_FIRST) return result;
  result = serializer.read_bool(element, QEL_STR(u"read_only"), read_only, false);
  if (result >= QEL_ERR_FIRST) return result;
  if (no_mru) m_flags |= QxUrlFlag::kNoMru;
  if (read_only) m_flags |= QxUrlFlag::kReadOnly;
  return QEL_OK;
}

// Collects what the constructor takes, so a URL built from this record starts with the same flags
// and attachment.
SQxUrlCreation IQxDCVFSUrl::creation_record() const {
  SQxUrlCreation record;
  record.flags = m_flags;
  record.attached = m_attached;
  return record;
}

bool urls_equal(const IQxDCVFSUrl* a, const IQxDCVFSUrl* b) {
  // With at least one null the pointers are equal only if both are null, and equals is never
  // called through a null.
  if (!a || !b) return a == b;
  return a->equals(b);
}

// Null hashes to 0, in step with urls_equal, which treats two nulls as equal.
uint32_t url_hash(const IQxDCVFSUrl* url) { return url ? url->hash() : 0; }
