/*
 * Keeps the controllers' starts and the moves' planned ends under one mutex. track adds to both
 * lists and prunes them. wait_all works on copies taken under the lock, so tracking can go on
 * while it waits: starts first, then each end, then a final join.
 */
#include "core/motion/pending_moves.hpp"

#include <algorithm>
#include <optional>
#include <utility>

namespace velmora::core {

bool PendingMoves::track(const std::shared_ptr<DetachedStarts>& starts,
                         std::shared_ptr<StopSignal> signal, StopTicket ticket,
                         Clock::time_point end) {
    const std::lock_guard lock(mutex_);
    // Only weak pointers are held, so starts whose owner has gone are dropped here and never
    // waited for.
    std::erase_if(starts_, [](const auto& e) { return e.expired(); });
    const bool known = std::any_of(starts_.begin(), starts_.end(),
                                   [&](const auto& e) { return e.lock() == starts; });
    if (!known) starts_.push_back(starts);
    const auto now = Clock::now();
    // Ends already past or cancelled need no wait, and pruning them stops the list from growing.
    std::erase_if(
        ends_, [&](const PlannedEnd& e) { return e.end <= now || e.signal->cancelled(e.ticket); });
    ends_.push_back(PlannedEnd{std::move(signal), ticket, end});
    // exchange returns the old flag, so only the very first call returns true.
    return !std::exchange(noted_, true);
}

void PendingMoves::wait_all(Pause& pause) {
    std::vector<std::shared_ptr<DetachedStarts>> live;
    std::vector<PlannedEnd> ends;
    {
        const std::lock_guard lock(mutex_);
        for (const auto& entry : starts_) {
            if (auto starts = entry.lock()) live.push_back(std::move(starts));
        }
        ends = ends_;
    }
    try {
        for (const auto& starts : live) {
            wait_in_slices(pause, [&](Clock::time_point until) -> std::optional<bool> {
                if (starts->wait_all_until(until)) return true;
                return std::nullopt;
            });
        }
        for (const PlannedEnd& e : ends) {
            wait_in_slices(pause, [&](Clock::time_point until) -> std::optional<bool> {
                const auto slice_end = std::min(e.end, until);
                // A true result for a slice that stopped short of the move's end goes on to the
                // next slice; any other result ends this move's wait.
                if (e.signal->wait_until(slice_end, e.ticket, false) && slice_end < e.end) {
                    return std::nullopt;
                }
                return true;
            });
        }
    } catch (...) {
        // On interruption, every copied signal is cancelled and each abandon hook runs before the
        // join, then the exception is rethrown.
        for (const PlannedEnd& e : ends) e.signal->cancel_all();
        for (const auto& starts : live) {
            starts->abandon();
            starts->wait_all();
        }
        throw;
    }
    for (const auto& starts : live) starts->wait_all();
}

PendingMoves& pending_moves() {
    // The list is allocated and never freed, so no destructor runs for it at exit.
    static auto* moves = new PendingMoves();
    return *moves;
}

}  // namespace velmora::core
