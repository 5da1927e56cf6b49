// The developer cross-checks of the GX pipe ("GX_VALIDATE_WORKERS": parallel
// against serial vertex decoding; "GX_VALIDATE_COPY": GPU against CPU YUY2)
// end the program on their first difference. A run that checks the pipe
// itself (the self-test) installs a handler instead: the difference is then
// reported to it and the pipe carries on with its own result.
#pragma once

// Called with the mismatch line (no line end) on the thread that found it.
using GxMismatchHandler = void (*)(const char* line);

// Installs the handler; null restores the abort.
void gx_validation_set_handler(GxMismatchHandler handler);
// Prints line (and a line end) on standard error, then calls the handler, or
// aborts the program when none is installed.
void gx_validation_mismatch(const char* line);
