/*
 * Marks the command history saved first, then the owner's result editor, if there is one.
 */
#include "documents/text/doc_text_command_processor.h"

#include "documents/text/doc_text_interfaces.h"

void QxTextCommandProcessor::set_save_point() {
  QxCommandProcessor::mark_saved();
  if (!m_owner) return;
  if (IQxResultEditor* editor = m_owner->get_result_editor()) editor->set_save_point();
}
