/*
 * Hands each fuzzer input to the address text checks and returns zero.
 */
#include "targets.h"

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, unsigned long size) {
    tarvo::fuzz::address_texts(data, size);
    return 0;
}
