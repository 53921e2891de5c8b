// The configuration check of the command line ("-teste"): tarvo.conf read
// exactly as a start reads it (settings, ports, the TLS pair, the encoding),
// every problem named with its line and key. It opens no port, writes no
// log and never rewrites the file.
#pragma once
#include <string>
#include <vector>

#include "core/config.h"

namespace tarvo {

struct Server;

struct ConfigProblem {
    int line = 0;  // from 1; 0 for a key that is missing
    std::string key;
    std::string text;  // ISO-8859-1, like every text of the server
};

struct ConfigCheck {
    bool readable = false;
    std::string open_error;  // the system's text when the file cannot be read
    ConfigEncoding encoding = ConfigEncoding::latin1;
    std::vector<ConfigProblem> problems;  // in the order of the file, missing keys first
};

ConfigCheck config_check(Server& srv);

// The report as printed: "<path>: codificação <name>", then one line per
// problem ("<path>:<line>: <key>: <text>"), or "configuração OK". ISO-8859-1.
std::string config_check_report(const std::string& path, const ConfigCheck& check);

}  // namespace tarvo
