// The progress transcript: one "message... " per step, completed by "Done"
// once the step has worked, or by the step's failure text.
#pragma once

// Completes the previous step's line with "Done", prints this step's message
// and flushes it, so the user sees what the tool is doing before it does it.
void begin_step(const char* message);

// Completes the current line with `text` and ends the run as a failure. Not
// flushed here: the exit writes out what is pending.
[[noreturn]] void fail_step(const char* text);
