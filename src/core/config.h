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

// The file is ISO-8859-1, but people edit it with UTF-8 editors: a file that
// is valid UTF-8 throughout and holds at least one multi-byte sequence is
// read as UTF-8 (characters outside Latin-1 kept whole, net/unicode.h), and the server's
// own rewrites write their lines in the encoding the file had.
enum class ConfigEncoding { latin1, utf8 };
ConfigEncoding config_encoding_of(std::string_view bytes);
// The byte-order mark a UTF-8 editor may write first; skipped by the reading.
inline constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";
bool config_has_bom(std::string_view bytes);
// "ISO-8859-1" or "UTF-8".
const char* config_encoding_name(ConfigEncoding e);

// Reads every line of the file the way all operations do: decoded to
// Latin-1, bytes below 32 dropped, cut to 195 bytes. `complete` says whether
// the line ended with LF; `cut` whether the line was longer than that.
// A rewrite copies an unchanged line from its bytes in the file (raw_at,
// raw_size, the line feed excluded), whatever its length or content.
struct ConfigLine {
    std::string text;
    bool complete;
    bool cut = false;
    std::size_t raw_at = 0;
    std::size_t raw_size = 0;
};
// Nothing when the file cannot be opened.
std::optional<std::vector<ConfigLine>> config_read_lines(const std::string& path);
// The lines of the given bytes, in the given encoding.
std::vector<ConfigLine> config_parse(std::string_view bytes, ConfigEncoding encoding);
// A line's text uncut (decoded, control bytes dropped), for keys whose
// value may be longer than a line is read ("*origem").
std::string config_whole_text(std::string_view bytes, const ConfigLine& line, ConfigEncoding encoding);

// Removes what interrupted rewrites left behind beside `path`: regular files
// owned by this user named like the rewrite's temporary files (the file's
// name, "~" and six letters or digits), never following a link. Answers how
// many were removed.
int config_remove_stale_temps(const std::string& path);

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
    ConfigEncoding encoding = ConfigEncoding::latin1;
    std::size_t beyond_latin1 = 0;  // characters of a UTF-8 file beyond Latin-1
    std::vector<ConfigLine> lines;
    std::unordered_map<std::string_view, std::size_t> first_line;  // key -> index into lines
    int pinned = 0;       // inside a ConfigPin: no look at the file at all
    std::uint64_t reads = 0;  // times the file's bytes were read, for tests
    // Tells what a rewrite met (a failure, stale temporary files removed):
    // the server's activity log. Unset, a failure goes to standard error.
    std::function<void(std::string_view text)> report;

    ConfigIndex() = default;
    ConfigIndex(const ConfigIndex&) = delete;
    ConfigIndex& operator=(const ConfigIndex&) = delete;
};

// The index made to describe the file at `path` (read at its next use).
void config_retarget(ConfigIndex& ix, const std::string& path);
// An index of bytes held in memory, read exactly as the file's would be and
// never compared with a file (checking a text before it is written).
void config_index_bytes(ConfigIndex& ix, std::string bytes);
// The index, renewed first when the file changed; nothing when the file
// cannot be read.
const ConfigIndex* config_view(ConfigIndex& ix);
// A change of the whole file. Under the rewrite lock (held by every
// rewriter of the file, the command line's included), `build` is given the
// file as it is now (a pin is not honoured, so no edit is lost) and answers
// its new bytes; they replace the file and become the index. False when the
// file could not be read or replaced.
using ConfigBuild = std::function<std::string(const ConfigIndex& now)>;
bool config_rewrite(ConfigIndex& ix, const ConfigBuild& build);
// The bytes of a line as they are in the file (the line feed excluded): what
// a rewrite copies for a line it does not change.
std::string_view config_raw(const ConfigIndex& ix, const ConfigLine& line);
// A line the server writes (Latin-1 inside) in the file's encoding.
std::string config_encoded(std::string_view text, ConfigEncoding encoding);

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

// The same operations through an index (core/state.h offers them on
// the server's own file).
std::optional<std::string> config_get(ConfigIndex& ix, std::string_view key);
// The value of `key` uncut, for the keys documented longer than a line is read.
std::optional<std::string> config_get_whole(ConfigIndex& ix, std::string_view key);
bool config_set(ConfigIndex& ix, std::string_view key, std::string_view value);
bool config_delete(ConfigIndex& ix, std::string_view key);
bool config_set_word(ConfigIndex& ix, std::string_view key, int n, std::string_view text);

}  // namespace tarvo
