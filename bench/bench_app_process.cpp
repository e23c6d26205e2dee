// A child fed and read in memory: `bench_app_process cat <MiB>` writes that
// many pseudo-random bytes held in memory through `cat` with the redirected
// process holder, waits for the end (pumping as a waiting script does) and
// checks that the output held in memory equals the input. Exit status 0
// when equal.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "app/app_process.h"

namespace {

using Holder = QelSingleCounted<QxRedirectedProcessHolder>;

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: bench_app_process <command> <MiB>\n");
    return 2;
  }
  const uint64_t size = static_cast<uint64_t>(std::atoll(argv[2])) << 20;
  std::string input(size, '\0');
  uint64_t state = 66;
  for (uint64_t i = 0; i + 8 <= size; i += 8) {
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    std::memcpy(&input[i], &state, 8);
  }
  QelSmartPtr<Holder> holder(new Holder);
  holder->command_line = QelDescStr(argv[1]);
  holder->input_wanted = holder->output_wanted = true;
  QelByteStreamIter(&holder->input_bytes).write(input.data(), input.size());
  // The process holds its bytes from now on.
  std::string().swap(input);
  if (qel_is_error(QelSavedError(holder->launch()).code())) return 3;
  while (!holder->is_finished()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  uint64_t in_length = 0, out_length = 0;
  if (!holder->input_bytes.get_length(&in_length) || !holder->output_bytes.get_length(&out_length)) return 4;
  if (in_length != out_length) return 5;
  uint64_t position = 0;
  while (position < in_length) {
    uint64_t a = 0, b = 0;
    const uint8_t* x = holder->input_bytes.pointer_at(position, &a);
    const uint8_t* y = holder->output_bytes.pointer_at(position, &b);
    const uint64_t n = a < b ? a : b;
    if (!x || !y || n == 0 || std::memcmp(x, y, n) != 0) return 6;
    position += n;
  }
  return holder->exit_code() == 0 ? 0 : 7;
}
