#include "gui/app/gui_choice_fillers.h"

#include <wx/ctrlsub.h>

#include "app/app_common.h"
#include "foundation/core/qel_encoding_known.h"
#include "foundation/core/qel_translate.h"
#include "foundation/io/qel_text_stream.h"
#include "foundation/text/qel_roles.h"
#include "gui/widgets/gui_helpers.h"
#include "platform/ansi_code_page.h"

namespace {

void* as_data(uint32_t value) { return reinterpret_cast<void*>(static_cast<uintptr_t>(value)); }
uint32_t from_data(void* data) { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(data)); }

wxString tr(const char16_t* text) { return qel_translate(text, kBivaneTextDomain).to_wx_string(); }

int encoding_order(const SQxLabelledEntry& a, const SQxLabelledEntry& b, void* /*user_data*/) {
  return compare_encoding_entries(a.label, from_data(a.client_data), b.label, from_data(b.client_data));
}

uint32_t selected_or(wxWindow* window, uint32_t fallback) {
  return from_data(get_selected_client_data_or(window, as_data(fallback)));
}

}  // namespace

void fill_encoding_choice(wxWindow* window, bool variants, uint32_t selected, bool selected_has_signature,
                          const wxString& default_label, QxEncodingFilter filter, void* user_data) {
  QxLabelledEntries entries;
  auto offer = [&](uint32_t code_page, bool with_signature, uint32_t data) {
    const QelDescStr label = make_encoding_label(code_page, with_signature);
    if (label.is_empty() || (filter && !filter(code_page, with_signature, user_data))) return;
    entries.push_back(SQxLabelledEntry{label.to_wx_string(), as_data(data)});
  };
  for (uint32_t row = 0; row < qel_known_encoding_count(); ++row) {
    const uint32_t code_page = qel_known_encoding_at(row);
    offer(code_page, true, code_page);
    if (variants) offer(code_page, false, code_page | kEncodingWithoutSignatureBit);
  }
  const wxString system_label =
      default_label.empty() ? make_system_default_encoding_label().to_wx_string() : default_label;
  if (!system_label.empty())
    entries.push_back(SQxLabelledEntry{system_label, as_data(kSystemDefaultEncodingEntry)});
  fill_choice_sorted(window, entries, encoding_order, nullptr, true);
  select_encoding_entry(window, selected, variants ? selected_has_signature : true);
}

void select_encoding_entry(wxWindow* window, uint32_t code_page, bool with_signature) {
  (void)select_by_client_data(window, as_data(with_signature ? code_page : code_page | kEncodingWithoutSignatureBit));
}

uint32_t get_selected_encoding(wxWindow* window, bool& has_signature) {
  const uint32_t data = selected_or(window, kSystemDefaultEncodingEntry);
  has_signature = (data & kEncodingWithoutSignatureBit) == 0;
  return data & ~kEncodingWithoutSignatureBit;
}

void fill_line_ending_choice(wxWindow* window, bool keep_existing, uint32_t value) {
  QxLabelledEntries entries;
  if (keep_existing) entries.push_back(SQxLabelledEntry{tr(u"Keeping existing"), as_data(kLineEndingKeepExisting)});
  const uint32_t code_page = platform::ansi_code_page();
  const QelDescStr delimiter = qel_line_delimiter_name(QelMbcsTool::get_system_line_delimiter(), code_page);
  QelDescStr system_label;
  qel_translate(u"System default ($0)", kBivaneTextDomain).parameterize_args(system_label, 1, delimiter);
  entries.push_back(SQxLabelledEntry{system_label.to_wx_string(), as_data(0)});
  entries.push_back(SQxLabelledEntry{wxS("Unix (LF)"), as_data(3)});
  entries.push_back(SQxLabelledEntry{wxS("Windows/MS-DOS (CR LF)"), as_data(1)});
  entries.push_back(SQxLabelledEntry{wxS("Mac OS (CR)"), as_data(2)});
  fill_choice_sorted(window, entries, nullptr, nullptr, true);
  select_client_data(window, value);
}

uint32_t get_selected_line_ending(wxWindow* window) { return selected_or(window, kLineEndingKeepExisting); }

void fill_role_choice(wxWindow* window, const uint8_t* presence) {
  QxLabelledEntries entries;
  for (int32_t role = 0; role < 4; ++role)
    if (presence == nullptr || presence[role] != 0)
      entries.push_back(SQxLabelledEntry{qel_get_role_display_name(role).to_wx_string(), as_data(role)});
  fill_choice_sorted(window, entries, nullptr, nullptr, false);
}

int32_t get_selected_role(wxWindow* window) { return static_cast<int32_t>(selected_or(window, kNoRole)); }

void select_client_data(wxWindow* window, uint32_t value) { (void)select_by_client_data(window, as_data(value)); }

void make_role_choices_differ(wxWindow* first, wxWindow* second, const uint8_t* presence, bool first_leads) {
  wxWindow* leading = first_leads ? first : second;
  wxWindow* other = first_leads ? second : first;
  const int32_t role = get_selected_role(leading);
  if (role != get_selected_role(other)) return;
  int32_t target = kNoRole;
  for (int32_t candidate = 0; candidate < 4; ++candidate) {
    if (candidate != role && (presence == nullptr || presence[candidate] != 0)) {
      target = candidate;
      break;
    }
  }
  select_client_data(other, static_cast<uint32_t>(target));
}
