// Start-up: the command line, the start-up log, the checks of the
// configuration file, the listeners and the pid file.
#pragma once
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarvo {

struct Server;

enum class RunMode { server, reg, reg_forever, unreg, logon, logoff };

// The configuration path from argument 0: its directory (up to and including
// the last '/' or '\\') followed by "tarvo.conf". Empty when too long.
// Installed as /usr/sbin/tarvo or /usr/bin/tarvo, it is this one.
inline constexpr const char* kSystemConfigPath = "/etc/tarvo/tarvo.conf";
std::string config_path_from_argv0(std::string_view argv0);
// Takes "-c FILE" out of the arguments (anywhere among them) into `path`;
// answers the error text (ISO-8859-1) when FILE is missing.
std::string take_config_option(std::vector<std::string_view>& args, std::string& path);
// After a reload: each port key whose ports differ from those open, as
// "<key> <value>" (ports are opened only at start).
std::vector<std::string> ports_needing_restart(Server& srv);

// "*porta": up to four ascending ports, each 1 to 65535; the list ends at the
// first word that is not a number above 0. Answers the error message, or empty.
std::string parse_line_ports(std::string_view value, std::vector<int>& ports);
// "*hporta": one port, 1 to 65535 (nothing or an empty value is invalid).
std::string parse_http_port(const std::optional<std::string>& value, int& port);

// Raises the process's open-file limit as far as it may, at least to what
// `users` connections and the server's own files need when it can, and
// answers how many users the limit then holds.
int raise_open_file_limit(int users);
// Files kept for everything but the users: listeners, HTTP connections,
// lookups, the configuration and the logs.
inline constexpr int kFilesBesideUsers = 128;
// What the start-up log, standard error and the activity log say (after
// "*maxusr: ") when the setting asks for more users than the open-file limit
// holds; empty when it does not.
std::string user_cap_notice(const Server& srv);

// The whole process: answers the exit status.
int tarvo_main(int argc, char** argv);

}  // namespace tarvo
