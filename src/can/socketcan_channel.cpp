/*
 * Opens a raw CAN socket on a named Linux interface and wraps it in a Channel that translates
 * between Frame and the kernel's can_frame. open_socketcan checks in turn that CAN sockets exist,
 * that the interface exists and that it is up, then asks for bus-fault error frames and binds;
 * each failure after the socket exists closes it and returns a status with a detail. The channel
 * owns the descriptor and closes it when destroyed; its reads and writes never block, and waiting
 * happens only in wait_for_frame.
 */
#include "can/socketcan_channel.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <linux/can.h>
#include <linux/can/error.h>
#include <linux/can/raw.h>
#include <net/if.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include "can/status.hpp"

namespace velmora::can {

namespace {

// Error frames that mean the bus itself is in trouble, as opposed to a lost arbitration.
constexpr can_err_mask_t kBusFaultErrors =
    CAN_ERR_BUSOFF | CAN_ERR_CRTL | CAN_ERR_PROT | CAN_ERR_TRX | CAN_ERR_ACK | CAN_ERR_BUSERROR;

class SocketCanChannel final : public Channel {
public:
    explicit SocketCanChannel(int fd) : fd_(fd) {}
    ~SocketCanChannel() override { ::close(fd_); }
    SocketCanChannel(const SocketCanChannel&) = delete;
    SocketCanChannel& operator=(const SocketCanChannel&) = delete;

    StatusCode write(const Frame& frame) override {
        can_frame out{};
        const bool extended = (frame.msgtype & kMessageExtended) != 0;
        // Extended ids are cut to 29 bits and flagged, standard ids to 11 bits, so higher bits of
        // an out-of-range id are dropped.
        out.can_id =
            extended ? ((frame.id & CAN_EFF_MASK) | CAN_EFF_FLAG) : (frame.id & CAN_SFF_MASK);
        out.len = frame.len;
        std::memcpy(out.data, frame.data.data(), frame.len);
        // One write(2) per frame is atomic on a raw CAN socket, so threads need no lock here.
        const ssize_t n = ::send(fd_, &out, sizeof out, MSG_DONTWAIT);
        if (n == static_cast<ssize_t>(sizeof out)) return kStatusOk;
        // A full transmit queue is reported as a transmit failure; any other error, or a short
        // write, counts as a bus error.
        if (n < 0 && (errno == ENOBUFS || errno == EAGAIN)) return kStatusTransmitFailed;
        return kStatusBusError;
    }

    StatusCode read(Frame& frame, TimeUs& timestamp_us) override {
        can_frame in{};
        const ssize_t n = ::recv(fd_, &in, sizeof in, MSG_DONTWAIT);
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return kStatusReceiveEmpty;
        if (n != static_cast<ssize_t>(sizeof in)) return kStatusBusError;
        // The timestamp is when the frame was read here, not when the kernel received it.
        timestamp_us = monotonic_us();
        // An error frame admitted by the filter set in open_socketcan is reported as a bus error,
        // not returned as data.
        if (in.can_id & CAN_ERR_FLAG) return kStatusBusError;
        const bool extended = (in.can_id & CAN_EFF_FLAG) != 0;
        frame.id = in.can_id & (extended ? CAN_EFF_MASK : CAN_SFF_MASK);
        frame.msgtype = extended ? kMessageExtended : kMessageStandard;
        frame.len = in.len;
        // Zeroed first so bytes past len never keep a previous frame's contents.
        frame.data = {};
        std::memcpy(frame.data.data(), in.data, in.len);
        return kStatusOk;
    }

    void wait_for_frame(TimeUs deadline) override {
        const TimeUs now = monotonic_us();
        if (now >= deadline) return;
        // Capped at kLongestSingleWaitUs, so one call may return before the deadline with nothing
        // to read. Example: 1,500,000 µs left gives a timeout of 1 s and 500,000,000 ns.
        const TimeUs left = std::min(deadline - now, kLongestSingleWaitUs);
        const timespec timeout{static_cast<time_t>(left / 1'000'000),
                               static_cast<long>(left % 1'000'000) * 1000};
        // Readable, or an error to collect (the interface went down): either way read() tells.
        pollfd waiting{fd_, POLLIN, 0};
        ::ppoll(&waiting, 1, &timeout, nullptr);
    }

private:
    int fd_;
};

std::string with_errno(const std::string& what, int err) {
    return what + ": " + std::strerror(err);
}

// A raw socket binds to an interface that is down without complaint, and every write would
// then fail; the one who opens the channel hears it at once instead.
bool interface_is_up(int fd, const std::string& interface_name) {
    ifreq request{};
    // At most IFNAMSIZ-1 characters go into the zeroed name, so it stays null-terminated.
    interface_name.copy(request.ifr_name, IFNAMSIZ - 1);
    return ::ioctl(fd, SIOCGIFFLAGS, &request) == 0 && (request.ifr_flags & IFF_UP) != 0;
}

}  // namespace

OpenResult open_socketcan(const std::string& interface_name) {
    OpenResult result;
    const int fd = ::socket(PF_CAN, SOCK_RAW | SOCK_NONBLOCK | SOCK_CLOEXEC, CAN_RAW);
    if (fd < 0) {
        const int err = errno;
        // A kernel without CAN socket support is told apart from other socket failures.
        result.status = (err == EAFNOSUPPORT || err == EPROTONOSUPPORT) ? kStatusNoDriver
                                                                        : kStatusHardwareNotFound;
        result.detail = with_errno("cannot open a CAN socket for " + interface_name, err);
        return result;
    }
    const unsigned index = ::if_nametoindex(interface_name.c_str());
    // if_nametoindex returns 0 for a name that is no interface.
    if (index == 0) {
        ::close(fd);
        result.status = kStatusHardwareNotFound;
        result.detail = "no CAN interface " + interface_name;
        return result;
    }
    if (!interface_is_up(fd, interface_name)) {
        ::close(fd);
        result.status = kStatusBusError;
        result.detail =
            "CAN interface " + interface_name + " is down (ip link set " + interface_name + " up)";
        return result;
    }
    // A raw socket receives no error frames unless asked; only the fault classes in
    // kBusFaultErrors are requested.
    const can_err_mask_t errors = kBusFaultErrors;
    ::setsockopt(fd, SOL_CAN_RAW, CAN_RAW_ERR_FILTER, &errors, sizeof errors);
    sockaddr_can addr{};
    addr.can_family = AF_CAN;
    addr.can_ifindex = static_cast<int>(index);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) < 0) {
        const int err = errno;
        ::close(fd);
        result.status = kStatusHardwareNotFound;
        result.detail = with_errno("cannot bind to CAN interface " + interface_name, err);
        return result;
    }
    result.channel = std::make_unique<SocketCanChannel>(fd);
    return result;
}

}  // namespace velmora::can
