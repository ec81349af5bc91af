// Plays a planned path in real time, step after step: every drive start of a
// step is a task on one pool, timed from the step's common start moment, and
// the next step begins once the step's starts are out and its time has passed.
#pragma once

#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/arm/arm_constants.hpp"
#include "core/bus/drive_link.hpp"
#include "core/bus/pause.hpp"
#include "core/motion/motion_drive_start.hpp"
#include "core/motion/step_plan_pool.hpp"

namespace velmora::core {

struct PlannedStep {
    double total_time = 0;         // seconds
    std::vector<DriveStart> rows;  // each delay counts from the step's start
};

// Why `step` can take no further row: every row waits on a worker of its own.
std::optional<std::string> step_room_fault(const PlannedStep& step);

// Why a step cannot be played: too many rows, a row for no joint drive, or a
// row's delay or the step's time that cannot be waited; nothing when it can.
std::optional<std::string> step_fault(const PlannedStep& step);

// What the task of one row does: wait until the row's moment (its delay after
// `step_start`) and start its drive; gives what became of the start (Sent where
// the host's own code started it). Runs on a pool thread.
using RowAction =
    std::function<StartOutcome(const DriveStart& start, Clock::time_point step_start)>;

// What became of each row of a played path: one list per step, in row order; a
// step that was not played has none.
using PathOutcomes = std::vector<std::vector<StartOutcome>>;

// Our own row: start_drive_at towards the drive's address; a stop raised since
// `ticket` cancels it. With `send`, the due start goes there instead.
RowAction start_rows(DriveLink& link, StopTicket ticket, const JointAddresses& addresses,
                     StartSend send = {});

// Plays `steps` in order and returns when the last one's time has passed.
// Every step is checked first: a path with a faulty step throws
// std::invalid_argument with nothing sent. The
// long waits go through `pause`, whose interruption ends the path. The first
// exception of a row is raised once its step's other tasks have finished; no
// further step is played, and the starts already handed to the pool still go out.
// A stop does not end the path: it cancels each start still to come (see
// start_drive_at), and the steps' times are waited out all the same.
// `outcomes` tells what became of every row, also when the path ends in an
// exception: a row that threw, or was not reached, counts as not sent.
void play_step_path(std::span<const PlannedStep> steps, const RowAction& action, Pause& pause,
                    PathOutcomes& outcomes);
PathOutcomes play_step_path(std::span<const PlannedStep> steps, const RowAction& action,
                            Pause& pause);

}  // namespace velmora::core
