// The frames chat's markup: escaping for an ISO-8859-1 page and the fragment
// each chat line becomes in it. Delivery picks it for the frames chat's
// readers; the pages escape their own texts with it.
#pragma once
#include <cstddef>
#include <ctime>
#include <string>
#include <string_view>

namespace tarvo {

// Escapes " & < > ; the result plus a terminator fits in `capacity`.
std::string html_escape(std::string_view text, std::size_t capacity);

// One chat line of the frames chat: time stamp, colour (0 normal, 1 and 2 the
// two others), body and scroll call, in less than `size` bytes. The body is
// escaped text or, without `escape`, trusted markup cut to the room left;
// characters beyond Latin-1 become character references.
std::string frames_fragment(std::time_t now, std::string_view text, int colour, bool escape, std::size_t size);

// The administrator's notice in the frames chat: its escaped text in the
// notice's markup, sized so that its fragment still fits in `size` bytes.
std::string frames_admin_notice(std::time_t now, std::string_view text, std::size_t size);

}  // namespace tarvo
