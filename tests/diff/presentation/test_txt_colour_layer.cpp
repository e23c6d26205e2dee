// Colour layers: compositions judged by a python3 one-liner with the same
// integer blend, pending colours, the top-only and first-visible flags, and
// unbalanced use that must not corrupt the stack.
#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "common/command_output.h"
#include "diff/presentation/txt_annotation_style.h"

using namespace Qel::Text;

namespace {

struct Rgba {
  int r, g, b, a;
};

ColourLayer::SParameters parameters(uint8_t byte1, uint8_t byte2, uint8_t byte3, int32_t n) {
  ColourLayer::SParameters p;
  p.flags[1] = byte1;
  p.flags[2] = byte2;
  p.flags[3] = byte3;
  p.slots = n;
  return p;
}

std::string text_of(const QelColour& c) {
  return std::to_string(c.red) + " " + std::to_string(c.green) + " " + std::to_string(c.blue) + " " +
         std::to_string(c.alpha);
}

// The composition of the visible colours, listed deepest first, as python3
// computes it: each shallower colour blended over the result by its own
// alpha, (b * w + a * (255 - w)) // 255 per channel, alpha towards 255.
std::string python_composition(const std::vector<Rgba>& deepest_first) {
  std::ostringstream list;
  list << "[";
  for (const Rgba& c : deepest_first) list << "(" << c.r << "," << c.g << "," << c.b << "," << c.a << "),";
  list << "]";
  const std::string program =
      "import functools;c=" + list.str() +
      ";f=lambda a,o:tuple((o[i]*o[3]+a[i]*(255-o[3]))//255 for i in range(3))+((255*o[3]+a[3]*(255-o[3]))//255,)"
      ";print(*functools.reduce(f,c[1:],c[0]))";
  std::string out = command_output("python3 -c " + shell_quoted(program));
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

bool have_python() { return command_output("python3 -c 'print(1)' 2>/dev/null") == "1\n"; }

}  // namespace

TEST(ColourLayer, CompositionsEqualPythonsBlend) {
  if (!have_python()) GTEST_SKIP() << "python3 not found";
  struct Case {
    const char* name;
    ColourLayer::SParameters params;
    // Layers bottom first, each with its slots' colours (slot 0 first).
    std::vector<std::vector<Rgba>> layers;
    // What takes part, deepest first.
    std::vector<Rgba> visible;
    int32_t deepest_id, deepest_slot;
  };
  const Rgba red{255, 0, 0, 128}, blue{0, 0, 255, 64}, white{255, 255, 255, 255}, green{0, 200, 0, 100},
      clear{0, 0, 0, 0}, grey{90, 90, 90, 255};
  const std::vector<Case> cases = {
      {"two alpha colours", parameters(0, 0, 0, 1), {{red}, {blue}}, {red, blue}, 10, 0},
      {"three alpha colours over nothing", parameters(0, 0, 0, 1), {{green}, {red}, {blue}}, {green, red, blue}, 10, 0},
      {"two alpha colours over an opaque one", parameters(0, 0, 0, 1), {{grey}, {white}, {red}, {blue}},
       {white, red, blue}, 11, 0},
      {"slots of one layer: the higher slot is shallower", parameters(0, 0, 0, 3), {{red, clear, blue}}, {red, blue},
       10, 0},
      {"byte 2: only the top layer", parameters(0, 1, 0, 2), {{white, white}, {red, blue}}, {red, blue}, 11, 0},
      {"byte 3: the first visible slot alone", parameters(0, 0, 1, 1), {{white}, {red}, {clear}, {blue}}, {blue}, 13,
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ColourLayer layer(c.params);
    for (size_t i = 0; i < c.layers.size(); ++i) {
      const int32_t id = int32_t(10 + i);
      layer.push_layer(id);
      for (size_t slot = 0; slot < c.layers[i].size(); ++slot) {
        const Rgba& k = c.layers[i][slot];
        layer.set_colour(id, int32_t(slot), QelColour(uint8_t(k.r), uint8_t(k.g), uint8_t(k.b), uint8_t(k.a)));
      }
    }
    QelColour out;
    int32_t id = 0, slot = 0;
    layer.get_colour(out, &id, &slot);
    EXPECT_EQ(text_of(out), python_composition(c.visible));
    EXPECT_EQ(id, c.deepest_id);
    EXPECT_EQ(slot, c.deepest_slot);
  }
}

TEST(ColourLayer, PendingColoursNeedByteOneAndArriveWithThePush) {
  const QelColour green(0, 200, 0);
  for (const uint8_t pending : {0, 1}) {
    SCOPED_TRACE(pending ? "pending allowed" : "pending not allowed");
    ColourLayer layer(parameters(pending, 0, 0, 2));
    // An invisible colour makes no pending layer: the push starts it
    // transparent anyway.
    layer.set_colour(4, 0, kTransparentColour);
    EXPECT_EQ(layer.pending_layers(), 0u);
    layer.set_colour(5, 1, green);
    layer.set_colour(6, 0, green);
    EXPECT_EQ(layer.pending_layers(), pending ? 2u : 0u);
    QelColour out;
    layer.get_colour(out);
    EXPECT_EQ(out, kTransparentColour) << "pending colours are not composed";
    layer.push_layer(6);
    layer.push_layer(5);
    int32_t slot = -1;
    layer.get_colour(out, nullptr, &slot);
    EXPECT_EQ(out, pending ? green : kTransparentColour);
    EXPECT_EQ(slot, pending ? 1 : -1);
    // Both pending entries were taken: the area empties from its tail.
    EXPECT_EQ(layer.pending_layers(), 0u);
  }
}

TEST(ColourLayer, PopNestsAndUnbalancedUseStaysInBounds) {
  ColourLayer layer(parameters(1, 0, 0, 1));
  const QelColour red(255, 0, 0), blue(0, 0, 255);
  layer.push_layer(1);
  layer.set_colour(1, 0, red);
  layer.push_layer(2);
  layer.set_colour(2, 0, blue);
  layer.set_colour(2, 7, red);   // outside the slots: ignored
  layer.set_colour(2, -1, red);  // likewise
  QelColour out;
  layer.get_colour(out);
  EXPECT_EQ(out, blue);
  // A pop naming the lower layer still removes the top one, and neither
  // entry may point at freed slots afterwards.
  layer.pop_layer(1);
  layer.get_colour(out);
  EXPECT_EQ(out, red);
  EXPECT_EQ(layer.depth(), 1u);
  layer.set_colour(2, 0, blue);  // no longer indexed: becomes pending
  layer.get_colour(out);
  EXPECT_EQ(out, red);
  layer.pop_layer(3);
  layer.pop_layer(3);  // on an empty stack: nothing
  EXPECT_EQ(layer.depth(), 0u);
  layer.get_colour(out);
  EXPECT_EQ(out, kTransparentColour);
  layer.reset();
  EXPECT_EQ(layer.pending_layers(), 0u);
}

TEST(ColourLayer, MoreThanSixtyFourVisibleColoursCompose) {
  // Faint colours never cover the rest: all 100 take part (past the 64
  // remembered without the heap).
  ColourLayer layer;
  for (int32_t id = 0; id < 100; ++id) {
    layer.push_layer(id);
    layer.set_colour(id, 0, QelColour(uint8_t(id), 0, 0, 1));
  }
  QelColour out;
  int32_t deepest = -2;
  layer.get_colour(out, &deepest);
  EXPECT_EQ(deepest, 0);
  // Each alpha-1 blend moves the alpha by (255 - a) / 255 at most: a
  // truncating blend of weight 1 keeps alpha 1 all the way.
  EXPECT_EQ(out.alpha, 1);
}
