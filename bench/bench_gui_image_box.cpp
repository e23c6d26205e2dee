// A 10000 x 10000 PNG at zoom 4 in a 1280 x 1000 window: the image box's
// first paint, a scroll step inside its cached area and the memory it
// takes beyond the image, against a box that scales the view's part of the
// image at every paint (no cache) on the same image in the same run.
// Targets: first paint 300 ms, a scroll step 16 ms, memory at most the
// image plus twice the cached area.
// Needs a display: tests/common/xvfb_test_run build/bench/bench/bench_gui_image_box [PNG]
// (without a PNG, one is made in /dev/shm, once).
#include <wx/app.h>
#include <wx/dcclient.h>
#include <wx/frame.h>
#include <wx/image.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <string>
#include <unistd.h>

#include "gui/widgets/gui_image_box.h"

namespace {

constexpr int kSide = 10000;
constexpr double kZoom = 4;
constexpr int kSteps = 20;
constexpr int kStep = 16;

long resident_bytes() {
  std::ifstream statm("/proc/self/statm");
  long pages = 0;
  long resident = 0;
  statm >> pages >> resident;
  return resident * sysconf(_SC_PAGESIZE);
}

double ms_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

// Counts its paints.
class TimedImageBox : public wxImageBox {
 public:
  using wxImageBox::wxImageBox;
  void OnPaint(wxPaintEvent& event) override {
    const auto start = std::chrono::steady_clock::now();
    wxImageBox::OnPaint(event);
    painting += ms_since(start);
    ++paints;
  }
  int paints = 0;
  double painting = 0;  // ms inside the paint handler
};

// The peer: the part of the image under the view scaled and drawn at
// every paint.
class ScalingBox : public wxScrolledWindow {
 public:
  ScalingBox(wxWindow* parent, const wxImage& image) : wxScrolledWindow(parent), m_image(image) {
    SetScrollRate(1, 1);
    SetVirtualSize(static_cast<int>(image.GetWidth() * kZoom), static_cast<int>(image.GetHeight() * kZoom));
    Bind(wxEVT_PAINT, &ScalingBox::OnPaint, this);
    Bind(wxEVT_ERASE_BACKGROUND, [](wxEraseEvent&) {});
  }
  int paints = 0;
  double painting = 0;

 private:
  void OnPaint(wxPaintEvent&) {
    const auto start = std::chrono::steady_clock::now();
    PaintView();
    painting += ms_since(start);
    ++paints;
  }
  void PaintView() {
    wxPaintDC dc(this);
    DoPrepareDC(dc);
    int x = 0, y = 0;
    CalcUnscrolledPosition(0, 0, &x, &y);
    const wxSize client = GetClientSize();
    const wxRect source(static_cast<int>(x / kZoom), static_cast<int>(y / kZoom),
                        std::min(static_cast<int>(client.x / kZoom) + 1, m_image.GetWidth() - static_cast<int>(x / kZoom)),
                        std::min(static_cast<int>(client.y / kZoom) + 1, m_image.GetHeight() - static_cast<int>(y / kZoom)));
    const wxImage part = m_image.GetSubImage(source).Scale(static_cast<int>(source.width * kZoom),
                                                           static_cast<int>(source.height * kZoom));
    dc.DrawBitmap(wxBitmap(part), static_cast<int>(source.x * kZoom), static_cast<int>(source.y * kZoom), false);
  }
  wxImage m_image;
};

// Runs events until the window has painted once more.
template <class Box>
double paint_after(Box* box, const std::function<void()>& change) {
  const int before = box->paints;
  const auto start = std::chrono::steady_clock::now();
  change();
  // The toolkit's own Update (the image box's sends its event): the paint
  // now, not at the display's next frame.
  box->wxScrolledWindow::Update();
  while (box->paints == before && ms_since(start) < 10000) wxTheApp->Yield(true);
  const double took = ms_since(start);
  wxTheApp->Yield(true);
  return took;
}

struct Figures {
  double first = 0;
  double worst_step = 0;
  double mean_step = 0;
  double mean_handler = 0;  // of the steps' paint handlers
  double leaving = 0;       // a step out of the cached area
};

template <class Box>
Figures scroll_steps(Box* box, Figures figures) {
  paint_after(box, [&] { box->Scroll(20000, 20000); });
  const double painting = box->painting;
  double sum = 0;
  for (int i = 1; i <= kSteps; ++i) {
    const double took = paint_after(box, [&] { box->Scroll(20000 + i * kStep, 20000); });
    sum += took;
    figures.worst_step = std::max(figures.worst_step, took);
  }
  figures.mean_step = sum / kSteps;
  figures.mean_handler = (box->painting - painting) / kSteps;
  figures.leaving = paint_after(box, [&] { box->Scroll(22000, 20000); });
  return figures;
}

class BenchApp : public wxApp {
 public:
  bool OnInit() override { return true; }
};

std::string make_image() {
  const std::string path = "/dev/shm/bench_gui_image_box-10000.png";
  if (access(path.c_str(), R_OK) == 0) return path;
  wxImage image(kSide, kSide, false);
  unsigned char* data = image.GetData();
  for (int y = 0; y < kSide; ++y)
    for (int x = 0; x < kSide; ++x, data += 3) {
      data[0] = static_cast<unsigned char>(x * 255 / kSide);
      data[1] = static_cast<unsigned char>((x ^ y) & 0xff);
      data[2] = static_cast<unsigned char>(y * 255 / kSide);
    }
  image.SaveFile(path, wxBITMAP_TYPE_PNG);
  return path;
}

}  // namespace

int main(int argc, char** argv) {
  wxApp::SetInstance(new BenchApp);
  if (!wxEntryStart(argc, argv)) {
    std::fprintf(stderr, "bench_gui_image_box needs a display: run it under xvfb_test_run\n");
    return 2;
  }
  wxInitAllImageHandlers();
  const std::string path = argc > 1 ? argv[1] : make_image();
  auto* frame = new wxFrame(nullptr, wxID_ANY, "bench", wxPoint(0, 0), wxDefaultSize);
  frame->SetClientSize(1280, 1000);
  frame->Show();
  wxTheApp->Yield(true);

  const long start_memory = resident_bytes();
  auto* box = new TimedImageBox(frame, wxID_ANY);
  box->SetSize(0, 0, 1280, 1000);
  auto start = std::chrono::steady_clock::now();
  if (!box->LoadFile(path)) {
    std::fprintf(stderr, "%s does not load\n", path.c_str());
    return 2;
  }
  const double load = ms_since(start);
  wxTheApp->Yield(true);
  const long image_memory = resident_bytes() - start_memory;
  Figures ours;
  ours.first = paint_after(box, [&] { box->set_zoom(kZoom); });
  while (box->IsDirty()) wxTheApp->Yield(true);
  const long after_paint = resident_bytes() - start_memory;
  const wxSize client = box->GetClientSize();
  ours = scroll_steps(box, ours);
  const long cached = 4L * client.x * 2 * client.y * 2;
  const long peak = resident_bytes() - start_memory;
  std::printf("image box: load %.0f ms, first paint %.1f ms (target 300), scroll step mean %.2f ms worst %.2f ms "
              "(target 16), in the paint handler %.2f ms; a step out of the cache %.1f ms\n",
              load, ours.first, ours.mean_step, ours.worst_step, ours.mean_handler, ours.leaving);
  std::printf("memory: image %.1f MB, after the first paint +%.1f MB, after the steps +%.1f MB; cached area %.1f MB, "
              "budget image + %.1f MB\n",
              image_memory / 1e6, (after_paint - image_memory) / 1e6, (peak - image_memory) / 1e6, cached / 1e6,
              2 * cached / 1e6);

  auto* peer = new ScalingBox(frame, box->GetImage());
  box->Destroy();
  peer->SetSize(0, 0, 1280, 1000);
  Figures scaling;
  scaling.first = paint_after(peer, [&] { peer->Refresh(); });
  scaling = scroll_steps(peer, scaling);
  std::printf("peer (scaling at every paint): first paint %.1f ms, scroll step mean %.2f ms worst %.2f ms, in the "
              "paint handler %.2f ms\n",
              scaling.first, scaling.mean_step, scaling.worst_step, scaling.mean_handler);
  std::printf("ratio ours / peer: first paint %.2f, scroll step %.2f, paint handler %.2f\n", ours.first / scaling.first,
              ours.mean_step / scaling.mean_step, ours.mean_handler / scaling.mean_handler);
  frame->Destroy();
  wxEntryCleanup();
  return 0;
}
