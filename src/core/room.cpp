/*
 * Maps room indices 0..35 to their characters and back, and keeps a set of rooms as 36 bits packed
 * into five bytes.
 */
#include "core/room.h"

namespace tarvo {

int room_char(int index) {
    if (index < 0 || index > 35) return -1;
    // Index 12 gives 'A' + 2, which is 'C'.
    return index < 10 ? '0' + index : 'A' + (index - 10);
}

int room_index(int ch) {
    if (ch >= '0' && ch <= '9') return ch - '0';
    if (ch >= 'A' && ch <= 'Z') return ch - 'A' + 10;
    if (ch >= 'a' && ch <= 'z') return ch - 'a' + 10;
    return -1;
}

bool RoomSet::has(int room) const {
    if (room < 0 || room > 35) return false;
    // Room 17, written 'H', is bit 17 % 8 = 1 of byte 17 / 8 = 2.
    return (bits[room / 8] >> (room % 8)) & 1;
}

void RoomSet::set(int room) {
    if (room >= 0 && room <= 35) bits[room / 8] |= static_cast<std::uint8_t>(1u << (room % 8));
}

void RoomSet::clear(int room) {
    if (room >= 0 && room <= 35) bits[room / 8] &= static_cast<std::uint8_t>(~(1u << (room % 8)));
}

bool RoomSet::empty() const {
    for (auto b : bits)
        if (b) return false;
    return true;
}

}  // namespace tarvo
