// Dictionaries keyed by text in XML.
#include "options/settings/options_settings_dictionary.h"

int32_t qx_dictionary_detail::duplicated_key() {
  return QelError(QEL_ERR_INCONSISTENT, qel_translate(u"duplicated key while loading dictionary from xml")).code();
}
