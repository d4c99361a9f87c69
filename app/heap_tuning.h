// Allocator settings of the tool, applied once when it starts (main), not by the libraries:
// tests and benchmarks that link them keep the allocator's defaults.
#pragma once

void TuneHeapForManyFiles();
