// The passes over every registration line of the configuration file: the
// daily purge of unused registrations and the draw of the lucky names.
#include <algorithm>
#include <string>
#include <vector>

#include "chat/nickname.h"
#include "chat/registration.h"
#include "core/clock.h"
#include "core/config.h"
#include "core/text.h"
#include "chat/chat_state.h"

namespace tarvo {

namespace {

constexpr int kMaxLuckyNames = 100;
constexpr std::size_t kLuckyNameMax = 12;

}  // namespace

bool is_registration_line(std::string_view line) { return nick_length_valid(line) > 0; }

void purge_registrations(ChatState& srv, int days) {
    const long today = day_number(today_text(srv.now()));
    int purged = 0;
    const bool written = config_rewrite(config_index_of(srv), [&](const ConfigIndex& view) {
        std::string out;
        out.reserve(view.bytes.size());
        purged = 0;
        for (const auto& line : view.lines) {
            const std::string_view raw = config_raw(view, line);
            if (!is_registration_line(line.text)) {
                out += raw;
                out += '\n';
                continue;
            }
            std::string_view rest = skip_word(line.text);  // from the nickname as shown on
            std::string_view date = config_key_of(skip_word(skip_word(skip_word(rest))));
            const long d = day_number(date);
            if (days > 0 && !date.empty() && d != 0 && d + days < today) {
                ++purged;
                continue;
            }
            // The key is recomputed from the nickname, so records stay findable
            // when the similarity key changes; a record whose key holds is
            // copied as it is.
            const std::string key = skeleton(config_key_of(rest));
            if (key == config_key_of(line.text)) out += raw;
            else out += config_encoded(key + " " + std::string(rest), view.encoding);
            out += '\n';
        }
        return out;
    });
    if (written && purged > 0) activity(srv, "%d registrations unused for %d days removed", purged, days);
}

void draw_lucky_names(ChatState& srv) {
    srv.lucky_names.clear();
    if (!srv.settings.unlimited_mode) return;
    const ConfigIndex* view = config_view(srv);
    if (!view) return;
    std::vector<std::string_view> candidates;
    for (const auto& line : view->lines) {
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
        if (hit) srv.lucky_names.push_back(cut(skeleton(config_key_of(skip_word(candidates[static_cast<std::size_t>(i)]))), kLuckyNameMax));
    }
}

}  // namespace tarvo
