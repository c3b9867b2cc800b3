// How a stage says that it failed, without ending the process: the run
// reports a failure in one place, after the stage has returned it and
// released what it held.
#pragma once

#include <cstdio>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace topmap {

struct Failure {
    // Completes the step's line on standard output: "Fail\n", "Read failed\n",
    // "ImageWidth wrong: 4096!=2048\n", ... Ends in a line break; empty only
    // for a failure that has no line of its own to complete.
    std::string line = "Fail\n";
    // Lines for standard error, without the tool's name or the line break;
    // the reporter writes each as "<tool>: <reason>\n", after `line`.
    std::vector<std::string> reasons;
};

// "Fail" with one reason, "NAME: WHY", the usual shape of a file's fault.
inline Failure fail_because(const std::string& name, const std::string& why) {
    return Failure{"Fail\n", {name + ": " + why}};
}
// The same with the system's words for errno value `err`.
Failure fail_because(const std::string& name, int err);

// What a step that yields nothing returns: no value on success.
using Status = std::optional<Failure>;
inline constexpr std::nullopt_t OK = std::nullopt;

// Flushes `out`, the tool's standard output: a failure ("standard output:
// WHY", no line of its own) when what was written did not all get through
// (a full disk, a reader gone) or the tool started with it closed.
Status flush_standard_output(std::FILE* out);

// The one way a failure reaches the user: its line on `out`, flushed, and
// only then its reasons on `err`, so that on one terminal (or through
// `2>&1`) the words follow the line they explain.
void write_failure(const Failure& failure, const char* tool, std::FILE* out, std::FILE* err);

}  // namespace topmap
