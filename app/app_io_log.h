#pragma once
// A toolkit log target that writes time-stamped lines to an I/O descriptor
// (the destination of --log-to): UTF-8 with a byte-order mark before the
// first text, each line the toolkit's time stamp and the record's text
// followed by the writer's line end. Writes are serialised by a lock of the
// log's own. A text that cannot be converted (a character that would be
// lost, or a lone surrogate) loses only its own text and line end (the time
// stamp of that line stays); any other failure of the conversion reaches the
// caller. A failing descriptor keeps its failure in the stream's status.
#include <wx/log.h>

#include "foundation/core/qel_locks.h"
#include "foundation/io/qel_byte_stream.h"
#include "foundation/io/qel_io_desc.h"
#include "foundation/io/qel_text_stream.h"

class VqIOLog : public wxLog {
 public:
  // The descriptor (owned when asked) is written from its current position;
  // without mark no byte-order mark comes first (a log appended to a file
  // that has its text already).
  VqIOLog(CQELIODesc* descriptor, bool owns, bool mark = true);
  ~VqIOLog() override;
  VqIOLog(const VqIOLog&) = delete;
  VqIOLog& operator=(const VqIOLog&) = delete;

 protected:
  void DoLogText(const wxString& text) override;

 private:
  QelByteStream m_stream;
  QelByteStreamIter m_position;
  QelTextStreamWriter m_writer;
  QelCriticalSection m_lock;
};
