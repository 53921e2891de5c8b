// The passes that end each loop turn: every user's input read once, then the
// housekeeping. Flush first, then free; records are removed only here.
#pragma once

namespace tarvo {

struct Server;

// Reads every user present when the pass begins, once, in that order.
void line_input_pass(Server& srv);
// Tells each user of its address's flood state, sends each output ring, and
// removes the users marked leaving.
void housekeeping_pass(Server& srv);

}  // namespace tarvo
