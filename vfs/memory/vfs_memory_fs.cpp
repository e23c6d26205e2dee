/*
 * Serves named in-memory files and the process's standard streams through the same URL, item and
 * stream types as disk files. A text or kind becomes a URL; bind_url wraps the URL in an item; the
 * item's open and the plug-in's create_file meet in one routine that switches on the URL's kind.
 * Standard kinds get a new file stream at each opening, while memory files share one stream per
 * name, kept in the plug-in's table. Lookups, hand-outs and removals in that table run under one
 * lock, and a stream's reference count tells whether somebody is using it.
 */
#include "vfs/memory/vfs_memory_fs.h"

#include "foundation/core/qel_error_codes.h"
#include "foundation/core/qel_translate.h"
#include "foundation/text/qel_codecs.h"
#include "vfs/vfs_registry.h"

// The wxWidgets class information for the types. Only the URL can be created by class name, which
// needs its default constructor; the others are registered as abstract, for type queries alone.
// The plug-in names both of its bases so that a query for either one succeeds.
wxIMPLEMENT_DYNAMIC_CLASS(QxSpecialFsUrl, IQxDCVFSUrl);
wxIMPLEMENT_ABSTRACT_CLASS(QxSpecialFsFileSystemItem, IQxDCFileSystemItem);
wxIMPLEMENT_ABSTRACT_CLASS(QxMemoryFileStream, IQxDCFileStream);
wxIMPLEMENT_ABSTRACT_CLASS(QxSpecialFsFileStream, IQxDCFileStream);
wxIMPLEMENT_ABSTRACT_CLASS2(QxSpecialFsPlugin, IQxDCFileSystem, IQxDCFileSystemPlugin);

namespace {

using Meta = SQxFileMetaData;

constexpr char16_t kPrefix[] = u"memory://";
// Code units of kPrefix without its terminating zero: 6 for "memory" and 3 for "://". It has to
// change together with the prefix, since make_url both tests and cuts with it.
constexpr int64_t kPrefixLength = 9;

// An error that is a code alone. The thread's description is cleared first, so that text left by
// an earlier failure is not taken for the explanation of this one.
QelError bare(int32_t code) {
  QelError::clear_thread_description();
  return QelError(code);
}

// Names are brought to one encoding before they are compared or used as table keys, so the same
// name given in another encoding finds the same file.
QelDescStr utf16_of(const QelDescStr& text) { return QelDescStrE<QelEncoding::utf16>(text); }

const QelStrLiteral kCreateMessage = qel_lit(u"in QxSpecialFsPlugin::create_file");
// $0 stands for the memory file's name, passed as the argument when the error is built.
const QelStrLiteral kInUse = qel_lit(u"memory file $0 already in use");
const QelStrLiteral kNotFound = qel_lit(u"memory file $0 not found");

// Both texts are literals, so entries can be handed out by pointer without ownership. The label is
// the untranslated source text; save translates it at the moment of writing.
struct KindText {
  const char16_t* name;
  const char16_t* label;
};

// Indexed directly by the kind, so the order must follow the QxSpecialKind values: kStdin (0) is
// the first entry and kMemory (5) the sixth. A kind inserted in one place only would shift every
// later name.
constexpr KindText kKinds[] = {
    {u"stdin", u"Standard Input"}, {u"stdout", u"Standard Output"}, {u"stderr", u"Standard Error"},
    {u"clipboard", u"Clipboard"},  {u"variant", u"Variant"},        {u"memory", u"Memory"},
};

// Null for a kind outside the table, which callers must check: with six entries, kind 5 gives
// "memory", while kNone (7) and negative values give null.
const KindText* kind_text(int32_t kind) {
  if (kind < 0 || kind >= static_cast<int32_t>(sizeof(kKinds) / sizeof(kKinds[0]))) return nullptr;
  return &kKinds[kind];
}

}  // namespace

QelDescStr qx_special_kind_name(int32_t kind) {
  const KindText* text = kind_text(kind);
  return text ? QelDescStr(text->name) : QelDescStr();
}

QelDescStr qx_special_kind_label(int32_t kind) {
  const KindText* text = kind_text(kind);
  return text ? QelDescStr(text->label) : QelDescStr();
}

// --- URLs ---------------------------------------------------------------------------------------

QxSpecialFsUrl::QxSpecialFsUrl() : IQxDCVFSUrl(SQxUrlCreation()) {}

QxSpecialFsUrl::QxSpecialFsUrl(QxSpecialFsPlugin* file_system, const SQxUrlCreation& creation, int32_t kind,
                               const QelDescStr& name)
    : IQxDCVFSUrl(creation), m_file_system(file_system), m_kind(kind), m_name(utf16_of(name)) {}

// A URL made by the default constructor, or with a null file system, falls back to the single
// instance here, so the other methods go through this one instead of reading m_file_system.
QxSpecialFsPlugin* QxSpecialFsUrl::plugin() const {
  return m_file_system ? m_file_system : QxSpecialFsPlugin::get_instance();
}

// With an empty element name no element is opened and the values go straight into the parent. The
// first failing write stops the later ones and its code is returned; any code that is not an error
// is returned as QEL_OK.
int32_t QxSpecialFsUrl::save(XmlSerializer& serializer, const QelDescStr& element_name, XmlSerializer::Node* parent,
                             bool force) {
  XmlSerializer::Node* element = parent;
  int32_t result = QEL_OK;
  if (!element_name.is_empty()) {
    // A failure here returns at once because there is no element to end. After this point the
    // element is ended even when a write fails.
    result = serializer.begin_element(parent, element_name, &element);
    if (qel_is_error(result)) return result;
  }
  result = write_flags(serializer, element, force);
  if (!qel_is_error(result))
    result = serializer.write_string(element, QEL_STR(u"object"), qx_special_kind_name(m_kind), true);
  if (!qel_is_error(result) && force) {
    // A kind outside the table, such as kNone, still gets a label, with empty text.
    const KindText* text = kind_text(m_kind);
    const QelDescStr label = text ? qel_translate(text->label, nullptr) : QelDescStr();
    result = serializer.write_string(element, QEL_STR(u"label"), label, true);
  }
  if (!element_name.is_empty()) serializer.end_element(element);
  return qel_is_error(result) ? result : QEL_OK;
}

int32_t QxSpecialFsUrl::load(XmlSerializer&, const QelDescStr&, XmlSerializer::Node*) {
  QelError::clear_thread_description();
  return QEL_ERR_NOT_SUPPORTED;
}

bool QxSpecialFsUrl::is_regular_object() const { return m_kind == QxSpecialKind::kMemory; }

// For a memory file the result is false and both flags are left as the caller had them. The
// clipboard and variant kinds return true with both flags false: a stream of neither direction.
bool QxSpecialFsUrl::get_stream_kind(bool& is_input, bool& is_output) const {
  if (m_kind == QxSpecialKind::kMemory) return false;
  is_input = m_kind == QxSpecialKind::kStdin;
  is_output = m_kind == QxSpecialKind::kStdout || m_kind == QxSpecialKind::kStderr;
  return true;
}

void QxSpecialFsUrl::get_url_text(CQELFileName& out) const { get_browser_path(out); }

void QxSpecialFsUrl::get_path(CQELFileName& out) const { out = CQELFileName(m_name); }

void QxSpecialFsUrl::get_browser_path(CQELFileName& out) const {
  if (m_kind != QxSpecialKind::kMemory) {
    out = CQELFileName(QelDescStr());
    return;
  }
  const QelDescStr pieces[2] = {QEL_STR(u"memory"), m_name};
  QelDescStr joined;
  QelDescStr(qel_lit(u"$0://$1")).parameterize(joined, pieces, 2);
  out = CQELFileName(joined);
}

void QxSpecialFsUrl::get_file_system(QelSmartPtr<IQxDCFileSystem>& out) const {
  out = static_cast<IQxDCFileSystem*>(plugin());
}

// Being read-only takes kWriteFiles away from the output streams and from the kinds of the default
// branch. Standard input never has it, and a memory file keeps it whatever is_read_only says.
uint32_t QxSpecialFsUrl::get_capabilities() const {
  const bool read_only = is_read_only();
  switch (m_kind) {
    case QxSpecialKind::kStdin:
      return QxCapability::kBinaryCopy;
    case QxSpecialKind::kStdout:
    case QxSpecialKind::kStderr:
      return read_only ? QxCapability::kBinaryCopy : QxCapability::kBinaryCopy | QxCapability::kWriteFiles;
    case QxSpecialKind::kMemory:
      return QxCapability::kBinaryCopy | QxCapability::kLocalKind | QxCapability::kWriteFiles;
    default:
      return read_only ? QxCapability::kGetPut : QxCapability::kGetPut | QxCapability::kWriteFiles;
  }
}

// A URL of another class, or null, fails the cast and is unequal. The file system pointer is not
// compared, so a URL with a null one can equal a URL that names the instance.
bool QxSpecialFsUrl::equals(const IQxDCVFSUrl* other) const {
  const auto* special = dynamic_cast<const QxSpecialFsUrl*>(other);
  return special && special->m_kind == m_kind && special->m_name == m_name;
}

// Memory names have no hierarchy: "a/b" is one name and does not lie inside "a".
bool QxSpecialFsUrl::contains(const IQxDCVFSUrl* other, bool or_equal) const { return or_equal && equals(other); }

// Built from exactly the two values equals compares, so equal URLs hash alike. A field added to
// one of the two methods must be considered in the other.
uint32_t QxSpecialFsUrl::hash() const { return QelDescStr::hash(m_name) ^ static_cast<uint32_t>(m_kind); }

// The default creation values drop kAutoDelete, so a copy of a temporary URL is not itself marked
// temporary. A null file system is copied as null and resolved later by plugin().
QxUrlPtr QxSpecialFsUrl::clone() const {
  return QxUrlPtr(new QxSpecialFsUrl(m_file_system, SQxUrlCreation(), m_kind, m_name));
}

// --- items --------------------------------------------------------------------------------------

QxSpecialFsFileSystemItem::QxSpecialFsFileSystemItem(QxSpecialFsUrl* url) : m_url(url) {}

QxSpecialFsFileSystemItem::~QxSpecialFsFileSystemItem() = default;

// The mask tells which fields of the result are filled. Folder and deleted are set for each kind,
// the path for memory files, and the size only when the file is in the table. For example, an
// existing file of 12 bytes gives deleted false and size 12, while a missing one has a path but no
// kSize bit.
const SQxFileMetaData& QxSpecialFsFileSystemItem::get_metadata(SFileMetaData& out, uint32_t, bool,
                                                               VqUserInterface*) {
  out = SFileMetaData();
  out.is_folder = false;
  out.mask = Meta::kIsFolder | Meta::kDeleted;
  // An item bound to a URL of another class has no m_url; it is treated as kNone and reported as
  // deleted.
  const int32_t kind = m_url ? m_url->kind() : QxSpecialKind::kNone;
  switch (kind) {
    case QxSpecialKind::kStdin:
      out.deleted = false;
      break;
    case QxSpecialKind::kStdout:
    case QxSpecialKind::kStderr:
      // Cannot be read.
      out.deleted = true;
      break;
    case QxSpecialKind::kMemory: {
      double length = 0;
      out.path = CQELFileName(m_url->name());
      out.mask |= Meta::kPath;
      if (m_url->plugin()->memory_file_length(m_url->name(), length)) {
        out.deleted = false;
        out.size = length;
        out.mask |= Meta::kSize;
      } else {
        out.deleted = true;
      }
      break;
    }
    default:
      // Nothing behind them: they are reported as not there.
      out.deleted = true;
      break;
  }
  return out;
}

void QxSpecialFsFileSystemItem::get_url(QxUrlPtr& out) { out = m_url.get(); }

QelError QxSpecialFsFileSystemItem::set_attributes(uint32_t, uint32_t, CQELIODesc::Breaker*) {
  return bare(QEL_ERR_NOT_SUPPORTED);
}

QelError QxSpecialFsFileSystemItem::set_dates(VqUserInterface*, const QelDateTime*, const QelDateTime*,
                                              const QelDateTime*) {
  return bare(QEL_ERR_NOT_SUPPORTED);
}

// The recursive flag, settings and user interface are ignored: a memory file has no children and
// nothing is asked.
QelError QxSpecialFsFileSystemItem::remove(bool, SVqUserSettings*, int32_t, VqUserInterface*) {
  if (!m_url || m_url->kind() != QxSpecialKind::kMemory) return bare(QEL_ERR_NOT_SUPPORTED);
  return m_url->plugin()->remove_memory_file(m_url->name());
}

// The item returned by create_file is dropped, as only the stream is wanted. Failures come as
// exceptions, and out is then left as it was. Without a URL the call still goes to the instance,
// which raises QEL_ERR_INCONSISTENT.
QelSmartPtr<IQxDCFileStream> QxSpecialFsFileSystemItem::open(QelSmartPtr<IQxDCFileStream>& out, uint32_t open_mode,
                                                             VqUserInterface* ui, IQxDCVFSUrl* attribute_template) {
  QxSpecialFsPlugin* plugin = m_url ? m_url->plugin() : QxSpecialFsPlugin::get_instance();
  static_cast<void>(plugin->create_file(false, m_url.get(), open_mode, 0, ui, &out, attribute_template));
  return out;
}

// --- memory streams -----------------------------------------------------------------------------

QxMemoryFileStream::QxMemoryFileStream(IQxDCFileSystemItem* item) : m_item(item) {}

QxMemoryFileStream::~QxMemoryFileStream() = default;

// The item of the opening that first made the stream. Later openings reuse the stream and do not
// replace it, so this is not the item they return.
void QxMemoryFileStream::get_item(QelSmartPtr<IQxDCFileSystemItem>& out) { out = m_item; }

// Both steps are needed: the reset drops the bytes, and the Seek puts the descriptor back at the
// start so that the next write begins at offset 0.
void QxMemoryFileStream::empty() {
  m_desc.stream().reset();
  static_cast<void>(m_desc.Seek(0, 0));
}

QelError QxMemoryFileStream::set_breaker(Breaker* breaker) { return m_desc.set_breaker(breaker); }

uint64_t QxMemoryFileStream::Length() const { return m_desc.Length(); }

QelError QxMemoryFileStream::Seek(int64_t offset, int origin, uint64_t* new_position) {
  return m_desc.Seek(offset, origin, new_position);
}

// The access flags are those of the latest opening. On refusal the count is set to zero as well,
// so a caller that looks only at the count does not take old buffer content for data.
QelError QxMemoryFileStream::Read(void* buffer, uint64_t count, uint64_t* read) {
  if (!(m_access & kAccessRead)) {
    if (read) *read = 0;
    return bare(QEL_ERR_ACCESS_DENIED);
  }
  return m_desc.Read(buffer, count, read);
}

QelError QxMemoryFileStream::Write(const void* buffer, uint64_t count, uint64_t* written) {
  if (!(m_access & kAccessWrite)) {
    if (written) *written = 0;
    return bare(QEL_ERR_ACCESS_DENIED);
  }
  return m_desc.Write(buffer, count, written);
}

// Closing does not give the file back. It stays in use until the caller releases its reference to
// the stream; until then another opening or a removal is refused.
QelError QxMemoryFileStream::Close() { return QelError(QEL_OK); }

QelError QxMemoryFileStream::Flush() { return m_desc.Flush(); }

QelError QxMemoryFileStream::SetBlockingMode(bool blocking) { return m_desc.SetBlockingMode(blocking); }

// Close runs even after a failed Abandon, and the first failure is the one reported. Commit
// follows the same pattern.
QelError QxMemoryFileStream::Abandon() {
  const QelError result = m_desc.Abandon();
  const QelError closed = Close();
  return qel_is_error(result.code()) ? result : closed;
}

QelError QxMemoryFileStream::Commit() {
  const QelError result = m_desc.Commit();
  const QelError closed = Close();
  return qel_is_error(result.code()) ? result : closed;
}

// --- standard streams ----------------------------------------------------------------------------

QxSpecialFsFileStream::QxSpecialFsFileStream(IQxDCFileSystemItem* item, int which) : m_item(item) {
  // A failed duplication leaves the file closed: its reads or writes say so.
  if (qel_is_error(m_file.open_standard(which).code())) QelError::clear_thread_description();
}

// Close can replace the thread's description, and a stream may be destroyed while its caller is
// still about to report an earlier error.
QxSpecialFsFileStream::~QxSpecialFsFileStream() {
  const QelError::Description kept = QelError::get_thread_description();
  static_cast<void>(m_file.Close());
  QelError::set_thread_description(kept);
}

// Cleared first, so a stream without an item yields a null URL and not the caller's old value.
void QxSpecialFsFileStream::get_url(QxUrlPtr& out) {
  out.reset();
  if (m_item) m_item->get_url(out);
}

void QxSpecialFsFileStream::get_item(QelSmartPtr<IQxDCFileSystemItem>& out) { out = m_item; }

QelError QxSpecialFsFileStream::set_breaker(Breaker* breaker) { return m_file.set_breaker(breaker); }

uint64_t QxSpecialFsFileStream::Length() const { return m_file.Length(); }

QelError QxSpecialFsFileStream::Seek(int64_t offset, int origin, uint64_t* new_position) {
  return m_file.Seek(offset, origin, new_position);
}

QelError QxSpecialFsFileStream::Read(void* buffer, uint64_t count, uint64_t* read) {
  return m_file.Read(buffer, count, read);
}

QelError QxSpecialFsFileStream::Write(const void* buffer, uint64_t count, uint64_t* written) {
  return m_file.Write(buffer, count, written);
}

QelError QxSpecialFsFileStream::Close() { return m_file.Close(); }

QelError QxSpecialFsFileStream::Flush() { return m_file.Flush(); }

QelError QxSpecialFsFileStream::SetBlockingMode(bool blocking) { return m_file.SetBlockingMode(blocking); }

// The file is closed whether or not abandoning worked, so the stream is finished after this call,
// as it is after Commit. An error of the first step takes precedence over one from closing.
QelError QxSpecialFsFileStream::Abandon() {
  const QelError result = m_file.Abandon();
  const QelError closed = Close();
  return qel_is_error(result.code()) ? result : closed;
}

QelError QxSpecialFsFileStream::Commit() {
  const QelError result = m_file.Commit();
  const QelError closed = Close();
  return qel_is_error(result.code()) ? result : closed;
}

// --- the single instance -------------------------------------------------------------------------

QxSpecialFsPlugin::QxSpecialFsPlugin(QxApp* app) : m_app(app) {
  // Each base is counted separately, so both need their own extra reference. With one missing, the
  // release of the last smart pointer to that part could destroy the instance while the other part
  // is still in use.
  IQxDCFileSystem::add_reference();
  IQxDCFileSystemPlugin::add_reference();
}

QxSpecialFsPlugin::~QxSpecialFsPlugin() { m_files.remove_all(); }

IQxDCFileSystemPlugin* QxSpecialFsPlugin::plugin_factory(QxApp* app) { return QxSinglePluginInstance<QxSpecialFsPlugin>::get(app); }

void QxSpecialFsPlugin::plugin_cleanup() { QxSinglePluginInstance<QxSpecialFsPlugin>::release(); }

QxSpecialFsPlugin* QxSpecialFsPlugin::get_instance() { return QxSinglePluginInstance<QxSpecialFsPlugin>::get(); }

void register_special_file_system_plugin() {
  register_file_system_plugin(&QxSpecialFsPlugin::plugin_factory, &QxSpecialFsPlugin::plugin_cleanup);
}

QxUrlPtr qx_make_standard_object_url(int32_t kind) {
  return QxUrlPtr(new QxSpecialFsUrl(QxSpecialFsPlugin::get_instance(), SQxUrlCreation(), kind, QelDescStr()));
}

// The kind is taken as given, not limited to memory files. Two calls with an empty name give two
// different names and so two unrelated files.
QxUrlPtr qx_make_memory_url(int32_t kind, const QelDescStr& name, bool temporary) {
  SQxUrlCreation creation;
  if (temporary) creation.flags = QxUrlFlag::kAutoDelete;
  const QelDescStr used = name.is_empty() ? QelGuid::create_new().to_string() : name;
  return QxUrlPtr(new QxSpecialFsUrl(QxSpecialFsPlugin::get_instance(), creation, kind, used));
}

// --- the plug-in -----------------------------------------------------------------------------------

bool QxSpecialFsPlugin::make_url(const QelDescStr& text, const SQxUrlCreation& creation, int32_t&, QxUrlPtr* out,
                                 QelScriptableObject*) {
  int64_t matched = 0;
  (void)text.compare(QelDescStr(kPrefix), 0, true, &matched);
  if (matched < kPrefixLength) return false;
  // A null out only asks whether the text would be claimed, and no URL or GUID is made.
  if (!out) return true;
  QelDescStr name;
  name.assign_mid(text, kPrefixLength, text.length() - kPrefixLength);
  *out = qx_make_memory_url(QxSpecialKind::kMemory, name, (creation.flags & QxUrlFlag::kAutoDelete) != 0);
  return true;
}

void QxSpecialFsPlugin::append_browse_menu_items(const std::pair<bool, bool>&, CQELList<SQxBrowseMenuEntry>&) {}

// There is nothing to choose from, so the null result stands for no selection and the filter index
// is left alone.
QxUrlPtr QxSpecialFsPlugin::browse(wxWindow*, IQxDCVFSUrl*, IQxDCVFSUrl*, bool, bool, const QelDescStr&,
                                   int32_t&) {
  return QxUrlPtr();
}

void QxSpecialFsPlugin::shutdown() {
  stop_worker();
  // No other user is left: each stream loses the table's reference.
  m_files.remove_all();
}

QelError QxSpecialFsPlugin::get_relative_url(IQxDCVFSUrl*, const QelDescStr&, QxUrlPtr& out) {
  out.reset();
  return not_supported();
}

// The cast gives null for a foreign or null URL, which the item accepts. Such an item can be
// queried, but opening it raises an error and removing it is not supported.
QelSmartPtr<IQxDCFileSystemItem> QxSpecialFsPlugin::bind_url(IQxDCVFSUrl* url) {
  return QelSmartPtr<IQxDCFileSystemItem>(new QxSpecialFsFileSystemItem(dynamic_cast<QxSpecialFsUrl*>(url)));
}

QelSmartPtr<IQxDCFileSystemItem> QxSpecialFsPlugin::create_file(IQxDCVFSUrl* url, uint32_t open_mode,
                                                                 uint32_t reserved, VqUserInterface* ui,
                                                                 QelSmartPtr<IQxDCFileStream>* stream,
                                                                 IQxDCVFSUrl* attribute_template) {
  return create_file(true, url, open_mode, reserved, ui, stream, attribute_template);
}

// Thrown and not returned, since the return type is an item and has no room for an error code.
QelSmartPtr<IQxDCFileSystemItem> QxSpecialFsPlugin::create_folder(IQxDCVFSUrl*, uint32_t, uint32_t,
                                                                   VqUserInterface*) {
  throw not_supported();
}

void QxSpecialFsPlugin::get_plugin(QelSmartPtr<IQxDCFileSystemPlugin>& out) {
  out = static_cast<IQxDCFileSystemPlugin*>(this);
}

QelError QxSpecialFsPlugin::get_settable_attributes(IQxDCVFSUrl*, uint32_t& out) {
  out = 0;
  return not_supported();
}

// The common path of creating and opening. The URL's class and the open mode are checked before
// the table is touched, so a call refused for either reason leaves no new entry behind. Failures
// are raised as exceptions, and *stream is assigned only once the stream is ready.
QelSmartPtr<IQxDCFileSystemItem> QxSpecialFsPlugin::create_file(bool create, IQxDCVFSUrl* url, uint32_t open_mode,
                                                                 uint32_t, VqUserInterface*,
                                                                 QelSmartPtr<IQxDCFileStream>* stream,
                                                                 IQxDCVFSUrl*) {
  auto* special = dynamic_cast<QxSpecialFsUrl*>(url);
  if (!special) throw QelError(QEL_ERR_INCONSISTENT, QelDescStr(kCreateMessage));
  // This item goes into a newly made stream. The caller gets a different one, bound at the end, so
  // the two do not share an object.
  QelSmartPtr<IQxDCFileSystemItem> bound;
  {
    QelSmartPtr<IQxDCFileSystem> owner;
    special->get_file_system(owner);
    bound = owner->bind_url(special);
  }
  if (create && !(open_mode & QxOpenMode::kCreationMask))
    throw QelError(QEL_ERR_INVALID_PARAMETER,
                   QEL_STR(u"in QxSpecialFsPlugin::create_file, trying to create with no creation mode"));
  if (!create && !(open_mode & QxOpenMode::kOpeningMask))
    throw QelError(QEL_ERR_INVALID_PARAMETER,
                   QEL_STR(u"in QxSpecialFsPlugin::open_file, trying to open with no opening mode"));

  switch (special->kind()) {
    case QxSpecialKind::kStdin:
    case QxSpecialKind::kStdout:
    case QxSpecialKind::kStderr: {
      const bool input = special->kind() == QxSpecialKind::kStdin;
      // Input can only be opened and the outputs can only be created. Standard input with create
      // set compares true with true and is refused; standard output with create set compares false
      // with true and passes.
      if (input == create)
        throw QelError(QEL_ERR_ACCESS_DENIED,
                       QEL_STR(u"in QxSpecialFsPlugin::create_file, cannot open this object in this way"));
      QelSmartPtr<IQxDCFileStream> made(new QxSpecialFsFileStream(bound.get(), special->kind()));
      if (stream) *stream = made;
      break;
    }
    case QxSpecialKind::kClipboard:
      throw bare(QEL_ERR_NOT_IMPLEMENTED);
    case QxSpecialKind::kMemory: {
      const QelDescStrE<QelEncoding::utf16> key(special->name());
      // Held to the end of this case, through exceptions too. The entry pointer refers into the
      // table, and the check for another user must not be separated from the hand-out, or two
      // callers could both see a count of 1.
      QelLocker locker(m_lock);
      locker.enter();
      QelSmartPtr<QxMemoryFileStream>* entry = nullptr;
      // Creating accepts a name that is already there and keeps its stream; only opening requires
      // the entry to exist.
      if (create) {
        entry = m_files.find_or_insert(key);
      } else {
        entry = m_files.find_value(key);
        if (!entry) throw bare(QEL_ERR_NOT_FOUND);
      }
      // A freshly inserted entry is a null pointer, so the stream is made here on first use.
      if (!*entry) *entry = QelSmartPtr<QxMemoryFileStream>(new QxMemoryFileStream(bound.get()));
      // 1 is the table's own reference; a stream in a caller's hands makes it 2. The test comes
      // before the access flags and the content are changed, so a refused opening does not disturb
      // the current user.
      if ((*entry)->ref_count() != 1) throw QelError(QEL_ERR_ACCESS_DENIED, QelDescStr(kInUse), special->name());
      // Always readable: a stream written, rewound and handed on is read
      // next. Writable when the opening asks for it.
      uint32_t access = QxMemoryFileStream::kAccessRead;
      if (open_mode & (QxOpenMode::kWrite | QxOpenMode::kAppend)) access |= QxMemoryFileStream::kAccessWrite;
      (*entry)->set_access(access);
      // Creating always or truncating starts from empty content: an old
      // tail left behind a shorter new content would corrupt it.
      if (open_mode & (QxOpenMode::kCreateAlways | QxOpenMode::kTruncateExisting)) (*entry)->empty();
      // The copy raises the count, which marks the file as in use until the caller lets go. When
      // no stream is asked for, the count stays at 1 and the file is free again at once.
      if (stream) *stream = QelSmartPtr<IQxDCFileStream>(entry->get());
      break;
    }
    default:
      throw QelError(QEL_ERR_INCONSISTENT, QelDescStr(kCreateMessage));
  }
  QelSmartPtr<IQxDCFileSystem> owner;
  special->get_file_system(owner);
  return owner->bind_url(special);
}

// Needs no exclusive use, so the length can be asked while somebody holds the stream. An entry
// without a stream counts as an existing file of length 0; when the result is false, length is not
// touched.
bool QxSpecialFsPlugin::memory_file_length(const QelDescStr& name, double& length) {
  const QelDescStrE<QelEncoding::utf16> key(name);
  QelLocker locker(m_lock);
  locker.enter();
  QelSmartPtr<QxMemoryFileStream>* entry = m_files.find_value(key);
  if (!entry) return false;
  length = *entry ? static_cast<double>((*entry)->Length()) : 0.0;
  return true;
}

QelError QxSpecialFsPlugin::remove_memory_file(const QelDescStr& name) {
  const QelDescStrE<QelEncoding::utf16> key(name);
  // Takes over a reference before the entry is removed, so removing it from the table does not
  // destroy the stream while the lock is held.
  QelSmartPtr<QxMemoryFileStream> dropped;  // destroyed after the lock
  {
    QelLocker locker(m_lock);
    locker.enter();
    QelSmartPtr<QxMemoryFileStream>* entry = m_files.find_value(key);
    if (!entry) return QelError(QEL_ERR_ACCESS_DENIED, QelDescStr(kNotFound), name);
    // Checked under the lock that create_file also takes, so nobody can be handed the stream
    // between this test and the removal. An entry without a stream has no user and may go.
    if (*entry && (*entry)->ref_count() != 1)
      return QelError(QEL_ERR_ACCESS_DENIED, QelDescStr(kInUse), name);
    dropped = *entry;
    m_files.remove(key);
  }
  return QelError(QEL_OK);
}

// Counts the names in the table, whether or not their streams are in use.
uint32_t QxSpecialFsPlugin::memory_file_count() {
  QelLocker locker(m_lock);
  locker.enter();
  return m_files.count();
}
