/*
 * Compiles only where both headers can be found; a positive version number yields 0.
 */
#include "ulb.h"
#include "front/platform/files.h"

int layering_probe() { return ulb_version_number() > 0 ? 0 : 1; }
