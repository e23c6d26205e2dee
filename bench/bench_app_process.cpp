// A child fed and read in memory: `bench_app_process cat <MiB>` writes that
// many pseudo-random bytes held in memory through `cat` with the redirected
// process holder, waits for the end (pumping as a waiting script does) and
// checks that the output held in memory equals the input. Exit status 0
// when equal.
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
  // Four interleaved generators, one word each in turn, so that the bytes
  // cost little next to what is measured: the generators stay in registers
  // and their multiplications run side by side (a room is a block of the
  // stream, a whole number of 32-byte rows but for a last partial one).
  uint64_t s0 = 66, s1 = 67, s2 = 68, s3 = 69;
  auto next_row = [&](uint64_t row[4]) {
    row[0] = s0 = s0 * 6364136223846793005ULL + 1442695040888963407ULL;
    row[1] = s1 = s1 * 6364136223846793005ULL + 1442695040888963407ULL;
    row[2] = s2 = s2 * 6364136223846793005ULL + 1442695040888963407ULL;
    row[3] = s3 = s3 * 6364136223846793005ULL + 1442695040888963407ULL;
  };
  while (in.position() < size) {
    uint64_t room = 0;
    uint8_t* p = in.get_room(&room, size - in.position());
    if (!p) return 3;
    const uint64_t whole = room & ~uint64_t{31};
    uint64_t row[4];
    for (uint64_t i = 0; i < whole; i += 32) {
      next_row(row);
      std::memcpy(p + i, row, sizeof row);
    }
    if (whole < room) {
      next_row(row);
      std::memcpy(p + whole, row, static_cast<size_t>(room - whole));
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
