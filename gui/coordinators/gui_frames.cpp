#include "gui/coordinators/gui_frames.h"

void QxFrame::set_current_object(IQxApplicativeObject* object) {
  if (current_object() == object) return;
  m_current.detach();
  // A passive record: it only forgets the object when the object goes.
  if (object) object->add_watcher(&m_current, object);
}

IQxApplicativeObject* QxFrame::current_object() const {
  return static_cast<IQxApplicativeObject*>(m_current.watched());
}
