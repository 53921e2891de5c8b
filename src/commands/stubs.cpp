// Command families not built yet: each declines, so a line flows on to
// "> Comando inexistente". Replaced file by file as the families arrive.
#include "bans/bans.h"
#include "commands/commands.h"

namespace tarvo {


}  // namespace tarvo
