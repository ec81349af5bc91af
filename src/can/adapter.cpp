/*
 * Keeps one slot per USB channel, each holding the open channel (if any) and an attached peer,
 * with a single mutex guarding every slot. initialize opens onto the slot's peer when one is
 * attached, otherwise onto the SocketCAN interface of the same number. It does the open outside
 * the lock and then checks the slot again before storing the channel. Reads, writes and waits copy
 * the channel's shared pointer under the lock and use it unlocked, so a concurrent uninitialize
 * only drops the slot's reference. Channels and peers taken out of slots are released or stopped
 * after the lock is dropped.
 */
#include "can/adapter.hpp"

#include <stdexcept>
#include <vector>

#include "can/socketcan_channel.hpp"
#include "can/status.hpp"

namespace velmora::can {

Adapter& Adapter::instance() {
    // Leaked on purpose: other modules' threads may still call it while the process exits.
    static Adapter* adapter = new Adapter;
    return *adapter;
}

bool Adapter::valid_channel(std::uint16_t channel) {
    // Valid channels run from kChannelUsb1 up to kUsbChannelCount of them; slot() indexes by
    // channel - kChannelUsb1 and relies on this check having passed.
    return channel >= kChannelUsb1 && channel < kChannelUsb1 + kUsbChannelCount;
}

std::string Adapter::interface_name(std::uint16_t channel) {
    return "can" + std::to_string(channel - kChannelUsb1);
}

InitializeResult Adapter::initialize(std::uint16_t channel, std::uint32_t bitrate) {
    if (!valid_channel(channel)) return {kStatusIllegalHandle, ""};
    if (bitrate != kBitrate500k)
        return {kStatusIllegalParameter, "unsupported bit rate: only PCAN_BAUD_500K is offered"};
    std::shared_ptr<ChannelPeer> peer;
    {
        std::lock_guard lock(mutex_);
        Slot& s = slot(channel);
        if (s.open) return {kStatusChannelInUse, ""};
        // The peer is copied here so that the open below can run unlocked, and so that a peer
        // swapped in meanwhile can be detected afterwards.
        peer = s.peer;
    }
    // Opening a socket may take a while: done outside the lock.
    OpenResult r = peer ? peer->open() : open_socketcan(interface_name(channel));
    InitializeResult result{r.status, std::move(r.detail)};
    std::shared_ptr<Channel> opened = std::move(r.channel);
    // A failed open returns its status and detail without touching the slot.
    if (!opened) return result;
    std::lock_guard lock(mutex_);
    Slot& s = slot(channel);
    // Another thread may have opened the channel, or swapped its peer, meanwhile.
    if (s.open || s.peer != peer) return {kStatusChannelInUse, ""};
    s.open = std::move(opened);
    return result;
}

StatusCode Adapter::uninitialize(std::uint16_t channel) {
    std::vector<std::shared_ptr<Channel>> closing;  // destroyed after the lock is released
    std::lock_guard lock(mutex_);
    if (channel == kChannelNone) {
        // Only open channels are released here; attached peers stay in their slots.
        for (Slot& s : slots_)
            if (s.open) closing.push_back(std::move(s.open));
        return kStatusOk;
    }
    if (!valid_channel(channel)) return kStatusIllegalHandle;
    Slot& s = slot(channel);
    if (!s.open) return kStatusNotInitialized;
    closing.push_back(std::move(s.open));
    return kStatusOk;
}

std::shared_ptr<Channel> Adapter::open_channel(std::uint16_t channel) {
    std::lock_guard lock(mutex_);
    // Callers check the channel first; this returns null when the channel is not open, and the
    // returned copy keeps the channel alive after the lock is released.
    return slot(channel).open;
}

StatusCode Adapter::write(std::uint16_t channel, const Frame& frame) {
    if (!valid_channel(channel)) return kStatusIllegalHandle;
    // A length larger than the frame's data array is rejected before any channel lookup.
    if (frame.len > frame.data.size()) return kStatusIllegalParameter;
    const auto ch = open_channel(channel);
    return ch ? ch->write(frame) : kStatusNotInitialized;
}

StatusCode Adapter::read(std::uint16_t channel, Frame& frame, std::uint64_t& timestamp_us) {
    if (!valid_channel(channel)) return kStatusIllegalHandle;
    const auto ch = open_channel(channel);
    return ch ? ch->read(frame, timestamp_us) : kStatusNotInitialized;
}

StatusCode Adapter::wait_for_frame(std::uint16_t channel, std::uint64_t deadline_us) {
    if (!valid_channel(channel)) return kStatusIllegalHandle;
    // The channel stays alive while it is waited on, even if another thread closes it.
    const auto ch = open_channel(channel);
    if (!ch) return kStatusNotInitialized;
    ch->wait_for_frame(deadline_us);
    return kStatusOk;
}

void Adapter::attach(std::uint16_t channel, std::shared_ptr<ChannelPeer> peer) {
    if (!valid_channel(channel)) throw std::invalid_argument("no such channel");
    std::shared_ptr<ChannelPeer> replaced;  // stopped (a thread joined) after the lock is released
    std::lock_guard lock(mutex_);
    Slot& s = slot(channel);
    if (s.open)
        throw std::logic_error(
            "the channel is initialized; uninitialize it before attaching a "
            "simulated arm");
    replaced = std::move(s.peer);
    s.peer = std::move(peer);
}

bool Adapter::detach(const ChannelPeer* peer) {
    std::shared_ptr<ChannelPeer> detached;
    std::lock_guard lock(mutex_);
    for (Slot& s : slots_) {
        // The loop returns at the first slot holding this peer, so a peer attached to several
        // channels takes one call per channel.
        if (s.peer.get() != peer) continue;
        if (s.open)
            throw std::logic_error("the channel is initialized; uninitialize it before detaching");
        detached = std::move(s.peer);
        return true;
    }
    return false;
}

void Adapter::shutdown() {
    std::vector<std::shared_ptr<ChannelPeer>> peers;
    {
        std::lock_guard lock(mutex_);
        for (Slot& s : slots_) {
            s.open.reset();
            if (s.peer) peers.push_back(std::move(s.peer));
        }
    }
    // stop() runs after the lock is released, so mutex_ is not held while a peer stops.
    for (auto& peer : peers) peer->stop();
}

}  // namespace velmora::can
