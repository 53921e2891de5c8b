/*
 * Hands each fuzzer input to the configuration text checks and returns zero.
 */
#include "targets.h"

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, unsigned long size) {
    tarvo::fuzz::config_text(data, size);
    return 0;
}
