// The run's transcript on standard output, and its failures: one
// "message... " per step, completed by "Done" once the step has worked, or
// by the step's failure text, after which the reasons go to standard error.
#pragma once

#include <cstdio>
#include <string>

#include "common/failure.h"
#include "run/steps.h"

namespace topmap {

class Transcript {
public:
    Transcript(std::FILE* out, std::FILE* err, const char* tool) : out_(out), err_(err), tool_(tool) {}

    // Quiet: no texture lines; every other line as before.
    void set_quiet(bool quiet) { quiet_ = quiet; }

    // The first step's line, "Opening PATH... ", flushed.
    void open_map(const std::string& path);
    // Completes the previous step's line with "Done", prints this step's
    // message and flushes it, so the user sees what the tool is doing
    // before it does it.
    [[nodiscard]] Status begin(Step step);
    // "\n%4d\t%3d\t%3d" for one texture, not flushed; nothing when quiet.
    void texture_line(int number, int col, int row);
    // "Done" and "Finished.", flushed; a failure if the transcript could
    // not be written (a full disk, standard output closed).
    Status finish();
    // "Done" alone, flushed: the end of a run that stops before writing.
    Status finish_early();
    // One line for standard error, "<tool>: <line>", after standard
    // output has been flushed.
    void note(const std::string& line);
    // `text` (help, version), flushed; a failure as for finish().
    Status print(const char* text);
    // The one place a failure reaches the user (write_failure()).
    void report(const Failure& failure);

private:
    std::FILE* out_;
    std::FILE* err_;
    const char* tool_;
    bool quiet_ = false;
};

}  // namespace topmap
