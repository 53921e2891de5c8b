// Users without sockets on a server whose tarvo.conf is a real temporary
// file, for the commands addressed to a nickname or an address. Lines go
// through interpret_line, so the word and rest are prepared as typed.
#pragma once
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <memory>
#include <string>
#include <string_view>

#include "commands/interpreter.h"
#include "chat/nickname.h"
#include "chat/user.h"
#include "chat/presence.h"
#include "chat/hosts.h"
#include "chat/user_list.h"
#include "core/clock.h"
#include "core/settings.h"
#include "net/resolver.h"
#include "server/server.h"
#include "support/harness.h"

namespace tarvo::test {

class UserCmdTest : public ::testing::Test {
protected:
    UserCmdTest() {
        setenv("TZ", "UTC", 1);
        tzset();
        dir_.write("tarvo.conf", "");
        auto resolver = std::make_unique<TableResolver>();
        resolver_ = resolver.get();
        srv_ = std::make_unique<Server>(clock_, std::move(resolver), dir_.file("tarvo.conf"));
        settings_load(*srv_);
        srv_->settings.max_users = 50;
        srv_->settings.room_change_delay = 0;
        addr_a_.address = 0x0100007f;  // 127.0.0.1
        addr_b_.address = 0x0200000a;  // 10.0.0.2
        addr_c_.address = 0x0300000a;  // 10.0.0.3
    }

    Server& srv() { return *srv_; }

    // Replaces tarvo.conf and reloads the settings from it.
    void conf(std::string_view text) {
        dir_.write("tarvo.conf", text);
        settings_load(*srv_);
        srv_->settings.max_users = 50;
        srv_->settings.room_change_delay = 0;
    }
    std::string conf_text() const { return dir_.read("tarvo.conf"); }

    // A user in the chat with all nickname keys set.
    User& join(std::string_view nick, int room = 0, int level = kLevelOrdinary, HostEntry* addr = nullptr,
               std::uint8_t transport = kTelnet) {
        HostEntry* entry = addr ? addr : &addr_a_;
        User* u = user_create(*srv_, entry);
        EXPECT_NE(u, nullptr);
        // These cases are not about flooding: many quick connections are fine.
        entry->connect_count = 0;
        u->nick = std::string(nick);
        user_set_nick_keys(*srv_, *u, fold_text(nick, 12), skeleton(nick));
        user_set_room(*srv_, *u, room);
        u->op_level = static_cast<std::uint8_t>(level);
        u->transport = transport;
        user_set_state(*srv_, *u, kStateChat);
        u->host = "host.example.net";
        return *u;
    }

    // Interprets `line` as typed by `u` and answers what `u` got.
    std::string type(User& u, std::string_view line) {
        if (u.host_entry) u.host_entry->flood_score = 0;
        interpret_line(*srv_, u, line);
        return take(u);
    }

    // The bytes queued and not yet sent; afterwards the ring is empty.
    static std::string take(User& u) {
        std::string out;
        for (int i = u.out_read; i != u.out_write; i = (i + 1) % kRingSize)
            out.push_back(u.out_ring[static_cast<std::size_t>(i)]);
        u.out_read = u.out_mark = u.out_write;
        return out;
    }

    void open_room(int room, std::uint8_t props) { srv_->settings.room_props[static_cast<std::size_t>(room)] = props; }

    TempDir dir_;
    ManualClock clock_{1700000000};  // 2023-11-14 22:13:20 UTC
    TableResolver* resolver_ = nullptr;
    std::unique_ptr<Server> srv_;
    HostEntry addr_a_, addr_b_, addr_c_;
};

}  // namespace tarvo::test
