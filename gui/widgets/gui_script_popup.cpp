/*
 * Turns a script object's description into a toolkit menu and runs the script function of the
 * entry picked. build_menu registers the helper as a collector root and calls the recursive
 * build_one, which collects the functions in m_events and numbers their entries in step.
 * show_popup then shows the menu, passes the chosen identifier to invoke and ends with reset.
 * Identifiers and functions are shared state: entry m_firstId + n belongs to m_events[n] until
 * reset clears both. Script errors travel as a non-zero code, whereas an icon that cannot be read
 * or decoded is just left out.
 */
#include "gui/widgets/gui_script_popup.h"

#include <wx/image.h>
#include <wx/log.h>
#include <wx/menu.h>
#include <wx/mstream.h>
#include <wx/window.h>

#include <memory>
#include <vector>

#include "script/qel_raise_failure.h"
#include "script/qel_runtime.h"
#include "script/qel_script_errors.h"
#include "script/qel_stack.h"
#include "vfs/vfs_object_model.h"
#include "vfs/vfs_url_script.h"

namespace {

SQelMemberName key_of(const char16_t* name) { return SQelMemberName::from_text(QelDescStr(name)); }

// The most an entry's picture may take: an icon, not a photograph.
constexpr uint64_t kIconBytesLimit = uint64_t{16} << 20;

// The bytes of the file the URL designates, on whichever file system it
// lies; false when it is no file, cannot be read or is larger than an icon.
bool read_icon_bytes(IQxDCVFSUrl* url, std::vector<unsigned char>& out) {
  try {
    QelSmartPtr<IQxDCFileSystemItem> item = url->bind();
    IQxDCFile* file = item ? item->get_file() : nullptr;
    if (!file) return false;
    const double size = file->get_size();
    // An early refusal by the reported size; the loop below checks again against the bytes that
    // really arrive.
    if (size > static_cast<double>(kIconBytesLimit)) return false;
    QelSmartPtr<IQxDCFileStream> stream;
    file->open(stream, QxOpenMode::kRead | QxOpenMode::kOpenExisting | QxOpenMode::kShareRead, nullptr, nullptr);
    if (!stream) return false;
    // From the start: a stream some file systems keep between openings is
    // left where its last user left it.
    if (stream->IsSeekable() && stream->Seek(0, 0).code() >= 1000) {
      (void)stream->Close();
      return false;
    }
    unsigned char buffer[16384];
    // Becomes true only when a read succeeds with zero bytes, the end of the stream. A failed read
    // or an oversized file leaves it false, and the bytes gathered so far are then not used.
    bool whole = false;
    for (;;) {
      uint64_t got = 0;
      if (stream->Read(buffer, sizeof buffer, &got).code() >= 1000) break;
      if (got == 0) {
        whole = true;
        break;
      }
      // Checked before appending, so the vector stays within the limit; a file of exactly 16777216
      // bytes still passes.
      if (out.size() + got > kIconBytesLimit) break;
      out.insert(out.end(), buffer, buffer + got);
    }
    (void)stream->Close();
    return whole;
  } catch (const QelError&) {
    // A failure thrown by the file system counts as an unreadable icon and does not stop the menu.
    return false;
  }
}

// The entry's bitmap from the file the URL designates (any file system,
// any image type the toolkit reads); invalid when it does not load.
wxBitmap icon_of(const QxUrlPtr& url) {
  if (!url) return wxBitmap();
  std::vector<unsigned char> bytes;
  if (!read_icon_bytes(url.get(), bytes)) {
    // The failure ends here, so its description is cleared from the thread and does not linger for
    // a later error.
    QelError::clear_thread_description();
    return wxBitmap();
  }
  // Silences the toolkit's log until the function returns, so a damaged picture brings up no
  // message.
  wxLogNull quiet;
  wxMemoryInputStream stream(bytes.data(), bytes.size());
  wxImage image;
  if (!image.LoadFile(stream, wxBITMAP_TYPE_ANY) || !image.IsOk()) return wxBitmap();
  return wxBitmap(image);
}

// A member read as an object when present and defined: false (and the
// TypeError raised) for another kind.
bool object_member(int32_t& code, QelScriptableObject* entry, const char16_t* name, QelInterpretStack& stack,
                   QelIGCVariant& value, QelScriptableObject*& out, const char16_t* error) {
  out = nullptr;
  entry->get_member_value(code, key_of(name), stack, value);
  if (code) return false;
  // A missing member is no error: the result is true with out left null, and callers test the
  // pointer.
  if (value.is_undefined() || value.is_empty()) return true;
  out = value.object();
  if (!out) {
    stack.raise_error(code, QEL_SCRIPT_TYPE_ERROR, QelDescStr(error));
    return false;
  }
  return true;
}

}  // namespace

QelWxScriptingPopupHelper::~QelWxScriptingPopupHelper() { reset(); }

void QelWxScriptingPopupHelper::mark_roots(QelInterpretRuntime& runtime) {
  // The vector holds bare pointers, so this marking is what keeps the functions alive through a
  // collection.
  for (QelScriptableObject* object : m_events)
    if (object) runtime.mark_object(object);
  QelInterpretGarbageCollectorRoot::mark_roots(runtime);
}

void QelWxScriptingPopupHelper::reset() {
  m_events.clear();
  m_firstId = -1;
  m_nextId = -1;
  if (m_registered && m_runtime) {
    // The helper stops being a root before the collection, so the functions just dropped can go in
    // it. The runtime is not owned and must outlive a registered helper.
    m_runtime->set_root(this, false);
    m_registered = false;
    m_runtime->collect_garbage();
  }
  m_registered = false;
}

// Works on one level of the description and calls itself for sub-menus. The menu stays in a
// unique_ptr until the end, so an error at some entry deletes what was built and leaves out null.
int32_t QelWxScriptingPopupHelper::build_one(QelScriptableObject* description, QelInterpretStack& stack,
                                             wxMenu*& out) {
  int32_t code = 0;
  out = nullptr;
  int32_t length = 0;
  description->get_member_as_int32(code, stack.runtime()->key(QelRuntimeKey::length), stack, length, true);
  if (code) return code;
  QelDescStr title;
  description->get_member_as_string(code, key_of(u"title"), stack, title, true);
  if (code) return code;
  auto menu = std::make_unique<wxMenu>(title.to_wx_string());
  // A length of zero or less gives an empty menu without an error.
  for (int32_t i = 0; i < length && code == 0; ++i) {
    QelIGCVariant element(stack);
    description->get_member_value(code, SQelMemberName::from_index(i), stack, element);
    if (code) break;
    QelScriptableObject* entry = element.object();
    if (!entry) {
      stack.raise_error(code, QEL_SCRIPT_TYPE_ERROR, QEL_STR(u"a menu-item object was expected"));
      break;
    }
    QelDescStr label, help, type;
    bool checked = false;
    entry->get_member_as_string(code, key_of(u"label"), stack, label, true);
    if (!code) entry->get_member_as_string(code, key_of(u"help_string"), stack, help, true);
    if (!code) entry->get_member_as_string(code, key_of(u"type"), stack, type, true);
    if (!code) entry->get_member_as_boolean(code, key_of(u"checked"), stack, checked, true);
    if (code) break;
    QelIGCVariant sub_value(stack), event_value(stack), icon_value(stack);
    QelScriptableObject* sub_menu = nullptr;
    QelScriptableObject* event = nullptr;
    if (!object_member(code, entry, u"sub_menu", stack, sub_value, sub_menu, u"a sub-menu object was expected"))
      break;
    if (!object_member(code, entry, u"event", stack, event_value, event, u"an event object was expected")) break;
    entry->get_member_value(code, key_of(u"icon_url"), stack, icon_value);
    if (code) break;
    QxUrlPtr icon_url;
    // Without a URL icon_url stays null, and icon_of answers that with an invalid bitmap.
    if (!icon_value.is_undefined() && !icon_value.is_empty()) {
      const QelError converted = url_from_script_value(stack, icon_value, icon_url);
      if (converted.code() >= 1000) {
        // A URL that does not convert fails the whole menu as a script error, unlike a picture
        // that does not load.
        qel_raise_failure(code, stack, converted);
        break;
      }
    }
    const wxString text = label.to_wx_string().Strip(wxString::both);
    // A label of blanks only counts as empty too. The type is then not checked, so an unknown one
    // raises nothing on a separator.
    const bool separator = text.empty();
    wxItemKind kind = wxITEM_NORMAL;
    const wxString type_text = type.to_wx_string();
    if (!separator) {
      if (type_text == wxS("check")) {
        kind = wxITEM_CHECK;
      } else if (type_text == wxS("radio")) {
        kind = wxITEM_RADIO;
      } else if (!type_text.empty()) {
        stack.raise_error(code, QEL_SCRIPT_ERROR, QEL_STR(u"invalid type, expected '', 'check' or 'radio'"));
        break;
      }
    }
    int id = wxID_ANY;
    if (!sub_menu && !separator && event) {
      // Identifier and function are added together, which keeps identifier minus m_firstId equal
      // to the index in m_events. From a base of 8634 the first function gets 8634 and index 0,
      // the second 8635 and index 1. An entry with a sub-menu takes no number, even if it has an
      // event.
      id = m_nextId++;
      m_events.push_back(event);
    }
    wxMenu* built_sub = nullptr;
    if (sub_menu) {
      // The nested call draws on the same m_nextId and m_events, so numbering runs on through the
      // levels. On failure it leaves built_sub null, and there is nothing to delete.
      code = build_one(sub_menu, stack, built_sub);
      if (code) break;
    }
    if (separator) {
      // A separator has no place for a sub-menu, so the one built is dropped; the numbers its
      // entries took stay used.
      delete built_sub;
      menu->AppendSeparator();
      continue;
    }
    auto* item = new wxMenuItem(menu.get(), id, text, help.to_wx_string(),
                                 built_sub ? wxITEM_NORMAL : kind, built_sub);
    const wxBitmap bitmap = icon_of(icon_url);
    // Set before the item is appended, since some platforms take the picture over at that moment.
    if (bitmap.IsOk()) item->SetBitmap(bitmap);
    // The menu owns the item from here, and the item its sub-menu, so deleting the top menu frees
    // the whole tree.
    menu->Append(item);
    if (kind == wxITEM_CHECK && checked) item->Check(true);
  }
  if (code) return code;
  out = menu.release();
  return 0;
}

int32_t QelWxScriptingPopupHelper::build_menu(wxMenu* existing, QelScriptableObject* description,
                                              QelInterpretStack& stack, int32_t base_id, const wxString& title,
                                              wxMenu*& out) {
  out = nullptr;
  if (!m_registered) {
    m_runtime = stack.runtime();
    // Registered before the build, since running script code to read members may set off a
    // collection while functions are being gathered.
    m_runtime->set_root(this, true);
    m_registered = true;
  }
  // The base counts only for the first build after a reset. A second build goes on from m_nextId:
  // after three functions from 8634 it starts at 8637, so a menu still in use keeps valid
  // identifiers.
  if (m_firstId == -1) m_firstId = base_id;
  if (m_nextId == -1) m_nextId = m_firstId;
  wxMenu* built = nullptr;
  const int32_t code = build_one(description, stack, built);
  if (!existing) {
    out = built;
    return code;
  }
  out = existing;
  if (code == 0 && built && built->GetMenuItemCount() > 0) {
    // Insert hands the built menu over to the existing one, which deletes it later.
    existing->Insert(0, wxID_ANY, title, built);
  } else {
    delete built;
  }
  return code;
}

int32_t QelWxScriptingPopupHelper::build_and_popup(wxWindow* window, wxMenu* existing,
                                                   QelScriptableObject* description, QelInterpretStack& stack,
                                                   int32_t base_id, const wxPoint& position, const wxString& title) {
  wxMenu* menu = nullptr;
  const int32_t code = build_menu(existing, description, stack, base_id, title, menu);
  if (code) {
    // A failed build may already have stored functions and used up identifiers. An existing menu
    // is not deleted on this path and stays with the caller.
    reset();
    return code;
  }
  if (!menu) return code;
  // From here the menu belongs to show_popup, which deletes it, including an existing one the
  // caller passed in.
  return show_popup(window, menu, stack, position);
}

int32_t QelWxScriptingPopupHelper::show_popup(wxWindow* window, wxMenu* menu, QelInterpretStack& stack,
                                              const wxPoint& position) {
  PopupMenuHandler handler;
  // Only the entries built here: the menu's other items (a pane's own)
  // go on to the window as its commands. Without entries the range would
  // be -1 to -1, which catches every identifier.
  const int first = m_firstId;
  const int last = m_nextId - 1;
  // A build without functions leaves both identifiers at the base, say 8634, so last is 8633 and
  // nothing is bound.
  const bool entries = first != -1 && last >= first;
  if (entries) menu->Bind(wxEVT_MENU, &PopupMenuHandler::on_command, &handler, first, last);
  if (window) window->PopupMenu(menu, position);
  // The handler lives on this stack frame, so it is bound only while the modal popup runs.
  if (entries) menu->Unbind(wxEVT_MENU, &PopupMenuHandler::on_command, &handler, first, last);
  delete menu;
  int32_t code = 0;
  // Called after the menu is gone but before reset, because invoke still needs the table and the
  // identifiers.
  if (handler.chosen != kNothingChosen) code = invoke(handler.chosen, stack);
  reset();
  return code;
}

int32_t QelWxScriptingPopupHelper::invoke(int32_t command_id, QelInterpretStack& stack) {
  // The upper bound is exclusive. After a reset both identifiers are -1, so even -1 is turned away
  // here.
  if (command_id < m_firstId || command_id >= m_nextId) return 0;
  // With a first identifier of 8634, command 8636 gives index 2.
  const size_t index = static_cast<size_t>(command_id - m_firstId);
  if (index >= m_events.size()) return 0;
  int32_t code = 0;
  QelIGCVariant result(stack);
  m_events[index]->call(code, nullptr, 0, stack, result, false);
  return code;
}
