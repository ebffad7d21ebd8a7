// A painter that records what is drawn: texts, circles, arcs, the finish picture
// and the invalidated rectangles. Text is 10 pixels per character, 20 high.
#pragma once

#include <string>
#include <vector>

#include "forcebench/CalibrationPainter.h"

namespace forcebench_test {

// Each list keeps its calls in the order made, but the order between lists, say a text and a
// circle, is not recorded.
class RecordingPainter : public forcebench::ICalibrationPainter {
 public:
  struct Text {
    int x, y;
    std::string text;
    forcebench::PaintFont font;
  };
  struct Circle {
    int cx, cy, radius;
    forcebench::PaintBrush brush;
  };
  struct ArcCall {
    int cx, cy, radius;
    float start, sweep;
  };
  struct Invalidated {
    forcebench::PaintRect rect;
    bool erase;
  };

  forcebench::PaintSize ClientSize() override { return client; }
  // Fixed sizes make centring predictable whatever fonts are installed. Every byte counts, a
  // newline too, so "abc\n" measures 40 by 20; the font makes no difference.
  forcebench::PaintSize TextSize(const std::string& text, forcebench::PaintFont) override {
    return {static_cast<int>(text.size()) * 10, 20};
  }
  void DrawText(int x, int y, const std::string& text, forcebench::PaintFont font) override {
    texts.push_back({x, y, text, font});
  }
  void FillCircle(int cx, int cy, int radius, forcebench::PaintBrush brush) override {
    circles.push_back({cx, cy, radius, brush});
  }
  void Arc(int cx, int cy, int radius, float start, float sweep) override {
    arcs.push_back({cx, cy, radius, start, sweep});
  }
  forcebench::PaintSize FinishPictureSize() override { return picture; }
  void DrawFinishPicture(int x, int y) override { pictures.push_back({x, y}); }
  void Invalidate(const forcebench::PaintRect& rect, bool erase) override {
    invalidated.push_back({rect, erase});
  }
  // Drops the records but not client and picture, so sizes set by a test last from one paint to
  // the next.
  void Clear() {
    texts.clear();
    circles.clear();
    arcs.clear();
    pictures.clear();
    invalidated.clear();
  }

  // The answers of ClientSize and FinishPictureSize, open for a test to change before painting.
  // The default client matches the 1000 x 600 the tests give their screens.
  forcebench::PaintSize client{1000, 600};
  forcebench::PaintSize picture{100, 50};
  std::vector<Text> texts;
  std::vector<Circle> circles;
  std::vector<ArcCall> arcs;
  std::vector<std::pair<int, int>> pictures;
  std::vector<Invalidated> invalidated;
};

}  // namespace forcebench_test
