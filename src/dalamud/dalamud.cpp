/*
 * Holds one shared error value and a thin bridge to the zip extractor.
 */
#include "dalamud/dalamud.h"

#include "dalamud/provision.h"
#include "zip/extract.h"

namespace dalamud {

const base::Error ErrUnsupportedGameVersion("dalamud release does not support this game version");

// Failures pass through unchanged; ensureAssets removes dest beforehand and adds the context.
base::Status extractZip(std::string_view archive, std::string_view dest) { return zip::Extract(archive, dest); }

}  // namespace dalamud
