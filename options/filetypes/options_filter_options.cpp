// The base of the converter filters' options and the filter list.
#include "options/filetypes/options_filter_options.h"

wxIMPLEMENT_ABSTRACT_CLASS(QxBivaneFilterOptions, IQxConfigurationObject);

QelSerializableSmartPtr<QxBivaneFilterList> qx_new_filter_list() {
  QelSerializableSmartPtr<QxBivaneFilterList> list(new QxBivaneFilterList(false, true, true));
  list->set_key_attribute_name(QEL_STR(u"key"));
  list->set_value_element_name(QelDescStr());
  return list;
}
