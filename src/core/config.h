// The configuration database: one text file of "key value" lines at
// srv.config_path. Every read scans the file; every change rewrites it
// through config_path + "~" and an atomic rename.
#pragma once
#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarvo {

struct Server;

inline constexpr std::size_t kConfigLineMax = 195;

// Reads every line of the file the way all operations do: bytes below 32
// dropped, cut to 195 bytes. `complete` says whether the line ended with LF.
struct ConfigLine {
    std::string text;
    bool complete;
};
// Nothing when the file cannot be opened.
std::optional<std::vector<ConfigLine>> config_read_lines(const std::string& path);
// Writes the lines to path + "~", fsyncs it and renames it over path.
// Answers false (and leaves the old file untouched) on any failure.
bool config_write_lines(const std::string& path, const std::vector<std::string>& lines);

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

// Convenience overloads on the server's own file.
std::optional<std::string> config_get(const Server& srv, std::string_view key);
bool config_set(const Server& srv, std::string_view key, std::string_view value);
bool config_delete(const Server& srv, std::string_view key);
bool config_set_word(const Server& srv, std::string_view key, int n, std::string_view text);

// Local dates: "%d/%m/%Y" and "%d/%m/%Y - %H:%M:%S".
std::string today_text(std::time_t t);
std::string now_text(std::time_t t);
// Day count of a dd/mm/yyyy text, 0 when invalid.
long day_number(std::string_view date);

bool is_registration_line(std::string_view line);
void purge_registrations(Server& srv, int days);
void draw_lucky_names(Server& srv);

}  // namespace tarvo
