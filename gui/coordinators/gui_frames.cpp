#include "gui/coordinators/gui_frames.h"

#include "foundation/core/qel_error_codes.h"

void QxFrame::set_current_object(IQxApplicativeObject* object) {
  if (current_object() == object) return;
  m_current.detach();
  // A passive record: it only forgets the object when the object goes.
  if (object) object->add_watcher(&m_current, object);
}

IQxApplicativeObject* QxFrame::current_object() const {
  return static_cast<IQxApplicativeObject*>(m_current.watched());
}

QelError QxMainFrame::show_document_in_view(wxWindow*, QxBivaneDocument*, bool) {
  return QelError(QEL_ERR_NOT_IMPLEMENTED);
}

QelError QxMainFrame::close_view(wxWindow*) { return QelError(QEL_ERR_NOT_IMPLEMENTED); }

QelError QxMainFrame::select_view(wxWindow*) { return QelError(QEL_ERR_NOT_IMPLEMENTED); }

QelError QxMainFrame::close() { return QelError(QEL_ERR_NOT_IMPLEMENTED); }
