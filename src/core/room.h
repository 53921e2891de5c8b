// Room names and room sets: index 0..9 is '0'..'9', 10..35 is 'A'..'Z'.
#pragma once
#include <array>
#include <cstdint>

namespace tarvo {

// Character of a room index; -1 above 35.
int room_char(int index);
// Index of a room character ('0'-'9', 'A'-'Z', 'a'-'z'); -1 otherwise.
int room_index(int ch);

// One bit per room 0..35.
struct RoomSet {
    std::array<std::uint8_t, 5> bits{};
    bool has(int room) const;
    void set(int room);
    void clear(int room);
    void clear_all() { bits = {}; }
    bool empty() const;
};

}  // namespace tarvo
