// URLs on the clipboard and in drag and drop: one data object that offers
// at once the private format "application/x-quenmoor-url" (the full URLs,
// flags and plug-in fields as XML behind a 32-bit source tag), the standard
// list of file names and, when set, plain text (offered for reading only).
// Inside the program a drop keeps every URL exactly; other programs see file
// names or text; file names dropped from other programs become URLs through
// the plug-in registry, with the source tag -1.
//
// Layout of the private data: the source tag, 32-bit little-endian, then the
// UTF-8 text of the document <urls><item class="..." .../>...</urls>, one
// "item" per URL in list order, each the URL written as a polymorphic
// object (its class name in "class", then its members as its save writes
// them, defaults left out).
#pragma once

#include <wx/dataobj.h>
#include <wx/dnd.h>

#include <cstdint>

#include "foundation/core/qel_list.h"
#include "vfs/vfs_object_model.h"

// The private format, set when the library starts (the module
// wxFSDCUrlDataObjectModule); an invalid format until then.
const wxDataFormat& fsdc_url_data_format();

class FSDCUrlDataObject : public wxDataObject {
 public:
  // No URLs, empty text, text disabled, tag -1.
  FSDCUrlDataObject();
  ~FSDCUrlDataObject() override;

  // Appends the URL. A URL whose item paths are local file names
  // (capability kLocalNames) adds its path to the file-name list, which the
  // toolkit hands to other programs as file URIs; any other URL adds its
  // browser path there, which the toolkit leaves out of the list (other
  // programs see such URLs only as text, when text is set).
  void add_url(IQxDCVFSUrl* url);
  // Enables the text format (offered for reading) with the text.
  void set_text(const wxString& text);
  CQELList<QxUrlPtr>& get_urls() { return m_urls; }
  const CQELList<QxUrlPtr>& get_urls() const { return m_urls; }
  // The tag a window stores to recognise data it produced itself; -1 for
  // data set from file names.
  int32_t get_source_tag() const { return m_source_tag; }
  void set_source_tag(int32_t tag) { m_source_tag = tag; }
  bool is_text_enabled() const { return m_text_enabled; }
  const wxFileDataObject& file_names() const { return m_files; }

  // The private format.
  wxDataFormat GetPreferredFormat(Direction direction = Get) const override;
  // 1 + the file-name formats, + 1 for the text when enabled and reading.
  size_t GetFormatCount(Direction direction = Get) const override;
  // The private format, Unicode text (enabled, reading), the file-name formats.
  void GetAllFormats(wxDataFormat* formats, Direction direction = Get) const override;
  // Private format: 4 + the XML text's size, 0 when the XML cannot be made.
  size_t GetDataSize(const wxDataFormat& format) const override;
  // Private format: the tag and the XML text; false when the XML cannot be made.
  bool GetDataHere(const wxDataFormat& format, void* buffer) const override;
  // Private format: the tag and the URLs of the XML; false for data shorter
  // than the tag, XML that does not parse, an item that names no URL class
  // or does not load (the URLs read before it stay). Other formats: tag -1
  // and one URL per file name (create_url_from_string); false when the
  // file names are refused or a name makes no URL (the URLs before it stay).
  bool SetData(const wxDataFormat& format, size_t length, const void* buffer) override;

 private:
  // The XML text of the URLs, UTF-8; false when it cannot be made.
  bool make_xml(std::string& out) const;
  bool set_private_data(size_t length, const void* buffer);
  bool set_file_names(const wxDataFormat& format, size_t length, const void* buffer);

  bool m_text_enabled = false;
  int32_t m_source_tag = -1;
  wxFileDataObject m_files;
  wxTextDataObject m_text;
  CQELList<QxUrlPtr> m_urls;
};

// The drop target of windows that take URLs: a fresh FSDCUrlDataObject as
// its data object; the window's on_drop_urls receives what was dropped.
class FSDCUrlDropTarget : public wxDropTarget {
 public:
  FSDCUrlDropTarget();
  ~FSDCUrlDropTarget() override;

  // Fetches the data; when that succeeds and on_drop_urls accepts it, the
  // suggested result, else wxDragNone.
  wxDragResult OnData(wxCoord x, wxCoord y, wxDragResult suggested) override;
  // The deriving window's handler: the data object's URLs and tag.
  virtual bool on_drop_urls(wxCoord x, wxCoord y, CQELList<QxUrlPtr>& urls, int32_t source_tag) = 0;

  FSDCUrlDataObject* url_data() const { return static_cast<FSDCUrlDataObject*>(GetDataObject()); }
};
