// The controller's end of the drive bus: every frame passes the gate here, and
// the simple commands of the drive protocol are sent from here.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "core/arm/arm_constants.hpp"
#include "core/bus/bus_port.hpp"
#include "core/bus/frame_gate.hpp"
#include "core/bus/pause.hpp"
#include "core/messages/messages.hpp"
#include "core/protocol/drive_commands.hpp"

namespace velmora::core {

enum class SendOutcome { Sent, NotAccepted, Deferred, Refused };

// How long a raised stop waits for frames already past the gate (a host's
// wrapper object may be slow to hand them on); its own frames go out then
// regardless, and a frame that reaches the adapter later is followed by its
// drive's stop frame again.
inline constexpr Seconds kStopDrainLimit{0.5};

// Drives are given 10 ms between the stop's and the enable command's frames, the
// last one included.
inline constexpr Seconds kSafetyFrameSpacing{0.01};

// What became of stop frames: the drives that did not get theirs, and the
// first error the host raised on the way.
struct StopDelivery {
    std::vector<std::uint32_t> missed;
    std::exception_ptr first_error;
};

// One paced round of stop frames to `drives` through `send` (true: the adapter
// took the frame), going on past a drive whose frame was refused or raised; each
// such drive (a busy adapter, a host whose wrapper raised once) is given a second
// chance after the round, before anything is reported.
StopDelivery deliver_stop_frames(const std::vector<std::uint32_t>& drives, Pause& pause,
                                 const std::function<bool(std::uint32_t)>& send);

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
    // cancelled is refused even after the stop's release. A motion frame that a
    // stop did not wait for is followed by its drive's stop frame again (which is
    // said, as is a stop frame that could not be sent).
    SendOutcome submit(std::uint32_t id, const Payload& payload,
                       Priority priority = Priority::Normal,
                       std::optional<StopTicket> ticket = std::nullopt);
    // Gate and send one frame, announcing a frame refused by the emergency stop;
    // true only when the adapter accepted it. Inside a call (FrameGate::CallScope)
    // it goes by that call's ticket.
    bool write(std::uint32_t id, const Payload& payload, Priority priority = Priority::Normal);
    std::optional<ReceivedFrame> read();
    std::optional<ReceivedFrame> read_until(Clock::time_point deadline);
    // Held by a read-back for its whole cycle: two read-backs at once would each take the
    // other's replies. Waiting for it lets the host interrupt the wait; a read-back asked
    // for from inside another on the same thread (a host's frame hook) is refused with
    // std::runtime_error, since it would wait for itself. A host with an interpreter
    // lock lets go of it before taking the cycle.
    class ReadbackCycle {
    public:
        explicit ReadbackCycle(DriveLink& link);
        ~ReadbackCycle();
        ReadbackCycle(const ReadbackCycle&) = delete;
        ReadbackCycle& operator=(const ReadbackCycle&) = delete;

    private:
        DriveLink& link_;
    };
    // Discard everything waiting in the receive queue.
    void drain();

    // Where frames go from now on: the host's writer and reader (set once,
    // before either is switched on), or the bus port. `submit` alone always
    // takes the port for the frame it is given: it is the controller's own
    // writer that the host's may call in turn.
    void set_host_frames(HostFrames* host) { host_ = host; }
    void use_host_frames(bool writes, bool reads) {
        host_writes_.store(writes && host_ != nullptr);
        host_reads_.store(reads && host_ != nullptr);
    }

    // The joint drives a stop goes to, as the last stop read them; a frame to one
    // of them (or to the second-packet address of one) that reaches the adapter
    // after the stop's frames is followed by that drive's stop frame again.
    void set_stop_addresses(const JointAddresses& addresses);

    void speed_mode(std::uint32_t address, std::uint8_t direction, std::uint16_t speed,
                    std::uint8_t acceleration, std::uint8_t sync_flag);
    // The two packets of a position command pass the gate one after the other:
    // a stop raised after the first went out refuses the second, which leaves
    // the drive half a command that moves nothing. Says nothing; Sent when the
    // adapter accepted both, Refused when the gate refused either.
    SendOutcome submit_position(std::uint32_t address, const PositionCommand& command,
                                std::optional<StopTicket> ticket = std::nullopt);
    // As submit_position, announcing each packet refused by the emergency stop.
    SendOutcome position_mode(std::uint32_t address, const PositionCommand& command,
                              std::optional<StopTicket> ticket = std::nullopt);
    void read_system_params(std::uint32_t address);
    void sync_motion(std::uint32_t address);
    void gripper(bool on);
    void servo_gripper(std::uint8_t degree);

private:
    struct PacketOutcomes {
        SendOutcome first;
        SendOutcome second;
        // Refused when the gate refused either, Sent when the adapter accepted both.
        SendOutcome both() const;
    };
    PacketOutcomes send_position(std::uint32_t address, const PositionCommand& command,
                                 std::optional<StopTicket> ticket);
    // Both packets of a position command through the host's writer, the first
    // one's outcome not looked at (the host gates each packet itself).
    PacketOutcomes host_position(std::uint32_t address, const PositionCommand& command,
                                 std::optional<StopTicket> ticket);
    // The stop frame again for the drive `id` belongs to, after a frame of it
    // reached the adapter behind the stop's own; written and tried twice as the
    // stop's own frames are. Gives the first error the host raised on the way.
    std::exception_ptr stop_again(std::uint32_t id);

    BusPort& port_;
    MessageSink& sink_;
    Pause& pause_;
    FrameGate gate_;
    // Whose turn the read-back cycle is (none: free); the mutex guards only that.
    std::mutex readback_mutex_;
    std::condition_variable readback_free_;
    std::thread::id readback_owner_;
    std::mutex stop_addresses_mutex_;
    JointAddresses stop_addresses_ = kMotorAddress;
    HostFrames* host_ = nullptr;
    std::atomic<bool> host_writes_{false};
    std::atomic<bool> host_reads_{false};
};

}  // namespace velmora::core
