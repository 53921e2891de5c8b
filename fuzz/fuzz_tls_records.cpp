/*
 * Hands each fuzzer input to the TLS session read and write checks and returns zero.
 */
#include "targets.h"

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, unsigned long size) {
    tarvo::fuzz::tls_records(data, size);
    return 0;
}
