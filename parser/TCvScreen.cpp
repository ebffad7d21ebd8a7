#include "parser/TCvScreen.h"

CTCvScreen::CTCvScreen() = default;

CTCvScreen::~CTCvScreen() = default;
