/*
 * Gives scripts a console object that writes text to descriptors 1 and 2 and reads lines from
 * descriptor 0. Method calls arrive at one routine, which picks the action by member id, while
 * property reads and writes go through a name table to three encoding fields. Those fields are the
 * shared state: output looks its field up on each call, whereas input uses its field when the
 * reader is opened and again when a script assigns a new encoding. Standard input is opened on
 * demand, and its stream and reader then stay with the object until it is destroyed.
 */
#include "script/host/qel_interpret_console.h"

#include <unistd.h>

#include <cerrno>
#include <iterator>

#include "foundation/io/qel_byte_stream.h"
#include "foundation/io/qel_file.h"
#include "foundation/io/qel_text_stream.h"
#include "platform/ansi_code_page.h"
#include "script/host/qel_soi_table.h"
#include "script/host/qel_type_description.h"
#include "script/qel_interpreter_instance.h"
#include "script/qel_runtime.h"
#include "script/qel_script_errors.h"
#include "script/qel_stack.h"

wxIMPLEMENT_DYNAMIC_CLASS(QelInterpretConsole, QelInterpretObject);

namespace {

const SQelSOI kMemberRows[] = {
    {QEL_STR(u"input_encoding"), QelInterpretConsole::member_input_encoding, 0, 1},
    {QEL_STR(u"output_encoding"), QelInterpretConsole::member_output_encoding, 0, 1},
    {QEL_STR(u"error_encoding"), QelInterpretConsole::member_error_encoding, 0, 1},
};
// Not const, because use() prepares the table with a runtime. Reach it through console_members()
// so that no lookup runs on an unprepared table.
SQelSOITable g_members(kMemberRows, std::size(kMemberRows));

const SQelSOITable& console_members(QelInterpretStack& stack) { return g_members.use(*stack.runtime()); }

// Writes every byte, trying again after interruptions; 0 or the errno.
int write_all(int fd, const uint8_t* bytes, size_t length) {
  // A write may take only part of the buffer. If 10 bytes are asked for and 4 are taken, the
  // pointer moves on by 4 and the next round sends the remaining 6. With length 0 nothing is
  // written and the result is 0.
  while (length) {
    const ssize_t written = ::write(fd, bytes, length);
    if (written < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    bytes += written;
    length -= static_cast<size_t>(written);
  }
  return 0;
}

// These ids are stored in the method rows below and come back to console_routine as member_id, so
// the rows and the switch must agree.
enum : int32_t { id_beep = 1, id_write, id_write_error, id_readline };

// Arguments are converted and written one at a time, with no separator and no line end added. If
// the third argument fails to convert, the first two have already been written.
int32_t console_write(int32_t& code, QelInterpretConsole& console, int32_t argument_count, QelInterpretStack& stack,
                      bool to_error) {
  uint32_t encoding = to_error ? console.error_encoding : console.output_encoding;
  // Only the local copy is replaced, so the field stays unspecified and the code page is looked up
  // again on the next call.
  if (encoding == QelEncoding::unspecified) encoding = platform::ansi_code_page();
  const int fd = to_error ? 2 : 1;
  for (int32_t i = 0; i < argument_count; ++i) {
    QelIGCVariant argument(stack, stack.get_argument(i, argument_count));
    QelDescStr text;
    stack.runtime()->to_string(code, stack, argument, text);
    if (code) return code;
    if (text.is_empty()) continue;
    // The conversion has to come before get_data() and byte_length() below, which then describe
    // the encoded bytes. Its return value doubles as an error code from QEL_ERR_FIRST upwards.
    int32_t converted = text.convert(encoding, 0);
    if (converted >= QEL_ERR_FIRST) {
      stack.raise_native_error(code, QelSavedError(QelError(converted)));
      return code;
    }
    const int failure = write_all(fd, text.get_data(), static_cast<size_t>(text.byte_length()));
    if (failure) {
      stack.raise_native_error(code, QelSavedError(QelError(qel_errno_error_code(failure))));
      return code;
    }
  }
  return 0;
}

int32_t console_routine(int32_t& code, QelScriptableObject* self, int32_t argument_count, QelInterpretStack& stack,
                        QelVariant& result, int32_t member_id, bool) {
  code = 0;
  result.reset();
  // Beep needs no console, and its row names no class to check, so it returns before the cast of
  // self.
  if (member_id == id_beep) return 0;
  // The function object has checked the class of this.
  QelInterpretConsole* console = qel_object_cast<QelInterpretConsole>(self);
  if (!console) {
    QelError::clear_thread_description();
    return code = QEL_SCRIPT_UNREACHABLE_STATE;
  }
  switch (member_id) {
    case id_write: return console_write(code, *console, argument_count, stack, false);
    case id_write_error: return console_write(code, *console, argument_count, stack, true);
    case id_readline: {
      bool keep = false;
      stack.runtime()->to_boolean(code, stack, stack.get_argument(0, argument_count), keep);
      if (code) return code;
      QelDescStr line;
      try {
        // Standard input that cannot be duplicated ends the call with its
        // code; a failing reader becomes a script exception.
        if (!console->has_input()) {
          // Opening here, ahead of read_line(), keeps the two kinds of failure apart: read_line()
          // would also open the input, but its errors are raised as exceptions below.
          const QelError opened = console->open_input();
          if (opened.code() >= QEL_ERR_FIRST) return code = opened.code();
        }
        const QelError status = console->read_line(line, keep);
        if (status.code() >= QEL_ERR_FIRST) {
          stack.raise_native_error(code, QelSavedError(status));
          return code;
        }
        line = line.to_wide();
      } catch (const QelError& error) {
        stack.raise_native_error(code, QelSavedError(error));
        return code;
      }
      // A blank line read without its line end and the end of the input both give the script an
      // empty string. Asking to keep the line end tells them apart, since a blank line then still
      // carries it.
      return result.string_result(line.is_empty() ? QelDescStr(u"", 0) : line);
    }
    default: QelError::clear_thread_description(); return code = QEL_SCRIPT_UNREACHABLE_STATE;
  }
}

const SQelScriptMemberEntry kMethods[] = {
    {QEL_STR(u"beep"), id_beep, 0, &console_routine, nullptr, 0},
    {QEL_STR(u"write"), id_write, 0, &console_routine, nullptr, 1, QelDescStr(), wxCLASSINFO(QelInterpretConsole)},
    {QEL_STR(u"write_error"), id_write_error, 0, &console_routine, nullptr, 1, QelDescStr(),
     wxCLASSINFO(QelInterpretConsole)},
    {QEL_STR(u"readline"), id_readline, 0, &console_routine, nullptr, 1, QelDescStr(),
     wxCLASSINFO(QelInterpretConsole)},
};

// The class information makes the prototype itself a QelInterpretConsole, so the encodings and the
// opened input belong to that one object and are shared by the scripts of the interpreter.
const QelScriptClassDescriptor kClasses[] = {
    {QEL_STR(u"System.Console"), QEL_STR(u"Object"), wxCLASSINFO(QelInterpretConsole), kMethods, std::size(kMethods)},
};

const SQelScriptMemberEntry kGlobals[] = {
    {QEL_STR(u"Console"), 0, 0, nullptr, nullptr, 0, QEL_STR(u"System.Console")},
};

}  // namespace

QelInterpretConsole::QelInterpretConsole() = default;
// Defined here, where the stream and reader types are complete; the header only declares them, and
// unique_ptr needs the full types to delete them. The reader is declared last and so is destroyed
// before the stream it reads from.
QelInterpretConsole::~QelInterpretConsole() = default;

void QelInterpretConsole::attach_to_runtime(QelInterpretRuntime& runtime, bool collector_owned) {
  QelInterpretObject::attach_to_runtime(runtime, collector_owned);
  input_encoding = output_encoding = error_encoding = platform::ansi_code_page();
}

// Maps a table id to its field. Null means the name is not one of the three encodings, and the
// property methods then turn to the base class.
uint32_t* QelInterpretConsole::field_of(int32_t id) noexcept {
  switch (id) {
    case member_input_encoding: return &input_encoding;
    case member_output_encoding: return &output_encoding;
    case member_error_encoding: return &error_encoding;
    default: return nullptr;
  }
}

void QelInterpretConsole::put_own_member(int32_t& code, const SQelMemberName& key, QelInterpretStack& stack,
                                         const QelVariant& value) {
  uint32_t* field = field_of(console_members(stack).id_of(key));
  if (!field) {
    QelInterpretObject::put_own_member(code, key, stack, value);
    return;
  }
  code = 0;
  // The setter works on a copy, so a value it rejects leaves the current encoding in place.
  uint32_t encoding = *field;
  code = qel_type_encoding.setter(stack, &encoding, value, this, QelDescStr());
  if (code) return;
  *field = encoding;
  // A reader that is already open has its own encoding and must be told of the change; before
  // opening, open_input() picks up the field. Assigning unspecified leaves an open reader with the
  // encoding it has.
  if (field == &input_encoding && m_reader && encoding != QelEncoding::unspecified) m_reader->set_encoding(encoding);
}

void QelInterpretConsole::enumerate_own_members(QelInterpretStack& stack, QelMemberNameList& list,
                                                bool include_hidden) {
  console_members(stack).enumerate(list, include_hidden);
  QelInterpretObject::enumerate_own_members(stack, list, include_hidden);
}

void QelInterpretConsole::get_own_member(int32_t& code, const SQelMemberName& key, QelInterpretStack& stack,
                                         QelVariant& out) {
  uint32_t* field = field_of(console_members(stack).id_of(key));
  if (!field) {
    QelInterpretObject::get_own_member(code, key, stack, out);
    return;
  }
  code = qel_type_encoding.getter(stack, field, out, this, QelDescStr());
}

bool QelInterpretConsole::get_own_member_attributes(const SQelMemberName& key, QelInterpretStack& stack,
                                                    bool* enumerable, bool* writable) {
  if (console_members(stack).attributes_of(key, enumerable, writable)) return true;
  return QelInterpretObject::get_own_member_attributes(key, stack, enumerable, writable);
}

QelError QelInterpretConsole::open_input() {
  if (m_reader) return QelError(QEL_OK);
  auto file = std::make_unique<CQELFile>();
  QelError opened = file->open_standard(0);
  // Nothing has been stored yet, so m_reader stays null and a later call tries to open the input
  // again.
  if (opened.code() >= QEL_ERR_FIRST) return opened;
  auto input = std::make_unique<QelByteStream>();
  input->attach(file.release(), true);
  const uint32_t encoding = input_encoding == QelEncoding::unspecified ? platform::ansi_code_page() : input_encoding;
  // The reader starts from the stream object, not from the local pointer. Moving that pointer into
  // m_input leaves the stream at the same address, so the reader stays valid as long as m_input is
  // kept.
  m_reader = std::make_unique<QelTextStreamReader>(input->begin(), encoding, false);
  m_input = std::move(input);
  return QelError(QEL_OK);
}

QelError QelInterpretConsole::read_line(QelDescStr& line, bool keep_line_end) {
  if (!m_reader) {
    QelError opened = open_input();
    if (opened.code() >= QEL_ERR_FIRST) return opened;
  }
  line = QelDescStr(u"", 0);
  // A false result has two meanings: with a reader that is still ok it is the end of the input,
  // reported as QEL_OK; otherwise the reader's status is returned.
  if (!m_reader->read_line(line, keep_line_end) && !m_reader->is_ok()) return m_reader->get_status();
  return QelError(QEL_OK);
}

int32_t qel_install_console(QelInterpreterInstance& instance, QelInterpretObject* target) {
  const SQelScriptRegistration registration{kGlobals, std::size(kGlobals), kClasses, std::size(kClasses)};
  return instance.register_classes(registration, target);
}
