/*
 * Implements the web plug-in's URL, file system and item classes over a site object that carries
 * the definition and the metadata cache. A URL holds a normalized path and query and points to its
 * file system, which holds the site. Operations such as rename or get check the URL's class, hand
 * the work to plugin() and give the job back as a runnable, while the create_folder that returns
 * an item waits for it. An item keeps its own metadata snapshot, which it renews from the site's
 * cache. Codes of 1000 or more count as failures and become a QelError with the thread's
 * description.
 */
#include "vfs/web/web_file_system.h"

#include "foundation/core/qel_error.h"
#include "foundation/core/qel_error_codes.h"
#include "foundation/io/qel_file_name.h"
#include "foundation/io/qel_user_interface.h"
#include "script/qel_interpreter_instance.h"
#include "vfs/vfs_local_copy_stream.h"
#include "vfs/vfs_registry.h"
#include "xml/xml_serializer.h"

// The URL can be created by class name through wxWidgets, using its default constructor. Such a
// URL has no file system until load() gives it one, which is why the methods below test
// m_file_system.
wxIMPLEMENT_DYNAMIC_CLASS(QxFSCUrlUrl, IQxDCVFSUrl);
wxIMPLEMENT_ABSTRACT_CLASS(QxFSCUrlFileSystem, IQxDCFileSystem);
wxIMPLEMENT_ABSTRACT_CLASS(QxFSCUrlFileSystemItem, IQxDCFileSystemItem);

namespace {

// The code of a result; one of 1000 or more is raised.
void raise_if_error(int32_t code) {
  // The text is the calling thread's current description, so this must run on the thread that
  // received the code, before other calls can change it.
  if (code >= 1000) throw QelError(code, QelError::get_thread_description().text);
}

// Gives null both for a null pointer and for a URL of another class, so callers need a single
// test.
QxFSCUrlUrl* as_web_url(IQxDCVFSUrl* url) { return dynamic_cast<QxFSCUrlUrl*>(url); }
const QxFSCUrlUrl* as_web_url(const IQxDCVFSUrl* url) { return dynamic_cast<const QxFSCUrlUrl*>(url); }

// Scheme, server and port compared without case, the user ignored.
bool same_site(const QxFSCUrlUrl& a, const QxFSCUrlUrl& b) {
  // With a file system missing on either side, the two match only if both lack one.
  if (!a.file_system() || !b.file_system()) return a.file_system() == b.file_system();
  return qx_web_same_server(a.file_system()->site()->definition.uri(), b.file_system()->site()->definition.uri(),
                            false);
}

}  // namespace

// --- the URL ---------------------------------------------------------------------------

QxFSCUrlUrl::QxFSCUrlUrl() : IQxDCVFSUrl(SQxUrlCreation()) {}

// The copy shares the file system, so a site definition changed through one URL is seen by the
// other.
QxFSCUrlUrl::QxFSCUrlUrl(const QxFSCUrlUrl& other)
    : IQxDCVFSUrl(other.creation_record()),
      m_file_system(other.m_file_system),
      m_path(other.m_path),
      m_query(other.m_query) {}

// Path and query are normalized on the way in, which lets equals, contains and hash compare the
// members directly.
QxFSCUrlUrl::QxFSCUrlUrl(QxFSCUrlFileSystem* file_system, const QelDescStr& path, const QelDescStr& query,
                         const SQxUrlCreation& creation)
    : IQxDCVFSUrl(creation),
      m_file_system(file_system),
      m_path(normalize_path(path)),
      m_query(normalize_query(query)) {}

// The script object is consulted only when there is an application interpreter to supply a stack;
// otherwise the text alone decides.
QxFSCUrlUrl::QxFSCUrlUrl(const QelDescStr& text, const SQxUrlCreation& creation, QelScriptableObject* fields)
    : IQxDCVFSUrl(creation) {
  QelInterpretStack* stack = nullptr;
  QelInterpreterInstance* instance = fields ? get_application_interpreter() : nullptr;
  if (fields && instance) stack = &instance->stack();
  SQxWebUrlText made = qx_web_url_from_text(text, stack, stack ? fields : nullptr);
  m_path = normalize_path(made.path);
  m_query = normalize_query(made.query);
  // Each parsed URL gets a file system of its own, so two URLs made from the same text are not
  // equal under equals(), which compares the file system pointers. derive_url is the way to bring
  // a new URL onto an existing file system.
  m_file_system = QelSmartPtr<QxFSCUrlFileSystem>(new QxFSCUrlFileSystem(made.site));
}

QxFSCUrlUrl::~QxFSCUrlUrl() = default;

// With an empty element name the values go straight into the parent, and no element is begun or
// ended.
int32_t QxFSCUrlUrl::save(XmlSerializer& serializer, const QelDescStr& element_name, XmlSerializer::Node* parent,
                          bool force) {
  XmlSerializer::Node* element = parent;
  int32_t result = QEL_OK;
  if (!element_name.is_empty()) {
    result = serializer.begin_element(parent, element_name, &element);
    if (qel_is_error(result)) return result;
  }
  // After the first error the remaining writes are skipped, yet control still reaches end_element,
  // so an element that was begun is also ended.
  const auto step = [&](auto&& write) {
    if (!qel_is_error(result)) result = write();
  };
  step([&] { return write_flags_and_path(serializer, element, force, m_path); });
  if (force || !m_query.is_empty()) {
    step([&] { return serializer.write_string(element, QEL_STR(u"query_string"), m_query, true); });
  }
  // A URL without a file system is saved with a default definition, and load() then builds a file
  // system from it.
  const QxFSCUrlSiteDefinition definition =
      m_file_system ? m_file_system->site()->definition : QxFSCUrlSiteDefinition();
  step([&] { return write_site_definition(serializer, element, QEL_STR(u"site_definition"), definition, force); });
  if (!element_name.is_empty()) serializer.end_element(element);
  return qel_is_error(result) ? result : QEL_OK;
}

// Path, query and definition are read into locals and assigned only when all reads have succeeded,
// so a failed load leaves the old path, query and file system in place.
int32_t QxFSCUrlUrl::load(XmlSerializer& serializer, const QelDescStr& element_name, XmlSerializer::Node* parent) {
  XmlSerializer::Node* element = parent;
  int32_t result = QEL_OK;
  if (!element_name.is_empty()) {
    result = serializer.open_element(parent, element_name, &element);
    if (qel_is_error(result)) return result;
  }
  result = read_flags(serializer, element);
  if (qel_is_error(result)) return result;
  QelDescStr path;
  QelDescStr query;
  result = serializer.read_string(element, QEL_STR(u"path"), path);
  if (qel_is_error(result)) return result;
  // An empty default is passed because save() leaves the query out when it is empty and not
  // forced.
  result = serializer.read_string(element, QEL_STR(u"query_string"), query, QelDescStr());
  if (qel_is_error(result)) return result;
  QxFSCUrlSiteDefinition definition;
  result = read_site_definition(serializer, element, QEL_STR(u"site_definition"), definition);
  if (qel_is_error(result)) return result;
  m_path = normalize_path(path);
  m_query = normalize_query(query);
  // A new file system is made instead of changing the old one, so other URLs sharing the old one
  // keep their site.
  m_file_system = QelSmartPtr<QxFSCUrlFileSystem>(new QxFSCUrlFileSystem(definition));
  return QEL_OK;
}

VqUri QxFSCUrlUrl::get_site_uri() const {
  VqUri uri = m_file_system ? m_file_system->site()->definition.uri() : VqUri();
  // The path is escaped on its way into the URI, while the query goes in as it is stored.
  uri.set_path(VqUri::escape(m_path, true, true, false).to_wx_string());
  if (!m_query.is_empty()) uri.set_query(m_query.to_wx_string());
  return uri;
}

void QxFSCUrlUrl::get_url_text(CQELFileName& out) const { out = QelDescStr(get_site_uri().BuildURI()); }

void QxFSCUrlUrl::get_path(CQELFileName& out) const { out = m_path; }

void QxFSCUrlUrl::get_browser_path(CQELFileName& out) const {
  QelDescStr text;
  get_display_string(text);
  out = text;
}

void QxFSCUrlUrl::get_display_string(QelDescStr& out) const {
  const VqUri uri = get_site_uri();
  wxString text = uri.GetScheme() + wxT("://") + uri.GetServer();
  if (uri.HasPort()) text += wxT(":") + uri.GetPort();
  text += uri.GetPath();
  if (uri.HasQuery()) text += wxT("?") + uri.GetQuery();
  out = QelDescStr(text);
}

// Tries to bring a newly made URL onto this URL's file system. If the sites can be shared, the
// result is a new URL with this file system and the other's path and query. If not, the made URL
// itself is returned after its site has received the adopted definition. A URL of another class,
// or a missing file system on either side, passes through unchanged.
QelError QxFSCUrlUrl::derive_url(IQxDCVFSUrl* made, QxUrlPtr& out) {
  out = QxUrlPtr();
  QxFSCUrlUrl* other = as_web_url(made);
  if (!other || !other->m_file_system || !m_file_system) {
    out = QxUrlPtr(made);
    return QelError(QEL_OK);
  }
  QxFSCUrlSiteDefinition adopted;
  if (qx_web_adopt_site(m_file_system->site()->definition, other->m_file_system->site()->definition, adopted)) {
    out = QxUrlPtr(new QxFSCUrlUrl(m_file_system.get(), other->m_path, other->m_query, creation_record()));
    return QelError(QEL_OK);
  }
  // This changes the file system of the made URL in place, so any other URL sharing it sees the
  // new definition too.
  other->m_file_system->set_site_definition(adopted);
  out = QxUrlPtr(made);
  return QelError(QEL_OK);
}

void QxFSCUrlUrl::get_file_system(QelSmartPtr<IQxDCFileSystem>& out) const {
  out = QelSmartPtr<IQxDCFileSystem>(m_file_system.get());
}

void QxFSCUrlUrl::fill_script_object(QelInterpreterInstance& interpreter, QelScriptableObject* object) {
  IQxDCVFSUrl::fill_script_object(interpreter, object);
  if (!object) return;
  SQxWebUrlText fields;
  if (m_file_system) fields.site = m_file_system->site()->definition;
  fields.path = m_path;
  fields.query = m_query;
  static_cast<void>(qx_web_export_url_fields(interpreter.stack(), fields, *object));
}

// Stricter than contains: the file systems must be the same object, not merely lead to the same
// server.
bool QxFSCUrlUrl::equals(const IQxDCVFSUrl* other) const {
  const QxFSCUrlUrl* web = as_web_url(other);
  return web && web->m_file_system.get() == m_file_system.get() && web->m_path == m_path && web->m_query == m_query;
}

// Compares server and path; the query plays no part. The path "/a" contains "/a/b", where the
// character at index 2 is a slash, but not "/ab".
bool QxFSCUrlUrl::contains(const IQxDCVFSUrl* other, bool or_equal) const {
  const QxFSCUrlUrl* web = as_web_url(other);
  if (!web || !same_site(*this, *web)) return false;
  if (web->m_path == m_path) return or_equal;
  // Tested after equality, so for the root itself or_equal still decides.
  if (is_root()) return true;
  const int64_t length = m_path.length();
  // Being longer is also what makes reading the character at index length valid below.
  if (web->m_path.length() <= length) return false;
  QelDescStr head;
  head.assign_left(web->m_path, length);
  if (head != m_path) return false;
  // When this path itself ends in a slash, the matching prefix is enough.
  return m_path.get_code_point(length - 1, nullptr) == '/' || web->m_path.get_code_point(length, nullptr) == '/';
}

uint32_t QxFSCUrlUrl::hash() const {
  uint32_t site = 0;
  if (m_file_system) {
    // Scheme and server lower-cased, as contains compares them.
    VqUri uri = m_file_system->site()->definition.uri();
    uri.set_scheme(uri.GetScheme().Lower());
    uri.set_server(uri.GetServer().Lower());
    // The user is left out here, as in same_site. URLs that are equal share one file system and so
    // get the same hash.
    site = uri.hash_on(VqUri::kScheme | VqUri::kServer | VqUri::kPort);
  }
  return site ^ QelDescStr::hash(m_query) ^ QelDescStr::hash(m_path);
}

// The constructor normalizes the path and query again, so normalizing must leave an already
// normalized value as it is, or the clone would not equal its source.
QxUrlPtr QxFSCUrlUrl::clone() const {
  return QxUrlPtr(new QxFSCUrlUrl(m_file_system.get(), m_path, m_query, creation_record()));
}

std::string QxFSCUrlUrl::get_transfer_url() const {
  return qx_web_transfer_url(m_file_system ? m_file_system->site()->definition : QxFSCUrlSiteDefinition(), m_path,
                             m_query);
}

// The composed URL stays on the same file system but drops the query, which belonged to the old
// path. On failure out is left untouched.
int32_t QxFSCUrlUrl::compose(const QelDescStr& steps, QxUrlPtr& out) const {
  QelDescStr composed;
  if (const int32_t code = qx_web_compose_path(m_path, steps, composed); code >= 1000) return code;
  out = QxUrlPtr(new QxFSCUrlUrl(m_file_system.get(), composed, QelDescStr(), creation_record()));
  return QEL_OK;
}

// --- the file system ------------------------------------------------------------------------

QxFSCUrlFileSystem::QxFSCUrlFileSystem(const QxFSCUrlSiteDefinition& definition)
    : m_site(plugin().create_file_system(definition)) {}

QxFSCUrlFileSystem::~QxFSCUrlFileSystem() = default;

// Throws for null, for a URL of another class and for a web URL without a file system, so callers
// can use file_system()->site() on the result without a test. The operation name replaces $0 in
// the message.
QxFSCUrlUrl* QxFSCUrlFileSystem::require_web_url(IQxDCVFSUrl* url, const char16_t* operation) {
  QxFSCUrlUrl* web = as_web_url(url);
  if (!web || !web->file_system()) {
    throw QelError(QEL_ERR_INCONSISTENT, QEL_STR(u"QxFSCUrlFileSystem::$0 called with wrong URL"),
                   QelDescStr(operation));
  }
  return web;
}

// Unlike the operations that use require_web_url, this reports a foreign URL through its return
// value and does not throw.
QelError QxFSCUrlFileSystem::get_relative_url(IQxDCVFSUrl* base, const QelDescStr& relative, QxUrlPtr& out) {
  QxFSCUrlUrl* web = as_web_url(base);
  if (!web) return QelError(QEL_ERR_INCONSISTENT, QEL_STR(u"URL not supported by this file system"));
  QxUrlPtr composed;
  const int32_t code = web->compose(relative, composed);
  if (code >= 1000) return QelError(code, QelError::get_thread_description().text);
  out = composed;
  return QelError(QEL_OK);
}

QelSmartPtr<IQxDCFileSystemItem> QxFSCUrlFileSystem::bind_url(IQxDCVFSUrl* url) {
  QxFSCUrlUrl* web = require_web_url(url, u"bind_url");
  // 2 stands for undecided: get_folder refuses only 0 and get_file refuses only 1, so such an item
  // answers to both until its kind is known.
  int32_t folderity = 2;
  SQxFileMetaData record;
  // An unsuccessful lookup gives an empty pointer, not an exception.
  if (!web->file_system()->site()->bind(web, folderity, record)) return {};
  return QelSmartPtr<IQxDCFileSystemItem>(new QxFSCUrlFileSystemItem(web, folderity, &record));
}

QelSmartPtr<IQxDCFileSystemItem> QxFSCUrlFileSystem::create_file(IQxDCVFSUrl* url, uint32_t open_mode,
                                                                  uint32_t /*reserved*/, VqUserInterface* ui,
                                                                  QelSmartPtr<IQxDCFileStream>* stream,
                                                                  IQxDCVFSUrl* /*attribute_template*/) {
  if (!url) throw QelError(QEL_ERR_INVALID_PARAMETER);
  QxUrlPtr parent;
  // The parent is not used further; asking for it refuses a URL whose parent cannot be determined
  // before any stream is opened.
  if (const QelError made = url->get_parent(parent); made.code() >= 1000) throw made;
  QxFSCUrlUrl* web = require_web_url(url, u"create_file");
  QelSmartPtr<QxVFSLocalStream> opened(new QxVFSLocalStream);
  if (const QelError result = opened->open(web, nullptr, open_mode, ui, false); result.code() >= 1000) throw result;
  // The stream is handed over only if the caller asked for it. The item is bound afterwards, while
  // the stream is still held here.
  if (stream) *stream = QelSmartPtr<IQxDCFileStream>(opened.get());
  return url->bind();
}

void QxFSCUrlFileSystem::create_folder(IQxDCVFSUrl* url, uint32_t /*open_mode*/, uint32_t /*create_parents*/,
                                       VqUserInterface* ui, QelSmartPtr<QelRunnable>& runnable) {
  QxFSCUrlUrl* web = require_web_url(url, u"create_folder");
  QelSmartPtr<QxWebTransferJob> job(
      new QxWebTransferJob(QxWebJobKind::create_folder, m_site, QxUrlPtr(web), plugin().job_hooks(ui)));
  // Raises before runnable is assigned, so a caller never receives a job that could not be queued.
  raise_if_error(plugin().queue_job(job, ui));
  runnable = QelSmartPtr<QelRunnable>(job.get());
}

// Waits for the job made by the overload above, then binds the URL to return the new folder's
// item. Two failures are told apart: the wait itself may fail, or the job may end with an error;
// both are thrown.
QelSmartPtr<IQxDCFileSystemItem> QxFSCUrlFileSystem::create_folder(IQxDCVFSUrl* url, uint32_t open_mode,
                                                                    uint32_t create_parents, VqUserInterface* ui) {
  QelSmartPtr<QelRunnable> job;
  create_folder(url, open_mode, create_parents, ui, job);
  if (job) {
    const QelError waited = wait_for_runnable(job, ui, -1);
    if (waited.code() >= 1000) {
      // The job is asked to stop before the exception leaves, since nobody will be waiting for its
      // result any more.
      job->request_stop();
      throw waited;
    }
    if (const QelError result = job->get_result(); result.code() >= 1000) throw result;
  }
  return url->bind();
}

namespace {

// On failure runnable keeps its former value.
QelError result_of(int32_t code, const QelSmartPtr<QxWebTransferJob>& job, QelSmartPtr<QelRunnable>& runnable) {
  if (code >= 1000) return QelError(code, QelError::get_thread_description().text);
  runnable = QelSmartPtr<QelRunnable>(job.get());
  return QelError(QEL_OK);
}

}  // namespace

// Each URL brings its own site, so source and target may lie on different servers. Wrong URLs are
// thrown as exceptions, while a failure to set up the job comes back as the result; callers have
// to expect both.
QelError QxFSCUrlFileSystem::move_or_copy(QxWebJobKind kind, IQxDCVFSUrl* source, IQxDCVFSUrl* target,
                                          VqUserInterface* ui, QelSmartPtr<QelRunnable>& runnable) {
  QxFSCUrlUrl* from = require_web_url(source, u"move_or_copy");
  QxFSCUrlUrl* to = require_web_url(target, u"move_or_copy");
  QelSmartPtr<QxWebTransferJob> job;
  const int32_t code = plugin().move_or_copy(kind, from->file_system()->site(), QxUrlPtr(from),
                                             to->file_system()->site(), QxUrlPtr(to), ui, job);
  return result_of(code, job, runnable);
}

QelError QxFSCUrlFileSystem::rename(IQxDCVFSUrl* source, IQxDCVFSUrl* target, uint32_t /*flags*/,
                                    VqUserInterface* ui, QelSmartPtr<QelRunnable>& runnable) {
  return move_or_copy(QxWebJobKind::rename, source, target, ui, runnable);
}

QelError QxFSCUrlFileSystem::copy(IQxDCVFSUrl* source, IQxDCVFSUrl* target, VqUserInterface* ui,
                                  QelSmartPtr<QelRunnable>& runnable) {
  return move_or_copy(QxWebJobKind::copy, source, target, ui, runnable);
}

QelError QxFSCUrlFileSystem::get(IQxDCVFSUrl* remote, const QelDescStr& local_file, VqUserInterface* ui,
                                 QelSmartPtr<QelRunnable>& runnable) {
  QxFSCUrlUrl* web = require_web_url(remote, u"get_or_put");
  QelSmartPtr<QxWebTransferJob> job;
  // False asks for the direction from the server to the local file; put() makes the same call with
  // true.
  const int32_t code = plugin().get_or_put(false, web->file_system()->site(), QxUrlPtr(web), local_file, ui, job);
  return result_of(code, job, runnable);
}

QelError QxFSCUrlFileSystem::put(const QelDescStr& local_file, IQxDCVFSUrl* remote, VqUserInterface* ui,
                                 QelSmartPtr<QelRunnable>& runnable) {
  QxFSCUrlUrl* web = require_web_url(remote, u"get_or_put");
  QelSmartPtr<QxWebTransferJob> job;
  const int32_t code = plugin().get_or_put(true, web->file_system()->site(), QxUrlPtr(web), local_file, ui, job);
  return result_of(code, job, runnable);
}

void QxFSCUrlFileSystem::reset_connection() { m_site->reset_connection(); }

void QxFSCUrlFileSystem::get_plugin(QelSmartPtr<IQxDCFileSystemPlugin>& out) {
  out = QelSmartPtr<IQxDCFileSystemPlugin>(&plugin());
}

uint32_t QxFSCUrlFileSystem::get_capabilities() { return m_site->get_capabilities(); }

// Succeeds with an empty mask, meaning that no attribute can be set.
QelError QxFSCUrlFileSystem::get_settable_attributes(IQxDCVFSUrl* /*url*/, uint32_t& out) {
  out = 0;
  return QelError(QEL_OK);
}

int32_t QxFSCUrlFileSystem::get_max_connections() { return m_site->get_max_connections(); }

QelError QxFSCUrlFileSystem::watch_item(IQxDCVFSUrl* url, MetadataEventQueue* sink, bool folder_itself,
                                        QelRefPtr<KeepAlive>& handle, uint32_t cookie) {
  QxFSCUrlUrl* web = require_web_url(url, u"watch_item");
  const QelError watched = m_site->cache.watch_item(web, sink, folder_itself, handle, cookie);
  // Codes below 1000 are reduced to a plain QEL_OK.
  return watched.code() >= 1000 ? watched : QelError(QEL_OK);
}

void QxFSCUrlFileSystem::update_cached_metadata(IQxDCVFSUrl* folder, bool merge, const SQxFileMetaData& record,
                                                bool add_record, bool known_empty_folder) {
  m_site->update_cached_metadata(folder, merge, record, add_record, known_empty_folder);
}

QelError QxFSCUrlFileSystem::scc_do(IQxDCVFSUrl* /*url*/, int32_t /*action*/, const QelDescStr& /*argument*/,
                                    VqUserInterface* /*ui*/, void* /*further*/, QelSmartPtr<QelRunnable>& /*runnable*/) {
  return not_supported();
}

// Returns the code unchanged and does not throw; the item's methods raise it. The job is assigned
// whatever the code is, so it is empty when no job was made.
int32_t QxFSCUrlFileSystem::request_listing(IQxDCVFSUrl* url, const QelDateTime& date, VqUserInterface* ui,
                                            QelSmartPtr<QelRunnable>& job,
                                            const QelSmartPtr<IQxDCFolderContents>& sink, bool recursive) {
  QelSmartPtr<QxWebTransferJob> made;
  const int32_t code = plugin().request_listing(m_site, QxUrlPtr(url), date, ui, sink, recursive, made);
  job = QelSmartPtr<QelRunnable>(made.get());
  return code;
}

int32_t QxFSCUrlFileSystem::refresh(IQxDCVFSUrl* url, const QelDateTime& date, VqUserInterface* ui,
                                    QelSmartPtr<QelRunnable>& job, bool recursive) {
  // The order matters: the connection is reset and the cached listing marked as unlisted before
  // the new listing is requested. The inner block also lets go of the cache handle before that
  // request.
  m_site->reset_connection();
  {
    // The cached listing is kept for what the new one does not tell, but
    // no longer answers a listing request.
    const QxFSCache::FolderHandle cached = m_site->cache.find_or_add_folder(url, true, true);
    if (cached.folder) cached.folder->set_listed(QelDateTime());
  }
  // No sink is passed, so the caller gets the job but no contents object.
  return request_listing(url, date, ui, job, QelSmartPtr<IQxDCFolderContents>(), recursive);
}

void QxFSCUrlFileSystem::set_site_definition(const QxFSCUrlSiteDefinition& definition) {
  m_site->set_site_definition(definition);
}

// --- the item ----------------------------------------------------------------------------------

QxFSCUrlFileSystemItem::QxFSCUrlFileSystemItem(QxFSCUrlUrl* url, int32_t folderity, const SQxFileMetaData* record) {
  // Requiring a URL with a file system here lets the other methods use file_system() without
  // testing it.
  if (!url || !url->file_system()) {
    throw QelError(QEL_ERR_INCONSISTENT, QEL_STR(u"Wrong initialization: url empty in QxFSCUrlFileSystemItem"));
  }
  m_url = QelSerializableSmartPtr<QxFSCUrlUrl>(url);
  m_metadata = SQxFileMetaData::item_snapshot(record, folderity, url->path());
}

QxFSCUrlFileSystemItem::~QxFSCUrlFileSystemItem() = default;

// Without refresh the snapshot is returned as it stands, even if it lacks fields named in mask, so
// the caller must look at the mask of the result. With refresh the snapshot is first renewed from
// the site's cache, and a folder test follows if the kind was asked for and is still unknown.
const SQxFileMetaData& QxFSCUrlFileSystemItem::get_metadata(SFileMetaData& out, uint32_t mask, bool refresh,
                                                            VqUserInterface* ui) {
  const uint32_t wanted = refresh ? mask : mask & ~m_metadata.mask;
  if (wanted == 0 || !refresh) {
    out = m_metadata;
    return out;
  }
  SQxFileMetaData copy = m_metadata;
  if (file_system().site()->cache.get_metadata(m_url.get(), copy).code() == QEL_OK) {
    // The cached record's path is replaced by this URL's path, so the snapshot stays tied to the
    // item.
    copy.path = m_url->path();
  }
  m_metadata = copy;
  if (wanted & SQxFileMetaData::kIsFolder) {
    bool folder = false;
    const QelError tested = is_object_folder_safe(folder, ui, false);
    // A missing item is no error here: the metadata is still returned, without a folder answer
    // from the test.
    if (tested.code() >= 1000 && tested.code() != QEL_ERR_NOT_FOUND) throw tested;
  }
  // Copied last, because is_object_folder_safe may have changed the snapshot.
  out = m_metadata;
  return out;
}

void QxFSCUrlFileSystemItem::get_url(QxUrlPtr& out) { out = QxUrlPtr(m_url.get()); }

int32_t QxFSCUrlFileSystemItem::is_object_folder() { return m_metadata.folderity(); }

// Answers from the snapshot when the kind is known and force is not set; otherwise it runs the
// plug-in's folder test. Afterwards the snapshot is renewed from the cache, except for the root,
// and the tested kind is recorded in it.
QelError QxFSCUrlFileSystemItem::is_object_folder_safe(bool& out, VqUserInterface* ui, bool force) {
  if (!force && (m_metadata.mask & SQxFileMetaData::kIsFolder)) {
    out = m_metadata.is_folder;
    return QelError(QEL_OK);
  }
  bool folder = false;
  const int32_t code = QxFSCUrlFileSystem::plugin().folder_test(file_system().site(), QxUrlPtr(m_url.get()), ui, folder);
  if (code >= 1000) return QelError(code, QelError::get_thread_description().text);
  SQxFileMetaData cached = m_metadata;
  if (!m_url->is_root() && file_system().site()->cache.get_metadata(m_url.get(), cached).code() == QEL_OK) {
    cached.path = m_url->path();
    m_metadata = cached;
  }
  // Must come after the snapshot has been replaced, or the cached record would overwrite the
  // result of the test.
  m_metadata.is_folder = folder;
  m_metadata.mask |= SQxFileMetaData::kIsFolder;
  out = folder;
  return QelError(QEL_OK);
}

// Returns this object itself, so the pointer is valid only as long as the item lives. An undecided
// item (2) is given out both here and by get_file.
IQxDCFolder* QxFSCUrlFileSystemItem::get_folder() { return is_object_folder() == 0 ? nullptr : this; }

IQxDCFile* QxFSCUrlFileSystemItem::get_file() { return is_object_folder() == 1 ? nullptr : this; }

// Changes the snapshot only, and only if it holds access rights; no job is made. Rights 0644 with
// mask 0222 and value 0 become 0444. Bits of value outside mask are set as well, so callers should
// keep value within mask.
QelError QxFSCUrlFileSystemItem::set_attributes(uint32_t mask, uint32_t value, CQELIODesc::Breaker* /*breaker*/) {
  if (m_metadata.mask & SQxFileMetaData::kAccessRights) {
    m_metadata.access_rights = (m_metadata.access_rights & ~mask) | value;
  }
  return QelError(QEL_OK);
}

QelError QxFSCUrlFileSystemItem::set_dates(VqUserInterface* ui, const QelDateTime* access,
                                           const QelDateTime* modification, const QelDateTime* creation) {
  // The plug-in takes creation, modification, access, the reverse of this method's order. A date
  // not given is passed as an empty QelDateTime.
  const int32_t code = QxFSCUrlFileSystem::plugin().set_dates(
      file_system().site(), QxUrlPtr(m_url.get()), ui, creation ? *creation : QelDateTime(),
      modification ? *modification : QelDateTime(), access ? *access : QelDateTime());
  if (code >= 1000) return QelError(code, QelError::get_thread_description().text);
  return QelError(QEL_OK);
}

// The remembered settings and the question id matter only for the recursive case. A single removal
// passes on the item's kind, which may still be 2 for undecided.
QelError QxFSCUrlFileSystemItem::remove(bool recursive, SVqUserSettings* remembered, int32_t question_id,
                                        VqUserInterface* ui) {
  if (recursive) return remove_recursively(remembered, question_id, ui, true);
  const int32_t code =
      QxFSCUrlFileSystem::plugin().remove_item(file_system().site(), QxUrlPtr(m_url.get()), is_object_folder(), ui);
  if (code >= 1000) return QelError(code, QelError::get_thread_description().text);
  return QelError(QEL_OK);
}

QelSmartPtr<IQxDCFileStream> QxFSCUrlFileSystemItem::open(QelSmartPtr<IQxDCFileStream>& out, uint32_t open_mode,
                                                          VqUserInterface* ui, IQxDCVFSUrl* /*attribute_template*/) {
  QelSmartPtr<QxVFSLocalStream> stream(new QxVFSLocalStream);
  // Passes this item and true, where create_file passes null and false for a file that has no item
  // yet. On failure out is left unchanged.
  if (const QelError opened = stream->open(m_url.get(), this, open_mode, ui, true); opened.code() >= 1000) {
    throw opened;
  }
  out = QelSmartPtr<IQxDCFileStream>(stream.get());
  return out;
}

QelSmartPtr<IQxDCFolderContents> QxFSCUrlFileSystemItem::list_contents(QelSmartPtr<IQxDCFolderContents>& out,
                                                                       const QelDateTime& freshness,
                                                                       VqUserInterface* ui,
                                                                       QelSmartPtr<QelRunnable>& runnable,
                                                                       uint32_t last) {
  // The same object serves as the sink of the request and as the result, so what the request
  // delivers reaches the caller through it. On failure the exception leaves before out is
  // assigned.
  QelSmartPtr<IQxDCFolderContents> contents(new IQxDCFolderContents);
  raise_if_error(file_system().request_listing(m_url.get(), freshness, ui, runnable, contents, last != 0));
  out = contents;
  return contents;
}

void QxFSCUrlFileSystemItem::start_listing(const QelDateTime& freshness, VqUserInterface* ui,
                                           QelSmartPtr<QelRunnable>& runnable, uint32_t last) {
  // Goes through refresh, so the cached listing cannot answer the request as it may in
  // list_contents. Any value of last other than zero asks for a recursive listing.
  raise_if_error(file_system().refresh(m_url.get(), freshness, ui, runnable, last != 0));
}
