// The progress transcript: one "message... " per step, completed by "Done"
// once the step has worked, or by the step's failure text.
#pragma once

// Completes the previous step's line with "Done", prints this step's message
// and flushes it, so the user sees what the tool is doing before it does it.
void begin_step(const char* message);

// Completes the current line with `text` and ends the run as a failure. Not
// flushed here: the exit writes out what is pending.
[[noreturn]] void fail_step(const char* text);

// Fails the step with "Fail" and says why on standard error, as
// "topmap-pack: NAME: REASON", where REASON is the system's text for `err`.
// Standard output keeps the transcript alone.
[[noreturn]] void fail_step_because(const char* name, int err);
// The same with a reason of the tool's own.
[[noreturn]] void fail_step_saying(const char* name, const char* reason);
