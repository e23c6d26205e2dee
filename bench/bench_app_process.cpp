// A child fed and read in memory: `bench_app_process cat <MiB>` writes that
// many pseudo-random bytes held in memory through `cat` with the redirected
// process holder, waits for the end (pumping as a waiting script does) and
// checks that the output held in memory equals the input. Exit status 0
// when equal.
#include <algorithm>
#include <cstdint>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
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
  QelSmartPtr<Holder> holder(new Holder);
  holder->command_line = QelDescStr(argv[1]);
  holder->input_wanted = holder->output_wanted = true;
  // The input is made where the process holds it, in its stream's room.
  QelByteStreamIter in(&holder->input_bytes);
  if (!in.reserve(size)) return 3;
  // Four interleaved generators, so that the bytes cost little next to
  // what is measured.
  uint64_t state[4] = {66, 67, 68, 69};
  while (in.position() < size) {
    uint64_t room = 0;
    uint8_t* p = in.get_room(&room, size - in.position());
    if (!p) return 3;
    for (uint64_t i = 0; i < room; i += 32) {
      uint64_t words[4];
      for (int k = 0; k < 4; ++k) words[k] = state[k] = state[k] * 6364136223846793005ULL + 1442695040888963407ULL;
      std::memcpy(p + i, words, std::min<uint64_t>(sizeof words, room - i));
    }
    in.commit_room(room);
  }
  if (!holder->input_bytes.is_ok()) return 3;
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
