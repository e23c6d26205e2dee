#pragma once
// The data object a source is received into, from the clipboard (the
// document pages' paste) or from a drop on a comparison view: either a
// reference to a file, in the URL formats of the file systems' data object
// (FSDCUrlDataObject), or the content itself in any format a document type
// takes, through the content data object each registered type offers
// (QxBivaneDocumentType::create_data_object, the text type's plain text).
// It only receives: it offers no data of its own.
//
// After a transfer its users take the URLs when the URL data object holds
// exactly one; otherwise the entry that received the data turns its
// content into a source through its document type.
#include <wx/dataobj.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "foundation/core/qel_error.h"
#include "vfs/gui/vfs_url_data_object.h"

class QxApp;
class QxBivaneDocumentType;
class SSourceDescription;

class QxBvSourceFileOrContentDataObject : public wxDataObject {
 public:
  // One content data object of a document type.
  struct Entry {
    QxBivaneDocumentType* type = nullptr;
    std::unique_ptr<wxDataObject> data;
  };

  // The URL data object, then every registered document type's content
  // data object in registry order (types without one left out); the entry
  // of `preferred_type` (null: none) is the preferred entry.
  explicit QxBvSourceFileOrContentDataObject(QxBivaneDocumentType* preferred_type = nullptr);
  QxBvSourceFileOrContentDataObject(const QxBvSourceFileOrContentDataObject&) = delete;
  QxBvSourceFileOrContentDataObject& operator=(const QxBvSourceFileOrContentDataObject&) = delete;
  // The content data objects, then the URL data object.
  ~QxBvSourceFileOrContentDataObject() override;

  // --- the toolkit's data-object operations ---
  // The preferred entry's preferred format, else the URL data object's.
  wxDataFormat GetPreferredFormat(Direction direction = Get) const override;
  // The URL data object's formats and every content data object's.
  size_t GetFormatCount(Direction direction = Get) const override;
  // The URL data object's formats first, then each entry's in list order.
  void GetAllFormats(wxDataFormat* formats, Direction direction = Get) const override;
  // Nothing to give: 0 and false.
  size_t GetDataSize(const wxDataFormat& format) const override;
  bool GetDataHere(const wxDataFormat& format, void* buffer) const override;
  // To the URL data object when it takes the format for setting (no entry
  // has then received the data), else to the first entry that does, which
  // becomes the entry that received the data once it took them; false
  // when nobody takes the format or the one that does refuses the data.
  bool SetData(const wxDataFormat& format, size_t length, const void* buffer) override;

  // --- what its users read ---
  FSDCUrlDataObject& url_data() { return m_urls; }
  const FSDCUrlDataObject& url_data() const { return m_urls; }
  const CQELList<QxUrlPtr>& get_urls() const { return m_urls.get_urls(); }
  const std::vector<Entry>& entries() const { return m_entries; }
  // The entry that received the last data, null before (and after URLs).
  const Entry* received_entry() const { return index_or_null(m_received); }
  const Entry* preferred_entry() const { return index_or_null(m_preferred); }
  // The received content made into a source by its document type;
  // QEL_ERR_BAD_FORMAT when no entry received data. With an application,
  // an error is also reported through its error report.
  QelSavedError make_source_from_content(SSourceDescription& source, QxApp* application = nullptr) const;

 private:
  static constexpr size_t kNone = ~size_t{0};
  const Entry* index_or_null(size_t index) const { return index == kNone ? nullptr : &m_entries[index]; }

  FSDCUrlDataObject m_urls;
  std::vector<Entry> m_entries;
  size_t m_received = kNone;
  size_t m_preferred = kNone;
};
