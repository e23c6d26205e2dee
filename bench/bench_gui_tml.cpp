// Status labels in TML measured and drawn in a memory context, against
// DrawText of their plain text (the peer), 100 000 labels a round. Needs a
// display: xvfb-run -a build/bench/bench/bench_gui_tml
#include <benchmark/benchmark.h>
#include <wx/app.h>
#include <wx/bitmap.h>
#include <wx/dcmemory.h>
#include <wx/font.h>

#include <cstdio>
#include <vector>

#include "gui/widgets/gui_tml_renderer.h"

namespace {

// Feeds one prebuilt set of labels to two Google Benchmark loops, each drawing on its own
// off-screen canvas with the same font and size. The set is built once and shared, and an
// iteration walks all of it, so the reported item rate is labels per second. Fonts, bitmaps and
// device contexts need a running toolkit, so main starts wx before the benchmarks and cleans up
// after them.
constexpr int kLabels = 100000;

struct Labels {
  std::vector<wxString> markup;
  std::vector<wxString> plain;
  Labels() {
    for (int i = 0; i < kLabels; ++i) {
      switch (i % 3) {
        case 0:
          markup.push_back(wxString::Format("<b><s f='#c00'>%d differences</s></b>", i));
          break;
        case 1:
          markup.push_back(wxString::Format("<S B='#f80' P='#000'/> %d conflicts <i>left</i>", i));
          break;
        default:
          markup.push_back(wxString::Format("<P B=#00F ><s f=#FFF >line %d of &l;file&g;</s></P>", i));
          break;
      }
      // Derived from the markup just pushed, so both vectors stay parallel and the peer draws the
      // same visible text.
      plain.push_back(VqTMLRenderer::GetPlainText(markup.back()));
    }
  }
};

const Labels& labels() {
  // Built on the first call, which both benchmarks make before their timed loop, so formatting the
  // labels is not measured.
  static const Labels made;
  return made;
}

struct Canvas {
  // The bitmap is declared before dc because dc is constructed on it; reverse destruction then
  // releases the context first.
  Canvas() : bitmap(400, 24, 24), dc(bitmap) {
    dc.SetFont(wxFont(wxFontInfo(10).Family(wxFONTFAMILY_SWISS).FaceName("DejaVu Sans")));
  }
  wxBitmap bitmap;
  wxMemoryDC dc;
};

void BM_TmlMeasureAndDraw(benchmark::State& state) {
  const Labels& all = labels();
  Canvas canvas;
  VqTMLRenderer renderer;
  for (auto _ : state) {
    for (const wxString& label : all.markup) {
      benchmark::DoNotOptimize(renderer.Measure(canvas.dc, label));
      renderer.Draw(canvas.dc, wxRect(0, 0, 400, 24), label, wxALIGN_CENTRE_VERTICAL);
    }
  }
  state.SetItemsProcessed(state.iterations() * kLabels);
}

void BM_PlainDrawText(benchmark::State& state) {
  const Labels& all = labels();
  Canvas canvas;
  for (auto _ : state) {
    for (const wxString& text : all.plain) {
      benchmark::DoNotOptimize(canvas.dc.GetTextExtent(text));
      canvas.dc.DrawText(text, 0, 4);
    }
  }
  state.SetItemsProcessed(state.iterations() * kLabels);
}

BENCHMARK(BM_TmlMeasureAndDraw)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_PlainDrawText)->Unit(benchmark::kMillisecond)->MinTime(2.0);

class BenchApp : public wxApp {
 public:
  bool OnInit() override { return true; }
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  wxApp::SetInstance(new BenchApp);
  if (!wxEntryStart(argc, argv)) {
    std::fprintf(stderr, "bench_gui_tml needs a display: run it under xvfb-run -a\n");
    return 2;
  }
  benchmark::RunSpecifiedBenchmarks();
  wxEntryCleanup();
  return 0;
}
