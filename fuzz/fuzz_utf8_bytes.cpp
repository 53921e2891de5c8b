/*
 * Hands each fuzzer input to the streamed UTF-8 decoder checks and returns zero.
 */
#include "targets.h"

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, unsigned long size) {
    tarvo::fuzz::utf8_bytes(data, size);
    return 0;
}
