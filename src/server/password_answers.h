// The password worker's answers carried to whoever waits for them: a login
// or "/nome" at the prompt, a browser's form, a registration dialogue.
#pragma once

namespace tarvo {

struct Server;

// Takes the worker's answers and carries each on. Called by the loop when
// the worker's descriptor is readable.
void password_answers_pass(Server& srv);

}  // namespace tarvo
