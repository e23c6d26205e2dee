// Compiling a script against loading its compiled form, as whole processes:
//   bench_script_load generate FILE MB     writes a script of about MB megabytes
//   bench_script_load compile FILE [OUT]   compiles it (and writes OUT.vqit)
//   bench_script_load load OUT             reads the compiled script
// Both modes print the instruction and string counts, so that the runs can
// be checked to agree; time them with hyperfine (see README.md).
#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>

#include <wx/init.h>

#include "foundation/core/qel_encoding.h"
#include "foundation/io/qel_byte_stream.h"
#include "script/qel_interpret_text.h"
#include "script/qel_script_compiler.h"

namespace {

std::string read(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

int report(const QelInterpretText& script) {
  std::cout << script.instruction_count() << " words, " << script.strings().size() << " strings, "
            << script.functions().size() << " functions\n";
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  wxInitializer initializer;
  if (argc < 3) {
    std::cerr << "usage: bench_script_load generate FILE MB | compile FILE [OUT] | load OUT\n";
    return 2;
  }
  const std::string mode = argv[1], path = argv[2];
  if (mode == "generate") {
    const size_t target = (argc > 3 ? std::stoul(argv[3]) : 1) << 20;
    std::string text;
    for (size_t i = 0; text.size() < target; ++i) {
      const std::string n = std::to_string(i);
      text += "function f" + n + "(a, b) {\n  var total = 0, name = 'item " + n + "';\n"
              "  for (var k = 0; k < a; k++) { if (k % 3 == 0) continue; total += k * b; }\n"
              "  try { total = check" + n + "(total) } catch (e) { total = -1 } finally { b = 0 }\n"
              "  switch (total & 3) { case 0: return name; case 1: return total; default: return a ? b : null }\n"
              "}\nvar v" + n + " = f" + n + "(" + n + ", 2) + \" done\";\n";
    }
    std::ofstream(path, std::ios::binary) << text;
    return 0;
  }
  if (mode == "compile") {
    const std::string bytes = read(path);
    auto* script = new QelInterpretText(nullptr);
    script->add_reference();
    QelSyntaxErrorInfo error;
    QelDescStr source(reinterpret_cast<const uint8_t*>(bytes.data()), static_cast<int64_t>(bytes.size()),
                      QelEncoding::utf8);
    if (!compile_script_text(source, *script, error)) {
      std::cerr << "syntax error " << error.code << " at line " << error.line << "\n";
      return 1;
    }
    if (argc > 3) {
      QelByteStream stream;
      QelByteStreamIter out = stream.begin();
      if (!script->write_binary(out, QelEncoding::utf8)) return 1;
      std::string stored(static_cast<size_t>(stream.raw_length()), '\0');
      // A compiled file that cannot be read back whole is not written.
      if (!stream.read_exactly_at(0, stored.data(), stored.size())) {
        std::cerr << "the compiled script could not be read back\n";
        return 1;
      }
      std::ofstream(argv[3], std::ios::binary) << stored;
    }
    int rc = report(*script);
    script->release();
    return rc;
  }
  if (mode == "load") {
    const std::string bytes = read(path);
    QelByteStream stream;
    stream.attach_memory(bytes.data(), bytes.size());
    QelByteStreamIter in = stream.begin();
    auto* script = new QelInterpretText(nullptr);
    script->add_reference();
    const int32_t code = script->read_binary(in);
    if (code) {
      std::cerr << "load failed: " << code << "\n";
      return 1;
    }
    int rc = report(*script);
    script->release();
    return rc;
  }
  return 2;
}
