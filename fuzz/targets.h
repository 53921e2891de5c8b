// Entry points that push arbitrary outside bytes through every parser. The
// libFuzzer programs in this folder call them, and so does a unit test with
// random inputs, so both builds exercise them under the sanitizers.
#pragma once
#include <cstddef>
#include <cstdint>

namespace tarvo::fuzz {

void telnet_bytes(const std::uint8_t* data, std::size_t size);
void quendil_bytes(const std::uint8_t* data, std::size_t size);
void http_request(const std::uint8_t* data, std::size_t size);
void text_keys(const std::uint8_t* data, std::size_t size);
void typed_lines(const std::uint8_t* data, std::size_t size);
void config_file(const std::uint8_t* data, std::size_t size);
// The configuration reader alone on bytes in memory: no server, no file,
// its own checks (the encoding, a byte-order mark, the warnings' lines).
void config_text(const std::uint8_t* data, std::size_t size);
void utf8_bytes(const std::uint8_t* data, std::size_t size);
// The server side of a TLS session reading the bytes as records from its
// peer (then an end of file when the first byte is odd).
void tls_records(const std::uint8_t* data, std::size_t size);
void websocket_frames(const std::uint8_t* data, std::size_t size);
void address_texts(const std::uint8_t* data, std::size_t size);
// Outside bytes taken inside as UTF-8 and as Latin-1 with references, then
// rendered and cut.
void unicode_text(const std::uint8_t* data, std::size_t size);

}  // namespace tarvo::fuzz
