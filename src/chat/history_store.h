// The rooms' history on disk ("*historicodias"): a SQLite database in WAL
// mode beside the configuration file, with a full-text index (FTS5,
// unicode61 without diacritics) for searches in Portuguese. Lines are
// written by a thread of its own in short transactions, so the loop never
// waits for the disk; the loop reads (a search, the lines loaded at start-up)
// through its own connection, which WAL keeps from waiting for the writer.
// Private messages never come here.
#pragma once
#include <condition_variable>
#include <cstddef>
#include <ctime>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "chat/history_line.h"

struct sqlite3;

namespace tarvo {

class HistoryStore {
  public:
    // The longest the writer waits to gather lines into one transaction: a
    // kill -9 loses at most the lines of this interval (and the one being
    // committed), since WAL keeps every committed transaction. A commit
    // costs about half a millisecond of CPU (the full-text index's segment
    // and the WAL frame), so a quiet chat commits once a second at most.
    static constexpr int kBatchMs = 1000;
    // Lines queued beyond this while the disk is slow are dropped, and said.
    static constexpr std::size_t kQueueMax = 100000;

    // Opens (creating it 0600) and checks the database; null and `error`
    // when it cannot be used (damaged, locked, unwritable).
    static std::unique_ptr<HistoryStore> open(const std::string& path, std::string& error);
    ~HistoryStore();
    HistoryStore(const HistoryStore&) = delete;
    HistoryStore& operator=(const HistoryStore&) = delete;

    // Queued for the writer; never waits for the disk.
    void append(const HistoryLine& line);
    void erase_room(int room);
    void delete_before(std::time_t at);

    // The loop's reads. nullopt when the database failed.
    std::optional<std::vector<HistoryLine>> last_lines(int room, std::size_t count);
    std::optional<std::vector<HistoryLine>> search(int room, std::string_view words, std::size_t count);
    std::uint64_t max_id() const { return max_id_; }

    // Waits until everything queued is written (start-up, shutdown, tests).
    void sync();
    // What went wrong since the last call, for the activity log; `failed`
    // once the database can no longer be written.
    std::vector<std::string> take_reports();
    bool failed() const;
    // Lines the writer has committed, for the bench.
    std::uint64_t written() const;

  private:
    struct Op {
        enum Kind { line, erase, prune } kind = line;
        HistoryLine data;
        std::time_t before = 0;
    };
    HistoryStore() = default;
    void run();
    struct WriterStatements;
    void write_batch(std::deque<Op>& batch, WriterStatements& statements);
    void report(std::string text);

    sqlite3* reader_ = nullptr;
    sqlite3* writer_ = nullptr;
    std::uint64_t max_id_ = 0;

    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable idle_;
    std::deque<Op> queue_;
    bool busy_ = false;
    bool stop_ = false;
    bool failed_ = false;
    std::uint64_t written_ = 0;
    std::size_t dropped_ = 0;
    std::vector<std::string> reports_;
    std::thread thread_;
};

}  // namespace tarvo
