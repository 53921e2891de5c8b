#include "core/config.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>

#include "chat/nickname.h"
#include "core/activity.h"
#include "core/server.h"
#include "core/text.h"

namespace tarvo {

namespace {

// The new value built by config_set_word is cut like the original buffer.
constexpr std::size_t kSetWordMax = 231;
constexpr int kMaxLuckyNames = 100;
constexpr std::size_t kLuckyNameMax = 12;

struct FileCloser {
    std::FILE* f;
    ~FileCloser() {
        if (f) std::fclose(f);
    }
};

bool write_all(int fd, const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (n == 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// Control bytes would vanish at the next read, and a line feed would split
// the line into two keys: a written key or value never carries them.
std::string without_controls(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text)
        if (static_cast<unsigned char>(c) >= 32) out.push_back(c);
    return out;
}

// The first word: what a date or a key is read from.
std::string_view first_word(std::string_view text) {
    std::size_t end = text.find(' ');
    return end == std::string_view::npos ? text : text.substr(0, end);
}

std::optional<std::vector<std::string>> rewrite_for_key(const std::string& path, std::string_view key,
                                                        const std::string* new_line) {
    auto lines = config_read_lines(path);
    if (!lines) return std::nullopt;
    std::vector<std::string> out;
    out.reserve(lines->size() + 1);
    bool written = false;
    for (auto& line : *lines) {
        if (!key.empty() && config_key_of(line.text) == key) {
            if (new_line && !written) {
                out.push_back(*new_line);
                written = true;
            }
            continue;
        }
        out.push_back(std::move(line.text));
    }
    if (new_line && !written) out.push_back(*new_line);
    return out;
}

}  // namespace

std::optional<std::vector<ConfigLine>> config_read_lines(const std::string& path) {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return std::nullopt;
    FileCloser closer{f};
    std::vector<ConfigLine> lines;
    std::string text;
    bool pending = false;  // some byte read since the last line feed
    int c;
    while ((c = std::fgetc(f)) != EOF) {
        if (c == '\n') {
            lines.push_back({std::move(text), true});
            text.clear();
            pending = false;
            continue;
        }
        pending = true;
        if (c < 32) continue;
        if (text.size() < kConfigLineMax) text.push_back(static_cast<char>(c));
    }
    if (pending) lines.push_back({std::move(text), false});
    return lines;
}

bool config_write_lines(const std::string& path, const std::vector<std::string>& lines) {
    std::string bytes;
    for (const auto& line : lines) {
        bytes += line;
        bytes += '\n';
    }
    const std::string temp = path + "~";
    // The copy keeps the old file's permissions: it may hold password digests.
    mode_t mode = 0666;
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0) mode = st.st_mode & 07777;
    int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    // A mode we cannot set is no reason to lose the change.
    (void)::fchmod(fd, mode);
    bool ok = write_all(fd, bytes);
    if (ok && ::fsync(fd) != 0) ok = false;
    if (::close(fd) != 0) ok = false;
    if (ok && std::rename(temp.c_str(), path.c_str()) != 0) ok = false;
    if (!ok) {
        ::unlink(temp.c_str());
        return false;
    }
    // Make the rename itself durable; the file is already whole either way.
    std::string dir = ".";
    if (auto slash = path.rfind('/'); slash != std::string::npos) dir = slash == 0 ? "/" : path.substr(0, slash);
    int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
        ::fsync(dfd);
        ::close(dfd);
    }
    return true;
}

std::string_view config_key_of(std::string_view line) { return first_word(line); }

std::string_view skip_word(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size() && text[i] != ' ') ++i;
    while (i < text.size() && text[i] == ' ') ++i;
    return text.substr(i);
}

std::optional<std::string> config_find(const std::vector<ConfigLine>& lines, std::string_view key) {
    if (key.empty()) return std::nullopt;
    for (const auto& line : lines)
        if (config_key_of(line.text) == key) return std::string(skip_word(line.text));
    return std::nullopt;
}

std::optional<std::string> config_get(const std::string& path, std::string_view key) {
    auto lines = config_read_lines(path);
    if (!lines) return std::nullopt;
    return config_find(*lines, key);
}

bool config_set(const std::string& path, std::string_view key, std::string_view value) {
    const std::string line = without_controls(key) + " " + without_controls(value);
    auto out = rewrite_for_key(path, without_controls(key), &line);
    return out && config_write_lines(path, *out);
}

bool config_delete(const std::string& path, std::string_view key) {
    auto out = rewrite_for_key(path, key, nullptr);
    return out && config_write_lines(path, *out);
}

bool config_set_word(const std::string& path, std::string_view key, int n, std::string_view text) {
    auto old = config_get(path, key);
    if (!old || old->empty()) return false;
    std::string value;
    std::string_view rest = *old;
    for (int k = 0; k < n; ++k) {
        value += first_word(rest);
        value += ' ';
        rest = skip_word(rest);
    }
    value += text;
    value += ' ';
    value += skip_word(rest);
    config_set(path, key, cut(value, kSetWordMax));
    return true;
}

std::optional<std::string> config_get(const Server& srv, std::string_view key) {
    return config_get(srv.config_path, key);
}
bool config_set(const Server& srv, std::string_view key, std::string_view value) {
    return activity_rewrite(srv, key, config_set(srv.config_path, key, value));
}
bool config_delete(const Server& srv, std::string_view key) {
    return activity_rewrite(srv, key, config_delete(srv.config_path, key));
}
bool config_set_word(const Server& srv, std::string_view key, int n, std::string_view text) {
    return config_set_word(srv.config_path, key, n, text);
}

namespace {
std::string local_time_text(std::time_t t, const char* format) {
    std::tm tm{};
    if (!localtime_r(&t, &tm)) return {};
    char buf[40];
    std::size_t n = std::strftime(buf, sizeof buf, format, &tm);
    return std::string(buf, n);
}

// A decimal number at the start of the text; answers where it stopped.
std::size_t read_number(std::string_view text, std::size_t i, long& value) {
    value = 0;
    while (i < text.size() && is_digit(text[i])) {
        if (value < 100000) value = value * 10 + (text[i] - '0');
        ++i;
    }
    return i;
}
}  // namespace

std::string today_text(std::time_t t) { return local_time_text(t, "%d/%m/%Y"); }
std::string now_text(std::time_t t) { return local_time_text(t, "%d/%m/%Y - %H:%M:%S"); }

long day_number(std::string_view date) {
    static constexpr int kMonthStart[12] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};
    long day = 0, month = 0, year = 0;
    std::size_t i = read_number(date, 0, day);
    if (i < date.size()) ++i;
    i = read_number(date, i, month);
    if (i < date.size()) ++i;
    read_number(date, i, year);
    if (day < 1 || day > 31 || month < 1 || month > 12 || year < 1900 || year > 9999) return 0;
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    const long y = year - 1;
    return day + kMonthStart[month - 1] + ((leap && month > 2) ? 1 : 0) + 365 * y + y / 4 - y / 100 + y / 400;
}

bool is_registration_line(std::string_view line) { return nick_length_valid(line) > 0; }

void purge_registrations(Server& srv, int days) {
    const long today = day_number(today_text(srv.now()));
    auto lines = config_read_lines(srv.config_path);
    if (!lines) return;
    std::vector<std::string> out;
    out.reserve(lines->size());
    int purged = 0;
    for (auto& line : *lines) {
        if (!is_registration_line(line.text)) {
            out.push_back(std::move(line.text));
            continue;
        }
        std::string_view rest = skip_word(line.text);  // from the nickname as shown on
        std::string_view date = first_word(skip_word(skip_word(skip_word(rest))));
        const long d = day_number(date);
        if (days > 0 && !date.empty() && d != 0 && d + days < today) {
            ++purged;
            continue;
        }
        // The key is recomputed from the nickname, so records stay findable
        // when the similarity key changes.
        out.push_back(skeleton(first_word(rest)) + " " + std::string(rest));
    }
    if (activity_rewrite(srv, "(daily purge)", config_write_lines(srv.config_path, out)) && purged > 0)
        activity(srv, "%d registrations unused for %d days removed", purged, days);
}

void draw_lucky_names(Server& srv) {
    srv.lucky_names.clear();
    if (!srv.settings.unlimited_mode) return;
    auto lines = config_read_lines(srv.config_path);
    if (!lines) return;
    std::vector<std::string_view> candidates;
    for (const auto& line : *lines) {
        if (!line.complete) continue;
        if (line.text.size() >= 2 || is_registration_line(line.text)) candidates.push_back(line.text);
    }
    const int n = static_cast<int>(candidates.size());
    const int count = std::min((n + 11) / 12, kMaxLuckyNames);
    std::vector<int> drawn(static_cast<std::size_t>(count));
    for (int k = 0; k < count; ++k) {
        int index = srv.random(n - k);
        for (int j = 0; j < k; ++j)
            if (index >= drawn[static_cast<std::size_t>(j)]) ++index;
        drawn[static_cast<std::size_t>(k)] = index;
    }
    for (int i = 0; i < n && static_cast<int>(srv.lucky_names.size()) < count; ++i) {
        bool hit = false;
        for (int index : drawn) hit = hit || index == i;
        if (hit) srv.lucky_names.push_back(cut(skeleton(first_word(skip_word(candidates[static_cast<std::size_t>(i)]))), kLuckyNameMax));
    }
}

}  // namespace tarvo
