#include "gui/app/gui_help.h"

#include <wx/cshelp.h>
#include <wx/filesys.h>
#include <wx/html/helpfrm.h>
#include <wx/image.h>
#include <wx/log.h>
#include <wx/sstream.h>
#include <wx/textdlg.h>
#include <wx/tipdlg.h>

#include "app/app_application_services.h"
#include "app/app_common.h"
#include "app/app_message_box.h"
#include "foundation/core/qel_translate.h"
#include "gui/app/gui_message_dialog.h"
#include "gui/app/gui_resources.h"
#include "vfs/vfs_registry.h"

namespace {

wxString tr(const char16_t* text) { return qel_translate(text, kBivaneTextDomain).to_wx_string(); }

// A customisation read from the text; an empty text makes an empty one.
std::unique_ptr<wxFileConfig> customisation_from(const wxString& text) {
  wxStringInputStream in(text);
  return std::make_unique<wxFileConfig>(in, wxConvAuto());
}

}  // namespace

QxHelpController::QxHelpController() : wxHtmlHelpController(wxHF_DEFAULT_STYLE, nullptr) {}

QxHelpController::~QxHelpController() {
  // The toolkit's controller may still read its configuration while it
  // goes; it must not be left with one about to be freed.
  UseConfig(nullptr);
}

bool QxHelpController::ensure_initialised() {
  if (m_initialised) return true;
  bool loaded = false;
  {
    wxLogNull quiet;  // the box below says it
    loaded = Initialize(m_book);
  }
  if (!loaded) {
    QelDescStr text;
    qel_translate(u"Cannot find help file $0.", kBivaneTextDomain).parameterize_args(text, 1, QelDescStr(m_book));
    (void)VqMessageBox(text.to_wx_string(), tr(u"Error"), QX_MB_OK | QX_MB_ICON_ERROR, nullptr);
    return false;
  }
  if (!m_customisation) m_customisation = customisation_from(wxString());
  UseConfig(m_customisation.get(), wxString());
  m_initialised = true;
  return true;
}

bool QxHelpController::DisplayContents() { return ensure_initialised() && wxHtmlHelpController::DisplayContents(); }

bool QxHelpController::DisplaySection(int section) {
  return ensure_initialised() && wxHtmlHelpController::DisplaySection(section);
}

bool QxHelpController::DisplaySection(const wxString& section) {
  return ensure_initialised() && wxHtmlHelpController::DisplaySection(section);
}

bool QxHelpController::DisplayContextPopup(int) {
  (void)ensure_initialised();
  return false;
}

bool QxHelpController::DisplayTextPopup(const wxString& text, const wxPoint& position) {
  return ensure_initialised() && wxHtmlHelpController::DisplayTextPopup(text, position);
}

bool QxHelpController::DisplayBlock(long block) {
  return ensure_initialised() && wxHtmlHelpController::DisplayBlock(block);
}

bool QxHelpController::KeywordSearch(const wxString& keyword, wxHelpSearchMode mode) {
  return ensure_initialised() && wxHtmlHelpController::KeywordSearch(keyword, mode);
}

void QxHelpController::SetFrameParameters(const wxString& title_format, const wxSize& size, const wxPoint& position,
                                          bool new_frame_each_time) {
  if (ensure_initialised()) wxHtmlHelpController::SetFrameParameters(title_format, size, position, new_frame_each_time);
}

wxFrame* QxHelpController::GetFrameParameters(wxSize* size, wxPoint* position, bool* new_frame_each_time) {
  if (!ensure_initialised()) return nullptr;
  return wxHtmlHelpController::GetFrameParameters(size, position, new_frame_each_time);
}

void QxHelpController::load_help_customisation(const wxString& text) {
  std::unique_ptr<wxFileConfig> replaced = std::move(m_customisation);
  m_customisation = customisation_from(text);
  // The controller reads from the new one (and, once initialised, keeps it
  // as its configuration) before the old one goes.
  if (m_initialised) UseConfig(m_customisation.get(), wxString());
  ReadCustomization(m_customisation.get(), wxString());
}

wxString QxHelpController::save_help_customisation() {
  if (!m_customisation) return wxString();
  if (m_helpWindow) {
    // The window records its frame's place only when the frame closes.
    if (m_helpFrame) {
      wxHtmlHelpFrameCfg& place = m_helpWindow->GetCfgData();
      m_helpFrame->GetPosition(&place.x, &place.y);
      m_helpFrame->GetSize(&place.w, &place.h);
    }
    WriteCustomization(m_customisation.get(), wxString());
  }
  wxStringOutputStream out;
  if (!m_customisation->Save(out, wxConvUTF8)) return wxString();
  return out.GetString();
}

void QxHelpController::install_help_provider() {
  auto* provider = new wxHelpControllerHelpProvider(this);
  delete wxHelpProvider::Set(provider);
  if (!wxImage::FindHandler(wxBITMAP_TYPE_GIF)) wxImage::AddHandler(new wxGIFHandler);
  if (!wxImage::FindHandler(wxBITMAP_TYPE_PNG)) wxImage::AddHandler(new wxPNGHandler);
  qx_add_archive_fs_handler();
}

void show_tip_of_the_day(wxWindow* parent, const wxString& tips_file, bool& show, int32_t& index) {
  std::unique_ptr<wxTipProvider> provider(wxCreateFileTipProvider(tips_file, index < 0 ? 0 : size_t(index)));
  show = wxShowTip(parent, provider.get(), show);
  index = static_cast<int32_t>(provider->GetCurrentTip());
}

void show_tip_of_the_day(wxWindow* parent, bool& show, int32_t& index) {
  show_tip_of_the_day(parent, (get_application_directory() + QEL_STR(u"/tips.txt")).to_wx_string(), show, index);
}

void show_browser_failure_box(const wxString& message, const wxString& caption, const wxString& address) {
  wxWindow* parent = nullptr;
  if (auto* services = dynamic_cast<QxBivaneAppServices*>(get_file_system_application()))
    parent = services->get_active_page();
  (void)wxGetTextFromUser(message, caption, address, parent, wxDefaultCoord, wxDefaultCoord, true);
}
