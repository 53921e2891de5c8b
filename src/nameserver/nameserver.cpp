/*
 * Runs a line-based exchange with a remote name server that registers, removes, logs this site on
 * or off, or checks its address. ns_run recuts the configured texts, stamps the run's start and
 * hands control to a Session. The Session loops over connect and converse until one of them
 * answers an exit status. converse is a state machine on reply_step_: read_reply reads each server
 * reply, a leading '+' makes it positive, and ns_send_line sends the next command. Waits go
 * through ns_wait and the Clock, and the registration age (ns_set_age, ns_age) decides how long to
 * wait between address checks.
 */
#include "nameserver/nameserver.h"

#include "net/unicode.h"

#include <algorithm>

#include "core/text.h"
#include "net/socket.h"

namespace tarvo {

namespace {

// Seconds allowed for one whole reply, counted from step_at; ns_send_line also uses it to cap a
// wait to send.
constexpr int kReplyWaitSeconds = 15;
constexpr std::size_t kReplyBuffer = 199;  // holds at most 198 bytes of a reply
// Cap, in seconds, on the back-off wait that fail() passes to ns_wait.
constexpr int kMaxFailWait = 30000;

// The log is the only record of a client left running unattended, so every
// message is flushed at once.
void put(std::FILE* f, std::string_view text) {
    if (!f) return;
    std::fwrite(text.data(), 1, text.size(), f);
    std::fflush(f);
}

void close_ns(NameServerClient& c) {
    sock::close_socket(c.ns_sock);
    // -1 marks that no connection is open; ns_run closes once more at the end, whatever state the
    // session left.
    c.ns_sock = -1;
}

// The address in the reply to "ip" is its second blank-separated word.
std::string second_word(std::string_view reply) {
    std::size_t i = reply.find_first_not_of(' ');
    if (i == std::string_view::npos) return {};
    i = reply.find(' ', i);
    if (i == std::string_view::npos) return {};
    i = reply.find_first_not_of(' ', i);
    if (i == std::string_view::npos) return {};
    std::size_t end = reply.find(' ', i);
    return std::string(reply.substr(i, end == std::string_view::npos ? end : end - i));
}

// Answers the reply without its CR LF; nothing on a closed connection, a
// receive error, a full buffer or when 15 seconds pass.
std::optional<std::string> read_reply(NameServerClient& c, Clock& clock) {
    // step_at sets one 15-second deadline for the whole reply, not for each receive, so a server
    // that sends bytes slowly still times out.
    c.step_at = clock.now();
    char buf[kReplyBuffer];
    std::size_t len = 0;
    for (;;) {
        auto r = sock::recv_some(c.ns_sock, buf + len, sizeof buf - 1 - len);
        if (r.status == sock::Io::ok) {
            len += r.bytes;
            // A reply is complete only when the bytes received so far end in CR LF; filling 198
            // bytes without that ends the wait with nothing.
            if (len >= 2 && buf[len - 2] == '\r' && buf[len - 1] == '\n') return std::string(buf, len - 2);
            if (len >= sizeof buf - 1) return std::nullopt;
            continue;
        }
        if (r.status != sock::Io::would_block) return std::nullopt;
        // Milliseconds left: with step_at 100 and now 110, (100 + 15 - 110) * 1000 = 5000.
        long long left_ms = (static_cast<long long>(c.step_at) + kReplyWaitSeconds - clock.now()) * 1000;
        if (left_ms <= 0) return std::nullopt;
        int want = static_cast<int>(left_ms);
        // What a test clock does not really block for still passes on that clock.
        int real = clock.wait_limit_ms(want);
        // With a limit of 0 the socket wait returns at once and pause_ms(want) moves the clock
        // past the deadline, so the next pass answers nothing.
        if (!sock::wait_one(c.ns_sock, false, real) && real < want) clock.pause_ms(want - real);
    }
}

// One ns_run. mode_ may change during the run: reg becomes check_ip after a registration, and
// check_ip becomes reg when a check fails. reply_step_ names the reply converse awaits: 0 the
// server's first reply on a connection, 1 the answer to the mode's command, 2 to the site name, 3
// to the info block, 4 to logon.
class Session {
public:
    Session(NameServerClient& c, NsMode mode, Clock& clock, std::FILE* log)
        : c_(c), mode_(mode), clock_(clock), log_(log) {}

    int run() {
        // The age starts at 900, so the first good check waits 60 s (ns_check_interval gives 60
        // for ages 300..1199).
        ns_set_age(c_, clock_, 900);
        // Only reg and check_ip repeat, and not when run_minutes is -1. repeat is fixed here, even
        // though mode_ changes later.
        c_.repeat = (mode_ == NsMode::reg || mode_ == NsMode::check_ip) && c_.run_minutes >= 0;
        for (;;) {
            if (auto status = connect()) return *status;
            // A converse that answers nothing has closed the socket; the fresh connection starts
            // again at the server's first reply.
            reply_step_ = 0;
            if (auto status = converse()) return *status;
        }
    }

private:
    std::optional<int> connect() {
        auto ip = sock::resolve_host(c_.server_host);
        if (!ip) {
            put(log_, "Erro ao obter o endereco\n");
            return 1;
        }
        put(log_, bounded_format(100, "Conectando em %s\n", sock::dotted(*ip)));
        // Stamped before the attempt, so fail() counts the time spent connecting against the
        // back-off.
        c_.connect_at = clock_.now();
        auto r = sock::connect_tcp(*ip, c_.port, mode_ == NsMode::reg ? 10000 : 30000);
        if (r.status == sock::Connect::no_socket) {
            put(c_.err, bounded_format(300, " Erro em  socket(): %s\n", r.error_text));
            return 1;
        }
        if (r.status != sock::Connect::ok) {
            put(c_.err, bounded_format(300, "Erro ao conectar: %s\n", r.error_text));
            return 1;
        }
        c_.ns_sock = r.fd;
        return std::nullopt;
    }

    // One connection's exchange. Answers the exit status, or nothing to
    // connect again.
    std::optional<int> converse() {
        for (;;) {
            auto reply = read_reply(c_, clock_);
            if (!reply) {
                put(log_, "Erro ao receber mensagem");
                return fail();
            }
            // Only the first character decides: '+' is success, and anything else, an empty reply
            // included, is a refusal.
            bool positive = !reply->empty() && (*reply)[0] == '+';
            int w = 0;
            switch (reply_step_) {
            // Step 0 is reached only for the first reply after connecting; a refusal there goes to
            // fail().
            case 0:
                if (!positive) return fail();
                break;
            case 1:
                // A refused "register" or site name is followed by a logon with the same id (step
                // 4) instead of ending the run.
                if (mode_ == NsMode::reg) {
                    if (positive) {
                        ns_send_line(c_, clock_, c_.site_name);
                        reply_step_ = 2;
                    } else {
                        try_logon();
                    }
                } else if (mode_ == NsMode::check_ip) {
                    // A good check also needs the address the server reports to equal this
                    // socket's local address; w becomes the wait before the next check.
                    if (positive && address_matches(*reply)) {
                        w = ns_check_interval(ns_age(c_, clock_), c_.retry_unit);
                        reply_step_ = 0;
                    } else {
                        // The server no longer sees us where it should: register again
                        // on this connection and check more often for a while.
                        put(log_, bounded_format(300, "Erro0:  %s\n", *reply));
                        mode_ = NsMode::reg;
                        reply_step_ = 0;
                        ns_set_age(c_, clock_, ns_lowered_age(ns_age(c_, clock_)));
                    }
                } else {
                    if (!positive) put(log_, bounded_format(300, "Erro0:  %s\n", *reply));
                    close_ns(c_);
                    return positive ? 0 : 1;
                }
                break;
            case 2:
                if (positive) {
                    // Info lines of two characters or fewer are skipped; the lone "." ends the
                    // block.
                    for (const auto& line : c_.info_lines)
                        if (line.size() > 2) ns_send_line(c_, clock_, line);
                    ns_send_line(c_, clock_, ".");
                    reply_step_ = 3;
                } else {
                    put(log_, bounded_format(300, "Erro1:  %s\n", *reply));
                    try_logon();
                }
                break;
            case 3:
                if (positive) {
                    // Registration is complete. register_sent is still set, so the code after the
                    // switch closes this connection and the check runs on a new one.
                    mode_ = NsMode::check_ip;
                    reply_step_ = 0;
                } else {
                    put(log_, bounded_format(300, "Erro2:  %s\n", *reply));
                    try_logon();
                }
                break;
            default:  // 4: the answer to "logon"
                if (!positive) {
                    put(log_, bounded_format(300, "Erro3:  %s\n", *reply));
                    return fail();
                }
                // A good logon ends like a registration: register_sent, set when "register" went
                // out, makes the code below reconnect for the check.
                mode_ = NsMode::check_ip;
                reply_step_ = 0;
                break;
            }

            // A good check on a run that does not repeat ends it with status 0.
            if (w != 0 && !c_.repeat) {
                close_ns(c_);
                return 0;
            }
            // Any good check with a wait resets the failure back-off to 10 s.
            if (w > 0) c_.backoff = 10;
            // Waits of 20 s or more drop the connection and reconnect afterwards. Shorter waits
            // keep it and send "ip" again when they end; a wait of 0 sends it at once.
            if (w > 19) {
                c_.register_sent = false;
                close_ns(c_);
                if (auto status = ns_wait(c_, clock_, log_, w)) return status;
                return std::nullopt;
            }
            if (w >= 1) {
                if (auto status = ns_wait(c_, clock_, log_, w)) return status;
            }
            // Steps 1 to 4 expect another reply on this connection.
            if (reply_step_ != 0) continue;
            // After a registration the connection is closed; ns_wait with 0 seconds only checks
            // the run limit. A repeating run then reconnects in check_ip mode, and a single run
            // ends with 0.
            if (c_.register_sent) {
                c_.register_sent = false;
                close_ns(c_);
                if (auto status = ns_wait(c_, clock_, log_, w)) return status;
                if (c_.repeat) return std::nullopt;
                return 0;
            }
            // Step 0 with nothing pending: send the current mode's command and wait for its answer
            // at step 1.
            send_command();
        }
    }

    void send_command() {
        // Indexed by NsMode's value. check_ip (5) has no log word, so only modes 1..4 are logged.
        static constexpr const char* kLogWord[] = {"", "Registrar", "Remover", "Logon", "Logoff"};
        static constexpr const char* kCommand[] = {"", "register", "remove", "logon", "logoff", "ip"};
        int m = static_cast<int>(mode_);
        if (m >= 1 && m <= 4) put(log_, kLogWord[m]);
        ns_send_line(c_, clock_, bounded_format(200, "%s %s", kCommand[m], c_.site_id));
        // Marks that this connection registered, so converse closes it after the exchange instead
        // of sending another command.
        if (mode_ == NsMode::reg) c_.register_sent = true;
        reply_step_ = 1;
    }

    void try_logon() {
        put(log_, "Tentando logon");
        ns_send_line(c_, clock_, bounded_format(200, "logon %s", c_.site_id));
        reply_step_ = 4;
    }

    // A local address that cannot be read is not held against the reply.
    bool address_matches(const std::string& reply) const {
        const auto local = sock::local_address(c_.ns_sock);
        if (!local) return true;
        return second_word(reply) == address_text(*local);
    }

    // Closes the connection; answers 1 when not repeating, otherwise waits
    // out what is left of the back-off and answers nothing (connect again).
    std::optional<int> fail() {
        close_ns(c_);
        if (!c_.repeat) return 1;
        // Back-off still owed: a backoff of 40 after a connection that lasted 15 s leaves 25 s. An
        // attempt that took longer than the back-off waits nothing.
        long long d = c_.backoff - static_cast<long long>(clock_.now() - c_.connect_at);
        if (d > 0) {
            if (auto status = ns_wait(c_, clock_, log_, static_cast<int>(std::min<long long>(d, kMaxFailWait))))
                return status;
        }
        // Doubles from at most retry_unit*30: with retry_unit 5 it runs 10, 20, 40, 80, 160, 300
        // and then stays at 300.
        c_.backoff = 2 * std::min(c_.backoff, c_.retry_unit * 30);
        return std::nullopt;
    }

    NameServerClient& c_;
    NsMode mode_;
    Clock& clock_;
    std::FILE* log_;
    int reply_step_ = 0;
};

}  // namespace

void ns_copy_keys(NameServerClient& c, std::string_view serv, std::string_view email,
                  std::string_view nome, std::string_view info1, std::string_view info2,
                  std::string_view info3) {
    // The name server reads Latin-1: what a UTF-8 file holds beyond it goes
    // in its plain form.
    auto text = [](std::string_view s, std::size_t max) { return cut(holds_tokens(s) ? render_latin1(s) : s, max); };
    c.server_host = text(serv, kNsHostMax);
    c.site_id = text(email, kNsIdMax);
    c.site_name = text(nome, kNsNameMax);
    c.info_lines = {text(info1, kNsInfoMax), text(info2, kNsInfoMax), text(info3, kNsInfoMax)};
}

int ns_age(const NameServerClient& c, const Clock& clock) {
    // A bias of 900 set 200 s ago gives 1100; a negative sum gives 0, and anything past 1200 gives
    // 1200.
    long long age = static_cast<long long>(clock.now() - c.age_stamp) + c.age_bias;
    return static_cast<int>(std::clamp<long long>(age, 0, 1200));
}

int ns_check_interval(int age, int retry_unit) {
    // Age 1200 gives retry_unit minutes (300 s for 5), and 300..1199 gives 60 s. A younger age
    // gives a tenth of itself, so 120 gives 12 s and ages under 10 give 0.
    return age > 1199 ? retry_unit * 60 : age > 299 ? 60 : age / 10;
}

// 1200 drops to 600, 300..1199 to 120, 60..299 by 60 (100 becomes 40), and anything younger to 0.
int ns_lowered_age(int age) { return age > 1199 ? 600 : age > 299 ? 120 : age > 59 ? age - 60 : 0; }

void ns_set_age(NameServerClient& c, const Clock& clock, int bias) {
    c.age_stamp = clock.now();
    c.age_bias = bias;
}

std::optional<int> ns_wait(NameServerClient& c, Clock& clock, std::FILE* log, int seconds) {
    // Only a repeating run with a positive run_minutes has an end; 0 means run without end.
    bool limited = c.repeat && c.run_minutes > 0;
    long long elapsed = clock.now() - c.process_started_at;
    // A wait that would reach the end is not taken. With run_minutes 10, 590 s elapsed and a 60 s
    // wait, 650 >= 600, so the run ends with 0 at once.
    if (limited && elapsed + seconds >= static_cast<long long>(c.run_minutes) * 60) {
        put(log, "Concluido com sucesso\n");
        return 0;
    }
    if (seconds <= 0) return std::nullopt;
    std::string line =
        bounded_format(100, "Aguardando %d:%d%d segundos", seconds / 60, (seconds / 10) % 6, seconds % 10);
    if (limited) line += bounded_format(100, ", %d minutos restantes", c.run_minutes - elapsed / 60);
    put(log, line);
    // The line end goes to the console, not to the log.
    put(c.out, "\n");
    // In slices, so a long wait never overflows the millisecond count.
    for (int left = seconds; left > 0;) {
        int slice = std::min(left, 3600);
        clock.pause_ms(slice * 1000);
        left -= slice;
    }
    return std::nullopt;
}

void ns_send_line(NameServerClient& c, Clock& clock, std::string_view text) {
    std::string line = bounded_format(250, "%s\r\n", text);
    std::size_t done = 0;
    // A failed send is not reported here: the reply that never comes is.
    while (done < line.size()) {
        auto r = sock::send_some(c.ns_sock, line.data() + done, line.size() - done);
        if (r.status == sock::Io::ok) {
            done += r.bytes;
        } else if (r.status != sock::Io::would_block ||
                   !sock::wait_one(c.ns_sock, true, clock.wait_limit_ms(kReplyWaitSeconds * 1000))) {
            return;
        }
    }
}

int ns_run(NameServerClient& c, NsMode mode, Clock& clock, std::FILE* log) {
    // Passes the texts already held in c through ns_copy_keys, so they are cut and converted even
    // when set directly.
    ns_copy_keys(c, c.server_host, c.site_id, c.site_name, c.info_lines[0], c.info_lines[1],
                 c.info_lines[2]);
    // Set only when still 0, so a caller may preset the start that ns_wait measures run_minutes
    // from.
    if (c.process_started_at == 0) c.process_started_at = clock.now();
    int status = Session(c, mode, clock, log).run();
    // Closes the socket the session may have left open.
    close_ns(c);
    return status;
}

}  // namespace tarvo
