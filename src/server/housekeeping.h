#pragma once

namespace tarvo {

struct Server;

void line_input_pass(Server& srv);
void housekeeping_pass(Server& srv);

}  // namespace tarvo
