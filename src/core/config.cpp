#include "core/config.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "core/text.h"
#include "net/charset.h"
#include "net/unicode.h"

namespace tarvo {

namespace {

// The new value built by config_set_word is cut like the original buffer.
constexpr std::size_t kSetWordMax = 231;

// A snapshot is trusted without reading once the file is this much older
// than the look that made it: any later change then gets a later
// modification time. One second covers coarse file-system clocks.
constexpr long kSettleNanos = 1000000000L;

bool write_all(int fd, const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (n == 0) {
            errno = EIO;
            return false;
        }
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

FileIdentity identity_of(const struct stat& st) {
    return {st.st_dev, st.st_ino, st.st_size, st.st_mtim.tv_sec, st.st_mtim.tv_nsec};
}

// Compared with the real clock, not the server's: the file system stamps
// the file with real time.
bool settled_now(const FileIdentity& id) {
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    const long long now_ns = static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec;
    const long long file_ns = static_cast<long long>(id.mtime_sec) * 1000000000LL + id.mtime_nsec;
    return now_ns - file_ns >= kSettleNanos;
}

struct FileBytes {
    std::string bytes;
    FileIdentity identity;
};

// The whole file and the identity it had when opened. A read error is no
// file at all: a cut copy must never be written back.
std::optional<FileBytes> read_file(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    FileBytes out;
    struct stat st {};
    bool ok = ::fstat(fd, &st) == 0;
    if (ok) {
        out.identity = identity_of(st);
        out.bytes.reserve(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : 0));
        char buf[65536];
        for (;;) {
            ssize_t n = ::read(fd, buf, sizeof buf);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) ok = false;
            if (n <= 0) break;
            out.bytes.append(buf, static_cast<std::size_t>(n));
        }
    }
    ::close(fd);
    if (!ok) return std::nullopt;
    return out;
}

// Whether the file still holds exactly `expected` and has identity `id`,
// read piece by piece: a check of an unchanged file allocates nothing.
bool file_still_holds(const std::string& path, const FileIdentity& id, std::string_view expected) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st {};
    bool same = ::fstat(fd, &st) == 0 && identity_of(st) == id;
    std::size_t at = 0;
    char buf[65536];
    while (same) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) same = false;
        if (n <= 0) break;
        const std::size_t got = static_cast<std::size_t>(n);
        same = got <= expected.size() - at && std::memcmp(buf, expected.data() + at, got) == 0;
        at += got;
    }
    ::close(fd);
    return same && at == expected.size();
}

// config_remove_stale_temps without taking the lock (the caller holds it).
int remove_stale_temps(const std::string& path);

// The directory part of a path ("." when it has none).
std::string directory_of(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

bool is_control(char c) { return static_cast<unsigned char>(c) < 32; }

// One line's text as every read sees it: control bytes dropped, cut at
// `limit`; `cut` tells whether anything was left out.
std::string line_text(std::string_view raw, std::size_t limit, bool& cut) {
    std::string text;
    cut = false;
    // Most lines have no control byte: copied whole, only cut (in
    // characters: one beyond Latin-1 is never split).
    std::string_view clean = raw;
    if (!std::none_of(raw.begin(), raw.end(), is_control)) {
        for (char c : raw)
            if (!is_control(c)) text.push_back(c);
        clean = text;
    }
    const std::size_t keep = chars_prefix(clean, limit);
    cut = keep < clean.size();
    return std::string(clean.substr(0, keep));
}

std::string decoded(std::string_view raw, ConfigEncoding encoding) {
    return encoding == ConfigEncoding::utf8 ? internal_from_utf8(raw) : std::string(raw);
}

// The one place a failed rewrite is told about: for the server's own file
// it is an activity line.
void report_rewrite_failure(const ConfigIndex* ix, const std::string& path, const char* step, int error) {
    const std::string text = bounded_format(600, "Erro ao regravar o arquivo de configuracao %s (%s): %s", path, step,
                                            std::strerror(error));
    if (ix && ix->report) {
        ix->report(text);
    } else {
        std::fprintf(stderr, "%s\n", text.c_str());
        std::fflush(stderr);
    }
}

// Replaces the file by `bytes`: a new temporary file beside it (created
// exclusively, so a link or directory of any name is never followed or
// reused), flushed to disk, then renamed over the file. On success `written`
// is the identity the file now has.
bool write_file(const std::string& path, const std::string& bytes, FileIdentity* written,
                const ConfigIndex* ix = nullptr) {
    // The copy keeps the old file's permissions: it may hold password digests.
    mode_t mode = 0666;
    struct stat st {};
    const bool existed = ::stat(path.c_str(), &st) == 0;
    if (existed) mode = st.st_mode & 07777;
    const uid_t owner = st.st_uid;
    const gid_t group = st.st_gid;
    if (const int stale = remove_stale_temps(path); stale > 0 && ix && ix->report)
        ix->report(bounded_format(600, "%d stale temporary files of %s removed", stale, path));
    std::string temp = path + "~XXXXXX";
    int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0) {
        report_rewrite_failure(ix, path, "criar temporario", errno);
        return false;
    }
    // A mode we cannot set is no reason to lose the change. The owner is
    // kept too where we may set it (root running "-admin" for the service's
    // file must not leave the service a file it cannot read).
    if (existed && ::geteuid() == 0) (void)::fchown(fd, owner, group);
    (void)::fchmod(fd, mode);
    const char* failed = nullptr;
    int error = 0;
    if (!write_all(fd, bytes)) failed = "write";
    else if (::fsync(fd) != 0) failed = "fsync";
    else if (written && ::fstat(fd, &st) == 0) *written = identity_of(st);
    if (failed) error = errno;
    if (::close(fd) != 0 && !failed) {
        failed = "close";
        error = errno;
    }
    if (!failed && std::rename(temp.c_str(), path.c_str()) != 0) {
        failed = "rename";
        error = errno;
    }
    if (failed) {
        ::unlink(temp.c_str());
        report_rewrite_failure(ix, path, failed, error);
        return false;
    }
    // Make the rename itself durable; the file is already whole either way.
    int dfd = ::open(directory_of(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
        ::fsync(dfd);
        ::close(dfd);
    }
    return true;
}

// Held around every read-modify-write of the file, by the server and by the
// command line (a first administrator added while the server runs), so that
// neither writes over a change the other has just made. An advisory lock on
// the file's directory: the file itself is replaced by each rewrite.
class RewriteLock {
public:
    explicit RewriteLock(const std::string& path) {
        fd_ = ::open(directory_of(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        // Without the lock the rewrite still goes ahead, as it always did.
        while (fd_ >= 0 && ::flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
        }
    }
    ~RewriteLock() {
        if (fd_ >= 0) ::close(fd_);
    }
    RewriteLock(const RewriteLock&) = delete;
    RewriteLock& operator=(const RewriteLock&) = delete;

private:
    int fd_ = -1;
};

// The file's bytes after a set (new_line given, Latin-1) or a delete of
// `key`. Every other line is copied from `bytes` as it is.
std::string rewritten_bytes(std::string_view bytes, const std::vector<ConfigLine>& lines, std::string_view key,
                            const std::string* new_line, ConfigEncoding encoding) {
    const std::string fresh = new_line ? config_encoded(*new_line, encoding) : std::string();
    std::string out;
    out.reserve(bytes.size() + fresh.size() + 2);
    bool written = false;
    for (const auto& line : lines) {
        if (!key.empty() && config_key_of(line.text) == key) {
            if (new_line && !written) {
                out += fresh;
                out += '\n';
                written = true;
            }
            continue;
        }
        out += bytes.substr(line.raw_at, line.raw_size);
        out += '\n';
    }
    if (new_line && !written) {
        out += fresh;
        out += '\n';
    }
    return out;
}

void index_drop(ConfigIndex& ix) {
    ix.loaded = false;
    ix.settled = false;
    ix.first_line.clear();
    ix.lines.clear();
    ix.bytes.clear();
}

// The index now describes `bytes`, which the file holds with `id`.
void index_install(ConfigIndex& ix, std::string bytes, const FileIdentity& id) {
    ix.first_line.clear();
    ix.bytes = std::move(bytes);
    ix.encoding = config_encoding_of(ix.bytes);
    ix.beyond_latin1 = ix.encoding == ConfigEncoding::utf8 ? utf8_beyond_latin1(ix.bytes) : 0;
    ix.lines = config_parse(ix.bytes, ix.encoding);
    // The keys point into the lines, which stay put until the next install.
    ix.first_line.reserve(ix.lines.size());
    for (std::size_t i = 0; i < ix.lines.size(); ++i) {
        std::string_view key = config_key_of(ix.lines[i].text);
        if (!key.empty()) ix.first_line.try_emplace(key, i);
    }
    ix.identity = id;
    ix.loaded = true;
    ix.settled = settled_now(id);
}

// The index renewed when the file changed. A pin is honoured by reads only:
// a rewrite always starts from the file as it is, so no edit is lost.
const ConfigIndex* refreshed_index(ConfigIndex& ix, bool honour_pin);

bool rewrite_key(ConfigIndex& ix, std::string_view key, const std::string* new_line) {
    return config_rewrite(ix, [&](const ConfigIndex& now) {
        return rewritten_bytes(now.bytes, now.lines, key, new_line, now.encoding);
    });
}

// A change of the file at `path` without an index: read, rewrite, replace.
bool rewrite_path(const std::string& path, std::string_view key, const std::string* new_line) {
    const RewriteLock lock(path);
    auto file = read_file(path);
    if (!file) return false;
    const ConfigEncoding encoding = config_encoding_of(file->bytes);
    const auto lines = config_parse(file->bytes, encoding);
    return write_file(path, rewritten_bytes(file->bytes, lines, key, new_line, encoding), nullptr);
}

// Word n of the value replaced by the text, built like the original buffer.
std::string set_word_value(std::string_view old, int n, std::string_view text) {
    std::string value;
    std::string_view rest = old;
    for (int k = 0; k < n; ++k) {
        value += first_word(rest);
        value += ' ';
        rest = skip_word(rest);
    }
    value += text;
    value += ' ';
    value += skip_word(rest);
    return cut(value, kSetWordMax);
}

}  // namespace

ConfigEncoding config_encoding_of(std::string_view bytes) {
    return is_utf8_text(bytes) ? ConfigEncoding::utf8 : ConfigEncoding::latin1;
}

const char* config_encoding_name(ConfigEncoding e) { return e == ConfigEncoding::utf8 ? "UTF-8" : "ISO-8859-1"; }

bool config_has_bom(std::string_view bytes) { return bytes.substr(0, kUtf8Bom.size()) == kUtf8Bom; }

std::vector<ConfigLine> config_parse(std::string_view bytes, ConfigEncoding encoding) {
    std::vector<ConfigLine> lines;
    // The mark some editors put first is no part of the first key (in a
    // file mixing encodings too, where it would read as three letters). A
    // rewrite copies lines from their first byte on, so it drops the mark.
    std::size_t pos = config_has_bom(bytes) ? kUtf8Bom.size() : 0;
    while (pos < bytes.size()) {
        const std::size_t nl = bytes.find('\n', pos);
        const bool complete = nl != std::string_view::npos;
        const std::size_t end = complete ? nl : bytes.size();
        const std::string_view raw = bytes.substr(pos, end - pos);
        ConfigLine line{{}, complete, false, pos, raw.size()};
        if (encoding == ConfigEncoding::utf8) line.text = line_text(decoded(raw, encoding), kConfigLineMax, line.cut);
        else line.text = line_text(raw, kConfigLineMax, line.cut);
        lines.push_back(std::move(line));
        pos = complete ? nl + 1 : end;
    }
    return lines;
}

std::string config_whole_text(std::string_view bytes, const ConfigLine& line, ConfigEncoding encoding) {
    bool cut = false;
    const std::string text = decoded(bytes.substr(line.raw_at, line.raw_size), encoding);
    return line_text(text, text.size(), cut);
}

std::optional<std::vector<ConfigLine>> config_read_lines(const std::string& path) {
    auto file = read_file(path);
    if (!file) return std::nullopt;
    return config_parse(file->bytes, config_encoding_of(file->bytes));
}

int config_remove_stale_temps(const std::string& path) {
    const RewriteLock lock(path);
    return remove_stale_temps(path);
}

namespace {
int remove_stale_temps(const std::string& path) {
    const auto slash = path.rfind('/');
    const std::string prefix = (slash == std::string::npos ? path : path.substr(slash + 1)) + "~";
    constexpr std::size_t kSuffix = 6;  // what mkostemp puts in place of XXXXXX
    int dfd = ::open(directory_of(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd < 0) return 0;
    DIR* d = ::fdopendir(dfd);
    if (!d) {
        ::close(dfd);
        return 0;
    }
    std::vector<std::string> stale;
    while (const dirent* e = ::readdir(d)) {
        const std::string_view name = e->d_name;
        if (name.size() != prefix.size() + kSuffix || name.substr(0, prefix.size()) != prefix) continue;
        const std::string_view suffix = name.substr(prefix.size());
        const auto letter_or_digit = [](char c) { return is_digit(c) || (ascii_lower(c) >= 'a' && ascii_lower(c) <= 'z'); };
        if (!std::all_of(suffix.begin(), suffix.end(), letter_or_digit)) continue;
        struct stat st {};
        if (::fstatat(dfd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        if (!S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) continue;
        stale.emplace_back(name);
    }
    int removed = 0;
    // unlinkat never follows a link: a name swapped for one meanwhile only loses the link.
    for (const auto& name : stale)
        if (::unlinkat(dfd, name.c_str(), 0) == 0) ++removed;
    ::closedir(d);
    return removed;
}
}  // namespace

namespace {
const ConfigIndex* refreshed_index(ConfigIndex& ix, bool honour_pin) {
    if (ix.loaded && honour_pin && ix.pinned > 0) return &ix;
    struct stat st {};
    if (::stat(ix.path.c_str(), &st) != 0) {
        index_drop(ix);
        return nullptr;
    }
    if (ix.loaded && identity_of(st) == ix.identity) {
        if (ix.settled) return &ix;
        // Changed so recently that an edit may have kept the identity:
        // compare the bytes.
        ++ix.reads;
        if (file_still_holds(ix.path, ix.identity, ix.bytes)) {
            ix.settled = settled_now(ix.identity);
            return &ix;
        }
    }
    auto file = read_file(ix.path);
    ++ix.reads;
    if (!file) {
        index_drop(ix);
        return nullptr;
    }
    index_install(ix, std::move(file->bytes), file->identity);
    return &ix;
}
}  // namespace

void config_retarget(ConfigIndex& ix, const std::string& path) {
    index_drop(ix);
    ix.path = path;
}

const ConfigIndex* config_view(ConfigIndex& ix) { return refreshed_index(ix, true); }

void config_index_bytes(ConfigIndex& ix, std::string bytes) {
    index_install(ix, std::move(bytes), FileIdentity{});
    ++ix.pinned;
}

bool config_rewrite(ConfigIndex& ix, const ConfigBuild& build) {
    const RewriteLock lock(ix.path);
    const ConfigIndex* now = refreshed_index(ix, false);
    if (!now) return false;
    std::string bytes = build(*now);
    FileIdentity id;
    if (!write_file(ix.path, bytes, &id, &ix)) return false;
    index_install(ix, std::move(bytes), id);
    return true;
}

std::string_view config_raw(const ConfigIndex& ix, const ConfigLine& line) {
    return std::string_view(ix.bytes).substr(line.raw_at, line.raw_size);
}

std::string config_encoded(std::string_view text, ConfigEncoding encoding) {
    return encoding == ConfigEncoding::utf8 ? render_utf8(text) : std::string(text);
}

ConfigPin::ConfigPin(ConfigIndex& ix) : ix_(ix) {
    config_view(ix);
    ++ix.pinned;
}

ConfigPin::~ConfigPin() { --ix_.pinned; }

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
    return rewrite_path(path, without_controls(key), &line);
}

bool config_delete(const std::string& path, std::string_view key) { return rewrite_path(path, key, nullptr); }

bool config_set_word(const std::string& path, std::string_view key, int n, std::string_view text) {
    auto old = config_get(path, key);
    if (!old || old->empty()) return false;
    config_set(path, key, set_word_value(*old, n, text));
    return true;
}

namespace {
// The first line of `key` in the indexed file and the view it is in.
const ConfigLine* first_line_of(ConfigIndex& ix, std::string_view key, const ConfigIndex*& view) {
    if (key.empty()) return nullptr;
    view = config_view(ix);
    if (!view) return nullptr;
    auto it = view->first_line.find(key);
    return it == view->first_line.end() ? nullptr : &view->lines[it->second];
}
}  // namespace

std::optional<std::string> config_get(ConfigIndex& ix, std::string_view key) {
    const ConfigIndex* view = nullptr;
    const ConfigLine* line = first_line_of(ix, key, view);
    if (!line) return std::nullopt;
    return std::string(skip_word(line->text));
}

std::optional<std::string> config_get_whole(ConfigIndex& ix, std::string_view key) {
    const ConfigIndex* view = nullptr;
    const ConfigLine* line = first_line_of(ix, key, view);
    if (!line) return std::nullopt;
    return std::string(skip_word(config_whole_text(view->bytes, *line, view->encoding)));
}

bool config_set(ConfigIndex& ix, std::string_view key, std::string_view value) {
    const std::string line = without_controls(key) + " " + without_controls(value);
    return rewrite_key(ix, without_controls(key), &line);
}

bool config_delete(ConfigIndex& ix, std::string_view key) { return rewrite_key(ix, key, nullptr); }

bool config_set_word(ConfigIndex& ix, std::string_view key, int n, std::string_view text) {
    auto old = config_get(ix, key);
    if (!old || old->empty()) return false;
    config_set(ix, key, set_word_value(*old, n, text));
    return true;
}

}  // namespace tarvo
