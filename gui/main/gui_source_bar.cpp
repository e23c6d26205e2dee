/*
 * Puts the controls of a page's source bars into its panes and keeps them in step with the
 * document. While a pane is built, the browse button and result toggle replace placeholders and
 * the existing URL field is looked up; each is stored in a per-slot array that the later steps
 * read. Once sources are loaded, fill_source_bars copies their URLs and titles into the fields and
 * records them in the recent lists. The controls don't change the document themselves: a drop is
 * posted as a source update, and menu and toggle choices travel as command identifiers counted
 * from the slot's first one.
 */
#include "gui/main/gui_source_bar.h"

#include <wx/menu.h>

#include <algorithm>
#include <map>
#include <memory>
#include <string>

#include <wx/sizer.h>
#include <wx/xrc/xmlres.h>

#include "app/app_application_services.h"
#include "app/app_browse_commands.h"
#include "app/app_common.h"
#include "app/app_page_layout.h"
#include "documents/doc_document_type.h"
#include "documents/doc_kind.h"
#include "documents/doc_sources_cache.h"
#include "foundation/core/qel_error_codes.h"
#include "foundation/core/qel_translate.h"
#include "foundation/io/qel_user_interface.h"
#include "gui/main/gui_text_page.h"
#include "gui/widgets/gui_browse_button.h"
#include "gui/widgets/gui_browse_ids.h"
#include "gui/widgets/gui_helpers.h"
#include "gui/widgets/gui_url_combo.h"
#include "options/records/options_mru.h"
#include "options/records/options_source_description.h"
#include "options/settings/options_client_configuration.h"

namespace {

// With the numbers given in the header, slot 2 starts at 6249 + 532 * 2 = 7313.
int32_t first_id_of(int32_t slot) { return kFirstBrowseMenuId + kBrowseIdsPerSlot * slot; }

// Without an application instance the interface counts as unlocked.
bool locked_interface() {
  QxBivaneAppServices* application = QxBivaneAppServices::get_instance();
  return application && application->is_locked_ui();
}

// Once for all pages.
const wxBitmap& picture(const char* name) {
  // The returned reference stays good while other pictures are added, because a std::map does not
  // move its elements. The result of the first load is kept whatever it was, so a name is looked
  // up in the resources once.
  static std::map<std::string, wxBitmap> pictures;
  auto found = pictures.find(name);
  if (found == pictures.end()) found = pictures.emplace(name, load_resource_bitmap(wxString::FromUTF8(name))).first;
  return found->second;
}

// The placeholder's container fitted to the control, the control given its
// identifier again (the attachment gives it the placeholder's).
void settle_in_container(wxWindow* control, wxWindowID id) {
  if (wxWindow* container = control->GetParent()) container->SetMinSize(control->GetBestSize());
  control->SetId(id);
}

}  // namespace

// --- the controls --------------------------------------------------------------------------------

wxBrowseMenuButton::wxBrowseMenuButton(wxWindow* parent, wxWindowID id, const wxBitmap& bitmap, const wxSize& size,
                                       QxBivaneTextFrame* page, int32_t slot, int32_t first_id)
    : vqMenuButton(parent, id, bitmap, wxDefaultPosition, size), m_page(page), m_slot(slot), m_first_id(first_id) {}

wxMenu* wxBrowseMenuButton::CreateMenu() {
  return m_page ? m_page->build_source_menu(m_first_id, m_slot, m_slot == QxBivaneTextFrame::kResultSlot) : nullptr;
}

QxBvTFSelectOutputLocationButton::QxBvTFSelectOutputLocationButton(wxWindow* parent, wxWindowID id)
    : wxBitmapToggleButton(parent, id, picture("select-output-location-16"), wxDefaultPosition,
                           picture("view-16").IsOk() ? picture("view-16").GetSize() : wxDefaultSize) {
  // The base class already got its first bitmap above; these copies must be in place before
  // show_picture picks one by index.
  m_pictures[0] = picture("select-output-location-16");
  m_pictures[1] = picture("selected-output-location-16");
  m_pictures[2] = picture("view-16");
  Bind(wxEVT_TOGGLEBUTTON, &QxBvTFSelectOutputLocationButton::on_toggle, this);
  show_picture();
}

// Setting the value from code sends no toggle event, so on_toggle would not run and the picture
// has to be brought up to date here.
void QxBvTFSelectOutputLocationButton::SetValue(bool state) {
  wxBitmapToggleButton::SetValue(state);
  show_picture();
}

// The picture depends on the enabled state too. The result is the base class's: whether the state
// changed.
bool QxBvTFSelectOutputLocationButton::Enable(bool enable) {
  const bool changed = wxBitmapToggleButton::Enable(enable);
  show_picture();
  return changed;
}

void QxBvTFSelectOutputLocationButton::show_picture() {
  // Disabled wins over the value: a toggle that is on but disabled gives 2, not 1. IsThisEnabled
  // asks for the control's own state, so a disabled parent does not change the picture.
  m_shown = !IsThisEnabled() ? 2 : GetValue() ? 1 : 0;
  const wxBitmap& shown = m_pictures[m_shown];
  // A picture missing from the resources leaves the previous image on the button, while m_shown
  // already tells the new state.
  if (!shown.IsOk()) return;
  SetBitmapLabel(shown);
  SetBitmapFocus(shown);
  SetBitmapPressed(shown);
  SetBitmapDisabled(shown);
}

void QxBvTFSelectOutputLocationButton::on_toggle(wxCommandEvent& event) {
  show_picture();
  // Without Skip the handler bound here would end the event's way, and the page would not get the
  // command.
  event.Skip();
}

// --- the page's source bars ----------------------------------------------------------------------

bool QxBivaneTextFrame::SourceFileDropTarget::on_drop_urls(wxCoord, wxCoord, CQELList<QxUrlPtr>& urls, int32_t) {
  if (!m_page || !m_page->document()) return false;
  // An empty list takes this branch as well, so begin() below is sure to have an element.
  if (urls.count() != 1) {
    // Several files: the main window opens them as its own drop does.
    QxMainFrame* frame = m_page->main_frame();
    return frame && frame->drop_urls(urls);
  }
  // The description starts out blank, so nothing of the slot's former source, such as its file
  // type, carries over. It is posted as forced: dropping the file already shown loads it again.
  SSourceDescription description;
  description.set_url(urls.begin()->get());
  description.output = m_page->document()->is_single_source();
  m_page->post_source_update(m_slot, description, true);
  return true;
}

// Unlike the button and the toggle, the field is not created here but found by name in the pane's
// panel. A pane without one leaves null in m_fields, which the users of the array check for.
void QxBivaneTextFrame::attach_source_field(int32_t slot) {
  const wxString name = QxPageLayout::pane_name("ID_FILE%d_NAME", slot);
  wxWindow* panel = pane_panel(slot);
  auto* field = panel ? dynamic_cast<VqUrlComboBox*>(panel->FindWindow(name)) : nullptr;
  m_fields[slot] = field;
  if (!field) return;
  // The window takes ownership of its drop target and deletes it.
  field->SetDropTarget(new SourceFileDropTarget(this, slot));
  QxBivaneAppServices* application = QxBivaneAppServices::get_instance();
  const QxBivaneDocumentType* type = m_document ? m_document->get_document_type() : nullptr;
  if (application && type)
    field->set_mru(&application->get_mru_list(type->key(), slot, QxDocumentKind::is_comparison(m_document->kind())));
}

void QxBivaneTextFrame::create_source_browse_button(wxWindow* panel, const wxString& placeholder, int32_t slot) {
  const wxBitmap& bitmap = picture("browse-16");
  // A click browses with the fallback plug-in, for a folder in folder
  // documents.
  const bool folders = m_document && m_document->works_on_folders();
  // Each registration takes two identifiers, the file choice and then the folder choice. With
  // three registrations before the fallback, a folder document gets the slot's first identifier +
  // 2 * 3 + 1 = + 7, a file document + 6.
  m_default_browse_ids[slot] = first_id_of(slot) + 2 * qx_registrations_before_fallback() + (folders ? 1 : 0);
  const wxString id_name = QxPageLayout::pane_name("ID_BROWSE_BTN%d", slot);
  const int id = wxXmlResource::GetXRCID(id_name);
  const wxSize size = bitmap.IsOk() ? wxSize(bitmap.GetWidth() + 10, bitmap.GetHeight()) : wxDefaultSize;
  auto* button = new wxBrowseMenuButton(panel, id, bitmap, size, this, slot, first_id_of(slot));
  // The button is already a child of the panel, so a failed attachment has to destroy it. The
  // array entry is set at the end, so it does not point to a button that was given up.
  if (!attach_to_placeholder(panel, placeholder, button)) {
    button->Destroy();
    throw QelError(QEL_ERR_INCONSISTENT, QEL_STR(u"could not create browse button control $0"), QelDescStr(placeholder));
  }
  settle_in_container(button, id);
  m_browse_buttons[slot] = button;
}

void QxBivaneTextFrame::create_result_toggle(wxWindow* panel, int32_t slot) {
  // Built from the slot's first identifier and the item number, so that on_source_command decodes
  // a toggle as this slot's kSelectAsResult.
  const int id = first_id_of(slot) + QxSourceItem::kSelectAsResult;
  auto* toggle = new QxBvTFSelectOutputLocationButton(panel, id);
  toggle->SetToolTip(qel_translate(u"Select as result location", kBivaneTextDomain).to_wx_string());
  // This name carries no slot number; the panel passed along tells the panes apart.
  const wxString placeholder = wxS("ID_CHOOSE_OUTPUT_LOCATION");
  if (!attach_to_placeholder(panel, placeholder, toggle)) {
    toggle->Destroy();
    throw QelError(QEL_ERR_INCONSISTENT, QEL_STR(u"could not create set result location button $0"),
                   QelDescStr(placeholder));
  }
  settle_in_container(toggle, id);
  m_result_toggles[slot] = toggle;
}

void QxBivaneTextFrame::show_source_bar(int32_t slot) {
  wxWindow* panel = pane_panel(slot);
  if (!panel) return;
  const auto show_in_sizer = [](wxWindow* window) {
    wxSizer* sizer = window ? window->GetContainingSizer() : nullptr;
    if (!sizer) return;
    // Shows whatever the field's sizer holds, not just the field.
    sizer->ShowItems(true);
    if (window->GetParent()) window->GetParent()->Layout();
  };
  if (m_fields[slot]) show_in_sizer(m_fields[slot]);
  if (wxWindow* browse = panel->FindWindow(QxPageLayout::pane_name("fnBrowseButton%d", slot) + wxS("_container")))
    browse->Show();
  // Comes after ShowItems above, which would show this container again if it sits in the same
  // sizer. A single-source document has no result to choose, so there the toggle is hidden.
  if (m_result_toggles[slot])
    if (wxWindow* container = panel->FindWindow(wxS("ID_CHOOSE_OUTPUT_LOCATION_container")))
      container->Show(m_document && !m_document->is_single_source());
  panel->Layout();
}

void QxBivaneTextFrame::fill_source_bars() {
  if (!m_document) return;
  const bool comparison = QxDocumentKind::is_comparison(m_document->kind());
  QxBivaneAppServices* application = QxBivaneAppServices::get_instance();
  const QxBivaneDocumentType* type = m_document->get_document_type();
  // A document that is no comparison has its one source in slot 0.
  for (int32_t slot = 0; slot < (comparison ? 4 : 1); ++slot) {
    const SSourceDescription& source = m_document->get_full_options().options.source(slot);
    QxRecentUrlList* mru =
        application && type ? &application->get_mru_list(type->key(), slot, comparison) : nullptr;
    // An unset slot passes a null URL, which keeps it out of the history and empties the field's
    // URL.
    fill_source_bar(slot, mru, m_document->is_source_set(slot) ? source.url.get() : nullptr, source.title);
  }
}

// Hands the fields their recent lists again; unlike fill_source_bars it records nothing and leaves
// URL, title and enabled state alone.
void QxBivaneTextFrame::refresh_source_histories() {
  QxBivaneAppServices* application = QxBivaneAppServices::get_instance();
  const QxBivaneDocumentType* type = m_document ? m_document->get_document_type() : nullptr;
  if (!application || !type) return;
  const bool comparison = QxDocumentKind::is_comparison(m_document->kind());
  for (int32_t slot = 0; slot < (comparison ? 4 : 1); ++slot)
    if (VqUrlComboBox* field = m_fields[slot]) field->set_mru(&application->get_mru_list(type->key(), slot, comparison));
}

void QxBivaneTextFrame::fill_source_bar(int32_t slot, QxRecentUrlList* mru, IQxDCVFSUrl* url, const QelDescStr& title) {
  VqUrlComboBox* field = slot >= 0 && slot < 4 ? m_fields[slot] : nullptr;
  if (!field) return;
  const bool locked = locked_interface();
  // A locked interface leaves the history as it is; an empty slot has nothing to record.
  if (!locked && mru && url) {
    SQxBivaneRecentUrl entry;
    entry.url = QxUrlPtr(url);
    entry.date = QelDateTime::now();
    // The entry goes in before the field is refilled, so the drop-down already offers the source
    // now shown.
    SQxBivaneMRU::add(*mru, entry);
    field->set_mru(mru);
    field->refill_from_mru();
  }
  // Set after the refill, so that the document's source has the last word on what the field shows.
  field->SetUrl(url, title);
  field->Enable(!locked);
}

wxMenu* QxBivaneTextFrame::build_source_menu(int32_t first, int32_t slot, bool output_slot, wxMenu* menu) {
  SQxSourceMenuFacts facts;
  facts.first = first;
  facts.slot = output_slot ? kResultSlot : slot;
  facts.folders = m_document && m_document->works_on_folders();
  facts.locked = locked_interface();
  // The file types of the document's type in its own set, for file sources.
  if (m_document && !facts.folders && facts.slot >= 0 && facts.slot < 4) {
    const std::vector<QxBivaneDocument::SNamedFileType> types = m_document->list_own_file_types();
    // No type of its own (none, or the automatic mark): the automatic
    // choice, named by the type it gives the source.
    const QelGuid& chosen = m_document->get_full_options().options.source(facts.slot).file_type_id;
    const bool automatic = chosen == QelGuid() || chosen == qx_unresolved_file_type();
    VqNoUserInterface quiet;
    // With no file types to name there is nothing to detect, and the source is not examined.
    const QelGuid detected = types.empty() ? qx_unresolved_file_type() : m_document->automatic_file_type(facts.slot, &quiet);
    for (size_t k = 0; k < types.size(); ++k) {
      facts.file_types.push_back(types[k].name);
      // The position k is what comes back later: on_source_command asks for list_own_file_types
      // again and indexes it, so both must see the same order.
      if (!automatic && types[k].id == chosen) facts.chosen_file_type = static_cast<int32_t>(k);
      if (types[k].id == detected) facts.automatic_type_name = types[k].name;
    }
  }
  QxCommandNode tree;
  qx_build_source_menu_tree(tree, facts);
  std::unique_ptr<wxMenu> built(qx_make_command_menu(tree));
  // Ownership passes to the caller here; in the other case the caller's own menu is returned.
  if (!menu) return built.release();
  // Into the caller's menu, after what it holds.
  while (built->GetMenuItemCount() > 0) menu->Append(built->Remove(built->FindItemByPosition(0)));
  return menu;
}
