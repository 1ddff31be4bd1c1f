// PathExists lives in base/path.h; this header remains for the sources that
// still include it by its old name.
#pragma once

#include "base/path.h"
