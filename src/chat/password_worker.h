// The one worker thread that hashes and checks passwords, so that the loop
// never waits for a slow hash. It knows nothing of the chat: it takes a
// password and a stored word and answers yes or no, or a new word. Answers
// wake the loop through a descriptor in its readiness set.
#pragma once
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "chat/password_hash.h"

namespace tarvo {

enum class PasswordJobKind : std::uint8_t { check, hash };

struct PasswordAnswer {
    std::uint64_t ticket = 0;
    bool accepted = false;  // a check: the password fits; a hash: it was made
    // A hash: the new word. A check accepted through an older form: the
    // word to store in its place (empty when none is due).
    std::string new_word;
};

// Owned by the chat's floor of the server record. Until start() the jobs wait for step(), which runs
// them on the caller's thread: tests decide when a hash "finishes" and see
// the answers arrive through the same descriptor as in production.
class PasswordWorker {
public:
    PasswordWorker();
    ~PasswordWorker();
    PasswordWorker(const PasswordWorker&) = delete;
    PasswordWorker& operator=(const PasswordWorker&) = delete;

    void start();
    void set_cost(const HashCost& cost);
    // Takes the password (wiped here after use); answers the job's ticket.
    std::uint64_t submit(PasswordJobKind kind, std::string password, std::string stored = {});
    // Answers finished so far; clears the wake-up.
    std::vector<PasswordAnswer> take_answers();
    // Runs every waiting job here (before start() only); answers how many.
    std::size_t step();
    std::size_t waiting() const;
    // Readable while answers wait to be taken; -1 when none could be opened
    // (answers are then looked for on every turn).
    int wake_fd() const { return wake_fd_; }

private:
    struct Job {
        std::uint64_t ticket;
        PasswordJobKind kind;
        std::string password;
        std::string stored;
    };
    PasswordAnswer run(Job& job, const HashCost& cost);
    void thread_main();

    mutable std::mutex mutex_;
    std::condition_variable wake_worker_;
    std::deque<Job> jobs_;
    std::vector<PasswordAnswer> answers_;
    HashCost cost_ = kPasswordCost;
    std::uint64_t next_ticket_ = 1;
    bool stopping_ = false;
    int wake_fd_ = -1;
    std::thread thread_;
};

}  // namespace tarvo
