// The redirected process holder behind the source-control driver's holders.
#include "app/app_scc_process.h"

#include <algorithm>
#include <string>

#include "app/app_process.h"
#include "foundation/core/qel_ref_count.h"
#include "foundation/io/qel_file.h"
#include "vfs/scc/scc_process.h"

namespace {

using Holder = QelSingleCounted<QxRedirectedProcessHolder>;

class SccProcessHolder final : public scc::ProcessHolder, public Qel::RefCounted<SccProcessHolder> {
 public:
  SccProcessHolder() : m_holder(new Holder) {}

  void add_reference() const override { ref_add(); }
  void release() const override { ref_release(); }

  int32_t set_output_file(const wxString& path) override {
    const QelError opened =
        m_holder->output_bytes.open_file(QelDescStr(path), QelOpenMode::write | QelOpenMode::create_always);
    return opened.code();
  }

  void close_output_file() override {
    if (m_holder->output_bytes.is_descriptor()) m_holder->output_bytes.reset();
  }

  QelError launch() override {
    Holder& h = *m_holder;
    h.command_line = QelDescStr(command_line);
    h.display_command_line = QelDescStr(display_line);
    h.environment_reset = environment_reset;
    h.patched_variables.clear();
    for (const wxString& variable : patched_variables) h.patched_variables.push_back(QelDescStr(variable));
    h.check_exit_code = check_exit_code;
    h.expected_exit_code = expected_exit_code;
    // An empty input: a tool that asks a question reads its end at once.
    h.input_wanted = input_wanted;
    h.output_wanted = output_wanted;
    m_passed = false;
    m_let_go = 0;
    return h.launch();
  }

  bool is_finished() override { return m_holder->is_finished(); }
  void wait_for_end(int32_t timeout_ms) override { m_holder->wait_for_end(timeout_ms); }
  QelError get_status() override { return m_holder->get_status(); }
  int32_t exit_code() const override { return m_holder->exit_code(); }

  std::string captured_output() const override {
    QelByteStream& stream = m_holder->output_bytes;
    if (!stream.is_memory() || m_passed) return std::string();
    const uint64_t length = m_holder->output_written();
    if (length == 0) return std::string();
    std::string out(static_cast<size_t>(length), '\0');
    uint64_t got = 0;
    if (!stream.read_at(0, out.data(), length, &got)) return std::string();
    out.resize(static_cast<size_t>(got));
    return out;
  }

  uint64_t read_output(uint64_t from, std::string& appended, uint64_t most) const override {
    QelByteStream& stream = m_holder->output_bytes;
    if (!stream.is_memory() || from < m_let_go) return 0;
    // Positions in the stream start after the bytes let go.
    const uint64_t at = from - m_let_go;
    const uint64_t written = m_holder->output_written();
    if (written <= at) return 0;
    const uint64_t count = std::min(written - at, most);
    const size_t old_size = appended.size();
    appended.resize(old_size + static_cast<size_t>(count));
    uint64_t got = 0;
    if (!stream.read_at(at, appended.data() + old_size, count, &got)) got = 0;
    appended.resize(old_size + static_cast<size_t>(got));
    if (m_passed && at + got == written) {
      // Everything captured has been read: the next bytes go over it. At
      // the first rewind the room the kept bytes grew beyond a pipe's worth
      // goes too.
      const bool first_rewind = m_let_go == 0;
      m_let_go += written;
      m_holder->rewind_output(first_rewind);
    }
    return got;
  }

  void pass_output() override { m_passed = true; }
  bool output_passed() const override { return m_passed; }

  void kill() override { m_holder->detach_and_kill(); }

 private:
  friend Qel::RefCounted<SccProcessHolder>;
  // A running child dies with its holder.
  ~SccProcessHolder() override = default;

  QelSmartPtr<Holder> m_holder;
  bool m_passed = false;
  // The bytes of output let go before the stream's first one.
  mutable uint64_t m_let_go = 0;
};

}  // namespace

void qx_install_scc_process_holders() {
  scc::set_process_holder_maker([] { return scc::ProcessHolderPtr(new SccProcessHolder); });
}
