/*
 * Hands each fuzzer input to the HTTP request parser checks and returns zero.
 */
#include "targets.h"

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, unsigned long size) {
    tarvo::fuzz::http_request(data, size);
    return 0;
}
