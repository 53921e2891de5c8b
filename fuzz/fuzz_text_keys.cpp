/*
 * Hands each fuzzer input to the text and nickname helper checks and returns zero.
 */
#include "targets.h"

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, unsigned long size) {
    tarvo::fuzz::text_keys(data, size);
    return 0;
}
