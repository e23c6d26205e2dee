#pragma once
// The memory file system: the URLs of objects that are no file on a disk.
// The process's standard input, output and error, and named in-memory files
// written and read back within one run ("memory://" followed by the name,
// taken as it is). QxSpecialFsPlugin is at once the plug-in and its file
// system; it is registered last and claims only texts that begin with
// "memory://" exactly (case-sensitive: "MEMORY://x" is a local path).
//
// A memory file lives in the plug-in's table from its first creation to
// its removal (or the plug-in's shutdown); its stream object is the same at
// every opening, keeping its content and its position (callers rewind with
// Seek), except that an opening with kCreateAlways or kTruncateExisting
// empties it first, as it would a file on a disk. A stream is handed out only while the table holds its only
// reference, so a memory file has one user at a time. Streams of standard
// objects are files on a duplicate of the standard handle.
#include <cstdint>

#include "foundation/core/qel_desc_str.h"
#include "foundation/core/qel_dictionary.h"
#include "foundation/core/qel_encoding.h"
#include "foundation/core/qel_locks.h"
#include "foundation/io/qel_byte_stream.h"
#include "foundation/io/qel_file.h"
#include "vfs/vfs_object_model.h"

class QxApp;
class QxSpecialFsPlugin;
class QxMemoryFileStream;

// The kinds of special objects (the name written in XML, the label shown).
namespace QxSpecialKind {
inline constexpr int32_t kStdin = 0;      // "stdin", "Standard Input"
inline constexpr int32_t kStdout = 1;     // "stdout", "Standard Output"
inline constexpr int32_t kStderr = 2;     // "stderr", "Standard Error"
inline constexpr int32_t kClipboard = 3;  // "clipboard", "Clipboard" (not implemented)
inline constexpr int32_t kVariant = 4;    // "variant", "Variant" (not implemented)
inline constexpr int32_t kMemory = 5;     // "memory", "Memory": a named memory file
inline constexpr int32_t kNone = 7;       // a URL made by the default constructor: no object
}  // namespace QxSpecialKind

// --- URLs ---------------------------------------------------------------------------------------

class QxSpecialFsUrl : public IQxDCVFSUrl {
 public:
  // Kind 7, no name, no flags (the class registry's dynamic creation).
  QxSpecialFsUrl();
  // The name is kept as UTF-16 (its exact form).
  QxSpecialFsUrl(QxSpecialFsPlugin* file_system, const SQxUrlCreation& creation, int32_t kind,
                 const QelDescStr& name);

  // "flags", then "object" (the kind's name) and, when forced, "label" (the
  // translated label); the name of a memory file is not written.
  int32_t save(XmlSerializer& serializer, const QelDescStr& element_name, XmlSerializer::Node* parent,
               bool force) override;
  // QEL_ERR_NOT_SUPPORTED: a memory URL is not read back.
  int32_t load(XmlSerializer& serializer, const QelDescStr& element_name, XmlSerializer::Node* parent) override;

  // Only a memory file.
  bool is_regular_object() const override;
  // Standard objects (and the unimplemented kinds) are streams.
  bool get_stream_kind(bool& is_input, bool& is_output) const override;
  bool is_mru_eligible() const override { return false; }
  // Every special object: memory files and standard streams have no
  // folder to keep a backup in.
  bool is_memory_file() const override { return true; }
  void get_url_text(CQELFileName& out) const override;
  // The name.
  void get_path(CQELFileName& out) const override;
  // "memory://" and the name for a memory file; empty for every other kind.
  void get_browser_path(CQELFileName& out) const override;
  void get_file_system(QelSmartPtr<IQxDCFileSystem>& out) const override;
  // By kind; see the plug-in's capabilities.
  uint32_t get_capabilities() const override;
  bool equals(const IQxDCVFSUrl* other) const override;
  // Only itself, when or_equal.
  bool contains(const IQxDCVFSUrl* other, bool or_equal) const override;
  uint32_t hash() const override;
  // Same file system, kind and name; no flags.
  QxUrlPtr clone() const override;

  int32_t kind() const noexcept { return m_kind; }
  const QelDescStr& name() const noexcept { return m_name; }
  // The plug-in (the single instance when none was given).
  QxSpecialFsPlugin* plugin() const;

 private:
  QxSpecialFsPlugin* m_file_system = nullptr;  // not counted
  int32_t m_kind = QxSpecialKind::kNone;
  QelDescStr m_name;

  wxDECLARE_DYNAMIC_CLASS_NO_COPY(QxSpecialFsUrl);
};

// The name ("stdin", ...) and the untranslated label of a kind; empty for
// a kind without one.
QelDescStr qx_special_kind_name(int32_t kind);
QelDescStr qx_special_kind_label(int32_t kind);

// --- Items ----------------------------------------------------------------------------------------

class QxSpecialFsFileSystemItem : public IQxDCFileSystemItem, public IQxDCFile {
 public:
  // url may be null (a URL of another class).
  explicit QxSpecialFsFileSystemItem(QxSpecialFsUrl* url);
  ~QxSpecialFsFileSystemItem() override;

  // Built afresh from the kind; mask and refresh are not looked at.
  const SFileMetaData& get_metadata(SFileMetaData& out, uint32_t mask, bool refresh, VqUserInterface* ui) override;
  void get_url(QxUrlPtr& out) override;
  // The item is a file: its open is reached through here.
  IQxDCFile* get_file() override { return this; }
  [[nodiscard]] QelError set_attributes(uint32_t mask, uint32_t value, CQELIODesc::Breaker* breaker) override;
  [[nodiscard]] QelError set_dates(VqUserInterface* ui, const QelDateTime* access, const QelDateTime* modification,
                                   const QelDateTime* creation) override;
  // A memory file leaves the table (1025 when missing or in use); 1091 for
  // other kinds.
  [[nodiscard]] QelError remove(bool recursive, SVqUserSettings* remembered, int32_t question_id,
                                VqUserInterface* ui) override;

  // -1: not known.
  double get_size() override { return -1.0; }
  // The plug-in's opening (create flag clear) of the item's URL.
  QelSmartPtr<IQxDCFileStream> open(QelSmartPtr<IQxDCFileStream>& out, uint32_t open_mode, VqUserInterface* ui,
                                    IQxDCVFSUrl* attribute_template) override;

  QxSpecialFsUrl* special_url() const noexcept { return m_url.get(); }

 private:
  QelSerializableSmartPtr<QxSpecialFsUrl> m_url;

  wxDECLARE_ABSTRACT_CLASS(QxSpecialFsFileSystemItem);
};

// --- Streams --------------------------------------------------------------------------------------

// The content of a memory file: a growable memory byte stream. Reading is
// allowed while bit 0x1 of the access flags is set, writing while bit 0x2
// is; each hand-out sets them from its open mode.
class QxMemoryFileStream : public IQxDCFileStream {
 public:
  static constexpr uint32_t kAccessRead = 0x1;
  static constexpr uint32_t kAccessWrite = 0x2;

  // Empty, no access, for the item (held).
  explicit QxMemoryFileStream(IQxDCFileSystemItem* item);
  ~QxMemoryFileStream() override;

  uint32_t access() const noexcept { return m_access; }
  void set_access(uint32_t access) noexcept { m_access = access; }
  // No content, at position 0.
  void empty();

  void get_item(QelSmartPtr<IQxDCFileSystemItem>& out) override;

  [[nodiscard]] QelError set_breaker(Breaker* breaker) override;
  Breaker* get_breaker() const override { return m_desc.get_breaker(); }
  // Always: the content is in memory.
  bool IsOpen() const { return true; }
  bool IsSeekable() const override { return m_desc.IsSeekable(); }
  uint64_t Length() const override;
  [[nodiscard]] QelError Seek(int64_t offset, int origin, uint64_t* new_position = nullptr) override;
  // QEL_ERR_ACCESS_DENIED (no description) when the flags forbid it.
  [[nodiscard]] QelError Read(void* buffer, uint64_t count, uint64_t* read = nullptr) override;
  [[nodiscard]] QelError Write(const void* buffer, uint64_t count, uint64_t* written = nullptr) override;
  // Nothing: the content stays for the next opening.
  [[nodiscard]] QelError Close() override;
  [[nodiscard]] QelError Flush() override;
  [[nodiscard]] QelError SetBlockingMode(bool blocking) override;
  // The inner descriptor's, then Close.
  [[nodiscard]] QelError Abandon() override;
  [[nodiscard]] QelError Commit() override;

 private:
  CQELIODescOverByteStream m_desc;
  uint32_t m_access = 0;
  QelSmartPtr<IQxDCFileSystemItem> m_item;

  wxDECLARE_ABSTRACT_CLASS(QxMemoryFileStream);
};

// A standard input, output or error: a file on a duplicate of the handle.
class QxSpecialFsFileStream : public IQxDCFileStream {
 public:
  // Duplicates the standard handle (0, 1, 2); a failed duplication leaves
  // the file closed, so its reads or writes fail.
  QxSpecialFsFileStream(IQxDCFileSystemItem* item, int which);
  // Closes the file, keeping the thread's last-error description.
  ~QxSpecialFsFileStream() override;

  void get_url(QxUrlPtr& out) override;
  void get_item(QelSmartPtr<IQxDCFileSystemItem>& out) override;

  [[nodiscard]] QelError set_breaker(Breaker* breaker) override;
  Breaker* get_breaker() const override { return m_file.get_breaker(); }
  bool IsOpen() const { return false; }
  bool IsSeekable() const override { return m_file.IsSeekable(); }
  uint64_t Length() const override;
  [[nodiscard]] QelError Seek(int64_t offset, int origin, uint64_t* new_position = nullptr) override;
  [[nodiscard]] QelError Read(void* buffer, uint64_t count, uint64_t* read = nullptr) override;
  [[nodiscard]] QelError Write(const void* buffer, uint64_t count, uint64_t* written = nullptr) override;
  [[nodiscard]] QelError Close() override;
  [[nodiscard]] QelError Flush() override;
  [[nodiscard]] QelError SetBlockingMode(bool blocking) override;
  // The file's, then Close.
  [[nodiscard]] QelError Abandon() override;
  [[nodiscard]] QelError Commit() override;

  const CQELFile& file() const noexcept { return m_file; }

 private:
  CQELFile m_file;
  QelSmartPtr<IQxDCFileSystemItem> m_item;

  wxDECLARE_ABSTRACT_CLASS(QxSpecialFsFileStream);
};

// --- The plug-in and file system ------------------------------------------------------------

class QxSpecialFsPlugin : public IQxDCFileSystem, public IQxDCFileSystemPlugin {
 public:
  // Holds one reference on each of its parts: only the plug-in clean-up
  // deletes it.
  explicit QxSpecialFsPlugin(QxApp* app);
  ~QxSpecialFsPlugin() override;

  // The plug-in part of the single instance, made on the first call.
  static IQxDCFileSystemPlugin* plugin_factory(QxApp* app);
  // Deletes the instance and clears the pointer.
  static void plugin_cleanup();
  // The instance, made with the file systems' application object when
  // missing.
  static QxSpecialFsPlugin* get_instance();

  // --- IQxDCFileSystemPlugin ---
  // "memory://" exactly; the rest is the name (empty: a fresh GUID).
  bool make_url(const QelDescStr& text, const SQxUrlCreation& creation, int32_t& reserved, QxUrlPtr* out,
                QelScriptableObject* fields) override;
  void append_browse_menu_items(const std::pair<bool, bool>& kinds, CQELList<SQxBrowseMenuEntry>& entries) override;
  QxUrlPtr browse(wxWindow* parent, IQxDCVFSUrl* current, IQxDCVFSUrl* default_folder, bool choose_folder,
                  bool for_saving, const QelDescStr& wildcard, int32_t& filter_index) override;
  // stop_worker, then every memory file dropped.
  void shutdown() override;

  // --- IQxDCFileSystem ---
  [[nodiscard]] QelError get_relative_url(IQxDCVFSUrl* base, const QelDescStr& relative, QxUrlPtr& out) override;
  // Always a new item, of the URL when it is a special one.
  QelSmartPtr<IQxDCFileSystemItem> bind_url(IQxDCVFSUrl* url) override;
  // The opening below with the create flag set.
  QelSmartPtr<IQxDCFileSystemItem> create_file(IQxDCVFSUrl* url, uint32_t open_mode, uint32_t reserved,
                                                VqUserInterface* ui, QelSmartPtr<IQxDCFileStream>* stream,
                                                IQxDCVFSUrl* attribute_template) override;
  using IQxDCFileSystem::create_folder;
  // Throws QEL_ERR_NOT_SUPPORTED.
  QelSmartPtr<IQxDCFileSystemItem> create_folder(IQxDCVFSUrl* url, uint32_t open_mode, uint32_t create_parents,
                                                  VqUserInterface* ui) override;
  void get_plugin(QelSmartPtr<IQxDCFileSystemPlugin>& out) override;
  uint32_t get_capabilities() override { return QxCapability::kMemoryFileSystem; }
  [[nodiscard]] QelError get_settable_attributes(IQxDCVFSUrl* url, uint32_t& out) override;

  // --- the plug-in's own ---
  // Creates (create set) or opens the special object of the URL; the
  // stream goes to *stream (when given), the item bound from the URL is
  // returned. Raises the failures of the opening rules.
  virtual QelSmartPtr<IQxDCFileSystemItem> create_file(bool create, IQxDCVFSUrl* url, uint32_t open_mode,
                                                        uint32_t reserved, VqUserInterface* ui,
                                                        QelSmartPtr<IQxDCFileStream>* stream,
                                                        IQxDCVFSUrl* attribute_template);
  // The length of the memory file's content; false when there is no such
  // file.
  bool memory_file_length(const QelDescStr& name, double& length);
  // Drops the memory file: 0, or 1025 when it is missing or in use.
  [[nodiscard]] QelError remove_memory_file(const QelDescStr& name);
  uint32_t memory_file_count();

  QxApp* application() const noexcept { return m_app; }

 private:
  using FileTable = CQELDictionary<QelDescStrE<QelEncoding::utf16>, QelSmartPtr<QxMemoryFileStream>>;

  QxApp* m_app;
  QelCriticalSection m_lock;
  FileTable m_files{11};

  wxDECLARE_ABSTRACT_CLASS(QxSpecialFsPlugin);
};

// Registers the memory plug-in's factory and clean-up with the plug-in
// registry (the application does it last).
void register_special_file_system_plugin();

// A URL of a standard object (kinds 0 to 4): empty name, no flags.
QxUrlPtr qx_make_standard_object_url(int32_t kind);
// A URL of the kind and name whose only flag is auto_delete when temporary;
// an empty name becomes a fresh GUID (32 upper-case hexadecimal digits).
QxUrlPtr qx_make_memory_url(int32_t kind, const QelDescStr& name, bool temporary);
