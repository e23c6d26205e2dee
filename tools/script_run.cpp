// script_run: runs a script file with a print global of its own.
//   script_run [--write OUT.vqit] [--disassemble] [--budget N] FILE.js
//   script_run [--budget N] FILE.vqit
//   script_run --records [...] FILE.js
// Source files are UTF-8. With --write the compiled script is written to
// OUT.vqit, read back and the loaded copy runs. Printed lines go to standard
// output; an uncaught error goes to standard error and the exit code is 1
// (2 for unusable arguments or files). With --budget the run asks a user
// interface after every instruction whether to go on, which answers no
// after N instructions (0: never), so that the run stops with QEL_ERR_CANCELED.
// With --records (in a build with the XML library) the interpreter also has
// the serialisation classes and the sample records of xml_sample_records.h.
// With --vfs (in a build with the file-system library) the local and
// memory plug-ins serve the class URL and the global VFS, and the
// interpreter waits through the silent user interface.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>

#include "foundation/core/qel_encoding.h"
#include "foundation/io/qel_byte_stream.h"
#include "foundation/io/qel_user_interface.h"
#include "script/qel_evaluator.h"
#include "script/qel_script_compiler.h"
#include "script/qel_script_console.h"
#ifdef BIVANE_SCRIPT_RUN_RECORDS
#include "tools/xml_sample_records.h"
#include "xml/xml_serializable_script.h"
#endif
#ifdef BIVANE_SCRIPT_RUN_VFS
#include "vfs/local/vfs_local_fs.h"
#include "vfs/memory/vfs_memory_fs.h"
#include "vfs/vfs_registry.h"
#include "vfs/vfs_url_script.h"
#endif

namespace {

std::string utf8(const QelDescStr& text) {
  if (text.is_empty()) return std::string();
  return std::string(text.to_wx_string().utf8_str());
}

void print_line(void*, const QelDescStr& line) {
  std::string text = utf8(line);
  text.push_back('\n');
  std::fwrite(text.data(), 1, text.size(), stdout);
}

bool read_file(const std::string& path, std::string& bytes) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return !in.bad();
}

bool ends_with(const std::string& s, const std::string& tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

QelInterpretText* load(const std::string& bytes, QelInterpretRuntime& runtime, int32_t& code) {
  QelByteStream stream;
  stream.attach_memory(bytes.data(), bytes.size());
  QelByteStreamIter in = stream.begin();
  auto* script = new QelInterpretText(&runtime);
  script->add_reference();
  code = script->read_binary(in);
  if (code) {
    script->release();
    return nullptr;
  }
  return script;
}

// Counts the instructions down; cheap enough to be asked after each one.
class BudgetInterface final : public VqUserInterface {
 public:
  explicit BudgetInterface(uint64_t budget) : m_left(budget), m_limited(budget != 0) {}
  bool keep_going() override { return !m_limited || m_left-- > 0; }
  void begin_work(int32_t) override {}
  void end_work() override {}
  void log_text(int32_t, const wxString& message, const wxString& context, const wxDateTime&) override {
    const wxString line = (context.empty() ? message : context + ": " + message) + "\n";
    std::fputs(line.utf8_str(), stderr);
  }

 private:
  uint64_t m_left;
  bool m_limited;
};

VqUserInterface* budget_interface(void* data) { return static_cast<BudgetInterface*>(data); }

}  // namespace

int main(int argc, char** argv) {
  std::string write_path, file;
  bool disassemble = false;
  bool records = false;
  bool vfs = false;
  bool budgeted = false;
  uint64_t budget = 0;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--write" && i + 1 < argc) {
      write_path = argv[++i];
    } else if (arg == "--budget" && i + 1 < argc) {
      budgeted = true;
      budget = std::strtoull(argv[++i], nullptr, 10);
    } else if (arg == "--disassemble") {
      disassemble = true;
    } else if (arg == "--records") {
      records = true;
    } else if (arg == "--vfs") {
      vfs = true;
    } else {
      file = arg;
    }
  }
  if (file.empty()) {
    std::cerr << "usage: script_run [--write OUT.vqit] [--disassemble] [--budget N] [--records] [--vfs] FILE.js|FILE.vqit\n";
    return 2;
  }
  std::string bytes;
  if (!read_file(file, bytes)) {
    std::cerr << "script_run: cannot read " << file << "\n";
    return 2;
  }
  QelInterpreterInstance* instance = qel_set_up_console_interpreter(&print_line, nullptr);
  if (!instance) {
    std::cerr << "script_run: no interpreter\n";
    return 2;
  }
  if (records) {
#ifdef BIVANE_SCRIPT_RUN_RECORDS
    if (install_serialization_classes(*instance, nullptr) != 0 || install_sample_records(*instance, nullptr) != 0) {
      std::cerr << "script_run: the record classes cannot be installed\n";
      qel_destroy_thread_interpreter();
      return 2;
    }
#else
    std::cerr << "script_run: built without the XML library, no --records\n";
    qel_destroy_thread_interpreter();
    return 2;
#endif
  }
  if (vfs) {
#ifdef BIVANE_SCRIPT_RUN_VFS
    register_local_file_system_plugin();
    register_special_file_system_plugin();
    instance->set_user_interface_provider([](void*) -> VqUserInterface* { return &vq_no_user_interface(); },
                                          nullptr);
    if (register_vfs_script_classes(*instance).code() != 0) {
      std::cerr << "script_run: the file-system classes cannot be installed\n";
      qel_destroy_thread_interpreter();
      return 2;
    }
#else
    std::cerr << "script_run: built without the file-system library, no --vfs\n";
    qel_destroy_thread_interpreter();
    return 2;
#endif
  }
  BudgetInterface budget_ui(budget);
  if (budgeted) instance->set_user_interface_provider(&budget_interface, &budget_ui);
  int exit_code = 0;
  {
    QelInterpretText* script = nullptr;
    if (ends_with(file, ".vqit")) {
      int32_t code = 0;
      script = load(bytes, instance->runtime(), code);
      if (!script) {
        std::cerr << "script_run: " << file << " is no compiled script (" << code << ")\n";
        qel_destroy_thread_interpreter();
        return 2;
      }
    } else {
      script = new QelInterpretText(&instance->runtime());
      script->add_reference();
      script->set_source_name(QelDescStr(file.c_str(), -1, QelEncoding::utf8));
      QelSyntaxErrorInfo info;
      QelDescStr source(reinterpret_cast<const uint8_t*>(bytes.data()), static_cast<int64_t>(bytes.size()),
                        QelEncoding::utf8);
      if (!compile_script_text(source, *script, info, nullptr, true)) {
        QelSavedError saved(format_syntax_error(info));
        std::cerr << "SyntaxError: " << utf8(saved.get_message()) << "\n";
        script->release();
        qel_destroy_thread_interpreter();
        return 1;
      }
      if (!write_path.empty()) {
        QelByteStream stream;
        QelByteStreamIter out = stream.begin();
        if (!script->write_binary(out, QelEncoding::utf8) || !stream.is_ok()) {
          std::cerr << "script_run: cannot write the compiled script\n";
          exit_code = 2;
        }
        std::string stored(static_cast<size_t>(stream.raw_length()), '\0');
        if (!stream.read_exactly_at(0, stored.data(), stored.size())) {
          std::cerr << "script_run: cannot read the compiled script back\n";
          exit_code = 2;
        }
        std::ofstream file_out(write_path, std::ios::binary);
        file_out.write(stored.data(), static_cast<std::streamsize>(stored.size()));
        file_out.close();
        if (!file_out) {
          std::cerr << "script_run: cannot write " << write_path << "\n";
          exit_code = 2;
        }
        int32_t code = 0;
        QelInterpretText* loaded = load(stored, instance->runtime(), code);
        if (!loaded || !loaded->is_equal(*script)) {
          std::cerr << "script_run: the stored script does not read back equal (" << code << ")\n";
          if (loaded) loaded->release();
          exit_code = 2;
        } else {
          loaded->set_source_name(script->get_source_name());
          script->release();
          script = loaded;
        }
      }
    }
    if (disassemble) std::cout << script->disassemble();
    std::fflush(stdout);
    if (exit_code == 0) {
      QelVariant this_value;
      this_value.set_object(instance->get_global_object());
      QelScriptFailure failure = run_compiled_script(*script, instance->scope_chain(), *instance, this_value);
      std::fflush(stdout);
      if (failure.code) {
        QelSavedError error(make_error_from_script_failure(failure));
        std::cerr << "uncaught: " << utf8(error.get_message()) << "\n";
        exit_code = 1;
      }
    }
    script->release();
  }
  qel_destroy_thread_interpreter();
#ifdef BIVANE_SCRIPT_RUN_VFS
  // After the interpreter: its URLs may name the plug-ins.
  if (vfs) release_file_system_plugins();
#endif
  return exit_code;
}
