// Minimal bodies of screen operations whose full versions are still being built.
// Each block below is replaced by the file that builds the operation for real; the
// blocks are independent of each other.
#include <cstring>

#include "parser/CvScreen.h"


