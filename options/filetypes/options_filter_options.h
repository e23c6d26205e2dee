#pragma once
// The base of the converter filters' options (wx class
// "QxBivaneFilterOptions", abstract) and the filter list that holds them.
//
// The converter classes themselves belong to the comparison documents,
// which derive them from this base and register them at start-up. Here the
// options model only needs the base to type its filter lists: a list is a
// keyed collection with automatic keys "0", "1", ..., a GUID per filter,
// key attribute "key" and no value element (each "item" carries its
// filter's "class" and members itself); an item is made only from the
// class it names, never from a default class.
#include "foundation/core/qel_smart_ptr.h"
#include "xml/xml_config.h"
#include "xml/xml_serializable.h"

class QxBivaneFilterOptions : public IQxConfigurationObject {
 public:
  QxBivaneFilterOptions() = default;
  ~QxBivaneFilterOptions() override = default;

 private:
  wxDECLARE_ABSTRACT_CLASS(QxBivaneFilterOptions);
};

using QxBivaneFilterList = QxConstrainedConfig<QxBivaneFilterOptions>;

// A new empty filter list in the form above; the pointer holds the
// caller's reference.
QelSerializableSmartPtr<QxBivaneFilterList> qx_new_filter_list();
