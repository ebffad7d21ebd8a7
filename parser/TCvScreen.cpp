#include "parser/TCvScreen.h"

CTCvScreen::CTCvScreen() = default;

// The frame's readers call this object's virtual functions until they are joined: they
// stop here, while the object is still whole, and not in a base class's destructor
// after the parts around it have begun to go. (The base's own release then finds
// nothing left to do.)
CTCvScreen::~CTCvScreen() { ReleaseParser(); }
