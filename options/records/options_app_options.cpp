// The application GUI options and their XML form.
#include "options/records/options_app_options.h"

#include <wx/thread.h>

#include "foundation/core/qel_error.h"
#include "foundation/core/qel_error_codes.h"
#include "options/records/options_record_members.h"
#include "xml/xml_record_list.h"
#include "xml/xml_records.h"

SQxBivaneAppOptions& SQxBivaneAppOptions::assign(const SQxBivaneAppOptions& other) {
  // The copy constructor also comes through here, after the member defaults have been set, so a
  // member missing from visit_members would keep its default in a copy.
  xml_members::copy(*this, other);
  return *this;
}

int32_t SQxBivaneAppOptions::save(XmlSerializer& serializer, const QelDescStr& element_name,
                                  XmlSerializer::Node* parent, bool force) const {
  return write_app_options(serializer, parent, element_name, *this, force);
}

int32_t SQxBivaneAppOptions::load(XmlSerializer& serializer, const QelDescStr& element_name,
                                  XmlSerializer::Node* parent) {
  return read_app_options(serializer, parent, element_name, *this);
}

int32_t effective_comparison_threads(int32_t configured) {
  if (configured > 0) return configured;
  const int processors = wxThread::GetCPUCount();
  // Without this test an unknown count of -1 would give 0 threads below; a machine with 8
  // processors gives 9.
  if (processors == -1) return 2;
  return processors + 1;
}
