/*
 * Runs password check and hash jobs, either on its own thread once start() is called or
 * synchronously through step() before that. submit queues jobs under mutex_ and hands out
 * increasing tickets. Finished answers gather in answers_, and each batch signals wake_fd_ so the
 * loop's readiness wait returns. take_answers drains that descriptor and empties the list. Every
 * password is wiped after its job runs, and any still queued when the worker is destroyed are
 * wiped then.
 */
#include "chat/password_worker.h"

#include <utility>

#include "net/socket.h"

namespace tarvo {

PasswordWorker::PasswordWorker() : wake_fd_(sock::open_wakeup()) {}

PasswordWorker::~PasswordWorker() {
    {
        std::lock_guard lock(mutex_);
        // stopping_ is set under the lock so that the thread's wait predicate sees it. The thread
        // then returns without running the jobs still queued.
        stopping_ = true;
    }
    wake_worker_.notify_all();
    if (thread_.joinable()) thread_.join();
    // Jobs left unrun after the join still hold passwords.
    for (Job& job : jobs_) wipe_secret(job.password);
    sock::close_socket(wake_fd_);
}

void PasswordWorker::start() {
    // A second call finds the thread running and does nothing.
    if (!thread_.joinable()) thread_ = std::thread([this] { thread_main(); });
}

void PasswordWorker::set_cost(const HashCost& cost) {
    std::lock_guard lock(mutex_);
    cost_ = cost;
}

std::uint64_t PasswordWorker::submit(PasswordJobKind kind, std::string password, std::string stored) {
    std::uint64_t ticket = 0;
    {
        std::lock_guard lock(mutex_);
        // Tickets start at 1, so 0 never names a job, which matches password_ticket meaning
        // "waiting" only when it is non-zero.
        ticket = next_ticket_++;
        jobs_.push_back(Job{ticket, kind, std::move(password), std::move(stored)});
    }
    wake_worker_.notify_one();
    return ticket;
}

std::vector<PasswordAnswer> PasswordWorker::take_answers() {
    // Draining before taking the lock means any answer pushed later signals again, so no answer is
    // left without a wake-up; at worst a stale wake-up finds an empty list.
    if (wake_fd_ >= 0) sock::drain_wakeup(wake_fd_);
    std::lock_guard lock(mutex_);
    return std::exchange(answers_, {});
}

std::size_t PasswordWorker::waiting() const {
    std::lock_guard lock(mutex_);
    return jobs_.size();
}

PasswordAnswer PasswordWorker::run(Job& job, const HashCost& cost) {
    PasswordAnswer a;
    a.ticket = job.ticket;
    if (job.kind == PasswordJobKind::hash) {
        // An empty new_word means the library could not hash, and the job is answered as not
        // accepted.
        a.new_word = password_hash_new(job.password, cost);
        a.accepted = !a.new_word.empty();
    } else {
        PasswordVerdictDetail v = password_check(job.stored, job.password, cost);
        a.accepted = v.accepted;
        // A match through an older form or other work factors is hashed again at the current cost,
        // and the caller stores that word.
        if (v.accepted && v.needs_upgrade) a.new_word = password_hash_new(v.matched, cost);
        wipe_secret(v.matched);
    }
    wipe_secret(job.password);
    return a;
}

std::size_t PasswordWorker::step() {
    // Once the thread runs, step does nothing and answers 0.
    if (thread_.joinable()) return 0;
    std::deque<Job> jobs;
    HashCost cost;
    {
        std::lock_guard lock(mutex_);
        // The whole queue is taken in one swap, and the jobs run outside the lock, so submit is
        // not blocked meanwhile.
        jobs.swap(jobs_);
        cost = cost_;
    }
    std::vector<PasswordAnswer> done;
    for (Job& job : jobs) done.push_back(run(job, cost));
    // With no jobs run, nothing is signalled.
    if (done.empty()) return 0;
    {
        std::lock_guard lock(mutex_);
        for (PasswordAnswer& a : done) answers_.push_back(std::move(a));
    }
    if (wake_fd_ >= 0) sock::signal_wakeup(wake_fd_);
    return done.size();
}

void PasswordWorker::thread_main() {
    std::unique_lock lock(mutex_);
    for (;;) {
        // The predicate covers spurious wake-ups, and stopping_ is tested before any job is taken.
        wake_worker_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
        if (stopping_) return;
        Job job = std::move(jobs_.front());
        jobs_.pop_front();
        // The cost is copied under the lock, so a set_cost made during a run applies from the next
        // job on.
        const HashCost cost = cost_;
        // The lock is released for the slow hash so that submit and take_answers can go on
        // meanwhile.
        lock.unlock();
        PasswordAnswer a = run(job, cost);
        lock.lock();
        answers_.push_back(std::move(a));
        if (wake_fd_ >= 0) sock::signal_wakeup(wake_fd_);
    }
}

}  // namespace tarvo
