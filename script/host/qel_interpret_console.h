#pragma once
// The object behind "System.Console": the code pages of standard input,
// output and error (input_encoding, output_encoding, error_encoding, read
// and written as encoding names), write and write_error of any number of
// arguments to descriptors 1 and 2, readline from standard input, and beep,
// which does nothing. The prototype registered under "System.Console" is
// the one console object of an interpreter.
#include <cstdint>
#include <memory>

#include "foundation/core/qel_error.h"
#include "script/qel_interpret_object.h"

class CQELFile;
class QelByteStream;
class QelInterpreterInstance;
class QelTextStreamReader;

class QelInterpretConsole : public QelInterpretObject {
 public:
  // The member ids of the id table.
  enum Member : int32_t { member_input_encoding = 0, member_output_encoding = 1, member_error_encoding = 2 };

  QelInterpretConsole();
  ~QelInterpretConsole() override;

  // The three code pages become the platform's ANSI code page.
  void attach_to_runtime(QelInterpretRuntime& runtime, bool collector_owned) override;
  void put_own_member(int32_t& code, const SQelMemberName& key, QelInterpretStack& stack,
                      const QelVariant& value) override;
  void enumerate_own_members(QelInterpretStack& stack, QelMemberNameList& list, bool include_hidden) override;
  void get_own_member(int32_t& code, const SQelMemberName& key, QelInterpretStack& stack, QelVariant& out) override;
  bool get_own_member_attributes(const SQelMemberName& key, QelInterpretStack& stack, bool* enumerable,
                                 bool* writable) override;

  uint32_t input_encoding = 0;
  uint32_t output_encoding = 0;
  uint32_t error_encoding = 0;

  // Reads one line of standard input (opened on the first call, a
  // duplicate of descriptor 0, then kept), with its line end when asked.
  // At the end of the input the line is empty.
  [[nodiscard]] QelError read_line(QelDescStr& line, bool keep_line_end);
  // Opens standard input for read_line unless it is open.
  [[nodiscard]] QelError open_input();
  bool has_input() const noexcept { return m_reader != nullptr; }

 private:
  uint32_t* field_of(int32_t id) noexcept;

  std::unique_ptr<QelByteStream> m_input;
  std::unique_ptr<QelTextStreamReader> m_reader;

  wxDECLARE_DYNAMIC_CLASS_NO_COPY(QelInterpretConsole);
};

// The class "System.Console" (base "Object") and the global "Console", a
// function object without routines whose prototype is the console,
// registered on the target (the global object when null).
int32_t qel_install_console(QelInterpreterInstance& instance, QelInterpretObject* target);
