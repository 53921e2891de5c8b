/*
 * Hands each fuzzer input to the typed-line chat session checks and returns zero.
 */
#include "targets.h"

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, unsigned long size) {
    tarvo::fuzz::typed_lines(data, size);
    return 0;
}
