/*
 * Keeps chat history in a SQLite database through two connections. Writes are queued under mutex_
 * by append, erase_room and delete_before, then applied by a background thread (run, then
 * write_batch) as one transaction per batch. last_lines and search read on the caller's thread
 * through reader_. open creates the file, applies the schema, runs a quick_check and reads the
 * highest id before it starts the thread. Problems reach the caller as text through take_reports,
 * and the destructor stops and joins the thread before closing both connections.
 */
#include "chat/history_store.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <utility>

#include "net/unicode.h"

namespace tarvo {

namespace {

// WAL lets the reader run while the writer commits. lines_fts is an external-content FTS5 table
// kept in step only by the two triggers, and its delete uses FTS5's 'delete' command with the old
// text, which such tables need. lines_room serves the per-room newest-first reads, and lines_at
// serves pruning by time.
constexpr const char* kSchema =
    "PRAGMA journal_mode=WAL;"
    "PRAGMA synchronous=NORMAL;"
    "CREATE TABLE IF NOT EXISTS lines(id INTEGER PRIMARY KEY, at INTEGER NOT NULL, room INTEGER NOT NULL,"
    " text TEXT NOT NULL);"
    "CREATE INDEX IF NOT EXISTS lines_room ON lines(room, id);"
    "CREATE INDEX IF NOT EXISTS lines_at ON lines(at);"
    "CREATE VIRTUAL TABLE IF NOT EXISTS lines_fts USING fts5(text, content='lines', content_rowid='id',"
    " tokenize='unicode61 remove_diacritics 2');"
    "CREATE TRIGGER IF NOT EXISTS lines_added AFTER INSERT ON lines BEGIN"
    " INSERT INTO lines_fts(rowid, text) VALUES (new.id, new.text); END;"
    "CREATE TRIGGER IF NOT EXISTS lines_gone AFTER DELETE ON lines BEGIN"
    " INSERT INTO lines_fts(lines_fts, rowid, text) VALUES ('delete', old.id, old.text); END;";

// The handle is null only when sqlite3_open_v2 could not even allocate one, so there is no message
// to ask for.
std::string error_of(sqlite3* db) { return db ? sqlite3_errmsg(db) : "sem memória"; }

// A statement prepared for one use, finalized on every path.
struct Statement {
    sqlite3_stmt* s = nullptr;
    // On a failed prepare SQLite leaves s null, which operator bool reports; finalizing a null
    // statement does nothing.
    Statement(sqlite3* db, const char* sql) { sqlite3_prepare_v2(db, sql, -1, &s, nullptr); }
    ~Statement() { sqlite3_finalize(s); }
    explicit operator bool() const { return s != nullptr; }
};

sqlite3* open_connection(const std::string& path, std::string& error) {
    sqlite3* db = nullptr;
    // NOMUTEX suits the design: each connection is used by one thread only, writer_ by the writer
    // thread and reader_ by the caller.
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                        nullptr) != SQLITE_OK) {
        // The message is read before sqlite3_close frees the handle that holds it.
        error = error_of(db);
        sqlite3_close(db);
        return nullptr;
    }
    // Neither connection waits for a lock: a locked file is reported, and a
    // write that meets one is tried again with the next batch.
    sqlite3_busy_timeout(db, 0);
    return db;
}

// Column order must match the "id, at, room, text" of every SELECT that feeds it; a null text
// becomes an empty string before conversion.
std::vector<HistoryLine> read_lines(sqlite3_stmt* s) {
    std::vector<HistoryLine> out;
    while (sqlite3_step(s) == SQLITE_ROW) {
        HistoryLine l;
        l.id = static_cast<std::uint64_t>(sqlite3_column_int64(s, 0));
        l.at = static_cast<std::time_t>(sqlite3_column_int64(s, 1));
        l.room = static_cast<std::uint8_t>(sqlite3_column_int(s, 2));
        const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(s, 3));
        l.text = internal_from_utf8(text ? text : "");
        out.push_back(std::move(l));
    }
    return out;
}

}  // namespace

std::unique_ptr<HistoryStore> HistoryStore::open(const std::string& path, std::string& error) {
    // Created private before SQLite sees it; its -wal and -shm files take the same mode.
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) {
        error = std::strerror(errno);
        return nullptr;
    }
    ::close(fd);
    // The constructor is private, so std::make_unique cannot reach it.
    std::unique_ptr<HistoryStore> store(new HistoryStore());
    store->writer_ = open_connection(path, error);
    // Every early return destroys the store through the unique_ptr. The destructor then closes
    // whichever connections were opened, and skips the join because no thread was started yet.
    if (!store->writer_) return nullptr;
    char* message = nullptr;
    if (sqlite3_exec(store->writer_, kSchema, nullptr, nullptr, &message) != SQLITE_OK) {
        error = message ? message : error_of(store->writer_);
        sqlite3_free(message);
        return nullptr;
    }
    {
        // A damaged file may open and take the schema; its pages tell.
        Statement check(store->writer_, "PRAGMA quick_check");
        if (!check || sqlite3_step(check.s) != SQLITE_ROW ||
            std::string_view(reinterpret_cast<const char*>(sqlite3_column_text(check.s, 0))) != "ok") {
            // The reported text is the first row quick_check returned, with a null column read as
            // empty.
            error = check ? "quick_check: " + std::string(reinterpret_cast<const char*>(
                                                  sqlite3_column_text(check.s, 0) ? sqlite3_column_text(check.s, 0)
                                                                                   : reinterpret_cast<const unsigned char*>("")))
                          : error_of(store->writer_);
            return nullptr;
        }
    }
    store->reader_ = open_connection(path, error);
    if (!store->reader_) return nullptr;
    // COALESCE turns an empty table into 0 instead of NULL, so max_id_ is 0 when no line was ever
    // kept.
    Statement top(store->reader_, "SELECT COALESCE(MAX(id), 0) FROM lines");
    if (!top || sqlite3_step(top.s) != SQLITE_ROW) {
        error = error_of(store->reader_);
        return nullptr;
    }
    store->max_id_ = static_cast<std::uint64_t>(sqlite3_column_int64(top.s, 0));
    // The thread is started last and keeps a raw pointer to the store. The pointer stays valid
    // because the object never moves and the destructor joins before anything is freed.
    store->thread_ = std::thread([s = store.get()] { s->run(); });
    return store;
}

HistoryStore::~HistoryStore() {
    {
        std::lock_guard lock(mutex_);
        // stop_ is set under the mutex so run's wait predicate cannot miss it. run returns only
        // once the queue is empty, so queued operations are still written before the join returns.
        stop_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
    sqlite3_close(reader_);
    sqlite3_close(writer_);
}

void HistoryStore::append(const HistoryLine& line) {
    std::lock_guard lock(mutex_);
    // After a failure, lines are ignored without a report. Once kQueueMax entries are waiting,
    // each further line only raises dropped_, which take_reports later turns into one message.
    if (failed_) return;
    if (queue_.size() >= kQueueMax) {
        ++dropped_;
        return;
    }
    queue_.push_back(Op{Op::line, line, 0});
    // Only the first entry needs a wake-up: the thread sleeps on the empty-queue wait, and its
    // batch window ends only on stop_, so further notifies would change nothing.
    if (queue_.size() == 1) wake_.notify_one();
}

void HistoryStore::erase_room(int room) {
    std::lock_guard lock(mutex_);
    // Lines of the room still queued go too.
    std::erase_if(queue_, [&](const Op& op) { return op.kind == Op::line && op.data.room == room; });
    HistoryLine l;
    l.room = static_cast<std::uint8_t>(room);
    queue_.push_back(Op{Op::erase, l, 0});
    wake_.notify_one();
}

void HistoryStore::delete_before(std::time_t at) {
    std::lock_guard lock(mutex_);
    // Rows whose time is strictly earlier than `at` are deleted when the writer reaches this
    // entry.
    queue_.push_back(Op{Op::prune, {}, at});
    wake_.notify_one();
}

void HistoryStore::sync() {
    std::unique_lock lock(mutex_);
    wake_.notify_one();
    // Returns once the thread has emptied the queue and finished its batch, or at once after a
    // failure.
    idle_.wait(lock, [&] { return (queue_.empty() && !busy_) || failed_; });
}

std::vector<std::string> HistoryStore::take_reports() {
    std::lock_guard lock(mutex_);
    // The count of dropped lines becomes one report and is reset, and reports_ is handed over,
    // leaving it empty.
    if (dropped_ > 0) {
        reports_.push_back("history: " + std::to_string(dropped_) + " lines not written (the disk is behind)");
        dropped_ = 0;
    }
    return std::exchange(reports_, {});
}

bool HistoryStore::failed() const {
    std::lock_guard lock(mutex_);
    return failed_;
}

std::uint64_t HistoryStore::written() const {
    std::lock_guard lock(mutex_);
    return written_;
}

void HistoryStore::report(std::string text) {
    std::lock_guard lock(mutex_);
    reports_.push_back(std::move(text));
}

// The writer's statements, prepared once: preparing the insert compiles the
// full-text index's trigger, which would cost more than a small batch.
struct HistoryStore::WriterStatements {
    // Member order matters: write_batch unpacks these as insert, erase, prune.
    Statement insert, erase, prune;
    explicit WriterStatements(sqlite3* db)
        : insert(db, "INSERT OR REPLACE INTO lines(id, at, room, text) VALUES (?, ?, ?, ?)"),
          erase(db, "DELETE FROM lines WHERE room = ?"),
          prune(db, "DELETE FROM lines WHERE at < ?") {}
};

void HistoryStore::run() {
    WriterStatements statements(writer_);
    std::deque<Op> batch;
    for (;;) {
        {
            std::unique_lock lock(mutex_);
            busy_ = false;
            // busy_ falls and idle_ fires at the top of each pass, after the previous batch was
            // written, which is what sync waits for.
            idle_.notify_all();
            wake_.wait(lock, [&] { return stop_ || !queue_.empty(); });
            if (queue_.empty() && stop_) return;
            // A moment for more lines to join the transaction, unless stopping.
            if (!stop_) wake_.wait_for(lock, std::chrono::milliseconds(kBatchMs), [&] { return stop_; });
            // Taken whole in constant time: the loop's append never waits
            // behind a copy of the queue.
            batch.swap(queue_);
            busy_ = true;
        }
        write_batch(batch, statements);
        batch.clear();
    }
}

void HistoryStore::write_batch(std::deque<Op>& batch, WriterStatements& statements) {
    auto fail = [&](const char* what) {
        // The message is captured before ROLLBACK, which would replace the connection's last
        // error.
        const std::string text = std::string("history: ") + what + ": " + error_of(writer_);
        sqlite3_exec(writer_, "ROLLBACK", nullptr, nullptr, nullptr);
        const int code = sqlite3_errcode(writer_);
        std::lock_guard lock(mutex_);
        reports_.push_back(text);
        // A busy or locked file may free itself; anything else ends the disk history.
        if (code != SQLITE_BUSY && code != SQLITE_LOCKED) {
            failed_ = true;
            queue_.clear();
        }
    };
    auto& [insert, erase, prune] = statements;
    // The statements are prepared once when the thread starts, so a failed prepare is found on
    // each batch.
    if (!insert || !erase || !prune) return fail("prepare");
    // IMMEDIATE takes the write lock at the start, so with a zero busy timeout a lock held
    // elsewhere fails here rather than partway through the batch.
    if (sqlite3_exec(writer_, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) != SQLITE_OK) return fail("begin");
    std::uint64_t lines = 0;
    for (Op& op : batch) {
        sqlite3_stmt* s = nullptr;
        switch (op.kind) {
            case Op::line: {
                s = insert.s;
                const std::string utf8 = render_utf8(op.data.text);
                sqlite3_bind_int64(s, 1, static_cast<sqlite3_int64>(op.data.id));
                sqlite3_bind_int64(s, 2, static_cast<sqlite3_int64>(op.data.at));
                sqlite3_bind_int(s, 3, op.data.room);
                sqlite3_bind_text(s, 4, utf8.data(), static_cast<int>(utf8.size()), SQLITE_TRANSIENT);
                // Only line entries count toward written_; erases and prunes do not.
                ++lines;
                break;
            }
            case Op::erase:
                s = erase.s;
                sqlite3_bind_int(s, 1, op.data.room);
                break;
            case Op::prune:
                s = prune.s;
                sqlite3_bind_int64(s, 1, static_cast<sqlite3_int64>(op.before));
                break;
        }
        const int rc = sqlite3_step(s);
        // Reset and cleared after each step so the three statements can be reused across entries
        // and batches; rc is kept from before the reset.
        sqlite3_reset(s);
        sqlite3_clear_bindings(s);
        if (rc != SQLITE_DONE) return fail("write");
    }
    if (sqlite3_exec(writer_, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK) return fail("commit");
    std::lock_guard lock(mutex_);
    // written_ grows only after a successful commit.
    written_ += lines;
}

std::optional<std::vector<HistoryLine>> HistoryStore::last_lines(int room, std::size_t count) {
    // The inner query takes the newest `count` rows of the room and the outer one puts them back
    // in id order. For example, ids 1 to 10 with count 3 return 8, 9 and 10, oldest first.
    Statement s(reader_,
                "SELECT id, at, room, text FROM (SELECT * FROM lines WHERE room = ? ORDER BY id DESC LIMIT ?)"
                " ORDER BY id");
    if (!s) return std::nullopt;
    sqlite3_bind_int(s.s, 1, room);
    sqlite3_bind_int64(s.s, 2, static_cast<sqlite3_int64>(count));
    return read_lines(s.s);
}

std::optional<std::vector<HistoryLine>> HistoryStore::search(int room, std::string_view words, std::size_t count) {
    // Each word folded as the index folds it, quoted, as a prefix: every
    // word must begin a word of the line.
    std::string match;
    for (const std::string& w : history_search_words(words)) {
        if (!match.empty()) match += ' ';
        // For two words w1 and w2 the expression is "w1"* "w2"*. Quoting keeps each word a plain
        // FTS5 string, and FTS5 requires all of the separate terms to match.
        match += '"' + w + "\"*";
    }
    // No usable word means an empty result, not nullopt, which is kept for database failure.
    if (match.empty()) return std::vector<HistoryLine>{};
    Statement s(reader_,
                "SELECT id, at, room, text FROM (SELECT l.id, l.at, l.room, l.text FROM lines_fts f"
                " JOIN lines l ON l.id = f.rowid WHERE lines_fts MATCH ? AND l.room = ? ORDER BY l.id DESC LIMIT ?)"
                " ORDER BY id");
    if (!s) return std::nullopt;
    sqlite3_bind_text(s.s, 1, match.data(), static_cast<int>(match.size()), SQLITE_TRANSIENT);
    sqlite3_bind_int(s.s, 2, room);
    sqlite3_bind_int64(s.s, 3, static_cast<sqlite3_int64>(count));
    return read_lines(s.s);
}

}  // namespace tarvo
