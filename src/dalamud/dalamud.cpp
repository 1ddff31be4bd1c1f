#include "dalamud/dalamud.h"

namespace dalamud {

const base::Error ErrUnsupportedGameVersion("dalamud release does not support this game version");

}  // namespace dalamud
