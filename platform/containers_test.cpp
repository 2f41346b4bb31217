/*
 * Tests the linked list, the string copies and the thread base class through their public calls.
 * The list tests add pointers into one shared array and remove nodes by index, payload or node. A
 * helper then walks the links in both directions, so a broken link, head, tail or count shows up
 * after a removal. The thread test starts a worker that sleeps on a condition variable and checks
 * that stopping it wakes and joins it.
 */
#include "ctable.h"
#include "str_dup.h"
#include "thread.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <unistd.h>
#include <vector>

namespace {

// Each value equals its index, so the values read back from a list also tell which addresses it
// holds.
int payloads[5] = {0, 1, 2, 3, 4};

// The payload values from head to tail, after checking the links agree both ways.
std::vector<int> contents(CTable& table)
{
    std::vector<int> values;
    int count = table.getCount();
    if (count == 0) {
        EXPECT_EQ(table.getIndex(0), nullptr);
        return values;
    }
    CElement* head = table.getIndex(0);
    CElement* tail = table.getIndex(count - 1);
    EXPECT_EQ(head->getPrevElement(), nullptr);
    EXPECT_EQ(tail->getNextElement(), nullptr);
    EXPECT_EQ(table.getIndex(count), nullptr);
    int reachable = 0;
    // The walk may go one node past count, so a list that is too long or circular fails the
    // comparison instead of looping forever: with count 3 it stops after 4 nodes.
    for (CElement* n = head; n != nullptr && reachable <= count; n = n->getNextElement(), ++reachable)
        values.push_back(*static_cast<int*>(n->getBuffer()));
    EXPECT_EQ(reachable, count);
    std::vector<int> backwards;
    for (CElement* n = tail; n != nullptr && backwards.size() <= values.size(); n = n->getPrevElement())
        backwards.insert(backwards.begin(), *static_cast<int*>(n->getBuffer()));
    EXPECT_EQ(backwards, values);
    return values;
}

} // namespace

TEST(CTable, RemovalKeepsHeadTailAndCountInStep)
{
    enum class By { Index, Payload, Node, ForeignNode, NullNode };
    struct Case {
        const char* what;
        int size;
        By by;
        int argument;
        std::vector<int> expected;
    } cases[] = {
        {"head by index", 3, By::Index, 0, {1, 2}},
        {"middle by index", 3, By::Index, 1, {0, 2}},
        {"tail by index", 3, By::Index, 2, {0, 1}},
        {"only node by index", 1, By::Index, 0, {}},
        {"index -1", 3, By::Index, -1, {0, 1, 2}},
        {"index == count", 3, By::Index, 3, {0, 1, 2}},
        {"index on empty list", 0, By::Index, 0, {}},
        {"head by payload", 3, By::Payload, 0, {1, 2}},
        {"tail by payload", 3, By::Payload, 2, {0, 1}},
        {"only node by payload", 1, By::Payload, 0, {}},
        {"payload not in list", 3, By::Payload, 4, {0, 1, 2}},
        {"tail by node", 4, By::Node, 3, {0, 1, 2}},
        {"middle by node", 4, By::Node, 2, {0, 1, 3}},
        {"node of another list", 3, By::ForeignNode, 0, {0, 1, 2}},
        {"null node", 3, By::NullNode, 0, {0, 1, 2}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        CTable table;
        CTable other;
        // This node holds the same payload as the head of table. A removal that matched a foreign
        // node by payload instead of by identity would therefore shorten table and fail the case.
        other.addNew(&payloads[0]);
        for (int i = 0; i < c.size; ++i)
            table.addNew(&payloads[i]);
        switch (c.by) {
        case By::Index:
            table.deleteIndex(c.argument);
            break;
        case By::Payload:
            table.deleteElement(static_cast<void*>(&payloads[c.argument]));
            break;
        case By::Node:
            table.deleteElement(table.getIndex(c.argument));
            break;
        case By::ForeignNode:
            table.deleteElement(other.getIndex(0));
            break;
        case By::NullNode:
            // The cast picks the node overload; a bare nullptr would fit both overloads and not
            // compile.
            table.deleteElement(static_cast<CElement*>(nullptr));
            break;
        }
        EXPECT_EQ(contents(table), c.expected);
        EXPECT_EQ(table.getCount(), static_cast<int>(c.expected.size()));
        EXPECT_EQ(contents(other), std::vector<int>{0});
    }
}

TEST(CTable, EmptiedListTakesNewNodesAndFirstDuplicateGoesFirst)
{
    CTable table;
    table.addNew(&payloads[1]);
    // Removing the only node must clear both head and tail, or the next add would link to a freed
    // node.
    table.deleteIndex(0);
    EXPECT_EQ(table.getCount(), 0);
    table.addNew(&payloads[2]);
    table.addNew(&payloads[3]);
    table.addNew(&payloads[2]);
    EXPECT_EQ(contents(table), (std::vector<int>{2, 3, 2}));
    // The first node from the head holding the payload is the one removed.
    CElement* last = table.getIndex(2);
    table.deleteElement(static_cast<void*>(&payloads[2]));
    EXPECT_EQ(contents(table), (std::vector<int>{3, 2}));
    EXPECT_EQ(table.getIndex(1), last);
}

TEST(StrDup, CopiesAndAllocates)
{
    EXPECT_EQ(strDup(nullptr), nullptr);
    EXPECT_EQ(strDupSize(nullptr), nullptr);
    const char* source = "camera";
    // unique_ptr<char[]> releases with delete[], so both functions must allocate with new[].
    std::unique_ptr<char[]> copy(strDup(source));
    ASSERT_NE(copy, nullptr);
    EXPECT_NE(copy.get(), source);
    EXPECT_STREQ(copy.get(), source);
    std::unique_ptr<char[]> empty(strDup(""));
    EXPECT_STREQ(empty.get(), "");
    // Room for the text and its terminator.
    std::unique_ptr<char[]> room(strDupSize(source));
    std::memcpy(room.get(), source, std::strlen(source) + 1);
    EXPECT_STREQ(room.get(), source);
}

namespace {

// A worker in the usual pattern: loops until stopped, waiting on a condition.
class Waiter : public Thread {
public:
    int passes = 0;
    void* seenArg = nullptr;

    int pid() const { return pid_; }
    void waitForFirstPass()
    {
        std::unique_lock<std::mutex> lock(mutex_);
        // The predicate covers a first pass that came before this wait; the ten-second limit keeps
        // a thread that never runs from hanging the test.
        cv_.wait_for(lock, std::chrono::seconds(10), [&] { return passes > 0; });
    }

protected:
    int Execute(void* arg) override
    {
        std::unique_lock<std::mutex> lock(mutex_);
        seenArg = arg;
        // The flag is tested with the mutex held, and the wait releases the mutex atomically. As
        // Wake needs the same mutex, its notify cannot fall between the test and the wait, where
        // it would be lost.
        while (!StopRequested()) {
            ++passes;
            cv_.notify_all();
            cv_.wait(lock);
        }
        return 0;
    }
    void Wake() override
    {
        std::lock_guard<std::mutex> lock(mutex_);
        cv_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable cv_;
};

} // namespace

TEST(Thread, RunsExecuteWithArgumentAndStopsByFlagWakeJoin)
{
    int argument = 7;
    Waiter waiter;
    ASSERT_EQ(waiter.Start(&argument), 0);
    waiter.waitForFirstPass();
    waiter.Stop(); // returns only after the thread ended
    // No mutex is needed for this read because the thread has ended. A spurious wakeup can add
    // passes, so only a lower bound holds.
    EXPECT_GE(waiter.passes, 1);
    EXPECT_EQ(waiter.seenArg, &argument);
    EXPECT_EQ(waiter.pid(), getpid());
    waiter.Stop(); // a second stop is harmless

    Waiter neverStarted;
    neverStarted.Stop();
    EXPECT_EQ(neverStarted.passes, 0);
}
