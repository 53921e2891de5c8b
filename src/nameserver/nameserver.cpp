#include "nameserver/nameserver.h"

namespace tarvo {

int ns_run(NameServerClient&, NsMode, Clock&, std::FILE* log) {
    std::fputs("Cliente do servidor de nomes ainda nao disponivel nesta versao\n", log);
    return 1;
}

}  // namespace tarvo
