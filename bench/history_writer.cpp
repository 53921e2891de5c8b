// The history's writer thread on its own, two ways:
//   history_writer LINES DIR         the ceiling: lines queued as fast as the
//                                    queue takes them (in bursts below its
//                                    bound, so none is dropped), timed until
//                                    the last is committed
//   history_writer LINES DIR RATE    a steady RATE lines a second, as a busy
//                                    chat's loop would queue them: what one
//                                    queueing costs the loop (p99, max) and
//                                    how far the writer falls behind
// Prints key=value lines.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "chat/history_store.h"

namespace {

// A chat line of a typical length: a nickname, a few words, an accent.
std::string line_text(std::uint64_t n) {
    return "(" + std::to_string(n % 97) + ") apelido" + std::to_string(n % 360) +
           " fala para Todos: bom dia, a reuni\xe3o de hoje come\xe7\x61 \xe0s " + std::to_string(n % 24) + "h";
}

tarvo::HistoryLine make_line(tarvo::HistoryStore& store, std::uint64_t n) {
    tarvo::HistoryLine l;
    l.id = store.max_id() + n + 1;
    l.at = std::time(nullptr);
    l.room = static_cast<std::uint8_t>(n % 35);
    l.text = line_text(n);
    return l;
}

}  // namespace

int main(int argc, char** argv) {
    using Clock = std::chrono::steady_clock;
    const std::uint64_t lines = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 200000;
    std::filesystem::path dir = argc > 2 ? argv[2] : std::filesystem::temp_directory_path();
    const auto db = dir / ("history_writer_" + std::to_string(getpid()) + ".db");
    std::string error;
    auto store = tarvo::HistoryStore::open(db.string(), error);
    if (!store) {
        std::fprintf(stderr, "history_writer: %s\n", error.c_str());
        return 1;
    }
    const double rate = argc > 3 ? std::strtod(argv[3], nullptr) : 0;
    const std::uint64_t burst = tarvo::HistoryStore::kQueueMax / 4;
    const auto start = Clock::now();
    std::uint64_t queued = 0;
    std::vector<double> costs_us;
    std::uint64_t behind_max = 0;
    while (rate > 0 && queued < lines) {
        // Every millisecond, the lines due by now, each timed as the loop
        // would feel it.
        const double due_s = std::chrono::duration<double>(Clock::now() - start).count();
        const auto due = std::min(lines, static_cast<std::uint64_t>(due_s * rate));
        for (; queued < due; ++queued) {
            auto l = make_line(*store, queued);
            const auto t0 = Clock::now();
            store->append(l);
            costs_us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
        }
        behind_max = std::max(behind_max, queued - std::min(queued, store->written()));
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    while (queued < lines) {
        // Keep the queue under its bound: wait for the writer to catch up to
        // within one burst before queueing the next.
        while (queued - store->written() > tarvo::HistoryStore::kQueueMax - burst)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        const std::uint64_t end = std::min(lines, queued + burst);
        for (; queued < end; ++queued) store->append(make_line(*store, queued));
    }
    store->sync();
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    const auto written = store->written();
    const auto reports = store->take_reports();
    store.reset();
    std::error_code ec;
    const auto bytes = std::filesystem::file_size(db, ec);
    for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::remove(db.string() + suffix, ec);
    for (const auto& r : reports) std::fprintf(stderr, "history_writer: %s\n", r.c_str());
    std::printf("lines=%llu\nwritten=%llu\nseconds=%.3f\nlines_per_second=%.0f\ndb_bytes_per_line=%.0f\n",
                static_cast<unsigned long long>(lines), static_cast<unsigned long long>(written), seconds,
                static_cast<double>(written) / seconds, lines ? static_cast<double>(bytes) / lines : 0.0);
    if (!costs_us.empty()) {
        std::sort(costs_us.begin(), costs_us.end());
        std::printf("rate=%.0f\nqueue_p99_us=%.1f\nqueue_max_us=%.1f\nbehind_max_lines=%llu\n", rate,
                    costs_us[costs_us.size() * 99 / 100], costs_us.back(), static_cast<unsigned long long>(behind_max));
    }
    return written == lines ? 0 : 1;
}
