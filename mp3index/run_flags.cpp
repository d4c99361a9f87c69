/*
 * Holds the index subsystem's two process-wide switches; both start off.
 */
#include "mp3index/run_flags.h"

bool SubdirMode = false;
bool ForceCbrIndex = false;
