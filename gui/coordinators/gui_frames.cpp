/*
 * Holds each window's command target through one watcher record, so setting a target drops the
 * former one. The base main window refuses the view operations until a subclass overrides them.
 */
#include "gui/coordinators/gui_frames.h"

#include "foundation/core/qel_error_codes.h"

void QxApplicativeObjectLink::set(IQxApplicativeObject* object) {
  if (get() == object) return;
  m_record.detach();
  // A passive record: it only forgets the object when the object goes.
  if (object) object->add_watcher(&m_record, object);
}

IQxApplicativeObject* QxApplicativeObjectLink::get() const {
  // The downcast holds because set() alone gives this record an object to watch.
  return static_cast<IQxApplicativeObject*>(m_record.watched());
}

void QxFrame::set_current_object(IQxApplicativeObject* object) { m_current.set(object); }

QelError QxMainFrame::show_document_in_view(wxWindow*, QxBivaneDocument*, bool) {
  return QelError(QEL_ERR_NOT_IMPLEMENTED);
}

QelError QxMainFrame::close_view(wxWindow*) { return QelError(QEL_ERR_NOT_IMPLEMENTED); }

QelError QxMainFrame::select_view(wxWindow*) { return QelError(QEL_ERR_NOT_IMPLEMENTED); }

QelError QxMainFrame::close() { return QelError(QEL_ERR_NOT_IMPLEMENTED); }
