// image_compare: compares two image files with the pixel comparison and
// prints its counters, mean squared error and PSNR; writes the difference
// image as PNG when asked. A developer tool for tests and benchmarks; not
// shipped.
//
//   image_compare [--psnr] [--per-channel] [--offset=DX,DY] [--out=DIFF.png]
//                 A B [STYLE [E [D]]]
//
// STYLE is the view style (default 2), E the exactness and D the difference
// threshold (defaults 0 and 20). Prints, one per line:
//   size W H / exact N / different N / mse X / psnr X ("inf" when equal)
// with --psnr for the last two, and "time S" (seconds of the comparison
// alone, reading and writing left out). Exit 0, or 2 with a message on
// stderr when a file cannot be read or written.
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "documents/images/img_codecs.h"
#include "documents/images/img_diff.h"

using namespace QxImagesDiff;

int main(int argc, char** argv) {
  SDiffOptions options;
  SComparisonLayout layout;
  std::string out_path;
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--psnr") {
      options.compute_psnr = true;
    } else if (arg == "--per-channel") {
      options.chanel_per_chanel = true;
    } else if (arg.rfind("--offset=", 0) == 0) {
      int dx = 0, dy = 0;
      if (std::sscanf(arg.c_str() + 9, "%d,%d", &dx, &dy) != 2) {
        std::fprintf(stderr, "image_compare: bad offset %s\n", arg.c_str());
        return 2;
      }
      layout.offset = wxSize(dx, dy);
    } else if (arg.rfind("--out=", 0) == 0) {
      out_path = arg.substr(6);
    } else {
      args.push_back(arg);
    }
  }
  if (args.size() < 2 || args.size() > 5) {
    std::fprintf(stderr, "usage: image_compare [--psnr] [--per-channel] [--offset=DX,DY] [--out=DIFF.png] A B [STYLE [E [D]]]\n");
    return 2;
  }
  if (args.size() > 2) layout.view_style = std::atoi(args[2].c_str());
  if (args.size() > 3) options.exactness_threshold = std::atoi(args[3].c_str());
  if (args.size() > 4) options.difference_threshold = std::atoi(args[4].c_str());
  QxImage images[2];
  for (int i = 0; i < 2; ++i) {
    SImageError error;
    if (!read_image_file(args[size_t(i)], images[i], error)) {
      std::fprintf(stderr, "image_compare: %s: %s\n", args[size_t(i)].c_str(), error.message.c_str());
      return 2;
    }
  }
  SDiffResult result;
  int32_t code = 0;
  const auto start = std::chrono::steady_clock::now();
  compare_images(code, images[0], images[1], options, layout, result);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (code != 0) {
    std::fprintf(stderr, "image_compare: comparison failed (%d)\n", code);
    return 2;
  }
  std::printf("size %d %d\nexact %d\ndifferent %d\n", result.difference.width(), result.difference.height(),
              result.exact_count, result.different_count);
  if (options.compute_psnr) {
    std::printf("mse %.10g\n", result.mse);
    if (std::isinf(result.psnr)) {
      std::printf("psnr inf\n");
    } else {
      std::printf("psnr %.6g\n", result.psnr);
    }
  }
  std::printf("time %.6f\n", seconds);
  if (!out_path.empty()) {
    SImageError error;
    if (!write_png_file(result.difference, out_path, error)) {
      std::fprintf(stderr, "image_compare: %s\n", error.message.c_str());
      return 2;
    }
  }
  return 0;
}
