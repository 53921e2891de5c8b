/*
 * Hands each fuzzer input to the WebSocket frame reader checks and returns zero.
 */
#include "targets.h"

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, unsigned long size) {
    tarvo::fuzz::websocket_frames(data, size);
    return 0;
}
