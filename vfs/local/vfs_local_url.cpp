/*
 * Represents a local file or folder by its path and makes such URLs from text. qx_make_local_url
 * drops a file scheme, makes the path absolute and converts it to the native encoding;
 * make_local_url asks the plug-in instance for a URL and throws when none comes back. Comparison,
 * containment and hashing all work on m_path, and the hash stays cached in m_hash until load
 * replaces the path. A URL flagged for auto-deletion removes its file or folder when it is
 * destroyed.
 */
#include "vfs/local/vfs_local_url.h"

#include "foundation/core/qel_error_codes.h"
#include "foundation/io/qel_os.h"
#include "script/qel_gc.h"
#include "script/qel_interpreter_instance.h"
#include "vfs/local/vfs_local_fs.h"
#include "vfs/vfs_registry.h"
#include "vfs/vfs_url_fields.h"
#include "vfs/vfs_user_settings.h"

wxIMPLEMENT_DYNAMIC_CLASS(IQxFileSystemDCUrl, IQxDCVFSUrl);

namespace {

constexpr int32_t kExact = 0;

// Converts a copy, so the URL's own path keeps its encoding. A failed conversion is not reported;
// the caller gets whatever path the copy then holds.
QelDescStr native_path(const CQELFileName& path) {
  CQELFileName copy(path.get_path());
  (void)copy.to_native_encoding();
  return copy.get_path();
}

}  // namespace

IQxFileSystemDCUrl::IQxFileSystemDCUrl(const SQxUrlCreation& creation, const CQELFileName& path)
    : IQxDCVFSUrl(creation), m_path(path) {}

IQxFileSystemDCUrl::IQxFileSystemDCUrl() : IQxDCVFSUrl(SQxUrlCreation()) {}

IQxFileSystemDCUrl::~IQxFileSystemDCUrl() {
  if (is_auto_delete()) delete_object();
}

// Runs from the destructor, possibly while a caller is reporting an error: no exception may leave
// it, and the thread's error description is put back at the end.
void IQxFileSystemDCUrl::delete_object() noexcept {
  const QelError::Description saved = QelError::get_thread_description();
  try {
    bool is_dir = false;
    if (!qel_is_error(QelFileSystem::is_directory(m_path.get_path(), is_dir).code())) {
      if (is_dir) {
        // A second URL is needed because this one is being destroyed and an item keeps a counted
        // reference to its URL. It is made as not temporary; otherwise its own destructor would
        // start the deletion again.
        const QxUrlPtr fresh = make_local_url(m_path.get_path(), false);
        QelSmartPtr<IQxDCFileSystemItem> item = fresh->bind();
        if (item) (void)item->remove(true, nullptr, VQ_QUESTION_NONE, &vq_no_user_interface());
      } else {
        (void)QelFileSystem::remove(m_path.get_path(), false, false);
      }
    }
  } catch (...) {
    // A temporary object that cannot be deleted stays: nothing to tell.
  }
  QelError::set_thread_description(saved);
}

// With an empty element_name the flags and the path are written straight into parent; otherwise
// they go into a new child element.
int32_t IQxFileSystemDCUrl::save(XmlSerializer& serializer, const QelDescStr& element_name,
                                 XmlSerializer::Node* parent, bool force) {
  XmlSerializer::Node* element = parent;
  int32_t result = QEL_OK;
  if (!element_name.is_empty()) {
    result = serializer.begin_element(parent, element_name, &element);
    if (qel_is_error(result)) return result;
  }
  result = write_flags(serializer, element, force);
  if (!qel_is_error(result)) result = serializer.write_string(element, QEL_STR(u"url"), m_path.get_path(), force);
  // Ends the element even when a write above failed, so that each successful begin_element has its
  // end. The first error is still what the caller gets.
  if (!element_name.is_empty()) serializer.end_element(element);
  return qel_is_error(result) ? result : QEL_OK;
}

int32_t IQxFileSystemDCUrl::load(XmlSerializer& serializer, const QelDescStr& element_name,
                                 XmlSerializer::Node* parent) {
  XmlSerializer::Node* element = parent;
  int32_t result = QEL_OK;
  if (!element_name.is_empty()) {
    result = serializer.open_element(parent, element_name, &element);
    if (qel_is_error(result)) return result;
  }
  result = read_flags(serializer, element);
  if (qel_is_error(result)) return result;
  QelDescStr path;
  result = serializer.read_string(element, QEL_STR(u"url"), path);
  if (qel_is_error(result)) return result;
  m_path = path;
  // The cached hash belongs to the old path; 0 marks it as not computed, so the next hash() call
  // works it out again.
  m_hash.store(0, std::memory_order_relaxed);
  const int32_t converted = m_path.to_native_encoding();
  if (qel_is_error(converted)) return converted;
  return QEL_OK;
}

bool IQxFileSystemDCUrl::is_transient() const { return m_keeper.get() != nullptr; }

void IQxFileSystemDCUrl::get_url_text(CQELFileName& out) const { get_browser_path(out); }

void IQxFileSystemDCUrl::get_path(CQELFileName& out) const { out = m_path; }

void IQxFileSystemDCUrl::get_browser_path(CQELFileName& out) const {
  QelDescStr text = QEL_STR(u"file://");
  const QelDescStr pieces[2] = {text, m_path.get_path()};
  QelDescStr joined;
  QelDescStr(qel_lit(u"$0$1")).parameterize(joined, pieces, 2);
  out = joined;
}

void IQxFileSystemDCUrl::get_display_string(QelDescStr& out) const { out = m_path.get_path(); }

QelError IQxFileSystemDCUrl::derive_url(IQxDCVFSUrl* made, QxUrlPtr& out) {
  out = made;
  return QelError(QEL_OK);
}

void IQxFileSystemDCUrl::get_file_system(QelSmartPtr<IQxDCFileSystem>& out) const {
  out = FileSystemDataCollector::get_instance();
}

void IQxFileSystemDCUrl::fill_script_object(QelInterpreterInstance& interpreter, QelScriptableObject* object) {
  IQxDCVFSUrl::fill_script_object(interpreter, object);
  if (!object) return;
  QelInterpretStack& stack = interpreter.stack();
  const struct {
    const char16_t* name;
    QelDescStr text;
  } members[] = {{u"path", m_path.get_path()}, {u"scheme", QEL_STR(u"file")}};
  for (const auto& member : members) {
    QelIGCVariant value(stack);
    value.assign_string(member.text);
    // The code is not looked at, so a member that cannot be put does not keep the next one from
    // being tried.
    int32_t code = 0;
    object->put_member(code, SQelMemberName::from_text(QelDescStr(member.name)), stack, value);
  }
}

bool IQxFileSystemDCUrl::equals(const IQxDCVFSUrl* other) const {
  const auto* local = dynamic_cast<const IQxFileSystemDCUrl*>(other);
  if (!local) return false;
  // Paths in one encoding are equal exactly when their bytes are.
  const QelDescStr& mine = m_path.get_path();
  const QelDescStr& theirs = local->m_path.get_path();
  if (mine.get_encoding() == theirs.get_encoding()) return mine == theirs;
  return mine.compare(theirs, kExact) == 0;
}

bool IQxFileSystemDCUrl::contains(const IQxDCVFSUrl* other, bool or_equal) const {
  const auto* local = dynamic_cast<const IQxFileSystemDCUrl*>(other);
  if (!local) return false;
  if (m_path.get_path().compare(QEL_STR(u"/")) == 0) {
    // The root holds every absolute path.
    const QelDescStr& inner = local->m_path.get_path();
    // For "/tmp" the comparison differs but one character matches, and its length of 4 makes it
    // contained. For "tmp" nothing matches, so it is refused. "/" itself counts only with
    // or_equal.
    int64_t matched = 0;
    if (inner.compare(QEL_STR(u"/"), kExact, true, &matched) != 0 && matched < 1) return false;
    return or_equal || inner.length() > 1;
  }
  int64_t other_length = 0;
  // This path must be wholly covered by the common part. For "/a" and "/a/b" that is 2 characters,
  // and the other path's 4 exceed its matched 2, so it lies inside; for "/a" twice, 2 is not more
  // than 2 and or_equal decides.
  const int64_t common = m_path.CommonPart(local->m_path, kExact, &other_length);
  if (common != m_path.length()) return false;
  return or_equal || local->m_path.length() > other_length;
}

// FNV-1a over the native path's bytes: the string class's word-wise hash
// maps sibling paths that differ in a few digits onto few buckets, and a
// tree of many folders then walks long chains in the listing cache.
uint32_t IQxFileSystemDCUrl::hash() const {
  // Bit 32 is set in every stored value, so a computed hash of 0 is kept as 0x100000000 and is not
  // taken for a missing one. Relaxed order is enough: threads racing here compute the same value
  // from the same path.
  if (const uint64_t known = m_hash.load(std::memory_order_relaxed)) return static_cast<uint32_t>(known);
  // Equal paths must hash alike even when they are held in different encodings, since equals
  // accepts such pairs; hence the conversion before the bytes are read.
  const QelDescStr path = native_path(m_path);
  const uint8_t* bytes = path.get_data();
  uint32_t h = 2166136261u ^ path.get_encoding();
  for (uint32_t i = 0; i < path.byte_length(); ++i) h = (h ^ bytes[i]) * 16777619u;
  m_hash.store((uint64_t{1} << 32) | h, std::memory_order_relaxed);
  return h;
}

QxUrlPtr IQxFileSystemDCUrl::clone() const { return QxUrlPtr(new IQxFileSystemDCUrl(creation_record(), m_path)); }

// --- making local URLs --------------------------------------------------------------------------

bool qx_make_local_url(const QelDescStr& text, const SQxUrlCreation& creation, QxUrlPtr* out,
                       QelScriptableObject* fields) {
  if (text.is_empty()) return false;
  // The scheme: the whole "file://" is dropped, "file:" and something else
  // loses its first five characters.
  int64_t matched = 0;
  (void)text.compare(QEL_STR(u"file://"), 1, true, &matched);
  int64_t drop = 0;
  if (matched >= 7)
    drop = 7;
  else if (matched >= 5)
    drop = 5;
  // Without out the caller only asks whether the text would be accepted, and no URL is made.
  if (!out) return true;
  QelDescStr rest;
  rest.assign_mid(text, drop, text.length() - drop);
  QelDescStr path = rest.to_wide();
  if (fields) {
    QelInterpreterInstance* interpreter = get_application_interpreter();
    if (interpreter) {
      VqUri value;
      url_fields_from_script_object(interpreter->stack(), *fields, value);
      const QelDescStr from_fields(value.GetPath());
      // A URL path, so percent-decoded. The registry never hands fields to
      // this plug-in (it is the fallback): a script rebuilds a local URL
      // from the text of its path, which is taken literally.
      if (!from_fields.is_empty()) path = VqUri::unescape(from_fields).to_wide();
    }
  }
  CQELFileName file_name(path);
  // "/tmp/a/" and "/tmp/a" have to give the same URL, because equals and hash see the separator as
  // a difference.
  file_name = file_name.without_trailing_separator();
  QelDescStr full = file_name.get_path();
  // Absolute, "." and ".." resolved (there are no short names to expand
  // here); a failure keeps the path as it is.
  if (!qel_is_error(QelFileSystem::get_full_path(full).code())) {
    file_name = full;
  } else {
    // The failure is not passed on, so its description must not remain as the thread's last error.
    QelError::clear_thread_description();
  }
  (void)file_name.to_native_encoding();
  *out = new IQxFileSystemDCUrl(creation, file_name);
  return true;
}

QxUrlPtr make_local_url(const QelDescStr& path, bool temporary) {
  SQxUrlCreation creation;
  if (temporary) creation.flags = QxUrlFlag::kAutoDelete | QxUrlFlag::kNoMru;
  QxUrlPtr url;
  int32_t reserved = 0;
  if (!FileSystemDataCollector::get_instance()->make_url(path, creation, reserved, &url, nullptr) || !url)
    throw QelError(QEL_ERR_INVALID_PARAMETER, QEL_STR(u"no local URL for an empty path"));
  return url;
}
