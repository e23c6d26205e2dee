#pragma once
// A receiver that writes down the request events it gets ("1001 name",
// "1002 name", "1003 n", "1005") and the property changes of the objects
// it watches ("p2 name"); names are the objects' text property 0.
#include <string>
#include <vector>

#include "documents/folders/doc_diff_feeder.h"
#include "documents/folders/doc_feeders.h"
#include "folder_test_objects.h"

namespace folder_test {

// A difference object is named after its first side.
inline std::string name_of(QxObject* object) {
  if (auto* pair = dynamic_cast<QxDiffTreeObject*>(object))
    for (int32_t side = 0; side < QX_DIFF_SIDES; ++side)
      if (pair->side(side)) return name_of(pair->side(side));
  auto* tree_object = dynamic_cast<QxTreeObject*>(object);
  QelDescStr name;
  int32_t side = 0;
  if (!tree_object || !tree_object->get_text_property(side, 0, name)) return "?";
  return str(name);
}

class EventLog final : public IQxRequestEvents {
 public:
  void on_object_fed(QelWatcherBase*, QxObjectPtr object, bool added) override {
    events.push_back(std::string(added ? "1001 " : "1002 ") + name_of(object.get()));
  }
  void on_children_listed(QelWatcherBase*, const QxObjectList& objects) override {
    events.push_back("1003 " + std::to_string(objects.count()));
  }
  void on_request_complete(QelWatcherBase*) override { events.push_back("1005"); }
  void on_property_changed(QelWatcherBase* link, int32_t property) override {
    events.push_back("p" + std::to_string(property) + " " +
                     name_of(link && link->watched() ? QxObject::of(link->watched()) : nullptr));
  }
  // Takes what was written down so far.
  std::vector<std::string> take() { return std::exchange(events, {}); }

  std::vector<std::string> events;
};

inline std::vector<std::string> names(const QxObjectList& list) {
  std::vector<std::string> out;
  for (auto it = list.begin(); it != list.end(); ++it) out.push_back(name_of(it->get()));
  return out;
}

}  // namespace folder_test
