#pragma once
// The URL of a local file or folder: its native path ("/" the only
// separator, "\" an ordinary name character), made by the local plug-in
// from any text no other plug-in claimed, as a plain path or "file://"
// followed by the path (the text is taken literally: no percent-decoding).
//
// Two local URLs are equal when their paths are equal code unit by code
// unit; one contains another when its path is the other's leading part on
// a component boundary (both case-sensitively, as the file system names
// files). A URL composed inside a URL that deletes its object (auto_delete,
// a temporary file or folder) keeps that URL alive as its keeper, so a
// temporary folder outlives every URL that points into it.
#include <atomic>
#include <cstdint>

#include "foundation/core/qel_desc_str.h"
#include "foundation/io/qel_file_name.h"
#include "vfs/vfs_object_model.h"

class FileSystemDataCollector;

class IQxFileSystemDCUrl : public IQxDCVFSUrl {
 public:
  // A URL of the path (kept as given) on the single local file system.
  IQxFileSystemDCUrl(const SQxUrlCreation& creation, const CQELFileName& path);
  // An empty path without flags (a URL about to be loaded from XML).
  IQxFileSystemDCUrl();
  // With auto_delete, deletes the file or the folder with its content
  // (errors swallowed, the thread's last-error description kept); then the
  // keeper goes.
  ~IQxFileSystemDCUrl() override;

  // The element holds "flags", then the path as "url".
  int32_t save(XmlSerializer& serializer, const QelDescStr& element_name, XmlSerializer::Node* parent,
               bool force) override;
  // Reads "flags" (never auto_delete) and "url"; the path becomes native.
  int32_t load(XmlSerializer& serializer, const QelDescStr& element_name, XmlSerializer::Node* parent) override;

  // While it has a keeper.
  bool is_transient() const override;
  // "file://" and the path as stored, without escaping.
  void get_url_text(CQELFileName& out) const override;
  void get_path(CQELFileName& out) const override;
  void get_browser_path(CQELFileName& out) const override;
  void get_display_string(QelDescStr& out) const override;
  // The URL given, unchanged.
  [[nodiscard]] QelError derive_url(IQxDCVFSUrl* made, QxUrlPtr& out) override;
  void get_file_system(QelSmartPtr<IQxDCFileSystem>& out) const override;
  // "path" (the path text) and "scheme" ("file").
  void fill_script_object(QelInterpreterInstance& interpreter, QelScriptableObject* object) override;
  bool equals(const IQxDCVFSUrl* other) const override;
  bool contains(const IQxDCVFSUrl* other, bool or_equal) const override;
  uint32_t hash() const override;
  // Same flags, attached URLs and path; no keeper.
  QxUrlPtr clone() const override;

  const CQELFileName& path() const noexcept { return m_path; }
  IQxFileSystemDCUrl* keeper() const noexcept { return m_keeper.get(); }
  void set_keeper(IQxFileSystemDCUrl* keeper) { m_keeper = keeper; }

 private:
  void delete_object() noexcept;

  CQELFileName m_path;
  QelSerializableSmartPtr<IQxFileSystemDCUrl> m_keeper;
  // The hash once computed, with bit 32 set (0: not yet); the path changes
  // only when loaded, which clears it. Listing caches ask for it on every
  // lookup.
  mutable std::atomic<uint64_t> m_hash{0};

  wxDECLARE_DYNAMIC_CLASS_NO_COPY(IQxFileSystemDCUrl);
};

// The local URL of a path text through the local plug-in's make_url, with
// auto_delete and no_mru when temporary; raises the plug-in's error.
QxUrlPtr make_local_url(const QelDescStr& path, bool temporary);

// The local URL of the text as the plug-in makes it (a "file://" prefix
// dropped, made absolute, one trailing separator dropped); false for the
// empty text. fields (may be null) is a script object of URL fields whose
// non-empty path, percent-decoded, replaces the text.
bool qx_make_local_url(const QelDescStr& text, const SQxUrlCreation& creation, QxUrlPtr* out,
                       QelScriptableObject* fields);
