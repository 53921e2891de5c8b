// Load generator for the chat benchmark: many line clients driven by one
// epoll thread, each from its own loopback address, speaking either the
// chat's Telnet login or IRC (for the comparison server).
//
//   loadgen [options]               run a load, print key=value results
//   loadgen --print-hosts K         hosts-file lines naming the first K client addresses
//   loadgen --free-port             a TCP port free on 127.0.0.1 right now
//
// Client i connects from 127.1.(i / 250).(i % 250 + 1): every client is its
// own address, so per-address limits and anti-flood scores never mix clients.
// With --rooms K the talking clients spread over K rooms, client i in the
// (i mod K)-th: the chat's rooms 0..8 and A..Z in that order (room 9 pairs
// people), the IRC channels #sala0..#sala<K-1>. With --idle-rooms M the idle
// clients spread the same way over the next M rooms of that order, the IRC
// channels #quieta0..#quieta<M-1>: thousands of users entering one room
// would each be announced to all those before them.
//
// With --charset latin1 or mixed every client of the chat chooses its
// terminal's encoding once in the chat ("/modo+l" or "/modo+u"): all Latin-1,
// or every K-th client (--utf8-every K, client i with i % K == 0) UTF-8. Those
// K-th clients write text before the numbered word in --utf8-every of every
// --rich-every lines, so that one line in --rich-every overall carries it:
// emoji, a flag and a skin tone beside accents when mixed; as many Latin-1
// characters, accents too, when latin1. The two cases differ only in what
// the text holds and in who reads UTF-8.

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace {

// ---- options ---------------------------------------------------------------

enum class Protocol { tarvo, irc };
enum class Mode { load, logins };
enum class Charset { as_started, latin1, mixed };

struct Options {
    std::string host = "127.0.0.1";
    int port = 2323;
    Protocol protocol = Protocol::tarvo;
    Mode mode = Mode::load;
    int clients = 50;        // talking clients
    int idle = 0;            // clients that log in and never talk
    double duration = 40;    // seconds of talk
    double interval = 2.5;   // seconds between two lines of one client
    double rate = 100;       // connections per second
    double login_timeout = 120;
    double settle = 1;       // seconds between the last login and the first line
    double drain = 3;        // seconds to wait for stragglers after the last line
    int rooms = 1;           // rooms the talking clients spread over
    char room = '0';         // room (tarvo) of the talking clients when in one room
    char idle_room = '1';    // room of the idle clients ("#quieta" for IRC) when in one room
    int idle_rooms = 1;      // rooms the idle clients spread over
    int pid = 0;             // server process, for CPU and memory figures
    int probes = 20;         // logins mode: logins measured one by one
    int reloads = 5;         // logins mode: SIGHUP reloads measured (tarvo only)
    Charset charset = Charset::as_started;  // the chat's terminals keep the encoding they start in
    int utf8_every = 3;      // every K-th client reads UTF-8 (mixed) and writes the longer lines
    int rich_every = 5;      // one line in N carries the longer text
};

[[noreturn]] void usage(const char* why) {
    std::fprintf(stderr,
                 "loadgen: %s\n"
                 "options: --host A --port P --protocol tarvo|irc --mode load|logins --clients N --idle M\n"
                 "         --duration S --interval S --rate R --login-timeout S --settle S --drain S\n"
                 "         --rooms K --room C --idle-rooms M --idle-room C --pid PID --probes K --reloads K\n"
                 "         --charset latin1|mixed --utf8-every K --rich-every N\n"
                 "         --print-hosts K | --free-port\n",
                 why);
    std::exit(2);
}

// ---- time and /proc ----------------------------------------------------------

using Clock = std::chrono::steady_clock;
const Clock::time_point g_epoch = Clock::now();

double now_s() { return std::chrono::duration<double>(Clock::now() - g_epoch).count(); }

// User and system time of a process, in seconds (10 ms ticks): the chat's
// own work apart from the kernel's, which sends and receives for it.
struct UserSystem {
    double user = 0, system = 0;
};

UserSystem user_system_seconds(int pid) {
    UserSystem t;
    if (pid <= 0) return t;
    std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
    std::string all((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    std::size_t close = all.rfind(')');
    if (close == std::string::npos || close + 2 > all.size()) return t;
    std::istringstream rest(all.substr(close + 2));
    std::string field;
    // Fields after the name start at the third (state); utime is the 14th.
    for (int n = 3; n <= 15 && rest >> field; ++n) {
        if (n == 14) t.user = std::atof(field.c_str());
        if (n == 15) t.system = std::atof(field.c_str());
    }
    const double tick = static_cast<double>(sysconf(_SC_CLK_TCK));
    t.user /= tick;
    t.system /= tick;
    return t;
}

// CPU time of a process, in seconds; 0 when unknown. The scheduler's run
// time of each thread (nanoseconds, /proc/<pid>/task/*/schedstat) where the
// kernel keeps it: utime + stime of /proc/<pid>/stat count 10 ms ticks, too
// coarse for a server that is almost idle.
double cpu_seconds(int pid) {
    if (pid <= 0) return 0;
    const std::string dir = "/proc/" + std::to_string(pid) + "/task";
    if (DIR* d = opendir(dir.c_str())) {
        double ns = 0;
        bool any = false;
        while (const dirent* e = readdir(d)) {
            if (e->d_name[0] == '.') continue;
            std::ifstream t(dir + "/" + e->d_name + "/schedstat");
            double run = 0;
            if (t >> run) {
                ns += run;
                any = true;
            }
        }
        closedir(d);
        if (any) return ns / 1e9;
    }
    const UserSystem t = user_system_seconds(pid);
    return t.user + t.system;
}

long rss_kb(int pid) {
    if (pid <= 0) return 0;
    std::ifstream f("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(f, line)) {
        if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
    }
    return 0;
}

// ---- addresses and names -----------------------------------------------------

std::string client_address(int i) {
    return "127.1." + std::to_string(i / 250) + "." + std::to_string(i % 250 + 1);
}

// Three consonant-vowel syllables. These letters pass through the chat's
// nickname similarity key unchanged, so no two clients' nicknames collide,
// and no digit follows a letter (which the chat refuses). Three equal
// syllables are skipped: the chat's garbage filter cuts a six-letter
// alternation such as "bababa".
std::string nickname(int i) {
    static constexpr char kConsonants[] = "bdfjptv";
    static constexpr char kVowels[] = "aiu";
    for (int code = 0, seen = 0;; ++code) {
        const int s0 = code % 21, s1 = code / 21 % 21, s2 = code / 441 % 21;
        if (s0 == s1 && s1 == s2) continue;
        if (seen++ < i) continue;
        std::string out;
        for (int s : {s2, s1, s0}) {
            out += kConsonants[s / 3];
            out += kVowels[s % 3];
        }
        return out;
    }
}

// ---- clients -----------------------------------------------------------------

enum class Stage {
    waiting,      // not connected yet
    connecting,   // non-blocking connect in progress
    prompt,       // tarvo: waiting for the ENTER prompt; irc: waiting for 001
    greeting,     // tarvo: waiting for the end of the greeting
    room_wait,    // tarvo: room chosen, waiting for its confirmation
    at_nick,      // logins mode: greeted, nickname held back
    nick_wait,    // nickname sent (irc: JOIN sent), waiting to be in the room
    in_chat,
    gone,         // refused, closed or failed
};

constexpr const char* kStageNames[] = {"waiting", "connecting", "prompt", "greeting", "room_wait",
                                       "at_nick", "nick_wait", "in_chat", "gone"};

struct Client {
    int id = 0;
    int fd = -1;
    bool talker = false;
    std::string nick;
    int slot = 0;         // talking rooms 0..K-1, then the idle clients' rooms
    char room = '0';      // the chat's room
    std::string channel;  // IRC
    bool utf8 = false;    // --charset mixed: this client's terminal reads UTF-8
    bool rich = false;    // --charset given: this client writes the longer lines
    Stage stage = Stage::waiting;
    std::string in;
    std::string out;
    double connect_at = 0;
    double nick_sent_at = 0;
    double entered_at = -1;
    std::string why_gone;
    long received = 0;  // talk-phase deliveries to this client
    int sent = 0;       // lines this client sent
    std::vector<std::string> lines;  // logins mode: lines received after entering
};

struct Results {
    std::vector<double> latencies_ms;
    long expected = 0;
    long received = 0;
    long unknown = 0;    // delivered texts that name no line sent
    long misrouted = 0;  // lines delivered to a client of another room
};

// The chat's room of the k-th talking room when there are several: 0..8,
// then A..Z (room 9 pairs people).
char spread_room(int k) { return static_cast<char>(k < 9 ? '0' + k : 'A' + (k - 9)); }

class Load {
public:
    explicit Load(Options o) : opt_(std::move(o)) {
        epfd_ = epoll_create1(EPOLL_CLOEXEC);
        if (epfd_ < 0) usage("epoll_create1 failed");
        const int total = opt_.clients + opt_.idle;
        clients_.resize(static_cast<std::size_t>(total));
        for (int i = 0; i < total; ++i) {
            Client& c = clients_[static_cast<std::size_t>(i)];
            c.id = i;
            c.talker = i < opt_.clients;
            c.nick = nickname(i);
            c.rich = opt_.charset != Charset::as_started && i % opt_.utf8_every == 0;
            c.utf8 = c.rich && opt_.charset == Charset::mixed;
            if (!c.talker && opt_.idle_rooms == 1) {
                c.slot = opt_.rooms;
                c.room = opt_.idle_room;
                c.channel = "#quieta";
            } else if (!c.talker) {
                const int k = (i - opt_.clients) % opt_.idle_rooms;
                c.slot = opt_.rooms + k;
                c.room = spread_room(opt_.rooms + k);
                c.channel = "#quieta" + std::to_string(k);
            } else if (opt_.rooms == 1) {
                c.room = opt_.room;
                c.channel = "#sala";
            } else {
                c.slot = i % opt_.rooms;
                c.room = spread_room(c.slot);
                c.channel = "#sala" + std::to_string(c.slot);
            }
        }
        members_.assign(static_cast<std::size_t>(opt_.rooms + opt_.idle_rooms), 0);
        sent_in_.assign(static_cast<std::size_t>(opt_.rooms + opt_.idle_rooms), 0);
        msgs_per_talker_ = std::max(1, static_cast<int>(opt_.duration / opt_.interval));
        sent_at_.assign(static_cast<std::size_t>(opt_.clients),
                        std::vector<double>(static_cast<std::size_t>(msgs_per_talker_), -1.0));
        reached_.assign(static_cast<std::size_t>(opt_.clients),
                        std::vector<int>(static_cast<std::size_t>(msgs_per_talker_), 0));
        due_.assign(static_cast<std::size_t>(opt_.clients), std::vector<int>(static_cast<std::size_t>(msgs_per_talker_), 0));
    }

    int run_load();
    int run_logins();

private:
    bool irc() const { return opt_.protocol == Protocol::irc; }
    Client& at(int i) { return clients_[static_cast<std::size_t>(i)]; }

    void start_connect(Client& c);
    void send_text(Client& c, std::string_view text);
    void flush(Client& c);
    void drop(Client& c, std::string why);
    void on_event(Client& c, std::uint32_t events);
    void on_line(Client& c, std::string_view line);
    void on_delivery(Client& c, std::string_view line);
    void send_nick(Client& c);
    void enter(Client& c);
    std::string line_text(const Client& c, int seq) const;
    void poll_events(double until);
    int count(Stage s) const;

    Options opt_;
    int epfd_ = -1;
    std::vector<Client> clients_;
    int msgs_per_talker_ = 1;
    std::vector<std::vector<double>> sent_at_;
    std::vector<std::vector<int>> reached_;  // receivers each line reached
    std::vector<std::vector<int>> due_;      // receivers it should have reached
    bool talking_ = false;
    bool hold_nick_ = false;  // logins mode: stop each measured client at the nickname prompt
    // Logins mode: the measured clients wait at the nickname prompt; the
    // idle ones (the users present) go on into the chat.
    bool holds(const Client& c) const { return hold_nick_ && c.talker; }
    // Kept as clients come and go: counting them at every line would cost the
    // load generator more than the servers it measures, at thousands of clients.
    std::vector<int> members_;   // clients in the chat, by room slot
    std::vector<long> sent_in_;  // lines sent, by room slot
    int entered_ = 0;            // clients that reached the chat
    int gone_ = 0;
    long talk_bytes_ = 0;  // bytes the clients received while talking
    Results res_;
};

void Load::start_connect(Client& c) {
    c.connect_at = now_s();
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        drop(c, "socket");
        return;
    }
    c.fd = fd;
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    inet_pton(AF_INET, client_address(c.id).c_str(), &local.sin_addr);
    if (bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
        drop(c, "bind");
        return;
    }
    sockaddr_in peer{};
    peer.sin_family = AF_INET;
    peer.sin_port = htons(static_cast<std::uint16_t>(opt_.port));
    if (inet_pton(AF_INET, opt_.host.c_str(), &peer.sin_addr) != 1) usage("--host must be an IPv4 address");
    if (connect(fd, reinterpret_cast<sockaddr*>(&peer), sizeof peer) != 0 && errno != EINPROGRESS) {
        drop(c, "connect");
        return;
    }
    c.stage = Stage::connecting;
    epoll_event ev{};
    ev.events = EPOLLIN | EPOLLOUT | EPOLLRDHUP;
    ev.data.u32 = static_cast<std::uint32_t>(c.id);
    epoll_ctl(epfd_, EPOLL_CTL_ADD, fd, &ev);
}

void Load::send_text(Client& c, std::string_view text) {
    if (c.stage == Stage::gone) return;
    c.out.append(text);
    flush(c);
}

void Load::flush(Client& c) {
    while (!c.out.empty() && c.fd >= 0) {
        ssize_t n = ::send(c.fd, c.out.data(), c.out.size(), MSG_NOSIGNAL);
        if (n > 0) {
            c.out.erase(0, static_cast<std::size_t>(n));
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
        drop(c, "send failed");
        return;
    }
}

void Load::drop(Client& c, std::string why) {
    if (c.fd >= 0) {
        epoll_ctl(epfd_, EPOLL_CTL_DEL, c.fd, nullptr);
        close(c.fd);
        c.fd = -1;
    }
    if (c.stage == Stage::in_chat) --members_[static_cast<std::size_t>(c.slot)];
    if (c.stage != Stage::gone) {
        c.stage = Stage::gone;
        c.why_gone = std::move(why);
        ++gone_;
    }
}

void Load::enter(Client& c) {
    c.stage = Stage::in_chat;
    c.entered_at = now_s();
    ++members_[static_cast<std::size_t>(c.slot)];
    ++entered_;
    // Chosen, not detected: a Latin-1 terminal stays Latin-1 whatever it reads.
    if (!irc() && opt_.charset != Charset::as_started) send_text(c, c.utf8 ? "/modo+u\r\n" : "/modo+l\r\n");
}

// 21 characters each, the numbered word last: UTF-8 bytes for a UTF-8
// terminal, ISO-8859-1 bytes for a Latin-1 one.
constexpr std::string_view kEmojiText =
    "bom dia \xF0\x9F\x98\x80 \xF0\x9F\x87\xA7\xF0\x9F\x87\xB7 \xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD at\xC3\xA9 j\xC3\xA1 ";
constexpr std::string_view kLatin1Text = "bom dia \xF3 \xFC \xF1 at\xE9 j\xE1 ";

std::string Load::line_text(const Client& c, int seq) const {
    std::string text;
    if (c.rich && seq % opt_.rich_every < opt_.utf8_every) text = c.utf8 ? kEmojiText : kLatin1Text;
    return text + "q" + std::to_string(c.id) + "z" + std::to_string(seq);
}

void Load::send_nick(Client& c) {
    c.nick_sent_at = now_s();
    c.stage = Stage::nick_wait;
    send_text(c, c.nick + "\r\n");
}

void Load::on_event(Client& c, std::uint32_t events) {
    if (c.stage == Stage::connecting && (events & (EPOLLOUT | EPOLLERR | EPOLLHUP))) {
        int err = 0;
        socklen_t len = sizeof err;
        getsockopt(c.fd, SOL_SOCKET, SO_ERROR, &err, &len);
        if (err != 0) {
            drop(c, std::string("connect: ") + std::strerror(err));
            return;
        }
        c.stage = Stage::prompt;
        epoll_event ev{};
        ev.events = EPOLLIN | EPOLLRDHUP;
        ev.data.u32 = static_cast<std::uint32_t>(c.id);
        epoll_ctl(epfd_, EPOLL_CTL_MOD, c.fd, &ev);
        // The JOIN waits for the welcome (001): a server may finish the
        // registration in a later turn and refuse commands until then.
        if (irc()) send_text(c, "NICK " + c.nick + "\r\nUSER " + c.nick + " 0 * :bench\r\n");
    }
    if (events & EPOLLOUT) flush(c);
    if (!(events & (EPOLLIN | EPOLLRDHUP | EPOLLHUP | EPOLLERR))) return;
    char buf[16384];
    for (;;) {
        if (c.fd < 0) return;
        ssize_t n = ::recv(c.fd, buf, sizeof buf, 0);
        if (n > 0) {
            if (talking_) talk_bytes_ += n;
            c.in.append(buf, static_cast<std::size_t>(n));
            std::size_t start = 0, nl;
            while ((nl = c.in.find('\n', start)) != std::string::npos) {
                std::string_view line(c.in.data() + start, nl - start);
                if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
                on_line(c, line);
                if (c.stage == Stage::gone) return;
                start = nl + 1;
            }
            c.in.erase(0, start);
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
        if (n < 0 && errno == EINTR) continue;
        std::string why = "closed by the server";
        if (!c.in.empty()) why += ": " + c.in.substr(0, 120);
        drop(c, why);
        return;
    }
}

void Load::on_line(Client& c, std::string_view line) {
    static const bool trace = std::getenv("LOADGEN_TRACE") != nullptr;
    if (trace) std::fprintf(stderr, "[%d %s] %.*s\n", c.id, kStageNames[static_cast<int>(c.stage)], static_cast<int>(line.size()), line.data());
    if (irc()) {
        if (line.rfind("PING ", 0) == 0) {
            send_text(c, "PONG " + std::string(line.substr(5)) + "\r\n");
            return;
        }
        if (line.rfind("ERROR", 0) == 0) {
            drop(c, std::string(line.substr(0, 120)));
            return;
        }
        std::size_t sp = line.find(' ');
        std::string_view code = sp == std::string_view::npos ? std::string_view{} : line.substr(sp + 1, 4);
        if (c.stage == Stage::prompt) {
            if (code == "001 ") {
                c.nick_sent_at = now_s();
                c.stage = Stage::nick_wait;
                send_text(c, "JOIN " + c.channel + "\r\n");
            } else if (code == "433 " || code == "432 " || code == "451 ") {
                drop(c, std::string(line.substr(0, 120)));
            }
        } else if (c.stage == Stage::nick_wait) {
            if (code == "366 ") {
                enter(c);
            } else if (code == "471 " || code == "473 " || code == "405 " || code == "451 ") {
                drop(c, std::string(line.substr(0, 120)));
            }
        } else if (c.stage == Stage::in_chat) {
            if (line.find(" PRIVMSG ") != std::string_view::npos) on_delivery(c, line);
            else if (holds(c)) c.lines.emplace_back(line);
        }
        return;
    }

    switch (c.stage) {
    case Stage::prompt:
        if (line.rfind("+OK", 0) == 0) {
            c.stage = Stage::greeting;
            send_text(c, "\r\n");  // ENTER: a Telnet user
        } else if (!line.empty() && line[0] == '-') {
            drop(c, "refused: " + std::string(line.substr(0, 120)));
        }
        break;
    case Stage::greeting:
        // The last line of the greeting: the chat reads a nickname from now on.
        if (line.find("Respeite as normas") != std::string_view::npos) {
            if (c.room != '0') {
                c.stage = Stage::room_wait;
                send_text(c, std::string(1, c.room) + "\r\n");
            } else if (holds(c)) {
                c.stage = Stage::at_nick;
            } else {
                send_nick(c);
            }
        }
        break;
    case Stage::room_wait:
        if (line.rfind("*.Voc", 0) == 0) {
            if (holds(c)) c.stage = Stage::at_nick;
            else send_nick(c);
        } else if (line.rfind("> ", 0) == 0) {
            drop(c, "room refused: " + std::string(line.substr(0, 120)));
        }
        break;
    case Stage::nick_wait:
        if (line.size() > c.nick.size() + 1 && line[0] == '.' && line.substr(1, c.nick.size()) == c.nick &&
            line.substr(1 + c.nick.size(), 7) == "  Entra") {
            enter(c);
        } else if (line.rfind("> ", 0) == 0) {
            drop(c, "nickname refused: " + std::string(line.substr(0, 120)));
        }
        break;
    case Stage::in_chat:
        if (!line.empty() && line[0] == ' ') on_delivery(c, line);
        else if (holds(c)) c.lines.emplace_back(line);
        break;
    default:
        break;
    }
}

// A room line ends with the text typed, "q<client>z<seq>".
void Load::on_delivery(Client& c, std::string_view line) {
    std::size_t sp = line.rfind(' ');
    std::string_view word = sp == std::string_view::npos ? line : line.substr(sp + 1);
    if (!word.empty() && word[0] == ':') word.remove_prefix(1);
    if (word.size() < 4 || word[0] != 'q') return;
    std::size_t z = word.find('z');
    if (z == std::string_view::npos) return;
    const int who = std::atoi(std::string(word.substr(1, z - 1)).c_str());
    const int seq = std::atoi(std::string(word.substr(z + 1)).c_str());
    if (who < 0 || who >= opt_.clients || seq < 0 || seq >= msgs_per_talker_) {
        ++res_.unknown;
        return;
    }
    const double sent = sent_at_[static_cast<std::size_t>(who)][static_cast<std::size_t>(seq)];
    if (sent < 0) {
        ++res_.unknown;
        return;
    }
    if (at(who).slot != c.slot) {
        ++res_.misrouted;
        return;
    }
    ++c.received;
    ++res_.received;
    ++reached_[static_cast<std::size_t>(who)][static_cast<std::size_t>(seq)];
    res_.latencies_ms.push_back((now_s() - sent) * 1000.0);
}

void Load::poll_events(double until) {
    epoll_event events[256];
    const double left = until - now_s();
    const int timeout = left <= 0 ? 0 : static_cast<int>(left * 1000.0) + 1;
    int n = epoll_wait(epfd_, events, 256, timeout);
    for (int k = 0; k < n; ++k) {
        Client& c = at(static_cast<int>(events[k].data.u32));
        if (c.fd >= 0) on_event(c, events[k].events);
    }
}

int Load::count(Stage s) const {
    return static_cast<int>(std::count_if(clients_.begin(), clients_.end(), [&](const Client& c) { return c.stage == s; }));
}


double percentile(std::vector<double>& v, double p) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    std::size_t k = static_cast<std::size_t>(p * static_cast<double>(v.size() - 1) + 0.5);
    return v[std::min(k, v.size() - 1)];
}

void print_failures(const std::vector<Client>& clients) {
    int shown = 0;
    for (const Client& c : clients) {
        if (c.stage == Stage::in_chat || c.stage == Stage::at_nick || shown++ >= 5) continue;
        std::fprintf(stderr, "loadgen: client %d (%s) %s: %s\n", c.id, client_address(c.id).c_str(),
                     kStageNames[static_cast<int>(c.stage)],
                     c.stage == Stage::gone ? c.why_gone.c_str() : c.in.substr(0, 120).c_str());
    }
}

int Load::run_load() {
    const int total = static_cast<int>(clients_.size());
    const long rss_idle = rss_kb(opt_.pid);
    const double cpu_start = cpu_seconds(opt_.pid);

    // Logins: one connection every 1/rate seconds.
    const double t0 = now_s();
    const double deadline = t0 + opt_.login_timeout;
    int next = 0;
    while (now_s() < deadline) {
        while (next < total && now_s() >= t0 + next / opt_.rate) start_connect(at(next++));
        if (next == total && entered_ + gone_ >= total) break;
        const double wake = next < total ? t0 + next / opt_.rate : now_s() + 0.05;
        poll_events(std::min(wake, deadline));
    }
    const double logins_done = now_s();
    double last_entered = t0;
    for (const Client& c : clients_) last_entered = std::max(last_entered, c.entered_at);
    const int logged_in = entered_;
    const double cpu_logins = cpu_seconds(opt_.pid) - cpu_start;
    std::fprintf(stderr, "loadgen: %d of %d clients in the chat after %.1f s\n", logged_in, total, last_entered - t0);
    print_failures(clients_);

    // Talk: client i's lines are spread over the interval by i, so the rooms
    // carry an even stream; the k-th line overall is client k % talkers's
    // line k / talkers, and the lines fall due in that order.
    const double settle_until = logins_done + opt_.settle;
    while (now_s() < settle_until) poll_events(settle_until);
    const double cpu_talk0 = cpu_seconds(opt_.pid);
    const UserSystem split_talk0 = user_system_seconds(opt_.pid);
    const double talk0 = now_s();
    talking_ = true;
    const int talkers = opt_.clients;
    long sent_total = 0;
    auto due = [&](int i, int seq) {
        return talk0 + opt_.interval * (static_cast<double>(i) / std::max(1, talkers) + seq);
    };
    const long lines_due = static_cast<long>(talkers) * msgs_per_talker_;
    long next_line = 0;
    const double last_send = due(talkers - 1, msgs_per_talker_ - 1);
    for (;;) {
        const double t = now_s();
        for (; next_line < lines_due; ++next_line) {
            const int i = static_cast<int>(next_line % talkers);
            const int seq = static_cast<int>(next_line / talkers);
            if (due(i, seq) > t) break;
            Client& c = at(i);
            if (c.stage != Stage::in_chat) continue;
            // The chat echoes a line to its writer, IRC does not.
            const int receivers = members_[static_cast<std::size_t>(c.slot)] - (irc() ? 1 : 0);
            res_.expected += receivers;
            due_[static_cast<std::size_t>(i)][static_cast<std::size_t>(seq)] = receivers;
            sent_at_[static_cast<std::size_t>(i)][static_cast<std::size_t>(seq)] = now_s();
            const std::string text = line_text(c, seq);
            send_text(c, irc() ? "PRIVMSG " + c.channel + " :" + text + "\r\n" : text + "\r\n");
            ++c.sent;
            ++sent_in_[static_cast<std::size_t>(c.slot)];
            ++sent_total;
        }
        const double wake = next_line < lines_due ? due(static_cast<int>(next_line % talkers),
                                                        static_cast<int>(next_line / talkers))
                                                  : last_send + opt_.drain;
        if (t >= last_send && res_.received >= res_.expected) break;
        if (t >= last_send + opt_.drain) break;
        poll_events(std::min(wake, t + 0.05));
    }
    const double talk_end = now_s();
    const double cpu_talk = cpu_seconds(opt_.pid) - cpu_talk0;
    const UserSystem split_talk1 = user_system_seconds(opt_.pid);
    const long rss_loaded = rss_kb(opt_.pid);

    // Receivers who missed lines (the same ones every time, when the fault is in
    // their output path).
    int short_receivers = 0;
    for (const Client& c : clients_) {
        if (c.stage != Stage::in_chat || !c.talker) continue;
        const long in_room = sent_in_[static_cast<std::size_t>(c.slot)];
        const long want = irc() ? in_room - c.sent : in_room;
        if (c.received < want) ++short_receivers;
    }
    // The first lines that reached fewer receivers than they should: one line
    // lost everywhere (refused by the server) reads apart from many lines
    // each missing at a few receivers (their output paths).
    for (int i = 0, shown = 0; i < talkers && shown < 8; ++i) {
        for (int seq = 0; seq < msgs_per_talker_ && shown < 8; ++seq) {
            const int got = reached_[static_cast<std::size_t>(i)][static_cast<std::size_t>(seq)];
            const int want = due_[static_cast<std::size_t>(i)][static_cast<std::size_t>(seq)];
            if (got >= want) continue;
            std::fprintf(stderr, "loadgen: line q%dz%d reached %d of %d receivers\n", i, seq, got, want);
            ++shown;
        }
    }
    for (Client& c : clients_) drop(c, "end");

    const double talk_seconds = talk_end - talk0;
    std::vector<double>& lat = res_.latencies_ms;
    std::printf("protocol=%s\n", irc() ? "irc" : "tarvo");
    std::printf("clients=%d\nidle=%d\nrooms=%d\nidle_rooms=%d\n", opt_.clients, opt_.idle, opt_.rooms, opt_.idle_rooms);
    std::printf("rate=%.0f\n", opt_.rate);
    std::printf("logged_in=%d\n", logged_in);
    std::printf("login_seconds=%.3f\n", last_entered - t0);
    std::printf("lines_sent=%ld\n", sent_total);
    std::printf("expected=%ld\nreceived=%ld\nunknown=%ld\nmisrouted=%ld\n", res_.expected, res_.received,
                res_.unknown, res_.misrouted);
    std::printf("ratio=%.4f\n", res_.expected ? static_cast<double>(res_.received) / static_cast<double>(res_.expected) : 0.0);
    std::printf("short_receivers=%d\n", short_receivers);
    std::printf("talk_seconds=%.3f\n", talk_seconds);
    std::printf("deliveries_per_second=%.1f\n", talk_seconds > 0 ? static_cast<double>(res_.received) / talk_seconds : 0.0);
    std::printf("latency_p50_ms=%.1f\n", percentile(lat, 0.50));
    std::printf("latency_p99_ms=%.1f\n", percentile(lat, 0.99));
    std::printf("latency_max_ms=%.1f\n", lat.empty() ? 0.0 : *std::max_element(lat.begin(), lat.end()));
    std::printf("cpu_login_seconds=%.2f\n", cpu_logins);
    std::printf("cpu_talk_seconds=%.2f\n", cpu_talk);
    std::printf("cpu_seconds_per_million=%.2f\n",
                res_.received ? cpu_talk * 1e6 / static_cast<double>(res_.received) : 0.0);
    std::printf("cpu_seconds_per_minute=%.3f\n", talk_seconds > 0 ? cpu_talk * 60.0 / talk_seconds : 0.0);
    const double per_million = res_.received ? 1e6 / static_cast<double>(res_.received) : 0.0;
    std::printf("bytes_per_delivery=%.1f\n", res_.received ? static_cast<double>(talk_bytes_) / static_cast<double>(res_.received) : 0.0);
    std::printf("cpu_user_seconds_per_million=%.3f\n", (split_talk1.user - split_talk0.user) * per_million);
    std::printf("cpu_system_seconds_per_million=%.3f\n", (split_talk1.system - split_talk0.system) * per_million);
    std::printf("rss_idle_kb=%ld\nrss_loaded_kb=%ld\n", rss_idle, rss_loaded);
    std::printf("rss_per_user_kb=%.2f\n",
                logged_in ? static_cast<double>(rss_loaded - rss_idle) / static_cast<double>(logged_in) : 0.0);
    return logged_in == total ? 0 : 1;
}

double median(std::vector<double> v) { return percentile(v, 0.5); }

// Logins one at a time, then reloads: the loop time one login and one reload
// cost, seen as the extra wait of a user's line and as the server's CPU. The
// --idle users are in the chat first, so a login's cost can be seen against
// the crowd it joins.
int Load::run_logins() {
    const int total = static_cast<int>(clients_.size());
    const int probes = opt_.clients;
    hold_nick_ = true;
    const double t0 = now_s();
    const double deadline = t0 + opt_.login_timeout;
    int next = 0;
    while (now_s() < deadline) {
        while (next < total && now_s() >= t0 + next / opt_.rate) start_connect(at(next++));
        if (next == total && count(Stage::at_nick) + entered_ + count(Stage::gone) == total) break;
        poll_events(now_s() + 0.01);
    }
    print_failures(clients_);
    if (count(Stage::at_nick) != probes || entered_ != opt_.idle) {
        std::fprintf(stderr, "loadgen: only %d of %d clients reached the nickname prompt, %d of %d the chat\n",
                     count(Stage::at_nick), probes, entered_, opt_.idle);
        return 1;
    }
    auto quiet = [&](double s) {
        const double until = now_s() + s;
        while (now_s() < until) poll_events(until);
    };
    // Waits until a client is in the chat, or sees a new line after `since`.
    auto wait_for = [&](auto done, double limit) {
        const double until = now_s() + limit;
        while (!done() && now_s() < until) poll_events(std::min(until, now_s() + 0.01));
        return done();
    };
    quiet(0.5);

    std::vector<double> login_ms;
    const double cpu0 = cpu_seconds(opt_.pid);
    for (Client& c : clients_) {
        if (!c.talker) continue;
        send_nick(c);
        if (!wait_for([&] { return c.stage != Stage::nick_wait; }, 30) || c.stage != Stage::in_chat) {
            std::fprintf(stderr, "loadgen: login of %s failed: %s\n", c.nick.c_str(), c.why_gone.c_str());
            return 1;
        }
        login_ms.push_back((c.entered_at - c.nick_sent_at) * 1000.0);
        quiet(0.2);  // the server back in its wait before the next one
    }
    const double cpu_logins = cpu_seconds(opt_.pid) - cpu0;

    // A query answered by the first client: once plain, once after a reload.
    Client& asker = at(0);
    auto ask = [&]() -> double {
        asker.lines.clear();
        const double sent = now_s();
        send_text(asker, "?n\r\n");
        if (!wait_for([&] { return !asker.lines.empty() || asker.stage == Stage::gone; }, 30)) return -1;
        return (now_s() - sent) * 1000.0;
    };
    std::vector<double> plain_ms, reload_ms, reload_cpu_ms;
    for (int k = 0; k < opt_.reloads; ++k) {
        plain_ms.push_back(ask());
        quiet(0.3);
    }
    const bool can_reload = opt_.pid > 0 && !irc();
    for (int k = 0; can_reload && k < opt_.reloads; ++k) {
        const double c0 = cpu_seconds(opt_.pid);
        kill(opt_.pid, SIGHUP);
        quiet(0.4);  // the turn the signal interrupted ends; the next one waits
        reload_ms.push_back(ask());
        quiet(1.0);  // and whatever the reload leads to in the next turns
        reload_cpu_ms.push_back((cpu_seconds(opt_.pid) - c0) * 1000.0);
    }
    for (Client& c : clients_) drop(c, "end");

    std::printf("protocol=%s\n", irc() ? "irc" : "tarvo");
    std::printf("logins=%d\npresent=%d\n", probes, opt_.idle);
    std::printf("login_ms_median=%.1f\n", median(login_ms));
    std::printf("login_ms_max=%.1f\n", *std::max_element(login_ms.begin(), login_ms.end()));
    std::printf("login_cpu_ms=%.2f\n", cpu_logins * 1000.0 / probes);
    std::printf("query_ms_median=%.1f\n", median(plain_ms));
    if (can_reload) {
        std::printf("reload_query_ms_median=%.1f\n", median(reload_ms));
        std::printf("reload_cpu_ms_median=%.1f\n", median(reload_cpu_ms));
    }
    return 0;
}

// ---- command line -------------------------------------------------------------

double number(const char* text, const char* what) {
    char* end = nullptr;
    double v = std::strtod(text, &end);
    if (end == text || *end != '\0' || v < 0) usage(what);
    return v;
}

// Thousands of clients need as many descriptors: the soft limit goes up to
// the hard one.
void raise_descriptor_limit(int wanted) {
    rlimit r{};
    if (getrlimit(RLIMIT_NOFILE, &r) != 0) return;
    if (r.rlim_cur < r.rlim_max) {
        r.rlim_cur = r.rlim_max;
        setrlimit(RLIMIT_NOFILE, &r);
        getrlimit(RLIMIT_NOFILE, &r);
    }
    if (r.rlim_cur != RLIM_INFINITY && r.rlim_cur < static_cast<rlim_t>(wanted) + 16)
        std::fprintf(stderr, "loadgen: only %lu descriptors for %d clients\n", static_cast<unsigned long>(r.rlim_cur), wanted);
}

// Binds a port on every address, IPv6 and IPv4 (the chat listens so);
// true when nothing holds it.
bool port_free_everywhere(int port) {
    int fd = socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
    bool ok = false;
    if (fd >= 0) {
        int zero = 0;
        setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &zero, sizeof zero);
        sockaddr_in6 a{};
        a.sin6_family = AF_INET6;
        a.sin6_port = htons(static_cast<std::uint16_t>(port));
        a.sin6_addr = in6addr_any;
        ok = bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
        close(fd);
        return ok;
    }
    fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_ANY);
    ok = bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    close(fd);
    return ok;
}

// A TCP port free on every address, below the range the kernel hands out to
// outgoing connections: the clients' own ports (thousands, some still
// closing after the case before) never hold it.
int free_port() {
    int low = 32768;
    {
        std::ifstream range("/proc/sys/net/ipv4/ip_local_port_range");
        range >> low;
    }
    const int first = 10000;
    if (low > first + 100) {
        unsigned seed = static_cast<unsigned>(getpid()) * 2654435761u ^
                        static_cast<unsigned>(Clock::now().time_since_epoch().count());
        for (int attempt = 0; attempt < 500; ++attempt) {
            seed = seed * 1103515245u + 12345u;
            const int port = first + static_cast<int>((seed >> 8) % static_cast<unsigned>(low - first));
            if (port_free_everywhere(port)) return port;
        }
    }
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0)
        return 0;
    close(fd);
    return ntohs(a.sin_port);
}

}  // namespace

int main(int argc, char** argv) {
    std::signal(SIGPIPE, SIG_IGN);
    Options o;
    for (int i = 1; i < argc; ++i) {
        std::string_view a = argv[i];
        if (a == "--free-port") {
            std::printf("%d\n", free_port());
            return 0;
        }
        if (i + 1 >= argc) usage("missing value");
        const char* v = argv[++i];
        if (a == "--print-hosts") {
            const int n = static_cast<int>(number(v, "--print-hosts needs a count"));
            for (int k = 0; k < n; ++k) std::printf("%s bench-%d.loopback\n", client_address(k).c_str(), k);
            return 0;
        }
        if (a == "--host") o.host = v;
        else if (a == "--port") o.port = static_cast<int>(number(v, "bad --port"));
        else if (a == "--protocol") {
            if (std::string_view(v) == "tarvo") o.protocol = Protocol::tarvo;
            else if (std::string_view(v) == "irc") o.protocol = Protocol::irc;
            else usage("--protocol is tarvo or irc");
        } else if (a == "--mode") {
            if (std::string_view(v) == "load") o.mode = Mode::load;
            else if (std::string_view(v) == "logins") o.mode = Mode::logins;
            else usage("--mode is load or logins");
        } else if (a == "--clients") o.clients = static_cast<int>(number(v, "bad --clients"));
        else if (a == "--idle") o.idle = static_cast<int>(number(v, "bad --idle"));
        else if (a == "--duration") o.duration = number(v, "bad --duration");
        else if (a == "--interval") o.interval = number(v, "bad --interval");
        else if (a == "--rate") o.rate = number(v, "bad --rate");
        else if (a == "--login-timeout") o.login_timeout = number(v, "bad --login-timeout");
        else if (a == "--settle") o.settle = number(v, "bad --settle");
        else if (a == "--drain") o.drain = number(v, "bad --drain");
        else if (a == "--rooms") o.rooms = static_cast<int>(number(v, "bad --rooms"));
        else if (a == "--room") o.room = v[0];
        else if (a == "--idle-room") o.idle_room = v[0];
        else if (a == "--idle-rooms") o.idle_rooms = static_cast<int>(number(v, "bad --idle-rooms"));
        else if (a == "--pid") o.pid = static_cast<int>(number(v, "bad --pid"));
        else if (a == "--probes") o.probes = static_cast<int>(number(v, "bad --probes"));
        else if (a == "--reloads") o.reloads = static_cast<int>(number(v, "bad --reloads"));
        else if (a == "--charset") {
            if (std::string_view(v) == "latin1") o.charset = Charset::latin1;
            else if (std::string_view(v) == "mixed") o.charset = Charset::mixed;
            else usage("--charset is latin1 or mixed");
        } else if (a == "--utf8-every") o.utf8_every = static_cast<int>(number(v, "bad --utf8-every"));
        else if (a == "--rich-every") o.rich_every = static_cast<int>(number(v, "bad --rich-every"));
        else usage("unknown option");
    }
    if (o.interval <= 0 || o.rate <= 0) usage("--interval and --rate must be above 0");
    if (o.utf8_every < 1 || o.rich_every < o.utf8_every) usage("--utf8-every is 1 or more, --rich-every at least as much");
    if (o.charset != Charset::as_started && o.protocol != Protocol::tarvo) usage("--charset is the chat's own");
    if (o.mode == Mode::logins) {
        if (o.protocol != Protocol::tarvo) usage("--mode logins speaks only the chat's own protocol");
        o.clients = std::max(1, o.probes);
    }
    if (o.clients < 1 || o.clients + o.idle > 250 * 250) usage("--clients must be 1 or more");
    if (o.rooms < 1 || o.idle_rooms < 1 || o.rooms + (o.idle > 0 ? o.idle_rooms : 0) > 35)
        usage("--rooms and --idle-rooms are 1 or more, 35 together");
    if (o.rooms > 1 && o.idle > 0 && o.idle_rooms == 1) {
        for (int k = 0; k < o.rooms; ++k)
            if (spread_room(k) == o.idle_room) usage("--idle-room is one of the talking rooms");
    }
    raise_descriptor_limit(o.clients + o.idle);
    Load load(o);
    return o.mode == Mode::logins ? load.run_logins() : load.run_load();
}
