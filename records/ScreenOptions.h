// The options a screen is opened with, handed to it at every open and again whenever
// the options of open screens change. The screen copies the record; the caller keeps
// its own copy.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

// Answers which application lies at a desktop point: fills `app_name` and returns
// true when one was found. `context` is the owner's object.
using ResolveAppAtPointFn = bool (*)(void* context, std::string& app_name, int32_t x, int32_t y);

struct ScreenOptions {
  int32_t size = 56;
  uint8_t data = 0;            // record touch data
  uint8_t auto_scale = 1;      // automatic scaling of the frame
  int16_t fps = -1;            // frame-rate setting, -1 none
  std::string text;            // stays empty when filled from the options
  uint8_t open_kind = 255;     // the open's strategy switch; 1 for every open of the engine
  ResolveAppAtPointFn resolve_app = nullptr;  // application lookup, or none
  void* resolve_app_context = nullptr;
  uint8_t passive_pen = 0;     // report passive pens
  uint8_t border_off = 0;      // suppress touches at the border
  float pressure_ratio = 1.0f;
  uint8_t hf_table_mode = 255;
  uint8_t hc_mode = 255;
};
