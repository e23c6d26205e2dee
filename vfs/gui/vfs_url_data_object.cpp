/*
 * Carries URLs through the clipboard and drag and drop in several formats at once. add_url feeds
 * the URL list and the file-name list together; reading serialises the URLs to XML behind the
 * source tag or lets the toolkit's own file and text objects answer. SetData goes the other way,
 * rebuilding the URL list from the XML or from file names, and the drop target passes the result
 * to on_drop_urls. The private format has to be registered by the module before data are
 * exchanged.
 */
#include "vfs/gui/vfs_url_data_object.h"

#include <wx/module.h>

#include <cstring>
#include <exception>
#include <new>
#include <string>
#include <vector>

#include "foundation/core/qel_desc_str.h"
#include "foundation/core/qel_encoding.h"
#include "foundation/core/qel_error.h"
#include "vfs/vfs_registry.h"
#include "xml/xml_polymorphic.h"
#include "xml/xml_serializer.h"

namespace {

// The format gets its name in the module's OnInit, when the toolkit is running, and not during
// static initialisation.
wxDataFormat& private_format() {
  static wxDataFormat format;
  return format;
}

const QelDescStr& urls_element() {
  static const QelDescStr name = QEL_STR(u"urls");
  return name;
}

const QelDescStr& item_element() {
  static const QelDescStr name = QEL_STR(u"item");
  return name;
}

constexpr size_t kTagSize = 4;

}  // namespace

const wxDataFormat& fsdc_url_data_format() { return private_format(); }

// Sets the private format when the library starts.
class wxFSDCUrlDataObjectModule : public wxModule {
 public:
  bool OnInit() override {
    private_format().SetId(wxString::FromUTF8("application/x-quenmoor-url"));
    return true;
  }
  void OnExit() override {}

 private:
  wxDECLARE_DYNAMIC_CLASS(wxFSDCUrlDataObjectModule);
};
wxIMPLEMENT_DYNAMIC_CLASS(wxFSDCUrlDataObjectModule, wxModule);

// --- FSDCUrlDataObject ---------------------------------------------------------------------------

FSDCUrlDataObject::FSDCUrlDataObject() = default;
FSDCUrlDataObject::~FSDCUrlDataObject() = default;

void FSDCUrlDataObject::add_url(IQxDCVFSUrl* url) {
  if (!url) return;
  // The URL list and m_files grow together here; a change made through get_urls does not reach the
  // file names.
  m_urls.push_back(QxUrlPtr(url));
  CQELFileName name;
  if (url->get_capabilities() & QxCapability::kLocalNames)
    url->get_path(name);
  else
    url->get_browser_path(name);
  m_files.AddFile(name.get_path().to_wx_string());
}

void FSDCUrlDataObject::set_text(const wxString& text) {
  m_text_enabled = true;
  m_text.SetText(text);
}

wxDataFormat FSDCUrlDataObject::GetPreferredFormat(Direction) const { return private_format(); }

size_t FSDCUrlDataObject::GetFormatCount(Direction direction) const {
  // Has to agree with GetAllFormats, which fills an array of this length: with text enabled and
  // direction Get that is the private format, the text and the file formats; for Set the text
  // drops out of both.
  size_t count = 1 + m_files.GetFormatCount(direction);
  if (m_text_enabled && direction == Get) ++count;
  return count;
}

void FSDCUrlDataObject::GetAllFormats(wxDataFormat* formats, Direction direction) const {
  size_t n = 0;
  formats[n++] = private_format();
  if (m_text_enabled && direction == Get) formats[n++] = wxDataFormat(wxDF_UNICODETEXT);
  m_files.GetAllFormats(formats + n, direction);
}

// Builds the whole document in memory and copies it out as UTF-8 bytes without a terminator. One
// URL that cannot be written fails the whole text, so a receiver does not get a shortened list.
bool FSDCUrlDataObject::make_xml(std::string& out) const {
  try {
    XmlSerializer serializer;
    XmlSerializer::Node* urls = nullptr;
    if (qel_is_error(serializer.begin_element(nullptr, urls_element(), &urls))) return false;
    for (const QxUrlPtr& url : m_urls) {
      XmlSerializer::Node* item = nullptr;
      if (qel_is_error(serializer.create_child_element(urls, item_element(), &item))) return false;
      if (qel_is_error(write_polymorphic_object(serializer, item, QelDescStr(), url.get(), false))) return false;
    }
    serializer.end_element(urls);
    const QelDescStr text = serializer.to_text().get_converted(QelEncoding::utf8, 0);
    out.assign(reinterpret_cast<const char*>(text.get_data()), text.byte_length());
    return true;
  } catch (const QelError&) {
    return false;
  } catch (const std::bad_alloc&) {
    return false;
  }
}

size_t FSDCUrlDataObject::GetDataSize(const wxDataFormat& format) const {
  if (format == private_format()) {
    std::string xml;
    // The XML is made here for its size and again in GetDataHere for its bytes, so the URLs must
    // not change between the two calls or the buffer no longer fits.
    return make_xml(xml) ? kTagSize + xml.size() : 0;
  }
  if (format == wxDataFormat(wxDF_UNICODETEXT)) return m_text.GetDataSize(format);
  return m_files.GetDataSize(format);
}

bool FSDCUrlDataObject::GetDataHere(const wxDataFormat& format, void* buffer) const {
  if (format == private_format()) {
    std::string xml;
    if (!make_xml(xml)) return false;
    auto* bytes = static_cast<unsigned char*>(buffer);
    const auto tag = static_cast<uint32_t>(m_source_tag);
    // Lowest byte first, whatever the machine's byte order: tag 258 is written as 2, 1, 0, 0 and
    // tag -1 as four bytes of 255.
    for (size_t i = 0; i < kTagSize; ++i) bytes[i] = static_cast<unsigned char>(tag >> (8 * i));
    std::memcpy(bytes + kTagSize, xml.data(), xml.size());
    return true;
  }
  if (format == wxDataFormat(wxDF_UNICODETEXT)) return m_text.GetDataHere(format, buffer);
  return m_files.GetDataHere(format, buffer);
}

bool FSDCUrlDataObject::SetData(const wxDataFormat& format, size_t length, const void* buffer) {
  // The toolkit calls this from its C callbacks (a drop, another program's
  // clipboard): no exception may leave it.
  try {
    if (format == private_format()) return set_private_data(length, buffer);
    return set_file_names(format, length, buffer);
  } catch (const QelError&) {
    return false;
  } catch (const std::exception&) {
    return false;
  }
}

bool FSDCUrlDataObject::set_private_data(size_t length, const void* buffer) {
  // Data shorter than the tag holds no tag to read.
  if (length < kTagSize || !buffer) return false;
  const auto* bytes = static_cast<const unsigned char*>(buffer);
  uint32_t tag = 0;
  for (size_t i = 0; i < kTagSize; ++i) tag |= static_cast<uint32_t>(bytes[i]) << (8 * i);
  // Stored before the XML is parsed, so the tag is replaced even when the text then fails to load;
  // the former URLs are cleared later, once it has loaded.
  m_source_tag = static_cast<int32_t>(tag);
  {
    XmlSerializer serializer;
    const QelDescStr text(bytes + kTagSize, static_cast<int64_t>(length - kTagSize), QelEncoding::utf8);
    if (serializer.load_text(text) != QEL_OK) return false;
    m_urls.clear();
    XmlSerializer::Node* urls = nullptr;
    // A document without the "urls" element counts as an empty list, not as a failure.
    if (serializer.open_element(nullptr, urls_element(), &urls) != QEL_OK) {
      QelError::clear_thread_description();
      return true;
    }
    // Null starts at the first child; each find moves the cursor on, and the first find without a
    // match ends the list with success.
    XmlSerializer::Position cursor = nullptr;
    for (;;) {
      XmlSerializer::Node* item = nullptr;
      if (serializer.find_child_element(urls, item_element(), cursor, &cursor, &item) != QEL_OK) {
        QelError::clear_thread_description();
        return true;
      }
      // Only a creatable URL class is made from the "class" the data names
      // (the data comes from any process); an item without one makes no URL.
      QxUrlPtr url;
      if (qel_is_error(create_serializable_from_xml(url, serializer, QelDescStr(), item)) || !url) return false;
      m_urls.push_back(url);
    }
  }
}

bool FSDCUrlDataObject::set_file_names(const wxDataFormat& format, size_t length, const void* buffer) {
  m_source_tag = -1;
  // The toolkit's file-name list reads its text up to a zero byte: it gets
  // a copy that ends with one.
  std::vector<char> copy(length + 1, '\0');
  // For 3 bytes of input the copy has 4, the last one zero; a null buffer leaves it all zeros.
  if (length && buffer) std::memcpy(copy.data(), buffer, length);
  if (!m_files.SetData(format, length, copy.data())) return false;
  // Cleared after the toolkit has accepted the names, so refused data leave the former URLs in
  // place.
  m_urls.clear();
  for (const wxString& name : m_files.GetFilenames()) {
    QxUrlPtr url;
    if (!create_url_from_string(url, QelDescStr(name), SQxUrlCreation()) || !url) return false;
    m_urls.push_back(url);
  }
  return true;
}

// --- FSDCUrlDropTarget ---------------------------------------------------------------------------

FSDCUrlDropTarget::FSDCUrlDropTarget() : wxDropTarget(new FSDCUrlDataObject) {}
FSDCUrlDropTarget::~FSDCUrlDropTarget() = default;

wxDragResult FSDCUrlDropTarget::OnData(wxCoord x, wxCoord y, wxDragResult suggested) {
  // GetData makes the toolkit call SetData on the data object, so the URLs and the tag read below
  // are those of this drop.
  if (!GetData()) return wxDragNone;
  FSDCUrlDataObject* data = url_data();
  if (data && on_drop_urls(x, y, data->get_urls(), data->get_source_tag())) return suggested;
  return wxDragNone;
}
