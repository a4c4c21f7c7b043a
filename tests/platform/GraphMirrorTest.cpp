/*
 * Drives a GraphMirror by hand and checks both what it publishes and what its snapshots hold. The
 * fixture subscribes one recording handler to eight topics through an executor that holds posted
 * work, so a change goes from a mirror call into a queued task and reaches the recorded events
 * when heard() runs the queue. Tests about single changes call restore() first, because changes
 * before it are collected without being published, and then call heard() once to discard the
 * events so far.
 */
#include "platform/pipewire/GraphMirror.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/Executor.h"

namespace tessora::platform {
namespace {

// Runs posted work only when the test says so, so that a test can drop a handle in between.
class ManualExecutor final : public base::Executor {
public:
    void post(std::function<void()> task) override { m_tasks.push_back(std::move(task)); }
    bool isCurrent() const override { return true; }
    const std::string& label() const override { return m_label; }
    // Runs what was queued at the moment of the call and returns how many tasks that was. The
    // queue is moved to a local first, so a task that posts more work cannot invalidate the loop;
    // that work waits for the next call.
    std::size_t runAll() {
        auto tasks = std::move(m_tasks);
        // A moved-from vector is valid but not guaranteed to be empty, so it is cleared before a
        // task can add to it.
        m_tasks.clear();
        for (auto& task : tasks) task();
        return tasks.size();
    }

private:
    std::string m_label = "test";
    std::vector<std::function<void()>> m_tasks;
};

class GraphMirrorTest : public testing::Test {
protected:
    void SetUp() override {
        // One handler serves all the listed topics, so a test also sees stray events on topics it
        // did not mean to touch.
        for (const auto topic : {GraphTopic::nodes, GraphTopic::ports, GraphTopic::links,
                                 GraphTopic::clients, GraphTopic::devices, GraphTopic::defaults,
                                 GraphTopic::settings, GraphTopic::connection}) {
            subscriptions.push_back(mirror.subscribe(
                topic, executor, [this](const GraphEvent& e) { events.push_back(e); }));
        }
    }
    // The events published since the last call.
    std::vector<GraphEvent> heard() {
        events.clear();
        executor.runAll();
        return events;
    }
    static GraphNode node(std::uint32_t id, GraphNodeState state = GraphNodeState::idle) {
        GraphNode n;
        n.id = id;
        n.serial = 1000 + id;
        n.props = {{"node.name", "n" + std::to_string(id)}};
        n.state = state;
        return n;
    }

    // Members are destroyed in reverse order, so the subscriptions go before the executor and the
    // mirror they were made with.
    GraphMirror mirror;
    ManualExecutor executor;
    std::vector<GraphSubscription> subscriptions;
    std::vector<GraphEvent> events;
};

TEST_F(GraphMirrorTest, CollectsQuietlyUntilCompleteThenPublishesTheWhole) {
    mirror.setNode(node(40));
    mirror.setDefault(0, "default.audio.source", "Spa:String:JSON", R"({"name":"n40"})");
    mirror.setClock("clock.rate", "48000");
    EXPECT_TRUE(heard().empty()) << "a half-read graph is no news";
    EXPECT_FALSE(mirror.snapshot()->connected);
    EXPECT_TRUE(mirror.snapshot()->nodes.empty());

    // The node, the default and the clock rate arrived earlier, yet they bring no events of their
    // own: the single restored event stands for all three.
    mirror.restore();
    const auto published = heard();
    ASSERT_EQ(published.size(), 1u);
    EXPECT_EQ(published[0].topic, GraphTopic::connection);
    EXPECT_EQ(published[0].change, GraphChange::restored);
    const auto snapshot = mirror.snapshot();
    EXPECT_EQ(published[0].snapshot, snapshot);
    EXPECT_TRUE(snapshot->connected);
    ASSERT_NE(snapshot->node(40), nullptr);
    EXPECT_EQ(snapshot->defaultValue("default.audio.source"), R"({"name":"n40"})");
    EXPECT_EQ(snapshot->clockRate, 48000u);
}

TEST_F(GraphMirrorTest, NodeChangesCarryTheNodeBeforeAndEchoesStaySilent) {
    mirror.restore();
    heard();
    mirror.setNode(node(40));
    auto published = heard();
    ASSERT_EQ(published.size(), 1u);
    EXPECT_EQ(published[0].change, GraphChange::added);
    EXPECT_FALSE(published[0].before);
    // Held across the next change, to show that the change goes into another snapshot.
    const auto beforeChange = mirror.snapshot();

    mirror.setNode(node(40));
    EXPECT_TRUE(heard().empty()) << "the same info again changes nothing";

    mirror.setNode(node(40, GraphNodeState::running));
    published = heard();
    ASSERT_EQ(published.size(), 1u);
    EXPECT_EQ(published[0].change, GraphChange::changed);
    ASSERT_TRUE(published[0].before);
    EXPECT_EQ(published[0].before->state, GraphNodeState::idle);
    EXPECT_EQ(published[0].snapshot->node(40)->state, GraphNodeState::running);
    EXPECT_EQ(beforeChange->node(40)->state, GraphNodeState::idle)
        << "a published snapshot never changes";

    mirror.remove(GraphTopic::nodes, 40);
    mirror.remove(GraphTopic::nodes, 41);
    published = heard();
    ASSERT_EQ(published.size(), 1u) << "removing what is not there publishes nothing";
    EXPECT_EQ(published[0].change, GraphChange::removed);
    ASSERT_TRUE(published[0].before);
    EXPECT_EQ(published[0].before->prop("node.name"), "n40");
    EXPECT_EQ(published[0].snapshot->node(40), nullptr);
}

TEST_F(GraphMirrorTest, PortsLinksClientsAndDevicesAreAddedChangedAndRemoved) {
    mirror.restore();
    heard();
    struct Case {
        GraphTopic topic;
        std::function<void(bool changed)> set;
    };
    // The four kinds share one script; each case supplies a setter that builds object 7 in one of
    // two variants.
    const Case cases[] = {
        {GraphTopic::ports,
         [&](bool c) { mirror.setPort({.id = 7, .node = 40, .channel = c ? "FR" : "FL"}); }},
        {GraphTopic::links,
         [&](bool c) {
             mirror.setLink({.id = 7, .state = c ? GraphLinkState::active : GraphLinkState::init});
         }},
        {GraphTopic::clients,
         [&](bool c) {
             mirror.setClient({7, {{"application.name", c ? "b" : "a"}}});
         }},
        {GraphTopic::devices,
         [&](bool c) {
             mirror.setDevice({7, {{"device.bus", c ? "usb" : "pci"}}});
         }},
    };
    for (const auto& c : cases) {
        // Five calls must give three events: added, a silent echo, changed, removed, and a silent
        // second removal.
        c.set(false);
        c.set(false);
        c.set(true);
        mirror.remove(c.topic, 7);
        mirror.remove(c.topic, 7);
        std::vector<GraphChange> changes;
        for (const auto& e : heard()) {
            EXPECT_EQ(e.topic, c.topic);
            EXPECT_EQ(e.id, 7u);
            changes.push_back(e.change);
        }
        EXPECT_EQ(changes, (std::vector<GraphChange>{GraphChange::added, GraphChange::changed,
                                                     GraphChange::removed}))
            << int(c.topic);
    }
    EXPECT_TRUE(mirror.snapshot()->ports.empty());
    EXPECT_TRUE(mirror.snapshot()->devices.empty());
}

// A fresh listing of "default" replaces the entries: what went is removed, what differs changed.
TEST_F(GraphMirrorTest, DefaultsPublishOnlyWhatDiffers) {
    mirror.restore();
    mirror.setDefault(0, "a", "Spa:String:JSON", "1");
    mirror.setDefault(0, "b", "Spa:String:JSON", "2");
    // Shares key "a" with subject 0, so matching by key alone would hit the wrong entry.
    mirror.setDefault(44, "a", "", "per-node");
    heard();
    mirror.setDefault(0, "a", "Spa:String:JSON", "1");
    EXPECT_TRUE(heard().empty());

    // Compared with the entries held, 0/a is absent, 0/b goes from 2 to 3, 0/c is new and 44/a is
    // equal. That gives three events, and the new key is reported as changed, not as added.
    mirror.replaceDefaults({{0, "b", "Spa:String:JSON", "3"},
                            {0, "c", "Spa:String:JSON", "4"},
                            {44, "a", "", "per-node"}});
    std::vector<std::pair<std::string, GraphChange>> seen;
    for (const auto& e : heard()) seen.emplace_back(e.key, e.change);
    EXPECT_EQ(seen,
              (std::vector<std::pair<std::string, GraphChange>>{{"a", GraphChange::removed},
                                                                {"b", GraphChange::changed},
                                                                {"c", GraphChange::changed}}));
    const auto snapshot = mirror.snapshot();
    EXPECT_EQ(snapshot->defaultValue("a"), std::nullopt);
    EXPECT_EQ(snapshot->defaultValue("b"), "3");
    EXPECT_EQ(snapshot->defaults.size(), 3u) << "subject 44's entry stays";

    mirror.clearDefaults();
    EXPECT_EQ(heard().size(), 3u);
    EXPECT_TRUE(mirror.snapshot()->defaults.empty());
}

TEST_F(GraphMirrorTest, ClockValuesKeepTheThreeKeysAndReadZeroOrJunkAsNone) {
    mirror.restore();
    heard();
    struct Case {
        const char* key;
        const char* value;
        std::optional<std::uint32_t> rate;
        bool published;
    };
    // Each row builds on the value left by the one before. The second 48000 is an echo,
    // clock.quantum leaves the rate alone, and 0 turns 48000 into none. 44.1k must be rejected
    // whole instead of being read as 44, and the final null finds the rate already none, so it is
    // silent.
    const Case cases[] = {
        {"clock.rate", "48000", 48000, true},         {"clock.rate", "48000", 48000, false},
        {"clock.quantum", "256", 48000, false},       {"clock.rate", "0", std::nullopt, true},
        {"clock.rate", "44100", 44100, true},         {"clock.rate", "44.1k", std::nullopt, true},
        {"clock.rate", nullptr, std::nullopt, false},
    };
    for (const auto& c : cases) {
        mirror.setClock(c.key, c.value);
        EXPECT_EQ(mirror.snapshot()->clockRate, c.rate)
            << c.key << "=" << (c.value ? c.value : "(none)");
        EXPECT_EQ(heard().size(), c.published ? 1u : 0u)
            << c.key << "=" << (c.value ? c.value : "(none)");
    }
    mirror.setClock("clock.min-quantum", "32");
    mirror.setClock("clock.max-quantum", "8192");
    heard();
    // A null key drops the clock values together. The rate is already none after the table, so
    // just the two limits produce events, one each.
    mirror.setClock(nullptr, nullptr);
    EXPECT_EQ(heard().size(), 2u) << "the metadata went: both quantum limits go";
    EXPECT_FALSE(mirror.snapshot()->clockMinQuantum);
    EXPECT_FALSE(mirror.snapshot()->clockMaxQuantum);
}

TEST_F(GraphMirrorTest, LossEmptiesTheMirrorAndIsPublishedOnlyAfterACompleteOne) {
    mirror.lose();
    EXPECT_TRUE(heard().empty()) << "never connected: nothing was lost";

    mirror.setNode(node(40));
    mirror.restore();
    heard();
    mirror.lose();
    const auto published = heard();
    ASSERT_EQ(published.size(), 1u);
    EXPECT_EQ(published[0].change, GraphChange::lost);
    EXPECT_FALSE(mirror.snapshot()->connected);
    EXPECT_TRUE(mirror.snapshot()->nodes.empty());

    // A reconnection that does not complete leaves the empty mirror as it is.
    mirror.setNode(node(41));
    // This loss is silent because no restore() came in between, but it must still discard node 41,
    // or the next restore() would publish it.
    mirror.lose();
    EXPECT_TRUE(heard().empty());
    mirror.restore();
    EXPECT_TRUE(mirror.snapshot()->nodes.empty())
        << "what the broken attempt collected went with it";
}

TEST_F(GraphMirrorTest, NothingReachesAHandlerAfterItsHandleWasDropped) {
    mirror.restore();
    heard();
    int calls = 0;
    auto handle =
        mirror.subscribe(GraphTopic::nodes, executor, [&](const GraphEvent&) { ++calls; });
    mirror.setNode(node(40));  // posted, not yet run
    // The task for node 40 is already queued, so whether the handle is still alive has to be
    // checked when the task runs, not when it is posted.
    handle.reset();
    mirror.setNode(node(41));
    executor.runAll();
    EXPECT_EQ(calls, 0);
}

TEST(GraphMirrorLifeTest, AHandleMayOutliveTheMirror) {
    ManualExecutor executor;
    GraphSubscription handle;
    {
        GraphMirror mirror;
        handle = mirror.subscribe(GraphTopic::nodes, executor, [](const GraphEvent&) {});
    }
    // The mirror is gone by now, so ending the subscription must not reach into it.
    handle.reset();
    EXPECT_FALSE(handle);
}

}  // namespace
}  // namespace tessora::platform
