// Process-wide switches set by the command line and read by the index subsystem.
#pragma once

extern bool SubdirMode;     // -subdir: new index files go to a peaks/ directory
extern bool ForceCbrIndex;  // -forceforcbr: constant-bitrate streams get an index file too
