// The screen object the programs create: the parser screen with the owner's name
// text and two counters. It changes no behaviour of the parser screen.
#pragma once

#include <cstdint>
#include <string>

#include "parser/CvScreen.h"

class CTCvScreen : public CCvScreen {
 public:
  CTCvScreen();
  ~CTCvScreen() override;

  std::wstring& OwnerText() { return owner_text_; }
  int32_t first_counter = 0;
  int32_t second_counter = 0;

 private:
  std::wstring owner_text_;
};
