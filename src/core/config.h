// The configuration database: one text file of "key value" lines (the
// server's at srv.config_path). The file is the state: the server keeps an index of it
// and uses it only while the file is provably unchanged. Every change
// rewrites the file through a fresh temporary file and an atomic rename.
#pragma once
#include <sys/types.h>

#include <cstdint>
#include <ctime>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace tarvo {

inline constexpr std::size_t kConfigLineMax = 195;

// Reads every line of the file the way all operations do: bytes below 32
// dropped, cut to 195 bytes. `complete` says whether the line ended with LF.
struct ConfigLine {
    std::string text;
    bool complete;
};
// Nothing when the file cannot be opened.
std::optional<std::vector<ConfigLine>> config_read_lines(const std::string& path);
// Writes the lines to a new temporary file beside path (path + "~" and six
// random characters, created exclusively, never through a link), fsyncs it
// and renames it over path. Answers false (and leaves the old file
// untouched) on any failure; the failure is reported on standard error.
bool config_write_lines(const std::string& path, const std::vector<std::string>& lines);

// What makes two looks at the file the same file with the same bytes, as
// far as the file system tells without reading it.
struct FileIdentity {
    dev_t dev = 0;
    ino_t ino = 0;
    off_t size = 0;
    std::time_t mtime_sec = 0;
    long mtime_nsec = 0;
    bool operator==(const FileIdentity&) const = default;
};

// The server's copy of its file: the lines as every read sees them and where
// each key first appears. It is used only while the file keeps the identity
// it was read with (or written with, by the server's own rewrites). A file
// changed within the file system's clock tick keeps its identity, so until
// the file is a second older than the copy, a use reads the bytes again and
// compares them.
struct ConfigIndex {
    std::string path;
    bool loaded = false;
    bool settled = false;  // the file was already a second old when last compared
    FileIdentity identity;
    std::string bytes;
    std::vector<ConfigLine> lines;
    std::unordered_map<std::string_view, std::size_t> first_line;  // key -> index into lines
    int pinned = 0;       // inside a ConfigPin: no look at the file at all
    std::uint64_t reads = 0;  // times the file's bytes were read, for tests
    // Tells of a rewrite that failed (the server's activity log); unset:
    // standard error.
    std::function<void(std::string_view text)> report;

    ConfigIndex() = default;
    ConfigIndex(const ConfigIndex&) = delete;
    ConfigIndex& operator=(const ConfigIndex&) = delete;
};

// The index made to describe the file at `path` (read at its next use).
void config_retarget(ConfigIndex& ix, const std::string& path);
// The index, renewed first when the file changed; nothing when the file
// cannot be read.
const ConfigIndex* config_view(ConfigIndex& ix);
// The same for a rewrite: a pin is not honoured, so a rewrite always starts
// from the file as it is and no edit is lost.
const ConfigIndex* config_fresh(ConfigIndex& ix);
// Writes `bytes` as the whole file and, when that worked, makes them the index.
bool config_replace(ConfigIndex& ix, std::string bytes);

// One consistent view for a batch of reads (the settings load): the file is
// looked at once when the pin is made, and its keys are then served from
// memory until the pin ends. The server's own rewrites still update it.
class ConfigPin {
public:
    explicit ConfigPin(ConfigIndex& ix);
    ~ConfigPin();
    ConfigPin(const ConfigPin&) = delete;
    ConfigPin& operator=(const ConfigPin&) = delete;

private:
    ConfigIndex& ix_;
};

std::string_view config_key_of(std::string_view line);
// Position after the first word and the blanks behind it.
std::string_view skip_word(std::string_view text);

// The value of the first line of `key` among lines already read.
std::optional<std::string> config_find(const std::vector<ConfigLine>& lines, std::string_view key);
std::optional<std::string> config_get(const std::string& path, std::string_view key);
// The changes answer false when the file could not be read or replaced; the
// old file is then untouched. Control bytes of a key or value are not written.
bool config_set(const std::string& path, std::string_view key, std::string_view value);
bool config_delete(const std::string& path, std::string_view key);
bool config_set_word(const std::string& path, std::string_view key, int n, std::string_view text);

// The same operations through an index (server/server.h offers them on
// the server's own file).
std::optional<std::string> config_get(ConfigIndex& ix, std::string_view key);
bool config_set(ConfigIndex& ix, std::string_view key, std::string_view value);
bool config_delete(ConfigIndex& ix, std::string_view key);
bool config_set_word(ConfigIndex& ix, std::string_view key, int n, std::string_view text);

}  // namespace tarvo
