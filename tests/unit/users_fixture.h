// A bare Server for chat-core unit tests: no sockets, users with sock -1,
// two local address records, and a reader of what a user's ring holds.
#pragma once
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <memory>
#include <string>
#include <string_view>

#include "chat/user.h"
#include "chat/presence.h"
#include "chat/hosts.h"
#include "chat/user_list.h"
#include "core/clock.h"
#include "server/password_answers.h"
#include "net/resolver.h"
#include "server/server.h"

namespace tarvo::test {

class ChatTest : public ::testing::Test {
protected:
    ChatTest() {
        // The HTTP time stamp is local time: pin the zone so bytes are fixed.
        setenv("TZ", "UTC", 1);
        tzset();
        srv_ = std::make_unique<Server>(clock_, std::make_unique<TableResolver>(), "/nonexistent/tarvo.conf");
        srv_->passwords.set_cost(kCheapCost);
        srv_->settings.max_users = 50;
        srv_->settings.room_change_delay = 0;
        srv_->settings.regmaint_delay = 60;
        addr_a_.address = 0x0100007f;  // 127.0.0.1
        addr_b_.address = 0x0200007f;  // 127.0.0.2
        addr_c_.address = 0x0300007f;  // 127.0.0.3
    }

    Server& srv() { return *srv_; }

    // The password jobs given to the worker finish and their answers are
    // carried on, as the next loop turn would.
    void settle() {
        srv_->passwords.step();
        srv_->readiness.refresh();
        password_answers_pass(*srv_);
    }

    // A user already in the chat, in `room`, with its nickname as key.
    User& join(std::string_view nick, int room = 0, std::uint8_t transport = kTelnet, HostEntry* addr = nullptr) {
        User* u = user_create(*srv_, addr ? addr : &addr_a_);
        EXPECT_NE(u, nullptr);
        u->nick = std::string(nick);
        user_set_nick_keys(*srv_, *u, std::string(nick), {});
        user_set_room(*srv_, *u, room);
        u->transport = transport;
        user_set_state(*srv_, *u, kStateChat);
        return *u;
    }

    // The bytes queued and not yet sent; afterwards the ring is empty.
    static std::string take(User& u) {
        std::string out;
        for (int i = u.out_read; i != u.out_write; i = (i + 1) % kRingSize)
            out.push_back(u.out_ring[static_cast<std::size_t>(i)]);
        u.out_read = u.out_mark = u.out_write;
        return out;
    }

    ManualClock clock_{1700000000};  // 2023-11-14 22:13:20 UTC
    std::unique_ptr<Server> srv_;
    HostEntry addr_a_, addr_b_, addr_c_;
};

}  // namespace tarvo::test
