// How a stage says that it failed, without ending the process: the run
// reports a failure in one place, after the stage has returned it and
// released what it held.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace topmap {

struct Failure {
    // Completes the step's line on standard output: "Fail\n", "Read failed\n",
    // "ImageWidth wrong: 4096!=2048\n", ... Always ends in a line break.
    std::string line = "Fail\n";
    // Lines for standard error, without the tool's name or the line break;
    // the reporter writes each as "<tool>: <reason>\n", after `line`.
    std::vector<std::string> reasons;
};

// "Fail" with one reason, "NAME: WHY", the usual shape of a file's fault.
inline Failure fail_because(const std::string& name, const std::string& why) {
    return Failure{"Fail\n", {name + ": " + why}};
}

// What a step that yields nothing returns: no value on success.
using Status = std::optional<Failure>;
inline constexpr std::nullopt_t OK = std::nullopt;

}  // namespace topmap
