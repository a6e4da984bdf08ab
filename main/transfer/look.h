#pragma once
// The display states of the active transfer job, as every window shows it. The job model turns
// the worker's status into one of these; the panels, the status menu and the job poll compare
// them by equality.

enum class Look {
    copying,
    verifying,
    waitingSpace,
    waitingHD,
    paused,
    done,
    doneIssues,
    error,
    stopped,
    starting,
    none,
};
