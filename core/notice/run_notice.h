#pragma once
// Whether the end of a send run is told through the desktop, and in what words: only a run
// longer than 10 s that ends while the main window is not the active one, since a user who
// watches the window already sees the outcome. Skipped files are not counted.
#include <QString>
#include <chrono>
#include <optional>

namespace run_notice {

inline constexpr std::chrono::milliseconds kLongRun{10000};

struct Notice {
    QString title;
    QString body;
};

std::optional<Notice> forRunEnd(std::chrono::milliseconds took, bool windowActive, int sent, int failed,
                                std::chrono::milliseconds longRun = kLongRun);

} // namespace run_notice
