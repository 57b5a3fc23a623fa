/*
 * Fixes for each reward the four things the shared frame needs: the context, the display name, the
 * settings key that enables it and the screen to open. The classes differ otherwise in run()
 * alone, as start() and prepare() are inherited unchanged.
 */
#pragma once

#include "tasks/reward/reward_template.h"

namespace kv {

// The seven rewards of the phone menu, each on its own page.

class Mail final : public RewardTemplate {
public:
    explicit Mail(TaskContext& ctx) : RewardTemplate(ctx, "邮件", "reward_mail_enable", "mail") {}
    bool run() override;
};

class Assist final : public RewardTemplate {
public:
    explicit Assist(TaskContext& ctx) : RewardTemplate(ctx, "支援", "reward_assist_enable", "visa") {}
    bool run() override;
};

class Dispatch final : public RewardTemplate {
public:
    // Used as a key into the daily_tasks setting, so it must match the stored text exactly.
    static constexpr const char* DAILY_TASK = "派遣委托或收取1次委托奖励";
    explicit Dispatch(TaskContext& ctx) : RewardTemplate(ctx, "委托", "reward_dispatch_enable", "dispatch") {}
    // True when a reward was collected.
    bool run() override;
};

class Quest final : public RewardTemplate {
public:
    explicit Quest(TaskContext& ctx) : RewardTemplate(ctx, "每日实训", "reward_quest_enable", "guide2") {}
    bool run() override;
};

class SRPass final : public RewardTemplate {
public:
    // Names pass2 as the starting screen; run() moves on to pass1 by itself.
    explicit SRPass(TaskContext& ctx) : RewardTemplate(ctx, "无名勋礼", "reward_srpass_enable", "pass2") {}
    bool run() override;
};

class Achievement final : public RewardTemplate {
public:
    explicit Achievement(TaskContext& ctx) : RewardTemplate(ctx, "成就", "reward_achievement_enable", "achievement") {}
    bool run() override;
};

class Message final : public RewardTemplate {
public:
    static constexpr int SCROLL_RETRIES = 4;
    static constexpr int ERROR_RETRIES = 4;
    // Upper limit over conversations and scrolls together, which holds even when rewards keep
    // refilling the error budget.
    static constexpr int PASSES = 30;
    static constexpr int DIALOGUE_STEPS = 30;
    explicit Message(TaskContext& ctx) : RewardTemplate(ctx, "短信", "reward_message_enable", "incoming_message") {}
    bool run() override;
};

}  // namespace kv
