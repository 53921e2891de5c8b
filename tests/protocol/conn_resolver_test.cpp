// The system resolver against /etc/hosts and a name server on loopback that
// the test plays. Its time-outs are c-ares's own, in real time: the test
// keeps them at a fraction of a second.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "net/resolver.h"
#include "net/socket.h"

namespace tarvo {
namespace {

// A UDP name server on 127.0.0.1 that answers PTR questions when told to.
class FakeNameServer {
public:
    // Binds to port 0 on loopback so the kernel picks a free port, which getsockname then reads
    // back; the resolver is pointed at that port.
    FakeNameServer() {
        fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        socklen_t len = sizeof a;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
    }
    ~FakeNameServer() { ::close(fd_); }
    int port() const { return port_; }

    // Answers one waiting question with `name`; false when none came.
    bool answer(const std::string& name) {
        pollfd p{fd_, POLLIN, 0};
        // The poll has a zero time-out, so this never blocks. The caller can then keep stepping
        // the resolver in the same loop.
        if (::poll(&p, 1, 0) <= 0) return false;
        unsigned char q[512];
        sockaddr_in from{};
        socklen_t flen = sizeof from;
        ssize_t n = ::recvfrom(fd_, q, sizeof q, 0, reinterpret_cast<sockaddr*>(&from), &flen);
        // Fewer than 12 bytes cannot hold a message header, and a failed recvfrom returns -1, so
        // neither is answered.
        if (n < 12) return false;
        // Starts the reply from the received bytes, so its id and question match what the resolver
        // asked.
        std::string r(reinterpret_cast<char*>(q), static_cast<std::size_t>(n));  // header + question
        // Rewrites the two flag bytes of the copied header so the message reads as a reply.
        r[2] = static_cast<char>(0x81);
        r[3] = static_cast<char>(0x80);
        r[7] = 1;  // one answer
        // Clears the remaining record counts, so only the one appended answer follows the echoed
        // question.
        r[8] = r[9] = r[10] = r[11] = 0;
        std::string rdata;
        std::size_t start = 0;
        // Encodes `name` as length-prefixed labels. For "maquina.provedor.teste" this gives 7
        // maquina 8 provedor 5 teste, and the trailing zero makes rdata 24 bytes. The last label
        // takes dot = npos → size, and start = size + 1 ends the loop.
        while (start <= name.size()) {
            std::size_t dot = name.find('.', start);
            if (dot == std::string::npos) dot = name.size();
            rdata += static_cast<char>(dot - start);
            rdata += name.substr(start, dot - start);
            start = dot + 1;
        }
        rdata += '\0';
        // The ten fixed bytes that open the answer record. The two-byte length of rdata, high byte
        // first, follows them.
        r += std::string("\xc0\x0c\x00\x0c\x00\x01\x00\x00\x00\x3c", 10);
        r += static_cast<char>(rdata.size() >> 8);
        r += static_cast<char>(rdata.size() & 0xFF);
        r += rdata;
        ::sendto(fd_, r.data(), r.size(), 0, reinterpret_cast<sockaddr*>(&from), flen);
        return true;
    }

private:
    int fd_ = -1;
    int port_ = 0;
};

// Drives the resolver until it answers or ten seconds pass (a generous limit
// for a loaded machine; an answer ends the wait at once).
std::vector<ResolverAnswer> wait_answers(Resolver& r, FakeNameServer* ns = nullptr,
                                         const std::string& name = {}) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (;;) {
        // The name server is answered before each poll, so a question the resolver sent during the
        // last step gets its reply here.
        if (ns) ns->answer(name);
        auto got = r.take_answers();
        // On the deadline the empty list is returned, so the caller's size assertion fails instead
        // of the test hanging.
        if (!got.empty() || std::chrono::steady_clock::now() > deadline) return got;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

std::unique_ptr<Resolver> loopback_resolver(const FakeNameServer& ns) {
    ResolverOptions o;
    o.servers = "127.0.0.1:" + std::to_string(ns.port());
    // A 200 ms time-out with one try lets an unanswered lookup finish quickly, in real time.
    o.timeout_ms = 200;
    o.tries = 1;
    return make_system_resolver(o);
}

TEST(ConnResolver, HostsFileAnswersFirst) {
    FakeNameServer ns;
    auto r = loopback_resolver(ns);
    // No name server is passed to wait_answers, so the loopback name can only come from
    // /etc/hosts.
    r->begin(1, htonl(INADDR_LOOPBACK));
    auto got = wait_answers(*r);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].ticket, 1u);
    EXPECT_EQ(got[0].name, "localhost");
    EXPECT_FALSE(r->busy());
}

TEST(ConnResolver, NameServerAnswersThePointerQuestion) {
    FakeNameServer ns;
    auto r = loopback_resolver(ns);
    r->begin(2, *sock::parse_ipv4("10.1.2.3"));
    EXPECT_TRUE(r->busy());
    sock::WaitSet set;
    // A pending question adds at least one descriptor for the caller to wait on.
    r->prepare_wait(set);
    EXPECT_GE(set.size(), 1u);
    auto got = wait_answers(*r, &ns, "maquina.provedor.teste");
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].ticket, 2u);
    EXPECT_EQ(got[0].name, "maquina.provedor.teste");
}

TEST(ConnResolver, SilentNameServerMeansNoName) {
    FakeNameServer ns;
    auto r = loopback_resolver(ns);
    // The name server is never told to answer. After the single 200 ms try, the ticket still gets
    // an answer, with no name.
    r->begin(3, *sock::parse_ipv4("10.9.9.9"));
    auto got = wait_answers(*r);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].ticket, 3u);
    EXPECT_FALSE(got[0].name);
    EXPECT_FALSE(r->busy());
}

TEST(ConnResolver, CancelledLookupNeverAnswers) {
    FakeNameServer ns;
    auto r = loopback_resolver(ns);
    r->begin(4, htonl(INADDR_LOOPBACK));
    r->begin(5, *sock::parse_ipv4("10.9.9.8"));
    // Ticket 4 could be answered at once from /etc/hosts and ticket 5 only after its time-out.
    // Cancelling both must suppress each answer.
    r->cancel(4);
    r->cancel(5);
    // Driven past the time-out of 5 (or until it is idle): nothing answers.
    std::vector<ResolverAnswer> answered;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    do {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        auto got = r->take_answers();
        answered.insert(answered.end(), got.begin(), got.end());
    } while (r->busy() && std::chrono::steady_clock::now() < deadline);
    EXPECT_TRUE(answered.empty());
    EXPECT_FALSE(r->busy());
}

TEST(ConnResolver, TableResolverAnswersNamesNothingOrNever) {
    // `names` gives immediate answers, an address absent from it answers with no name, and an
    // address in `hang` is withheld.
    TableResolver t;
    std::uint32_t named = *sock::parse_ipv4("10.0.0.1");
    std::uint32_t hanging = *sock::parse_ipv4("10.0.0.3");
    t.names[named] = "um.teste";
    t.hang.push_back(hanging);
    t.begin(1, named);
    t.begin(2, *sock::parse_ipv4("10.0.0.2"));
    t.begin(3, hanging);
    auto got = t.take_answers();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].ticket, 1u);
    EXPECT_EQ(got[0].name, "um.teste");
    EXPECT_EQ(got[1].ticket, 2u);
    EXPECT_FALSE(got[1].name);
    // Ticket 3 is still held back, so the resolver reports work pending.
    EXPECT_TRUE(t.busy());
    t.hang.clear();
    // Once the hang list is empty, the withheld lookup is answered on the next take.
    got = t.take_answers();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].ticket, 3u);
}

}  // namespace
}  // namespace tarvo
