#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

namespace velto
{

// Hands objects made on the worker thread to the audio thread through one atomic pointer. The worker owns
// every object it publishes; the audio thread takes the newest and later lets it go, and the worker frees
// what the audio side has passed. So the audio side never allocates, frees or waits.
template <typename T> class Handover
{
public:
    Handover() = default;
    Handover(const Handover&) = delete;
    Handover& operator=(const Handover&) = delete;

    // Worker thread (one at a time, with `retire`): offers `value`. An earlier offer the audio thread never
    // took goes at once.
    void publish(T value)
    {
        auto node = std::make_unique<Node>(Node{++publishCount, std::move(value)});
        auto* raw = node.get();
        owned.push_back(std::move(node));
        if (auto* untaken = pending.exchange(raw, std::memory_order_acq_rel))
            owned.erase(std::remove_if(owned.begin(), owned.end(),
                                       [untaken](const auto& n) { return n.get() == untaken; }),
                        owned.end());
    }

    // Worker thread: frees what the audio thread has passed, every object older than the one it took last,
    // and that one too once let go.
    void retire()
    {
        const auto taken = takenId.load(std::memory_order_acquire);
        const auto released = releasedId.load(std::memory_order_acquire);
        owned.erase(std::remove_if(owned.begin(), owned.end(),
                                   [taken, released](const auto& n)
                                   { return n->id < taken || n->id <= released; }),
                    owned.end());
    }

    // Worker thread: the objects not freed yet.
    size_t size() const { return owned.size(); }

    // Audio thread: the newest offer since the last take, or null. Taking one passes the one taken before.
    T* take()
    {
        auto* node = pending.exchange(nullptr, std::memory_order_acquire);
        if (node == nullptr)
            return nullptr;
        heldId = node->id;
        takenId.store(node->id, std::memory_order_release);
        return &node->value;
    }

    // Audio thread: done with the object taken last.
    void release() { releasedId.store(heldId, std::memory_order_release); }

private:
    struct Node
    {
        uint64_t id;
        T value;
    };

    std::atomic<Node*> pending{nullptr};
    std::atomic<uint64_t> takenId{0};
    std::atomic<uint64_t> releasedId{0};

    uint64_t heldId = 0; // audio side

    // Worker side.
    std::vector<std::unique_ptr<Node>> owned;
    uint64_t publishCount = 0;
};

} // namespace velto
