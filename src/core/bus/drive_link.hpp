// The controller's end of the drive bus: every frame passes the gate here, and
// the simple commands of the drive protocol are sent from here.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>

#include "core/bus/bus_port.hpp"
#include "core/bus/frame_gate.hpp"
#include "core/bus/pause.hpp"
#include "core/messages/messages.hpp"
#include "core/protocol/drive_commands.hpp"

namespace velmora::core {

enum class SendOutcome { Sent, NotAccepted, Deferred, Refused };

// How long a raised stop waits for frames already past the gate (a host's
// wrapper object may be slow to hand them on); its own frames go out then
// regardless.
inline constexpr Seconds kStopDrainLimit{0.5};

// The host's own frame writer and reader, for a host that has replaced the
// controller's: each takes the frame's place on the bus for every command the
// controller sends or reply it takes. The host's writer applies the gate
// itself (if it hands the frame on to the controller's own writer).
class HostFrames {
public:
    virtual ~HostFrames() = default;
    // True when the host reports the frame as sent.
    virtual bool write(std::uint32_t id, const Payload& payload, Priority priority) = 0;
    virtual std::optional<ReceivedFrame> read() = 0;
};

class DriveLink {
public:
    DriveLink(BusPort& port, MessageSink& sink, Pause& pause);

    FrameGate& gate() { return gate_; }
    MessageSink& sink() { return sink_; }
    Pause& pause() { return pause_; }

    // Gate and send one frame; says nothing. With a ticket, work that a stop
    // cancelled is refused even after the stop's release.
    SendOutcome submit(std::uint32_t id, const Payload& payload,
                       Priority priority = Priority::Normal,
                       std::optional<StopTicket> ticket = std::nullopt);
    // Gate and send one frame, announcing a frame refused by the emergency stop;
    // true only when the adapter accepted it.
    bool write(std::uint32_t id, const Payload& payload, Priority priority = Priority::Normal);
    std::optional<ReceivedFrame> read();
    std::optional<ReceivedFrame> read_until(Clock::time_point deadline);
    // Held by a read-back for its whole cycle: two read-backs at once would each take the
    // other's replies. A host with an interpreter lock lets go of it before waiting here.
    std::mutex& readback_mutex() { return readback_mutex_; }
    // Discard everything waiting in the receive queue.
    void drain();

    // Where frames go from now on: the host's writer and reader (set once,
    // before either is switched on), or the bus port. `submit` alone always
    // takes the port: it is the controller's own writer that the host's may
    // call in turn.
    void set_host_frames(HostFrames* host) { host_ = host; }
    void use_host_frames(bool writes, bool reads) {
        host_writes_.store(writes && host_ != nullptr);
        host_reads_.store(reads && host_ != nullptr);
    }

    void speed_mode(std::uint32_t address, std::uint8_t direction, std::uint16_t speed,
                    std::uint8_t acceleration, std::uint8_t sync_flag);
    // The two packets of a position command pass the gate together: a stop
    // raised meanwhile lets the command finish and follows it. Says nothing;
    // Sent when the adapter accepted both.
    SendOutcome submit_position(std::uint32_t address, const PositionCommand& command,
                                std::optional<StopTicket> ticket = std::nullopt);
    // As submit_position, announcing each packet refused by the emergency stop;
    // true when the adapter accepted both.
    bool position_mode(std::uint32_t address, const PositionCommand& command,
                       std::optional<StopTicket> ticket = std::nullopt);
    void read_system_params(std::uint32_t address);
    void sync_motion(std::uint32_t address);
    void gripper(bool on);
    void servo_gripper(std::uint8_t degree);

private:
    // Both packets of a position command through the host's writer, the first
    // one's outcome not looked at (the host gates each packet itself).
    SendOutcome host_position(std::uint32_t address, const PositionCommand& command,
                              std::optional<StopTicket> ticket);

    BusPort& port_;
    MessageSink& sink_;
    Pause& pause_;
    FrameGate gate_;
    std::mutex readback_mutex_;
    HostFrames* host_ = nullptr;
    std::atomic<bool> host_writes_{false};
    std::atomic<bool> host_reads_{false};
};

}  // namespace velmora::core
